// The EP602 emulator: while a unit's probe runs in mode 1, its acquisition thread
// presents the unit as an EP602 field probe on a virtual serial port "COM<n>" and
// answers the probe's requests from the unit's current measurement. Every reply goes
// out one second after its request; the delay is a deadline checked on each pass, so
// the acquisition never waits for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "platform/serial/virtual_port.h"

struct vexa_t;

// A received frame, from after the '#' to before the '*', and when its '*' came.
struct emu_frame_t {
    std::string text;
    int64_t received = 0;  // monotonic ns
};

// The emulator record of a unit; only the unit's acquisition thread touches it.
struct emu_t {
    std::string portName;  // "COM<n>"; empty when the open failed
    int address = 0;       // 0 answers every frame
    std::array<char, 4096> rxBuf{};
    size_t rxLen = 0;
    std::optional<int64_t> connectTime;  // monotonic ns of the frame of the last "@c"
    std::deque<emu_frame_t> pending;     // frames waiting for their reply time
    // Failed writes in a row: a peer that never reads would get one log line per reply,
    // so only the first is logged and the count when writes work again or the port closes.
    size_t failedWrites = 0;
    ferrant::platform::serial::PortPair port;
};

// Reply delay after the '*' of a request.
constexpr int64_t kEmuReplyDelayNs = 1'000'000'000;
// At most this many frames wait for their reply; the rest wait in the receive buffer.
constexpr size_t kEmuPendingMax = 256;

// Creates the record and the port pair "COM<n>" in the save folder, from the ini value
// com_port upward to COM255; 0 when the port is ready, 1 on failure (the record stays,
// without a port name). Under the list's emulator lock.
int emuOpen(vexa_t& vexa);
// Reads what came and answers the frames whose reply time has come.
void emuRead(vexa_t& vexa);
// Removes the port pair and the record, if any. Under the list's emulator lock.
void emuClose(vexa_t& vexa);
// Sends `bytes` on the unit's port; false after logging a failure.
bool emuWrite(vexa_t& vexa, std::span<const char> bytes);
