// Upkeep of a correction's look-up-table cache against the RF sample ring: a table
// stays cached while ring entries converted with it may still be read, and goes once
// they are overwritten or no longer in the ring.
#pragma once

#include "server/calibration/correction.h"

// Removes the oldest table. The caller holds the owner's valueLock.
void deleteLastLutSFromCorr(corr_t& corr);

// The RF ring of `oldSize` entries became `newSize` entries, the newest entries kept at
// the same distance from write position `wpos` (as it was before the resize). Older
// tables whose last sample left the ring are dropped, oldest first; the others get
// their sample's new ring position. The newest table always stays.
void remapLutPositions(corr_t& corr, int wpos, int oldSize, int newSize);
