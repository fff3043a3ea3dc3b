// What the MEASure family shares with the rest of the server: the probe supply-voltage
// conversion, the probe-serial query that the MProbe family lists too, and the seam
// through which the field-strength queries of a client that logs its external
// calibration write their measurement log line.
#pragma once

#include "scpi/scpi.h"

struct vexa_t;

// Probe voltage word to volts.
double lis3dhReg2Volt(int code);

// The probe serial of each addressed unit whose probe is on-line.
int SCPI_MeasureProbeSerialNumberQ(scpi::Context& ctx);

// Writes one measurement log line for `unit`: `tag` 0 to 2 an axis query, 3 the
// magnitude, 4 all values. Called under the unit's valueLock, so that the line holds
// the values of the reply. Installed by the measurement log at start; while null, the
// queries write no line.
using ExtCalLogWriter = void (*)(vexa_t& unit, int tag, int fwRevision);
extern ExtCalLogWriter extCalLogWriter;
