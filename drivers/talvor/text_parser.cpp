// The scanner and the condition lexer.
#include "drivers/talvor/text_parser.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "drivers/talvor/decimal.h"

namespace ferrant::talvor {
namespace {

// A sign or point counts even with no digit behind it, so a scan that starts here can still fail.
bool starts_number(char c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// Operators end a word as a blank does, so "a-b" gives the word "a" and leaves '-' for
// ReadArithOp. A tab does not end a word; read_word trims it at the edges.
bool ends_word(char c) {
    return c == '\0' || std::strchr(" !*+-/<=>^", c) != nullptr;
}

}  // namespace

int si_prefix_index(char c) {
    // The table holds a zero at index 4, which would otherwise match as a prefix.
    if (c == '\0') return -1;
    for (int i = 0; i < 11; ++i)
        if (kSiPrefixes[i] == c) return i;
    return -1;
}

double si_factor(int index) {
    // Index 0 gives 1e12, index 4 gives 1 and index 10 gives 1e-18.
    return std::pow(10.0, 12 - 3 * index);
}

void CTextParser::Clear() {
    text_.clear();
    pos_ = 0;
}

void CTextParser::SetText(std::string_view text) {
    // Cutting at the first zero keeps zeros out of text_, so a '\0' from Next or Peek can only
    // mean the end of the text.
    text_ = std::string(text.substr(0, text.find('\0')));
    pos_ = 0;
}

void CTextParser::SetPos(int index) {
    // Reading can move pos_ to the full length, but SetPos cannot: an end position from GetPos,
    // when set again, lands on the last character.
    int last = text_.empty() ? 0 : int(text_.size()) - 1;
    pos_ = index < 0 ? 0 : index > last ? last : index;
}

char CTextParser::Next() {
    return at_end() ? '\0' : text_[size_t(pos_++)];
}

char CTextParser::Peek() const {
    return at_end() ? '\0' : text_[size_t(pos_)];
}

void CTextParser::skip_blanks() {
    while (!at_end() && text_[size_t(pos_)] == ' ') ++pos_;
}

// Unlike Peek, this moves the position past the blanks.
char CTextParser::PeekNonBlank() {
    skip_blanks();
    return Peek();
}

bool CTextParser::SkipSeparators(int count) {
    return SkipSeparators(count, separator_);
}

// Each round skips blanks and at most one separator; a missing separator is no error. Only
// reaching the end of the text fails, and then the position is restored. Blanks behind the last
// separator are not skipped.
bool CTextParser::SkipSeparators(int count, char separator) {
    int saved = pos_;
    for (int i = 0; i < count; ++i) {
        skip_blanks();
        if (!at_end() && text_[size_t(pos_)] == separator) ++pos_;
    }
    if (at_end()) {
        pos_ = saved;
        return false;
    }
    return true;
}

// The delimiter that ends a token stays in the text, and the next call skips it first. "a\t\tb"
// therefore gives "a", an empty token and "b". A line end also stops the token, and the next call
// skips it only if it is the delimiter.
bool CTextParser::read_token(std::string& out, char delimiter, bool keep_quoted) {
    out.clear();
    if (!SkipSeparators(1, delimiter)) return false;
    bool quoted = false;
    while (!at_end()) {
        char c = text_[size_t(pos_)];
        // Between quotes, delimiters and line ends are copied like other characters; without a
        // closing quote the token runs to the end of the text.
        if (keep_quoted && c == '"') quoted = !quoted;
        if (!quoted && (c == delimiter || c == '\r' || c == '\n')) break;
        out += c;
        ++pos_;
    }
    return true;
}

bool CTextParser::ReadToken(std::string& out, char delimiter) {
    return read_token(out, delimiter, false);
}

bool CTextParser::ReadQuotedToken(std::string& out, char delimiter) {
    return read_token(out, delimiter, true);
}

bool CTextParser::ReadRest(std::string& out) {
    skip_blanks();
    if (at_end()) return false;
    out = std::string(rest());
    pos_ = int(text_.size());
    return true;
}

// Success means `out` has at least one character, which ParseSiNumber relies on. At most 255
// characters are copied.
bool CTextParser::PeekRest(std::string& out) {
    int saved = pos_;
    if (!SkipSeparators(1)) return false;
    out = std::string(rest().substr(0, 255));
    pos_ = saved;
    return true;
}

// When no number start is found, the position stays at the end of the text and is not restored.
bool CTextParser::SkipToNumber() {
    while (!at_end() && !starts_number(text_[size_t(pos_)])) ++pos_;
    if (at_end()) return false;
    size_t p = size_t(pos_);
    // Joins a sign to a number one blank away by copying the sign over the blank: "- 5" becomes
    // "--5" with the position on the second '-', so "-5" is read. This changes what Text()
    // returns, but not its length, so saved positions still fit.
    if ((text_[p] == '+' || text_[p] == '-') && p + 1 < text_.size() && text_[p + 1] == ' ') {
        text_[p + 1] = text_[p];
        ++pos_;
    }
    return true;
}

// The 64-bit result holds both the signed and the unsigned 32-bit range; the callers narrow it. A
// failed scan leaves the position at the character SkipToNumber found.
bool CTextParser::read_integer(int64_t& out, int base, bool as_unsigned) {
    if (!SkipToNumber()) return false;
    auto n = as_unsigned ? scan_ulong(rest(), base) : scan_long(rest(), base);
    if (!n) return false;
    out = n->value;
    pos_ += int(n->length);
    return true;
}

bool CTextParser::ReadLong(int32_t& out, int base) {
    int64_t v = 0;
    if (!read_integer(v, base, false)) return false;
    out = int32_t(v);
    return true;
}

bool CTextParser::ReadULong(uint32_t& out, int base) {
    int64_t v = 0;
    if (!read_integer(v, base, true)) return false;
    out = uint32_t(v);
    return true;
}

bool CTextParser::ReadDouble(double& out) {
    if (!SkipToNumber()) return false;
    // `out` keeps its value when no number start is found, but becomes 0 when one is found and the
    // scan fails.
    out = 0;
    auto n = scan_decimal(rest());
    if (!n) return false;
    out = n->value;
    pos_ += int(n->length);
    return true;
}

bool CTextParser::ReadFloat(float& out) {
    // Starting from the old value preserves it when ReadDouble finds no number start, as `out` is
    // assigned in either case.
    double d = out;
    bool taken = ReadDouble(d);
    out = float(d);
    return taken;
}

// Compares without regard to case and to blanks on either side, so keyword "start freq" matches
// "StartFreq 5" and leaves the position before " 5". No word end is required after the match. A
// failure restores the position.
bool CTextParser::MatchKeyword(std::string_view keyword) {
    int saved = pos_;
    size_t k = 0;
    auto skippable = [&](char c) { return c == ' ' || c == separator_; };
    while (!at_end() && skippable(text_[size_t(pos_)])) ++pos_;
    while (k < keyword.size() && skippable(keyword[k])) ++k;
    if (at_end() || k == keyword.size()) {
        pos_ = saved;
        return false;
    }
    for (;;) {
        while (k < keyword.size() && keyword[k] == ' ') ++k;
        if (k == keyword.size()) break;
        skip_blanks();
        if (at_end() || text_[size_t(pos_)] == separator_) break;
        if (std::tolower(static_cast<unsigned char>(text_[size_t(pos_)])) !=
            std::tolower(static_cast<unsigned char>(keyword[k])))
            break;
        ++pos_;
        ++k;
    }
    if (k == keyword.size()) return true;
    pos_ = saved;
    return false;
}

int CTextParser::ReadComparison(int& code) {
    skip_blanks();
    if (at_end()) return -1;
    // The two-character tokens must come first; otherwise "<=" would be taken as "<" and leave "="
    // behind. codes runs parallel to this list.
    static constexpr std::string_view tokens[] = {"<=", ">=", "==", "!=", "<", ">"};
    static constexpr int codes[] = {3, 5, 0, 1, 2, 4};
    for (size_t i = 0; i < std::size(tokens); ++i) {
        if (rest().starts_with(tokens[i])) {
            code = codes[i];
            pos_ += int(tokens[i].size());
            return 1;
        }
    }
    return 0;
}

int CTextParser::ReadLogicOp(int& code) {
    skip_blanks();
    if (at_end()) return -1;
    static constexpr std::string_view words[] = {"AND", "OR", "XOR"};
    for (size_t i = 0; i < std::size(words); ++i) {
        std::string_view r = rest().substr(0, words[i].size());
        bool same = r.size() == words[i].size();
        for (size_t j = 0; same && j < r.size(); ++j)
            same = std::toupper(static_cast<unsigned char>(r[j])) == words[i][j];
        if (same) {
            // Continues the numbering after the comparison codes 0 to 5.
            code = 6 + int(i);
            pos_ += int(words[i].size());
            return 1;
        }
    }
    return 0;
}

int CTextParser::ReadArithOp(char& op) {
    skip_blanks();
    if (at_end()) return -1;
    char c = text_[size_t(pos_)];
    // strchr would also match a zero, but SetText keeps zeros out of the text.
    if (!std::strchr("*+-/^", c)) return 0;
    op = c;
    ++pos_;
    return 1;
}

void CTextParser::read_word(std::string& word) {
    int start = pos_;
    while (!at_end() && !ends_word(text_[size_t(pos_)])) ++pos_;
    std::string_view w = std::string_view(text_).substr(size_t(start), size_t(pos_ - start));
    while (!w.empty() && std::isspace(static_cast<unsigned char>(w.front()))) w.remove_prefix(1);
    while (!w.empty() && std::isspace(static_cast<unsigned char>(w.back()))) w.remove_suffix(1);
    word = std::string(w);
}

int CTextParser::ReadOperand(std::string& word, double& value, bool& is_word) {
    skip_blanks();
    if (at_end()) return -1;
    // A sign starts a number here, so the caller must alternate operands and operators: in "5-3",
    // ReadArithOp has to take the '-' before the next operand is read, or that operand is -3.
    if (starts_number(text_[size_t(pos_)])) {
        auto n = scan_decimal(rest());
        value = n ? n->value : 0;
        if (n) pos_ += int(n->length);
        int after_number = pos_;
        skip_blanks();
        // The prefix may follow after blanks: "2.5 k" gives 2500. Only one character is checked,
        // so "5 mA" gives 0.005 and leaves "A".
        int prefix = at_end() ? -1 : si_prefix_index(text_[size_t(pos_)]);
        if (prefix >= 0) {
            value *= si_factor(prefix);
            ++pos_;
        } else {
            // Without a prefix, the blanks skipped while looking for one are given back.
            pos_ = after_number;
        }
        is_word = false;
        return 1;
    }
    read_word(word);
    is_word = true;
    // The word is empty when the position is on an operator character; nothing is taken then.
    return word.empty() ? 0 : 1;
}

int CTextParser::ReadStringOperand(std::string& word, std::string& quoted, bool& is_word) {
    skip_blanks();
    if (at_end()) return -1;
    if (text_[size_t(pos_)] == '"') {
        size_t close = text_.find('"', size_t(pos_) + 1);
        // Without a closing quote the operand runs to the end of the text. An empty pair of quotes
        // still counts as taken, unlike an empty word.
        size_t end = close == std::string::npos ? text_.size() : close;
        quoted = text_.substr(size_t(pos_) + 1, end - size_t(pos_) - 1);
        pos_ = int(close == std::string::npos ? end : end + 1);
        is_word = false;
        return 1;
    }
    read_word(word);
    is_word = true;
    return word.empty() ? 0 : 1;
}

}  // namespace ferrant::talvor
