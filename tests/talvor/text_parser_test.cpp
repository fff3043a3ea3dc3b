// The scanner and the condition lexer.
#include "drivers/talvor/text_parser.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/talvor/comma_locale.h"

namespace ferrant::talvor {
namespace {

TEST(TextParser, AddressSplitsIntoHostAndPort) {
    CTextParser p('\t');
    p.SetText("127.0.0.1:10000");
    std::string host;
    int32_t port = 0;
    ASSERT_TRUE(p.ReadToken(host, ':'));
    EXPECT_EQ(host, "127.0.0.1");
    // The token ends before the separator, which stays unread; ReadLong then steps over it to
    // reach the digits.
    EXPECT_EQ(p.Peek(), ':');
    ASSERT_TRUE(p.ReadLong(port, 10));
    EXPECT_EQ(port, 10000);
    EXPECT_FALSE(p.ReadLong(port, 10));
    EXPECT_FALSE(p.ReadToken(host, ':'));
}

TEST(TextParser, DoublesUseOneGrammarInEveryLocale) {
    struct Row {
        const char* text;
        bool taken;
        double out;  // the output afterwards
        int pos;
    };
    // An exponent without digits is not consumed, so "7e" stops at 1. Overflow still counts as a
    // number and gives HUGE_VAL, and underflow gives 0.
    const Row rows[] = {
        {"NAN", false, 99, 0},  // output left as it was
        {"inf", false, 99, 0},
        {"- 2.5", true, -2.5, 5},  // a sign before a blank joins the digits
        {"x=0x1p3", true, 0, 3},   // no hexadecimal floats: "0" is read, "x1p3" stays
        {"  1e3V", true, 1000, 5},
        {"7e", true, 7, 1},
        {"1,5", true, 1, 1},  // a comma is no decimal point
        {"-.5", true, -0.5, 3},
        {"1e999", true, HUGE_VAL, 5},
        {"1e-999", true, 0, 6},
        {". 5", false, 0, 0},  // SkipToNumber stops at '.', nothing is taken
    };
    // With this locale active the C library's own number reading would take "1,5" as 1.5. When the
    // locale cannot be made, the rows still run under the default one.
    CommaLocale comma;
    for (const Row& row : rows) {
        CTextParser p;
        p.SetText(row.text);
        // No row yields 99, so it shows whether a refused read touched the output: "NAN" leaves it
        // alone, while ". 5" fails and still sets 0.
        double out = 99;
        EXPECT_EQ(p.ReadDouble(out), row.taken) << row.text;
        EXPECT_EQ(out, row.out) << row.text;
        if (row.taken) {
            EXPECT_EQ(p.GetPos(), row.pos) << row.text;
        }
    }
}

TEST(TextParser, IntegersSaturateAtThe32BitLimits) {
    struct Row {
        const char* text;
        int base;
        int32_t as_long;
        uint32_t as_ulong;
    };
    // 2147483648 is one too large for the signed read but fits the unsigned one. Negative input
    // wraps in the unsigned read: 4294967296 - 2147483649 is 2147483647. Base 0 goes by the
    // prefix, so 017 is octal 15.
    const Row rows[] = {
        {"2147483647", 10, 2147483647, 2147483647u},
        {"2147483648", 10, 2147483647, 2147483648u},
        {"-2147483649", 10, INT32_MIN, 2147483647u},
        {"99999999999", 10, 2147483647, 4294967295u},
        {"-1", 10, -1, 4294967295u},
        {"0x1F", 16, 31, 31u},
        {"0x1F", 0, 31, 31u},
        {"017", 0, 15, 15u},
    };
    for (const Row& row : rows) {
        // Each read moves its parser's position, so the signed and the unsigned read get a parser
        // each.
        CTextParser a, b;
        a.SetText(row.text);
        b.SetText(row.text);
        int32_t l = 0;
        uint32_t u = 0;
        ASSERT_TRUE(a.ReadLong(l, row.base)) << row.text;
        ASSERT_TRUE(b.ReadULong(u, row.base)) << row.text;
        EXPECT_EQ(l, row.as_long) << row.text;
        EXPECT_EQ(u, row.as_ulong) << row.text;
    }
}

TEST(TextParser, PositionsSeparatorsAndRests) {
    CTextParser p('\t');
    // The view covers 11 bytes, but the text ends at the embedded zero.
    p.SetText(std::string_view("hello\0world", 11));
    EXPECT_EQ(p.Text(), "hello");
    p.SetPos(100);
    // Positions are held between 0 and the last character, here the "o" at 4, not the end behind
    // it.
    EXPECT_EQ(p.GetPos(), 4);
    p.SetPos(-3);
    EXPECT_EQ(p.GetPos(), 0);
    EXPECT_EQ(p.Next(), 'h');

    p.SetText("  a\tb c  \t");
    std::string token, rest;
    ASSERT_TRUE(p.ReadToken(token, '\t'));
    EXPECT_EQ(token, "a");
    ASSERT_TRUE(p.PeekRest(rest));
    EXPECT_EQ(rest, "b c  \t");
    // PeekRest looked past the tab at 3 without moving the position.
    EXPECT_EQ(p.GetPos(), 3);
    ASSERT_TRUE(p.ReadToken(token, '\t'));
    // Blanks before a token are dropped, as with "a" above, but those behind it belong to it.
    EXPECT_EQ(token, "b c  ");
    EXPECT_FALSE(p.SkipSeparators(1));  // only a separator is left
    // The failed skip did not move, so the tab itself is the rest.
    ASSERT_TRUE(p.ReadRest(rest));
    EXPECT_EQ(rest, "\t");
    EXPECT_FALSE(p.ReadRest(rest));

    p.SetText("x:\"a:b\"c:d");
    p.Next();
    ASSERT_TRUE(p.ReadQuotedToken(token, ':'));
    // The colon inside the quotes does not end the token, the one after c does, and the quotes are
    // kept in the result.
    EXPECT_EQ(token, "\"a:b\"c");

    CTextParser empty;
    // With no last character to clamp to, the position stays 0 and reads give the zero character.
    empty.SetPos(3);
    EXPECT_EQ(empty.GetPos(), 0);
    EXPECT_EQ(empty.Next(), '\0');
    EXPECT_EQ(empty.PeekNonBlank(), '\0');
}

TEST(TextParser, KeywordsMatchWithoutCaseAndBlanks) {
    struct Row {
        const char* text;
        const char* keyword;
        bool matches;
        int pos;
    };
    // Blanks in the text are passed over while matching, so "M E A S" ends at 7. A tab does not
    // count as one. A failed match leaves the position at 0, and a keyword of blanks alone matches
    // nothing.
    const Row rows[] = {
        {"  MEAS:VOLT", "meas", true, 6}, {"M E A S x", "meas", true, 7}, {"MEA", "meas", false, 0},
        {"MEAS\tX", "MEAS X", false, 0},  {"", "meas", false, 0},         {"abc", "  ", false, 0},
    };
    for (const Row& row : rows) {
        CTextParser p('\t');
        p.SetText(row.text);
        EXPECT_EQ(p.MatchKeyword(row.keyword), row.matches) << row.text;
        EXPECT_EQ(p.GetPos(), row.pos) << row.text;
    }
}

TEST(ConditionLexer, OperatorsAndOperands) {
    CTextParser p;
    int code = -9;
    char op = 0;
    p.SetText(" <= >x");
    // The lexer calls return 1 when something was taken, 0 when the text goes on with something
    // else, and -1 at the end of the text.
    EXPECT_EQ(p.ReadComparison(code), 1);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(p.ReadComparison(code), 1);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(p.ReadComparison(code), 0);
    p.SetText("xor and");
    EXPECT_EQ(p.ReadLogicOp(code), 1);
    EXPECT_EQ(code, 8);
    EXPECT_EQ(p.ReadLogicOp(code), 1);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(p.ReadLogicOp(code), -1);
    p.SetText(" ^%");
    EXPECT_EQ(p.ReadArithOp(op), 1);
    EXPECT_EQ(op, '^');
    // % is not among the arithmetic operators, so it is left in the text.
    EXPECT_EQ(p.ReadArithOp(op), 0);

    std::string word, quoted;
    double value = 0;
    bool is_word = true;
    p.SetText("1.5 k");
    EXPECT_EQ(p.ReadOperand(word, value, is_word), 1);
    // A lower-case k scales the number even after a blank; the capital K below stays unread for
    // the next call.
    EXPECT_DOUBLE_EQ(value, 1500);
    EXPECT_FALSE(is_word);
    p.SetText("1.5 K");
    EXPECT_EQ(p.ReadOperand(word, value, is_word), 1);
    EXPECT_DOUBLE_EQ(value, 1.5);
    EXPECT_EQ(p.PeekNonBlank(), 'K');
    p.SetText("  Level2<3");
    EXPECT_EQ(p.ReadOperand(word, value, is_word), 1);
    // The word ends at the comparison sign, which remains for ReadComparison.
    EXPECT_EQ(word, "Level2");
    EXPECT_TRUE(is_word);
    p.SetText("\"a b\" c");
    EXPECT_EQ(p.ReadStringOperand(word, quoted, is_word), 1);
    // A quoted operand goes without its quotes into the second output, a bare word into the first.
    EXPECT_EQ(quoted, "a b");
    EXPECT_FALSE(is_word);
    EXPECT_EQ(p.ReadStringOperand(word, quoted, is_word), 1);
    EXPECT_EQ(word, "c");
    EXPECT_EQ(p.ReadStringOperand(word, quoted, is_word), -1);
}

}  // namespace
}  // namespace ferrant::talvor
