// Splits the SVF byte stream into statements and statements into tokens. Comments ("!"
// and "//" to the end of the line) are dropped, white space outside parentheses becomes
// one blank and white space inside them is removed, so a hex value spread over many
// lines arrives as one token. Buffers are kept from statement to statement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "svf/svf.h"

namespace svf {

struct Token {
    std::string_view text;  // without the parentheses
    bool parenthesised = false;
};

class StatementReader {
  public:
    explicit StatementReader(const Host& host) : host_(host) {}

    enum class Result { Statement, End, Unterminated };
    // Reads up to the next ';'. End means only white space and comments were left.
    Result next();
    // The statement last read, without its ';'.
    std::string_view text() const { return text_; }
    // The line (from 1) where that statement starts.
    long line() const { return line_; }

  private:
    int get();
    void skip_comment();

    const Host& host_;
    std::string text_;
    long line_ = 1;
    long current_line_ = 1;
    int pushed_back_ = -1;
    bool ended_ = false;  // the host said -1; it is not asked again
};

// Splits `text` into `tokens` (cleared first). Returns an error message, or an empty
// view on success. Tokens point into `text`.
std::string_view tokenize(std::string_view text, std::vector<Token>& tokens);

}  // namespace svf
