// The debug word from the command line and the debug names.
#include "server/link/debug_flags.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ArgsCase {
    std::vector<const char*> args;
    int word;
};

void PrintTo(const ArgsCase& c, std::ostream* os) {
    for (const char* a : c.args) *os << a << ' ';
}

class DebugArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(DebugArgs, SetsTheWord) {
    std::vector<const char*> argv{"ferrant_server"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(debug_word_from_args(static_cast<int>(argv.size()), argv.data()), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(
    Options, DebugArgs,
    ::testing::Values(ArgsCase{{"-d", "usb,fw"}, 0x4020}, ArgsCase{{"-d", "5"}, 5},
                      ArgsCase{{"--debug", "MEM"}, 1}, ArgsCase{{"-d", "nonsense"}, 0},
                      ArgsCase{{"-d", "usb", "-d", "nonsense"}, 0x20},
                      ArgsCase{{"-d", "usb", "-d", "fw"}, 0x4000}, ArgsCase{{"-d"}, 0},
                      ArgsCase{{"-d", "usb,fw,"}, 0x20},
                      // A value is itself scanned: "-d -d tim" takes "-d" (unknown) and then "tim".
                      ArgsCase{{"-d", "-d", "tim"}, 2}, ArgsCase{{"-d", "12abc"}, 12},
                      ArgsCase{{"-d", "mem,mem"}, 2}, ArgsCase{{"-x", "usb"}, 0}));

TEST(DebugFlag, NamesAreLoweredInPlaceAndTheTableIsComplete) {
    std::string text = "TimeOut";
    EXPECT_EQ(eval_debug_flag(text), 0x200000);
    EXPECT_EQ(text, "timeout");
    int expected = 1;
    for (const debug_flag_t& f : debug_flag) {
        EXPECT_EQ(f.value, expected) << f.name;
        expected <<= 1;
    }
    std::string huge = "99999999999999999999";
    EXPECT_EQ(eval_debug_flag(huge), 2147483647);
}

// Every name of the option reaches the evaluation, an empty one between two commas too.
TEST(DebugFlag, EmptyNameIsReportedUnknown) {
    const char* argv[] = {"ferrant_server", "-d", "usb,,fw"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(debug_word_from_args(3, argv), 0x4020);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ERROR: Debug flag '' unknown.\n"),
              std::string::npos);
}

// The README lists the names from the one table, so the two cannot drift apart.
TEST(DebugFlag, ReadmeListsTheTable) {
    std::ifstream file(FERRANT_README);
    ASSERT_TRUE(file) << FERRANT_README;
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const std::string begin = "| name | value | debug lines of |\n|---|---|---|\n";
    const size_t start = readme.find(begin);
    ASSERT_NE(start, std::string::npos);
    const size_t rows = start + begin.size();
    const size_t end = readme.find("<!-- end of debug flags -->", rows);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(rows, end - rows), debug_flag_help());
}

}  // namespace
