// The correction state of one probe: which calibration data it is attached to, which
// calibration mode and frequency range is selected for the probe's measurement mode,
// and the cache of look-up tables, newest first. The acquisition thread converts every
// sample with the newest table; older tables stay while ring samples still refer to
// them. A unit's correction state is guarded by the unit's valueLock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "server/calibration/cal_data.h"
#include "server/calibration/lut.h"

// Interpolation buffers at the probe's current ADC temperature. n = calibration powers.
struct corr_tfp_interpol_t {
    cal_index_cache_t tempCache;
    cal_index_cache_t freqCache;
    cal_index_cache_t powerCache{-128, -1};  // a key no power has
    int stretchLow[kLutAxes] = {-1, -1, -1};
    int stretchHigh[kLutAxes] = {-1, -1, -1};
    // [plane][power][axis], six planes: the four corners (lower/upper frequency x
    // lower/upper temperature), then the temperature interpolation at both frequencies.
    std::vector<int16_t> interRssiT;
    std::vector<int16_t> interRssi;   // [power][axis] at the wanted frequency
    std::vector<double> powerOfCode;  // [axis][code], dB
};

// The same at the ADC temperature of the TEM measurement, with the reference point.
struct corr_e_interpol_t {
    cal_index_cache_t freqCache;
    int stretchLow[kLutAxes] = {-1, -1, -1};
    int stretchHigh[kLutAxes] = {-1, -1, -1};
    std::vector<int16_t> interRssiT;
    std::vector<int16_t> interRssi;
    int refRssi[kLutAxes] = {-1, -1, -1};
    double refPower[kLutAxes] = {-130, -130, -130};
};

struct corr_t {
    // 1: every new interpolation puts a new table in front; 0: one table is reused.
    uint8_t lutHistory = 0;
    const std::atomic<int>* debugFlags = nullptr;
    int fpSerial = -1;  // probe serial of the attached data, -1 none
    // -1 not looked up yet, 0 no usable calibration, 1 calibration attached and usable.
    int state = -1;
    const uint64_t* calTimestamp = nullptr;
    const cal_data_t* rawCalData = nullptr;
    // Apply the external calibration: the flag asked for, which every interpolation
    // rewrites with the flag it used.
    uint8_t useExtCal = 1;
    uint8_t selectedExtCal = 1;  // the flag the selection was made with
    int mode = -1;               // measurement mode of the selection
    int calMode = -1;
    uint8_t combined = 0;          // the selection combines two calibration modes
    double interpolFrequency = 0;  // Hz, of the last interpolation (0 after a reset)
    double interpolAdcTemp = 0;    // ADC counts, of the last interpolation
    double freqMin = 0;
    double freqMax = 0;
    const cal_tfp_t* tfp = nullptr;
    const cal_e_t* tem = nullptr;
    const cal_x_m_t* extMode = nullptr;
    // The entries of extMode whose frequency range holds the current frequency.
    std::vector<const cal_x_me_t*> actCorrXMEList;
    uint64_t interpolCount = 0;
    int64_t interpolTime = 0;                  // monotonic ns of the last interpolation
    std::vector<std::unique_ptr<lut_t>> lutS;  // newest first
    corr_tfp_interpol_t actCorrTfpInterpol;
    corr_e_interpol_t actCorrEInterpol;

    size_t lutCount() const { return lutS.size(); }
};

// The table that converts codes now, null when there is none.
inline const lut_t* newestLut(const corr_t& corr) {
    return corr.lutS.empty() ? nullptr : corr.lutS.front().get();
}

// The newest table's valid word when the calibration is usable and a table exists,
// else 0. Every measured value depends on it.
inline int actInterpolOk(const corr_t& corr) {
    return corr.state == 1 && !corr.lutS.empty() ? corr.lutS.front()->valid : 0;
}

// The combined modes 1, 5 and 9 measure in sub-mode 1 at or above this frequency (Hz),
// in sub-mode 2 below it; the calibration follows the same split.
inline constexpr double kSubModeSplit = 3e7;
inline int combinedSubMode(double frequency) {
    return frequency >= kSubModeSplit ? 1 : 2;
}

// Calibration mode of a measurement mode: 0..7 themselves, 8..11 minus 4.
int calModeOf(int mode);
// External calibration mode of a calibration mode: 0 when its two low bits are 0, else 3.
int extModeOf(int calMode);

// Every field at its initial value; `lutHistory` as given. Returns `corr`.
corr_t& correctionInit(corr_t& corr, const std::atomic<int>* debugFlags, uint8_t lutHistory);
// Frees buffers, the active external list and every table; detaches the data.
void correctionCleanup(corr_t& corr);
// Drops the selection, its buffers and caches; keeps the attached data, `useExtCal`,
// `combined` and the tables.
void correctionReset(corr_t& corr);

// Attaches `data` (null: none) for probe `serial`: `state` becomes its check flag, or
// `noDataState` without data. A different earlier attachment is reset first.
void correctionAttach(corr_t& corr, int serial, const cal_data_t* data, int noDataState);
// The data set of probe `serial` in the store (the last match), or null.
const cal_data_t* findCalData(const corr_list_t& list, int serial);

// Selects the blocks of one calibration mode for measurement mode `mode`. The new
// `state`, or -1.
int correctionsetActCalTfpAndE(corr_t& corr, int serial, int mode, int calMode, uint8_t useExt);
// Selects the calibration of `mode` at `frequency` (the combined modes 1, 5 and 9 take
// the side of 30 MHz that holds it). `state`, or -1 when a selection step failed. A
// correction in state 0 with data attached selects again, so a later mode can work.
// The selection in use is kept when mode, external flag (against the flag it was made
// with, not `useExtCal`, which a command may have set meanwhile) and, for a combined
// mode, the frequency are the same.
int correctionSetMode(corr_t& corr, int serial, int mode, double frequency, uint8_t useExt);
// Clamps `frequency` to the selected range and out of the mode's forbidden band,
// logging and queueing each move. 1 when it changed.
int testFrequency(corr_t& corr, double& frequency);
