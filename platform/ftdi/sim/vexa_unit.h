// Channel A of a simulated bridge: the Vexa unit as the link protocol sees it. It
// decodes the host's bytes one by one into the four commands (register write 0x20,
// register read 0x40, burst read 0x60 of the 128 registers, FIFO read 0x80) and
// answers from its register bank and its FIFO; other command bytes are ignored.
//
// The unit drives a few fields itself, and nothing else:
// - REVISION (registers 6-7) is the revision of the running FPGA image; host writes
//   to registers 6 and 7 are ignored.
// - Writing POWER_CTRL (register 37 bit 0) from 0 to 1 starts the laser: after the
//   laser delay TOEN (register 5 bit 1) and TOK (register 37 bit 1) become 1 and ACTMOD
//   (register 48 bits 0-3) takes the value of MOD (register 38 bits 0-3). Writing it
//   to 0 clears TOEN and TOK at once. TOK follows the laser, whatever the host writes.
// - While POWER_CTRL and TOEN are both 1, the FIFO fills at the unit's rate with
//   frames in the mode ACTMOD; otherwise it is empty. A FIFO read answers the whole
//   KiB queued (at most 65535); beyond the FIFO depth the newest data is lost.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/ftdi/sim/bus_config.h"
#include "platform/ftdi/sim/reply_queue.h"
#include "platform/ftdi/sim/sample_source.h"

namespace ferrant::platform::ftdi::sim {

class VexaUnit {
  public:
    explicit VexaUnit(const UnitConfig& config);

    struct Faults {
        bool missing_ack = false;
        uint32_t short_read = 0;  // bytes cut from the end of burst and FIFO answers
    };
    // Decodes bytes the host wrote; answers go to `out`.
    void receive(std::span<const uint8_t> bytes, const Faults& faults, ReplyQueue& out);
    // Forgets a half-received command.
    void abort_command() { have_ = 0; }
    void set_revision(uint16_t revision);
    // Writes the next bytes of FIFO data.
    void fifo_bytes(std::span<uint8_t> out);

    const std::array<uint8_t, 128>& registers() const { return regs_; }

  private:
    void execute(const Faults& faults, ReplyQueue& out);
    void write_register(uint8_t reg, uint8_t value, int64_t now);
    void advance(int64_t now);
    void start_fifo(int64_t at);
    uint32_t take_fifo_kib(int64_t now);

    std::array<uint8_t, 128> regs_;
    uint8_t command_[3] = {};
    int have_ = 0;
    int64_t laser_delay_ns_;
    int64_t laser_ready_at_ = -1;  // pending laser start, clock time
    double rate_per_ns_;
    uint64_t depth_;
    bool fifo_running_ = false;
    int64_t fifo_since_ = 0;
    uint64_t fifo_taken_ = 0;  // bytes answered or lost since the FIFO started
    SampleSource source_;
};

}  // namespace ferrant::platform::ftdi::sim
