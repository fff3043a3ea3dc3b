// The expression evaluator: a left-to-right chain in which an operator that binds tighter
// than the one before it starts a sub-chain at its left operand.
#include "drivers/talvor/expression.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

#include "drivers/talvor/decimal.h"
#include "drivers/talvor/text_formats.h"

namespace ferrant::talvor {
namespace {

// Computes expressions in a zero-terminated text by recursive descent, with one pointer that the
// functions move along. evaluate reads operands and operators in turn and applies each operator to
// the value so far; operand goes back into evaluate for parentheses and log. EvaluateExpressions
// tries this wherever a sign, digit or parenthesis stands and puts the result in its place, while
// ExpandSiSuffixes works on the text without the evaluator. After a false return the pointer may
// still have moved.
void skip_blanks(const char*& p) {
    while (*p == ' ') ++p;
}

// The operator at `p` (no blanks skipped) and its code; strength is code / 10.
bool read_operator(const char*& p, int& code) {
    // The first match wins, so "<=" and ">=" must stand before "<" and ">". By the tens of the
    // codes, comparisons have strength 1, && and || 2, sums 3, products 4 and the power 5.
    static constexpr struct {
        std::string_view text;
        int code;
    } ops[] = {{"<=", 11}, {">=", 13}, {"==", 14}, {"!=", 15}, {"&&", 20}, {"||", 21}, {"<", 10},
               {">", 12},  {"+", 30},  {"-", 31},  {"/", 40},  {"*", 41},  {"^", 50}};
    for (const auto& op : ops) {
        if (std::strncmp(p, op.text.data(), op.text.size()) == 0) {
            p += op.text.size();
            code = op.code;
            return true;
        }
    }
    return false;
}

bool apply(int code, double& left, double right) {
    switch (code) {
        case 10:
            left = left < right;
            break;
        case 11:
            left = left <= right;
            break;
        case 12:
            left = left > right;
            break;
        case 13:
            left = left >= right;
            break;
        case 14:
            left = left == right;
            break;
        case 15:
            left = left != right;
            break;
        case 20:
            left = left != 0 && right != 0;
            break;
        case 21:
            left = left != 0 || right != 0;
            break;
        case 30:
            left += right;
            break;
        case 31:
            left -= right;
            break;
        case 40:
            // Fails the whole expression instead of giving an infinity; EvaluateExpressions then
            // copies the characters passed over.
            if (right == 0) return false;
            left /= right;
            break;
        case 41:
            left *= right;
            break;
        case 50:
            left = std::pow(left, right);
            break;
    }
    return true;
}

// `caller` is the strength of the operator whose right operand a sub-chain is, -1 for
// none: the sub-chain ends before an operator that binds no tighter than that one.
bool evaluate(const char*& p, double& out, bool in_parentheses, int caller, int depth);

bool operand(const char*& p, double& out, int depth) {
    skip_blanks(p);
    if (*p == '(') {
        ++p;
        return evaluate(p, out, true, -1, depth + 1);
    }
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    // The tests stop at the first mismatch, so nothing behind the terminating zero is read.
    if (lower(p[0]) == 'l' && lower(p[1]) == 'o' && lower(p[2]) == 'g') {
        p += 3;
        const char* q = p;
        skip_blanks(q);
        if (*q != '(') return true;
        p = q + 1;
        double inner = 0;
        // !(inner > 0) turns away zero, negative values and NaN alike.
        if (!evaluate(p, inner, true, -1, depth + 1) || !(inner > 0)) return false;
        out = std::log10(inner);
        return true;
    }
    // A sign belongs to the number and so binds tighter than any operator: -2^2 gives 4 and 2--3
    // gives 5.
    auto n = scan_decimal(p);
    if (!n) return false;
    out = n->value;
    p += n->length;
    return true;
}

bool evaluate(const char*& p, double& out, bool in_parentheses, int caller, int depth) {
    // Only parentheses and log add to depth. A sub-chain holds only operators stronger than its
    // caller's, so at most four of them nest at one depth.
    if (depth > kMaxExpressionDepth) return false;
    skip_blanks(p);
    if (!operand(p, out, depth)) return false;
    bool applied = false;
    for (;;) {
        const char* before_operator = p;
        int code = 0;
        // Blanks are not skipped here, so one before an operator ends the chain: "2+ 3" gives 5,
        // but "2 +3" gives no value.
        if (!read_operator(p, code)) {
            p = before_operator;
            // A lone operand is no result, so EvaluateExpressions leaves "5" and "(5)" as they
            // are. A sub-chain ends here too and leaves a closing parenthesis to the chain around
            // it.
            if (!in_parentheses) return applied;
            if (*p != ')') return false;
            ++p;
            return true;
        }
        const char* right_start = p;
        double right = 0;
        if (!operand(p, right, depth)) return false;
        const char* q = p;
        int next = 0;
        bool has_next = read_operator(q, next);
        // In 2+3*4-1 the * binds tighter than the +, so reading goes back to the 3 and a sub-chain
        // gives 12. It stops before the -, and this chain goes on with 2+12 and 14-1 to 13.
        if (has_next && next / 10 > code / 10) {
            p = right_start;
            if (!evaluate(p, right, false, code / 10, depth)) return false;
            // The sub-chain has moved p, so the operator that follows is looked up anew for the
            // test at the loop's end.
            q = p;
            has_next = read_operator(q, next);
        }
        if (!apply(code, out, right)) return false;
        applied = true;
        // Only q has passed the next operator; p still stands before it, so the calling chain can
        // read it itself.
        if (caller >= 0 && has_next && next / 10 <= caller) return true;
    }
}

}  // namespace

bool EvaluateExpression(const char*& text, double& out) {
    return evaluate(text, out, false, -1, 0);
}

std::string& EvaluateExpressions(std::string& text) {
    std::string result;
    const char* p = text.c_str();
    while (*p) {
        char c = *p;
        if (c == '+' || c == '-' || c == '(' || std::isdigit(static_cast<unsigned char>(c))) {
            const char* start = p;
            double value = 0;
            if (EvaluateExpression(p, value)) {
                result += FormatSignificant(value, 8);
                continue;
            }
            // A failure on the first character, as on the + of "a+b", leaves p in place; the step
            // keeps the loop from standing still.
            if (p <= start) p = start + 1;
            result.append(start, p);
            continue;
        }
        result += c;
        ++p;
    }
    text = std::move(result);
    return text;
}

std::string& ExpandSiSuffixes(std::string& text) {
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            result += text[i++];
            continue;
        }
        size_t start = i;
        while (i < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
            ++i;
        double value = 0;
        // The run may hold several points; ParseSiNumber decides whether it is a number. If not,
        // the run is copied unchanged and the suffix follows as an ordinary character in the next
        // round.
        if (i < text.size() && std::strchr("MkG", text[i]) &&
            ParseSiNumber(text.substr(start, i + 1 - start), value, false)) {
            result += format_fixed(value, 6);
            ++i;
        } else {
            result.append(text, start, i - start);
        }
    }
    text = std::move(result);
    return text;
}

}  // namespace ferrant::talvor
