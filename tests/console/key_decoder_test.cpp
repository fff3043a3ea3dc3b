// The escape-sequence decoder: which byte streams give which console keys.
#include "platform/term/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using ferrant::platform::term::KeyDecoder;

namespace {

struct DecodeCase {
    std::string bytes;
    std::string keys;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.bytes);
}

const std::string E = "\xE0";

std::string decode(const std::string& bytes) {
    KeyDecoder d;
    std::string keys;
    for (char c : bytes) d.feed(static_cast<uint8_t>(c), keys);
    return keys;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheConsoleKeys) {
    EXPECT_EQ(decode(GetParam().bytes), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Decode,
    ::testing::Values(DecodeCase{"ab;", "ab;"},
                      DecodeCase{"\x1b[A\x1b[B\x1b[C\x1b[D", E + "H" + E + "P" + E + "M" + E + "K"},
                      DecodeCase{"\x1b[H\x1b[F\x1b[3~", E + "G" + E + "O" + E + "S"},
                      DecodeCase{"\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF",
                                 E + "H" + E + "P" + E + "M" + E + "K" + E + "G" + E + "O"},
                      DecodeCase{"\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                                 E + "G" + E + "O" + E + "G" + E + "O"},
                      // Other keys are kept out: function keys, Insert, Page Up, modified arrows.
                      DecodeCase{"a\x1bOPb\x1b[15~c\x1b[2~\x1b[5~\x1b[1;5Ad", "abcd"},
                      // Enter: CR, LF from a pipe, and CR LF together as one.
                      DecodeCase{"a\rb\nc\r\nd\n\n", "a\rb\rc\rd\r\r"},
                      DecodeCase{"x\x7f\x08", "x\x7f\x08"},
                      // A lone Escape before another key is dropped; a control byte breaks a
                      // sequence off and counts itself.
                      DecodeCase{"\x1bq\x1b\x1b[A", "q" + E + "H"}, DecodeCase{"\x1b[1\r", "\r"}));

TEST(Decode, AbandonedSequenceLeavesNothingBehind) {
    KeyDecoder d;
    std::string keys;
    d.feed(0x1b, keys);
    d.feed('[', keys);
    EXPECT_TRUE(d.in_sequence());
    d.abandon();
    EXPECT_FALSE(d.in_sequence());
    d.feed('A', keys);
    EXPECT_EQ(keys, "A");
}

}  // namespace
