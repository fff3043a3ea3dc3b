// The unit selector, the walk over the addressed units and the readiness gates.
#include "server/scpi/selection.h"

#include <cmath>
#include <mutex>

#include "server/calibration/correction.h"
#include "server/link/regdefs.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/scpi-def.h"

namespace {

// Whether the correction of `unit` can convert samples now; takes valueLock.
bool correction_ready(vexa_t& unit) {
    // valueLock is a plain std::mutex, so a caller that already holds it must not come here;
    // answer_units therefore calls actInterpolOk itself.
    std::lock_guard lock(unit.valueLock);
    return unit.corr.state != 0 && actInterpolOk(unit.corr) != 0;
}

void nans(scpi::Context& ctx, int count) {
    for (int k = 0; k < count; ++k) returnNAN(ctx);
}

// Set `selector`, null when the selector names no defined set.
const mp_setup_t* probe_set(const vexa_list_t& list, int selector) {
    // Set numbers start at 1 and slots at 0: with three slots, 3 reads index 2 and 4 gives null.
    // The test below 1 comes first, so no negative selector reaches the cast. An empty slot also
    // comes back as null.
    if (selector < 1 || static_cast<size_t>(selector) > list.mpSetup.size()) return nullptr;
    return list.mpSetup[static_cast<size_t>(selector) - 1].get();
}

}  // namespace

int getSCPIMPS(scpi::Context& ctx) {
    if (!scpi::HasParameter(ctx)) return kSelectCaller;
    double value = 0;
    if (!scpi::ParamDouble(ctx, value, false)) return kSelectNothing;
    // Checked as a double: NaN and values beyond int never reach a conversion.
    const double k = std::trunc(value);
    // The fraction is dropped toward zero, so 0.9 and -0.9 both address all units and 2.7 means
    // set 2. A client's -1 ends as kSelectNothing, not as kSelectCaller; only an absent parameter
    // selects the caller's unit. NaN fails each comparison and falls through to the last return.
    if (k == 0) return 0;
    const size_t slots = scpi_list(ctx).mpSetup.size();
    if (k >= 1 && k <= static_cast<double>(slots)) return static_cast<int>(k);
    return kSelectNothing;
}

int getProbeCount(const vexa_list_t& list, int selector) {
    if (list.dev.empty()) return 0;
    if (selector == 0) return list.count();
    // Counts 1 even when `selected` is no valid index; setProbePointer then yields one null entry,
    // which the walk answers through `missing`.
    if (selector == kSelectCaller) return 1;
    if (const mp_setup_t* set = probe_set(list, selector)) {
        return static_cast<int>(set->ciList.size());
    }
    return 0;
}

std::vector<vexa_t*> setProbePointer(const vexa_list_t& list, int selector) {
    std::vector<vexa_t*> units;
    if (selector == 0) {
        for (const auto& unit : list.dev) units.push_back(unit.get());
    } else if (selector == kSelectCaller) {
        units.push_back(selectedUnit(list));
    } else if (const mp_setup_t* set = probe_set(list, selector)) {
        // A copy of the set's entries, nulls included, so its length matches getProbeCount. The
        // pointers do not own their units.
        units = set->ciList;
    }
    return units;
}

std::vector<vexa_t*> addressedUnits(const vexa_list_t& list, int selector) {
    // Matters for an empty unit list, where setProbePointer would still return one null entry for
    // the caller's unit.
    if (getProbeCount(list, selector) == 0) return {};
    return setProbePointer(list, selector);
}

// Compares addresses and never dereferences `unit`, so a set may still hold the pointer of a unit
// that has left the list.
int getActProbe(const vexa_list_t& list, const vexa_t* unit) {
    if (unit == nullptr) return -1;
    for (size_t i = 0; i < list.dev.size(); ++i) {
        if (list.dev[i].get() == unit) return static_cast<int>(i);
    }
    return -1;
}

vexa_t* selectedUnit(const vexa_list_t& list) {
    if (list.selected < 0 || list.selected >= list.count()) return nullptr;
    return list.dev[static_cast<size_t>(list.selected)].get();
}

bool CiOk(const vexa_list_t& list) {
    return selectedUnit(list) != nullptr;
}

bool ProbeOk(const vexa_list_t& list) {
    vexa_t* unit = selectedUnit(list);
    // A stopped unit (its link failed) is on its way off the list: its values are stale.
    return unit != nullptr && unit->stop.load() == 0 &&
           Vexa_getRegisterValue(*unit, regdef::TOEN) == 1 &&
           Vexa_getRegisterValue(*unit, regdef::TIMEOUT) == 0 &&
           Vexa_getRegisterValue(*unit, regdef::ERROVR) == 0;
}

bool CiAndInterpolOk(const vexa_list_t& list) {
    vexa_t* unit = selectedUnit(list);
    return unit != nullptr && correction_ready(*unit);
}

bool InterpolOk(const vexa_list_t& list) {
    // ProbeOk comes first because it rules out a null unit before the dereference.
    return ProbeOk(list) && correction_ready(*selectedUnit(list));
}

bool trigger_eval_ready(vexa_t& unit) {
    std::lock_guard lock(unit.trigLock);
    return unit.trigState == kTrigDone;
}

bool testSnapAndCopyData(vexa_t& unit, hist_t& source, hist_t& target, stats_t& stats) {
    histCopy(unit, source, target, stats, false, unit.stat.statResolution);
    // An empty target fails even though empty vectors would match its size.
    return target.size != 0 && stats.binsPoints.size() == target.size &&
           stats.pdf.size() == target.size;
}

void returnNAN(scpi::Context& ctx) {
    scpi::ResultText(ctx, "NAN");
}

// Take the number of values from `count`, not from the span: magnitude spans 0 to 3 but gives one
// value. Axis 1 gives 1, 1, 1.
void get_axis_range(int tag, int& first, int& last, int& count) {
    if (tag == kAxisAll) {
        first = 0;
        last = kAxisMagnitude;
        count = 4;
    } else if (tag == kAxisMagnitude) {
        first = 0;
        last = kAxisMagnitude;
        count = 1;
    } else {
        first = tag;
        last = tag;
        count = 1;
    }
}

void forEachSelectedUnit(scpi::Context& ctx, const UnitAnswer& answer, const MissingAnswer& missing,
                         const MissingAnswer& nothing) {
    vexa_list_t& list = scpi_list(ctx);
    const int remembered = list.selected;
    const int selector = getSCPIMPS(ctx);
    const int count = getProbeCount(list, selector);
    if (count == 0) {
        nothing(ctx);
        return;
    }
    for (vexa_t* unit : setProbePointer(list, selector)) {
        const int index = getActProbe(list, unit);
        // Set before the test, so `missing` runs with `selected` at -1. A set whose second of
        // three entries is gone answers value, NAN, value, which keeps the positions.
        list.selected = index;
        if (index < 0) {
            missing(ctx);
        } else {
            answer(ctx, *unit);
        }
    }
    list.selected = remembered;
}

int answer_units(scpi::Context& ctx, Gate gate, Lock lock, int count, const UnitAnswer& write) {
    forEachSelectedUnit(
        ctx,
        [&](scpi::Context& c, vexa_t& unit) {
            // The gate reads the unit at `selected`, which the walk has just pointed at `unit`.
            if (gate != Gate::Unit && !ProbeOk(scpi_list(c))) {
                nans(c, count);
                return;
            }
            // trigLock before valueLock, the order of every caller of the correction update.
            std::unique_lock<std::mutex> trig;
            if (lock == Lock::Trigger) trig = std::unique_lock(unit.trigLock);
            std::unique_lock<std::mutex> value;
            if (lock == Lock::Value || gate == Gate::Correction)
                value = std::unique_lock(unit.valueLock);
            if (gate == Gate::Correction && actInterpolOk(unit.corr) == 0) {
                nans(c, count);
                return;
            }
            // Without Lock::Value, `write` runs with valueLock free and may take it itself. Under
            // Lock::Trigger it still holds trigLock, so it must not call trigger_eval_ready on
            // this unit.
            if (lock != Lock::Value && value.owns_lock()) value.unlock();
            write(c, unit);
        },
        [count](scpi::Context& c) { nans(c, count); });
    return 1;
}

void changeSelectedUnits(scpi::Context& ctx, const std::function<void(vexa_t&)>& change) {
    vexa_list_t& list = scpi_list(ctx);
    const int remembered = list.selected;
    // No count test is needed: with no units the caller's entry is null, gets index -1 and is
    // skipped.
    for (vexa_t* unit : setProbePointer(list, getSCPIMPS(ctx))) {
        const int index = getActProbe(list, unit);
        if (index < 0) continue;
        list.selected = index;
        change(*unit);
    }
    list.selected = remembered;
}
