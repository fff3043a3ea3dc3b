// The console's line handling in-process: the shortcut table, the 32-character rule, the
// help text, and the query loop on the fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "scpi/scpi.h"
#include "server/link/vexa.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/console.h"
#include "server/scpi/list_access.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"
#include "tests/support/fake_clock.h"

namespace {

// Reports the full length as taken, so an answer counts as written though its text is dropped. The
// tests judge by the error queue, by stderr and by the runs they note.
size_t ignore_write(scpi::Context&, std::string_view data) {
    return data.size();
}
// Does nothing because errors are read back from the context's queue with ErrorPop and ErrorCount.
int ignore_error(scpi::Context&, int16_t) {
    return 0;
}
const scpi::Interface kQuietInterface = {ignore_write, ignore_error};
constexpr std::array<const char*, 5> kIdn = {"a", "b", "c", "d", "e"};

// What the console parses, seen through a table without rows: every command queues
// -113 with its text.
class Shortcuts : public ::testing::Test {
  protected:
    // The context gets `shared` as its user data, and `shared` is built from `list`. The members
    // are therefore declared in that order: `list` is built first and destroyed last of the three.
    void SetUp() override { scpi::Init(ctx, {}, kQuietInterface, kIdn, &shared); }
    vexa_list_t list;
    command_shared_t shared{list};
    scpi::Context ctx;
};

struct ExpandCase {
    std::string typed;
    std::string parsed;
};

void PrintTo(const ExpandCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.typed);
}

class Expand : public Shortcuts, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(Expand, ParsesTheCommandItStandsFor) {
    // The carriage return stands for the ENTER that ends a typed line. A result of 1 means the
    // line was dealt with here; 0 would leave it to the caller.
    EXPECT_EQ(preParseSCPICommand(ctx, GetParam().typed + "\r"), 1);
    // The error text is the command after rewriting, which is how the test sees the expansion. The
    // empty queue after one pop shows that one line gave one command.
    const scpi::ErrorEntry e = scpi::ErrorPop(ctx);
    EXPECT_EQ(e.code, -113);
    EXPECT_EQ(e.info, GetParam().parsed);
    EXPECT_EQ(scpi::ErrorCount(ctx), 0u);
}

// The number after a letter is read as far as it goes: "M12x" gives 12, while "mx" has no digits
// and stays as typed. A mode too large for an int ends at 2147483647 instead of wrapping, and a
// frequency is written out with six decimals. The last case marks the length limit: "e", 30 times
// x and the carriage return make 32 characters, the longest line still handled here.
INSTANTIATE_TEST_SUITE_P(
    Table, Expand,
    ::testing::Values(ExpandCase{"f1e8", "syst:freq 100000000.000000,0"},
                      ExpandCase{"F?", "syst:freq? 0"}, ExpandCase{"f", "syst:freq? 0"},
                      ExpandCase{"On", "syst:las:en 1,0"}, ExpandCase{"OFF", "syst:las:en 0,0"},
                      ExpandCase{"m3", "syst:mode 3,0"}, ExpandCase{"M12x", "syst:mode 12,0"},
                      ExpandCase{"m99999999999999999999", "syst:mode 2147483647,0"},
                      ExpandCase{"m", "meas:mode? 0"}, ExpandCase{"m?", "meas:mode? 0"},
                      ExpandCase{"e", "meas:e:all? 0"}, ExpandCase{"E?", "meas:e:all? 0"},
                      ExpandCase{"r?", "meas:rs:all? 0"}, ExpandCase{"S", "meas:ci:laserlink? 0"},
                      // Not shortcuts: parsed as they stand.
                      ExpandCase{"e extra", "e extra"}, ExpandCase{"on?", "on?"},
                      ExpandCase{"mx", "mx"},
                      ExpandCase{"e" + std::string(30, 'x'), "e" + std::string(30, 'x')}));

TEST_F(Shortcuts, LinesOver32CharactersAreLeftToTheCaller) {
    // 32 typed characters and the line end: the caller parses it as it stands.
    EXPECT_EQ(preParseSCPICommand(ctx, "e" + std::string(31, 'x') + "\r"), 0);
    // The length rule comes before the loop request: five characters and 28 more are 33 without
    // the line end, so no loop starts although the line begins like one.
    EXPECT_EQ(preParseSCPICommand(ctx, "l200 " + std::string(28, 'x') + "\r"), 0);
    EXPECT_EQ(scpi::ErrorCount(ctx), 0u);
    EXPECT_FALSE(termLoop.running.load());
}

TEST_F(Shortcuts, HelpText) {
    const std::string stars(69, '*');
    const std::string help =
        "\nListing all shortcut, case-insensitive SCPI commands:\n"
        "(For the complete SCPI list please refer to the Ferrant_1.2_Manual.pdf.)\n" +
        stars +
        "\n"
        "h/h?/help/help?\n\tPrint description for all shortcut SCPI commands.\n"
        "on/off\n\tEnable or disable supply laser.\n"
        "mx\n\tSet E-field Probe operating mode to x.\n"
        "m/m?\n\tQuery E-field Probe measurement mode.\n"
        "fx\n\tSet frequency for frequency-compensated operation to x.\n"
        "f/f?\n\tQuery frequency for frequency-compensated operation.\n"
        "e/e?\n\tQuery E-field components and magnitude.\n"
        "r/r?\n\tQuery RSSI value for x-, y- and z-axis.\n"
        "s/s?\n\tQuery MAGA, MAGB and laser supply current.\n"
        "l[x] c[?]/loop[x] c[?]\n\tQuery c[?] every x(default 500) msec. Press ENTER to quit.\n" +
        stars + "\n\n";
    // Each spelling is captured by itself, so a text printed twice or left over from the line
    // before would fail the comparison. The empty error queue afterwards shows that a help line is
    // not also parsed as a command.
    for (const char* line : {"h\r", "H?\r", "help\r", "HELP?\r"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(preParseSCPICommand(ctx, line), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), help) << line;
    }
    EXPECT_EQ(scpi::ErrorCount(ctx), 0u);
}

// The query loop on the fake clock: a table with one query that notes when it ran and
// on which unit, and fails on its `failAt`-th run.
class QueryLoop : public ::testing::Test {
  protected:
    // One call of the query: the fake clock's time and the list index selected at that moment.
    struct Run {
        int64_t ms;
        int selected;
    };

    // Returns 1 for success and 0 for failure. The new run is counted before the comparison, so
    // with failAt = 5 runs one to four succeed and the fifth fails. The lock is needed because the
    // loop's thread adds runs while the test thread counts them.
    static int tick(scpi::Context& c) {
        vexa_list_t& l = scpi_list(c);
        std::lock_guard lock(runsLock);
        runs.push_back({ferrant::platform::os::now_ms(), l.selected});
        return static_cast<int>(runs.size()) < failAt ? 1 : 0;
    }

    void SetUp() override {
        runs.clear();
        // Far beyond any count a test reaches, so a loop goes on until it is stopped unless the
        // test lowers the limit. Set `failAt` before a loop starts or after it has ended, since
        // writing it takes no lock.
        failAt = 1 << 30;
        // Serial 11 lands at index 0 and serial 22 at index 1. The console is then set to 22, so a
        // query on the right unit sees `selected` equal to 1, which differs from the first entry.
        for (int serial : {11, 22}) {
            auto unit = std::make_unique<vexa_t>();
            unit->ciSerial = serial;
            list.dev.push_back(std::move(unit));
        }
        terminal.terminal_act_serno = 22;
        init_tcp_com_VexaList_structure(&list);
        scpi::Init(ctx, kRows, kQuietInterface, kIdn, &shared);
        // Typed lines are parsed in `ctx`, the repeated query in the global loop context. Both
        // need the same rows and the same shared data, or the loop would not find TICK? or would
        // look at another list.
        scpi::Init(scpi_context_loop, kRows, kQuietInterface, kIdn, &shared);
        ::testing::internal::CaptureStderr();
        capturing = true;
    }
    void TearDown() override {
        // Must come first: the loop has to be over before the global list pointer is cleared and
        // the fixture's list is destroyed. The other two lines put the globals back for the next
        // test.
        finish();
        terminal.terminal_act_serno = 0;
        init_tcp_com_VexaList_structure(nullptr);
    }

    // Ends any loop and the capture; what the loop and the console printed.
    const std::string& finish() {
        // Stopping comes before the capture is read, so that what the loop prints at its end is in
        // the text too.
        stopTermLoop();
        // A capture can be fetched just once. The flag lets a test call finish() for the text and
        // TearDown call it again, which then returns the stored copy.
        if (capturing) stderrText = ::testing::internal::GetCapturedStderr();
        capturing = false;
        return stderrText;
    }

    // Calls the console with the list lock held and lets go of it on return. A failed ASSERT
    // leaves this helper but not the test that called it.
    void start(const std::string& line) {
        std::lock_guard lock(list.listLock);
        ASSERT_EQ(preParseSCPICommand(ctx, line), 1);
    }
    // For use while a loop may still be running. The tests that read `runs` directly do so after
    // stopTermLoop().
    static size_t run_count() {
        std::lock_guard lock(runsLock);
        return runs.size();
    }
    // Waits (in real time) until the loop thread has ended by itself.
    static bool ended() {
        // Gives up after 2000 waits of 5 ms, about ten seconds, so a loop that hangs fails the
        // test instead of blocking it. True does not mean joined: the thread object can still be
        // joinable.
        for (int i = 0; i < 2000 && termLoop.running.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !termLoop.running.load();
    }

    static constexpr scpi::CommandRow kRows[] = {{"TICK?", tick, 0}};
    // These are static because `tick` goes into the table as a plain function and has no fixture
    // object to reach. SetUp therefore has to reset them for each test.
    static inline std::mutex runsLock;
    static inline std::vector<Run> runs;
    static inline int failAt = 0;

    ferrant::test::FakeClock clock;
    vexa_list_t list;
    command_shared_t shared{list};
    scpi::Context ctx;
    std::string stderrText;
    bool capturing = false;
};

TEST_F(QueryLoop, RunsAtOnceThenEveryIntervalOnTheConsolesUnit) {
    failAt = 5;
    const int64_t t0 = ferrant::platform::os::now_ms();
    start("l200 tick?\r");
    ASSERT_TRUE(ended());
    stopTermLoop();
    ASSERT_EQ(runs.size(), 5u);
    // With t0 as zero the five runs fall at 0, 200, 400, 600 and 800 ms: the first does not wait
    // for an interval.
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].ms - t0, 200 * static_cast<int64_t>(i)) << i;
    // Starts at 1, so the unit of the immediate first run is left open. The later runs must be on
    // index 1, the place of serial 22.
    for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].selected, 1) << i;
    // The failed run ends the loop and resets it.
    EXPECT_EQ(termLoop.interval, 500);
    EXPECT_TRUE(termLoop.command.empty());
    const std::string& printed = finish();
    EXPECT_NE(printed.find("Starting query loop, press ENTER to quit.\n"), std::string::npos);
    EXPECT_NE(printed.find("Invalid query, leaving query loop.\n"), std::string::npos);
}

TEST_F(QueryLoop, LongFormKeepsTheDefaultInterval) {
    failAt = 3;
    const int64_t t0 = ferrant::platform::os::now_ms();
    // The digits after the long word do not set the interval. The runs come at 0, 500 and 1000 ms,
    // not 200 ms apart.
    start("loop200 tick?\r");
    ASSERT_TRUE(ended());
    stopTermLoop();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].ms - t0, 500);
    EXPECT_EQ(runs[2].ms - t0, 1000);
}

TEST_F(QueryLoop, StopEndsItAndALineStartingWithLIsThenAPlainCommand) {
    start("l100 tick?\r");
    // Nothing makes this loop fail, so it has to be caught while running. Three runs prove that it
    // repeats before the next line is typed.
    for (int i = 0; i < 2000 && run_count() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(run_count(), 3u);
    {
        // While the loop runs, a loop request is no request.
        std::lock_guard lock(list.listLock);
        // The result is still 1, but the whole line went to the parser as an ordinary command. It
        // matches no row, so its full text turns up in the error queue.
        EXPECT_EQ(preParseSCPICommand(ctx, "l100 tick?\r"), 1);
    }
    EXPECT_EQ(scpi::ErrorPop(ctx).info, "l100 tick?");
    stopTermLoop();
    EXPECT_FALSE(termLoop.running.load());
    EXPECT_FALSE(termLoop.thread.joinable());
    // After the stop the thread is joined, so the count can't grow any more. The short real wait
    // would expose a thread that was still querying.
    const size_t count = run_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run_count(), count);
}

TEST_F(QueryLoop, AFinishedLoopIsJoinedWhenTheNextStarts) {
    failAt = 2;
    start("l100 tick?\r");
    ASSERT_TRUE(ended());
    EXPECT_TRUE(termLoop.thread.joinable());  // ended by itself, not joined yet
    failAt = 4;
    // Assigning to a std::thread that is still joinable ends the program, so the finished one has
    // to be joined first. The count goes on from the first loop: runs one and two belong to it,
    // three and four to this one, and the fourth fails.
    start("l100 tick?\r");
    ASSERT_TRUE(ended());
    EXPECT_EQ(run_count(), 4u);
}

TEST_F(QueryLoop, NoLoopForQueriesThatMatchNothing) {
    // An unknown query, a missing query without and with an interval, and a shortcut word that is
    // no query inside a loop. In each case no thread is left behind to join.
    for (const char* line : {"l200 nothing?\r", "l\r", "l200\r", "l h\r"}) {
        start(line);
        EXPECT_FALSE(termLoop.running.load()) << line;
        EXPECT_FALSE(termLoop.thread.joinable()) << line;
    }
    const std::string& printed = finish();
    size_t invalid = 0;
    // Counts the message, moving one character past each find so that the same one is not found
    // again. One message for each of the four lines is expected.
    for (size_t at = 0;
         (at = printed.find("Invalid query, leaving query loop.\n", at)) != std::string::npos; ++at)
        ++invalid;
    EXPECT_EQ(invalid, 4u);
}

}  // namespace
