// The text routines of the suite code.
#include "drivers/talvor/text_formats.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/talvor/ado_set.h"
#include "drivers/talvor/decimal.h"
#include "drivers/talvor/text_parser.h"
#include "platform/win/string_table.h"

namespace ferrant::talvor {

using platform::db::Date;
using platform::db::DateStatus;

std::string FormatSignificant(double x, int digits) {
    return format_general(x, digits);
}

std::string FormatSignificantBuf(double x, int digits) {
    std::string text = FormatSignificant(x, digits);
    // At most 19 characters are kept. The cut may fall right behind the decimal point, so a point
    // left at the end is removed as well.
    if (text.size() > 19) text.resize(19);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string FormatFixedTrimmed(double x, int decimals) {
    std::string text = format_fixed(x, decimals);
    // Without a point the zeros belong to the number, so "100" stays as it is. With one, "2.500"
    // becomes "2.5" and "3.000" becomes "3"; the point also stops the loop.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

std::string FormatSi(double x, int digits) {
    double magnitude = std::fabs(x);
    // Zero, infinities and NaN have no fitting factor and skip the scaling; magnitudes below all
    // the factors end in the same unscaled form.
    if (x != 0 && std::isfinite(x)) {
        for (int i = 0; i < 11; ++i) {
            double factor = si_factor(i);
            // The first factor not above the magnitude wins, so the order of the table decides the
            // prefix. With a factor of 1000, 1500 gets the mantissa "1.5".
            if (magnitude < factor) continue;
            std::string sign = x < 0 ? "-" : "";
            std::string mantissa = FormatSignificant(magnitude / factor, digits);
            if (kSiPrefixes[i]) return sign + mantissa + ' ' + kSiPrefixes[i];
            return x < 0 ? sign + mantissa : mantissa + ' ';
        }
    }
    return FormatSignificant(magnitude, 8);
}

std::string FormatSi8(double x) {
    return FormatSi(x, 8);
}

std::string FormatFrequency(double hz) {
    std::string text = FormatSi8(hz) + "HZ";
    // The small 'm' is spared because as a capital it would turn milli into mega.
    for (char& c : text)
        if (c != 'm') c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string FormatMegahertz(double mhz) {
    return FormatSi8(mhz * 1e6);
}

bool ParseSiNumber(std::string_view text, double& out, bool accept_other) {
    CTextParser parser('\t');
    parser.SetText(text);
    double number = 0;
    if (!parser.ReadDouble(number)) return false;
    std::string rest;
    // Nothing after the number means a plain value. Otherwise only the first character of the rest
    // counts, so "2k" and "2kHz" read the same. An unknown suffix is ignored with `accept_other`
    // and fails without it; `out` is written only on success.
    if (!parser.PeekRest(rest)) {
        out = number;
        return true;
    }
    int prefix = si_prefix_index(rest.front());
    if (prefix >= 0) {
        out = number * si_factor(prefix);
        return true;
    }
    if (!accept_other) return false;
    out = number;
    return true;
}

bool ParseMegahertz(std::string_view text, double& out) {
    double hz = 0;
    // A number without a prefix is taken as hertz, not megahertz: "5000000" gives 5. A suffix that
    // is no prefix is refused.
    if (!ParseSiNumber(text, hz, false)) return false;
    out = hz / 1e6;
    return true;
}

std::string DecimalCommaToPoint(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == ',') c = '.';
    return out;
}

std::string FormatDuration(double seconds) {
    // Converting an infinity or NaN to an integer is undefined, so both count as 0. Fractions are
    // cut off: 3725.9 gives "01:02:05".
    long long total = std::isfinite(seconds) ? (long long)seconds : 0;
    long long hours = total / 3600;
    if (hours >= 24) hours -= 24;
    char text[64];
    std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", hours, total / 60 % 60, total % 60);
    return text;
}

std::string FormatDateTime(const Date& date) {
    auto p = platform::db::date_parts(date);
    if (!p) return "00:00:00";
    char text[64];
    // Day first and without leading zeros, as in "5/3/2024 7:4:0". ParseDateTime expects the same
    // order, so a change here must be made there too.
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", p->day, p->month, p->year, p->hour,
                  p->minute, p->second);
    return text;
}

Date ParseDateTime(std::string_view text) {
    CTextParser parser('\t');
    parser.SetText(text);
    int32_t parts[6] = {};
    // Stops at the first part that cannot be read and leaves the rest 0, so a date without a time
    // means midnight.
    for (int32_t& part : parts)
        if (!parser.ReadLong(part, 10)) break;
    // One positive part is enough to try a date. With none the result is invalid, which is also
    // how the "00:00:00" that FormatDateTime writes for an unusable date reads back.
    for (int32_t part : parts)
        if (part > 0)
            return platform::db::make_date(
                {parts[2], parts[1], parts[0], parts[3], parts[4], parts[5]});
    return Date{0, DateStatus::invalid};
}

Date ParseDateTimeValue(const platform::db::Value& value) {
    // The way through the text reduces the date to whole seconds.
    if (platform::db::type_of(value) == platform::db::ValueType::date)
        return ParseDateTime(FormatDateTime(std::get<Date>(value)));
    return ParseDateTime(VariantToText(value));
}

std::string FormatInserts(std::string_view format, std::span<const Insert> inserts) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Inserts count from 1 and take up to two digits, so "%12" is the twelfth insert, never
        // the first followed by "2".
        size_t digits = 0;
        size_t n = 0;
        while (digits < 2 && i + 1 + digits < format.size() &&
               std::isdigit(static_cast<unsigned char>(format[i + 1 + digits])))
            n = n * 10 + size_t(format[i + 1 + digits++] - '0');
        // A number without an insert stays in the text: only the '%' is copied here, and its
        // digits follow as ordinary characters. "%3" with two inserts remains "%3".
        if (digits == 0 || n == 0 || n > inserts.size()) {
            out += format[i];
            continue;
        }
        const Insert& insert = inserts[n - 1];
        if (auto* v = std::get_if<int>(&insert))
            out += std::to_string(*v);
        else if (auto* d = std::get_if<double>(&insert))
            out += FormatSignificantBuf(*d, 8);
        else
            out += std::get<std::string>(insert);
        // Skips the digits; the loop's own step passes the '%'. Inserted text is not searched for
        // further inserts.
        i += digits;
    }
    return out;
}

std::string FormatResourceInserts(unsigned id, std::span<const Insert> inserts) {
    return FormatInserts(platform::win::load_string(id).value_or(""), inserts);
}

std::string CleanFileName(std::string_view name) {
    std::string out(name);
    // The point is replaced too, so "data.txt" becomes "data_txt". strchr also finds the list's
    // terminating zero, hence the extra test that leaves zero characters alone.
    for (char& c : out)
        if (std::strchr(".\\/:*?\"<>|", c) && c != '\0') c = '_';
    return out;
}

std::string SuiteCodeText(int code) {
    static constexpr struct {
        int code;
        unsigned id;
    } table[] = {{1, 346}, {2, 346}, {7, 347}, {32, 347}, {49, 347}, {39, 61285}, {40, 61285}};
    // Several codes share one text. An unlisted code and a missing resource both give an empty
    // string.
    for (const auto& row : table)
        if (row.code == code) return platform::win::load_string(row.id).value_or("");
    return {};
}

}  // namespace ferrant::talvor
