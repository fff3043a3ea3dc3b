// The expression evaluator and the rewrites built on it.
#include "drivers/talvor/expression.h"

#include <gtest/gtest.h>

namespace ferrant::talvor {
namespace {

// The operator is read right behind its left operand, while a blank after the operator is
// accepted, so "2- 3" passes and "2 - 3" does not.
TEST(Expression, EvaluatesByStrengthThenLeftToRight) {
    struct Row {
        const char* text;
        bool ok;
        double value;
    };
    // Operators of equal strength fold from the left, so 2^3^2 is (2^3)^2 = 64. In 1<2&&3 the &&
    // runs first: 2&&3 gives 1, and 1<1 gives 0. An operand alone is refused even in brackets,
    // though (5)+1 passes.
    const Row rows[] = {
        {"2+3*4", true, 14},    {"2^3^2", true, 64},
        {"1<2&&3", true, 0},  // comparisons bind looser than && and ||
        {"2*3+4*5", true, 26},  {"2+3*4-1", true, 13},
        {"1+2^3*2", true, 17},  // the sub-chain goes on while its operators bind tighter
        {"10-2-3", true, 5},    {"8/2/2", true, 2},
        {"(2+3)*4", true, 20},  {"LOG(100)+1", true, 3},
        {"2 - 3", false, 0},  // no blank before an operator
        {"2- 3", true, -1},     {"1 +2", false, 0},
        {"5", false, 0},        {"(5)", false, 0},
        {"(5)+1", true, 6},     {"4/0", false, 0},
        {"log(0)+1", false, 0}, {"1==1||0", true, 1},
        {"3>=3", true, 1},      {"1=1", false, 0},
        {"2*", false, 0},
    };
    for (const Row& row : rows) {
        const char* p = row.text;
        double out = 0;
        EXPECT_EQ(EvaluateExpression(p, out), row.ok) << row.text;
        // The value column of a refused row is a filler and is not compared.
        if (row.ok) {
            EXPECT_DOUBLE_EQ(out, row.value) << row.text;
        }
    }
}

TEST(Expression, NestingDepthIsCapped) {
    // nested(2) gives "((1+1))+0". The +0 puts an operator outside the brackets as well.
    auto nested = [](int depth) {
        return std::string(size_t(depth), '(') + "1+1" + std::string(size_t(depth), ')') + "+0";
    };
    double out = 0;
    // The cap is inclusive: a text nested exactly this deep must still evaluate.
    std::string shallow = nested(kMaxExpressionDepth);
    const char* p = shallow.c_str();
    EXPECT_TRUE(EvaluateExpression(p, out));
    EXPECT_EQ(out, 2);
    std::string deep = nested(100000);
    p = deep.c_str();
    EXPECT_FALSE(EvaluateExpression(p, out));
}

TEST(Expression, TextRewrites) {
    struct Row {
        const char* text;
        const char* expressions;
        const char* suffixes;
    };
    // A sum is replaced in place and the text around it kept, and a number without an operator
    // stays as written. Suffixes k, M and G expand with six decimals, while capital K is left
    // alone.
    const Row rows[] = {
        {"f=2*3.5 MHz", "f=7 MHz", "f=2*3.5 MHz"},
        {"a 1/3 b", "a 0.33333333 b", "a 1/3 b"},
        {"x 5 y", "x 5 y", "x 5 y"},
        {"5k 0.5k", "5k 0.5k", "5000.000000 500.000000"},
        {"2G+1", "2G+1", "2000000000.000000+1"},
        {"1.5M", "1.5M", "1500000.000000"},
        {"3K", "3K", "3K"},
    };
    for (const Row& row : rows) {
        std::string a = row.text, b = row.text;
        EXPECT_EQ(EvaluateExpressions(a), row.expressions) << row.text;
        EXPECT_EQ(ExpandSiSuffixes(b), row.suffixes) << row.text;
    }
}

}  // namespace
}  // namespace ferrant::talvor
