// The frequency change that keeps the field continuous.
#include "server/link/frequency_change.h"

#include "server/calibration/correction.h"
#include "server/link/correction_update.h"
#include "server/link/debug_flags.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"

namespace {

// The code whose entry in `row` first exceeds `e`; the last code when none does.
int code_above(const float (&row)[kLutCodes], double e) {
    // The comparison is strict, so an equal entry does not count: a row starting 0, 0.5, 1.2 with
    // e = 0.5 gives code 2.
    for (int j = 0; j < kLutMaxCode; ++j) {
        if (row[j] > e) return j;
    }
    return kLutMaxCode;
}

int debug_word(const vexa_t& unit) {
    return unit.debugFlags != nullptr ? unit.debugFlags->load() : 0;
}

}  // namespace

void changeFrequencyKeepingField(vexa_t& unit, double f, const frequency_change_log_t& log) {
    const bool debug = debug_on(unit.debugFlags, log.debugFlag);
    int codes[kAxes] = {};
    // The codes must be looked up before updateCorrectionData runs, because they only have meaning
    // in the table that produced the present field.
    const lut_t& before = *newestLut(unit.corr);
    for (int a = 0; a < kAxes; ++a) {
        codes[a] = code_above(before.E[a], unit.efield[a]);
        if (debug) {
            pprintf("DEBUG:%d|%d:%s before: E %d %g RSSI %d %d\n", unit.ciSerial, probeSerial(unit),
                    log.before, a, unit.efield[a], codes[a], debug_word(unit));
        }
    }
    // Kept for the error line, which prints unit.frequency as it stands after the update beside
    // it.
    const double old = unit.frequency;
    updateCorrectionData(unit, unit.actMode, f, unit.corr.useExtCal);
    if (actInterpolOk(unit.corr) != 1) {
        pprintf("ERROR:%d|%d:%s after:Error new frequency setting %.2f->%.2f\n", unit.ciSerial,
                probeSerial(unit), log.after, old, unit.frequency);
        for (int a = 0; a < kAxes; ++a) unit.efield[a] = 0;
        return;
    }
    // Fetched again, since the newest table may be another one after the update.
    const lut_t& after = *newestLut(unit.corr);
    for (int a = 0; a < kAxes; ++a) {
        // The field becomes the table's entry itself, without interpolation: a reading that gave
        // code 2 becomes the new row's entry 2.
        unit.efield[a] = after.E[a][codes[a]];
        if (debug) {
            pprintf("DEBUG:%d|%d:%s after: E %d %g RSSI %d %d\n", unit.ciSerial, probeSerial(unit),
                    log.after, a, unit.efield[a], codes[a], debug_word(unit));
        }
    }
}
