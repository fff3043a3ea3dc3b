// Parameters: numbers with units and specials, integers and their ranges, booleans,
// choices, strings, raw characters, optional and missing parameters, and the error each
// wrong form queues.
#include <cmath>

#include "harness.h"

namespace scpi_test {
namespace {

// Sends each table row through a fresh harness whose commands all lead to one handler, Read. The
// tag stored beside a pattern selects the typed reader, and the handler writes back what that
// reader delivered, so a row's reply shows the converted value. When a required read fails, the
// reader has already queued its code and the handler returns 0, which adds no second one: "NUM"
// alone leaves just -109.
enum Kind {
    kNumber,
    kDouble,
    kFloat,
    kInt32,
    kInt64,
    kBool,
    kChoice,
    kString,
    kCharacters,
    kOptional,
    kTwo
};

// Capitals mark the short form: "abs" and "RELATIVE" match, but "RELA" is neither form and queues
// -224. MIN is an ordinary choice here, although the number reader takes it as a special value.
constexpr scpi::Choice kChoices[] = {{"ABSolute", 1}, {"RELative", 2}, {"MIN", 3}};

// Reads the parameters the row's tag names and answers what it read.
int Read(scpi::Context& ctx) {
    switch (scpi::CommandTag(ctx)) {
        case kNumber: {
            scpi::Number n;
            if (!scpi::ParamNumber(ctx, n, true)) return 0;
            scpi::ResultDouble(ctx, n.value);
            scpi::ResultInt32(ctx, static_cast<int32_t>(n.unit));
            scpi::ResultInt32(ctx, static_cast<int32_t>(n.special));
            return 1;
        }
        // A suffix still scales the value, though the unit itself is not answered: "DOUB 2.5 KHZ"
        // gives 2500. Special words are refused with -104.
        case kDouble: {
            double v;
            if (!scpi::ParamDouble(ctx, v, true)) return 0;
            scpi::ResultDouble(ctx, v);
            return 1;
        }
        case kFloat: {
            float v;
            if (!scpi::ParamFloat(ctx, v, true)) return 0;
            scpi::ResultFloat(ctx, v);
            return 1;
        }
        case kInt32: {
            int32_t v;
            if (!scpi::ParamInt32(ctx, v, true)) return 0;
            scpi::ResultInt32(ctx, v);
            return 1;
        }
        case kInt64: {
            int64_t v;
            if (!scpi::ParamInt64(ctx, v, true)) return 0;
            scpi::ResultInt64(ctx, v);
            return 1;
        }
        case kBool: {
            bool v;
            if (!scpi::ParamBool(ctx, v, true)) return 0;
            scpi::ResultBool(ctx, v);
            return 1;
        }
        case kChoice: {
            int32_t v;
            if (!scpi::ParamChoice(ctx, kChoices, v, true)) return 0;
            scpi::ResultInt32(ctx, v);
            return 1;
        }
        case kString: {
            std::string v;
            if (!scpi::ParamString(ctx, v, true)) return 0;
            scpi::ResultText(ctx, v);
            return 1;
        }
        case kCharacters: {
            std::string_view v;
            // Takes however many parameters there are, so none at all is a success without output.
            // The text comes back raw, with its quotes kept and outer blanks dropped.
            while (scpi::HasParameter(ctx)) {
                if (!scpi::ParamCharacters(ctx, v, true)) return 0;
                scpi::ResultText(ctx, v);
            }
            return 1;
        }
        case kOptional: {
            int32_t v;
            // False means either absent or malformed. Both answer "none", but "OPT X" also leaves
            // the reader's -104 in the queue.
            if (scpi::ParamInt32(ctx, v, false)) {
                scpi::ResultInt32(ctx, v);
            } else {
                scpi::ResultText(ctx, "none");
            }
            return 1;
        }
        case kTwo: {
            double a;
            double b;
            // Both values are read before either is written, so "TWO 1" replies nothing. The short
            // circuit keeps a failed first read from queueing a second error.
            if (!scpi::ParamDouble(ctx, a, true) || !scpi::ParamDouble(ctx, b, true)) return 0;
            scpi::ResultDouble(ctx, a);
            scpi::ResultDouble(ctx, b);
            return 1;
        }
    }
    // Reached only with a tag outside Kind, and kTable holds none.
    return 0;
}

constexpr scpi::CommandRow kTable[] = {
    {"NUMber", Read, kNumber},     {"DOUBle", Read, kDouble}, {"FLOat", Read, kFloat},
    {"INT", Read, kInt32},         {"LONG", Read, kInt64},    {"BOOL", Read, kBool},
    {"CHOice", Read, kChoice},     {"STRing", Read, kString}, {"CHARacters", Read, kCharacters},
    {"OPTional", Read, kOptional}, {"TWO", Read, kTwo},
};

class Params : public ::testing::TestWithParam<Case> {};

TEST_P(Params, Table) {
    // A new context per row, so a code left by one row cannot show up in the next.
    Harness h(kTable);
    Check(h, GetParam());
}

// Answers are value, unit (Volt 1, Ampere 2, Ohm 3, Hertz 4, Celsius 5, Second 6,
// Meter 7, Kelvin 13, Decibel 16, DecibelMilliwatt 17, VoltPerMeter 18) and special.
const Case kNumbersAndUnits[] = {
    {"NUM 1.5", "1.5,0,0\r\n"},         {"NUM -2.5e3", "-2500,0,0\r\n"},
    {"NUM +.5", "0.5,0,0\r\n"},         {"NUM 5.", "5,0,0\r\n"},
    {"NUM 1E-3", "0.001,0,0\r\n"},      {"NUM 1 GHZ", "1e+09,4,0\r\n"},
    {"NUM 10 MHZ", "10000000,4,0\r\n"}, {"NUM 10 mhz", "10000000,4,0\r\n"},
    {"NUM 3KHZ", "3000,4,0\r\n"},       {"NUM 100 MV", "0.1,1,0\r\n"},
    {"NUM 2 MAV", "2000000,1,0\r\n"},   {"NUM 5 UV", "5e-06,1,0\r\n"},
    {"NUM 20 NS", "2e-08,6,0\r\n"},     {"NUM 1.5 MS", "0.0015,6,0\r\n"},
    {"NUM 5 MA", "0.005,2,0\r\n"},      {"NUM 3 MOHM", "3000000,3,0\r\n"},
    {"NUM 3 KOHM", "3000,3,0\r\n"},     {"NUM -30 DBM", "-30,17,0\r\n"},
    {"NUM 6 DB", "6,16,0\r\n"},         {"NUM 200 V/M", "200,18,0\r\n"},
    {"NUM 50 UV/M", "5e-05,18,0\r\n"},  {"NUM 2 M", "2,7,0\r\n"},
    {"NUM 25 CEL", "25,5,0\r\n"},       {"NUM 300 K", "300,13,0\r\n"},
    {"NUM #H1F", "31,0,0\r\n"},         {"NUM #q17", "15,0,0\r\n"},
    {"NUM #B101", "5,0,0\r\n"},
};
// The prefix M depends on the unit: 10^6 before HZ and OHM, 10^-3 before V, S and A. So "10 MHZ"
// is 10000000 and "100 MV" is 0.1, while "2 MAV" is 2000000 volts and "5 MA" is 0.005 amperes.
INSTANTIATE_TEST_SUITE_P(NumbersAndUnits, Params, ::testing::ValuesIn(kNumbersAndUnits));

// NAN, INF and NINF all answer NAN as the value, so only the third field tells them apart. "MAXI"
// lies between the short and the long form and is refused.
const Case kSpecialValues[] = {
    {"NUM MIN", "0,0,1\r\n"},   {"NUM MAXIMUM", "0,0,2\r\n"}, {"NUM def", "0,0,3\r\n"},
    {"NUM UP", "0,0,4\r\n"},    {"NUM DOWN", "0,0,5\r\n"},    {"NUM NAN", "NAN,0,6\r\n"},
    {"NUM INF", "NAN,0,7\r\n"}, {"NUM NINF", "NAN,0,8\r\n"},  {"NUM MAXI", "", {-104}},
    {"DOUB MIN", "", {-104}},   {"DOUB NAN", "", {-104}},
};
INSTANTIATE_TEST_SUITE_P(SpecialValues, Params, ::testing::ValuesIn(kSpecialValues));

// The range is checked after scaling too: 1e300 fits a double, but with the EX prefix (10^18) it
// becomes 1e318 and queues -222. FLO 1e39 fits a double but not a float. An unknown suffix gives
// -131, a suffix on a #H number -138.
const Case kNumberErrors[] = {
    {"NUM", "", {-109}},
    {"NUM ABC", "", {-104}},
    {"NUM 'x'", "", {-104}},
    {"NUM -", "", {-104}},
    {"NUM 5 XYZ", "", {-131}},
    {"NUM 5 KDB", "", {-131}},
    {"NUM 5 MHZX", "", {-131}},
    {"NUM #H1F V", "", {-138}},
    {"NUM #HFFFFFFFFFFFFFFFF", "", {-222}},
    {"NUM 1e400", "", {-222}},
    {"NUM 1e300 EXV", "", {-222}},
    {"DOUB 2.5 KHZ", "2500\r\n"},
    {"FLO 0.1", "0.1\r\n"},
    {"FLO 1e39", "", {-222}},
    {"FLO -1e39", "", {-222}},
};
INSTANTIATE_TEST_SUITE_P(NumberErrors, Params, ::testing::ValuesIn(kNumberErrors));

// A decimal form passes if its value is whole (1E3, 2.0); 1.5 is refused, not rounded. #HFFFFFFFF
// is 4294967295 and out of range, not wrapped to -1. The LONG limits need exact integer parsing,
// since 9223372036854775807 would round to 2^63 as a double.
const Case kIntegers[] = {
    {"INT 42", "42\r\n"},
    {"INT +7", "7\r\n"},
    {"INT -2147483648", "-2147483648\r\n"},
    {"INT 2147483647", "2147483647\r\n"},
    {"INT 2147483648", "", {-222}},
    {"INT -2147483649", "", {-222}},
    {"INT 1E3", "1000\r\n"},
    {"INT 2.0", "2\r\n"},
    {"INT 1.5", "", {-104}},
    {"INT #HFF", "255\r\n"},
    {"INT #HFFFFFFFF", "", {-222}},
    {"INT 5 V", "", {-138}},
    {"INT MAX", "", {-104}},
    {"LONG 9223372036854775807", "9223372036854775807\r\n"},
    {"LONG -9223372036854775808", "-9223372036854775808\r\n"},
    {"LONG 9223372036854775808", "", {-222}},
    {"LONG 1e19", "", {-222}},
    {"LONG -1e19", "", {-222}},
};
INSTANTIATE_TEST_SUITE_P(Integers, Params, ::testing::ValuesIn(kIntegers));

// Any nonzero number is true, so 2 answers 1. For a choice, an unknown word gives -224, while a
// number or a quoted string is the wrong kind of parameter and gives -104.
const Case kBooleansAndChoices[] = {
    {"BOOL ON", "1\r\n"},     {"BOOL off", "0\r\n"},     {"BOOL 0", "0\r\n"},
    {"BOOL 2", "1\r\n"},      {"BOOL 0.0", "0\r\n"},     {"BOOL YES", "", {-104}},
    {"BOOL 1 V", "", {-138}}, {"CHO abs", "1\r\n"},      {"CHO RELATIVE", "2\r\n"},
    {"CHO min", "3\r\n"},     {"CHO RELA", "", {-224}},  {"CHO XYZ", "", {-224}},
    {"CHO 5", "", {-104}},    {"CHO 'ABS'", "", {-104}},
};
INSTANTIATE_TEST_SUITE_P(BooleansAndChoices, Params, ::testing::ValuesIn(kBooleansAndChoices));

// Inside quotes, separators are plain text and a doubled quote of the enclosing kind stands for
// one. An unclosed string and text after the closing quote both give -151. An empty string is
// still a result, so its line end is written.
const Case kStringsAndCharacters[] = {
    {"STR \"a,b;c\"", "a,b;c\r\n"},
    {"STR 'it''s'", "it's\r\n"},
    {"STR \"say \"\"hi\"\"\"", "say \"hi\"\r\n"},
    {"STR 'say \"hi\"'", "say \"hi\"\r\n"},
    {"STR ''", "\r\n"},
    {"STR abc", "", {-104}},
    {"STR \"abc", "", {-151}},
    {"STR \"ab\"c", "", {-151}},
    {"CHAR  mem , fifo ", "mem,fifo\r\n"},
    {"CHAR 'a, b', 1.5 V,#H1F", "'a, b',1.5 V,#H1F\r\n"},
};
INSTANTIATE_TEST_SUITE_P(StringsAndCharacters, Params, ::testing::ValuesIn(kStringsAndCharacters));

// A surplus value is found only after the handler has answered, so "TWO 1,2,3" has both its reply
// and -108. A blank does not separate parameters: in "DOUB 1 2" the 2 is taken as a suffix, hence
// -131.
const Case kCountAndPresence[] = {
    {"OPT", "none\r\n"},
    {"OPT 5", "5\r\n"},
    {"OPT X", "none\r\n", {-104}},
    {"TWO 1,2", "1,2\r\n"},
    {"TWO\t1 ,\t2", "1,2\r\n"},
    {"TWO 1", "", {-109}},
    {"TWO 1,2,3", "1,2\r\n", {-108}},
    {"DOUB 1 2", "", {-131}},
};
INSTANTIATE_TEST_SUITE_P(CountAndPresence, Params, ::testing::ValuesIn(kCountAndPresence));

// An empty parameter, wherever it stands, refuses the command before the handler runs:
// skipped, it would hand the next value to the wrong reader.
const Case kEmptyParameters[] = {
    {"OPT ,5", "", {-109}},      {"OPT 5,", "", {-109}},       {"OPT ,", "", {-109}},
    {"OPT  , ", "", {-109}},     {"TWO ,1,2", "", {-109}},     {"TWO 1,,2", "", {-109}},
    {"TWO 1, \t,2", "", {-109}}, {"TWO 1,2,", "", {-109}},     {"CHAR mem,,fifo", "", {-109}},
    {"STR \"a,\",", "", {-109}}, {"STR \"a,,b\"", "a,,b\r\n"}, {"CHAR '',\"\"", "'',\"\"\r\n"},
};
// Having no parameter is different from an empty one: "OPT" runs its handler, "OPT ," does not.
// The accepted rows show that '' counts as a value and that commas inside quotes separate nothing.
INSTANTIATE_TEST_SUITE_P(EmptyParameters, Params, ::testing::ValuesIn(kEmptyParameters));

}  // namespace
}  // namespace scpi_test
