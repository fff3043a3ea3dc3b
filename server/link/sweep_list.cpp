// The sweep frequency list.
#include "server/link/sweep_list.h"

#include <cmath>
#include <new>

#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"

namespace {

// Turns a unit's sweep settings into one frequency per step of its trigger record.
// computeNewSweepFreqList empties the list before checking anything, so an early return leaves no
// stale frequencies behind. sweepFrequencyChanged reruns it in FIXED mode, the one mode that
// copies the unit's own frequency.
constexpr double kSmallestStep = 1e-6;

// LIN and LOG need a count, a positive first frequency and a step that is not almost 0.
bool ramp_usable(const sweep_t& s) {
    return s.swCount != 0 && s.swBegin > 0 && std::fabs(s.swStep) > kSmallestStep;
}

}  // namespace

void computeNewSweepFreqList(vexa_t& v) {
    sweep_t& s = v.sweep;
    s.swActFreqList.clear();
    // With window and step all 0 the range check below would pass and the division by swTStep
    // would fail.
    if (s.swTStep == 0) return;
    // Both factors are capped, so the product fits 32 bits.
    const auto samples = static_cast<uint32_t>(trigRecordSamples(v));
    if (samples == 0 || !(s.swTBegin <= s.swTEnd && s.swTEnd <= s.swTStep && s.swTStep <= samples))
        return;
    const bool usable = s.swMode == kSweepFixed || (s.swMode == kSweepLin && ramp_usable(s)) ||
                        (s.swMode == kSweepLog && ramp_usable(s)) ||
                        (s.swMode == kSweepList && !s.swArbFreqList.empty());
    if (!usable) return;
    // An incomplete last step gets no entry: 2500 samples at swTStep 1000 give 2.
    const uint32_t count = samples / s.swTStep;
    try {
        s.swActFreqList.resize(count);
    } catch (const std::bad_alloc&) {
        pprintf("ERROR:%d|%d:computeNewSweepFreqList, realloc vexa->sweep.swActFreqList failed\n",
                v.ciSerial, probeSerial(v));
        s.swActFreqList = {};
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        double& f = s.swActFreqList[i];
        switch (s.swMode) {
            case kSweepFixed:
                f = v.frequency;
                break;
            case kSweepLin:
                // The index restarts after swCount entries: with swCount 10, step 12 uses 2.
                f = s.swBegin + (i % s.swCount) * s.swStep;
                break;
            case kSweepLog:
                // swBegin 1e8 and swStep 1.1 give 1.21e8 at index 2.
                f = s.swBegin * std::pow(s.swStep, i % s.swCount);
                break;
            default:
                f = s.swArbFreqList[i % s.swArbFreqList.size()];
                break;
        }
    }
}

void sweepFrequencyChanged(vexa_t& v) {
    if (v.sweep.swMode == kSweepFixed) computeNewSweepFreqList(v);
}
