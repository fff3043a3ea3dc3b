// Resource names the VISA layer opens, split into what opening them needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrant::platform::visa {

struct Resource {
    enum class Kind { tcp_socket, serial };
    Kind kind = Kind::tcp_socket;
    std::string host;    // tcp_socket
    uint16_t port = 0;   // tcp_socket
    std::string device;  // serial: the terminal device's path
};

// "TCPIP[n]::host::port::SOCKET", "ASRL<n>[::INSTR]" (n >= 1, device /dev/ttyS<n-1>)
// or "ASRL/dev/...[::INSTR]"; keywords in any case. Nothing for any other text.
std::optional<Resource> parse_resource(std::string_view name);

}  // namespace ferrant::platform::visa
