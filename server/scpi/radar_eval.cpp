// Impulse detection over a finished record. A run keeps a few running sums instead of
// its samples, so that either edge sample can be left out when it completes: the state
// of a detection does not grow with the length of a run.
#include "server/scpi/radar_eval.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"

namespace {

// A run of samples above the threshold. The sums are formed in sample order, as a mean
// over the kept samples would form them.
struct run_t {
    int64_t start = 0;
    int64_t count = 0;
    double all = 0;           // every sample
    double butLast = 0;       // all but the latest
    double butFirst = 0;      // all but the first
    double butFirstLast = 0;  // all but the first and the latest
    double largest = 0;

    void add(int64_t k, float v) {
        if (count == 0) {
            start = k;
            largest = v;
        }
        butLast = all;
        butFirstLast = butFirst;
        all += v;
        if (count > 0) butFirst += v;
        largest = std::max(largest, double{v});
        ++count;
    }
};

// Where a completed run lay in its segment.
enum class Edge { Inside, FromFirst, ToLast };

// Appends the impulse of a completed run; a trimmed run of one sample at a segment
// boundary leaves none.
void complete(const run_t& run, Edge edge, bool trim, std::vector<radar_impulse_t>& out) {
    const int64_t c = run.count;
    if (!trim) {
        out.push_back({run.start, c, run.all / static_cast<double>(c)});
        return;
    }
    switch (edge) {
        case Edge::ToLast:
            if (c > 1) out.push_back({run.start, c - 1, run.butFirst / static_cast<double>(c - 1)});
            return;
        case Edge::FromFirst:
            if (c > 1) out.push_back({run.start, c - 1, run.butLast / static_cast<double>(c - 1)});
            return;
        case Edge::Inside:
            if (c <= 2) {
                out.push_back({run.start, 1, run.largest});
            } else {
                out.push_back({run.start, c - 2, run.butFirstLast / static_cast<double>(c - 2)});
            }
            return;
    }
}

// `SCPI_RadarImpulseValuesSingleFrame`: the impulses of samples first..last. A NaN
// sample is never above the threshold, so it ends a run.
void detect_segment(trig_record_t& r, int axis, double threshold, bool trim, uint64_t first,
                    uint64_t last, std::vector<radar_impulse_t>& out) {
    run_t run;
    for (uint64_t k = first; k <= last; ++k) {
        const float v = getTrigEfieldValue(r, axis, k);
        if (v > threshold) {
            run.add(static_cast<int64_t>(k), v);
        } else if (run.count > 0) {
            const bool fromFirst = run.start == static_cast<int64_t>(first);
            complete(run, fromFirst ? Edge::FromFirst : Edge::Inside, trim, out);
            run = {};
        }
    }
    if (run.count > 0) complete(run, Edge::ToLast, trim, out);
}

}  // namespace

double SCPI_RadarThresholdValue(trig_record_t& record, int axis, std::optional<double> given) {
    if (given) return static_cast<float>(*given);
    const vexa_t& unit = *record.unit;
    if (unit.radarAuto == 0) return static_cast<float>(unit.radarThreshold);
    // Seeded from the first finite sample: a sample that does not convert must not
    // stand for an extreme.
    const uint64_t n = record.samples;
    bool seen = false;
    float lo = NAN;
    float hi = NAN;
    for (uint64_t i = 0; i < n; ++i) {
        const float v = getTrigEfieldValue(record, axis, i);
        if (!std::isfinite(v)) continue;
        if (!seen) {
            lo = hi = v;
            seen = true;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return static_cast<float>((double{hi} + double{lo}) / 2);
}

int64_t SCPI_RadarImpulseValues(trig_record_t& record, std::vector<radar_impulse_t>& impulses,
                                int axis, std::optional<double> given, bool trim) {
    impulses.clear();
    const double threshold = SCPI_RadarThresholdValue(record, axis, given);
    const uint64_t n = record.samples;
    const vexa_t& unit = *record.unit;
    try {
        for (uint64_t first = 0; first < n;) {
            const uint64_t end = trigFrameRunEnd(record, first, n);
            detect_segment(record, axis, threshold, trim, first, end - 1, impulses);
            first = end;
        }
    } catch (const std::bad_alloc&) {
        impulses = {};
        pprintf("ERROR:%d|%d:SCPI_RadarImpulseValues, realloc *trigRBuffer failed\n", unit.ciSerial,
                probeSerial(unit));
        return kRadarOutOfMemory;
    }
    return static_cast<int64_t>(impulses.size());
}

double radar_mean(std::span<const radar_impulse_t> impulses) {
    if (impulses.empty()) return NAN;
    double sum = 0;
    for (const radar_impulse_t& i : impulses) sum += i.value;
    return sum / static_cast<double>(impulses.size());
}

bool radar_all_axes(trig_record_t& record, radar_axes_t& out) {
    for (int axis = 0; axis < 4; ++axis) {
        const auto a = static_cast<size_t>(axis);
        out.impulses[a].clear();
        out.threshold[a] = NAN;
        if (!recordAxisMeasured(record, axis)) continue;
        out.threshold[a] = SCPI_RadarThresholdValue(record, axis, std::nullopt);
        if (SCPI_RadarImpulseValues(record, out.impulses[a], axis, out.threshold[a],
                                    record.unit->radarTrim != 0) == kRadarOutOfMemory)
            return false;
    }
    return true;
}
