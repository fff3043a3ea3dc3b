// :SYSTem:FREQuency, the measurement frequency of the addressed units. A unit whose
// probe measures re-selects its correction at once and keeps its reported field
// continuous: the field it holds is carried over to the new table at the same RSSI
// code. In a combined mode a change across 30 MHz switches the probe's sub-mode; the
// command then waits, about one second at most, until the acquisition thread has
// restarted its filters and stored the first field computed with the new table.
#include <mutex>
#include <optional>

#include "platform/os/clock.h"
#include "server/calibration/correction.h"
#include "server/link/correction_update.h"
#include "server/link/debug_flags.h"
#include "server/link/frequency_change.h"
#include "server/link/sweep_list.h"
#include "server/link/vexa.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"

namespace {

constexpr int kHandshakeRounds = 1000;

// The unit's trigger and value locks, taken in that order as every caller of the
// correction update does, and handed back together.
struct UnitLocks {
    explicit UnitLocks(vexa_t& unit) : trig(unit.trigLock), value(unit.valueLock) {}
    void unlock() {
        value.unlock();
        trig.unlock();
    }
    void lock() {
        trig.lock();
        value.lock();
    }
    std::unique_lock<std::mutex> trig;
    std::unique_lock<std::mutex> value;
};

// Selects the correction for `f`.
void update_correction(vexa_t& unit, double f) {
    updateCorrectionData(unit, unit.actMode, f, unit.corr.useExtCal);
}

constexpr frequency_change_log_t kChangeLog{"SCPI_SystemFrequencyS", "SCPI_SystemFrequencyS",
                                            DBG_CAL};

// Waits, with both locks handed back during each 1-ms sleep, until the acquisition
// thread has stored a field with the new table, the probe state was reset, or 1000
// rounds have passed. Returns with the locks held.
void wait_for_filter_restart(vexa_t& unit, UnitLocks& locks) {
    for (int rounds = 0; unit.filterRestart[kRestartField] == 1 && rounds < kHandshakeRounds;
         ++rounds) {
        locks.unlock();
        ferrant::platform::os::sleep_ms(1);
        locks.lock();
        if (unit.actMode < 0) return;
    }
}

void change_frequency(vexa_t& unit, UnitLocks& locks, bool probeReady, double f) {
    if (!probeReady || actInterpolOk(unit.corr) == 0) {
        // Clamped later, when the acquisition side updates the correction.
        unit.frequency = f;
        return;
    }
    const bool crossing =
        (unit.actMode & 3) == 1 && combinedSubMode(unit.frequency) != combinedSubMode(f);
    if (!crossing) {
        changeFrequencyKeepingField(unit, f, kChangeLog);
        return;
    }
    update_correction(unit, f);
    unit.filterRestart[kRestartRssi] = 1;
    unit.filterRestart[kRestartVbw] = 1;
    unit.filterRestart[kRestartField] = 1;
    wait_for_filter_restart(unit, locks);
}

void set_frequency(const vexa_list_t& list, vexa_t& unit, double f) {
    const bool probeReady = ProbeOk(list);
    UnitLocks locks(unit);
    change_frequency(unit, locks, probeReady, f);
    sweepFrequencyChanged(unit);
}

}  // namespace

int SCPI_SystemFrequencyS(scpi::Context& ctx) {
    double f = 0;
    const bool given = scpi::ParamDouble(ctx, f, true);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (given) set_frequency(scpi_list(ctx), unit, f);
    });
    return 1;
}
