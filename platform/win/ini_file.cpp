// Reading and writing the INI-style files of the registry store and the profiles.
#include "platform/win/ini_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace ferrant::platform::win {
namespace {

// Parses INI-style text into sections and entries held in vectors, looks names up in them and
// writes the whole model back. Lookups share one case-blind comparison, and callers change the
// model through the pointers they get before handing it to the writer. Those pointers reach into
// the vectors, so adding a section or an entry can leave earlier ones dangling. Skipped lines,
// such as comments, leave no trace in the model and are gone after a write.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

template <typename Section, typename File>
Section* find_section_in(File& file, std::string_view name) {
    // The first match wins, so a second section of the same name is kept and written back, but its
    // entries are not found through here.
    auto it = std::find_if(file.sections.begin(), file.sections.end(),
                           [&](const IniSection& s) { return equal_no_case(s.name, name); });
    return it == file.sections.end() ? nullptr : &*it;
}

template <typename Entry, typename Section>
Entry* find_entry_in(Section& section, std::string_view key) {
    auto it = std::find_if(section.entries.begin(), section.entries.end(),
                           [&](const IniEntry& e) { return equal_no_case(e.key, key); });
    return it == section.entries.end() ? nullptr : &*it;
}

}  // namespace

bool equal_no_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

IniFile read_ini(const std::filesystem::path& path) {
    IniFile file;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode can leave the '\r' of a CRLF line in place; without this step it would end
        // up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view text = trim(line);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            size_t end = text.find(']');
            if (end == std::string_view::npos) continue;
            file.sections.push_back({std::string(trim(text.substr(1, end - 1))), {}});
            continue;
        }
        // The split works on the untrimmed line, so only the key loses its blanks: " Rate = 5"
        // gives key "Rate" and value " 5". An entry before the first section header is dropped.
        size_t eq = line.find('=');
        if (eq == std::string::npos || file.sections.empty()) continue;
        file.sections.back().entries.push_back(
            {std::string(trim(std::string_view(line).substr(0, eq))), line.substr(eq + 1)});
    }
    return file;
}

bool write_ini(const std::filesystem::path& path, const IniFile& file) {
    std::filesystem::path temporary = path;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const IniSection& section : file.sections) {
            out << '[' << section.name << "]\n";
            for (const IniEntry& entry : section.entries)
                out << entry.key << '=' << entry.value << '\n';
        }
        // Flushing here brings a failed write to light while the old file is still untouched; the
        // end of the block then closes the stream before the rename.
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

IniSection* find_section(IniFile& file, std::string_view name) {
    return find_section_in<IniSection>(file, name);
}
const IniSection* find_section(const IniFile& file, std::string_view name) {
    return find_section_in<const IniSection>(file, name);
}
IniEntry* find_entry(IniSection& section, std::string_view key) {
    return find_entry_in<IniEntry>(section, key);
}
const IniEntry* find_entry(const IniSection& section, std::string_view key) {
    return find_entry_in<const IniEntry>(section, key);
}

}  // namespace ferrant::platform::win
