// Synthetic look-up tables.
#include "tests/support/synthetic_lut.h"

#include <cmath>

namespace ferrant::test {

// Fills a table from the linear model and can place it at the front of a correction's list, where
// the newest table belongs.
std::unique_ptr<lut_t> synthetic_lut(int mode, double frequency, double adcTemp, double scale) {
    auto lut = std::make_unique<lut_t>();
    lut->mode = mode;
    // Modes above 7 use the calibration mode four lower: 8 gives 4, while 7 stays 7.
    lut->calMode = mode > 7 ? mode - 4 : mode;
    lut->frequency = frequency;
    lut->adcTemp = adcTemp;
    for (int a = 0; a < kLutAxes; ++a) {
        for (int c = 0; c < kLutCodes; ++c) {
            const float e = synthetic_e(a, c, scale);
            lut->E[a][c] = e;
            // Adding 0.5 before floor rounds to the nearest bin: a field of 2 is 6.0206 dB, or
            // 1204.1 bins, and is stored as 1204.
            lut->dBBin[a][c] = static_cast<int32_t>(std::floor(20.0 * std::log10(e) / 0.005 + 0.5));
        }
    }
    lut->valid = 1;
    return lut;
}

lut_t& push_newest_lut(corr_t& corr, std::unique_ptr<lut_t> lut) {
    corr.lutS.insert(corr.lutS.begin(), std::move(lut));
    corr.state = 1;
    return *corr.lutS.front();
}

}  // namespace ferrant::test
