// The STATistics family's one piece that works on a unit directly: the snapshot
// histogram built from a finished trigger record.
#pragma once

struct vexa_t;

// Re-initialises `histSnap` with 0.005-dB bins and files every sample of the DONE trigger
// record, per channel X, Y, Z and magnitude, at its field strength in dB; a value that is
// not finite or not above 0 has no bin and is skipped. Marks the histogram as new data.
// The caller holds trigLock and then statLock.
void statisticsSnapFromRecord(vexa_t& unit);
