// Resource-name parsing: the board number after the interface keyword is accepted and
// not used for TCP; for ASRL it names the port.
#include "platform/visa/resource.h"

#include <cctype>
#include <charconv>

namespace ferrant::platform::visa {
namespace {

constexpr std::string_view kSeparator = "::";

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Takes `keyword` from the front of `text`, ignoring case.
bool take_keyword(std::string_view& text, std::string_view keyword) {
    if (!same_word(text.substr(0, keyword.size()), keyword)) return false;
    text.remove_prefix(keyword.size());
    return true;
}

// Takes a decimal number from the front of `text`; false when there is none or it
// does not fit.
bool take_number(std::string_view& text, uint32_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

// Takes the text up to the next "::" (or all of it).
std::string_view take_field(std::string_view& text) {
    size_t end = text.find(kSeparator);
    std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return field;
}

std::optional<Resource> parse_tcp(std::string_view rest) {
    uint32_t board = 0;
    if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0])) &&
        !take_number(rest, board))
        return std::nullopt;
    if (!take_keyword(rest, kSeparator)) return std::nullopt;
    std::string_view host = take_field(rest);
    if (host.empty() || !take_keyword(rest, kSeparator)) return std::nullopt;
    uint32_t port = 0;
    if (!take_number(rest, port) || port == 0 || port > 65535) return std::nullopt;
    if (!take_keyword(rest, kSeparator) || !same_word(rest, "SOCKET")) return std::nullopt;
    return Resource{Resource::Kind::tcp_socket, std::string(host), static_cast<uint16_t>(port), {}};
}

std::optional<Resource> parse_serial(std::string_view rest) {
    std::string device;
    if (!rest.empty() && rest[0] == '/') {
        device = take_field(rest);
    } else {
        uint32_t board = 0;
        if (!take_number(rest, board) || board == 0) return std::nullopt;
        device = "/dev/ttyS" + std::to_string(board - 1);
    }
    if (!rest.empty() && !(take_keyword(rest, kSeparator) && same_word(rest, "INSTR")))
        return std::nullopt;
    return Resource{Resource::Kind::serial, {}, 0, std::move(device)};
}

}  // namespace

std::optional<Resource> parse_resource(std::string_view name) {
    if (take_keyword(name, "TCPIP")) return parse_tcp(name);
    if (take_keyword(name, "ASRL")) return parse_serial(name);
    return std::nullopt;
}

}  // namespace ferrant::platform::visa
