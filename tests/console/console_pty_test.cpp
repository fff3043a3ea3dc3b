// The console of the real server program in a pseudo-terminal: keys typed with their
// escape sequences, the lines they execute, the help text, the query loop, and the
// terminal mode put back at every end of the program.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/pty.h"
#include "tests/support/server_process.h"

extern char** environ;

namespace {

using ferrant::test::same_mode;
using ferrant::test::TempDir;

const std::string kBinary = FERRANT_SERVER_BINARY;
const std::string kPrompt = "CI?:FP?>";

int64_t mono_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Escape sequences of the keys as a terminal sends them.
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kDelete = "\x1b[3~";

// The error report of a line the server does not know, as the terminal shows it.
std::string undefined(const std::string& line) {
    return "Last Command \"" + line + "\\r\"";
}

// The server program with standard input, output and error on the slave side of a
// pseudo-terminal; the test types on the master side and reads what the terminal shows.
class PtyServer {
  public:
    explicit PtyServer(const std::string& ini = "")
        : program_(dir.path() / "ferrant_server"), port_(ferrant::test::free_port()) {
        std::filesystem::copy_file(kBinary, program_);
        write_ini(ini);
        if (!pty_.ok()) return;
        initial = pty_.slave.mode();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, pty_.slave.fd(), fd);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::string path = program_.string();
        char* argv[] = {path.data(), nullptr};
        started_ = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~PtyServer() {
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Started, and the console shows its prompt (the keyboard is raw from then on).
    bool ready() { return started_ && wait_for(kPrompt); }

    void write_ini(const std::string& extra) const {
        std::ofstream(dir.path() / "Ferrant_1.2.ini") << "port=" << port_ << "\n" << extra;
    }

    void type(const std::string& keys) {
        size_t done = 0;
        while (done < keys.size()) {
            const ssize_t n = write(pty_.master.fd(), keys.data() + done, keys.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pump(10);
            }
        }
    }

    // Waits until the terminal has shown `text` `count` times after offset `from`.
    bool wait_for(const std::string& text, size_t from = 0, size_t count = 1,
                  int timeout_ms = 15000) {
        const int64_t deadline = mono_ms() + timeout_ms;
        for (;;) {
            if (occurrences(text, from) >= count) return true;
            if (mono_ms() >= deadline) return false;
            pump(20);
        }
    }

    size_t occurrences(const std::string& text, size_t from = 0) const {
        size_t n = 0;
        for (size_t at = output_.find(text, from); at != std::string::npos;
             at = output_.find(text, at + 1))
            ++n;
        return n;
    }

    // What the terminal has shown so far.
    const std::string& shown() {
        pump(0);
        return output_;
    }

    std::optional<int> wait_exit(int timeout_ms = 15000) {
        const int64_t deadline = mono_ms() + timeout_ms;
        while (!exit_code_ && mono_ms() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                pump(10);
            }
        }
        return exit_code_;
    }

    termios mode() const { return pty_.slave.mode(); }

    void signal(int sig) const { kill(pid_, sig); }

    TempDir dir;
    termios initial{};

  private:
    // Reads what the terminal shows, waiting up to `timeout_ms` for the first bytes.
    void pump(int timeout_ms) { output_ += pty_.master.read_some(timeout_ms); }

    std::filesystem::path program_;
    uint16_t port_;
    ferrant::test::Pty pty_;
    pid_t pid_ = -1;
    bool started_ = false;
    std::optional<int> exit_code_;
    std::string output_;
};

struct EditCase {
    std::string keys;
    std::string executed;
};

TEST(ConsolePty, EditKeysShapeTheExecutedLine) {
    const EditCase cases[] = {
        {"abc" + kLeft + kLeft + "X", "aXbc"},
        {"abd\x7f"
         "c",
         "abc"},
        {"abx\x08"
         "c",
         "abc"},
        {"bc" + kHome + "a" + kEnd + "d", "abcd"},
        {"bc\x1bOHa\x1bOFd", "abcd"},
        {"abXc" + kLeft + kLeft + kDelete, "abc"},
        {"ac" + kLeft + "b" + kRight + "d", "abcd"},
        {"a\x1bOPb\x1b[15~c", "abc"},  // function keys stay out of the line
    };
    PtyServer server;
    ASSERT_TRUE(server.ready()) << server.shown();
    for (const EditCase& c : cases) {
        // Only what the terminal shows after this line was typed counts.
        const size_t from = server.shown().size();
        server.type(c.keys + "\r");
        EXPECT_TRUE(server.wait_for(undefined(c.executed), from))
            << ::testing::PrintToString(c.keys) << "\n"
            << server.shown().substr(from);
    }
}

TEST(ConsolePty, HistoryUpAndDown) {
    PtyServer server;
    ASSERT_TRUE(server.ready()) << server.shown();
    server.type("qa\r");
    ASSERT_TRUE(server.wait_for(undefined("qa")));
    server.type("qb\r");
    ASSERT_TRUE(server.wait_for(undefined("qb")));

    // Up shows the second, up again the first, down the second again.
    server.type(kUp + kUp + kDown + "\r");
    EXPECT_TRUE(server.wait_for(undefined("qb"), 0, 2)) << server.shown();
    // Up stops at the first entry.
    server.type(kUp + kUp + kUp + kUp + kUp + "\r");
    EXPECT_TRUE(server.wait_for(undefined("qa"), 0, 2)) << server.shown();
    // Down past the last entry shows an empty line.
    server.type(kUp + kDown + kDown + "zz\r");
    EXPECT_TRUE(server.wait_for(undefined("zz"))) << server.shown();
    EXPECT_EQ(server.occurrences(undefined("qazz")), 0u);
}

TEST(ConsolePty, SemicolonEndsTheLineLikeEnter) {
    PtyServer server;
    ASSERT_TRUE(server.ready()) << server.shown();
    // *IDN? runs without Enter; what follows forms the next line.
    server.type("*IDN?;");
    EXPECT_TRUE(server.wait_for("CORVELLA,Ferrant,1.2,")) << server.shown();
    server.type("*TST?\r");
    EXPECT_TRUE(server.wait_for("\n0\r\r\n")) << server.shown();
    EXPECT_EQ(server.occurrences(undefined("*IDN?*TST?")), 0u);
}

TEST(ConsolePty, HelpText) {
    PtyServer server;
    ASSERT_TRUE(server.ready()) << server.shown();
    server.type("h\r");
    // The terminal turns each line end into CR LF.
    const std::string stars(69, '*');
    EXPECT_TRUE(server.wait_for(
        "\r\nListing all shortcut, case-insensitive SCPI commands:\r\n"
        "(For the complete SCPI list please refer to the Ferrant_1.2_Manual.pdf.)\r\n" +
        stars + "\r\nh/h?/help/help?\r\n\tPrint description for all shortcut SCPI commands.\r\n"))
        << server.shown();
    EXPECT_TRUE(server.wait_for(
        "l[x] c[?]/loop[x] c[?]\r\n\tQuery c[?] every x(default 500) msec. Press ENTER to "
        "quit.\r\n" +
        stars + "\r\n\r\n"))
        << server.shown();
}

TEST(ConsolePty, QueryLoopRepeatsUntilEnterAlone) {
    PtyServer server;
    ASSERT_TRUE(server.ready()) << server.shown();
    const size_t from = server.shown().size();
    server.type("l200 *TST?\r");
    ASSERT_TRUE(server.wait_for("Starting query loop, press ENTER to quit.\r\n", from))
        << server.shown();
    // Answers at once, then every 200 ms.
    const std::string reply = "0\r\r\n";
    EXPECT_TRUE(server.wait_for(reply, from, 4)) << server.shown().substr(from);

    // Another line runs while the loop goes on; Enter alone then ends the loop.
    server.type("*IDN?\r");
    EXPECT_TRUE(server.wait_for("CORVELLA,Ferrant,1.2,", from)) << server.shown().substr(from);
    server.type("\r");
    ASSERT_TRUE(server.wait_for("Query loop quit.\r\n", from)) << server.shown().substr(from);
    const size_t replies = server.occurrences(reply, from);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(server.occurrences(reply, from), replies);
    server.type("*EXIT\r");
    EXPECT_EQ(server.wait_exit(), 0);
}

// How the program ends: *EXIT typed, a close event, or the fatal stop (an ini file that
// became invalid, found by the reload that *RST asks for).
enum class End { ExitCommand, Terminate, Fatal };

void PrintTo(End e, std::ostream* os) {
    *os << (e == End::ExitCommand ? "*EXIT" : e == End::Terminate ? "SIGTERM" : "fatal");
}

class Restore : public ::testing::TestWithParam<End> {};

TEST_P(Restore, TerminalModeIsPutBack) {
    PtyServer server;
    ASSERT_TRUE(server.ready()) << server.shown();
    const termios raw = server.mode();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_FALSE(same_mode(raw, server.initial));

    switch (GetParam()) {
        case End::ExitCommand:
            server.type("*EXIT\r");
            EXPECT_EQ(server.wait_exit(), 0);
            break;
        case End::Terminate:
            server.signal(SIGTERM);
            EXPECT_EQ(server.wait_exit(), 0);
            break;
        case End::Fatal:
            server.write_ini("port=0\n");
            server.type("*RST\r");
            ASSERT_TRUE(server.wait_for("Press ENTER key to exit.\r\n")) << server.shown();
            // Back in line mode while the program waits for Enter.
            EXPECT_TRUE(same_mode(server.mode(), server.initial));
            server.type("\r");
            EXPECT_EQ(server.wait_exit(), 16);
            break;
    }
    EXPECT_TRUE(same_mode(server.mode(), server.initial));
}

INSTANTIATE_TEST_SUITE_P(Ends, Restore,
                         ::testing::Values(End::ExitCommand, End::Terminate, End::Fatal));

}  // namespace
