// Fuzz target of the TCP command-end search: the receive loop cuts a client's bytes into
// commands with it, so cutting any input that way must give non-empty pieces that end
// in a terminator and add up to a prefix of the input, with no terminator left after it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/scpi/tcp_com.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (;;) {
        const size_t end = find_command_end(rest);
        if (end == 0) break;
        if (end > rest.size()) std::abort();
        // The terminator is the piece's last byte, or a CR before the LF or NUL that ends it.
        const std::string_view piece = rest.substr(0, end);
        const size_t first = piece.find_first_of("\n;\r");
        const bool pair = end >= 2 && piece[end - 2] == '\r' &&
                          (piece[end - 1] == '\n' || piece[end - 1] == '\0');
        if (first != end - 1 && !(pair && first == end - 2)) std::abort();
        rest.remove_prefix(end);
    }
    if (rest.find_first_of("\n;\r") != std::string_view::npos) std::abort();
    return 0;
}
