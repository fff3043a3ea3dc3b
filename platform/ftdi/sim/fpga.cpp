// TAP transitions and the simulated FPGA's registers and start-up.
#include "platform/ftdi/sim/fpga.h"

#include <optional>

namespace ferrant::platform::ftdi::sim {

using image::Instruction;

// Pure table lookup: the caller stores the result, so nothing moves until it does. Five clocks
// with tms high reach Reset from every state, for example DrShift, DrExit1, DrUpdate, DrSelect,
// IrSelect, Reset.
TapState tap_next(TapState s, bool tms) {
    using T = TapState;
    switch (s) {
        case T::Reset:
            return tms ? T::Reset : T::Idle;
        case T::Idle:
            return tms ? T::DrSelect : T::Idle;
        case T::DrSelect:
            return tms ? T::IrSelect : T::DrCapture;
        case T::DrCapture:
            return tms ? T::DrExit1 : T::DrShift;
        case T::DrShift:
            return tms ? T::DrExit1 : T::DrShift;
        case T::DrExit1:
            return tms ? T::DrUpdate : T::DrPause;
        case T::DrPause:
            return tms ? T::DrExit2 : T::DrPause;
        case T::DrExit2:
            return tms ? T::DrUpdate : T::DrShift;
        case T::DrUpdate:
            return tms ? T::DrSelect : T::Idle;
        case T::IrSelect:
            return tms ? T::Reset : T::IrCapture;
        case T::IrCapture:
            return tms ? T::IrExit1 : T::IrShift;
        case T::IrShift:
            return tms ? T::IrExit1 : T::IrShift;
        case T::IrExit1:
            return tms ? T::IrUpdate : T::IrPause;
        case T::IrPause:
            return tms ? T::IrExit2 : T::IrPause;
        case T::IrExit2:
            return tms ? T::IrUpdate : T::IrShift;
        case T::IrUpdate:
            return tms ? T::DrSelect : T::Idle;
    }
    // Reached only with a value outside the enumeration, since each case above returns.
    return T::Reset;
}

bool SimFpga::tdo() const {
    if (state_ == TapState::IrShift) return ir_shift_ & 1;
    if (state_ == TapState::DrShift)
        return ir_ != static_cast<uint8_t>(Instruction::CfgIn) && (dr_ & 1);
    return true;
}

// Acts on the state held before the edge, then moves. The clock that leaves a shift state
// therefore still shifts a bit, so an N-bit scan takes N clocks in the shift state with tms high
// on the last.
void SimFpga::clock(bool tms, bool tdi) {
    switch (state_) {
        case TapState::DrCapture:
            capture_dr();
            break;
        case TapState::DrShift:
            shift_dr(tdi);
            break;
        case TapState::IrCapture:
            ir_shift_ = image::kIrCapture;
            break;
        case TapState::IrShift:
            ir_shift_ = static_cast<uint8_t>((ir_shift_ >> 1) | (tdi << (image::kIrLength - 1)));
            break;
        case TapState::Idle:
            // The clock that enters Idle is not counted, but the one that leaves it is. The
            // equality test starts the image once, on clock 16, and further idle clocks do not
            // repeat it.
            if (ir_ == static_cast<uint8_t>(Instruction::Start) &&
                ++idle_clocks_ == image::kStartClocks)
                start_up();
            break;
        default:
            break;
    }
    state_ = tap_next(state_, tms);
    // Update takes effect on entry, so the new instruction is already in force before the next
    // edge.
    if (state_ == TapState::IrUpdate) update_ir();
    if (state_ == TapState::Reset) ir_ = static_cast<uint8_t>(Instruction::Idcode);
}

void SimFpga::capture_dr() {
    switch (static_cast<Instruction>(ir_)) {
        case Instruction::Idcode:
            dr_ = image::kIdcode;
            dr_length_ = 32;
            break;
        case Instruction::Status:
            dr_ = status_;
            dr_length_ = image::kStatusLength;
            break;
        // Image bits go to config_ instead of dr_. Capture leaves config_ alone, so an image may
        // arrive in several DR scans.
        case Instruction::CfgIn:
            break;
        default:
            dr_ = 0;
            dr_length_ = 1;
            break;
    }
}

void SimFpga::shift_dr(bool tdi) {
    if (ir_ != static_cast<uint8_t>(Instruction::CfgIn)) {
        // New bits enter at the top of the current length: bit 31 for the device id, bit 0 for
        // bypass, which delays tdi by one clock.
        dr_ = (dr_ >> 1) | (uint64_t{tdi} << (dr_length_ - 1));
        return;
    }
    // Bits past the limit are dropped but remembered, so that start_up rejects the load even if
    // the part that was kept is a valid image.
    if (config_bits_ >= uint64_t{image::kMaxImageSize} * 8) {
        config_overflow_ = true;
        return;
    }
    // The first bit of each byte lands in bit 0. Bit 10 of the stream, for example, becomes bit 2
    // of config_[1].
    if (config_bits_ % 8 == 0) config_.push_back(0);
    config_.back() |= static_cast<uint8_t>(tdi << (config_bits_ % 8));
    ++config_bits_;
}

void SimFpga::update_ir() {
    ir_ = ir_shift_ & ((1u << image::kIrLength) - 1);
    // This is the only place that empties config_. A TAP reset keeps both the collected bits and
    // the status.
    if (ir_ == static_cast<uint8_t>(Instruction::CfgIn)) {
        config_.clear();
        config_bits_ = 0;
        config_overflow_ = false;
        status_ = 0;
    }
    if (ir_ == static_cast<uint8_t>(Instruction::Start)) idle_clocks_ = 0;
}

void SimFpga::start_up() {
    std::optional<uint16_t> revision;
    // A partial last byte is padded with zero bits in config_ and could pass for a complete one,
    // so the bit count is checked before the bytes.
    if (!config_overflow_ && config_bits_ % 8 == 0) revision = image::verify(config_);
    if (revision) {
        revision_ = *revision;
        status_ = image::kStatusDone;
    } else {
        status_ = image::kStatusError;
    }
}

}  // namespace ferrant::platform::ftdi::sim
