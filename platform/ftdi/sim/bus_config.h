// What a simulated bus file describes: its units, their start-up state, their sample
// source and the faults to inject. The file format is documented in bus_file.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftdi/sim/fpga_image.h"

namespace ferrant::platform::ftdi::sim {

// The FIFO sample source: probe frames of eight slow (LF) words followed by `frame`
// samples of three RSSI words each (one word in modes above 7).
struct SampleSettings {
    uint16_t probe_serial = 1;
    uint8_t probe_version = 2;
    uint16_t temperature = 2344;
    uint16_t voltage = 2460;
    std::array<uint16_t, 3> accel{};
    std::array<uint16_t, 3> rssi{};
    uint16_t noise = 0;  // uniform noise of -noise .. noise-1 codes on every axis
    uint32_t frame = 512;
};

struct Fault {
    enum class Kind { MissingAck, ShortRead, WriteFail, WrongSerial, Unplug };
    Kind kind = Kind::MissingAck;
    uint64_t after = 0;  // active once the unit has made this many transfers
    int channel = 0;     // WriteFail: 0 = A, 1 = B
    uint32_t bytes = 1;  // ShortRead: bytes missing at the end of each answer
    std::string serial;  // WrongSerial: what FT_GetDeviceInfo reports for channel A
};

// A unit's link delivers about 12 MB/s; the simulated FIFO fills no faster.
inline constexpr uint64_t kMaxRate = 12'000'000;

struct UnitConfig {
    std::string serial;  // decimal; the channels are serial + "A" and serial + "B"
    uint16_t revision = image::kDefaultRevision;
    std::array<uint8_t, 128> registers{};
    uint32_t laser_delay_ms = 2000;
    uint64_t rate = kMaxRate;    // FIFO fill rate, bytes per second of clock time
    uint32_t depth_kib = 16384;  // FIFO depth; the newest data is lost beyond it
    SampleSettings samples;
    std::vector<Fault> faults;
};

// A handle carries the unit's position in 15 bits.
inline constexpr size_t kMaxUnits = 0x7FFF;

struct BusConfig {
    std::vector<UnitConfig> units;
};

// Parses a bus description; on failure returns nothing and sets `error` to
// "line N: reason".
std::optional<BusConfig> parse_bus(std::string_view text, std::string* error);
std::optional<BusConfig> load_bus_file(const std::string& path, std::string* error);

}  // namespace ferrant::platform::ftdi::sim
