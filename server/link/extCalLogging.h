// The external-calibration measurement log: while a client logs, every field-strength
// query it sends appends one tab-separated line of the unit's current readings to a
// CSV file in the save folder. One file per probe; a new probe on the unit starts a new
// file.
#pragma once

#include <cstdint>

struct vexa_t;

// Appends one line for `unit`; `selector` 0 to 4 (X, Y, Z, magnitude, all) names the
// query in the last column, any other value gives 'u'. Opens the probe's file first when
// none is open or the open one belongs to another probe. Caller holds the unit's
// valueLock, which guards the values written.
void writeLineToExtCalLogFile(vexa_t& unit, uint32_t selector, int fwRevision);

// Opens a new file for the unit's probe, only when none is open and the probe serial is
// positive, and writes its header.
void openExtCalLogFile(vexa_t& unit);

// Closes the file, if any, and forgets its probe serial.
void closeExtCalLogFile(vexa_t& unit);
