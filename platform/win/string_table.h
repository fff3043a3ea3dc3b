// String resources: a UTF-8 file of "id TAB text" lines stands in for a resource library.
// One table is the current source at a time; loading another replaces it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ferrant::platform::win {

// Reads the file; on success it becomes the current source. False when it cannot be read.
bool load_string_table(const std::filesystem::path& path);
// Drops the current source.
void unload_string_table();
// The text of `id` in the current source; nothing without a source or such a line.
std::optional<std::string> load_string(unsigned id);

}  // namespace ferrant::platform::win
