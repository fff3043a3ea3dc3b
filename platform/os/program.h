// The running program's own path and starting other programs without a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace ferrant::platform::os {

// Full path of the running program (symlinks resolved), empty when unknown.
std::string program_path();

// Starts `path` with the argument vector `args` (args[0] is conventionally the program
// name); never through a shell. Returns the child's pid, or -1 when it could not start.
pid_t start_program(const std::string& path, const std::vector<std::string>& args);

// True while the child `pid` started by start_program has not ended; reaps it once ended.
bool program_running(pid_t pid);

}  // namespace ferrant::platform::os
