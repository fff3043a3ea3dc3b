// The registry store over two INI-style files, read and written whole at each call
// under one lock, so a test may seed or inspect the files between calls.
#include "platform/win/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/win/ini_file.h"

namespace ferrant::platform::win {
namespace {

// Keeps registry keys as section names and values as typed text entries, so a Key is just a hive
// and a path that is looked up afresh in the file at each call. The four public functions first
// ask hive_file for the file, then take this lock and hold it to the end; the two that change
// something thus keep another thread's write from falling between their read and their own write.
// set_value turns bytes into prefixed text with encode, and query_value reverses that with decode.
// The helpers take no lock themselves, and the mutex is not recursive, so code holding it must not
// call a public function.
std::mutex store_lock;

// The environment is read at each call, so a changed folder takes effect at once. Unset and empty
// are treated alike: no store, and the caller fails.
std::optional<std::filesystem::path> hive_file(Hive hive) {
    const char* folder = std::getenv("FERRANT_REGISTRY");
    if (!folder || !*folder) return std::nullopt;
    return std::filesystem::path(folder) /
           (hive == Hive::current_user ? "current_user.ini" : "local_machine.ini");
}

// Outer backslashes of `sub` are dropped, so parent "a" with "\b\" gives "a\b". An empty result
// names the parent itself, and an empty path is the root of the hive.
std::string join(const Key& parent, std::string_view sub) {
    while (!sub.empty() && sub.front() == '\\') sub.remove_prefix(1);
    while (!sub.empty() && sub.back() == '\\') sub.remove_suffix(1);
    if (sub.empty()) return parent.path;
    if (parent.path.empty()) return std::string(sub);
    return parent.path + '\\' + std::string(sub);
}

// A key exists through its own section or through one below it: a section "ab\cd" makes "ab"
// exist. The backslash test at name[path.size()] keeps "a" from matching there, since name[1] is
// 'b'. The root exists even in an empty file.
bool key_exists(const IniFile& file, std::string_view path) {
    if (path.empty()) return true;
    for (const IniSection& section : file.sections) {
        std::string_view name = section.name;
        if (equal_no_case(name, path)) return true;
        if (name.size() > path.size() && name[path.size()] == '\\' &&
            equal_no_case(name.substr(0, path.size()), path))
            return true;
    }
    return false;
}

// A control character: a line of the file cannot carry some as they are (a line end, a
// final CR), so a string holding any is written escaped.
bool is_control(uint8_t c) {
    return c < 0x20 || c == 0x7f;
}

// A byte of an escaped string that is written as an escape: a control character, or a
// backslash, which would be taken for one.
bool needs_escape(uint8_t c) {
    return is_control(c) || c == '\\';
}

// A string as the file holds it: as it stands after "sz:", or, when it holds a control
// character, after "sz-esc:" with each such byte and each backslash as '\' and two hex
// digits.
std::string encode_string(std::span<const uint8_t> data) {
    // A backslash alone does not force escaping: a\b is stored as "sz:a\b". Once a control
    // character is present, backslashes are escaped too: a, backslash, line feed become
    // "sz-esc:a\5c\0a".
    if (std::none_of(data.begin(), data.end(), is_control))
        return "sz:" + std::string(data.begin(), data.end());
    std::string text = "sz-esc:";
    for (uint8_t c : data) {
        if (!needs_escape(c)) {
            text += char(c);
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "\\%02x", c);
        text += hex;
    }
    return text;
}

// A dword needs four bytes here, which set_value checks beforehand.
std::string encode(ValueType type, std::span<const uint8_t> data) {
    char hex[4];
    switch (type) {
        case ValueType::dword: {
            // Little-endian: bytes 78 56 34 12 give "dword:12345678". The top byte is widened to
            // unsigned before its shift, as a value of 0x80 or more would not fit a signed int.
            uint32_t v = data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
            char text[16];
            std::snprintf(text, sizeof text, "dword:%08x", v);
            return text;
        }
        case ValueType::string:
            return encode_string(data);
        case ValueType::binary: {
            std::string text = "hex:";
            for (size_t i = 0; i < data.size(); ++i) {
                // A comma, two digits and the closing NUL exactly fill `hex`.
                std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", data[i]);
                text += hex;
            }
            return text;
        }
    }
    return {};
}

// Accepts one to `max_digits` digits and nothing else, not even a sign or blank; the limit of 8
// used for dwords keeps the shifts from losing bits.
std::optional<uint32_t> hex_number(std::string_view text, size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | uint32_t(d);
    }
    return v;
}

std::optional<RegValue> decode(std::string_view text) {
    if (text.starts_with("sz:")) {
        text.remove_prefix(3);
        return RegValue{ValueType::string, {text.begin(), text.end()}};
    }
    if (text.starts_with("sz-esc:")) {
        text.remove_prefix(7);
        RegValue value{ValueType::string, {}};
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\') {
                value.data.push_back(uint8_t(text[i]));
                continue;
            }
            auto byte = hex_number(text.substr(i + 1, 2), 2);
            // hex_number also accepts a single digit, so an escape cut short at the end of the
            // text, such as "\0", is caught by the length test.
            if (!byte || i + 2 >= text.size()) return std::nullopt;
            value.data.push_back(uint8_t(*byte));
            i += 2;
        }
        return value;
    }
    if (text.starts_with("dword:")) {
        auto v = hex_number(text.substr(6), 8);
        if (!v) return std::nullopt;
        return RegValue{ValueType::dword,
                        {uint8_t(*v), uint8_t(*v >> 8), uint8_t(*v >> 16), uint8_t(*v >> 24)}};
    }
    if (text.starts_with("hex:")) {
        text.remove_prefix(4);
        RegValue value{ValueType::binary, {}};
        while (!text.empty()) {
            size_t comma = text.find(',');
            auto byte = hex_number(text.substr(0, comma), 2);
            if (!byte) return std::nullopt;
            value.data.push_back(uint8_t(*byte));
            // An empty field between commas is refused by hex_number, but a single comma at the
            // end just ends the loop. "hex:" alone gives an empty binary value.
            text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Key> open_key(const Key& parent, std::string_view sub, Access) {
    auto path = hive_file(parent.hive);
    if (!path) return std::nullopt;
    std::lock_guard lock(store_lock);
    Key key{parent.hive, join(parent, sub)};
    // A missing file reads as empty, so only the root of the hive opens then.
    if (!key_exists(read_ini(*path), key.path)) return std::nullopt;
    return key;
}

std::optional<Key> create_key(const Key& parent, std::string_view sub, Access) {
    auto path = hive_file(parent.hive);
    if (!path) return std::nullopt;
    std::lock_guard lock(store_lock);
    Key key{parent.hive, join(parent, sub)};
    IniFile file = read_ini(*path);
    // An existing key, even one that exists only through a section below it, is returned without
    // touching the file. Otherwise one section is enough, as it makes the parents exist as well.
    if (key_exists(file, key.path)) return key;
    file.sections.push_back({key.path, {}});
    if (!write_ini(*path, file)) return std::nullopt;
    return key;
}

std::optional<RegValue> query_value(const Key& key, std::string_view name) {
    auto path = hive_file(key.hive);
    if (!path) return std::nullopt;
    std::lock_guard lock(store_lock);
    IniFile file = read_ini(*path);
    const IniSection* section = find_section(file, key.path);
    const IniEntry* entry = section ? find_entry(*section, name) : nullptr;
    // A key without a section of its own has no values. Text that decode refuses gives the same
    // empty result as a missing value.
    if (!entry) return std::nullopt;
    return decode(entry->value);
}

bool set_value(const Key& key, std::string_view name, ValueType type,
               std::span<const uint8_t> data) {
    if (type == ValueType::dword && data.size() != 4) return false;
    // One closing NUL is dropped, so "abc" is stored alike with or without it; a further NUL
    // counts as data and is escaped.
    if (type == ValueType::string && !data.empty() && data.back() == 0)
        data = data.first(data.size() - 1);
    auto path = hive_file(key.hive);
    if (!path) return false;
    std::lock_guard lock(store_lock);
    IniFile file = read_ini(*path);
    IniSection* section = find_section(file, key.path);
    if (!section) {
        // A key that exists only through a section below it gets its own section now; one no
        // longer in the file is not brought back.
        if (!key_exists(file, key.path)) return false;
        file.sections.push_back({key.path, {}});
        // Taken after push_back, which may move the sections and leave earlier pointers dangling.
        section = &file.sections.back();
    }
    std::string text = encode(type, data);
    // Overwriting in place keeps the entry's position and the spelling of its name; the type
    // changes with the text, whose prefix carries it.
    if (IniEntry* entry = find_entry(*section, name))
        entry->value = text;
    else
        section->entries.push_back({std::string(name), text});
    return write_ini(*path, file);
}

}  // namespace ferrant::platform::win
