// The correction update of a unit.
#include "server/link/correction_update.h"

#include <cmath>
#include <mutex>

#include "server/calibration/interpolation.h"
#include "server/calibration/statistics.h"
#include "server/link/debug_flags.h"
#include "server/link/fifo_parser.h"
#include "server/link/streaming.h"
#include "server/link/sweep_list.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"

namespace {

// Whether the video-bandwidth filter follows the measurement frequency in `mode`.
bool vbw_follows(int mode, double f) {
    // Odd modes follow below 10 kHz, the limit itself excluded, while the even modes listed
    // include theirs: mode 2 still follows at exactly 200 kHz. Other modes, negative ones too,
    // never follow.
    if (mode >= 0 && mode % 2 == 1) return f < 1e4;
    if (mode == 2) return f <= 2e5;
    if (mode == 6 || mode == 10) return f <= 8e5;
    return false;
}

// Works from the mode and frequency stored in the unit, so both must be set before the call. Mode
// 2 at 100 kHz gives a bandwidth of 10 kHz; at 300 kHz the bandwidth returns to 0.
void checkVBW(vexa_t& v) {
    const bool follow = vbw_follows(v.actMode, v.frequency);
    const bool debug = debug_on(v.debugFlags, DBG_VBW);
    if (follow) {
        const double vbw = v.frequency / 10;
        if (std::fabs(vbw - v.vbw) > 1e-6) {
            if (debug) {
                pprintf(
                    "DEBUG: checkVBW(): %d:%d : Setting vbw to %g Hz, (freq: %g Hz, old vbw: "
                    "%gHz).\n",
                    v.ciSerial, probeSerial(v), vbw, v.frequency, v.vbw);
            }
            v.vbw = vbw;
        }
        // Outside the tolerance test, so the coefficient is refreshed on each following update
        // even when the bandwidth stays.
        v.vbwCoeff = eB1Calc(v, v.vbw);
    } else if (v.vbw > 0) {
        if (debug) {
            pprintf(
                "DEBUG: checkVBW(): %d:%d : Setting vbw to 0 Hz, (freq: %g Hz, old vbw: %gHz).\n",
                v.ciSerial, probeSerial(v), v.frequency, v.vbw);
        }
        v.vbw = 0;
        v.vbwCoeff = 1;
    }
}

}  // namespace

// Null data is attached as well: the resulting state 0 differs from the -1 that makes
// updateCorrectionData() search again.
void findRawcalData(vexa_t& v) {
    const int serial = probeSerial(v);
    const cal_data_t* data = v.corrList != nullptr ? findCalData(*v.corrList, serial) : nullptr;
    correctionAttach(v.corr, serial, data, 0);
    if (data != nullptr) {
        if (debug_on(v.debugFlags, DBG_CAL)) {
            pprintf("DEBUG:%d|%d:findRawcalData(): Found calibration data for fp %d.\n", v.ciSerial,
                    serial, serial);
        }
    } else {
        pprintf("No calibration data for field probe #%d.\n", serial);
    }
}

void adjustOldRFFifoLUT(vexa_t& v) {
    if (v.corr.lutCount() < 2) return;
    lut_t& old = *v.corr.lutS[1];
    // The write position is one past the last sample. The mask wraps it: position 0 gives the
    // ring's last entry.
    old.position = static_cast<uint32_t>((v.rfFifoWpos - 1) & v.rfFifoMask);
    if (debug_on(v.debugFlags, DBG_LUT)) {
        pprintf("DEBUG:%d|%d:lastPos: %u, mode %d freq %lf adcT: %.2f\n", v.ciSerial,
                probeSerial(v), old.position, old.mode, old.frequency, old.adcTemp);
    }
}

void updateCorrectionData(vexa_t& v, int mode, double frequency, uint8_t useExtCal) {
    corr_t& c = v.corr;
    const uint8_t oldExt = c.useExtCal;
    const int oldMode = c.mode;
    const double oldFrequency = v.frequency;
    const int serial = probeSerial(v);
    // The table in force so far, for a recording that must describe it again later.
    const lut_t* oldLut = newestLut(c);
    // Copied by value, because the interpolation may reset the front table for reuse and the
    // pointer would then describe the new table.
    const stream_lut_change_t before =
        oldLut != nullptr
            ? stream_lut_change_t{0, oldLut->mode, oldLut->frequency, oldLut->adcTemp,
                                  oldLut->extCal}
            : stream_lut_change_t{0, oldMode, oldFrequency, c.interpolAdcTemp, oldExt};

    // A probe seen for the first time, or another probe on this unit.
    if (c.state == -1 || (serial != 0 && c.fpSerial != serial)) findRawcalData(v);
    if (debug_on(v.debugFlags, DBG_CAL) &&
        (mode != oldMode || std::fabs(frequency - oldFrequency) > 1e-6 || useExtCal != oldExt)) {
        pprintf(
            "DEBUG: updateCorrectionData(): %d:%d : Setting mode %d(old:%d), freq %g Hz (old %g "
            "Hz), "
            "useExtCal %d (old %d)\n",
            v.ciSerial, serial, mode, oldMode, frequency, oldFrequency, useExtCal, oldExt);
    }
    // Stored before the state test, so a unit without calibration data keeps the requested mode
    // and frequency too.
    v.frequency = frequency;
    v.actMode = mode;
    correctionSetMode(c, serial, mode, frequency, useExtCal);
    if (c.state != 1) return;

    if (testFrequency(c, v.frequency) == 1) sweepFrequencyChanged(v);
    // Covers both 1 (the newest table still applies) and -1 (failure). Streaming and statistics
    // end only if no valid table is left; otherwise they go on with the table they have.
    if (correctionInterpolate(c, v.frequency, v.adcTemp, useExtCal) != 0) {
        if (actInterpolOk(c) == 0) {
            if (v.stream.enabled != 0) resetStreaming(v);
            // Taken after the trigLock and valueLock that the caller holds; other code that needs
            // several of them must keep this order.
            std::lock_guard stat(v.statLock);
            statisticsEnd(v);
        }
        return;
    }

    // Reached only with a newly computed table in front. Running this without one would give the
    // older table a position whose sample it did not convert.
    adjustOldRFFifoLUT(v);
    Vexa_SetTriggerLevel(v);
    checkTriggerLuts(v);
    if (v.autoVBW != 0) checkVBW(v);
    streamLutChange(v, before);
}
