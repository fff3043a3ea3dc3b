// Reads of the profile files in the profile folder.
#include "platform/win/profile.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/win/ini_file.h"

namespace ferrant::platform::win {
namespace {

// Looks up one value by reading the named file afresh on each call, so edits show at the next call
// and no state is kept in between. Both getters go through this lookup, which returns nothing for
// a missing folder, file, section or key, and the trimmed text otherwise. A key that is present
// but blank therefore yields an empty string or 0, not the fallback.
std::optional<std::string> profile_value(std::string_view file, std::string_view section,
                                         std::string_view key) {
    std::filesystem::path folder = profile_folder();
    // An empty folder would turn the path into one relative to the current directory.
    if (folder.empty()) return std::nullopt;
    IniFile ini = read_ini(folder / file);
    const IniSection* s = find_section(ini, section);
    const IniEntry* e = s ? find_entry(*s, key) : nullptr;
    if (!e) return std::nullopt;
    std::string_view v = e->value;
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return std::string(v);
}

}  // namespace

std::filesystem::path profile_folder() {
    const char* folder = std::getenv("FERRANT_PROFILE");
    return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

std::string get_profile_string(std::string_view file, std::string_view section,
                               std::string_view key, std::string_view fallback,
                               std::size_t max_chars) {
    std::string value = profile_value(file, section, key).value_or(std::string(fallback));
    if (value.size() > max_chars) value.resize(max_chars);
    return value;
}

int get_profile_int(std::string_view file, std::string_view section, std::string_view key,
                    int fallback) {
    auto value = profile_value(file, section, key);
    if (!value) return fallback;
    const char* p = value->c_str();
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long n = 0;
    // Stopping once n passes 2^31 keeps the product well inside long long, yet lets 2147483648
    // through so that -2147483648 comes out exact; "99999999999" stops at 9999999999 and is
    // saturated below.
    for (; std::isdigit(static_cast<unsigned char>(*p)) && n <= 0x80000000LL; ++p)
        n = n * 10 + (*p - '0');
    if (negative) n = -n;
    if (n > 0x7fffffffLL) return 0x7fffffff;
    if (n < -0x80000000LL) return int(-0x80000000LL);
    return int(n);
}

}  // namespace ferrant::platform::win
