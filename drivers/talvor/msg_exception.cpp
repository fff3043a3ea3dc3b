// The message exception and its raisers.
#include "drivers/talvor/msg_exception.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drivers/talvor/app_message_box.h"
#include "platform/win/message_box.h"

namespace ferrant::talvor {
namespace {

// The arguments are walked twice, once to measure and once to write. The measuring pass uses a
// copy because a va_list that vsnprintf has consumed cannot be used again. An empty or failed
// result gives an empty string.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // One byte more than the measured length, for the zero that vsnprintf writes; the resize below
    // drops it. A text of 2 characters takes 3 bytes, then shrinks to 2.
    std::string out(n > 0 ? size_t(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size(), format, args);
#pragma GCC diagnostic pop
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

}  // namespace

bool CMsgException::GetErrorMessage(std::span<char> buffer) const {
    if (buffer.empty()) return true;
    // The check above keeps size() - 1 from wrapping round. A buffer of 8 takes at most 7
    // characters and the zero.
    size_t n = std::min(message_.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), message_.data(), n);
    buffer[n] = '\0';
    return true;
}

void CMsgException::ReportError() const {
    ReportException(*this);
}

std::string ErrorMessageOf(const std::exception& e, size_t max_chars) {
    std::string text = e.what();
    if (text.size() > max_chars) text.resize(max_chars);
    return text;
}

void ReportException(const std::exception& e) {
    AppMessageBox(e.what(), platform::win::MB_OK);
}

void ThrowMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    throw CMsgException(std::move(text));
}

namespace {

// A missing cause has an empty message.
[[noreturn]] void throw_with(std::string text, const std::exception* cause) {
    // An empty text stays empty, even with a cause. With a null cause the blank is still added, so
    // "Failed" becomes "Failed ".
    if (!text.empty()) text += " " + (cause ? ErrorMessageOf(*cause, 511) : std::string());
    throw CMsgException(std::move(text));
}

}  // namespace

void ThrowWithCause(std::string text, const std::exception& cause) {
    throw_with(std::move(text), &cause);
}

void ThrowMessageWithCause(const char* format, const std::exception* cause, ...) {
    va_list args;
    // va_start must name the last fixed parameter, which here is the cause and not the format.
    va_start(args, cause);
    std::string text = vformat(format, args);
    va_end(args);
    throw_with(std::move(text), cause);
}

}  // namespace ferrant::talvor
