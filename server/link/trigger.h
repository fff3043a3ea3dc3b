// Triggered capture: the trigger record of a unit, filled by the FIFO parser around a
// trigger event (software, a level crossing of one axis, or an edge on one of the two
// external inputs), point after point, with the look-up tables that were active while it
// was filled kept as segments, so that its samples convert to field strength later.
// Everything here runs with the unit's trigLock held, the parser and the correction
// update with valueLock as well; a DONE record is read through a view taken under the
// lock and read after it is released.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "server/link/vexa.h"

// Record states (`trigState`).
constexpr int kTrigIdle = 0;
constexpr int kTrigArm = 1;
constexpr int kTrigArmed = 2;
constexpr int kTrigTriggered = 3;
constexpr int kTrigDone = 4;

// Sources (`trigSource`, the values of the TRIG_SOURCE field).
constexpr int kTrigSourceSoft = 0;
constexpr int kTrigSourceExt = 1;
constexpr int kTrigSourceX = 2;
constexpr int kTrigSourceY = 3;
constexpr int kTrigSourceZ = 4;
constexpr int kTrigSourceExt2 = 5;

// Control codes of the FIFO that drive the record.
constexpr int kCodeTrigger = 0;
constexpr int kCodeExt = 4;
constexpr int kCodeExt2 = 5;
constexpr int kCodeArmed = 6;

// A control code of a usable probe: the armed code moves ARM to ARMED; a code that the
// source triggers on starts the next point of an ARMED record.
void triggerControlCode(vexa_t& vexa, int code);
// The stretch of the current point that the FIFO parser fills without a call, for one run
// of data words: up to `room` triples after the last one recorded, none completing the
// point. A run has one probe frame (`slot`), so none of them adds an LF entry. They count
// in trigProgress and get their frame parity when the lane closes, which the parser does
// before any other word and at the end of its pass; an empty lane (`room` 0) sends the
// next triple to triggerRecordTriple.
struct trig_lane_t {
    uint16_t* rssi[3] = {};  // X, Y, Z at the lane's first record index
    int32_t slot = 0;
    int room = 0;
    int taken = 0;
};

// The triple just written to the RF ring at `rfFifoWpos` (not yet advanced), while
// TRIGGERED and not taken by the lane: closes the lane, starts the point (with the ring
// history for a negative begin), records the triple, completes the point, and opens the
// lane for the triples that follow in the run.
void triggerRecordTriple(vexa_t& vexa, trig_lane_t& lane);
// Counts the lane's triples into the record and empties it.
void triggerCloseLane(vexa_t& vexa, trig_lane_t& lane);

// Records the triple through the lane and true; false when the lane has no room.
inline bool trigLaneRecord(trig_lane_t& lane, std::span<const uint16_t, 3> codes) {
    if (lane.taken == lane.room) return false;
    for (int a = 0; a < 3; ++a) lane.rssi[a][lane.taken] = codes[a];
    ++lane.taken;
    return true;
}
// ARM to ARMED: the record restarts empty. The armed code does it; a virtual unit, which
// never sends that code, at once.
void triggerArmed(vexa_t& vexa);

// With a table: appends a segment that converts with it (a copy, or the record's own
// copy of an equal table). Null: frees all segments and clears the getters' cache.
void trigLutsRealloc(vexa_t& vexa, const lut_t* add);
// Both progress counters 0 and all segments freed.
void resetTriggerSystem(vexa_t& vexa);
// The next point starts a new record: no point started yet (a record that a probe
// drop-out returned to IDLE keeps its old segments until then), or all of them done.
bool trigRecordStartsNew(const vexa_t& vexa);
// Index in the correction's `lutS` of the table that converted the first pre-trigger
// sample; 0 for a begin of 0 or above. Caller holds valueLock as well.
int getStartLut(vexa_t& vexa);

// Writes TRIG_LEVEL for an axis source: the first code whose field strength in the active
// table exceeds `trigLevel`; unchanged without a valid table or a code above the level.
// Caller holds valueLock as well.
void Vexa_SetTriggerLevel(vexa_t& vexa);
// The correction installed a new table: a TRIGGERED record with progress above 0 ends
// its segment at the last sample recorded and continues with the new table. Caller
// holds valueLock as well.
void checkTriggerLuts(vexa_t& vexa);

// Samples of the whole record: LENgth × POINts.
uint64_t trigRecordSamples(const vexa_t& vexa);

// A read view of a unit's record. Taken under trigLock, it copies what the acquisition
// side may still change while a query reads: the record's size, the probe mode, whether
// the correction has calibration data, the LF count and the segment list (which keeps
// the segment tables alive). The sample buffers are read through it after the lock is
// released: in DONE the acquisition thread, the correction update and the frequency
// clamp write none of them, and the commands that could are serialised with the query
// by the list lock.
struct trig_record_t {
    const vexa_t* unit = nullptr;  // serials and debug flags of the log lines
    uint64_t samples = 0;
    int mode = -1;
    bool calibrated = false;
    int trigCount = 0;
    std::vector<trig_segment_t> segments;
    std::span<const uint16_t> rssi[kAxes];
    std::span<const int32_t> frame;
    std::span<const int16_t> lf[kLfChannels];  // the record's LF entries
    // The getters' cache of the last segment found.
    int lastLutIdx = 0;
    uint64_t lastTrigSample = 0;
};

// The view of the record in whatever state it is. Caller holds trigLock.
trig_record_t trigRecordView(vexa_t& vexa);
// The view of a DONE record; none in any other state, or when the segment list cannot be
// copied (logged). Caller holds trigLock.
std::optional<trig_record_t> trigDoneRecord(vexa_t& vexa);
// trigDoneRecord under the unit's trigLock, which it takes and releases.
std::optional<trig_record_t> readDoneRecord(vexa_t& vexa);

// One past the last sample from `first` with the frame parity of `first`, in a record of
// n samples of a mode whose frames interleave (4 to 7), as analyses never span a change
// of parity; n in the other modes.
uint64_t trigFrameRunEnd(const trig_record_t& record, uint64_t first, uint64_t n);
// Whether the record's probe mode gives axis 0..2 (3 and above: the magnitude) a value.
inline bool recordAxisMeasured(const trig_record_t& record, int axis) {
    return modeMeasuresAxis(record.mode, axis);
}

// Conversions of record sample `index` through its segment; NaN when it cannot be
// converted. Axis 0..2, 3 and above the magnitude. They update the view's cache.
float getTrigEfieldValue(trig_record_t& record, int axis, uint64_t index);
double getTrigFreqValue(trig_record_t& record, uint64_t index);
double getTrigTempValue(trig_record_t& record, uint64_t index);
// The probe mode of the sample's segment table.
double getTrigModeValue(trig_record_t& record, uint64_t index);
