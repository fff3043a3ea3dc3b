// The suite's registry routines over the registry store.
#include "drivers/talvor/registry.h"

#include <algorithm>
#include <cstring>

#include "drivers/talvor/constants.h"

namespace ferrant::talvor {

using platform::win::KEY_READ;
using platform::win::ValueType;

// Walks from the hive root to "software" and then to the suite key; a failure at either step gives
// an empty optional instead of an error.
std::optional<Key> OpenSuiteKey(Hive hive, std::string_view suite, Access access) {
    // "software" always exists in a real hive; a fresh store gets it on first use.
    auto software = platform::win::create_key(platform::win::hive_root(hive), "software", access);
    if (!software) return std::nullopt;
    // While this key opens, `suite` has no effect, and callers that pass different suite names all
    // reach the same key.
    if (auto key = platform::win::open_key(*software, kTalvor3, access)) return key;
    return platform::win::create_key(*software, suite, access);
}

std::optional<Key> OpenSuiteSubKey(Hive hive, std::string_view suite, std::string_view sub,
                                   Access access) {
    // The suite key is asked for reading only; the access the caller wants applies to the sub key.
    auto suite_key = OpenSuiteKey(hive, suite, KEY_READ);
    if (!suite_key) return std::nullopt;
    return platform::win::create_key(*suite_key, sub, access);
}

int32_t ReadRegInt(Hive hive, std::string_view suite, std::string_view sub, std::string_view name,
                   int32_t fallback) {
    auto key = OpenSuiteSubKey(hive, suite, sub, KEY_READ);
    auto value = key ? platform::win::query_value(*key, name) : std::nullopt;
    // The size is tested before the copy, so exactly four bytes are read. A number stored as text,
    // such as "5", does not pass the type test and gives the fallback.
    if (!value || value->data.size() != 4 ||
        (value->type != ValueType::dword && value->type != ValueType::binary))
        return fallback;
    uint32_t v = 0;
    // The bytes are taken in the machine's own order, the same way WriteRegInt lays them down, so
    // a written value reads back unchanged.
    std::memcpy(&v, value->data.data(), 4);
    return int32_t(v);
}

std::string ReadRegString(Hive hive, std::string_view suite, std::string_view sub,
                          std::string_view name, std::string_view fallback) {
    auto key = OpenSuiteSubKey(hive, suite, sub, KEY_READ);
    auto value = key ? platform::win::query_value(*key, name) : std::nullopt;
    if (!value) return std::string(fallback);
    // The type is not looked at, so the bytes of any value are taken as text. The bytes 41 42 00
    // 43 give "AB"; data without a zero is taken whole.
    auto end = std::find(value->data.begin(), value->data.end(), uint8_t(0));
    return std::string(value->data.begin(), end);
}

bool WriteRegInt(Hive hive, std::string_view suite, std::string_view sub, std::string_view name,
                 int32_t value) {
    auto key = OpenSuiteSubKey(hive, suite, sub, platform::win::KEY_WRITE);
    uint8_t data[4];
    std::memcpy(data, &value, 4);
    // A key that could not be opened ends the expression at once, so set_value never sees an empty
    // optional.
    return key && platform::win::set_value(*key, name, ValueType::dword, data);
}

bool WriteRegString(Hive hive, std::string_view suite, std::string_view sub, std::string_view name,
                    std::string_view text) {
    auto key = OpenSuiteSubKey(hive, suite, sub, platform::win::KEY_WRITE);
    auto bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The stored length leaves out a terminating zero, which a string_view need not have;
    // ReadRegString copes with its absence.
    return key && platform::win::set_value(*key, name, ValueType::string, {bytes, text.size()});
}

}  // namespace ferrant::talvor
