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
template <class T>
std::optional<T> integer_in(std::optional<double> value, T lo, T hi) {
    if (!value) return std::nullopt;
    const double t = std::trunc(*value);
    if (!(t >= static_cast<double>(lo) && t <= static_cast<double>(hi))) return std::nullopt;
    return static_cast<T>(t);
}

// The integer part of `value` when it fits T.
template <class T>
std::optional<T> integer_of(std::optional<double> value) {
    return integer_in<T>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}
