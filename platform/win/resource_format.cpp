// The check of a format text's conversions against argument types.
#include "platform/win/resource_format.h"

#include <cctype>
#include <cstring>

namespace ferrant::platform::win {

// Walks the format once, using up the argument list from the left as conversions ask for it, and
// stops with false at the first thing it cannot match. Each conversion is read in printf order:
// flags, width, precision, length, letter. The arguments must come out even: "%-*.2f" needs int32
// then floating, and neither fewer nor more.
bool format_fits(std::string_view format, std::span<const FormatArg> args) {
    size_t next = 0;
    auto take = [&](FormatArg kind) { return next < args.size() && args[next++] == kind; };
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i == format.size()) return false;
        if (format[i] == '%') continue;
        while (i < format.size() && std::strchr("-+ #0'", format[i])) ++i;
        auto number_or_star = [&] {
            if (i < format.size() && format[i] == '*') {
                ++i;
                return take(FormatArg::int32);
            }
            while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
            return true;
        };
        if (!number_or_star()) return false;
        // The digits just read were an argument position, as in "%2$s"; such formats are refused
        // because arguments are matched strictly in order.
        if (i < format.size() && format[i] == '$') return false;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!number_or_star()) return false;
        }
        bool wide = false, long_double = false;
        while (i < format.size() && std::strchr("hlLqjzt", format[i])) {
            // h and hh leave this unset, since short and char arguments arrive promoted to int.
            if (std::strchr("lqjzt", format[i])) wide = true;
            if (format[i] == 'L') long_double = true;
            ++i;
        }
        if (i == format.size()) return false;
        char c = format[i];
        // A letter that no branch takes, such as n, leaves this false and refuses the format.
        bool fits = false;
        if (std::strchr("diouxXc", c) && !long_double)
            fits = take(wide ? FormatArg::int64 : FormatArg::int32);
        else if (std::strchr("fFeEgGaA", c) && !long_double)
            fits = take(FormatArg::floating);
        else if (c == 's' && !wide && !long_double)
            fits = take(FormatArg::text);
        else if (c == 'p')
            fits = take(FormatArg::pointer);
        if (!fits) return false;
    }
    return next == args.size();
}

}  // namespace ferrant::platform::win
