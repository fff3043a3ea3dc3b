// Formatting with texts from the string table. A loaded text is only used as a format
// when its conversions fit the arguments' types one by one; otherwise (or when it is
// missing) the built-in text is used, so a wrong table cannot make the print read past
// or misread its arguments.
#pragma once

#include <concepts>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/win/string_table.h"

namespace ferrant::platform::win {

enum class FormatArg { int32, int64, floating, text, pointer };

// True when every conversion of `format` takes the next argument of `args` and none is
// left over. Positional arguments, "%n" and unknown conversions never fit.
bool format_fits(std::string_view format, std::span<const FormatArg> args);

template <typename T>
constexpr FormatArg format_arg_of() {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>)
        return FormatArg::text;
    else if constexpr (std::is_pointer_v<U>)
        return FormatArg::pointer;
    else if constexpr (std::is_floating_point_v<U>)
        return FormatArg::floating;
    else {
        static_assert(std::is_integral_v<U> || std::is_enum_v<U>, "printf argument type");
        return sizeof(U) <= 4 ? FormatArg::int32 : FormatArg::int64;
    }
}

// The standard formatted print into a string; `format` must fit `args`.
template <typename... A>
std::string format_text(const char* format, A... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
#pragma GCC diagnostic pop
    out.resize(size_t(n));
    return out;
}

// String `id` of the current table formatted with `args`, or `builtin` formatted when the
// text is missing or does not fit them.
template <typename... A>
std::string format_resource(unsigned id, const char* builtin, A... args) {
    constexpr FormatArg kinds[] = {format_arg_of<A>()..., FormatArg::int32};
    std::span<const FormatArg> types(kinds, sizeof...(A));
    auto text = load_string(id);
    if (text && format_fits(*text, types)) return format_text(text->c_str(), args...);
    return format_text(builtin, args...);
}

}  // namespace ferrant::platform::win
