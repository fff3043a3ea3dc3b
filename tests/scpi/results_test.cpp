// Results: number formats, "NAN" for every non-finite value, quoting, separators
// between the results of one command, and raw results that suppress them.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "harness.h"

namespace scpi_test {
namespace {

// Pairs a call on the context with the bytes it must write. The output is a view with its own
// length, so expected text may contain zero bytes, and the name serves to identify the case in
// test messages.
struct ResultCase {
    const char* name;
    std::function<void(scpi::Context&)> write;
    std::string_view output;
};

// GoogleTest finds this by the argument's namespace. Without it a failing case would be shown as a
// dump of the object's bytes.
void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class Results : public ::testing::TestWithParam<ResultCase> {};

// Calls the result functions directly, without Parse, so the expected text has no line end.
TEST_P(Results, Table) {
    Harness h({});
    GetParam().write(h.ctx);
    EXPECT_EQ(h.recorder.output, GetParam().output);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Doubles are written with nine significant digits and floats with six. That is why 0.1f comes out
// as 0.1: with nine digits its stored value would show as 0.100000001. ResultText passes quotes
// through as they are, while ResultString adds outer quotes and doubles the inner ones.
const ResultCase kFormats[] = {
    {"double", [](auto& c) { scpi::ResultDouble(c, 0.1); }, "0.1"},
    {"double9", [](auto& c) { scpi::ResultDouble(c, 1.0 / 3); }, "0.333333333"},
    {"doubleExp", [](auto& c) { scpi::ResultDouble(c, 123456789012.0); }, "1.23456789e+11"},
    {"doubleNan", [](auto& c) { scpi::ResultDouble(c, kNan); }, "NAN"},
    {"doubleNegNan", [](auto& c) { scpi::ResultDouble(c, -kNan); }, "NAN"},
    {"doubleInf", [](auto& c) { scpi::ResultDouble(c, kInf); }, "NAN"},
    {"doubleNegInf", [](auto& c) { scpi::ResultDouble(c, -kInf); }, "NAN"},
    {"float", [](auto& c) { scpi::ResultFloat(c, 0.1f); }, "0.1"},
    {"float6", [](auto& c) { scpi::ResultFloat(c, 1234567.0f); }, "1.23457e+06"},
    {"floatNan", [](auto& c) { scpi::ResultFloat(c, std::nanf("")); }, "NAN"},
    {"floatInf", [](auto& c) { scpi::ResultFloat(c, -std::numeric_limits<float>::infinity()); },
     "NAN"},
    {"int32", [](auto& c) { scpi::ResultInt32(c, INT32_MIN); }, "-2147483648"},
    {"int64", [](auto& c) { scpi::ResultInt64(c, INT64_MIN); }, "-9223372036854775808"},
    {"uint32", [](auto& c) { scpi::ResultUInt32(c, UINT32_MAX); }, "4294967295"},
    {"bool",
     [](auto& c) {
         scpi::ResultBool(c, true);
         scpi::ResultBool(c, false);
     },
     "1,0"},
    {"text", [](auto& c) { scpi::ResultText(c, "a,\"b\""); }, "a,\"b\""},
    {"string", [](auto& c) { scpi::ResultString(c, "say \"hi\""); }, "\"say \"\"hi\"\"\""},
};
INSTANTIATE_TEST_SUITE_P(Formats, Results, ::testing::ValuesIn(kFormats));

// The zero in the middle would cut the data short if it were handled as a C string.
const uint8_t kBytes[] = {'x', 0, 'y'};

// The comma depends on the count of results, not on bytes written, so two empty texts give ",". A
// raw block gets no comma before it and leaves none due after it: B follows the y directly, and
// the comma returns before C.
const ResultCase kSeparators[] = {
    {"mixed",
     [](auto& c) {
         scpi::ResultText(c, "A");
         scpi::ResultInt32(c, 1);
         scpi::ResultDouble(c, 2.5);
         scpi::ResultString(c, "");
     },
     "A,1,2.5,\"\""},
    {"emptyText",
     [](auto& c) {
         scpi::ResultText(c, "");
         scpi::ResultText(c, "");
     },
     ","},
    {"raw",
     [](auto& c) {
         scpi::ResultText(c, "A");
         scpi::ResultRaw(c, kBytes);
         scpi::ResultText(c, "B");
         scpi::ResultText(c, "C");
     },
     std::string_view("Ax\0yB,C", 7)},
    {"rawTwice",
     [](auto& c) {
         scpi::ResultRaw(c, kBytes);
         scpi::ResultRaw(c, kBytes);
     },
     std::string_view("x\0yx\0y", 6)},
    {"reset",
     [](auto& c) {
         scpi::ResultInt32(c, 1);
         // With the count back at zero the next result is treated as the first, so 1 and 2 run
         // together as "12".
         scpi::ResetResultCount(c);
         scpi::ResultInt32(c, 2);
     },
     "12"},
};
INSTANTIATE_TEST_SUITE_P(Separators, Results, ::testing::ValuesIn(kSeparators));

TEST(Results, NumbersAreWrittenAsPrintfWouldWriteThem) {
    const double values[] = {0.0,    -0.0,      1.0,         -1.5,
                             0.1,    1.0 / 3,   2.0 / 3,     1e-5,
                             1.5e-5, 123456.5,  999999999.5, 1234567890.0,
                             1e100,  -2.5e-300, 5e-324,      1.7976931348623157e308,
                             100.0,  1e6,       1e9};
    for (double v : values) {
        char expected[64];
        Harness h({});
        std::snprintf(expected, sizeof expected, "%.9lg", v);
        scpi::ResultDouble(h.ctx, v);
        EXPECT_EQ(h.recorder.output, expected);
        // A second context is needed, since in the first one the float would follow the double
        // with a comma.
        Harness f({});
        auto single = static_cast<float>(v);
        // 1e100 and the largest double become infinite as floats. Printf would write "inf" there
        // where the library writes NAN, so only the double half is compared.
        if (!std::isfinite(single)) continue;
        std::snprintf(expected, sizeof expected, "%g", static_cast<double>(single));
        scpi::ResultFloat(f.ctx, single);
        EXPECT_EQ(f.recorder.output, expected);
    }
}

// The return value includes separators and quoting. The second 5 is ",5", two bytes; the string a"
// is written as a comma and "a""", six bytes. The raw block and the NAN after it have no comma, so
// they count three each.
TEST(Results, ReturnTheBytesWritten) {
    Harness h({});
    EXPECT_EQ(scpi::ResultInt32(h.ctx, 5), 1u);
    EXPECT_EQ(scpi::ResultInt32(h.ctx, 5), 2u);
    EXPECT_EQ(scpi::ResultString(h.ctx, "a\""), 6u);
    EXPECT_EQ(scpi::ResultRaw(h.ctx, kBytes), 3u);
    EXPECT_EQ(scpi::ResultDouble(h.ctx, kNan), 3u);
}

int Raw(scpi::Context& ctx) {
    scpi::ResultRaw(ctx, kBytes);
    return 1;
}

// Succeeds after a raw result of no bytes, to check that such a result isn't taken for a reply.
int RawEmpty(scpi::Context& ctx) {
    scpi::ResultRaw(ctx, {});
    return 1;
}

// Raw data gets the usual line end after its last byte: x, zero, y, CR and LF make the five bytes
// expected. An empty raw block gets none, unlike an empty text result, which is still answered
// with a line end.
TEST(Results, RawReplyEndsWithTheLineEndAndNothingEndsNothing) {
    constexpr scpi::CommandRow table[] = {{"RAW?", Raw, 0}, {"EMPTy?", RawEmpty, 0}};
    Harness h(table);
    EXPECT_EQ(h.Run("RAW?"), std::string_view("x\0y\r\n", 5));
    EXPECT_EQ(h.Run("EMPT?"), "");
}

}  // namespace
}  // namespace scpi_test
