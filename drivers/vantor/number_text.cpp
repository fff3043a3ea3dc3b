// Leading-number conversion through std::from_chars, which ignores the locale; the words
// from_chars would also take (nan, inf) are not numbers here.
#include "drivers/vantor/number_text.h"

#include <cctype>
#include <charconv>

namespace ferrant::vantor {

std::optional<double> leading_number(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::string_view rest = text.substr(i);
    const bool digit_first = !rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]));
    const bool point_first =
        rest.size() > 1 && rest[0] == '.' && std::isdigit(static_cast<unsigned char>(rest[1]));
    if (!digit_first && !point_first) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{}) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace ferrant::vantor
