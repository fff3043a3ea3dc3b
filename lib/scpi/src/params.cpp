// Parameter functions: each takes the next parameter of the running command, checks its
// type and queues the standard error of a wrong or missing one.
#include <cfloat>
#include <cmath>
#include <limits>

#include "internal.h"

namespace scpi {

// Each parameter function takes a token off ctx.params, converts it and writes its output only on
// success. Every refusal passes through here and sets paramError, which stops Execute from adding
// a general error on top. An absent optional parameter also returns false, but queues nothing and
// leaves paramError alone; that is how a handler can tell it from a wrong one. A refused token has
// been consumed and is not put back.
void QueueParamError(Context& ctx, int16_t code) {
    ctx.paramError = true;
    ErrorPush(ctx, code);
}

namespace {

bool Fail(Context& ctx, int16_t code) {
    QueueParamError(ctx, code);
    return false;
}

// Takes the next parameter; an absent one queues -109 when it is mandatory.
bool Take(Context& ctx, std::string_view& token, bool mandatory) {
    // An empty token, as between the commas of "1,,2", counts as absent. Success therefore
    // guarantees a non-empty token, which callers rely on when they call token.front().
    if (TakeParameter(ctx.params, token) && !token.empty()) return true;
    if (mandatory) QueueParamError(ctx, -109);
    return false;
}

// Lexes a number; `units` allows a unit suffix, whose multiplier is then applied.
bool ReadNumber(Context& ctx, std::string_view token, bool units, NumericText& num, Unit& unit) {
    num = LexNumeric(token);
    unit = Unit::None;
    if (num.kind == NumericText::Kind::None) return Fail(ctx, -104);
    // Comes before the suffix checks, so a number that is too large reports -222 even if its
    // suffix is wrong too.
    if (num.error != 0) return Fail(ctx, num.error);
    if (num.suffix.empty()) return true;
    // Based numbers never take a unit: "#H1F V" gives -138 even where units are allowed.
    if (!units || num.kind == NumericText::Kind::Based) return Fail(ctx, -138);
    UnitSuffix suffix;
    if (!FindUnit(num.suffix, suffix)) return Fail(ctx, -131);
    // Indexed by the size of the exponent, so it must reach the largest one in the lexer's prefix
    // table, now 18 in both directions.
    constexpr double kPowers[] = {1,    1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    // Dividing keeps "100 MV" at exactly 0.1.
    double power = kPowers[suffix.exponent < 0 ? -suffix.exponent : suffix.exponent];
    num.value = suffix.exponent < 0 ? num.value / power : num.value * power;
    // The number alone may fit and still overflow once scaled, as "1E300 EXHZ" does.
    if (std::isinf(num.value)) return Fail(ctx, -222);
    // The integer field still holds the unscaled number: for "5 KHZ" it is 5 while the value is
    // 5000.
    num.exact = false;
    unit = suffix.unit;
    return true;
}

// Applies the multiplier but drops the unit, so "100 MV" gives 0.1; ParamNumber is the function
// that passes the unit on.
bool ReadReal(Context& ctx, double& out, bool mandatory) {
    std::string_view token;
    if (!Take(ctx, token, mandatory)) return false;
    NumericText num;
    Unit unit;
    if (!ReadNumber(ctx, token, true, num, unit)) return false;
    out = num.value;
    return true;
}

// An integer in [min, max]: integer text, #H/#Q/#B, or a decimal with an integral value.
bool ReadInteger(Context& ctx, int64_t min, int64_t max, int64_t& out, bool mandatory) {
    std::string_view token;
    if (!Take(ctx, token, mandatory)) return false;
    NumericText num;
    Unit unit;
    if (!ReadNumber(ctx, token, false, num, unit)) return false;
    int64_t value;
    // The exact integer is preferred because the double would round values beyond 2^53. Text such
    // as "1E3" takes the other branch and gives 1000, while "1.5" is refused with -104.
    if (num.exact) {
        value = num.integer;
    } else {
        if (std::trunc(num.value) != num.value) return Fail(ctx, -104);
        // 2^63 is exact as a double; every integral double below it converts safely.
        if (num.value < -0x1p63 || num.value >= 0x1p63) return Fail(ctx, -222);
        value = static_cast<int64_t>(num.value);
    }
    // The caller's bounds are inclusive and are checked in 64 bits, so 3000000000 fails for
    // ParamInt32 before it could be narrowed.
    if (value < min || value > max) return Fail(ctx, -222);
    out = value;
    return true;
}

struct SpecialName {
    std::string_view name;
    Special special;
    double value;
};

// Upper case marks the short form: "MIN" and "MINIMUM" match, "MINI" does not. The first five
// carry 0 as a filler, so a caller must look at the special field before using the value.
constexpr SpecialName kSpecials[] = {
    {"MINimum", Special::Minimum, 0},
    {"MAXimum", Special::Maximum, 0},
    {"DEFault", Special::Default, 0},
    {"UP", Special::Up, 0},
    {"DOWN", Special::Down, 0},
    {"NAN", Special::Nan, std::numeric_limits<double>::quiet_NaN()},
    {"INFinity", Special::Inf, std::numeric_limits<double>::infinity()},
    {"NINF", Special::NegInf, -std::numeric_limits<double>::infinity()},
};

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool ParamNumber(Context& ctx, Number& out, bool mandatory) {
    std::string_view token;
    if (!Take(ctx, token, mandatory)) return false;
    // No number starts with a letter, so such a token is tried as a special name first. An
    // unmatched one goes on to ReadNumber, which refuses it with -104.
    if (IsLetter(token.front())) {
        for (const SpecialName& special : kSpecials) {
            if (MnemonicMatches(special.name, token)) {
                out = Number{special.value, Unit::None, special.special};
                return true;
            }
        }
    }
    NumericText num;
    Unit unit;
    if (!ReadNumber(ctx, token, true, num, unit)) return false;
    out = Number{num.value, unit, Special::None};
    return true;
}

bool ParamDouble(Context& ctx, double& out, bool mandatory) {
    return ReadReal(ctx, out, mandatory);
}

bool ParamFloat(Context& ctx, float& out, bool mandatory) {
    double value;
    if (!ReadReal(ctx, value, mandatory)) return false;
    // Converting a double beyond the float range is undefined, so 1E39 is refused here first.
    if (std::fabs(value) > FLT_MAX) return Fail(ctx, -222);
    out = static_cast<float>(value);
    return true;
}

bool ParamInt32(Context& ctx, int32_t& out, bool mandatory) {
    int64_t value;
    if (!ReadInteger(ctx, INT32_MIN, INT32_MAX, value, mandatory)) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool ParamInt64(Context& ctx, int64_t& out, bool mandatory) {
    return ReadInteger(ctx, INT64_MIN, INT64_MAX, out, mandatory);
}

bool ParamBool(Context& ctx, bool& out, bool mandatory) {
    std::string_view token;
    if (!Take(ctx, token, mandatory)) return false;
    if (EqualNoCase(token, "ON") || EqualNoCase(token, "OFF")) {
        out = EqualNoCase(token, "ON");
        return true;
    }
    NumericText num;
    Unit unit;
    if (!ReadNumber(ctx, token, false, num, unit)) return false;
    // Any non-zero number is true, including 0.5 and -1; a unit suffix was already refused with
    // -138.
    out = num.value != 0;
    return true;
}

bool ParamChoice(Context& ctx, std::span<const Choice> choices, int32_t& out, bool mandatory) {
    std::string_view token;
    if (!Take(ctx, token, mandatory)) return false;
    bool mnemonic = IsLetter(token.front());
    // Separates a wrong type from an unknown name: "12" or a quoted string gives -104, while a
    // well-formed name not in the list gives -224.
    for (char c : token) mnemonic = mnemonic && (IsLetter(c) || (c >= '0' && c <= '9') || c == '_');
    if (!mnemonic) return Fail(ctx, -104);
    for (const Choice& choice : choices) {
        // Entries with a null name are skipped, and the first matching entry wins.
        if (choice.name != nullptr && MnemonicMatches(choice.name, token)) {
            out = choice.value;
            return true;
        }
    }
    return Fail(ctx, -224);
}

bool ParamString(Context& ctx, std::string& out, bool mandatory) {
    std::string_view token;
    if (!Take(ctx, token, mandatory)) return false;
    char quote = token.front();
    if (!IsQuote(quote)) return Fail(ctx, -104);
    std::string text;
    // Starts after the opening quote. A doubled quote stands for one, so 'it''s' becomes it's, and
    // only a single quote at the very end of the token completes the string. A missing closing
    // quote, or a lone quote as the whole token, runs out of the loop and gives -151.
    for (size_t i = 1; i < token.size(); ++i) {
        if (token[i] != quote) {
            text += token[i];
        } else if (i + 1 < token.size() && token[i + 1] == quote) {
            text += quote;
            ++i;
        } else if (i + 1 == token.size()) {
            out = std::move(text);
            return true;
        } else {
            break;  // text after the closing quote
        }
    }
    return Fail(ctx, -151);
}

bool ParamCharacters(Context& ctx, std::string_view& out, bool mandatory) {
    std::string_view token;
    if (!Take(ctx, token, mandatory)) return false;
    // The raw token is handed out, quotes included, as a view into the message text; a handler
    // that keeps it longer must copy it.
    out = token;
    return true;
}

// Execute calls this after the handler to detect surplus parameters. Reading one value from "1,"
// leaves the comma, which counts as surplus.
bool HasParameter(const Context& ctx) {
    return !TrimStart(ctx.params).empty();
}

}  // namespace scpi
