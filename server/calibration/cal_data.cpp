// Look-ups by value in the calibration blocks, each dimension with a one-entry cache.
#include "server/calibration/cal_data.h"

#include <cmath>

namespace {

bool same_key(double a, double b) {
    return std::fabs(a - b) < 1e-6;
}

template <class T>
int index_of(std::span<const T> values, double key, cal_index_cache_t& cache) {
    // Only the key is compared, not the value at the cached index, so a list must not be reordered
    // once look-ups in it have begun. The size test covers a list that has become shorter.
    if (cache.index >= 0 && static_cast<size_t>(cache.index) < values.size() &&
        same_key(cache.key, key)) {
        return cache.index;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (same_key(static_cast<double>(values[i]), key)) {
            cache = {key, static_cast<int>(i)};
            return cache.index;
        }
    }
    // A miss leaves the cache as it was, so the last key found still hits.
    return -1;
}

}  // namespace

int calIndexOf(std::span<const float> values, double key, cal_index_cache_t& cache) {
    return index_of(values, key, cache);
}
int calIndexOf(std::span<const double> values, double key, cal_index_cache_t& cache) {
    return index_of(values, key, cache);
}
int calIndexOf(std::span<const int8_t> values, double key, cal_index_cache_t& cache) {
    return index_of(values, key, cache);
}

void lutStore(cal_tfp_t& block, int axis, double power, double frequency, int temperature,
              int16_t value) {
    if (axis < 0 || axis >= kCalAxes) return;
    const int t = calIndexOf(block.calTemps, temperature, block.tempCache);
    const int f = calIndexOf(block.calFreqs, frequency, block.freqCache);
    const int p = calIndexOf(block.calPowers, power, block.powerCache);
    if (t < 0 || f < 0 || p < 0) return;
    // With 2 temperatures, 3 frequencies and 4 powers, t=1, f=2, p=3, axis=2 gives
    // ((1*3+2)*4+3)*3+2 = 71, the last of 72 cells.
    const size_t at = calRssiIndex(block, t, f, p, axis);
    if (at < block.calRssi.size()) block.calRssi[at] = value;
}
