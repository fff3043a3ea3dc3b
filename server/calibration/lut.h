// The look-up table that turns a probe's 14-bit RSSI codes into field strength: for each
// of the three axes the field strength of every code and its bin on the 0.005-dB grid,
// with the header that says for which mode, frequency, temperature and external
// calibration it was computed. Samples are converted with one index per axis.
#pragma once

#include <cstdint>

constexpr int kLutCodes = 16384;  // 14-bit RSSI codes
constexpr int kLutMaxCode = kLutCodes - 1;
constexpr int kLutAxes = 3;

struct lut_t {
    int valid = 0;  // 1 once all three axes are computed
    int mode = -1;  // measurement mode
    int calMode = -1;
    double frequency = 0;  // Hz
    double adcTemp = 0;    // probe ADC temperature, counts
    uint8_t extCal = 1;    // external calibration applied
    // RF-ring position of the last sample converted with this table; set when the next
    // table replaces it.
    uint32_t position = 0;
    float E[kLutAxes][kLutCodes] = {};        // V/m, axis-major
    int32_t dBBin[kLutAxes][kLutCodes] = {};  // 0.005-dB bin of E
};
