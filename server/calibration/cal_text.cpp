// Text rules shared by all calibration files.
#include "server/calibration/cal_text.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace cal_text {

namespace {

// Compares with the ASCII digits directly, so the result does not depend on the locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits beyond this change nothing: the value is already out of every range read here.
constexpr int64_t kDigitCap = int64_t{1} << 40;

}  // namespace

bool hasCrLf(std::string_view data) {
    return data.find("\r\n") != std::string_view::npos;
}

// Both results are views into the caller's data, which must outlive them. "a\nb" gives "a" with
// raw "a\n", then "b" for both. A final line feed does not produce an extra empty line.
bool Lines::next(std::string_view& line, std::string_view& raw) {
    if (rest_.empty()) return false;
    const size_t lf = rest_.find('\n');
    const size_t end = lf == std::string_view::npos ? rest_.size() : lf + 1;
    raw = rest_.substr(0, end);
    line = lf == std::string_view::npos ? raw : raw.substr(0, lf);
    rest_.remove_prefix(end);
    ++number_;
    return true;
}

// The last field has no tab after it, so returning it also sets done_. "1\t" gives "1", then an
// empty field that is really there; further calls also return empty, and only done() tells them
// apart.
std::string_view Fields::next() {
    if (done_) return {};
    const size_t tab = rest_.find('\t');
    if (tab == std::string_view::npos) {
        done_ = true;
        return rest_;
    }
    const std::string_view field = rest_.substr(0, tab);
    rest_.remove_prefix(tab + 1);
    return field;
}

int countTabs(std::string_view line) {
    int n = 0;
    for (char c : line) n += c == '\t';
    return n;
}

// A carriage return is not in the set, nor is a plus sign or any letter.
bool isAllowed(char c) {
    return is_digit(c) || c == '-' || c == '.' || c == '#' || c == '\t' || c == '\n' || c == '\0';
}

size_t findInvalid(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isAllowed(text[i])) return i;
    }
    return std::string_view::npos;
}

uint64_t byteSum(std::string_view bytes) {
    uint64_t sum = 0;
    // char may be signed; without the cast a byte of 0xFF would count as -1 instead of 255.
    for (char c : bytes) sum += static_cast<unsigned char>(c);
    return sum;
}

int readInt(std::string_view field) {
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    int64_t value = 0;
    for (; i < field.size() && is_digit(field[i]); ++i) {
        // Once the cap is reached, further digits are consumed but ignored, so value cannot
        // overflow. It is then already beyond the int range, and the tests below turn it into the
        // nearest bound.
        if (value < kDigitCap) value = value * 10 + (field[i] - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int readSerial(std::string_view field) {
    return readInt(field.empty() ? field : field.substr(1));
}

double readDouble(std::string_view field) {
    size_t i = 0;
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus.
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    // Only a digit or a point may start the number: no words such as "inf" or "nan".
    if (i == field.size() || !(is_digit(field[i]) || field[i] == '.')) return 0;
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data() + i, field.data() + field.size(), value,
                                           std::chars_format::general);
    // from_chars leaves value untouched on a range error, so the result is set here; a number too
    // large becomes infinity with the sign of the field.
    if (ec == std::errc::result_out_of_range)
        value = HUGE_VAL;
    else if (ec != std::errc())
        value = 0;
    return negative ? -value : value;
}

uint64_t readU64(std::string_view field) {
    uint64_t value = 0;
    // Accepts neither a sign nor leading blanks: "-5" gives 0, while "12x" gives 12.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    return ec == std::errc() ? value : 0;
}

// Text before the number is skipped: "x12" gives 12 and "x-7" gives -7, but "--7" gives 0 because
// the first minus has no digit after it.
int16_t readRssi(std::string_view field) {
    size_t i = 0;
    while (i < field.size() && !is_digit(field[i]) && field[i] != '-') ++i;
    bool negative = false;
    if (i < field.size() && field[i] == '-') {
        if (i + 1 == field.size() || !is_digit(field[i + 1])) return 0;
        negative = true;
        ++i;
    }
    int64_t value = 0;
    for (; i < field.size() && is_digit(field[i]); ++i) {
        if (value < kDigitCap) value = value * 10 + (field[i] - '0');
    }
    return static_cast<int16_t>(negative ? -value : value);
}

bool nameHas(std::string_view name, std::string_view a, std::string_view b) {
    return name.find(a) != std::string_view::npos && name.find(b) != std::string_view::npos;
}

}  // namespace cal_text
