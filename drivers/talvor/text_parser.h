// The suite's scanner over one line of text: a read position moves through the text
// while tokens, integers and doubles are taken from it; plus the lexer for conditions
// (comparison, logical and arithmetic operators, operands with SI prefixes). Blank means
// the space character only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrant::talvor {

// The SI prefix characters, factor 10^(12 - 3i) at index i; index 4 (no prefix) is a zero.
inline constexpr char kSiPrefixes[11] = {'T', 'G', 'M', 'k', '\0', 'm', 'u', 'n', 'p', 'f', 'a'};
// The index of `c` in kSiPrefixes (case-sensitive), or -1.
int si_prefix_index(char c);
double si_factor(int index);

class CTextParser {
  public:
    explicit CTextParser(char separator = '\t') : separator_(separator) {}

    void Clear();
    void SetText(std::string_view text);  // up to its first zero; position 0
    void SetPos(int index);               // clamped to 0 .. length - 1
    int GetPos() const { return pos_; }
    void Rewind() { pos_ = 0; }
    const std::string& Text() const { return text_; }

    char Next();
    char Peek() const;
    char PeekNonBlank();
    bool SkipSeparators(int count);
    bool SkipSeparators(int count, char separator);
    bool ReadToken(std::string& out, char delimiter);
    // Like ReadToken, but a part in double quotes is copied whole with its quotes.
    bool ReadQuotedToken(std::string& out, char delimiter);
    bool ReadRest(std::string& out);
    bool PeekRest(std::string& out);
    bool SkipToNumber();
    bool ReadLong(int32_t& out, int base);
    bool ReadULong(uint32_t& out, int base);
    bool ReadDouble(double& out);
    bool ReadFloat(float& out);
    bool MatchKeyword(std::string_view keyword);

    // The condition lexer: -1 at the end of the text, 0 when nothing matches, 1 when a
    // token was taken.
    int ReadComparison(int& code);  // "==" 0, "!=" 1, "<" 2, "<=" 3, ">" 4, ">=" 5
    int ReadLogicOp(int& code);     // "AND" 6, "OR" 7, "XOR" 8, without regard to case
    int ReadArithOp(char& op);      // '*', '+', '-', '/', '^'
    int ReadOperand(std::string& word, double& value, bool& is_word);
    int ReadStringOperand(std::string& word, std::string& quoted, bool& is_word);

  private:
    void skip_blanks();
    bool at_end() const { return pos_ >= int(text_.size()); }
    std::string_view rest() const { return std::string_view(text_).substr(size_t(pos_)); }
    bool read_token(std::string& out, char delimiter, bool keep_quoted);
    bool read_integer(int64_t& out, int base, bool as_unsigned);
    void read_word(std::string& word);

    std::string text_;
    char separator_;
    int pos_ = 0;
};

}  // namespace ferrant::talvor
