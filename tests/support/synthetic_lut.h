// Look-up tables from a simple model instead of calibration data: the field strength
// rises linearly with the code, with a different slope per axis, so that every code and
// axis converts to a value a test can predict.
#pragma once

#include <memory>

#include "server/calibration/correction.h"

namespace ferrant::test {

// Field strength of `code` on `axis` in a synthetic table of slope `scale`.
inline float synthetic_e(int axis, int code, double scale) {
    return static_cast<float>(scale * (axis + 1) * (code + 1) / 1000.0);
}

// A valid table for mode, frequency and ADC temperature with E = synthetic_e(scale)
// and the 0.005-dB bins of those values.
std::unique_ptr<lut_t> synthetic_lut(int mode, double frequency, double adcTemp,
                                     double scale = 1.0);

// Puts `lut` in front of the cache, as a new interpolation does, and makes the
// correction usable. Returns the table.
lut_t& push_newest_lut(corr_t& corr, std::unique_ptr<lut_t> lut);

}  // namespace ferrant::test
