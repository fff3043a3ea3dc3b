// What the MEASure family shares with the rest of the server: the probe supply-voltage
// conversion and the probe-serial query that the MProbe family lists too.
#pragma once

#include "scpi/scpi.h"

// Probe voltage word to volts.
double lis3dhReg2Volt(int code);

// The probe serial of each addressed unit whose probe is on-line.
int SCPI_MeasureProbeSerialNumberQ(scpi::Context& ctx);
