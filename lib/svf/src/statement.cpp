// Statement reader and tokenizer of the SVF player.
#include "statement.h"

namespace svf {
namespace {

// Turns the host's bytes into statements, and statements into tokens. get() hands out bytes and
// counts lines, next() drops comments and folds white space until a ';', and tokenize() cuts the
// result into words and parenthesised values. Tokens are views, so reading the next statement into
// the same buffer invalidates them.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

int StatementReader::get() {
    int c = pushed_back_;
    if (c >= 0) {
        pushed_back_ = -1;
    } else if (!ended_) {
        c = host_.getbyte(host_.user);
        ended_ = c < 0;
    }
    if (c == '\n') ++current_line_;
    return c;
}

void StatementReader::skip_comment() {
    for (int c = get(); c >= 0 && c != '\n'; c = get()) {
    }
}

StatementReader::Result StatementReader::next() {
    text_.clear();
    bool in_parentheses = false;
    bool blank_pending = false;
    for (;;) {
        int c = get();
        if (c < 0) return text_.empty() ? Result::End : Result::Unterminated;
        if (c == '/') {
            int n = get();
            if (n == '/') {
                skip_comment();
                c = '\n';
            } else if (n >= 0) {
                // get() counts a line feed each time it hands one out, so the one pushed back is
                // uncounted here and counted again later.
                if (n == '\n') --current_line_;
                pushed_back_ = n;
            }
        }
        if (c == '!') {
            skip_comment();
            c = '\n';
        }
        if (c == ';') return Result::Statement;
        if (is_space(c)) {
            // The blank is only noted here and written before the next character, so none leads or
            // trails: "A  B ;" gives "A B".
            blank_pending = !in_parentheses && !text_.empty();
            continue;
        }
        if (text_.empty()) line_ = current_line_;
        if (blank_pending) text_.push_back(' ');
        blank_pending = false;
        text_.push_back(static_cast<char>(c));
        if (c == '(') in_parentheses = true;
        if (c == ')') in_parentheses = false;
    }
}

std::string_view tokenize(std::string_view text, std::vector<Token>& tokens) {
    tokens.clear();
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '(') {
            // Searching for either bracket finds a nested '(' first, which is an error; "()" gives
            // an empty token.
            size_t close = text.find_first_of("()", i + 1);
            if (close == std::string_view::npos || text[close] != ')') {
                return "unbalanced parentheses";
            }
            tokens.push_back({text.substr(i + 1, close - i - 1), true});
            i = close + 1;
        } else if (c == ')') {
            return "unbalanced parentheses";
        } else {
            // A word also ends at a bracket, so "TDI(0F)" gives TDI and 0F.
            size_t end = text.find_first_of(" ()", i);
            if (end == std::string_view::npos) end = text.size();
            tokens.push_back({text.substr(i, end - i), false});
            i = end;
        }
    }
    return {};
}

}  // namespace svf
