// The server's settings file "Ferrant_1.2.ini" next to the program.
#pragma once

#include <string>
#include <string_view>

#include "server/link/vexa.h"

inline constexpr const char* kIniFileName = "Ferrant_1.2.ini";

// Reads the ini file in `programFolder` (defaults for what it lacks), prints the
// configuration summary and validates; an invalid value ends the program.
void get_and_print_config_data(vexa_list_t& list, const std::string& programPath,
                               const char* argv0);

// The folder of a program path: cut at its last separator ("/" stays "/").
std::string program_folder(const std::string& programPath);

// Skips leading '=', tab, blank and quotes, strips trailing tab, CR, LF, blank and
// quotes. Returns 1 and the value when one of at most `limit` characters remains.
int extract_var_string(std::string_view text, std::string& out, size_t limit);

// Resolves a configured path against the program folder: absolute values stay, "../"
// parts climb from the folder, others are joined to it. '\' counts as a separator.
std::string parse_path_string(std::string_view value, const std::string& folder);

// Fills the list's ini members from file text (no printing, no validation).
void read_config_text(vexa_list_t& list, std::string_view text, const std::string& folder);

// The validation of the stored values: empty when valid, else the error line.
std::string validate_config(const vexa_list_t& list);
