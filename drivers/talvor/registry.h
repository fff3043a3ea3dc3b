// The suite's registry routines, for either hive: the suite key is "software\Talvor3",
// or the key named by the suite-name argument under "software" (created) when that one
// cannot be opened; sub keys are created when missing, also by the readers. Errors are
// never reported: readers fall back to their defaults, writers return false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/registry.h"

namespace ferrant::talvor {

using platform::win::Access;
using platform::win::Hive;
using platform::win::Key;

std::optional<Key> OpenSuiteKey(Hive hive, std::string_view suite, Access access);
std::optional<Key> OpenSuiteSubKey(Hive hive, std::string_view suite, std::string_view sub,
                                   Access access);

// The stored value when it is a DWORD or 4 bytes of binary data, else `fallback`.
int32_t ReadRegInt(Hive hive, std::string_view suite, std::string_view sub, std::string_view name,
                   int32_t fallback);
// The stored text up to its first zero, else `fallback`.
std::string ReadRegString(Hive hive, std::string_view suite, std::string_view sub,
                          std::string_view name, std::string_view fallback);
bool WriteRegInt(Hive hive, std::string_view suite, std::string_view sub, std::string_view name,
                 int32_t value);
bool WriteRegString(Hive hive, std::string_view suite, std::string_view sub, std::string_view name,
                    std::string_view text);

}  // namespace ferrant::talvor
