// Numbers from clients: the next number parameter, and its conversion to an integer only
// after a range check done as a double, so that NaN and values beyond the type never
// reach a conversion.
#pragma once

#include <cmath>
#include <limits>
#include <optional>

#include "scpi/scpi.h"

// The next number parameter; nullopt when it is absent (a missing mandatory one is
// queued by the parser, and the handler may go on with the next parameter).
inline std::optional<double> next_number(scpi::Context& ctx, bool mandatory = true) {
    double value = 0;
    if (!scpi::ParamDouble(ctx, value, mandatory)) return std::nullopt;
    return value;
}

// The integer part of `value` when it lies in lo..hi; nullopt when absent or outside.
// The range of T is checked against 2^digits, which a double holds exactly: the largest
// values of 64-bit types round up to it, and converting that is undefined.
template <class T>
std::optional<T> integer_in(std::optional<double> value, T lo, T hi) {
    if (!value) return std::nullopt;
    const double t = std::trunc(*value);
    constexpr double kEnd = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2;
    constexpr double kBegin = std::numeric_limits<T>::is_signed ? -kEnd : 0.0;
    if (!(t >= kBegin && t < kEnd)) return std::nullopt;
    const T integer = static_cast<T>(t);
    if (integer < lo || integer > hi) return std::nullopt;
    return integer;
}

// The integer part of `value` when it fits T.
template <class T>
std::optional<T> integer_of(std::optional<double> value) {
    return integer_in<T>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}
