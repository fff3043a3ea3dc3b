// The suite's arithmetic expression evaluator and the text rewrites built on it.
#pragma once

#include <string>

namespace ferrant::talvor {

// Parentheses nested deeper than this make an expression fail.
inline constexpr int kMaxExpressionDepth = 64;

// Evaluates the expression at `text`, moving `text` along it. Operators, loosest first:
// comparisons < <= > >= == != (1 or 0), && ||, + -, / *, ^; equal strengths apply left to
// right, tighter ones first, and no blank may stand before an operator. Operands: numbers, "(...)"
// and "log(...)". A lone operand (also "(5)") is no expression and gives false, as do a division by
// zero and the log of a value not above 0.
bool EvaluateExpression(const char*& text, double& out);

// Replaces every expression in `text` by its value with 8 significant digits; returns it.
std::string& EvaluateExpressions(std::string& text);

// Replaces every number followed by "M", "k" or "G" by its value written "%f"; returns it.
std::string& ExpandSiSuffixes(std::string& text);

}  // namespace ferrant::talvor
