// Result functions: format one result of the running command and write it, after a ","
// when results came before it in the same command.
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "internal.h"

namespace scpi {
namespace {

size_t Write(Context& ctx, std::string_view data) {
    if (data.empty() || ctx.iface == nullptr || ctx.iface->write == nullptr) return 0;
    return ctx.iface->write(ctx, data);
}

size_t Emit(Context& ctx, std::string_view text) {
    size_t n = ctx.results > 0 ? Write(ctx, ",") : 0;
    ++ctx.results;
    ctx.wroteOutput = true;
    return n + Write(ctx, text);
}

// Numbers are formatted behind a spare first byte that takes the separator, so each one
// goes out in a single write.
using NumberBuffer = std::array<char, 40>;

size_t EmitNumber(Context& ctx, NumberBuffer& buf, size_t length) {
    bool separated = ctx.results > 0;
    buf[0] = ',';
    ++ctx.results;
    ctx.wroteOutput = true;
    return Write(ctx,
                 std::string_view(buf.data() + (separated ? 0 : 1), length + (separated ? 1 : 0)));
}

template <typename T>
size_t EmitInteger(Context& ctx, T value) {
    NumberBuffer buf;
    auto [end, ec] = std::to_chars(buf.data() + 1, buf.data() + buf.size(), value);
    return EmitNumber(ctx, buf, static_cast<size_t>(end - buf.data() - 1));
}

// `digits` significant digits in the form of printf's "%.<digits>g".
size_t EmitReal(Context& ctx, double value, int digits) {
    if (!std::isfinite(value)) return Emit(ctx, "NAN");
    NumberBuffer buf;
    auto [end, ec] = std::to_chars(buf.data() + 1, buf.data() + buf.size(), value,
                                   std::chars_format::general, digits);
    return EmitNumber(ctx, buf, static_cast<size_t>(end - buf.data() - 1));
}

}  // namespace

size_t ResultText(Context& ctx, std::string_view text) {
    return Emit(ctx, text);
}

size_t ResultString(Context& ctx, std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return Emit(ctx, quoted);
}

size_t ResultInt32(Context& ctx, int32_t value) {
    return EmitInteger(ctx, value);
}
size_t ResultInt64(Context& ctx, int64_t value) {
    return EmitInteger(ctx, value);
}
size_t ResultUInt32(Context& ctx, uint32_t value) {
    return EmitInteger(ctx, value);
}
size_t ResultBool(Context& ctx, bool value) {
    return Emit(ctx, value ? "1" : "0");
}
size_t ResultDouble(Context& ctx, double value) {
    return EmitReal(ctx, value, 9);
}  // "%.9lg"
size_t ResultFloat(Context& ctx, float value) {
    return EmitReal(ctx, value, 6);
}  // "%g"

size_t ResultRaw(Context& ctx, std::span<const uint8_t> bytes) {
    ctx.results = 0;
    if (bytes.empty()) return 0;
    ctx.wroteOutput = true;
    return Write(ctx, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void ResetResultCount(Context& ctx) {
    ctx.results = 0;
}

}  // namespace scpi
