// Runs the real server program for a test: a copy of the binary in a fresh temporary
// folder (the server reads its ini file next to itself), on a free port, with standard
// input on a pipe and standard output and error captured to files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrant::test {

// A TCP port that was free a moment ago.
uint16_t free_port();

// A temporary folder removed with its contents at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const;

  private:
    std::filesystem::path path_;
};

class ServerProcess {
  public:
    // `binary` is copied to `dir`/`name`; `ini` (if given) becomes its ini file.
    ServerProcess(const std::string& binary, const TempDir& dir, std::optional<std::string> ini,
                  const std::string& name = "ferrant_server");
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});
    // Waits until the port accepts connections (or the process ended).
    bool wait_listening(uint16_t port, int timeout_ms = 10000);
    // Waits for the exit; the exit code, or nullopt on time-out (the process is killed
    // at destruction then).
    std::optional<int> wait_exit(int timeout_ms = 10000);
    void signal(int sig) const;
    void close_stdin();
    void write_stdin(const std::string& text) const;

    std::string stdout_text() const;
    std::string stderr_text() const;
    // Waits until standard error contains `text`.
    bool wait_stderr(const std::string& text, int timeout_ms = 10000) const;
    const std::filesystem::path& program() const { return program_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path program_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::optional<int> exit_code_;
};

}  // namespace ferrant::test
