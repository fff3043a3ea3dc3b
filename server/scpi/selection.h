// Which units a command addresses and whether a unit can answer. Most queries take an
// optional last number, the unit selector: absent, the caller's unit; 0, all units in
// list order; k, multi-probe set k; anything else, nothing. A handler family says what
// one unit answers, and the walk here does the rest: "NAN" when nothing is addressed or
// a unit is gone, the list's `selected` pointing at the unit that answers, and the
// caller's selection restored afterwards.
#pragma once

#include <functional>
#include <vector>

#include "scpi/scpi.h"

struct vexa_t;
struct vexa_list_t;
struct hist_t;
struct stats_t;

// Selector values besides 0 (all units) and set numbers.
constexpr int kSelectCaller = -1;
constexpr int kSelectNothing = -2;
// The highest multi-probe set number, so that a client's number cannot size the slots.
constexpr int kMaxProbeSets = 1024;

// Axis tags of table rows.
constexpr int kAxisMagnitude = 3;
constexpr int kAxisAll = 4;

// Reads the optional selector: absent -1; a value whose integer part is 0, 0; an integer
// part from 1 up to the number of set slots, that set number; anything else -2.
int getSCPIMPS(scpi::Context& ctx);

// How many entries a selector walks: 0 without units or for nothing; all units for 0;
// 1 for the caller's unit; the entry count of a defined set, 0 for an empty slot.
int getProbeCount(const vexa_list_t& list, int selector);

// The entries to walk for a selector; a null entry is a unit no longer there or a set
// position that no unit matched.
std::vector<vexa_t*> setProbePointer(const vexa_list_t& list, int selector);

// The entries a selector addresses: none when getProbeCount gives 0, else those of
// setProbePointer.
std::vector<vexa_t*> addressedUnits(const vexa_list_t& list, int selector);

// Index of `unit` in the unit list, -1 when it is absent or null.
int getActProbe(const vexa_list_t& list, const vexa_t* unit);

// The unit at `selected`, null when `selected` is no valid index.
vexa_t* selectedUnit(const vexa_list_t& list);

// Gates on the unit at `selected`.
// It exists.
bool CiOk(const vexa_list_t& list);
// It exists, has not stopped, and its laser is ready without time-out or error overrun.
bool ProbeOk(const vexa_list_t& list);
// It exists and, under its valueLock, calibration data is attached and its active
// look-up table is ready.
bool CiAndInterpolOk(const vexa_list_t& list);
// ProbeOk and the correction test of CiAndInterpolOk.
bool InterpolOk(const vexa_list_t& list);

// Under trigLock: the unit's trigger record is complete (DONE).
bool trigger_eval_ready(vexa_t& unit);

// Under the unit's statLock held by the caller: `source` copied into `target` at the
// unit's statistics resolution with its statistics (histCopy); true when the target
// holds data and the statistics hold its bin positions and densities.
bool testSnapAndCopyData(vexa_t& unit, hist_t& source, hist_t& target, stats_t& stats);

// The text result "NAN".
void returnNAN(scpi::Context& ctx);

// First and last axis of an axis tag and the number of values it gives: all (4) gives
// 0, 3, 4; magnitude (3) gives 0, 3, 1; an axis gives itself twice and 1.
void get_axis_range(int tag, int& first, int& last, int& count);

// One unit's answer; `selected` is its index while it runs.
using UnitAnswer = std::function<void(scpi::Context&, vexa_t&)>;
// What stands for a unit that is gone; by default one "NAN".
using MissingAnswer = std::function<void(scpi::Context&)>;

// Reads the selector (the handler has read its other parameters) and walks the
// addressed units: nothing addressed answers once through `nothing`; each unit answers
// through `answer`, each entry that is gone through `missing`. `selected` is restored.
void forEachSelectedUnit(scpi::Context& ctx, const UnitAnswer& answer,
                         const MissingAnswer& missing = returnNAN,
                         const MissingAnswer& nothing = returnNAN);

// What a unit must pass before it answers: it exists; its probe is on-line; or the probe
// is on-line and, under its valueLock, its correction has a valid table.
enum class Gate { Unit, Probe, Correction };
// The lock a unit's values are read under.
enum class Lock { None, Value, Trigger };

// The queries' walk with gates: each addressed unit that passes `gate` answers through
// `write` with `lock` held; each other unit, and each entry that is gone, answers `count`
// "NAN". The correction gate tests under valueLock, taken after trigLock for the
// trigger lock and kept for the value lock. Returns 1, the handlers' result.
int answer_units(scpi::Context& ctx, Gate gate, Lock lock, int count, const UnitAnswer& write);

// The setters' walk: reads the unit selector and runs `change` on every addressed unit
// that still exists, with `selected` at that unit and restored afterwards. Setters answer
// nothing, not even for units that are gone or when nothing is addressed.
void changeSelectedUnits(scpi::Context& ctx, const std::function<void(vexa_t&)>& change);
