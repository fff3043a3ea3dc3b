// Runs the server's SCPI commands in-process: the parser contexts bound to a test's unit
// list, replies on standard output as for the console, both streams captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "scpi/scpi.h"
#include "server/link/vexa.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/tcp_com.h"

namespace ferrant::test {

// Binds the three contexts to `list` and sends replies to standard output. The handlers'
// shared state is made afresh for each list, one at a time as the TCP thread holds it.
inline command_shared_t& bind_server_contexts(vexa_list_t& list) {
    static std::unique_ptr<command_shared_t> shared;
    shared = std::make_unique<command_shared_t>(list);
    init_tcp_com_VexaList_structure(&list);
    scpi_init_contexts(*shared);
    currentHandle = kConsoleHandle;
    return *shared;
}

struct CommandOutput {
    std::string reply;  // standard output
    std::string log;    // standard error
};

inline CommandOutput run_command(scpi::Context& ctx, std::string_view command) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    scpi::Parse(ctx, command);
    CommandOutput out;
    out.log = ::testing::internal::GetCapturedStderr();
    out.reply = ::testing::internal::GetCapturedStdout();
    return out;
}

}  // namespace ferrant::test
