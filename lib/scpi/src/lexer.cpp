// Lexer: white space, quoted text, the split of a parameter list, numbers in decimal and
// #H/#Q/#B form, and the table of SI unit suffixes with their multipliers.
#include <charconv>
#include <system_error>

#include "internal.h"

namespace scpi {

// TakeParameter cuts one token off the parameter list, LexNumeric turns a token into a number plus
// leftover suffix text, and FindUnit resolves that suffix to a unit and a power of ten. Tokens and
// suffixes are views into the caller's text, so they are valid only as long as that text. Nothing
// here queues an error: failure is reported as false, as Kind::None or as -222 in the error field.
bool TakeParameter(std::string_view& params, std::string_view& token) {
    std::string_view rest = TrimStart(params);
    // Only one separator is skipped. After the "1" of "1,,2" the next call returns true with an
    // empty token, and the one after that returns "2".
    if (!rest.empty() && rest.front() == ',') rest = TrimStart(rest.substr(1));
    if (rest.empty()) {
        params = rest;
        return false;
    }
    // A comma inside quotes does not split, so "'a,b',2" yields 'a,b' first.
    size_t end = FindOutsideQuotes(rest, [](char c) { return c == ','; });
    token = TrimEnd(rest.substr(0, end));
    params = rest.substr(end);
    return true;
}

bool HasEmptyParameter(std::string_view params) {
    std::string_view rest = Trim(params);
    if (rest.empty()) return false;
    for (;;) {
        const size_t end = FindOutsideQuotes(rest, [](char c) { return c == ','; });
        if (Trim(rest.substr(0, end)).empty()) return true;
        if (end == rest.size()) return false;
        rest.remove_prefix(end + 1);
    }
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t CountDigits(std::string_view text, size_t from) {
    size_t n = from;
    while (n < text.size() && IsDigit(text[n])) ++n;
    return n - from;
}

int DigitValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than every base in use, so a character that is no digit ends the scan in LexBased.
    return 99;
}

NumericText LexBased(std::string_view token) {
    NumericText out;
    int base = 0;
    // A lone "#" has no second character and falls to the default, which returns Kind::None.
    switch (token.size() > 1 ? token[1] : 0) {
        case 'H':
        case 'h':
            base = 16;
            break;
        case 'Q':
        case 'q':
            base = 8;
            break;
        case 'B':
        case 'b':
            base = 2;
            break;
        default:
            return out;
    }
    uint64_t value = 0;
    size_t i = 2;
    for (; i < token.size() && DigitValue(token[i]) < base; ++i) {
        // Checked before multiplying. For base 16 the limit is 2^59: a value at the limit becomes
        // 2^63 plus a digit, which still fits in 64 unsigned bits and is caught by the check after
        // the loop. Once set, the error stays while the remaining digits are consumed.
        if (value > (UINT64_C(1) << 63) / static_cast<uint64_t>(base)) out.error = -222;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(token[i]));
    }
    // A prefix without a valid digit, such as "#H" or "#B2", is not a number.
    if (i == 2) return out;
    out.kind = NumericText::Kind::Based;
    // Based numbers are never read as two's complement: "#HFFFFFFFFFFFFFFFF" gives -222, not -1.
    if (value > static_cast<uint64_t>(INT64_MAX)) out.error = -222;
    out.exact = out.error == 0;
    out.integer = out.exact ? static_cast<int64_t>(value) : 0;
    out.value = static_cast<double>(value);
    out.suffix = TrimStart(token.substr(i));
    return out;
}

}  // namespace

NumericText LexNumeric(std::string_view token) {
    if (!token.empty() && token.front() == '#') return LexBased(token);
    NumericText out;
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    size_t digitsStart = i;
    size_t intDigits = CountDigits(token, i);
    i += intDigits;
    bool plain = true;  // no decimals and no exponent
    size_t fracDigits = 0;
    if (i < token.size() && token[i] == '.') {
        plain = false;
        fracDigits = CountDigits(token, i + 1);
        i += 1 + fracDigits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "+" do
    // not.
    if (intDigits + fracDigits == 0) return out;
    if (i < token.size() && (token[i] == 'E' || token[i] == 'e')) {
        size_t e = i + 1;
        if (e < token.size() && (token[e] == '+' || token[e] == '-')) ++e;
        size_t expDigits = CountDigits(token, e);
        // "2E3" is 2000, but "2EXHZ" has no digit after the 'E', so the number is 2 and the suffix
        // "EXHZ".
        if (expDigits > 0) {  // otherwise the 'E' starts a suffix
            plain = false;
            i = e + expDigits;
        }
    }
    out.kind = NumericText::Kind::Decimal;
    out.suffix = TrimStart(token.substr(i));

    // from_chars takes no '+', so the sign is put back by hand.
    const char* first = token.data() + digitsStart;
    const char* last = token.data() + i;
    auto [end, ec] = std::from_chars(first, last, out.value);
    if (ec == std::errc::result_out_of_range || end != last) {
        out.error = -222;
        return out;
    }
    if (negative) out.value = -out.value;
    // A double is exact only up to 2^53, so integer text is parsed a second time to keep every
    // digit of a value such as 9007199254740993. If that does not fit, exact stays false and the
    // rounded double remains.
    if (plain) {
        uint64_t magnitude = 0;
        auto [intEnd, intEc] = std::from_chars(first, last, magnitude);
        // The negative range reaches one further, so -9223372036854775808 is still exact.
        uint64_t limit = negative ? UINT64_C(1) << 63 : static_cast<uint64_t>(INT64_MAX);
        if (intEc == std::errc() && intEnd == last && magnitude <= limit) {
            out.exact = true;
            // Negating as unsigned avoids signed overflow for a magnitude of 2^63, which becomes
            // INT64_MIN.
            out.integer =
                negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        }
    }
    return out;
}

namespace {

struct UnitName {
    std::string_view name;
    Unit unit;
    bool prefixes;  // takes the SI multiplier prefixes
};

constexpr UnitName kUnits[] = {
    {"V", Unit::Volt, true},
    {"A", Unit::Ampere, true},
    {"OHM", Unit::Ohm, true},
    {"HZ", Unit::Hertz, true},
    {"CEL", Unit::Celsius, false},
    {"S", Unit::Second, true},
    {"M", Unit::Meter, true},
    {"GY", Unit::Gray, true},
    {"BQ", Unit::Becquerel, true},
    {"MOL", Unit::Mole, true},
    {"DEG", Unit::Degree, false},
    {"RAD", Unit::Radian, true},
    {"K", Unit::Kelvin, true},
    {"J", Unit::Joule, true},
    {"W", Unit::Watt, true},
    {"DB", Unit::Decibel, false},
    {"DBM", Unit::DecibelMilliwatt, false},
    {"V/M", Unit::VoltPerMeter, true},
};

struct Prefix {
    std::string_view name;
    int exponent;
};

// Two-letter prefixes first: "MA" is mega, a lone "M" milli.
constexpr Prefix kPrefixes[] = {
    {"EX", 18}, {"PE", 15}, {"MA", 6}, {"T", 12},  {"G", 9},   {"K", 3},
    {"M", -3},  {"U", -6},  {"N", -9}, {"P", -12}, {"F", -15}, {"A", -18},
};

// By SCPI convention these read "M" as mega, not milli.
constexpr struct {
    std::string_view name;
    UnitSuffix unit;
} kMegaExceptions[] = {
    {"MHZ", {Unit::Hertz, 6}},
    {"MOHM", {Unit::Ohm, 6}},
};

const UnitName* FindBase(std::string_view name) {
    for (const UnitName& unit : kUnits) {
        if (EqualNoCase(unit.name, name)) return &unit;
    }
    return nullptr;
}

}  // namespace

bool FindUnit(std::string_view suffix, UnitSuffix& out) {
    // Tried first because the prefix loop would read "MHZ" as "M" plus "HZ" and return -3 instead
    // of 6.
    for (const auto& exception : kMegaExceptions) {
        if (EqualNoCase(exception.name, suffix)) {
            out = exception.unit;
            return true;
        }
    }
    if (const UnitName* base = FindBase(suffix)) {
        out = {base->unit, 0};
        return true;
    }
    // A prefix that leaves no known unit does not end the search. "MAV" is "MA" plus "V", exponent
    // 6; "MA" has nothing left after the long prefix, so it is found later as "M" plus "A",
    // exponent -3.
    for (const Prefix& prefix : kPrefixes) {
        if (suffix.size() <= prefix.name.size() ||
            !EqualNoCase(prefix.name, suffix.substr(0, prefix.name.size()))) {
            continue;
        }
        const UnitName* base = FindBase(suffix.substr(prefix.name.size()));
        // Units that take no multiplier are refused with one, so "KDBM" is unknown although "DBM"
        // is not.
        if (base != nullptr && base->prefixes) {
            out = {base->unit, prefix.exponent};
            return true;
        }
    }
    return false;
}

}  // namespace scpi
