// The binary records of whole units: the status chunk, the trigger chunk and the radar
// and sweep chunks in unit-count framing, answered to the one-character requests "0" to
// "3" and to the binary status and trigger queries. Other families place the handlers
// below in their own rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "scpi/scpi.h"

struct vexa_t;
struct vexa_list_t;

// Runs the one-character request '0' to '3' on `ctx`; the bytes it wrote.
size_t SCPI_Parse_Binary(scpi::Context& ctx, char request);

// The entries that the optional unit selector addresses (null for a unit that is gone);
// none for no unit or a bad selector.
std::vector<vexa_t*> selected_entries(scpi::Context& ctx);

// Byte-count framing of the waveform, radar, statistics and pulse-power records: the
// count of the bytes after it, then what `chunk` appends for each unit with that unit
// selected (the caller's selection is restored). A chunk writer returns false when it
// cannot build its chunk. Running out of memory, or a record past 4 GiB, logs
// "<handler>, malloc|realloc buf failed" for the unit being written.
enum class RecordBuild { Built, NoBuffer, Failed };  // NoBuffer: not even the count
using RecordChunkWriter = std::function<bool(std::vector<uint8_t>& out, vexa_t* unit)>;
RecordBuild byte_count_record(vexa_list_t& list, std::span<vexa_t* const> units,
                              std::string_view handler, const RecordChunkWriter& chunk,
                              std::vector<uint8_t>& out);

// :MEASure:BINary? and :TRIGger:BINary?: status or trigger chunks of the addressed units.
int SCPI_BinaryStateQ(scpi::Context& ctx);
int SCPI_BinaryTriggerQ(scpi::Context& ctx);
// The POSitions? queries of every binary record: where the unit serial stands.
int SCPI_BinaryPositionsQ(scpi::Context& ctx);
// :SWeep:BIN2? and :STATistics:BIN2?, which have no record: "NAN".
int SCPI_BinarySweepQ(scpi::Context& ctx);
int SCPI_BinaryStatisticQ(scpi::Context& ctx);
