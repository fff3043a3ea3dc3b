// Hex values of SVF scans into packed bit vectors.
#include "bits.h"

namespace svf {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void set_ones(Bits& bits, uint64_t length) {
    bits.assign((length + 7) / 8, 0xFF);
}

std::string_view parse_hex(std::string_view digits, uint64_t length, Bits& bits) {
    if (digits.empty()) return "empty hex value";
    bits.assign((length + 7) / 8, 0);
    // The last digit holds bits 0 to 3.
    uint64_t position = 0;
    for (size_t i = digits.size(); i-- > 0; position += 4) {
        int value = hex_value(digits[i]);
        if (value < 0) return "bad hex digit";
        if (value == 0) continue;
        if (position >= length || (length - position < 4 && value >> (length - position) != 0)) {
            return "hex value longer than the scan length";
        }
        // position is a multiple of 4, so the digit stays within one byte.
        bits[position / 8] = static_cast<uint8_t>(bits[position / 8] | value << (position % 8));
    }
    return {};
}

}  // namespace svf
