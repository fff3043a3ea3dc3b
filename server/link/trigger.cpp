// Triggered capture: the state machine the control codes drive, the recording of each
// triple into the record, the segment tables and the conversions of record samples.
#include "server/link/trigger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "server/calibration/correction.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/fatal.h"
#include "server/scpi/pprintf.h"

namespace {

constexpr double kSameTable = 1e-6;

bool debug(const vexa_t& v, int flag) {
    return debug_on(v.debugFlags, flag);
}

// Tables that convert alike: same mode, frequency, temperature and external calibration.
bool same_table(const lut_t& a, const lut_t& b) {
    return a.mode == b.mode && std::fabs(a.frequency - b.frequency) < kSameTable &&
           std::fabs(a.adcTemp - b.adcTemp) < kSameTable && a.extCal == b.extCal;
}

// The first record index of the current point.
int64_t point_base(const vexa_t& v) {
    return int64_t{v.trigPtProgress - 1} * v.trigLength;
}

// The record restarts empty.
void restart_record(vexa_t& v) {
    resetTriggerSystem(v);
    v.trigLfCount = 0;
}

// Appends `table` unless the last segment converts alike.
void continue_or_add(vexa_t& v, const lut_t& table) {
    if (!v.trigLutList.empty() && same_table(*v.trigLutList.back().lut, table)) return;
    trigLutsRealloc(v, &table);
}

// Ends the last segment at record index `last`.
void end_segment(vexa_t& v, int64_t last) {
    if (!v.trigLutList.empty()) v.trigLutList.back().lutSegmentEnd = last;
}

bool has_tables(const vexa_t& v) {
    return v.corr.state == 1 && v.corr.lutCount() > 0;
}

// Doubles the LF buffers, keeping their entries. False when the memory is not there;
// the record is dropped then and the buffers are made anew for the record's geometry.
bool grow_lf(vexa_t& v) {
    const int64_t size = int64_t{v.trigBufLfSize} * 2;
    if (debug(v, DBG_TRIG)) {
        pprintf(
            "DEBUG:%d|%d:processFifo(): reallocating trigger LF buffers (8) to size %u * "
            "sizeof(uint16_t)\n",
            v.ciSerial, probeSerial(v), static_cast<unsigned>(size));
    }
    CBuffer<int16_t> grown[kLfChannels];
    for (int c = 0; c < kLfChannels; ++c) {
        if (size <= std::numeric_limits<int>::max())
            grown[c] = alloc_zeroed<int16_t>(static_cast<size_t>(size));
        if (!grown[c]) {
            pprintf(
                "ERROR:%d|%d:processFifo, Failed allocate LF calibration buffer %d to size %u, "
                "resetting trigger system.\n",
                v.ciSerial, probeSerial(v), c, static_cast<unsigned>(size));
            restart_record(v);
            v.trigState = kTrigIdle;
            reallocTrigBuffers(v, v.trigLength, v.trigPoints);
            return false;
        }
        std::memcpy(grown[c].get(), v.trigBufLf[c].get(),
                    static_cast<size_t>(v.trigLfCount) * sizeof(int16_t));
    }
    for (int c = 0; c < kLfChannels; ++c) v.trigBufLf[c] = std::move(grown[c]);
    v.trigBufLfSize = static_cast<int>(size);
    return true;
}

// Records the ring entry at `pos` at the current progress; the LF channels of its probe
// frame join the record with the point's first sample and whenever the frame changes.
// False when the record had to be dropped.
bool record_entry(vexa_t& v, int pos) {
    const int64_t index = point_base(v) + v.trigProgress;
    for (int a = 0; a < kAxes; ++a) v.trigBufRssi[a][index] = v.rfFifo[a][pos];
    const int32_t slot = v.rfFifoLfIdx[pos];
    v.trigBufFrame[index] = slot & 1;
    const bool newFrame = v.trigProgress == 0 || slot != v.rfFifoLfIdx[(pos - 1) & v.rfFifoMask];
    if (newFrame) {
        if (v.trigLfCount >= v.trigBufLfSize && !grow_lf(v)) return false;
        for (int c = 0; c < kLfChannels; ++c) v.trigBufLf[c][v.trigLfCount] = v.lfFifo[c][slot];
        ++v.trigLfCount;
    }
    ++v.trigProgress;
    return true;
}

// The ring history before the trigger, the first |begin| samples of the point, with the
// tables that converted them as segments. False when the record had to be dropped.
bool record_history(vexa_t& v) {
    const corr_t& corr = v.corr;
    const int count = static_cast<int>(corr.lutCount());
    int table = -1;
    if (has_tables(v)) {
        table = getStartLut(v);
        continue_or_add(v, *corr.lutS[static_cast<size_t>(table)]);
    }
    const auto mask = static_cast<uint32_t>(v.rfFifoMask);
    const uint32_t first = static_cast<uint32_t>(v.trigPosition + v.trigBegin) & mask;
    const int history = -v.trigBegin;
    for (int j = 0; j < history && v.trigProgress < v.trigLength; ++j) {
        const auto pos = static_cast<int>((first + static_cast<uint32_t>(j)) & mask);
        const int64_t index = point_base(v) + v.trigProgress;
        if (!record_entry(v, pos)) return false;
        // The entry was the last that its table converted: the next newer table that
        // converted anything takes over.
        if (table > 0 &&
            static_cast<uint32_t>(pos) == corr.lutS[static_cast<size_t>(table)]->position) {
            const uint32_t ended = corr.lutS[static_cast<size_t>(table)]->position;
            end_segment(v, index);
            do {
                --table;
            } while (table > 0 && corr.lutS[static_cast<size_t>(table)]->position == ended);
            trigLutsRealloc(v, corr.lutS[static_cast<size_t>(table)].get());
            if (debug(v, DBG_TRLUT)) {
                pprintf("DEBUG:%d|%d:processFifo():NEW OLD TRIGger LUT idx %u of %u, prog %d\n",
                        v.ciSerial, probeSerial(v), static_cast<unsigned>(table),
                        static_cast<unsigned>(count), v.trigProgress);
            }
        }
    }
    return true;
}

void complete_point(vexa_t& v) {
    end_segment(v, point_base(v) + v.trigLength - 1);
    v.trigState = v.trigPtProgress >= v.trigPoints ? kTrigDone : kTrigArmed;
    ++v.trigCount;
}

bool source_triggers(int source, int code) {
    if (code == kCodeTrigger) return true;
    return (code == kCodeExt && source == kTrigSourceExt) ||
           (code == kCodeExt2 && source == kTrigSourceExt2);
}

void start_point(vexa_t& v) {
    if (trigRecordStartsNew(v)) restart_record(v);
    v.trigProgress = 0;
    ++v.trigPtProgress;
    const bool external = v.trigSource == kTrigSourceExt || v.trigSource == kTrigSourceExt2;
    if (v.trigPtProgress == 1) {
        if (v.trigPoints > 1) v.trigSampleCount = 0;
        v.trigPointTimesSet = true;
    } else if (external) {
        v.trigPointTimesSet = false;
    } else {
        v.trigPointTimes[static_cast<size_t>(v.trigPtProgress - 2)] = v.trigSampleCount;
    }
    v.trigPosition = v.rfFifoWpos;
    v.trigState = kTrigTriggered;
    if (debug(v, DBG_TRIG)) {
        pprintf(external ? "DEBUG:%d|%d:Vexa_ProcessFifo, external trigger set\n"
                         : "DEBUG:%d|%d:Vexa_ProcessFifo, trigger set to TRIGGERED state.\n",
                v.ciSerial, probeSerial(v));
    }
}

// The segment of record sample `index`, or null with the error line of `who`.
const trig_segment_t* find_segment(trig_record_t& r, uint64_t index, const char* who) {
    const vexa_t& v = *r.unit;
    const int count = static_cast<int>(r.segments.size());
    int n = index < r.lastTrigSample ? 0 : r.lastLutIdx;
    while (n < count &&
           r.segments[static_cast<size_t>(n)].lutSegmentEnd < static_cast<int64_t>(index))
        ++n;
    if (n >= count) {
        pprintf("ERROR:%d|%d:%s(): trigLutCount%d <= lutNumber %d\n", v.ciSerial, probeSerial(v),
                who, count, n);
        return nullptr;
    }
    if (n != r.lastLutIdx && debug(v, DBG_LUT)) {
        pprintf(
            "DEBUG:%d|%d:%s(): lastTrigSample:%lld, lastLutIdx:%d, current sample %lld,lutNumber: "
            "%u, trigLutCount %d\n",
            v.ciSerial, probeSerial(v), who, static_cast<long long>(r.lastTrigSample), r.lastLutIdx,
            static_cast<long long>(index), static_cast<unsigned>(n), count);
    }
    return &r.segments[static_cast<size_t>(n)];
}

// The table of a segment that can convert, or null with the error line of the field
// value or of the header values.
const lut_t* usable_table(const trig_record_t& r, const trig_segment_t* segment, bool field) {
    if (segment == nullptr) return nullptr;
    const lut_t& lut = *segment->lut;
    if (r.calibrated && lut.valid != 0) return &lut;
    const vexa_t& v = *r.unit;
    const int n = static_cast<int>(segment - r.segments.data());
    if (field) {
        pprintf("ERROR:%d|%d:Interpol of lut %d not ok (m:%d, f: %.3lf,adcT:%.3f).\n", v.ciSerial,
                probeSerial(v), n, lut.mode, lut.frequency, lut.adcTemp);
    } else {
        pprintf("ERROR:%d|%d:Interpol of lut %d not ok(m:%d, f: %.3lf,adcT:%.3f).\n", v.ciSerial,
                probeSerial(v), n, lut.mode, lut.frequency, lut.adcTemp);
    }
    return nullptr;
}

// Remembers the segment of `index` for the next lookup.
void cache(trig_record_t& r, const trig_segment_t* segment, uint64_t index, const char* who) {
    const int n = static_cast<int>(segment - r.segments.data());
    if (n != r.lastLutIdx && debug(*r.unit, DBG_LUT)) {
        const lut_t& lut = *segment->lut;
        pprintf("DEBUG:%d|%d:%s():new mode %d, new freq %lf, new temp: %.2f\n", r.unit->ciSerial,
                probeSerial(*r.unit), who, lut.mode, lut.frequency, lut.adcTemp);
    }
    r.lastLutIdx = n;
    r.lastTrigSample = index;
}

// A header value of the segment table of `index`, through `read`.
template <class Read>
double header_value(trig_record_t& r, uint64_t index, const char* who, Read read) {
    const trig_segment_t* segment = find_segment(r, index, who);
    const lut_t* lut = usable_table(r, segment, false);
    if (lut == nullptr) return NAN;
    cache(r, segment, index, who);
    return read(*lut);
}

}  // namespace

void triggerArmed(vexa_t& v) {
    restart_record(v);
    v.trigState = kTrigArmed;
}

void triggerControlCode(vexa_t& v, int code) {
    if (debug(v, DBG_TRIG)) {
        pprintf("DEBUG:%d|%d:Vexa_ProcessFifo, trigger Signal code: %d \n", v.ciSerial,
                probeSerial(v), code);
    }
    if (code == kCodeArmed) {
        if (debug(v, DBG_TRIG)) {
            pprintf("DEBUG:%d|%d:Vexa_ProcessFifo, trigger arm signal\n", v.ciSerial,
                    probeSerial(v));
        }
        if (v.trigState == kTrigArm) triggerArmed(v);
        return;
    }
    if (v.trigState == kTrigArmed && source_triggers(v.trigSource, code)) start_point(v);
}

void triggerRecordTriple(vexa_t& v, trig_lane_t& lane) {
    triggerCloseLane(v, lane);
    const int w = v.rfFifoWpos;
    if (v.trigProgress == 0) {
        if (v.trigBegin >= 0) {
            // The ring is larger than the begin, so this position comes exactly once.
            if (w != ((v.trigPosition + v.trigBegin) & v.rfFifoMask)) return;
            if (has_tables(v)) continue_or_add(v, *newestLut(v.corr));
        } else if (!record_history(v)) {
            return;
        }
    }
    // A begin of -length or below fills the whole point from the ring.
    if (v.trigProgress < v.trigLength && !record_entry(v, w)) return;
    if (v.trigProgress >= v.trigLength) {
        complete_point(v);
        return;
    }
    // The entry at `w` is the last recorded: the next triples continue the point.
    const int64_t index = point_base(v) + v.trigProgress;
    for (int a = 0; a < kAxes; ++a) lane.rssi[a] = v.trigBufRssi[a].get() + index;
    lane.slot = v.rfFifoLfIdx[w];
    lane.room = v.trigLength - v.trigProgress - 1;
}

void triggerCloseLane(vexa_t& v, trig_lane_t& lane) {
    if (lane.taken != 0) {
        int32_t* frame = v.trigBufFrame.get() + point_base(v) + v.trigProgress;
        std::fill_n(frame, lane.taken, lane.slot & 1);
        v.trigProgress += lane.taken;
    }
    lane = {};
}

void trigLutsRealloc(vexa_t& v, const lut_t* add) {
    if (add == nullptr) {
        v.trigLutList.clear();
        if (debug(v, DBG_TRLUT)) {
            pprintf("DEBUG:%d|%d:trigLutsRealloc():clean up trigger LUT list\n", v.ciSerial,
                    probeSerial(v));
        }
        return;
    }
    std::shared_ptr<const lut_t> table;
    for (const trig_segment_t& s : v.trigLutList) {
        if (s.lut->valid == add->valid && same_table(*s.lut, *add)) table = s.lut;
    }
    try {
        if (!table) table = std::make_shared<const lut_t>(*add);
        // Open until the point or a table change ends it; never beyond the record.
        v.trigLutList.push_back({std::move(table), static_cast<int64_t>(trigRecordSamples(v)) - 1});
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "\nERROR:%d|%d:trigLutsRealloc(), realloc vexa->trigLutList failed.\n",
                v.ciSerial, probeSerial(v));
        exit_programm();
    }
    if (debug(v, DBG_TRLUT)) {
        pprintf(
            "DEBUG:%d|%d:trigLutsRealloc():add new trigger LUT, new number %d, new size %llu "
            "bytes\n",
            v.ciSerial, probeSerial(v), static_cast<int>(v.trigLutList.size()),
            static_cast<unsigned long long>(v.trigLutList.size() * sizeof(lut_t)));
    }
}

void resetTriggerSystem(vexa_t& v) {
    v.trigProgress = 0;
    v.trigPtProgress = 0;
    trigLutsRealloc(v, nullptr);
}

bool trigRecordStartsNew(const vexa_t& v) {
    return v.trigPtProgress == 0 || v.trigPtProgress >= v.trigPoints;
}

int getStartLut(vexa_t& v) {
    if (v.trigBegin >= 0) return 0;
    const corr_t& corr = v.corr;
    const size_t count = corr.lutCount();
    size_t table = 0;
    // Back from the entry before the trigger sample; the trigger sample's own position
    // may still name a table whose last sample the ring has overwritten since.
    const auto mask = static_cast<uint32_t>(v.rfFifoMask);
    for (int j = 1; j <= -v.trigBegin; ++j) {
        const uint32_t pos = static_cast<uint32_t>(v.trigPosition - j) & mask;
        while (table + 1 < count && corr.lutS[table + 1]->position == pos) ++table;
    }
    if (debug(v, DBG_TRLUT)) {
        pprintf("DEBUG:%d|%d:getStartLut(): for Trigger Begin start LUT indx %u of %u\n",
                v.ciSerial, probeSerial(v), static_cast<unsigned>(table),
                static_cast<unsigned>(count));
    }
    return static_cast<int>(table);
}

void Vexa_SetTriggerLevel(vexa_t& v) {
    if (actInterpolOk(v.corr) == 0) return;
    if (v.trigSource < kTrigSourceX || v.trigSource > kTrigSourceZ) return;
    const int axis = v.trigSource - kTrigSourceX;
    const lut_t& lut = *newestLut(v.corr);
    for (int code = 0; code < kLutCodes; ++code) {
        if (lut.E[axis][code] > v.trigLevel) {
            if (debug(v, DBG_TRIG)) {
                pprintf("DEBUG:%d|%d:Vexa_SetTriggerLevel, axis %d value %d lut: %g level: %g \n",
                        v.ciSerial, probeSerial(v), axis, code,
                        static_cast<double>(lut.E[axis][code]), v.trigLevel);
            }
            Vexa_setRegisterValue(v, regdef::TRIG_LEVEL, code);
            return;
        }
    }
}

void checkTriggerLuts(vexa_t& v) {
    if (v.trigState != kTrigTriggered || v.trigProgress <= 0 || v.corr.lutCount() == 0) return;
    if (v.trigLutList.empty()) {
        pprintf(
            "ERROR:%d%d:checkTriggerLuts():ERROR:new Interpolation, trigger triggered, progress "
            ">0 but no LUT yet.\n",
            v.ciSerial, probeSerial(v));
        return;
    }
    const int64_t last = point_base(v) + v.trigProgress - 1;
    end_segment(v, last);
    const lut_t& table = *newestLut(v.corr);
    trigLutsRealloc(v, &table);
    if (debug(v, DBG_LUT)) {
        pprintf(
            "DEBUG:%d|%d:checkTriggerLuts(): new trigger lut: mode %d, freq %lf and temp %.2f; "
            "last sample idx of previous:%lld\n",
            v.ciSerial, probeSerial(v), table.mode, table.frequency, table.adcTemp,
            static_cast<long long>(last));
    }
}

uint64_t trigRecordSamples(const vexa_t& vexa) {
    return static_cast<uint64_t>(vexa.trigLength) * static_cast<uint64_t>(vexa.trigPoints);
}

trig_record_t trigRecordView(vexa_t& v) {
    trig_record_t r;
    r.unit = &v;
    // Buffers that could not be had hold no samples.
    r.samples = v.trigBufFrame ? trigRecordSamples(v) : 0;
    r.mode = v.actMode;
    r.calibrated = v.corr.state == 1;
    r.trigCount = v.trigCount;
    r.segments = v.trigLutList;
    const auto n = static_cast<size_t>(r.samples);
    for (int a = 0; a < kAxes; ++a) r.rssi[a] = {v.trigBufRssi[a].get(), n};
    r.frame = {v.trigBufFrame.get(), n};
    const auto lf = static_cast<size_t>(std::clamp(v.trigLfCount, 0, v.trigBufLfSize));
    for (int c = 0; c < kLfChannels; ++c) r.lf[c] = {v.trigBufLf[c].get(), v.trigBufLf[c] ? lf : 0};
    return r;
}

std::optional<trig_record_t> trigDoneRecord(vexa_t& v) {
    if (v.trigState != kTrigDone) return std::nullopt;
    try {
        return trigRecordView(v);
    } catch (const std::bad_alloc&) {
        pprintf("ERROR:%d|%d:trigDoneRecord(), copy of %d segments failed\n", v.ciSerial,
                probeSerial(v), static_cast<int>(v.trigLutList.size()));
        return std::nullopt;
    }
}

std::optional<trig_record_t> readDoneRecord(vexa_t& v) {
    std::lock_guard trig(v.trigLock);
    return trigDoneRecord(v);
}

uint64_t trigFrameRunEnd(const trig_record_t& r, uint64_t first, uint64_t n) {
    if (r.mode < kFirstFrameMode || r.mode > kLastFrameMode) return n;
    uint64_t end = first + 1;
    while (end < n && r.frame[end] == r.frame[first]) ++end;
    return end;
}

float getTrigEfieldValue(trig_record_t& r, int axis, uint64_t index) {
    static constexpr const char* kWho = "getTrigEfieldValue";
    const trig_segment_t* segment = find_segment(r, index, kWho);
    const lut_t* lut = usable_table(r, segment, true);
    if (lut == nullptr) return NAN;
    cache(r, segment, index, kWho);
    auto e = [&](int a) { return lut->E[a][r.rssi[a][index]]; };
    if (axis < kAxes) return e(axis);
    return std::sqrt(e(0) * e(0) + e(1) * e(1) + e(2) * e(2));
}

double getTrigFreqValue(trig_record_t& r, uint64_t index) {
    return header_value(r, index, "getTrigFreqValue", [](const lut_t& t) { return t.frequency; });
}

double getTrigModeValue(trig_record_t& r, uint64_t index) {
    return header_value(r, index, "getTrigModeValue",
                        [](const lut_t& t) { return static_cast<double>(t.mode); });
}

double getTrigTempValue(trig_record_t& r, uint64_t index) {
    return header_value(r, index, "getTrigTempValue", [](const lut_t& t) {
        return static_cast<double>(static_cast<float>(t.adcTemp));
    });
}
