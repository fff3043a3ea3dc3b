// The suite's option readers and writers. Every value read or written is kept in one
// library-wide cache (integers as decimal text) that answers later reads without touching
// any other source until ClearOptionCache. The database table g_Options (sDescription,
// iOption, sPath) is consulted when the suite database opens; the row is found by a bound
// parameter. Not locked: the suite calls these from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrant::talvor {

// Cache; g_Options.iOption; "QRN.INI" in the profile folder.
int32_t GetOptionInt(std::string_view name, std::string_view section, int32_t fallback);
// Cache; the current-user registry. -100 and 0xCDCDCDCD mean that nothing is stored.
int32_t GetOptionRegInt(std::string_view suite, std::string_view sub, std::string_view name,
                        int32_t fallback);
// Cache; g_Options.sPath; with `from_registry` the local-machine registry (sub key
// `third`), else "win.ini" (section `suite_or_section`, default `third`, at most 260
// characters).
std::string GetOptionString(bool from_registry, std::string_view suite_or_section,
                            std::string_view name, std::string_view third);
// Cache; g_Options.iOption; the local-machine registry.
int32_t GetOptionMachineInt(std::string_view suite, std::string_view sub, std::string_view name,
                            int32_t fallback);
void SetOptionInt(std::string_view name, int32_t value);
void SetOptionRegInt(std::string_view suite, std::string_view sub, std::string_view name,
                     int32_t value);
void SetOptionString(std::string_view name, std::string_view text);
void ClearOptionCache();

}  // namespace ferrant::talvor
