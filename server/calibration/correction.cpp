// The correction state's life cycle, attaching a probe's calibration data, and the
// selection of calibration blocks and frequency range for a measurement mode.
#include "server/calibration/correction.h"

#include <cmath>

#include "server/link/debug_flags.h"
#include "server/scpi/error_push.h"
#include "server/scpi/pprintf.h"

namespace {

// True for calibration modes 1 and 5, whose low two bits are 01. These have their range put
// together from two other modes' blocks in correctionSetMode.
bool is_combined(int calMode) {
    return (calMode & 3) == 1;
}

// Assigning empty values drops the interpolation buffers but leaves powerOfCode alone, which
// correctionReset has to preserve.
void free_buffers(corr_t& c) {
    c.actCorrTfpInterpol.interRssiT = {};
    c.actCorrTfpInterpol.interRssi = {};
    c.actCorrEInterpol.interRssiT = {};
    c.actCorrEInterpol.interRssi = {};
}

}  // namespace

// Modes from 8 up share the calibration of the mode four below: 10 uses 6, and 7 stays 7.
int calModeOf(int mode) {
    return mode >= 8 ? mode - 4 : mode;
}

// External data knows only modes 0 and 3: calibration modes 0 and 4 map to 0, the rest to 3.
int extModeOf(int calMode) {
    return (calMode & 3) == 0 ? 0 : 3;
}

corr_t& correctionInit(corr_t& corr, const std::atomic<int>* debugFlags, uint8_t lutHistory) {
    // The wipe comes first, as it would otherwise clear the two settings stored after it.
    corr = corr_t{};
    corr.lutHistory = lutHistory;
    corr.debugFlags = debugFlags;
    return corr;
}

// Frees what the state owns and drops its pointers. The data sets behind those pointers belong to
// the store and are not touched.
void correctionCleanup(corr_t& c) {
    free_buffers(c);
    c.actCorrTfpInterpol.powerOfCode = {};
    c.actCorrXMEList = {};
    c.lutS.clear();
    c.lutS.shrink_to_fit();
    c.calTimestamp = nullptr;
    c.rawCalData = nullptr;
    c.tfp = nullptr;
    c.tem = nullptr;
    c.extMode = nullptr;
    c.debugFlags = nullptr;
}

// Forgets the selection but keeps rawCalData, calTimestamp and debugFlags, so a new mode can be
// selected for the same probe without attaching again.
void correctionReset(corr_t& c) {
    if (debug_on(c.debugFlags, DBG_CAL)) pprintf("DEBUG:FP #%d: correctionReset().\n", c.fpSerial);
    c.state = -1;
    c.fpSerial = -1;
    c.mode = -1;
    c.calMode = -1;
    c.interpolFrequency = 0;
    c.interpolAdcTemp = 0;
    c.freqMin = 0;
    c.freqMax = 0;
    free_buffers(c);
    // powerOfCode is moved out and back because replacing the whole struct would otherwise discard
    // it.
    std::vector<double> powerOfCode = std::move(c.actCorrTfpInterpol.powerOfCode);
    c.actCorrTfpInterpol = {};
    c.actCorrTfpInterpol.powerOfCode = std::move(powerOfCode);
    c.actCorrEInterpol = {};
    c.tfp = nullptr;
    c.tem = nullptr;
    c.extMode = nullptr;
    c.actCorrXMEList = {};
}

// The pointer belongs to the list and is valid only until the store is rebuilt. Null means that
// the probe has no data set; with equal serials the last one would win.
const cal_data_t* findCalData(const corr_list_t& list, int serial) {
    const cal_data_t* found = nullptr;
    for (const auto& d : list.calData) {
        if (d && d->serial == serial) found = d.get();
    }
    return found;
}

void correctionAttach(corr_t& c, int serial, const cal_data_t* data, int noDataState) {
    // Another probe on the same unit: nothing of the old probe's selection may stay.
    if (c.rawCalData != nullptr || c.mode != -1) correctionReset(c);
    c.fpSerial = serial;
    c.rawCalData = data;
    // Points into the data set, so it has the same lifetime as rawCalData.
    c.calTimestamp = data != nullptr ? &data->calTimestamp : nullptr;
    c.state = data != nullptr ? data->check : noDataState;
}

int correctionsetActCalTfpAndE(corr_t& c, int serial, int mode, int calMode, uint8_t useExt) {
    if (serial != c.fpSerial) {
        pprintf(
            "ERROR:correctionsetActCalTfpAndE(): data of wrong serial number %d instead of %d\n",
            c.fpSerial, serial);
        c.state = -1;
        return -1;
    }
    if (c.rawCalData == nullptr) {
        c.state = 0;
        return -1;
    }
    const cal_data_t& data = *c.rawCalData;
    correctionReset(c);
    c.calMode = calMode;
    c.state = 0;
    c.fpSerial = serial;
    c.mode = mode;
    c.selectedExtCal = useExt;

    const cal_tfp_t* tfp = nullptr;
    const cal_e_t* tem = nullptr;
    for (const auto& b : data.actCorrTfp) {
        if (!b || b->mode != calMode) continue;
        if (!b->valid) return 0;
        tfp = b.get();
        c.freqMin = b->calFreqs.front();
        c.freqMax = b->calFreqs.back();
    }
    for (const auto& b : data.actCorrE) {
        if (!b || b->mode != calMode) continue;
        if (!b->valid) return 0;
        tem = b.get();
    }
    if (debug_on(c.debugFlags, DBG_CAL)) {
        pprintf(
            "DEBUG:correctionsetActCalFp(): %s in-house calibration data for fp #%d, cal mode %d "
            "(meas. mode %d).\n",
            tfp != nullptr && tem != nullptr ? "Found" : "No", serial, calMode, mode);
    }
    c.tfp = tfp;
    c.tem = tem;

    const cal_x_t* x = data.corrX.get();
    if (useExt == 0) {
        c.extMode = nullptr;
    } else if (x != nullptr && x->status == kExtCalLoaded && !x->calXM.empty()) {
        const int ext = extModeOf(calMode);
        for (const auto& m : x->calXM) {
            if (m && m->mode == ext) c.extMode = m.get();
        }
        if (c.extMode != nullptr) {
            if (debug_on(c.debugFlags, DBG_CAL)) {
                pprintf(
                    "DEBUG:correctionsetActCalFp(): Found external calibration data for fp #%d, "
                    "ext. cal. mode %d.\n",
                    serial, ext);
            }
            c.freqMin = c.extMode->freqMin;
            c.freqMax = c.extMode->freqMax;
        } else {
            pprintf(
                "No external calibration data for FP #%d and mode %d (external calibration data "
                "mode %d).\n",
                serial, calMode, ext);
        }
    }

    if (tfp != nullptr && tem != nullptr) {
        c.state = 1;
    } else {
        pprintf("correctionsetActCalTfpAndE(): SN%d: no calibration data for mode %d (cal:%d).\n",
                serial, mode, calMode);
    }
    return c.state;
}

int correctionSetMode(corr_t& c, int serial, int mode, double f, uint8_t useExt) {
    if (c.state != 1 && !(c.state == 0 && c.rawCalData != nullptr)) return c.state;
    const int calMode = calModeOf(mode);
    const bool combined = is_combined(calMode);
    if (mode == c.mode && useExt == c.selectedExtCal &&
        (c.state == 0 || !combined || std::fabs(f - c.interpolFrequency) <= 1e-6)) {
        return c.state;
    }
    // A failed selection still belongs to `mode`: the same request is not tried again.
    const auto select = [&](int m, int cm) {
        if (correctionsetActCalTfpAndE(c, serial, m, cm, useExt) > 0) return true;
        c.mode = mode;
        return false;
    };
    if (!combined) {
        c.combined = 0;
        return select(mode, calMode) ? c.state : -1;
    }
    if (combinedSubMode(f) == 1) {
        if (!select(mode + 2, calMode + 2)) return -1;
        const double below = c.freqMin;
        c.combined = 1;
        if (!select(mode, calMode - 1)) return -1;
        if (below > 0) c.freqMin = below;
    } else {
        if (!select(mode - 1, calMode - 1)) return -1;
        const double above = c.freqMax;
        c.combined = 1;
        if (!select(mode, calMode + 2)) return -1;
        if (above > 0) c.freqMax = above;
    }
    return c.state;
}

// Corrects f in place and returns 1 when it was changed. The range limits are applied first, and
// the result is then checked against the forbidden band of the mode.
int testFrequency(corr_t& c, double& f) {
    int changed = 0;
    if (f < c.freqMin) {
        pprintf("FP%d:Invalid frequency %g for current mode %d, reset to minimum frequency %g.\n",
                c.fpSerial, f, c.mode, c.freqMin);
        add_error_to_error_queue("Invalid frequency for current mode.");
        f = c.freqMin;
        changed = 1;
    } else if (f > c.freqMax) {
        pprintf("FP%d:Invalid frequency %g for current mode %d, reset to maximum frequency %g .\n",
                c.fpSerial, f, c.mode, c.freqMax);
        add_error_to_error_queue("Invalid frequency for current mode.");
        f = c.freqMax;
        changed = 1;
    }
    double low = 0;
    if (c.mode == 2) {
        low = 2e5;
    } else if (c.mode == 6 || c.mode == 10) {
        low = 8e5;
    }
    constexpr double kHigh = 1e7;
    if (low > 0 && f > low && f < kHigh) {
        // Moves to the nearer edge, with a tie going up. In mode 2, 3e6 is 2.8e6 above the lower
        // edge and 7e6 below the upper, so it becomes 2e5; 6e6 becomes 1e7. The edges themselves
        // are allowed.
        f = f - low < kHigh - f ? low : kHigh;
        pprintf(
            "Frequency within forbidden range for current mode %d: [%g,%g], reset to frequency "
            "%g.\n",
            c.mode, low, kHigh, f);
        add_error_to_error_queue("Invalid frequency for current mode");
        changed = 1;
    }
    return changed;
}
