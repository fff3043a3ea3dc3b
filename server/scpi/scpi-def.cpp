// Parser contexts, the joined command table, the event push and the fatal stop.
#include "server/scpi/scpi-def.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/os/clock.h"
#include "platform/term/keyboard.h"
#include "server/build_info.h"
#include "server/link/vexa.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/error_push.h"
#include "server/scpi/fatal.h"
#include "server/scpi/list_access.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/selection.h"
#include "server/scpi/tcp_com.h"

scpi::Context scpi_context;
scpi::Context scpi_context_terminal;
scpi::Context scpi_context_loop;

namespace {

std::vector<scpi::CommandRow> join_families() {
    std::vector<scpi::CommandRow> table;
    for (auto family :
         {scpi_common_rows(), scpi_waveform_alias_rows(), scpi_system_rows(),
          scpi_calibration_rows(), scpi_measure_rows(), scpi_trigger_rows(), scpi_waveform_rows(),
          scpi_radar_rows(), scpi_sweep_rows(), scpi_rpower_rows(), scpi_statistics_rows(),
          scpi_mprobe_rows(), scpi_virtual_rows(), scpi_stream_rows()}) {
        table.insert(table.end(), family.begin(), family.end());
    }
    return table;
}

// Whether the query's last node names a binary record (BINary, BINWait, BIN2, "bin").
bool binary_record(std::string_view pattern) {
    const std::string_view node = pattern.substr(pattern.find_last_of(':') + 1);
    return node.size() >= 3 && std::tolower(static_cast<unsigned char>(node[0])) == 'b' &&
           std::tolower(static_cast<unsigned char>(node[1])) == 'i' &&
           std::tolower(static_cast<unsigned char>(node[2])) == 'n';
}

// A handler that ran out of memory: the log line, and "NAN" for a text query that has
// not answered yet; a binary record gets no reply, as when its own buffer cannot grow.
// The parser queues -200.
void report_out_of_memory(scpi::Context& ctx) {
    const std::string_view pattern = ctx.row->pattern;
    pprintf("ERROR:%.*s, out of memory\n", static_cast<int>(pattern.size()), pattern.data());
    if (pattern.ends_with('?') && !binary_record(pattern) && !ctx.wroteOutput) returnNAN(ctx);
}

const scpi::Interface kInterface = {SCPI_Write, SCPI_Error, report_out_of_memory};

}  // namespace

std::span<const scpi::CommandRow> scpi_commands() {
    static const std::vector<scpi::CommandRow> table = join_families();
    return table;
}

void scpi_init_contexts(command_shared_t& shared) {
    const std::array<const char*, 5> idn = {"CORVELLA", "Ferrant", "1.2", build_date(),
                                            build_time()};
    for (scpi::Context* ctx : {&scpi_context, &scpi_context_terminal, &scpi_context_loop}) {
        scpi::Init(*ctx, scpi_commands(), kInterface, idn, &shared);
    }
}

command_shared_t& scpi_shared(scpi::Context& ctx) {
    return *static_cast<command_shared_t*>(ctx.user);
}

vexa_list_t& scpi_list(scpi::Context& ctx) {
    return scpi_shared(ctx).list;
}

// The error callback reports the event on the console when it was raised by a running
// command; on acquisition threads, which run none, it stays silent.
void add_error_to_error_queue(std::string_view text) {
    scpi::ErrorPush(scpi_context, -200, text);
}

void exit_programm() {
    // The console thread is asked to stop but not joined: the process ends here, and a
    // join could wait for a thread that waits for a lock this thread holds.
    if (terminal.console_prompt_running.load() == 1) terminal.console_prompt_running = 0xFF;
    // _exit skips the console's end, which would put the terminal back; the key below
    // is read with the terminal's own line editing.
    ferrant::platform::term::restore_terminal();
    {
        std::lock_guard lock(terminal.terminalMutex);
        terminal.PRINTF_OUTPUT_DISABLED = 1;
    }
    if (vexa_list_t* list = scpi_vexa_list()) list->exitRequest = 1;
    fprintf(stderr, "Press ENTER key to exit.\n");
    fflush(stderr);
    for (;;) {
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n >= 0) break;  // a key, or the end of input: nobody can press one
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        ferrant::platform::os::sleep_ms(500);
    }
    fflush(stdout);
    fflush(stderr);
    _exit(16);
}
