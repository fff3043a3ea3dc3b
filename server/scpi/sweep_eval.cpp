// The sweep evaluation shared by the text queries and the binary records.
#include "server/scpi/sweep_eval.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "server/calibration/correction.h"
#include "server/calibration/interpolation.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/pprintf.h"

namespace {

constexpr int kLfModeChannel = 5;

// The mode of each sample from the LF entry its frame belongs to; history samples can
// carry frame changes without entries of their own, so the entry is clamped to the last
// one, and a record without entries takes the mode of its segment's table.
int32_t mode_word(int16_t word) {
    // Bits 0 to 2 stay in place and bit 6 moves down to bit 3, so the result lies in 0 to 15: 0x45
    // gives 5 + 8 = 13.
    const auto w = static_cast<uint16_t>(word);
    return static_cast<int32_t>((w & 7u) | ((w >> 3) & 8u));
}

template <class T>
bool make_room(std::vector<T>& v, size_t n, const vexa_t& u, const char* name) {
    // The vector never shrinks to fit: after a longer record it keeps stale values past n, so
    // readers must stop at the view's sample count and not at size().
    if (v.size() >= n) return true;
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    pprintf("ERROR:%d|%d:generateTriggerframeADCTempAndModeArray, realloc %s failed\n", u.ciSerial,
            probeSerial(u), name);
    v = {};
    return false;
}

}  // namespace

const lut_t* sweep_corrector_t::table(int mode, double frequency, double adcTemp) {
    const key_t key{mode, frequency, adcTemp};
    // A key that yields no table is stored as well, as a null pointer, so a failing combination is
    // worked out once per corrector. A hit needs both doubles to match exactly.
    if (auto it = tables_.find(key); it != tables_.end()) return it->second.get();
    std::shared_ptr<const lut_t> found;
    correctionSetMode(corr_, serial_, mode, frequency, ext_);
    if (corr_.state == 1 && frequency >= corr_.freqMin && frequency <= corr_.freqMax) {
        correctionInterpolate(corr_, frequency, adcTemp, ext_);
        // The table is copied out of the scratch correction, which the next miss works on again.
        // The pointer handed out stays valid as long as the corrector's map does.
        if (actInterpolOk(corr_) != 0) found = std::make_shared<lut_t>(*newestLut(corr_));
    }
    return tables_.emplace(key, std::move(found)).first->second.get();
}

// Needs tStep above 0 and at least one frequency. With tStep 100 and three frequencies, sample 250
// falls in step 2, while sample 320 would be step 3 and so takes the last frequency.
double sweep_view_t::frequency_of(uint64_t s) const {
    const uint64_t step = s / tStep;
    return step < freqs.size() ? freqs[step] : freqs.back();
}

uint16_t sweep_view_t::code(int axis, uint64_t s) const {
    return std::min<uint16_t>(unit.trigBufRssi[axis][s], kLutMaxCode);
}

bool build_sweep_sample_arrays(command_shared_t& shared, vexa_t& u) {
    const uint32_t n = static_cast<uint32_t>(trigRecordSamples(u));
    if (!make_room(shared.sweep_adcTemp_list, n, u, "sweep_adcTemp_list")) return false;
    if (!make_room(shared.sweep_mode_list, n, u, "sweep_mode_list")) {
        shared.sweep_adcTemp_list = {};
        return false;
    }
    const int lfCount = std::min(u.trigLfCount, u.trigBufLfSize);
    int entry = 0;
    for (uint32_t s = 0; s < n; ++s) {
        // Entries are counted by frame changes, not looked up by frame number: frames 7, 7, 8, 9
        // with two LF entries use entries 0, 0, 1, 1.
        if (s > 0 && u.trigBufFrame[s] != u.trigBufFrame[s - 1]) ++entry;
        shared.sweep_adcTemp_list[s] = static_cast<float>(getTrigTempValue(u, s));
        int32_t mode = 0;
        if (lfCount > 0) {
            mode = mode_word(u.trigBufLf[kLfModeChannel][std::min(entry, lfCount - 1)]);
        } else {
            const double m = getTrigModeValue(u, s);
            // Converting NaN to an integer is undefined in C++, so it is mapped to mode 0 first.
            mode = std::isnan(m) ? 0 : static_cast<int32_t>(m);
        }
        shared.sweep_mode_list[s] = mode;
    }
    return true;
}

sweep_view_t sweep_view(command_shared_t& shared, vexa_t& u) {
    const sweep_t& s = u.sweep;
    return {u,
            static_cast<uint32_t>(trigRecordSamples(u)),
            s.swTStep,
            s.swTBegin,
            s.swTEnd,
            s.swActFreqList,
            shared.sweep_adcTemp_list,
            shared.sweep_mode_list};
}

sweep_corrector_t sweep_corrector(command_shared_t& shared, vexa_t& u) {
    int serial = 0;
    uint8_t ext = 0;
    {
        // The serial and the calibration flag are read under one lock so that they belong
        // together; the lock is released before the reset.
        std::lock_guard value(u.valueLock);
        serial = probeSerial(u);
        ext = u.corr.useExtCal;
    }
    // Each corrector made here works on the same shared.testCorr, so a new one must not be made
    // while an earlier one is still in use.
    resetTestCorr(shared.testCorr, shared.list.corrList, serial, ext);
    return {shared.testCorr, serial, ext};
}

std::array<float, 4> corrected(const lut_t& lut, const std::array<uint16_t, 3>& codes) {
    std::array<float, 4> v{};
    for (int a = 0; a < 3; ++a) v[a] = lut.E[a][std::min<uint16_t>(codes[a], kLutMaxCode)];
    v[3] = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return v;
}

// Walks the record step by step, correcting each sample with its own table. Query averages the
// corrected values over the window, whereas Request averages the raw codes and corrects that mean
// once.
sweep_rows_t evaluate_sweep_rows(const sweep_view_t& v, sweep_corrector_t& corrector,
                                 SweepForm form, bool withSamples) {
    const bool query = form == SweepForm::Query;
    // The rows are prefilled with this value, so steps and samples skipped below need no write of
    // their own.
    const float missing = query ? NAN : 0.0f;
    const uint32_t n = v.steps();
    const uint64_t samples = v.samples;
    sweep_rows_t rows;
    rows.middle.resize(n);
    rows.freq = v.freqs;
    for (auto& r : rows.step) r.assign(n, missing);
    if (withSamples)
        for (auto& r : rows.sample) r.assign(samples, missing);
    for (uint32_t i = 0; i < n; ++i) {
        const double f = v.freqs[i];
        const uint64_t g = uint64_t{i} * v.tStep;
        // The last step runs to the end of the record: with tStep 100, three steps and 320 samples
        // it covers 200 to 319.
        const uint64_t stepEnd = i + 1 == n ? samples : g + v.tStep;
        const uint64_t first = g + v.tBegin;
        const uint64_t last = g + v.tEnd;
        const uint32_t mid = v.middle(i);
        // Request reads the mode and temperature at this index further down, so a middle past the
        // record becomes 0; Query only reports it.
        rows.middle[i] = query || mid < samples ? mid : 0;
        if (query && (std::max(first, last) >= samples || stepEnd > samples)) {
            pprintf(
                "ERROR:%d|%d:SCPI_SweepResultBinaryQ(), index overflow sweep step:%d; sweep "
                "index start: %d; sweep index stop: %d; max index: %d\n",
                v.unit.ciSerial, probeSerial(v.unit), static_cast<int>(i), static_cast<int>(first),
                static_cast<int>(last), static_cast<int>(samples));
            continue;  // the rows hold NaN already
        }
        double sums[4] = {};
        uint64_t raw[3] = {};
        uint64_t count = 0;
        for (uint64_t s = g; s < stepEnd; ++s) {
            const std::array<uint16_t, 3> codes{v.code(0, s), v.code(1, s), v.code(2, s)};
            // Both ends belong to the window: begin 20 and end 79 average 60 samples.
            const bool inWindow = s >= first && s <= last;
            if (inWindow) {
                for (int a = 0; a < 3; ++a) raw[a] += codes[a];
                ++count;
            }
            const lut_t* lut = corrector.table(v.modes[s], f, v.temps[s]);
            if (lut == nullptr) {
                // NaN survives later additions, so one sample without a table makes the step's
                // Query means NaN. The raw sums still count it.
                if (inWindow)
                    for (double& sum : sums) sum = NAN;
                continue;  // the sample rows hold the missing value already
            }
            const std::array<float, 4> e = corrected(*lut, codes);
            if (inWindow)
                for (int q = 0; q < 4; ++q) sums[q] += e[q];
            if (!withSamples) continue;
            const bool yOnly = query && v.modes[s] >= kFirstYOnlyMode;
            for (int q = 0; q < 4; ++q) rows.sample[q][s] = yOnly && q != 1 ? NAN : e[q];
        }
        // A window without samples (its begin at the step's end) has no means.
        if (count > 0)
            for (int a = 0; a < 3; ++a) rows.step[4 + a][i] = static_cast<float>(raw[a] / count);
        if (query) {
            // The mode of the step's last sample decides for the whole step; the cells skipped
            // below stay NaN.
            const bool yOnly = v.modes[stepEnd - 1] >= kFirstYOnlyMode;
            for (int q = 0; q < 4; ++q) {
                if (count == 0 || (yOnly && q != 1)) continue;
                rows.step[q][i] = static_cast<float>(sums[q] / static_cast<double>(count));
            }
            continue;
        }
        // The request's step values convert the mean codes at the middle sample's mode
        // and temperature.
        const uint32_t t = rows.middle[i];
        if (count == 0) continue;
        const lut_t* lut = corrector.table(v.modes[t], f, v.temps[t]);
        if (lut == nullptr) continue;
        // The integer division drops the fraction: a raw sum of 1000 over 3 samples looks up code
        // 333.
        const std::array<float, 4> e = corrected(
            *lut, {static_cast<uint16_t>(raw[0] / count), static_cast<uint16_t>(raw[1] / count),
                   static_cast<uint16_t>(raw[2] / count)});
        for (int q = 0; q < 4; ++q) rows.step[q][i] = e[q];
    }
    return rows;
}
