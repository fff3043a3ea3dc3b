// The leading number of a text, as the driver reads delays and measured values: blanks
// skipped, an optional sign, digits with a decimal point and an exponent. Independent of
// the process locale.
#pragma once

#include <optional>
#include <string_view>

namespace ferrant::vantor {

// Empty when the text holds no number at its start ("NAN", "", "abc").
std::optional<double> leading_number(std::string_view text);

}  // namespace ferrant::vantor
