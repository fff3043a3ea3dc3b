// Helpers shared by the library's source files; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "scpi/scpi.h"

namespace scpi {

// --- Header matching (pattern.cpp) --------------------------------------------------

// Length of the obligatory (upper-case) part of a mnemonic in short/long notation; a
// mnemonic without lower-case letters, or with only lower-case ones, is all obligatory.
size_t ShortLength(std::string_view mnemonic);

inline char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

// True when `text` is the short or the complete long form of `mnemonic`, ignoring case.
bool MnemonicMatches(std::string_view mnemonic, std::string_view text);

std::shared_ptr<const CommandIndex> BuildIndex(std::span<const CommandRow> commands);
// The first row whose pattern matches `header` (null when none); sets ctx.suffixes.
const CommandRow* MatchHeader(Context& ctx, std::string_view header);

// --- Lexer (lexer.cpp) --------------------------------------------------------------

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline std::string_view TrimStart(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    return text;
}

inline std::string_view TrimEnd(std::string_view text) {
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

inline std::string_view Trim(std::string_view text) {
    return TrimEnd(TrimStart(text));
}

// Position of the first character for which `isStop` holds outside quoted text, or
// text.size(). A doubled quote inside closes and reopens the text: the scan ends the same.
template <typename Stop>
size_t FindOutsideQuotes(std::string_view text, Stop isStop) {
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            size_t close = text.find(c, i + 1);
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else if (isStop(c)) {
            return i;
        } else {
            ++i;
        }
    }
    return text.size();
}
// Takes the next parameter off `params`, without surrounding white space. The ',' after
// it stays in `params`, so a trailing separator still counts as unread. False when
// nothing is left.
bool TakeParameter(std::string_view& params, std::string_view& token);
// Whether a non-empty parameter list holds an empty parameter: nothing (or only white
// space) before its first ',', between two ',' or after its last one.
bool HasEmptyParameter(std::string_view params);

// A decimal (sign, digits, decimals, exponent) or #H/#Q/#B number and what follows it.
struct NumericText {
    enum class Kind : uint8_t { None, Decimal, Based };
    Kind kind = Kind::None;
    int16_t error = 0;   // -222 when the value does not fit
    bool exact = false;  // written as an integer that `integer` holds
    int64_t integer = 0;
    double value = 0;
    std::string_view suffix;  // text after the number, white space removed
};
NumericText LexNumeric(std::string_view token);

struct UnitSuffix {
    Unit unit = Unit::None;
    int exponent = 0;  // power of ten of the multiplier
};
// Looks up a unit suffix ("KHZ", "MV", "DBM", ...); false when unknown.
bool FindUnit(std::string_view suffix, UnitSuffix& out);

// --- Parameters (params.cpp) ----------------------------------------------------------

// Queues a parameter error of the running command and marks the command failed.
void QueueParamError(Context& ctx, int16_t code);

// --- Error queue (errors.cpp) ---------------------------------------------------------

// Empties the queue; the caller holds queueLock.
void ClearQueueLocked(Context& ctx);

}  // namespace scpi
