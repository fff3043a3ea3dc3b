// The MPSSE engine of channel B as the FPGA upload drives it: the set-up commands
// 0x80 (low byte value and direction), 0x85 (loop-back off), 0x86 (clock divisor),
// the JTAG commands 0x39 (clock bytes in and out), 0x3B (clock bits in and out),
// 0x6E (clock TMS out with TDO read) and 0x87 (send immediate). Commands are decoded
// byte by byte, so a command may be split across writes; any other command byte is
// answered with 0xFA and that byte. Clocks reach the TAP only while TCK, TDI and TMS
// are outputs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ftdi/sim/fpga.h"

namespace ferrant::platform::ftdi::sim {

class Mpsse {
  public:
    // The engine as it starts in MPSSE mode: all pins inputs, no command pending.
    void reset();
    // Forgets a half-received command (transmit purge).
    void abort_command();
    // Decodes `bytes` and appends what the engine sends back to `reply`.
    void receive(std::span<const uint8_t> bytes, SimFpga& fpga, std::vector<uint8_t>& reply);

    uint8_t low_value() const { return low_value_; }
    uint8_t low_direction() const { return low_direction_; }
    uint16_t divisor() const { return divisor_; }

  private:
    bool clock(SimFpga& fpga, bool tms, bool tdi);
    void execute(SimFpga& fpga, std::vector<uint8_t>& reply);

    bool in_command_ = false;
    uint8_t command_ = 0;
    uint8_t args_[2] = {};
    int have_ = 0;
    uint32_t data_left_ = 0;  // 0x39 data bytes still to come
    uint8_t low_value_ = 0;
    uint8_t low_direction_ = 0;
    uint16_t divisor_ = 0;
};

}  // namespace ferrant::platform::ftdi::sim
