// Profile (INI) files: the folder named by FERRANT_PROFILE stands in for the Windows
// folder, so "win.ini" and "QRN.INI" are read from there. Sections and keys are compared
// without regard to case; values are trimmed of blanks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ferrant::platform::win {

// Empty when FERRANT_PROFILE is not set.
std::filesystem::path profile_folder();

// The value, or `fallback` when the file, section or key is missing; at most `max_chars`
// characters either way.
std::string get_profile_string(std::string_view file, std::string_view section,
                               std::string_view key, std::string_view fallback,
                               std::size_t max_chars);
// The value's leading decimal integer (0 without digits, saturated at the 32-bit limits),
// or `fallback` when the key is missing.
int get_profile_int(std::string_view file, std::string_view section, std::string_view key,
                    int fallback);

}  // namespace ferrant::platform::win
