// Bit vectors of scan data, packed eight to a byte with bit i of the SVF value in bit
// i % 8 of byte i / 8, so bit 0 (the last hex digit's lowest bit) is shifted first.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace svf {

using Bits = std::vector<uint8_t>;

inline int bit_at(const Bits& bits, uint64_t i) {
    return bits[i / 8] >> (i % 8) & 1;
}

// Sets `bits` to `length` ones.
void set_ones(Bits& bits, uint64_t length);

// Reads the hex digits of an SVF value into `bits` for a scan of `length` bits: missing
// high digits are zero, set bits at or above `length` are an error. Returns an error
// message, or an empty view on success. Linear in the number of digits.
std::string_view parse_hex(std::string_view digits, uint64_t length, Bits& bits);

}  // namespace svf
