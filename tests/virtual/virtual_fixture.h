// Virtual units for the tests: records made as the connect command makes them, but
// without an acquisition thread, and the FIFO words a fill left in the receive ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"

namespace virtual_test {

inline std::unique_ptr<vexa_t> make_unit(int serial, const std::atomic<int>* debug,
                                         bool isVirtual = true) {
    auto unit = std::make_unique<vexa_t>();
    unit->ciSerial = serial;
    unit->serialText = std::to_string(serial);
    Vexa_MemInit(*unit, debug, isVirtual);
    return unit;
}

// Takes the words queued in the unit's receive ring, oldest first.
inline std::vector<uint16_t> take_words(vexa_t& v) {
    std::vector<uint16_t> words;
    const uint8_t* ring = v.usbFifo.get();
    auto pos = static_cast<uint32_t>(v.usbFifoRpos);
    const auto end = static_cast<uint32_t>(v.usbFifoWpos);
    for (; pos != end; pos = (pos + 2) & v.usbFifoMask) {
        words.push_back(static_cast<uint16_t>(ring[pos] | ring[pos + 1] << 8));
    }
    v.usbFifoRpos = v.usbFifoWpos;
    return words;
}

inline bool is_data(uint16_t w) {
    return (w & 0x8000) == 0;
}
inline bool is_control(uint16_t w) {
    return (w & 0xF800) == 0xD800;
}
inline bool is_lf(uint16_t w) {
    return !is_data(w) && !is_control(w);
}

// The codes of one axis (0 X, 1 Y, 2 Z) in arrival order; Z words carry bit 14.
inline std::vector<int> axis_codes(const std::vector<uint16_t>& words, int axis) {
    std::vector<int> codes;
    int k = 0;
    for (uint16_t w : words) {
        if (!is_data(w)) continue;
        if (k == axis) codes.push_back(w & 0x3FFF);
        k = (w & 0x4000) != 0 ? 0 : k + 1;
    }
    return codes;
}

// The values of one slow channel in arrival order.
inline std::vector<int> lf_values(const std::vector<uint16_t>& words, int channel) {
    std::vector<int> values;
    for (uint16_t w : words) {
        if (is_lf(w) && ((w >> 12) & 7) == channel) values.push_back(w & 0xFFF);
    }
    return values;
}

inline int count_of(const std::vector<uint16_t>& words, uint16_t word) {
    int n = 0;
    for (uint16_t w : words) n += w == word ? 1 : 0;
    return n;
}

inline int field(vexa_t& v, int slot) {
    return Vexa_getRegisterValue(v, slot);
}

}  // namespace virtual_test
