// Look-up-table computation: interpolation of the calibration sweeps, reference power,
// inversion, field strength, external correction and dB bins; the table list.
#include "server/calibration/interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/os/clock.h"
#include "server/calibration/amplitude_table.h"
#include "server/link/debug_flags.h"
#include "server/scpi/fatal.h"
#include "server/scpi/pprintf.h"

namespace os = ferrant::platform::os;

namespace {

// With the conversion used in the log message of correctionInterpolate, 1000 counts are -44 °C and
// 3300 counts are 99.75 °C.
constexpr double kAdcTempMin = 1000;
constexpr double kAdcTempMax = 3300;
// At 0.0625 °C per count, 8 counts are half a degree.
constexpr double kTempDrift = 8;     // ADC counts a table tolerates
constexpr double kMinRecompute = 1;  // s between recomputations for drift alone
constexpr int kPlanes = 6;

// 10^(db/20) as one exponential: the table needs 49152 of them.
constexpr double kDbToAmplitude = 0.11512925464970229;  // ln(10) / 20

// 20 dB give exp(2.302585), a factor of 10, and 0 dB give exactly 1.
double amplitude_of(double db) {
    return std::exp(db * kDbToAmplitude);
}

double seconds_since(int64_t ns) {
    return static_cast<double>(os::now_ns() - ns) / 1e9;
}

// A double truncated toward zero into the 16-bit RSSI range.
int16_t rssi_of(double v) {
    // The clamp has to come before the cast, because converting a double outside the target range
    // is undefined. Truncation turns 212.5 into 212 and -3.7 into -3.
    return static_cast<int16_t>(std::trunc(std::clamp(v, -32768.0, 32767.0)));
}

// Indexes of the two points a value lies between, and its weight towards the upper
// one: along a dimension with one point there is nothing to interpolate.
struct bracket_t {
    int lo = 0;
    int hi = 0;
};

// Not limited to 0..1: a value outside its bracket is extrapolated along the line, so 25 between
// 10 and 20 has the weight 1.5. Equal ends give 0, which avoids a division by zero and picks the
// lower point.
double weight(double x, double xlo, double xhi) {
    return xhi != xlo ? (x - xlo) / (xhi - xlo) : 0.0;
}

// Takes the first temperature above `t` as the upper end, or the last one if there is none. With
// 1900, 2000 and 2100, 2050 gives the pair (1, 2), 1800 gives (0, 1) and 2500 gives (1, 2), the
// outer two being extrapolated.
bracket_t temp_bracket(const std::vector<double>& a, double t) {
    const int m = static_cast<int>(a.size());
    if (m < 2) return {0, 0};
    if (m < 3) return {0, 1};
    int u = m - 1;
    for (int i = 1; i < m; ++i) {
        if (a[i] > t) {
            u = i;
            break;
        }
    }
    return {u - 1, u};
}

// Looks for the last point at or below `x` that still has a neighbour above it. With 1, 2, 3, 4
// the value 2 gives the pair (1, 2) at weight 0, and 9 gives the last pair (2, 3).
bracket_t freq_bracket(const std::vector<double>& f, double x) {
    const int k = static_cast<int>(f.size());
    if (k < 2) return {0, 0};
    if (k < 3 || x < f[1]) return {0, 1};
    int j = 0;
    for (int i = 0; i <= k - 2; ++i) {
        if (f[i] <= x) j = i;
    }
    return {j, j + 1};
}

// The TEM-style bracket over an ascending list: the pair that holds x, or an end pair.
bracket_t table_bracket(const std::vector<double>& g, double x) {
    // Differs from freq_bracket at a point that is hit exactly: with 1, 2, 3, 4 the value 3 gives
    // the pair (1, 2) at weight 1 instead of (2, 3) at weight 0, which leads to the same result.
    // Values beyond the list use the pair at that end.
    const int n = static_cast<int>(g.size());
    if (n < 2) return {0, 0};
    if (x >= g[0] && x > g[1] && n > 2) {
        int i = n - 2;
        for (int k = 1; k + 1 < n; ++k) {
            if (x <= g[k + 1]) {
                i = k;
                break;
            }
        }
        return {i, i + 1};
    }
    return {0, 1};
}

// The ends of the usable increasing stretch of curve `r` (n values, stride 3) around
// the first value above its mid-level. A missing neighbour counts as absent.
void stretch_of(const int16_t* r, int n, int& low, int& high) {
    // The curve 100, 90, 200, 400, 700, 690 has its mid-level at 395, so the search starts at
    // index 3 and ends with low = 1 and high = 4. `high` belongs to the stretch but `low` does
    // not: power_at starts at low + 1. Needs at least one value.
    auto at = [&](int i) { return static_cast<int>(r[i * kLutAxes]); };
    int lo = at(0);
    int hi = at(0);
    for (int i = 1; i < n; ++i) {
        lo = std::min(lo, at(i));
        hi = std::max(hi, at(i));
    }
    const int mid = (lo + hi) / 2;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (at(i) > mid) {
            k = i;
            break;
        }
    }
    if (k > 0 && at(k) <= at(k - 1)) {
        high = k - 1;
    } else {
        high = k;
        while (high + 1 < n && at(high + 1) > at(high)) ++high;
    }
    // When the value after the start does not rise, `low` ends up above `high`, and power_at sees
    // an empty stretch. A flat curve gives low = 1 and high = 0.
    if (k + 1 < n && at(k + 1) <= at(k)) {
        low = k + 1;
    } else if (k == 0) {
        // With -1 the stretch begins at index 0, as power_at adds 1.
        low = -1;
    } else {
        low = k;
        while (low > 1 && at(low) > at(low - 1)) --low;
    }
}

// The power that RSSI `code` stands for on curve `r` within its stretch [low, high].
// `i` is the search start, kept by callers that walk codes upwards.
inline double power_at(const int16_t* r, const std::vector<float>& powers, int low, int high,
                       double code, int& i) {
    // Finds the first point of the stretch that reaches `code` and interpolates back to the point
    // before it. With RSSI 200, 400, 700 at -30, -20, -10 dB and low = -1, code 300 gives -30 + 10
    // * 100 / 200 = -25 dB.
    auto at = [&](int k) { return static_cast<double>(r[k * kLutAxes]); };
    const int lo = low + 1;
    const int hi = high;
    // An empty stretch has no slope to invert, so every code gets one and the same power: low = 1
    // and high = 0 give index (2 + 0) / 2 = 1.
    if (lo > hi) return powers[(lo + hi) / 2];
    if (lo == hi) return powers[lo];
    // `i` only moves up, so calls that share it must pass codes that do not decrease; a smaller
    // code would stay at the point already reached.
    i = std::max(i, lo);
    while (i < hi && at(i) < code) ++i;
    const double p = powers[i];
    // Interpolates only strictly inside the stretch; at its ends the power of the end point is
    // returned unchanged, so powers never leave the calibrated range. Values rise strictly within
    // the stretch, so the divisor is not 0.
    if (i > lo && i < hi) {
        const double p0 = powers[i - 1];
        return p0 + (p - p0) * (code - at(i - 1)) / (at(i) - at(i - 1));
    }
    return p;
}

// dB of one external entry at `f` for `axis`, linear between its bracketing frequencies.
double entry_db(const cal_x_me_t& e, double f, int axis) {
    if (e.calFreqs.empty()) return 0;
    const bracket_t b = table_bracket(e.calFreqs, f);
    const double d0 = e.calDB[b.lo * kLutAxes + axis];
    const double d1 = e.calDB[b.hi * kLutAxes + axis];
    return d0 + (d1 - d0) * weight(f, e.calFreqs[b.lo], e.calFreqs[b.hi]);
}

// The external correction for field `e` from the active entries and their dB values at
// the table's frequency (`db`, one per entry).
double db_for_field(const corr_t& c, const std::vector<double>& db, double e) {
    // Picks the entries whose reference fields lie nearest on either side of `e`, whatever the
    // order of the list, and interpolates linearly over the field in V/m. With 1 dB at 10 V/m and
    // 2 dB at 20 V/m, a field of 15 V/m gets 1.5 dB.
    const auto& list = c.actCorrXMEList;
    if (list.empty()) return 0;
    if (list.size() == 1) return db[0];
    int below = -1;
    int above = -1;
    for (size_t k = 0; k < list.size(); ++k) {
        const double ref = list[k]->refE;
        if (ref < e && (below < 0 || ref > list[below]->refE)) below = static_cast<int>(k);
        if (ref >= e && (above < 0 || ref < list[above]->refE)) above = static_cast<int>(k);
    }
    const int serial = c.fpSerial;
    if (below >= 0 && above >= 0) {
        const double rb = list[below]->refE;
        const double ra = list[above]->refE;
        if (std::fabs(ra - rb) < 1e-5) {
            pprintf(
                "ERROR SN#%d: correctionDBInterpolate(): reference E-field values of "
                "nearest_e_above and nearest_e_below external calibrations are identical for "
                "eValue %f, using only nearest_e_below.\n",
                serial, e);
            return db[below];
        }
        return db[above] + (db[below] - db[above]) * (e - ra) / (rb - ra);
    }
    // Outside the reference fields the nearest entry applies unchanged; nothing is extrapolated.
    if (below >= 0) return db[below];
    if (above >= 0) return db[above];
    // For ordinary numbers one of the two sides is always found; a NaN field fails both
    // comparisons and ends up here with 0 dB.
    pprintf(
        "ERROR SN#%d: correctionDBInterpolate(): both nearest above and below == NULL for freq:%f "
        "p:%f\n",
        serial, c.interpolFrequency, e);
    return 0;
}

// Evaluates the frequency part once per axis, so the loop over the codes only has to interpolate
// over the field. Element k belongs to entry k of the active list, and db_for_field relies on that
// pairing.
std::vector<double> entry_dbs(const corr_t& c, double f, int axis) {
    std::vector<double> db;
    db.reserve(c.actCorrXMEList.size());
    for (const cal_x_me_t* e : c.actCorrXMEList) db.push_back(entry_db(*e, f, axis));
    return db;
}

// Adding 0.5 before the floor rounds to the nearest bin. NaN and values up to 0 are sorted out
// first, because they have no usable logarithm and a NaN would pass the clamp and make the cast
// undefined.
int32_t db_bin_of(float e) {
    if (std::isnan(e) || e <= 0) return kDbBinMin;
    if (std::isinf(e)) return kDbBinMax;
    const double b = std::floor(20.0 * std::log10(static_cast<double>(e)) / kDbBinWidth + 0.5);
    return static_cast<int32_t>(std::clamp<double>(b, kDbBinMin, kDbBinMax));
}

// The bin of `e` from `db`, its level as computed before the rounding to float: the
// logarithm is taken only where the two could fall into different bins, near a half
// step, and where `e` is not a positive finite value.
int32_t db_bin_near(float e, double db) {
    // A quotient of 12.4 lies well inside its step and gives bin 12 directly. 12.0004 or 12.9996
    // is so close to an edge that the rounding to float could decide, so db_bin_of computes it
    // from the field itself. The outermost bins go there too and get its clamping.
    const double y = db / kDbBinWidth + 0.5;
    const double b = std::floor(y);
    if (y - b > 1e-3 && y - b < 1 - 1e-3 && b > kDbBinMin && b < kDbBinMax && std::isfinite(e) &&
        e > 0) {
        return static_cast<int32_t>(b);
    }
    return db_bin_of(e);
}

// Turns a failed allocation into a result, so that correctionInterpolate can report it and return
// -1 while the server keeps running.
bool grow(std::vector<int16_t>& v, size_t n) {
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Interpolates the TFP data of every power and axis to (f, t) into `planes` and
// `result`.
void interpolate_block(const cal_tfp_t& b, double f, double t, std::vector<int16_t>& planes,
                       std::vector<int16_t>& result) {
    // Interpolates over temperature at both frequencies first, then over frequency between the
    // two. Corners 100 and 200 at the lower frequency and 300 and 500 at the upper one, with
    // weights 0.5 and 0.25, give 150 and 400 and then 212.5, stored as 212. Values outside the
    // calibrated grid are extrapolated by the weights.
    const int n = static_cast<int>(b.calPowers.size());
    const bracket_t tb = temp_bracket(b.adcTemps, t);
    const bracket_t fb = freq_bracket(b.calFreqs, f);
    const double wt = weight(t, b.adcTemps[tb.lo], b.adcTemps[tb.hi]);
    const double wf = weight(f, b.calFreqs[fb.lo], b.calFreqs[fb.hi]);
    auto plane = [&](int p, int k, int a) -> int16_t& {
        return planes[(p * n + k) * kLutAxes + a];
    };
    for (int a = 0; a < kLutAxes; ++a) {
        for (int k = 0; k < n; ++k) {
            const double r00 = b.calRssi[calRssiIndex(b, tb.lo, fb.lo, k, a)];
            const double r01 = b.calRssi[calRssiIndex(b, tb.hi, fb.lo, k, a)];
            const double r10 = b.calRssi[calRssiIndex(b, tb.lo, fb.hi, k, a)];
            const double r11 = b.calRssi[calRssiIndex(b, tb.hi, fb.hi, k, a)];
            const double x0 = r00 + wt * (r01 - r00);
            const double x1 = r10 + wt * (r11 - r10);
            plane(0, k, a) = rssi_of(r00);
            plane(1, k, a) = rssi_of(r01);
            plane(2, k, a) = rssi_of(r10);
            plane(3, k, a) = rssi_of(r11);
            plane(4, k, a) = rssi_of(x0);
            plane(5, k, a) = rssi_of(x1);
            // Computed from the unrounded intermediate values and not from planes 4 and 5, so the
            // truncation happens only once.
            result[k * kLutAxes + a] = rssi_of(x0 + wf * (x1 - x0));
        }
    }
}

// Power of the reference RSSI on the TEM-temperature curve of `axis`.
double reference_power(const corr_t& c, int axis) {
    const corr_e_interpol_t& e = c.actCorrEInterpol;
    const int16_t* s = e.interRssi.data() + axis;
    // The reference codes of the axes are unrelated, so each search starts from the beginning.
    int i = 0;
    return power_at(s, c.tfp->calPowers, e.stretchLow[axis], e.stretchHigh[axis], e.refRssi[axis],
                    i);
}

}  // namespace

std::unique_ptr<lut_t> initNewLut() {
    try {
        return std::make_unique<lut_t>();
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "\nERROR:initNewLut(), malloc lutNew failed.\n");
        exit_programm();
    }
}

// With a history, older tables move back by one index but stay at their addresses, since the list
// holds pointers. Without one, the single table is cleared in place, so a caller that needs its
// old settings must copy them before.
void reallocLUTList(corr_t& c) {
    if (c.lutS.empty() || c.lutHistory == 1) {
        std::unique_ptr<lut_t> fresh = initNewLut();
        try {
            c.lutS.insert(c.lutS.begin(), std::move(fresh));
        } catch (const std::bad_alloc&) {
            fprintf(stderr,
                    "\nERROR:reallocLUTList(), failed to realloc corr->lutS to size %llu bytes.\n",
                    static_cast<unsigned long long>((c.lutS.size() + 1) * sizeof(lut_t*)));
            exit_programm();
        }
        if (debug_on(c.debugFlags, DBG_LUT)) {
            pprintf("DEBUG:reallocLUTList():FP %d: New Interpol LUT count: %u\n", c.fpSerial,
                    static_cast<unsigned>(c.lutS.size()));
        }
        return;
    }
    lut_t& front = *c.lutS.front();
    // actInterpolOk reports 0 from here on, until correctionInterpolate has refilled the table.
    // `E` and `dBBin` keep their old contents meanwhile, so `valid` has to be checked before they
    // are used.
    front.valid = 0;
    front.mode = -1;
    front.calMode = -1;
    front.frequency = 0;
    front.adcTemp = 0;
    front.extCal = 1;
    front.position = 0;
}

// Needs a selected TEM block. The result is not rounded; correctionInterpolate cuts it to a whole
// code. A frequency outside the block's range is extrapolated from the end pair.
double correctionRssiInterpolateE(const corr_t& c, double f, int axis) {
    const cal_e_t& tem = *c.tem;
    if (tem.calFreqs.empty()) return 0;
    const bracket_t b = table_bracket(tem.calFreqs, f);
    const double r0 = tem.calRssi[b.lo * kLutAxes + axis];
    const double r1 = tem.calRssi[b.hi * kLutAxes + axis];
    return r0 + (r1 - r0) * weight(f, tem.calFreqs[b.lo], tem.calFreqs[b.hi]);
}

// The correction for a single field and axis, by the same steps as in the table loop. It works
// with the active list as it stands, so corrSetActiveExtCalData must have run for this frequency.
double correctionDBInterpolate(const corr_t& c, double f, double e, int axis) {
    return db_for_field(c, entry_dbs(c, f, axis), e);
}

// Both ends of an entry's range count as inside. Without external data the list ends up empty and
// the result is still 1; an empty list means a correction of 0 dB. The list borrows its entries,
// so it must be rebuilt when the calibration data is replaced.
int corrSetActiveExtCalData(corr_t& c, double f) {
    c.actCorrXMEList.clear();
    if (c.extMode == nullptr) return 1;
    for (const auto& e : c.extMode->calXME) {
        if (!e || e->calFreqs.empty() || e->calFreqs.front() > f || f > e->calFreqs.back())
            continue;
        try {
            c.actCorrXMEList.push_back(e.get());
        } catch (const std::bad_alloc&) {
            pprintf("corrSetActiveExtCalData(), realloc corrX->actCorrXMEList failed.\n");
            return -1;
        }
        if (debug_on(c.debugFlags, DBG_CAL)) {
            pprintf(
                "DEBUG:corrSetActiveExtCalData(): Adding active ext Cal data for ext-cal mode %d, "
                "refE %.2f V/m (#%d).\n",
                c.extMode->mode, static_cast<double>(e->refE),
                static_cast<int>(c.actCorrXMEList.size() - 1));
        }
    }
    return 1;
}

// Returns 0 after filling a new table, 1 when the present one is close enough, and -1 when none
// could be made. Callers pass on a new table only after 0.
int correctionInterpolate(corr_t& c, double f, double t, uint8_t x) {
    const bool timing = debug_on(c.debugFlags, DBG_TIM);
    const int64_t start = timing ? os::now_ns() : 0;
    // Stands before the first change, so a refusal here leaves the existing tables as they are.
    if (c.calMode == -1 || c.state != 1 || c.tfp == nullptr || c.tem == nullptr) return -1;
    const int serial = c.fpSerial;

    // Written as a negated range test so that NaN counts as invalid too. If there is no old
    // temperature either, fmax and fmin ignore the NaN and the result is 1000.
    if (!(t >= kAdcTempMin && t <= kAdcTempMax)) {
        const double old = c.interpolAdcTemp;
        // Right after a selection there is no old value yet: the nearest valid one.
        const double used = old >= kAdcTempMin && old <= kAdcTempMax
                                ? old
                                : std::fmin(std::fmax(t, kAdcTempMin), kAdcTempMax);
        pprintf(
            "correctionInterpolate(): FP #%d: invalid ADC temperature %.4lf (%.4lf°C) for "
            "interpolation, resetting to old value %.4lf\n",
            serial, t, (t - 2040) * 0.0625 + 21, used);
        t = used;
    }
    // The negated form catches NaN here as well, which then becomes `freqMin`.
    if (!(f >= c.freqMin && f <= c.freqMax)) {
        const double nearest = !(f >= c.freqMin) ? c.freqMin : c.freqMax;
        pprintf(
            "correctionInterpolate(): FP #%d: invalid frequency %.3lf for interpolation, not in "
            "[%.0f, %.0f], resetting to nearest allowed value %.3lf\n",
            serial, f, c.freqMin, c.freqMax, nearest);
        f = nearest;
    }

    // Before the first interpolation there is no time to measure from; 2 s lies above
    // kMinRecompute, so the waiting time cannot hold the first table back.
    const double elapsed = c.interpolCount > 0 ? seconds_since(c.interpolTime) : 2;
    // A new frequency or a switched external calibration is computed at once; only temperature
    // drift waits. A drift of 5 counts keeps the table, 20 counts after 0.4 s keep it too, and 20
    // counts after 1.5 s bring a new one.
    if (std::fabs(c.interpolFrequency - f) <= 1e-6 && c.useExtCal == x &&
        (std::fabs(c.interpolAdcTemp - t) <= kTempDrift || elapsed <= kMinRecompute)) {
        return 1;
    }

    c.interpolTime = os::now_ns();
    ++c.interpolCount;
    // From here the front table is invalid until the end of the function, so each later return of
    // -1 leaves no usable table in front, and updateCorrectionData reacts to that.
    reallocLUTList(c);
    if (debug_on(c.debugFlags, DBG_CAL)) {
        pprintf(
            "DEBUG correctionInterpolate,  SN #%d, m: %d (cal:%d, mode15? %d), f: %lf , temp: "
            "%.3f, "
            "extcal? %d\n",
            serial, c.mode, c.calMode, c.combined, f, t, x);
    }
    // Has to run before `interpolFrequency` is overwritten, because it compares the new frequency
    // with the old one to decide whether the active list must be rebuilt.
    if (x != 0 && c.extMode != nullptr &&
        (std::fabs(f - c.interpolFrequency) > 1e-6 || c.actCorrXMEList.empty())) {
        if (corrSetActiveExtCalData(c, f) < 0) return -1;
    }
    c.useExtCal = x;
    c.interpolFrequency = f;
    c.interpolAdcTemp = t;
    lut_t& lut = *c.lutS.front();
    lut.mode = c.mode;
    lut.calMode = c.calMode;
    lut.extCal = x;
    lut.frequency = f;
    lut.adcTemp = t;

    const cal_tfp_t& tfp = *c.tfp;
    const int n = static_cast<int>(tfp.calPowers.size());
    corr_tfp_interpol_t& cur = c.actCorrTfpInterpol;
    corr_e_interpol_t& ref = c.actCorrEInterpol;
    const size_t planes = static_cast<size_t>(kPlanes) * n * kLutAxes;
    const size_t curve = static_cast<size_t>(n) * kLutAxes;
    if (!grow(cur.interRssiT, planes)) {
        pprintf(
            "ERROR:correctionInterpolate, realloc corr->actCorrTfpInterpol.interRssiT failed\n");
        return -1;
    }
    if (!grow(ref.interRssiT, planes)) {
        pprintf("ERROR:correctionInterpolate, realloc corr->actCorrEInterpol.interRssiT failed\n");
        return -1;
    }
    if (!grow(cur.interRssi, curve)) {
        pprintf(
            "ERROR:correctionInterpolate, realloc corr->actCorrTfpInterpol->interRssi failed\n");
        return -1;
    }
    if (!grow(ref.interRssi, curve)) {
        pprintf("ERROR:correctionInterpolate, realloc corr->actCorrEInterpol->interRssi failed\n");
        return -1;
    }
    try {
        cur.powerOfCode.resize(static_cast<size_t>(kLutAxes) * kLutCodes);
    } catch (const std::bad_alloc&) {
        pprintf(
            "ERROR:correctionInterpolate, realloc corr->actCorrTfpInterpol.powerOfCode failed\n");
        return -1;
    }
    // The same sweeps are interpolated twice: at the present temperature to convert codes into
    // power, and at the TEM temperature to find the power that belonged to the reference field
    // when it was measured.
    interpolate_block(tfp, f, t, cur.interRssiT, cur.interRssi);
    interpolate_block(tfp, f, c.tem->adcTemp, ref.interRssiT, ref.interRssi);

    for (int a = 0; a < kLutAxes; ++a) {
        stretch_of(cur.interRssi.data() + a, n, cur.stretchLow[a], cur.stretchHigh[a]);
        stretch_of(ref.interRssi.data() + a, n, ref.stretchLow[a], ref.stretchHigh[a]);
        ref.refRssi[a] = static_cast<int>(std::trunc(correctionRssiInterpolateE(c, f, a)));
        ref.refPower[a] = reference_power(c, a);
        // Only logged: the table is still finished and marked valid.
        if (ref.refRssi[a] == -1 || ref.refPower[a] < -128) {
            pprintf(
                "ERROR: correctionInterpolate(): error with TEM ERef computation: axis %d: "
                "refERssi: %d| refPowerAtRefERssi: %.2f\n",
                a, ref.refRssi[a], ref.refPower[a]);
        }
        double* p = cur.powerOfCode.data() + static_cast<size_t>(a) * kLutCodes;
        // Shared by all codes of the axis: as they rise, the search moves through the curve once
        // instead of starting again for every code.
        int i = 0;
        for (int code = 0; code < kLutCodes; ++code) {
            p[code] = power_at(cur.interRssi.data() + a, tfp.calPowers, cur.stretchLow[a],
                               cur.stretchHigh[a], code, i);
        }
        // Takes the first code whose power lies above the reference power, or the last code if
        // there is none. The binary search needs powers that do not fall with the code. Using a
        // power from the table itself as `pRef` gives that code exactly `eRef`.
        const double* cref = std::upper_bound(p, p + kLutCodes, ref.refPower[a]);
        const double pRef = p[cref == p + kLutCodes ? kLutMaxCode : cref - p];
        const double eRef = c.tem->eRef;
        const bool external = x == 1 && c.extMode != nullptr;
        const std::vector<double> db =
            external ? entry_dbs(c, c.interpolFrequency, a) : std::vector<double>{};
        // With fewer than two active entries the factor is the same for every code.
        const bool perCode = db.size() > 1;
        // With no or one active entry db_for_field does not look at the field, so the 0 passed
        // here has no influence.
        const double fixedDb = external && !perCode ? db_for_field(c, db, 0) : 0;
        const double refDb = 20 * std::log10(eRef);
        // Codes beyond the reference fields share one entry's factor: computed once.
        double lastDb = fixedDb;
        double lastFactor = amplitude_of(fixedDb);
        for (int code = 0; code < kLutCodes; ++code) {
            // A power 20 dB below `pRef` with an `eRef` of 20 V/m gives 2 V/m. The external
            // correction is chosen by this uncorrected field, not by the corrected one.
            const float e = static_cast<float>(eRef * amplitude_of(p[code] - pRef));
            const double d = perCode ? db_for_field(c, db, e) : fixedDb;
            if (d != lastDb) {
                lastDb = d;
                lastFactor = amplitude_of(d);
            }
            // The stored field times the factor, rounded to float once.
            const float field = static_cast<float>(e * lastFactor);
            lut.E[a][code] = field;
            // The level is already known as a sum of dB values, which spares a logarithm for
            // nearly every code.
            lut.dBBin[a][code] = db_bin_near(field, refDb + p[code] - pRef + d);
        }
    }
    // Set last, when all axes are filled, so that a partly computed table is never reported as
    // valid.
    lut.valid = 1;
    if (timing) pprintf("DEBUG: serno %d corr interpol time %g\n", serial, seconds_since(start));
    if (debug_on(c.debugFlags, DBG_MEM)) {
        // The factor 2 covers the buffers for both temperatures; 393216 bytes are the 3 * 16384
        // doubles of `powerOfCode`.
        pprintf("DEBUG:Corr MEM: %ld\n",
                static_cast<long>(2 * (planes + curve) * sizeof(int16_t) + 393216));
    }
    if (timing) pprintf("DEBUG:interpol and offset  time %g\n", seconds_since(start));
    return 0;
}
