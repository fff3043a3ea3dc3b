// The suite's message exception: an exception that carries one text and reports it in a
// message box. The raisers build the text (formatted, from a string resource, or with
// the text of a causing exception appended) and throw.
#pragma once

#include <exception>
#include <span>
#include <string>

#include "platform/win/resource_format.h"

namespace ferrant::talvor {

class CMsgException : public std::exception {
  public:
    explicit CMsgException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }
    // Copies the message into `buffer`, cut to fit with its terminating zero; true.
    bool GetErrorMessage(std::span<char> buffer) const;
    // A box with the message.
    void ReportError() const;

  private:
    std::string message_;
};

// The text of any exception, at most `max_chars` characters.
std::string ErrorMessageOf(const std::exception& e, size_t max_chars);
// The box a caught exception reports itself with.
void ReportException(const std::exception& e);

[[noreturn]] void ThrowMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A null cause counts as one with an empty message.
[[noreturn]] void ThrowMessageWithCause(const char* format, const std::exception* cause, ...)
    __attribute__((format(printf, 1, 3)));
// Appends " " and the cause's message (at most 511 characters) to a text that is not empty.
[[noreturn]] void ThrowWithCause(std::string text, const std::exception& cause);

// String resource `id` as the format; a resource that is missing or whose conversions do
// not fit the arguments gives an empty text.
template <typename... A>
[[noreturn]] void ThrowResourceMessage(unsigned id, A... args) {
    throw CMsgException(platform::win::format_resource(id, "", args...));
}

template <typename... A>
[[noreturn]] void ThrowResourceMessageWithCause(unsigned id, const std::exception& cause,
                                                A... args) {
    ThrowWithCause(platform::win::format_resource(id, "", args...), cause);
}

}  // namespace ferrant::talvor
