// The TCP server: up to 32 clients, one command per pass of the select loop under the
// list lock, replies through the parser's write callback. The thread never waits for one
// client: a reply the socket does not take at once is kept and sent as the client reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "scpi/scpi.h"

struct vexa_list_t;
struct command_shared_t;

constexpr int kMaxClients = 32;
constexpr size_t kClientBufSize = 0x100000;  // one slot's command buffer
constexpr size_t kMaxCommandLength = 0xFFFFF;
// The reply handle of console commands; never a socket.
constexpr int kConsoleHandle = -2;
// How long a client's pending reply may stay without any byte taken before the client
// is closed.
constexpr int kSendTimeoutMs = 2000;

struct fd_buf_t {
    int fd = -1;
    std::string buf;  // command bytes received so far
    std::string ip;
    int selectedSerNo = 0;
    uint8_t discard = 0;  // dropping the rest of an overlong line
    uint8_t extCalLog = 0;
    // The rest of a reply the socket did not take; at most one reply, because the
    // client's next command waits until it has drained.
    std::string pending;
    int64_t lastDrainMs = 0;  // when the pending reply last moved
};

// The socket that receives replies while a command runs (kConsoleHandle: stdout).
extern int currentHandle;
// Serial of the unit the running command addresses; the client keeps it afterwards.
extern int selectedSerNo;
// The command this thread is parsing, for the error report. Threads that run no
// commands (acquisition) keep it empty, so their events print nothing.
extern thread_local std::string lastCommand;

// Points `selected` at the unit with `serial` (the first unit when it is gone) and
// makes it the running command's unit (`selectedSerNo`). Returns that unit's serial, 0
// without units. Caller holds listLock.
int select_callers_unit(vexa_list_t& list, int serial);

// Creates the handlers' shared state, binds the parser contexts to it and starts the TCP
// thread, which owns the state from then on. The listening socket is opened by the
// thread itself, and a failure there ends the program.
std::thread start_tcp_thread(vexa_list_t& list);
void tcpThread(command_shared_t& shared);

// The listening socket at `port`; a failing set-up step ends the program.
int make_socket(uint16_t port);

// Parser callbacks of all three contexts.
size_t SCPI_Write(scpi::Context& ctx, std::string_view data);
int SCPI_Error(scpi::Context& ctx, int16_t code);
void writeNewLine(scpi::Context& ctx);

// The slot of the client whose command runs; null for the console and the query loop.
fd_buf_t* callerSlot();
// The external-calibration logging flag of the client whose command runs; 0 for the
// console and the query loop.
uint8_t logExtCalData();

// End of the first command in `data`: the index one past its terminator, or 0 when no
// terminator is in view. LF and ';' end a command; a CR ends it together with an LF or
// NUL right after it, alone otherwise.
size_t find_command_end(std::string_view data);

// Traffic dump: `label` and the data in quotes with CR and LF written as \r and \n.
void dbgprint(const char* label, std::string_view data);
void dbgsprintToOutbuf(std::string& out, const char* label, std::string_view data);
void printRecV();
