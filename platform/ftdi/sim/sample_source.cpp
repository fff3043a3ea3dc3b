// Frame building for the simulated FIFO; one frame at a time, copied out in pieces.
#include "platform/ftdi/sim/sample_source.h"

#include <algorithm>
#include <cstring>

namespace ferrant::platform::ftdi::sim {
namespace {

// Turns the unit's settings into an endless byte stream while holding a single frame in memory.
// generate copies from frame_ at pos_ and calls build_frame whenever that frame is used up;
// build_frame draws its samples from code. A request may end mid-frame, and the next one resumes
// there.
constexpr uint16_t kLastAxis = 0x4000;
constexpr uint16_t kMaxCode = 0x3FFF;

// Only the low 12 bits of the value fit below the channel and bit 15: channel 5 with 0x251 gives
// 0xD251.
uint16_t lf_word(int channel, uint16_t value) {
    return static_cast<uint16_t>(0x8000 | (channel << 12) | (value & 0xFFF));
}

}  // namespace

void SampleSource::generate(std::span<uint8_t> out, uint8_t mode) {
    while (!out.empty()) {
        if (pos_ == frame_.size()) build_frame(mode);
        size_t n = std::min(out.size(), frame_.size() - pos_);
        std::memcpy(out.data(), frame_.data() + pos_, n);
        pos_ += n;
        out = out.subspan(n);
    }
}

// One step of a 32-bit Galois LFSR gives the noise.
uint16_t SampleSource::code(int axis) {
    int v = settings_.rssi[axis];
    if (settings_.noise > 0) {
        lfsr_ = (lfsr_ >> 1) ^ ((lfsr_ & 1) ? static_cast<int32_t>(0xB4BCD35Cu) : 0);
        // The remainder is taken unsigned, so noise 10 gives offsets from -10 to 9.
        v += static_cast<int>(static_cast<uint32_t>(lfsr_) % (2u * settings_.noise)) -
             settings_.noise;
    }
    // Samples stay within 14 bits, which leaves bit 14 for the axis mark and bit 15 clear, unlike
    // LF words.
    return static_cast<uint16_t>(std::clamp(v, 0, int{kMaxCode}));
}

void SampleSource::build_frame(uint8_t mode) {
    const SampleSettings& s = settings_;
    bool single_axis = mode > 7;
    frame_.resize(2 * (8 + size_t{s.frame} * (single_axis ? 1 : 3)));
    uint8_t* p = frame_.data();
    auto put = [&p](uint16_t word) {
        *p++ = static_cast<uint8_t>(word);
        *p++ = static_cast<uint8_t>(word >> 8);
    };
    // Leaving the combined modes clears the sub-mode, so they start again at 1.
    if ((mode & 3) == 1)
        sub_mode_ = sub_mode_ == 1 ? 2 : 1;
    else
        sub_mode_ = 0;
    // Mode bit 3 moves to bit 6: version 2, sub-mode 1 and mode 9 give 0x251.
    uint16_t mode_value = static_cast<uint16_t>((s.probe_version << 8) | (sub_mode_ << 4) |
                                                (mode & 7) | ((mode & 8) << 3));
    put(lf_word(0, frame_number_++));
    for (int k = 0; k < 3; ++k) put(lf_word(1 + k, s.accel[k]));
    put(lf_word(4, s.temperature));
    put(lf_word(5, mode_value));
    put(lf_word(6, s.voltage));
    put(lf_word(7, s.probe_serial));
    for (uint32_t i = 0; i < s.frame; ++i) {
        if (single_axis) {
            put(code(1) | kLastAxis);
            continue;
        }
        put(code(0));
        put(code(1));
        put(code(2) | kLastAxis);
    }
    pos_ = 0;
}

}  // namespace ferrant::platform::ftdi::sim
