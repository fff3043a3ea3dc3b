// The locale-independent number grammar and number formatting of the suite code.
#include "drivers/talvor/decimal.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace ferrant::talvor {
namespace {

// Reads numbers from the start of a text and writes them back as text, with from_chars and
// to_chars, which ignore the locale. scan_decimal finds the number's end by its own grammar and
// hands just that part to from_chars, so a form such as "inf" never gets there. scan_long and
// scan_ulong share scan_magnitude for sign, base and digits, and each then fits the magnitude to
// its own limits. The scans also report the length they took, so a caller can go on behind the
// number.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (std::isalpha(static_cast<unsigned char>(c)))
        return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    // 99 lies above the largest base, 36, so such a character ends the digit loop in any base.
    return 99;
}

// Sign, base and digits of an integer; the magnitude saturates at `cap`.
struct Magnitude {
    bool negative;
    uint64_t value;
    bool overflow;
    size_t length;
};

std::optional<Magnitude> scan_magnitude(std::string_view text, int base, uint64_t cap) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The prefix counts only with a hexadecimal digit behind it: in base 0, "0x1F" gives 31, while
    // in "0xg" the 0 is read alone, with length 1.
    auto hex_prefix = [&] {
        return i + 2 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X') && digit_value(text[i + 2]) < 16;
    };
    if ((base == 0 || base == 16) && hex_prefix()) {
        base = 16;
        i += 2;
    } else if (base == 0) {
        base = i < text.size() && text[i] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) return std::nullopt;
    size_t start = i;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && digit_value(text[i]) < base; ++i) {
        value = value * uint64_t(base) + uint64_t(digit_value(text[i]));
        // value is at most cap before each step and base at most 36, so with the 32-bit caps used
        // here the product stays far below 2^64. Later digits are still taken, so the length
        // covers the whole number.
        if (value > cap) {
            overflow = true;
            value = cap;
        }
    }
    if (i == start) return std::nullopt;
    return Magnitude{negative, value, overflow, i};
}

}  // namespace

std::optional<Scanned> scan_decimal(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    // from_chars takes no '+', so the sign is kept apart and put on at the end; "-0" thus gives a
    // negative zero.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t mantissa = i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
    if (i < text.size() && text[i] == '.') {
        size_t dot = i++;
        while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
        if (int_digits == 0 && frac_digits == 0) i = dot;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    size_t end = i;
    // The exponent counts only with a digit in it: "2e3" is taken whole, while "2em" and "2e+" end
    // after the 2.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && is_digit(text[e])) {
            while (e < text.size() && is_digit(text[e])) ++e;
            end = e;
        }
    }
    double value = 0;
    auto [ptr, error] = std::from_chars(text.data() + mantissa, text.data() + end, value,
                                        std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Overflow when the number's decimal exponent is positive, else underflow.
        std::string_view digits = text.substr(mantissa, end - mantissa);
        size_t lead = digits.find_first_not_of("0.");
        size_t point = digits.find('.');
        size_t exponent_at = digits.find_first_of("eE");
        long exponent = 0;
        if (exponent_at != std::string_view::npos) {
            std::string_view e = digits.substr(exponent_at + 1);
            bool minus = !e.empty() && e.front() == '-';
            if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
            // The clamp keeps a long run of exponent digits from overflowing the long.
            for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
            if (minus) exponent = -exponent;
        }
        size_t int_end = std::min(point, exponent_at);
        long magnitude =
            lead != std::string_view::npos && lead < int_end ? long(int_end - lead) : 0;
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    (void)ptr;
    return Scanned{negative ? -value : value, end};
}

std::optional<ScannedInteger> scan_long(std::string_view text, int base) {
    // The cap is 2^31, one above INT32_MAX, because the negative side reaches that far:
    // "-3000000000" gives -2147483648, while "3000000000" is cut to 2147483647.
    auto m = scan_magnitude(text, base, uint64_t(1) << 31);
    if (!m) return std::nullopt;
    int64_t v = m->negative ? -int64_t(m->value) : std::min<int64_t>(int64_t(m->value), INT32_MAX);
    return ScannedInteger{v, m->length};
}

std::optional<ScannedInteger> scan_ulong(std::string_view text, int base) {
    auto m = scan_magnitude(text, base, UINT32_MAX);
    if (!m) return std::nullopt;
    // Overflow is tested first, so the sign no longer matters then: "-1" gives 4294967295, and so
    // does "-5000000000".
    uint32_t v = m->overflow   ? UINT32_MAX
                 : m->negative ? uint32_t(-uint32_t(m->value))
                               : uint32_t(m->value);
    return ScannedInteger{v, m->length};
}

std::string format_general(double value, int digits) {
    char text[64];
    // Fewer than 1 digit counts as 1. With 3 digits, 1234567 becomes "1.23e+06".
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                                digits < 1 ? 1 : digits);
    return std::string(text, result.ptr);
}

std::string format_fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with a sign and the point 89 decimals
    // still fit. What does not fit is written with 17 significant digits, enough to read the same
    // double back.
    char text[400];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                decimals < 0 ? 0 : decimals);
    if (result.ec != std::errc()) return format_general(value, 17);
    return std::string(text, result.ptr);
}

}  // namespace ferrant::talvor
