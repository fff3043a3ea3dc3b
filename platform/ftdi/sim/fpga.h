// The simulated unit FPGA behind channel B: an IEEE 1149.1 TAP state machine with the
// instruction set of fpga_image.h, a configuration register that collects the image,
// and the start-up that makes a valid image the running one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ftdi/sim/fpga_image.h"
#include "svf/svf.h"

namespace ferrant::platform::ftdi::sim {

// The standard sixteen TAP states; the transition table below is the sim's own, apart
// from the player's, so a wrong transition cannot hide in both.
using TapState = svf::TapState;

// The state after one TCK rising edge with `tms`.
TapState tap_next(TapState state, bool tms);

class SimFpga {
  public:
    explicit SimFpga(uint16_t revision) : revision_(revision) {}

    // The TDO level before the next rising edge: the shifted-out bit in the shift
    // states, high (pulled up) elsewhere.
    bool tdo() const;
    // One TCK rising edge.
    void clock(bool tms, bool tdi);

    TapState state() const { return state_; }
    uint8_t instruction() const { return ir_; }
    uint8_t status() const { return status_; }
    uint16_t revision() const { return revision_; }

  private:
    void capture_dr();
    void shift_dr(bool tdi);
    void update_ir();
    void start_up();

    TapState state_ = TapState::Reset;
    uint8_t ir_ = static_cast<uint8_t>(image::Instruction::Idcode);
    uint8_t ir_shift_ = 0;
    uint64_t dr_ = 0;
    int dr_length_ = 1;
    std::vector<uint8_t> config_;
    uint64_t config_bits_ = 0;
    bool config_overflow_ = false;
    int idle_clocks_ = 0;
    uint8_t status_ = image::kStatusDone;
    uint16_t revision_;
};

}  // namespace ferrant::platform::ftdi::sim
