// The pulse-power analysis: snapshot, thresholds, moving average and pulse detection.
#include "server/scpi/pulse_power.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "server/calibration/lut.h"
#include "server/calibration/statistics.h"
#include "server/link/debug_flags.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/statistics.h"

namespace {

constexpr double kSampleTolerance = 1e-9;
// The search minimum starts here, so a bin can become the valley only when its density is below
// this value.
constexpr double kValleyStart = 1e6;
constexpr double kValleyTie = 1e-6;

bool debug(const vexa_t& u) {
    return debug_on(u.debugFlags, DBG_RP);
}

// The probe mode of the record's first segment table, -1 when it does not count.
int record_mode(const trig_record_t& r) {
    // The checks run in this order so that front() is reached only when a segment exists. The -1
    // also compares as below each mode limit, which check_axis_valid_for_mode relies on to accept
    // a record without a usable table.
    if (!r.calibrated || r.segments.empty() || !r.segments.front().lut) return -1;
    const lut_t& table = *r.segments.front().lut;
    return table.valid != 0 ? table.mode : -1;
}

// A window step in which a sample that does not convert enters or leaves: such samples
// are counted instead of summed.
void slide_unconvertible(rp_moving_average_t& s, float entering, float leaving) {
    // A NaN or infinity added to the running sum could not be subtracted out again, so it only
    // changes the counter. The two ends are handled independently: if both samples are unusable,
    // the counter goes up and down by one and the sum stays as it was.
    if (std::isfinite(entering))
        s.sum += entering;
    else
        ++s.nans;
    if (std::isfinite(leaving))
        s.sum -= leaving;
    else
        --s.nans;
}

// Bin-wise view of one channel of the snapshot; bins outside it read as 0.
struct channel_t {
    // Held by reference, so the view is valid only while the unit's snapshot stays in place and is
    // not rebuilt.
    const stats_t& stats;
    int ch;
    int64_t bins;

    double density(int64_t b) const {
        // The bounds test lets callers pass the -1 that means "no peak" directly: its density
        // reads as 0 and loses every "greater than" comparison.
        return b >= 0 && b < bins ? stats.pdf[static_cast<size_t>(b)][static_cast<size_t>(ch)] : 0;
    }
    double field(int64_t b) const {
        return b >= 0 && b < bins ? stats.binsPoints[static_cast<size_t>(b)] : 0;
    }
    // The first bin of highest density above 0 in `from`..`to`; -1 when there is none.
    int64_t peak(int64_t from, int64_t to) const {
        int64_t best = -1;
        double p = 0;
        for (int64_t b = std::max<int64_t>(from, 0); b <= std::min(to, bins - 1); ++b) {
            // The strict comparison keeps the first of several equal peaks, and starting from 0
            // keeps empty bins from being chosen.
            if (density(b) > p) {
                p = density(b);
                best = b;
            }
        }
        return best;
    }
    // The valley of `from`..`to`: the lowest density, ties within 1e-6 going to the bin
    // nearer `middle`; -1 for an empty range.
    int64_t valley(int64_t from, int64_t to, int64_t middle, double& minimum) const {
        int64_t found = -1;
        minimum = kValleyStart;
        for (int64_t b = from; b <= to; ++b) {
            const double p = density(b);
            if (p < minimum) {
                found = b;
                minimum = p;
            } else if (p - minimum <= kValleyTie &&
                       std::llabs(b - middle) < std::llabs(found - middle)) {
                found = b;
                minimum = p;
            }
        }
        return found;
    }
};

// An open pulse of the detection.
struct run_t {
    int64_t start = 0;
    // A count of 0 means that no pulse is open; the other fields have meaning only while it is
    // above 0.
    int64_t count = 0;
    double sum = 0;
    double first = 0;
    double last = 0;
};

// The entry a completed pulse leaves, if any: `fromStart` when it began at the
// segment's first sample, `open` when the segment ended before it did.
std::optional<rpulse_t> completed(const run_t& r, bool fromStart, bool open, int64_t nmin,
                                  bool trim) {
    const int64_t c = r.count;
    if (!trim) {
        // The caller passes only runs with at least one sample, so the division is defined even
        // when `nmin` is 0.
        if (c >= nmin) return rpulse_t{r.start, c, r.sum / static_cast<double>(c)};
        return std::nullopt;
    }
    const int64_t m = std::max<int64_t>(nmin, 1);
    // The segment ended while the field was still above the threshold, so no falling edge was seen
    // and only the first sample is dropped from the mean.
    if (open) {
        if (c > m) return rpulse_t{r.start, c - 1, (r.sum - r.first) / static_cast<double>(c - 1)};
        return std::nullopt;
    }
    // The minimum is tested on the count before trimming. With `nmin` 3, the run 2, 6, 6, 6, 4 has
    // five samples and passes; its edges 2 and 4 are then removed, leaving length 3 and mean (24 -
    // 2 - 4) / 3 = 6.
    if (c > m) {
        if (fromStart)
            return rpulse_t{r.start, c - 1, (r.sum - r.last) / static_cast<double>(c - 1)};
        // Both samples are edges here, and removing both would divide by zero, so the larger one
        // stands for the pulse.
        if (c == 2) return rpulse_t{r.start, 1, std::max(r.first, r.last)};
        return rpulse_t{r.start, c - 2, (r.sum - r.first - r.last) / static_cast<double>(c - 2)};
    }
    // A single sample never exceeds `m`, which is at least 1, so it is handled apart. It is kept
    // untrimmed unless it is the segment's first sample, where the rise was not seen.
    if (c == 1 && nmin <= 1 && !fromStart) return rpulse_t{r.start, 1, r.sum};
    return std::nullopt;
}

// The pulses of one segment, `first` to `end` - 1, appended to `pulses`; false (with
// `pulses` emptied) when memory ran out.
bool singleFrameRPulses(trig_record_t& r, std::vector<rpulse_t>& pulses, int axis, float threshold,
                        uint64_t first, uint64_t end) {
    const vexa_t& u = *r.unit;
    const int64_t nmin = rpower_min_samples(u, r.mode);
    const bool trim = u.rpTrim != 0;
    rp_moving_average_t average;
    // The average starts afresh for each segment, so samples from before a gap never enter its
    // window. On failure the loop below is skipped and control goes straight to the error branch.
    bool ok = rpower_moving_average_init(average, u.rpMavg, end - first);
    run_t run;
    auto keep = [&](bool open) {
        const std::optional<rpulse_t> p =
            completed(run, run.start == static_cast<int64_t>(first), open, nmin, trim);
        // The count is cleared only after completed() has read the run, and before the early
        // return, so that a rejected run is closed as well.
        run.count = 0;
        if (!p) return;
        try {
            pulses.push_back(*p);
        } catch (const std::bad_alloc&) {
            // The flag stops the sample loop at its next test, so the exception does not leave
            // this function.
            ok = false;
        }
    };
    for (uint64_t i = first; ok && i < end; ++i) {
        const double v = compute_rpower_moving_average(r, axis, first, i, average);
        // A NaN average compares false, so a sample that cannot be converted ends an open pulse
        // just as a drop below the threshold does.
        if (v > threshold) {
            // Count and sum start at 0 because the lines below add this first sample in the same
            // way as later ones.
            if (run.count == 0) run = {static_cast<int64_t>(i), 0, 0, v, v};
            ++run.count;
            run.sum += v;
            run.last = v;
        } else if (run.count > 0) {
            keep(false);
        }
    }
    if (ok && run.count > 0) keep(true);
    if (!ok) {
        pprintf("ERROR:%d|%d:singleFrameRPulses, realloc *pulse_buffer failed\n", u.ciSerial,
                probeSerial(u));
        // This also discards pulses found in earlier segments, so a failure never leaves a partial
        // list.
        pulses.clear();
    }
    return ok;
}

void log_auto_search(const vexa_t& u, const channel_t& c, int64_t m, int64_t d, int64_t f,
                     int64_t l, int64_t pl, int64_t pr) {
    const int ci = u.ciSerial;
    const int fp = probeSerial(u);
    auto i = [](int64_t b) { return static_cast<int>(b); };
    pprintf(
        "DEBUG:%d|%d:compute_rpower_auto_the(): hist resolution: %.3f,offset min: %d,  offset "
        "max: %d, bin count: %d\n",
        ci, fp, u.rpHistResolution, u.rpHist.first, u.rpHist.last, i(c.bins));
    pprintf(
        "DEBUG:%d|%d:compute_rpower_auto_the(): maxBinIdx: %d\t maxP %f\t maxBinVal: %f\nleft: "
        "%d to %d\t from  %.2f to %.2f\nright: %d to %d\t from  %.2f  to %.2f\n",
        ci, fp, i(m), c.density(m), c.field(m), i(f), i(m - d - 1), c.field(f), c.field(m - d - 1),
        i(m + d), i(l), c.field(m + d), c.field(l));
    pprintf(
        "DEBUG:%d|%d:compute_rpower_auto_the():\n maxBinIdxR: %d\t maxPR %f\t maxBinValR: %f\n "
        "maxBinIdxL: %d\t maxPL %f\t maxBinValL: %f\n",
        ci, fp, i(pr), c.density(pr), c.field(pr), i(pl), c.density(pl), c.field(pl));
}

}  // namespace

double rpower_of(double dist, double e) {
    // The radiated power in watts is (E * d)^2 / 30, and the factor 1000 turns it into milliwatts.
    // At 3 m, 10 V/m gives 900 * 1000 / 30 = 30000 mW, about 44.77 dBm. A field of 0 gives
    // negative infinity.
    const double de = dist * e;
    return 10 * std::log10(de * de * 1000 / 30);
}

double rpower_field(double dist, double p) {
    // The same relation solved for E: 44.77 dBm at 3 m gives the square root of 900, divided by 3,
    // which is 10 V/m. `dist` must not be 0.
    return std::sqrt(std::pow(10.0, p / 10) / 1000 * 30) / dist;
}

double rpower_rate(int mode) {
    return mode < 4 ? 500000 : 2000000;
}

int32_t rpower_min_samples(const vexa_t& unit, int mode) {
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    const double p = unit.rpMinTime * rpower_rate(mode);
    // Written as a negated "less than" so that NaN also takes this exit instead of reaching the
    // integer conversion.
    if (!(p < kMax)) return std::numeric_limits<int32_t>::max();
    const double nearest = std::nearbyint(p);
    // Without the tolerance, rounding noise in the product would demand one sample too many:
    // 3.0000000001 counts as 3, while 3.2 is rounded up to 4. The tolerance grows with the product
    // because its rounding error does too.
    const double n = std::fabs(p - nearest) <= kSampleTolerance * std::max(1.0, nearest)
                         ? nearest
                         : std::ceil(p);
    return static_cast<int32_t>(std::min(n, kMax));
}

bool check_axis_valid_for_mode(const trig_record_t& record, int axis) {
    return axis == 1 || record_mode(record) < kFirstYOnlyMode;
}

bool check_rpower_trigger_stat_snapshot_status(vexa_t& u, trig_record_t& r) {
    // The point count identifies the snapshot: while it is unchanged, the stored histogram and
    // statistics are reused.
    if (r.trigCount != u.rpSnapCount) {
        if (debug(u)) {
            pprintf(
                "DEBUG:%d|%d:check_rpower_trigger_stat_snapshot_status() : creating new trigger "
                "snapshot (%d != %d)\n",
                u.ciSerial, probeSerial(u), r.trigCount, u.rpSnapCount);
        }
        // 20 * log10 in single precision, as the pulse-power figures are.
        histFromRecord(r, u.rpHist, u.rpHistResolution, LogPrecision::Single);
        // Leaving before the count is stored means that the next call tries to build the snapshot
        // again.
        if (u.rpHist.size == 0) return false;
        u.rpHist.complete = 1;
        updateDispHistStats(u, u.rpHist, u.rpHist, u.rpStats);
        u.rpSnapCount = r.trigCount;
    } else if (r.trigCount == 0) {
        return false;
    }
    // Checked for a reused snapshot as well. channel_t takes its bin count from `pdf` but also
    // indexes `binsPoints` with it, so the sizes must agree before the threshold search runs.
    return u.rpHist.size != 0 && u.rpStats.binsPoints.size() == u.rpHist.size &&
           u.rpStats.pdf.size() == u.rpHist.size;
}

float compute_rpower_auto_the(const vexa_t& u, int axis) {
    const channel_t c{u.rpStats, axis, static_cast<int64_t>(u.rpStats.pdf.size())};
    // Bin arithmetic in 64 bits: the clearance may be as large as INT32_MAX bins.
    const auto d = static_cast<int64_t>(static_cast<double>(u.rpClearance) / u.rpHistResolution);
    const int64_t m = c.peak(0, c.bins - 1);
    int64_t f = -1;
    int64_t l = -1;
    for (int64_t b = 0; b < c.bins; ++b) {
        if (c.density(b) > 0) {
            if (f < 0) f = b;
            l = b;
        }
    }
    // The strongest bin on each side of the main peak, at least the clearance away from it. An
    // empty histogram has no main peak, and both results are then -1.
    const int64_t pl = m < 0 ? -1 : c.peak(f, m - d - 1);
    const int64_t pr = m < 0 ? -1 : c.peak(m + d, l);
    const bool log = debug(u);
    if (log) log_auto_search(u, c, m, d, f, l, pl, pr);
    const int ci = u.ciSerial;
    const int fp = probeSerial(u);
    double minimum = 0;
    // The left side needs the strictly stronger second peak and room for the clearance at both
    // ends. With the main peak at bin 100, `d` 10 and `pl` 40, the valley is sought in bins 50 to
    // 90, with ties drawn towards 70.
    if (c.density(pl) > c.density(pr) && pl + d <= m - d) {
        if (log) {
            pprintf("DEBUG:%d|%d:compute_rpower_auto_the(): search on left side: from %d to %d\n",
                    ci, fp, static_cast<int>(pl + d), static_cast<int>(m - d));
        }
        const int64_t v = c.valley(pl + d, m - d, (m + pl) / 2, minimum);
        if (log) {
            pprintf("DEBUG:%d|%d:compute_rpower_auto_the():MIN LEFT: idx %d minPDF %.2f thE %.2f\n",
                    ci, fp, static_cast<int>(v), minimum, c.field(v));
        }
        if (v >= 1) return static_cast<float>(c.field(v));
    }
    // Also reached when the left side was passed over. With `m` 100 and `d` 10, a right peak at
    // 115 leaves no gap (105 < 110) and gives 0; one at 125 leaves bins 110 to 115. A missing
    // right peak normally ends here too.
    if (pr - d < m + d) return 0;
    if (log) {
        pprintf(
            "DEBUG:%d|%d:compute_rpower_auto_the(): search on right side: from %d to %d, "
            "maxBinIdx: %d  maxBinIdxR %d  min_bin_dist %d, lastOccupiedBin %d\n",
            ci, fp, static_cast<int>(m + d), static_cast<int>(pr - d), static_cast<int>(m),
            static_cast<int>(pr), static_cast<int>(d), static_cast<int>(l));
    }
    const int64_t v = c.valley(m + d, pr - d, (m + pr) / 2, minimum);
    if (log) {
        pprintf("DEBUG:%d|%d:compute_rpower_auto_the():MIN RIGHT: idx %d minPDF %.2f thE %.2f\n",
                ci, fp, static_cast<int>(v), minimum, c.field(v));
    }
    // Index -1 means no valley, and bin 0 is not accepted as a threshold either.
    return v >= 1 ? static_cast<float>(c.field(v)) : 0.0f;
}

bool rpower_moving_average_init(rp_moving_average_t& state, int64_t window, uint64_t length) {
    state = {};
    state.window = std::max<int64_t>(window, 1);
    state.scale = 1.0 / static_cast<double>(state.window);
    // Every window, 1 included, takes the same running sum, so its size costs nothing.
    if (static_cast<uint64_t>(state.window) > length) return true;
    try {
        // A power-of-two size lets an index wrap with a mask instead of a division; a window of 5
        // gets 8 slots.
        state.ring.assign(std::bit_ceil(static_cast<size_t>(state.window)), 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

double compute_rpower_moving_average(trig_record_t& record, int axis, uint64_t first, uint64_t i,
                                     rp_moving_average_t& s) {
    const float e = getTrigEfieldValue(record, axis, i);
    const uint64_t k = i - first;
    // With an empty ring this wraps to the largest value, but it is then never used.
    const uint64_t mask = s.ring.size() - 1;
    const auto window = static_cast<uint64_t>(s.window);
    if (k == 0) {
        s.first = e;
        // The window counts as full from the start, so the first average equals the first sample
        // and the scale never has to change.
        s.sum = std::isfinite(e) ? static_cast<double>(s.window) * e : 0;
        s.nans = std::isfinite(e) ? 0 : s.window;
        // The copies of the first sample stand where the window's oldest samples will.
        if (!s.ring.empty()) std::fill(s.ring.end() - s.window, s.ring.end(), e);
    } else {
        // Without a ring the segment is shorter than the window: only copies of the
        // first sample leave it.
        const float leaving = s.ring.empty() ? s.first : s.ring[(k - window) & mask];
        // One addition to the running sum per sample keeps its chain of dependent
        // operations short.
        if (std::isfinite(e) && std::isfinite(leaving)) [[likely]] {
            s.sum += static_cast<double>(e) - static_cast<double>(leaving);
        } else {
            slide_unconvertible(s, e, leaving);
        }
    }
    // Stored only after the leaving sample was read: when the window equals the ring size, both
    // are the same slot.
    if (!s.ring.empty()) s.ring[k & mask] = e;
    // The sum holds only finite samples, so the average recovers as soon as the last unusable one
    // has left the window.
    return s.nans > 0 ? NAN : s.sum * s.scale;
}

double rpower_threshold(const vexa_t& u, int axis, float& threshold) {
    const float dist = static_cast<float>(u.rpDist);
    switch (u.rpThMethod) {
        case kRpowerAbs:
            threshold = static_cast<float>(u.rpAThold);
            return rpower_field(dist, u.rpAThold);
        case kRpowerRel: {
            const auto top = static_cast<float>(rpower_of(u.rpDist, u.rpStats.max[axis]));
            // The threshold lies `rpRThold` dB below the power of the snapshot's largest field: a
            // top of 40 dBm and a setting of 6 give 34 dBm, about half the field strength.
            threshold = top - static_cast<float>(u.rpRThold);
            return rpower_field(dist, threshold);
        }
        case kRpowerHist: {
            // This method works the other way round: it finds the field first and derives the dBm
            // value from it.
            const double field = compute_rpower_auto_the(u, axis);
            threshold = static_cast<float>(rpower_of(u.rpDist, field));
            return field;
        }
        default:
            pprintf("ERROR:%d|%d:compute_rpulses(): invlaid threshold method %d\n", u.ciSerial,
                    probeSerial(u), u.rpThMethod);
            threshold = NAN;
            return 0;
    }
}

int compute_rpulses(trig_record_t& r, std::vector<rpulse_t>& pulses, int axis, float& threshold) {
    // Both outputs are reset before the first exit, so the caller never sees results of an earlier
    // call.
    pulses.clear();
    threshold = NAN;
    if (!check_axis_valid_for_mode(r, axis)) return 0;
    const vexa_t& u = *r.unit;
    const double field = rpower_threshold(u, axis, threshold);
    // The negated test also stops a NaN field; `threshold` keeps the dBm value already computed.
    if (!(field > 0)) return 0;
    if (debug(u)) {
        pprintf("DEBUG:%d|%d:compute_rpulses() : thE: %.2f\n", u.ciSerial, probeSerial(u), field);
    }
    const auto t = static_cast<float>(field);
    const uint64_t n = r.samples;
    for (uint64_t first = 0; first < n;) {
        // Each run of frames is searched by itself, so no pulse spans two runs. The loop relies on
        // the returned end being greater than `first`.
        const uint64_t end = trigFrameRunEnd(r, first, n);
        if (!singleFrameRPulses(r, pulses, axis, t, first, end)) return 0;
        first = end;
    }
    return static_cast<int>(pulses.size());
}

float rpower_average(const vexa_t& unit, const std::vector<rpulse_t>& pulses, bool singleSum) {
    if (pulses.empty()) return NAN;
    double sum = 0;
    float single = 0;
    for (const rpulse_t& p : pulses) {
        // The mean is taken over field strengths, not dBm values, and each pulse counts once
        // whatever its length: 10 and 20 V/m average to 15 V/m, which is then converted.
        sum += p.value;
        single += static_cast<float>(p.value);
    }
    const double c = static_cast<double>(pulses.size());
    const float mean = singleSum ? single / static_cast<float>(c) : static_cast<float>(sum / c);
    return static_cast<float>(rpower_of(unit.rpDist, mean));
}

float rpower_maximum(const vexa_t& unit, const std::vector<rpulse_t>& pulses) {
    if (pulses.empty()) return NAN;
    double top = pulses.front().value;
    for (const rpulse_t& p : pulses) top = std::max(top, p.value);
    // Power rises with field strength, so converting the largest field once gives the largest
    // power.
    return static_cast<float>(rpower_of(unit.rpDist, static_cast<float>(top)));
}

double rpower_duty(const trig_record_t& record, const std::vector<rpulse_t>& pulses) {
    if (pulses.empty()) return NAN;
    double lengths = 0;
    for (const rpulse_t& p : pulses) lengths += static_cast<double>(p.length);
    // Lengths are those left after trimming, so trimming lowers the duty. Pulses of 200 and 300
    // samples in a record of 5000 give 0.1. The list must come from this same record.
    return lengths / static_cast<double>(record.samples);
}
