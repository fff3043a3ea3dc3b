// Small text helpers for SVF words: keywords and state names are case-insensitive,
// lengths are decimal integers and counts and times are real numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace svf {

bool iequals(std::string_view a, std::string_view b);
// A whole decimal integer, or nothing.
std::optional<uint64_t> parse_unsigned(std::string_view text);
// A whole finite real number such as "100", "1E-3" or "2.5e+06", or nothing.
std::optional<double> parse_real(std::string_view text);

}  // namespace svf
