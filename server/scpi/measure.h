// What the MEASure family shares with the rest of the server: the walk of a setter over
// the addressed units, the probe supply-voltage conversion, and the seam through which the field-strength queries of a client that
// logs its external calibration write their measurement log line.
#pragma once

#include <functional>

#include "scpi/scpi.h"

struct vexa_t;

// Reads the unit selector and runs `change` on every addressed unit that still exists,
// with the list's `selected` at that unit and restored afterwards. Setters answer
// nothing, not even for units that are gone or when nothing is addressed.
void changeSelectedUnits(scpi::Context& ctx, const std::function<void(vexa_t&)>& change);

// Probe voltage word to volts.
double lis3dhReg2Volt(int code);

// Writes one measurement log line for `unit`: `tag` 0 to 2 an axis query, 3 the
// magnitude, 4 all values. Called under the unit's valueLock, so that the line holds
// the values of the reply. Installed by the measurement log at start; while null, the
// queries write no line.
using ExtCalLogWriter = void (*)(vexa_t& unit, int tag, int fwRevision);
extern ExtCalLogWriter extCalLogWriter;
