// The TCP thread: accepts clients, frames their byte streams into commands and runs one
// command per pass under the list lock. Replies are collected per command and sent
// without waiting; what the socket does not take is kept for that client, whose next
// commands wait until it has drained, so a slow reader never stalls the others.
#include "server/scpi/tcp_com.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/net/socket.h"
#include "platform/os/clock.h"
#include "server/link/debug_flags.h"
#include "server/link/vexa.h"
#include "server/scpi/binary.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/console.h"
#include "server/scpi/fatal.h"
#include "server/scpi/list_access.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"

namespace net = ferrant::platform::net;
namespace os = ferrant::platform::os;

int currentHandle = kConsoleHandle;
int selectedSerNo = 0;
thread_local std::string lastCommand;

namespace {

std::atomic<vexa_list_t*> vexaListPtr{nullptr};

std::array<fd_buf_t, kMaxClients> fdBuf;
int fdCount = 0;
int lastServed = -1;   // slot served last; the next scan starts after it
std::string replyBuf;  // reply of the running TCP command
std::string scpiBuf;   // traffic dump of the running command
std::vector<char> peekBuf(kClientBufSize + 1);
constexpr size_t kFirstPeek = 4096;

bool dump_out() {
    return debug_on(&scpi_vexa_list()->debugFlags, DBG_OUT);
}

void report(const char* what, int error) {
    pprintf("%s: %s\n", what, net::error_text(error).c_str());
}

[[noreturn]] void fatal_socket(const char* what, int error) {
    report(what, error);
    exit_programm();
}

std::string escaped(std::string_view data) {
    std::string out;
    out.reserve(data.size() + 8);
    for (char c : data) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Log lines quote at most this many characters of a command, then the cut mark.
constexpr size_t kLoggedCommandMax = 200;
constexpr const char* kCutMark = "... (cut)";

// The traffic dump's line: the data cut after `limit` characters and marked behind the
// closing quote.
std::string dump_line(const char* label, std::string_view data, size_t limit = SIZE_MAX) {
    const bool cut = data.size() > limit;
    return std::string(label) + '"' + escaped(data.substr(0, limit)) + '"' + (cut ? kCutMark : "") +
           '\n';
}

// Takes exactly `n` queued bytes from the socket, appending them to `into` when given.
bool take(fd_buf_t& slot, size_t n, std::string* into) {
    while (n > 0) {
        const net::IoResult r = net::receive(slot.fd, std::span<char>(peekBuf.data(), n));
        if (r.value < 0) {
            report("recv", r.error);
            pprintf("recv failed: %d\n", r.error);
            return false;
        }
        if (r.value == 0) return false;
        if (into != nullptr) into->append(peekBuf.data(), static_cast<size_t>(r.value));
        n -= static_cast<size_t>(r.value);
    }
    return true;
}

void overlong_message() {
    pprintf(
        "SCPI ERROR: maximum command length exceeded. Command will not be parsed.\n"
        "Waiting for NEWLINE to continue.");
}

// Sends what the socket takes of the slot's pending reply; false when the connection
// failed.
bool drain(fd_buf_t& slot) {
    const net::IoResult r = net::send_now(slot.fd, slot.pending);
    if (r.value < 0) {
        pprintf("Connection to %s: reply not taken (%s), closing.\n", slot.ip.c_str(),
                net::error_text(r.error).c_str());
        slot.pending.clear();
        return false;
    }
    if (r.value > 0) {
        slot.pending.erase(0, static_cast<size_t>(r.value));
        slot.lastDrainMs = os::now_ms();
    }
    return true;
}

// Hands the collected reply to the socket; the rest waits in the slot.
bool flush_reply(fd_buf_t& slot) {
    if (replyBuf.empty()) return true;
    slot.pending.swap(replyBuf);
    replyBuf.clear();
    slot.lastDrainMs = os::now_ms();
    return drain(slot);
}

bool drain_timed_out(const fd_buf_t& slot) {
    return !slot.pending.empty() && os::now_ms() - slot.lastDrainMs >= kSendTimeoutMs;
}

void execute(fd_buf_t& slot) {
    lastCommand = slot.buf;
    if (debug_on(&scpi_vexa_list()->debugFlags, DBG_IN)) dbgprint("SCPI recv: ", slot.buf);
    const std::string& cmd = slot.buf;
    if (cmd.size() == 2 && cmd[0] >= '0' && cmd[0] <= '3') {
        if (SCPI_Parse_Binary(scpi_context, cmd[0]) > 0) writeNewLine(scpi_context);
    } else {
        scpi::Parse(scpi_context, std::string_view(cmd).substr(0, cmd.size() - 1));
        if (dump_out()) printRecV();
    }
}

// One call takes at most one command from the socket. -1: the client must be closed.
int read_from_client(fd_buf_t& slot) {
    currentHandle = slot.fd;
    size_t want = kFirstPeek;
    net::IoResult r{};
    size_t end = 0;
    for (;;) {
        r = net::peek(slot.fd, std::span<char>(peekBuf.data(), want));
        if (r.value < 0) {
            if (r.error == EAGAIN || r.error == EWOULDBLOCK) return 0;
            report("recv", r.error);
            return -1;
        }
        if (r.value == 0) return -1;
        end = find_command_end(std::string_view(peekBuf.data(), static_cast<size_t>(r.value)));
        // Widen the window only when the small one is full and holds no terminator, so
        // pipelined short commands cost a small peek each.
        if (end != 0 || static_cast<size_t>(r.value) < want || want == kClientBufSize) break;
        want = kClientBufSize;
    }
    const size_t n = static_cast<size_t>(r.value);

    if (slot.discard) {
        // The tail of an overlong line is dropped up to its terminator; what follows
        // it is a new command.
        if (!take(slot, end != 0 ? end : n, nullptr)) return -1;
        if (end != 0) slot.discard = 0;
        return 0;
    }
    if (end == 0) {
        if (slot.buf.size() + n > kMaxCommandLength) {
            slot.buf.clear();
            slot.discard = 1;
            overlong_message();
            return take(slot, n, nullptr) ? 0 : -1;
        }
        return take(slot, n, &slot.buf) ? 0 : -1;
    }
    if (slot.buf.size() + end > kMaxCommandLength) {
        slot.buf.clear();
        overlong_message();
        return take(slot, end, nullptr) ? 0 : -1;
    }
    if (!take(slot, end, &slot.buf)) return -1;
    execute(slot);
    slot.buf.clear();
    return flush_reply(slot) ? 0 : -1;
}

void accept_one(vexa_list_t& list, int listenFd) {
    std::string peer;
    const net::IoResult r = net::accept_client(listenFd, peer);
    if (r.value < 0) {
        if (net::accept_error_is_transient(r.error)) {
            report("accept", r.error);
            return;
        }
        list.listLock.unlock();
        fatal_socket("accept", r.error);
    }
    const int fd = static_cast<int>(r.value);
    if (fdCount >= kMaxClients) {
        pprintf("TCP-Server: Maximum number of clients (%d) exceeded, connection refused.\n",
                kMaxClients);
        char text[128];
        const int len =
            snprintf(text, sizeof text,
                     "%s maximum of %d concurrent connections exceeded, connection refused.\n",
                     "Vexa 1.2", kMaxClients);
        // A fresh socket takes a line at once; the server never waits for a refused peer.
        net::send_now(fd, std::string_view(text, static_cast<size_t>(len)));
        net::close_socket(fd);
        return;
    }
    fd_buf_t& slot = fdBuf[static_cast<size_t>(fdCount)];
    slot.fd = fd;
    slot.buf.clear();
    slot.discard = 0;
    slot.extCalLog = 0;
    slot.pending.clear();
    slot.ip = peer;
    slot.selectedSerNo = list.dev.empty() ? 0 : list.dev.front()->ciSerial;
    ++fdCount;
    pprintf("Connect from host %s, %d client%s connected.\n", peer.c_str(), fdCount,
            fdCount == 1 ? "" : "s");
}

void close_client(int index) {
    fd_buf_t& slot = fdBuf[static_cast<size_t>(index)];
    const int remaining = fdCount - 1;
    pprintf("Connection to %s closed, %d client%s connected.\n", slot.ip.c_str(), remaining,
            remaining == 1 ? "" : "s");
    net::close_socket(slot.fd);
    slot.fd = -1;
    if (index != fdCount - 1) std::swap(slot, fdBuf[static_cast<size_t>(fdCount - 1)]);
    fd_buf_t& freed = fdBuf[static_cast<size_t>(fdCount - 1)];
    freed.buf.clear();
    freed.buf.shrink_to_fit();
    freed.pending.clear();
    freed.pending.shrink_to_fit();
    --fdCount;
}

void serve_client(vexa_list_t& list, int index) {
    fd_buf_t& slot = fdBuf[static_cast<size_t>(index)];
    select_callers_unit(list, slot.selectedSerNo);
    lastServed = index;
    if (read_from_client(slot) < 0) {
        close_client(index);
        return;
    }
    if (!list.dev.empty()) slot.selectedSerNo = selectedSerNo;
}

// Sends what the clients with a pending reply can take and closes those whose reply
// failed or did not move within the time-out. True when a client was closed (slots moved).
bool serve_pending(std::span<const net::WaitEntry> entries) {
    bool closed = false;
    // From the end: closing moves the last slot, which was handled already.
    for (int i = fdCount - 1; i >= 0; --i) {
        fd_buf_t& slot = fdBuf[static_cast<size_t>(i)];
        if (slot.pending.empty()) continue;
        bool ok = !entries[static_cast<size_t>(i) + 1].writable || drain(slot);
        if (ok && drain_timed_out(slot)) {
            pprintf("Connection to %s: reply not taken within %d ms, closing.\n", slot.ip.c_str(),
                    kSendTimeoutMs);
            ok = false;
        }
        if (!ok) {
            close_client(i);
            closed = true;
        }
    }
    return closed;
}

bool any_pending() {
    for (int i = 0; i < fdCount; ++i) {
        if (!fdBuf[static_cast<size_t>(i)].pending.empty()) return true;
    }
    return false;
}

int open_listening_socket(const vexa_list_t& list) {
    const int fd = make_socket(static_cast<uint16_t>(std::atoi(list.port.c_str())));
    const net::IoResult l = net::listen_socket(fd, 1);
    if (l.value < 0) fatal_socket("listen", l.error);
    return fd;
}

void shut_down(int listenFd) {
    for (int i = 0; i < fdCount; ++i) net::close_socket(fdBuf[static_cast<size_t>(i)].fd);
    fdCount = 0;
    net::close_socket(listenFd);
    scpiBuf.clear();
    scpiBuf.shrink_to_fit();
}

}  // namespace

void init_tcp_com_VexaList_structure(vexa_list_t* list) {
    vexaListPtr = list;
}
vexa_list_t* scpi_vexa_list() {
    return vexaListPtr.load();
}

int make_socket(uint16_t port) {
    const net::ListenResult s = net::make_listen_socket(port);
    switch (s.step) {
        case net::ListenStep::None:
            return s.fd;
        case net::ListenStep::Socket:
            fatal_socket("socket", s.error);
        case net::ListenStep::ReuseAddress:
            // SO_REUSEADDR is this system's form of exclusive address use.
            fprintf(stderr, "\nsetsockopt for SO_REUSEADDR failed with error: %d\n", s.error);
            break;
        case net::ListenStep::NoDelay:
            fatal_socket("setIPPROTO_TCP(TCP_NODELAY) failed", s.error);
        case net::ListenStep::Bind:
            fprintf(stderr, "\nmake_socket() error: %d\n", s.error);
            break;
    }
    exit_programm();
}

int select_callers_unit(vexa_list_t& list, int serial) {
    list.selected = 0;
    for (size_t i = 0; i < list.dev.size(); ++i) {
        if (list.dev[i]->ciSerial == serial) {
            list.selected = static_cast<int>(i);
            break;
        }
    }
    if (list.dev.empty()) return 0;
    selectedSerNo = list.dev[static_cast<size_t>(list.selected)]->ciSerial;
    return selectedSerNo;
}

size_t find_command_end(std::string_view data) {
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\n' || c == ';') return i + 1;
        if (c == '\r') {
            if (i + 1 < data.size() && (data[i + 1] == '\n' || data[i + 1] == '\0')) return i + 2;
            return i + 1;
        }
    }
    return 0;
}

size_t SCPI_Write(scpi::Context&, std::string_view data) {
    if (dump_out()) dbgsprintToOutbuf(scpiBuf, "SCPI send: ", data);
    if (currentHandle == kConsoleHandle) return fwrite(data.data(), 1, data.size(), stdout);
    replyBuf.append(data);
    return data.size();
}

int SCPI_Error(scpi::Context&, int16_t code) {
    if (code == -200 && lastCommand.empty()) return 0;
    const std::string line = "\nSCPI ERROR: " + std::to_string(code) + ", \"" +
                             std::string(scpi::ErrorText(code)) + "\", " +
                             dump_line("Last Command ", lastCommand, kLoggedCommandMax);
    fwrite(line.data(), 1, line.size(), stderr);
    return 0;
}

void writeNewLine(scpi::Context& ctx) {
    SCPI_Write(ctx, "\r\n");
}

fd_buf_t* callerSlot() {
    for (int i = 0; i < fdCount; ++i) {
        if (fdBuf[static_cast<size_t>(i)].fd == currentHandle)
            return &fdBuf[static_cast<size_t>(i)];
    }
    return nullptr;
}

uint8_t logExtCalData() {
    const fd_buf_t* slot = callerSlot();
    return slot != nullptr ? slot->extCalLog : 0;
}

void dbgprint(const char* label, std::string_view data) {
    const std::string text = dump_line(label, data);
    fwrite(text.data(), 1, text.size(), stderr);
}

void dbgsprintToOutbuf(std::string& out, const char* label, std::string_view data) {
    if (out.empty()) {
        out = label;
    } else if (out.back() == '\n') {
        out.back() = ' ';
    }
    out += '"';
    out += escaped(data);
    out += "\"\n";
}

void printRecV() {
    if (scpiBuf.empty()) return;
    pprintf("%s", scpiBuf.c_str());
    scpiBuf.clear();
    if (scpiBuf.capacity() > 4096) scpiBuf.shrink_to_fit();
}

void tcpThread(command_shared_t& shared) {
    vexa_list_t& list = shared.list;
    const int listenFd = open_listening_socket(list);
    pprintf("Type \"h\" or \"h?\" for list of terminal shortcut commands.\n\n");
    std::thread console(consoleThread, &list);

    std::vector<net::WaitEntry> entries;
    for (;;) {
        if (list.exitRequest.load() == 1) {
            console.join();
            shut_down(listenFd);
            return;
        }
        // A client with a pending reply is watched for writability only: its next
        // command waits until the reply has drained.
        entries.assign(1, net::WaitEntry{listenFd});
        for (int i = 0; i < fdCount; ++i) {
            const fd_buf_t& slot = fdBuf[static_cast<size_t>(i)];
            const bool pending = !slot.pending.empty();
            entries.push_back(net::WaitEntry{slot.fd, !pending, pending});
        }
        const net::IoResult w = net::wait_sockets(entries, 10);
        if (w.value < 0 && w.error != EINTR) pprintf("ret: %d, %d\n", -1, w.error);
        if (w.value <= 0 && !any_pending()) continue;
        std::lock_guard lock(list.listLock);
        if (serve_pending(entries) || w.value <= 0) continue;
        if (entries[0].readable) {
            accept_one(list, listenFd);
            continue;
        }
        // The scan starts after the slot served last, so no client can starve another.
        for (int k = 1; k <= fdCount; ++k) {
            const int index = (lastServed + k) % fdCount;
            if (entries[static_cast<size_t>(index) + 1].readable) {
                serve_client(list, index);
                break;
            }
        }
    }
}

std::thread start_tcp_thread(vexa_list_t& list) {
    // Bound before the thread starts: acquisition threads queue events from the start.
    auto shared = std::make_unique<command_shared_t>(list);
    scpi_init_contexts(*shared);
    return std::thread([owned = std::move(shared)] { tcpThread(*owned); });
}
