// The instrument link's own text routine.
#include "drivers/talvor/comm.h"

namespace ferrant::talvor {
namespace {

// The character a backslash and `c` stand for, or 0 when `c` is no such escape.
char simple_escape(char c) {
    switch (c) {
        case '"':
        case '\'':
        case '\\':
            return c;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return 0;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string CComm::ExpandEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (char c = simple_escape(next)) {
            out += c;
            ++i;
        } else if (hex_digit(next) >= 0) {
            // Only the low byte of the code is kept, however many digits follow.
            unsigned code = 0;
            for (; i + 1 < text.size() && hex_digit(text[i + 1]) >= 0; ++i)
                code = (code * 16 + unsigned(hex_digit(text[i + 1]))) & 0xFF;
            out += char(code);
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace ferrant::talvor
