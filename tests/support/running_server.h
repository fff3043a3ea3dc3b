// A started server program on a free port in its own folder, for end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scpi_client.h"
#include "tests/support/server_process.h"

namespace ferrant::test {

struct RunningServer {
    // Starts `binary` with "port=<free port>" plus `extraIni` lines in its ini file.
    explicit RunningServer(const std::string& binary, const std::string& extraIni = "",
                           const std::vector<std::string>& args = {},
                           const std::vector<std::string>& env = {})
        : port(free_port()) {
        process = std::make_unique<ServerProcess>(binary, dir,
                                                  "port=" + std::to_string(port) + "\n" + extraIni);
        started = process->start(args, env) && process->wait_listening(port);
    }

    // A client connected to this server (check `connected()`).
    std::unique_ptr<ScpiClient> client() const {
        auto c = std::make_unique<ScpiClient>();
        c->connect(port);
        return c;
    }

    TempDir dir;
    uint16_t port;
    std::unique_ptr<ServerProcess> process;
    bool started = false;
};

}  // namespace ferrant::test
