// The debug word from the command line and the debug names.
#include "server/link/debug_flags.h"

#include <gtest/gtest.h>

#include <ostream>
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

}  // namespace
