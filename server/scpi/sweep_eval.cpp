// The sweep evaluation shared by the text queries and the binary records.
#include "server/scpi/sweep_eval.h"

#include <algorithm>
#include <cmath>
#include <mutex>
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
    ++uses_;
    if (last_ < kept_.size() && kept_[last_].key == key) {
        kept_[last_].used = uses_;
        return kept_[last_].table.get();
    }
    for (size_t k = 0; k < kept_.size(); ++k) {
        if (kept_[k].key != key) continue;
        last_ = k;
        kept_[k].used = uses_;
        return kept_[k].table.get();
    }
    std::shared_ptr<const lut_t> found;
    correctionSetMode(corr_, serial_, mode, frequency, ext_);
    if (corr_.state == 1 && frequency >= corr_.freqMin && frequency <= corr_.freqMax) {
        correctionInterpolate(corr_, frequency, adcTemp, ext_);
        if (actInterpolOk(corr_) != 0) found = std::make_shared<lut_t>(*newestLut(corr_));
    }
    // The least recently used table makes room; the vector is reserved once, so the
    // insertion never allocates.
    if (kept_.size() < kKept) {
        if (kept_.empty()) kept_.reserve(kKept);
        kept_.push_back({key, std::move(found), uses_});
        last_ = kept_.size() - 1;
    } else {
        last_ = static_cast<size_t>(
            std::min_element(kept_.begin(), kept_.end(),
                             [](const entry_t& a, const entry_t& b) { return a.used < b.used; }) -
            kept_.begin());
        kept_[last_] = {key, std::move(found), uses_};
    }
    return kept_[last_].table.get();
}

// Needs tStep above 0 and at least one frequency. With tStep 100 and three frequencies, sample 250
// falls in step 2, while sample 320 would be step 3 and so takes the last frequency.
double sweep_view_t::frequency_of(uint64_t s) const {
    const uint64_t step = s / tStep;
    return step < freqs.size() ? freqs[step] : freqs.back();
}

uint16_t sweep_view_t::code(int axis, uint64_t s) const {
    return std::min<uint16_t>(record.rssi[axis][s], kLutMaxCode);
}

std::optional<sweep_view_t> sweep_record(vexa_t& u) {
    std::lock_guard trig(u.trigLock);
    const sweep_t& s = u.sweep;
    const uint64_t samples = trigRecordSamples(u);
    // The list is rebuilt with every change of the record's length, so this guards the
    // reads past its end.
    if (u.trigState != kTrigDone || s.swActFreqList.empty() ||
        uint64_t{s.swTStep} * s.swActFreqList.size() > samples)
        return std::nullopt;
    std::optional<trig_record_t> record = trigDoneRecord(u);
    if (!record) return std::nullopt;
    try {
        return sweep_view_t{std::move(*record), static_cast<uint32_t>(samples),
                            s.swTStep,          s.swTBegin,
                            s.swTEnd,           s.swActFreqList};
    } catch (const std::bad_alloc&) {
        pprintf("ERROR:%d|%d:sweep_record(), copy of %d list entries failed\n", u.ciSerial,
                probeSerial(u), static_cast<int>(s.swActFreqList.size()));
        return std::nullopt;
    }
}

bool build_sweep_sample_arrays(command_shared_t& shared, sweep_view_t& v) {
    const vexa_t& u = v.unit();
    const uint32_t n = v.samples;
    if (!make_room(shared.sweep_adcTemp_list, n, u, "sweep_adcTemp_list")) return false;
    if (!make_room(shared.sweep_mode_list, n, u, "sweep_mode_list")) {
        shared.sweep_adcTemp_list = {};
        return false;
    }
    trig_record_t& r = v.record;
    const auto lfCount = static_cast<int>(r.lf[kLfModeChannel].size());
    int entry = 0;
    for (uint32_t s = 0; s < n; ++s) {
        if (s > 0 && r.frame[s] != r.frame[s - 1]) ++entry;
        shared.sweep_adcTemp_list[s] = static_cast<float>(getTrigTempValue(r, s));
        int32_t mode = 0;
        if (lfCount > 0) {
            mode =
                mode_word(r.lf[kLfModeChannel][static_cast<size_t>(std::min(entry, lfCount - 1))]);
        } else {
            const double m = getTrigModeValue(r, s);
            mode = std::isnan(m) ? 0 : static_cast<int32_t>(m);
        }
        shared.sweep_mode_list[s] = mode;
    }
    v.temps = &shared.sweep_adcTemp_list;
    v.modes = &shared.sweep_mode_list;
    return true;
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

sweep_rows_t evaluate_sweep_rows(const sweep_view_t& v, sweep_corrector_t& corrector,
                                 SweepForm form, bool withSamples) {
    const bool query = form == SweepForm::Query;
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
        const uint64_t stepEnd = i + 1 == n ? samples : g + v.tStep;
        const uint64_t first = g + v.tBegin;
        const uint64_t last = g + v.tEnd;
        const uint32_t mid = v.middle(i);
        rows.middle[i] = query || mid < samples ? mid : 0;
        if (query && (std::max(first, last) >= samples || stepEnd > samples)) {
            pprintf(
                "ERROR:%d|%d:SCPI_SweepResultBinaryQ(), index overflow sweep step:%d; sweep "
                "index start: %d; sweep index stop: %d; max index: %d\n",
                v.unit().ciSerial, probeSerial(v.unit()), static_cast<int>(i),
                static_cast<int>(first), static_cast<int>(last), static_cast<int>(samples));
            continue;  // the rows hold NaN already
        }
        double sums[4] = {};
        uint64_t raw[3] = {};
        uint64_t count = 0;
        for (uint64_t s = g; s < stepEnd; ++s) {
            const std::array<uint16_t, 3> codes{v.code(0, s), v.code(1, s), v.code(2, s)};
            const bool inWindow = s >= first && s <= last;
            if (inWindow) {
                for (int a = 0; a < 3; ++a) raw[a] += codes[a];
                ++count;
            }
            const lut_t* lut = corrector.table(v.mode(s), f, v.temp(s));
            if (lut == nullptr) {
                if (inWindow)
                    for (double& sum : sums) sum = NAN;
                continue;  // the sample rows hold the missing value already
            }
            const std::array<float, 4> e = corrected(*lut, codes);
            if (inWindow)
                for (int q = 0; q < 4; ++q) sums[q] += e[q];
            if (!withSamples) continue;
            const bool yOnly = query && v.mode(s) >= kFirstYOnlyMode;
            for (int q = 0; q < 4; ++q) rows.sample[q][s] = yOnly && q != 1 ? NAN : e[q];
        }
        // A window without samples (its begin at the step's end) has no means.
        if (count > 0)
            for (int a = 0; a < 3; ++a) rows.step[4 + a][i] = static_cast<float>(raw[a] / count);
        if (query) {
            const bool yOnly = v.mode(stepEnd - 1) >= kFirstYOnlyMode;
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
        const lut_t* lut = corrector.table(v.mode(t), f, v.temp(t));
        if (lut == nullptr) continue;
        const std::array<float, 4> e = corrected(
            *lut, {static_cast<uint16_t>(raw[0] / count), static_cast<uint16_t>(raw[1] / count),
                   static_cast<uint16_t>(raw[2] / count)});
        for (int q = 0; q < 4; ++q) rows.step[q][i] = e[q];
    }
    return rows;
}
