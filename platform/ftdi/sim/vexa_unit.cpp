// The simulated unit's link commands, register bank, laser rule and FIFO accounting.
#include "platform/ftdi/sim/vexa_unit.h"

#include <algorithm>

#include "platform/os/clock.h"

namespace ferrant::platform::ftdi::sim {
namespace {

// Runs the unit's link commands against its registers and a FIFO whose fill level is computed from
// the clock. receive gathers a command's bytes and hands it to execute, which first calls advance
// to bring laser and FIFO up to the present. Nothing runs between commands, so a due laser start
// shows in the registers only once another command executes. A FIFO answer queues a KiB count, and
// fifo_bytes generates the data when the host reads it.
constexpr uint8_t kWriteRegister = 0x20;
constexpr uint8_t kReadRegister = 0x40;
constexpr uint8_t kBurstRead = 0x60;
constexpr uint8_t kFifoRead = 0x80;

constexpr int kRegLaser = 5;  // TOEN bit 1
constexpr uint8_t kToen = 0x02;
constexpr int kRegRevisionLow = 6;
constexpr int kRegRevisionHigh = 7;
constexpr int kRegPower = 37;  // POWER_CTRL bit 0, TOK bit 1
constexpr uint8_t kPowerCtrl = 0x01;
constexpr uint8_t kTok = 0x02;
constexpr int kRegMode = 38;     // MOD bits 0-3
constexpr int kRegActMode = 48;  // ACTMOD bits 0-3
constexpr uint32_t kMaxFifoKib = 0xFFFF;

// Bytes that follow the command byte.
int argument_count(uint8_t command) {
    switch (command) {
        case kWriteRegister:
            return 2;
        case kReadRegister:
            return 1;
        case kBurstRead:
        case kFifoRead:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

VexaUnit::VexaUnit(const UnitConfig& config)
    : regs_(config.registers),
      laser_delay_ns_(int64_t{config.laser_delay_ms} * 1'000'000),
      rate_per_ns_(static_cast<double>(config.rate) / 1e9),
      depth_(uint64_t{config.depth_kib} * 1024),
      source_(config.samples) {
    set_revision(config.revision);
}

void VexaUnit::set_revision(uint16_t revision) {
    regs_[kRegRevisionLow] = static_cast<uint8_t>(revision);
    regs_[kRegRevisionHigh] = static_cast<uint8_t>(revision >> 8);
}

void VexaUnit::receive(std::span<const uint8_t> bytes, const Faults& faults, ReplyQueue& out) {
    for (uint8_t byte : bytes) {
        // Unknown bytes are skipped only between commands; after a command byte they are arguments
        // whatever their value, even across separate writes.
        if (have_ == 0 && argument_count(byte) < 0) continue;
        command_[have_++] = byte;
        if (have_ == 1 + argument_count(command_[0])) {
            execute(faults, out);
            have_ = 0;
        }
    }
}

void VexaUnit::execute(const Faults& faults, ReplyQueue& out) {
    int64_t now = os::now_ns();
    advance(now);
    switch (command_[0]) {
        case kWriteRegister: {
            write_register(command_[1], command_[2], now);
            // With a laser delay of 0 the start falls due within this same write; a write that
            // clears TOEN stops the FIFO here.
            advance(now);
            uint8_t ack = command_[2];
            if (!faults.missing_ack) out.push({&ack, 1});
            break;
        }
        case kReadRegister: {
            uint8_t value = command_[1] < regs_.size() ? regs_[command_[1]] : 0;
            out.push({&value, 1});
            break;
        }
        case kBurstRead:
            out.push(std::span<const uint8_t>(regs_).first(
                regs_.size() - std::min<size_t>(faults.short_read, regs_.size())));
            break;
        case kFifoRead: {
            uint32_t kib = take_fifo_kib(now);
            const uint8_t answer[3] = {static_cast<uint8_t>(kib), static_cast<uint8_t>(kib >> 8),
                                       0};
            if (kib == 0) {
                out.push(std::span(answer).first(faults.short_read > 0 ? 2 : 3));
            } else {
                // The count stays whole when the data is cut: 2 KiB with a short read of 100 sends
                // count 2 and 1948 bytes.
                uint64_t data = uint64_t{kib} * 1024;
                out.push(std::span(answer).first(2),
                         data - std::min<uint64_t>(faults.short_read, data));
            }
            break;
        }
    }
}

void VexaUnit::write_register(uint8_t reg, uint8_t value, int64_t now) {
    if (reg >= regs_.size() || reg == kRegRevisionLow || reg == kRegRevisionHigh) return;
    uint8_t old = regs_[reg];
    regs_[reg] = value;
    if (reg != kRegPower) return;
    bool was_on = old & kPowerCtrl;
    bool on = value & kPowerCtrl;
    // The host's TOK bit is dropped: old 0x03 and value 0x01 store 0x03, old 0x00 and value 0x03
    // store 0x01.
    regs_[kRegPower] = static_cast<uint8_t>((value & ~kTok) | (was_on && on ? old & kTok : 0));
    if (!on) {
        laser_ready_at_ = -1;
        regs_[kRegLaser] &= static_cast<uint8_t>(~kToen);
    } else if (!was_on) {
        // Writing the power bit as 1 again does not come here, so a pending start keeps its time.
        laser_ready_at_ = now + laser_delay_ns_;
        regs_[kRegLaser] &= static_cast<uint8_t>(~kToen);
    }
}

void VexaUnit::advance(int64_t now) {
    if (laser_ready_at_ >= 0 && now >= laser_ready_at_) {
        regs_[kRegLaser] |= kToen;
        regs_[kRegPower] |= kTok;
        regs_[kRegActMode] =
            static_cast<uint8_t>((regs_[kRegActMode] & 0xF0) | (regs_[kRegMode] & 0x0F));
        // Data counts from the due time, not from this command, so a late command finds what built
        // up meanwhile.
        start_fifo(laser_ready_at_);
        laser_ready_at_ = -1;
    }
    bool running = (regs_[kRegPower] & kPowerCtrl) && (regs_[kRegLaser] & kToen);
    // Covers a host that sets TOEN itself, and registers configured with both bits on.
    if (running && !fifo_running_) start_fifo(now);
    if (!running) fifo_running_ = false;
}

void VexaUnit::start_fifo(int64_t at) {
    fifo_running_ = true;
    fifo_since_ = at;
    fifo_taken_ = 0;
    source_.restart();
}

uint32_t VexaUnit::take_fifo_kib(int64_t now) {
    if (!fifo_running_ || now <= fifo_since_) return 0;
    // Working from the total since the start lets remainders carry over: at 40,000,000 bytes per
    // second, 1 ms yields 39 KiB and leaves 64 bytes for the next FIFO read.
    auto produced = static_cast<uint64_t>(static_cast<double>(now - fifo_since_) * rate_per_ns_);
    if (produced <= fifo_taken_) return 0;
    uint64_t pending = produced - fifo_taken_;
    if (pending > depth_) {
        // The excess counts as taken, so it is not offered later: 100000 pending at a depth of
        // 65536 adds 34464.
        fifo_taken_ += pending - depth_;
        pending = depth_;
    }
    auto kib = static_cast<uint32_t>(std::min<uint64_t>(pending / 1024, kMaxFifoKib));
    fifo_taken_ += uint64_t{kib} * 1024;
    return kib;
}

void VexaUnit::fifo_bytes(std::span<uint8_t> out) {
    // This runs at read time, so frames begun now carry the current ACTMOD, even for an answer
    // queued before it changed.
    source_.generate(out, regs_[kRegActMode] & 0x0F);
}

}  // namespace ferrant::platform::ftdi::sim
