// The STATistics family's one piece that works on a unit directly: the snapshot
// histogram built from a finished trigger record (the pulse-power snapshot is built the
// same way).
#pragma once

struct vexa_t;
struct hist_t;
struct trig_record_t;

// The precision of the logarithm that gives a field strength its dB bin.
enum class LogPrecision { Double, Single };

// Restarts `hist` with bins of `width` dB and files every sample of the trigger record,
// per channel X, Y, Z and magnitude, at its field strength in dB; a value that is not
// finite or not above 0 has no bin and is skipped.
void histFromRecord(trig_record_t& record, hist_t& hist, double width, LogPrecision log);

// `histFromRecord` of the unit's DONE record with 0.005-dB bins, filled without a lock of
// the unit and then, under statLock, made its `histSnap`, marked as new data. Nothing
// when the record is not DONE. The caller holds no lock of the unit.
void statisticsSnapFromRecord(vexa_t& unit);
