// Moving a measuring unit to a new frequency so that its reading goes on at the same
// RSSI: each axis's field is carried over to the new look-up table at the code where
// the old table first exceeded it. :SYSTem:FREQuency and the EP602 emulator share it.
#pragma once

struct vexa_t;

// How the caller appears in the log lines: its name before " before:" and before
// " after:", and the debug flag that gates the before and after lines.
struct frequency_change_log_t {
    const char* before;
    const char* after;
    int debugFlag;
};

// Updates the correction for `frequency` and carries the field over; without a valid
// new table the field becomes 0 with an error line. The caller holds the unit's
// trigLock and then its valueLock, and the active table is valid.
void changeFrequencyKeepingField(vexa_t& vexa, double frequency, const frequency_change_log_t& log);
