// A small model of INI-style files shared by the registry store and the profile files:
// sections of "key=value" lines, names compared without regard to case, the order of
// sections and entries kept when a file is written back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ferrant::platform::win {

struct IniEntry {
    std::string key;
    std::string value;  // the text behind '=', as it stands in the file
};

struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;
};

struct IniFile {
    std::vector<IniSection> sections;
};

bool equal_no_case(std::string_view a, std::string_view b);

// A missing or unreadable file reads as an empty one. Lines starting with ';' are comments.
IniFile read_ini(const std::filesystem::path& path);
// Replaces the file (through a temporary beside it); false when it cannot be written.
bool write_ini(const std::filesystem::path& path, const IniFile& file);

IniSection* find_section(IniFile& file, std::string_view name);
const IniSection* find_section(const IniFile& file, std::string_view name);
IniEntry* find_entry(IniSection& section, std::string_view key);
const IniEntry* find_entry(const IniSection& section, std::string_view key);

}  // namespace ferrant::platform::win
