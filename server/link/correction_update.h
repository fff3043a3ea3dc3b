// Keeping a unit's correction in step with its probe: attaching the probe's calibration
// data, selecting it for mode and frequency, recomputing the active look-up table when
// the inputs moved far enough, and handing a new table on to the table cache, the
// trigger record, the stream recorder and the automatic video bandwidth.
#pragma once

#include <cstdint>

struct vexa_t;

// Stores mode and frequency in the unit and brings its correction up to date; the
// frequency may be clamped to the mode's range. Every caller holds the unit's trigLock
// and then its valueLock.
void updateCorrectionData(vexa_t& vexa, int mode, double frequency, uint8_t useExtCal);

// Attaches the calibration data of the unit's probe from the store (state 0 and one
// log line when there is none).
void findRawcalData(vexa_t& vexa);

// The table before the newest one gets the ring position of the last sample it
// converted.
void adjustOldRFFifoLUT(vexa_t& vexa);
