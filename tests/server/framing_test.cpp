// Where one command ends in a client's byte stream.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "server/scpi/tcp_com.h"

namespace {

// Checks that find_command_end returns the number of bytes up to and including the first
// terminator, with 0 standing for data that holds no complete command.
struct EndCase {
    std::string data;
    size_t end;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.data);
}

class CommandEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(CommandEnd, Finds) {
    EXPECT_EQ(find_command_end(GetParam().data), GetParam().end);
}

// A semicolon ends a command just as a newline does. A CR takes a following LF or NUL with it, so
// "*IDN?\r\n" gives 5 + 2 = 7.
INSTANTIATE_TEST_SUITE_P(Terminators, CommandEnd,
                         ::testing::Values(EndCase{"*IDN?\n", 6}, EndCase{"*IDN?\r\n", 7},
                                           EndCase{std::string("*IDN?\r\0x", 8), 7},
                                           // A CR before anything else ends the command alone.
                                           EndCase{"a\rb\n", 2}, EndCase{"a\r", 2},
                                           EndCase{"a;b\n", 2}, EndCase{"0;", 2},
                                           EndCase{"no end", 0}, EndCase{"", 0}, EndCase{"\n", 1}));

}  // namespace
