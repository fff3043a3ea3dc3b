// Spawning and watching the server program for end-to-end tests.
#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/scpi_client.h"

// Runs a server program as a child process and lets a test steer it through signals and standard
// input. The constructor only lays out the files; start() must come before the waits, since it
// sets the process id they poll. Standard output and error go to files in the folder, so the text
// getters and wait_stderr() reread those files instead of draining pipes. Whichever wait first
// collects the ended child stores exit_code_, and the destructor relies on it to know whether a
// process is left to kill.
extern char** environ;

namespace fs = std::filesystem;

namespace ferrant::test {
namespace {

// The steady clock keeps the deadlines right when the system time is changed during a test.
int64_t mono_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A file that does not exist yet gives an empty string, so callers may poll before the child has
// written anything.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Binding to port 0 makes the kernel pick a port, which getsockname then reports. The socket is
// closed again before the return, so the number is not reserved for the caller.
uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = fs::temp_directory_path() / ("ferrant-test-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name clash draws
        // another number and two objects never share a folder.
        if (fs::create_directory(path_, ec)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, which would end the program
    // if it left a destructor.
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& text) const {
    // The name may hold subfolders: "a/b.txt" needs "a" to exist before the stream can create the
    // file.
    fs::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name, std::ios::binary) << text;
}

ServerProcess::ServerProcess(const std::string& binary, const TempDir& dir,
                             std::optional<std::string> ini, const std::string& name)
    : folder_(dir.path()), program_(dir.path() / name) {
    // A name with a folder part puts the program and its ini file in a subfolder, while the
    // captured output stays directly in folder_.
    fs::create_directories(program_.parent_path());
    fs::copy_file(binary, program_, fs::copy_options::overwrite_existing);
    if (ini) std::ofstream(program_.parent_path() / "Ferrant_1.2.ini") << *ini;
}

ServerProcess::~ServerProcess() {
    // A set exit_code_ means the child was already collected and its id may belong to another
    // process. The pid_ test matters too, because kill(-1) signals every process the user may
    // signal.
    if (pid_ > 0 && !exit_code_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

bool ServerProcess::start(const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    int in[2];
    // Both pipe ends close in the child on exec, and only the copy that dup2 makes on descriptor 0
    // survives. If the child kept the write end, it would never see end of input after
    // close_stdin().
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    const std::string out = (folder_ / "stdout.txt").string();
    const std::string err = (folder_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The strings are all in place before pointers to them are taken, since a growing vector would
    // move them. posix_spawn needs both pointer arrays to end in a null pointer.
    std::vector<std::string> argv_s{program_.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc =
        posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // The write end is kept even when the spawn failed, and the destructor closes it.
    stdin_fd_ = in[1];
    // posix_spawn returns an error number directly, with 0 for success.
    return rc == 0;
}

bool ServerProcess::wait_listening(uint16_t port, int timeout_ms) {
    const int64_t deadline = mono_ms() + timeout_ms;
    while (mono_ms() < deadline) {
        ScpiClient probe;
        if (probe.connect(port, 200)) return true;
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs, so a server that ends early stops
        // the wait at once instead of using up the time-out.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child killed by a signal gets 128 plus the signal number, as in a shell: exit
            // status 3 stays 3, SIGKILL (9) gives 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> ServerProcess::wait_exit(int timeout_ms) {
    // The child can be collected only once, so a result found earlier, here or in
    // wait_listening(), has to be served from the field.
    if (exit_code_) return exit_code_;
    const int64_t deadline = mono_ms() + timeout_ms;
    while (mono_ms() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // exit_code_ stays empty, so a later call can wait again.
    return std::nullopt;
}

void ServerProcess::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

void ServerProcess::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    // The mark makes a second call, write_stdin() and the destructor leave the closed descriptor
    // alone.
    stdin_fd_ = -1;
}

void ServerProcess::write_stdin(const std::string& text) const {
    if (stdin_fd_ < 0) return;
    const ssize_t n = ::write(stdin_fd_, text.data(), text.size());
    (void)n;
}

std::string ServerProcess::stdout_text() const {
    return read_file(folder_ / "stdout.txt");
}
std::string ServerProcess::stderr_text() const {
    return read_file(folder_ / "stderr.txt");
}

bool ServerProcess::wait_stderr(const std::string& text, int timeout_ms) const {
    const int64_t deadline = mono_ms() + timeout_ms;
    while (mono_ms() < deadline) {
        // The whole file is searched on every round, so text written before the call or in several
        // pieces is found too.
        if (stderr_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace ferrant::test
