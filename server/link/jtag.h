// Bringing a unit's FPGA to the server's firmware revision: the revision check over the
// data channel A, and the upload of the SVF image over JTAG on channel B, run in MPSSE
// mode, through the SVF player. The player's host callbacks queue TCK pulses as bit
// entries and send them as few MPSSE commands as the TMS changes allow; the TDO bytes
// are read back after the whole queue has been written, and checked there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "svf/svf.h"

struct vexa_t;

// Reads the unit's register bank over channel A and compares its REVISION with
// `revision`: 0 equal; 1 different, or the bank could not be read; -1 when the channel
// answers to another serial (the unit's `stop` is then set). The channel is closed again.
int newFirmwareToWrite(vexa_t& vexa, int revision);

// Plays the SVF text `image` to the unit's FPGA over channel B, with the progress line
// "Programming FPGA: 10% ... 100%" on standard error. 0 on success; 1 after "Error
// while playing SVF." when the play fails or there is no image.
int jtag_write(vexa_t& vexa, std::span<const uint8_t> image);

// A bit-queue entry: one TCK clock.
inline constexpr uint8_t kJtagTms = 0x01;          // TMS level
inline constexpr uint8_t kJtagTdi = 0x02;          // TDI level
inline constexpr uint8_t kJtagTdiDriven = 0x04;    // TDI matters
inline constexpr uint8_t kJtagTdoExpected = 0x08;  // expected TDO level
inline constexpr uint8_t kJtagTdoChecked = 0x10;   // TDO must match the expected level
inline constexpr size_t kJtagQueueSize = 0x4000;

// An MPSSE command whose TDO answer is still to be read, and the queue entries it
// clocked (they stay in the queue until every answer is served).
struct jtag_read_job_t {
    uint32_t command = 0;  // number from the upload's command counter
    uint32_t bytes = 0;    // answer length
    size_t first = 0;
    size_t count = 0;
    bool tmsRun = false;  // one 0x6E command, or a 0x39/0x3B run of TDI bits
};

// The state of one upload, handed to every host callback.
struct jtag_user_t {
    vexa_t* vexa = nullptr;
    std::span<const uint8_t> image;
    size_t position = 0;       // next image byte for the player
    int nextMark = 10;         // next progress mark, percent
    void* ftHandle = nullptr;  // channel B while open
    std::vector<uint8_t> queue;
    std::vector<jtag_read_job_t> jobs;
    std::vector<uint8_t> command;  // scratch: the command being sent
    std::vector<uint8_t> answer;   // scratch: the answer being read
    int lastTms = -1;              // TMS level the port holds, -1 unknown
    int lastTdo = -1;              // last TDO bit read
    int error = 0;                 // 0, or -1 after a transfer fault or a TDO mismatch
    uint32_t commandCount = 0;
};

// The player's host table for an upload whose state is `u`.
svf::Host jtag_host(jtag_user_t& u);
