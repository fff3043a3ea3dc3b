// The binary records of whole units: the status chunk, the trigger chunk and the radar
// and sweep chunks in unit-count framing, answered to the one-character requests "0" to
// "3" and to the binary status and trigger queries. Other families place the handlers
// below in their own rows.
#pragma once

#include <cstddef>
#include <vector>

#include "scpi/scpi.h"

struct vexa_t;

// Runs the one-character request '0' to '3' on `ctx`; the bytes it wrote.
size_t SCPI_Parse_Binary(scpi::Context& ctx, char request);

// The entries that the optional unit selector addresses (null for a unit that is gone);
// none for no unit or a bad selector.
std::vector<vexa_t*> selected_entries(scpi::Context& ctx);

// :MEASure:BINary? and :TRIGger:BINary?: status or trigger chunks of the addressed units.
int SCPI_BinaryStateQ(scpi::Context& ctx);
int SCPI_BinaryTriggerQ(scpi::Context& ctx);
// The POSitions? queries of every binary record: where the unit serial stands.
int SCPI_BinaryPositionsQ(scpi::Context& ctx);
// :SWeep:BIN2? and :STATistics:BIN2?, which have no record: "NAN".
int SCPI_BinarySweepQ(scpi::Context& ctx);
int SCPI_BinaryStatisticQ(scpi::Context& ctx);
