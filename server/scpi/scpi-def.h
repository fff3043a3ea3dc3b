// The server's SCPI side: the three parser contexts, the command table joined from the
// families in their fixed order, and the common commands the server adds.
#pragma once

#include <span>

#include "scpi/scpi.h"

struct vexa_list_t;
struct command_shared_t;

// All TCP clients share scpi_context; the console and its query loop have one each.
extern scpi::Context scpi_context;
extern scpi::Context scpi_context_terminal;
extern scpi::Context scpi_context_loop;

// The command table in its fixed order.
std::span<const scpi::CommandRow> scpi_commands();

// Binds the three contexts to the table, the I/O callbacks, the identification texts and
// the handlers' shared state, which must outlive their use.
void scpi_init_contexts(command_shared_t& shared);

// The list a handler works on.
vexa_list_t& scpi_list(scpi::Context& ctx);
// The scratch state every handler shares (scratch correction, binary reply buffers).
command_shared_t& scpi_shared(scpi::Context& ctx);

// Families of the table, each in its own file, in table order.
std::span<const scpi::CommandRow> scpi_common_rows();
// "BINWT?", the short form of the waiting waveform record, right after the common rows.
std::span<const scpi::CommandRow> scpi_waveform_alias_rows();
std::span<const scpi::CommandRow> scpi_system_rows();
std::span<const scpi::CommandRow> scpi_calibration_rows();
std::span<const scpi::CommandRow> scpi_measure_rows();
std::span<const scpi::CommandRow> scpi_trigger_rows();
std::span<const scpi::CommandRow> scpi_waveform_rows();
std::span<const scpi::CommandRow> scpi_radar_rows();
std::span<const scpi::CommandRow> scpi_sweep_rows();
std::span<const scpi::CommandRow> scpi_rpower_rows();
std::span<const scpi::CommandRow> scpi_statistics_rows();
std::span<const scpi::CommandRow> scpi_mprobe_rows();
std::span<const scpi::CommandRow> scpi_virtual_rows();
std::span<const scpi::CommandRow> scpi_stream_rows();

// The frequency setter of the SYSTem family, kept apart for its hand-shake with the
// acquisition threads.
int SCPI_SystemFrequencyS(scpi::Context& ctx);
// The unit serial of each addressed unit; the MProbe family lists it too.
int SCPI_SystemSerialGetQ(scpi::Context& ctx);
