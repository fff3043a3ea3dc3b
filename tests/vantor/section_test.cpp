// Command sections: the line syntax, the keys a section reads, and the clamping of the
// current line.
#include <gtest/gtest.h>

#include "drivers/vantor/command_section.h"
#include "tests/vantor/fake_host.h"

namespace ferrant::vantor {
namespace {

TEST(VisaLineSyntax, SplitsDelayAndCommand) {
    struct Row {
        const char* text;
        int32_t delay;
        const char* command;
    };
    // The number between the first two "@" is the delay and the text before it is dropped; later
    // "@" belong to the command, so "a@5@b@c" gives 5 and "b@c". With a single "@" the whole text
    // is the command. 12.6 rounds to 13, and text that is no number counts as 0.
    const Row rows[] = {
        {"x@250@*RST", 250, "*RST"},   {"@0@*RST", 0, "*RST"},    {"*RST", 0, "*RST"},
        {"*RST@100", 100, "*RST@100"}, {"@ 12.6@CMD", 13, "CMD"}, {"@abc@CMD", 0, "CMD"},
        {"@-40@CMD", -40, "CMD"},      {"a@5@b@c", 5, "b@c"},     {"", 0, ""},
    };
    for (const Row& row : rows) {
        const VisaLine line = split_visa_line(row.text);
        EXPECT_EQ(line.delay_ms, row.delay) << row.text;
        EXPECT_EQ(line.command, row.command) << row.text;
    }
}

class Section : public ::testing::Test {
  protected:
    clsZundParam read(const std::string& body) {
        files.write("c.ini", "[S]\n" + body);
        // The settings object is gone when read() returns, so the section must hold its own values
        // by then.
        test::IniSettings settings(files.path() / "c.ini");
        clsZundParam section(util);
        section.ReadParameters(&settings, "S");
        return section;
    }
    test::TempDir files;
    test::VirtualUtil util;
};

TEST_F(Section, MissingKeysGiveEmptyLinesAndTheCommaSeparator) {
    clsZundParam s =
        read("Count=3\nVisaLine1=x@40@A\nVisaResponse1=ok\nHeaderOffset1=;\nVisaLine3=C\n");
    ASSERT_EQ(s.LineCount(), 3);
    // VisaString(n) also selects the line that Delay() and Response() then describe, so the order
    // of these calls matters.
    EXPECT_EQ(s.VisaString(1), "A");
    EXPECT_EQ(s.Delay(), "40");
    EXPECT_EQ(s.Response(), "ok");
    EXPECT_EQ(s.HeaderOffset(), ";");
    EXPECT_EQ(s.VisaString(2), "");
    EXPECT_EQ(s.Response(), "");
    EXPECT_EQ(s.HeaderOffset(), ",");
    EXPECT_EQ(s.VisaString(3), "C");
}

TEST_F(Section, CurrentLineIsClampedToTheSection) {
    clsZundParam s = read("Count=3\nVisaLine1=A\nVisaLine2=B\nVisaLine3=C\n");
    // With three lines, 9 becomes 3, and 0 and -7 become 1.
    EXPECT_EQ(s.VisaString(9), "C");
    EXPECT_EQ(s.VisaString(), "C");  // line 3 stays current
    EXPECT_EQ(s.VisaString(0), "A");
    EXPECT_EQ(s.VisaString(3), "C");
    EXPECT_EQ(s.VisaString(-7), "A");
}

TEST_F(Section, CountOutsideTheRangeIsCut) {
    EXPECT_EQ(read("Count=-4\nVisaLine1=A\n").LineCount(), 0);
    EXPECT_EQ(read("").LineCount(), 0);
    // 2000000000 still fits an int32_t, so it reaches the section's own limit instead of becoming
    // ReadInteger's fallback.
    EXPECT_EQ(read("Count=2000000000\n").LineCount(), kMaxSectionLines);
    clsZundParam none = read("Count=0\n");
    EXPECT_EQ(none.VisaString(1), "");

    clsZundParam empty(util);
    // Without a settings object the section has one empty line, unlike a missing Count, which
    // gives none.
    empty.ReadParameters(nullptr, "S");
    EXPECT_EQ(empty.LineCount(), 1);
    EXPECT_EQ(empty.VisaString(1), "");
}

}  // namespace
}  // namespace ferrant::vantor
