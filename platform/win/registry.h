// The registry store: the current-user and local-machine hives as two INI-style files
// ("current_user.ini", "local_machine.ini") in the folder named by FERRANT_REGISTRY.
// A key path is a section name ("software\Talvor"), compared without regard to case; a
// key exists when its section or a section below it does. Values are typed:
//   MODETEST=dword:00000001   Libraries=sz:/opt/talvor   Blob=hex:01,ff
// A string holding a control character is written escaped, each control character and
// each backslash as '\' and two hex digits:   Note=sz-esc:a\09b
// Access rights are accepted and ignored. Without FERRANT_REGISTRY every open fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrant::platform::win {

enum class Hive { current_user, local_machine };

// Numbered like the system's value types.
enum class ValueType : uint32_t { string = 1, binary = 3, dword = 4 };

using Access = uint32_t;
inline constexpr Access KEY_READ = 0x20019;
inline constexpr Access KEY_WRITE = 0x20006;
inline constexpr Access KEY_ALL_ACCESS = 0xF003F;

// An open key. Nothing is held open behind it, so closing is letting it go.
struct Key {
    Hive hive;
    std::string path;  // empty for the hive's root
};

struct RegValue {
    ValueType type;
    std::vector<uint8_t> data;  // a string's bytes without a terminating zero
};

// Opens `sub` below `parent` (an empty name opens `parent` itself); nothing when missing.
std::optional<Key> open_key(const Key& parent, std::string_view sub, Access access);
// Opens `sub` below `parent`, creating it when missing.
std::optional<Key> create_key(const Key& parent, std::string_view sub, Access access);
inline Key hive_root(Hive hive) {
    return Key{hive, {}};
}

std::optional<RegValue> query_value(const Key& key, std::string_view name);
// Stores a value; one final zero of a string is dropped. A DWORD that is not 4 bytes is
// refused.
bool set_value(const Key& key, std::string_view name, ValueType type,
               std::span<const uint8_t> data);

}  // namespace ferrant::platform::win
