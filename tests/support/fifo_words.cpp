// FIFO word encodings of the probe stream.
#include "tests/support/fifo_words.h"

#include <stdexcept>

namespace ferrant::test {

// Every encoder here ends in word(), which appends to one vector and returns the builder so that
// calls chain. Bit 15 tells the kinds apart: lf() and control() set it, data() leaves it clear.
// frame() is composed from the other encoders, and bytes() copies the words out low byte first
// without consuming them.
FifoWords& FifoWords::word(uint16_t w) {
    words_.push_back(w);
    return *this;
}

FifoWords& FifoWords::lf(int channel, int value) {
    // The masks drop excess bits instead of rejecting them: channel 4 with value 2000 (0x7D0)
    // gives 0xC7D0.
    const auto w = static_cast<uint16_t>(0x8000 | (channel & 7) << 12 | (value & 0xFFF));
    // 0xD800..0xDFFF are control codes: such a channel-5 word cannot be sent.
    if ((w & 0xF800) == 0xD800) throw std::invalid_argument("LF word in the control-code range");
    return word(w);
}

FifoWords& FifoWords::mode(int mode, int subMode, int version) {
    // Mode bit 3 travels apart from bits 2..0, in bit 6: mode 9, sub-mode 1, version 2 gives
    // 0x251, sent as 0xD251. Version 8 would give 0xD800 and make lf() throw.
    return lf(kLfMode,
              (mode & 7) | (subMode & 3) << 4 | ((mode >> 3) & 1) << 6 | (version & 0xF) << 8);
}

FifoWords& FifoWords::data(int code, bool lastAxis) {
    return word(static_cast<uint16_t>((code & 0x3FFF) | (lastAxis ? 0x4000 : 0)));
}

FifoWords& FifoWords::triple(int x, int y, int z) {
    return data(x).data(y).data(z, true);
}

FifoWords& FifoWords::triples(int count, int x, int y, int z) {
    for (int i = 0; i < count; ++i) triple(x, y, z);
    return *this;
}

FifoWords& FifoWords::control(int code) {
    return word(static_cast<uint16_t>(0xD800 | (code & 0xFF)));
}

FifoWords& FifoWords::frame(const ProbeFrame& f) {
    mode(f.mode, f.subMode, f.version).temperature(f.temperature);
    for (int i = 0; i < f.triples; ++i) {
        // Above mode 7 each count of `triples` adds a single word, without the last-axis bit.
        if (f.mode > 7) {
            data(f.rssi[1]);
        } else {
            triple(f.rssi[0], f.rssi[1], f.rssi[2]);
        }
    }
    return serial(f.serial);
}

std::vector<uint8_t> FifoWords::bytes() const {
    std::vector<uint8_t> out;
    out.reserve(words_.size() * 2);
    for (uint16_t w : words_) {
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

}  // namespace ferrant::test
