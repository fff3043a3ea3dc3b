// Numbers read from text with a grammar of our own, the same in every locale: an optional
// sign, digits with an optional point (or a point and digits), an optional exponent. No
// "inf", "nan" or hexadecimal forms; a decimal comma is not a point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrant::talvor {

struct Scanned {
    double value;
    size_t length;  // characters taken from the text's start
};

// The decimal number at the start of `text`; nothing when none stands there. Values beyond
// a double's range read as an infinity or zero of their sign.
std::optional<Scanned> scan_decimal(std::string_view text);

// The integer in `base` (0: by its prefix, as the standard conversion) at the start of
// `text`, saturated at the 32-bit limits; nothing when no digit stands there.
struct ScannedInteger {
    int64_t value;
    size_t length;
};
std::optional<ScannedInteger> scan_long(std::string_view text, int base);
// The same as a 32-bit unsigned conversion: a minus sign negates modulo 2^32, a magnitude
// beyond 2^32 - 1 saturates.
std::optional<ScannedInteger> scan_ulong(std::string_view text, int base);

// `value` in the shortest form with `digits` significant digits (as "%.*g" in the C locale).
std::string format_general(double value, int digits);
// `value` with `decimals` decimals (as "%.*f" in the C locale).
std::string format_fixed(double value, int decimals);

}  // namespace ferrant::talvor
