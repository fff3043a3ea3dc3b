// The waveform queries of a finished trigger record: every sample's field strength per
// axis and as magnitude, the means, RSSI codes, frame parity, the frequency and ADC
// temperature of the table that converted each sample, the slow channels, block
// statistics, and the waveform binary records in byte-count framing, of which the
// waiting one arms the next record so that a client can loop on it. Samples are read
// through a view of the DONE record taken under trigLock, after releasing it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "server/link/CI_Polling.h"
#include "server/link/debug_flags.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/binary.h"
#include "server/scpi/measure.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/record_writer.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"
#include "server/scpi/trigger_state.h"

namespace {

constexpr int kLfAccelY = 1;
constexpr int kLfAccelX = 2;
constexpr int kLfAccelZ = 3;
constexpr int kLfTemp = 4;
constexpr int kLfVoltage = 6;

// Tags of the per-sample and slow-channel queries beside the axis queries.
enum SampleQuery : int32_t { kFrame, kFrequency, kTableTemp };
enum SlowQuery : int32_t { kAccelX, kAccelY, kAccelZ, kTemp, kVoltage };
// Tags of the binary records.
enum BinaryRecord : int32_t { kPlain, kWithMeans };

// The field strength the records give: NaN for an axis the mode does not measure.
float field(trig_record_t& r, int axis, uint64_t i) {
    return !recordAxisMeasured(r, axis) ? NAN : getTrigEfieldValue(r, axis, i);
}

// Means of the four field rows, summed in double precision.
std::array<double, 4> field_means(trig_record_t& u) {
    std::array<double, 4> means{};
    const uint64_t n = u.samples;
    for (int axis = 0; axis < 4; ++axis) {
        double sum = 0;
        for (uint64_t i = 0; i < n; ++i) sum += field(u, axis, i);
        means[static_cast<size_t>(axis)] = sum / static_cast<double>(n);
    }
    return means;
}

// The record walk: each addressed unit that passes `gate` and whose record is DONE
// answers through `write` with the record's view; every other answers one "NAN".
template <class Write>
int answer_record(scpi::Context& ctx, Gate gate, Write write) {
    return answer_units(ctx, gate, Lock::None, 1, [&](scpi::Context& c, vexa_t& unit) {
        std::optional<trig_record_t> record = readDoneRecord(unit);
        if (!record) {
            returnNAN(c);
            return;
        }
        write(c, *record);
    });
}

int SCPI_TriggerWaveformEQ(scpi::Context& ctx) {
    const int axis = scpi::CommandTag(ctx);
    return answer_record(ctx, Gate::Correction, [axis](scpi::Context& c, trig_record_t& u) {
        for (uint64_t i = 0; i < u.samples; ++i) scpi::ResultFloat(c, field(u, axis, i));
    });
}

int SCPI_TriggerWaveformEAllQ(scpi::Context& ctx) {
    return answer_record(ctx, Gate::Correction, [](scpi::Context& c, trig_record_t& u) {
        for (double mean : field_means(u)) scpi::ResultDouble(c, mean);
    });
}

int SCPI_TriggerWaveformSampleQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    return answer_record(ctx, Gate::Correction, [tag](scpi::Context& c, trig_record_t& u) {
        for (uint64_t i = 0; i < u.samples; ++i) {
            if (tag == kFrame) scpi::ResultInt32(c, u.frame[i]);
            if (tag == kFrequency) scpi::ResultDouble(c, getTrigFreqValue(u, i));
            if (tag == kTableTemp) scpi::ResultFloat(c, static_cast<float>(getTrigTempValue(u, i)));
        }
    });
}

// The codes need no table: a record of a probe whose correction is not ready answers.
int SCPI_TriggerWaveformRssiQ(scpi::Context& ctx) {
    const int axis = scpi::CommandTag(ctx);
    return answer_record(ctx, Gate::Probe, [axis](scpi::Context& c, trig_record_t& u) {
        for (uint64_t i = 0; i < u.samples; ++i) scpi::ResultInt32(c, u.rssi[axis][i]);
    });
}

// Slow entry `e` of channel `c`, read as the unsigned 16-bit word it was sent as.
int lf(const trig_record_t& u, int c, int e) {
    return static_cast<uint16_t>(u.lf[c][static_cast<size_t>(e)]);
}

// The record's slow entries.
int lf_count(const trig_record_t& u) {
    return static_cast<int>(u.lf[0].size());
}

double slow_value(const trig_record_t& u, int tag, int e) {
    switch (tag) {
        case kAccelX:
            return lis3dhReg2gee(lf(u, kLfAccelX, e));
        case kAccelY:
            return 0.0 - lis3dhReg2gee(lf(u, kLfAccelY, e));  // 0, never "-0"
        case kAccelZ:
            return lis3dhReg2gee(lf(u, kLfAccelZ, e));
        case kTemp:
            return (lf(u, kLfTemp, e) - 2040) * 0.0625 + 21;
        default:
            return lis3dhReg2Volt(lf(u, kLfVoltage, e));
    }
}

// One value per slow entry; a record without slow entries has none to give: "NAN".
int SCPI_TriggerWaveformSlowQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    return answer_record(ctx, Gate::Probe, [tag](scpi::Context& c, trig_record_t& u) {
        const int count = lf_count(u);
        if (count == 0) returnNAN(c);
        for (int e = 0; e < count; ++e) scpi::ResultDouble(c, slow_value(u, tag, e));
    });
}

// Mean, mean absolute deviation from it, minimum and maximum of `count` values.
template <class Value>
void block_stats(scpi::Context& ctx, int64_t count, Value value) {
    double sum = 0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (int64_t i = 0; i < count; ++i) {
        const double v = value(i);
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double mean = sum / static_cast<double>(count);
    double deviation = 0;
    for (int64_t i = 0; i < count; ++i) deviation += std::fabs(value(i) - mean);
    scpi::ResultDouble(ctx, mean);
    scpi::ResultDouble(ctx, deviation / static_cast<double>(count));
    scpi::ResultDouble(ctx, lo);
    scpi::ResultDouble(ctx, hi);
}

void block(scpi::Context& ctx, const trig_record_t& u, int64_t from, int64_t to, int lfCount) {
    for (int a = 0; a < kAxes; ++a) {
        block_stats(ctx, to - from,
                    [&](int64_t i) { return u.rssi[a][static_cast<size_t>(from + i)]; });
    }
    for (int c = 0; c < kLfChannels; ++c) {
        const bool accel = c >= kLfAccelY && c <= kLfAccelZ;
        block_stats(ctx, lfCount, [&](int64_t e) {
            const int raw = lf(u, c, static_cast<int>(e));
            return accel ? lis3dhReg2gee(raw) : static_cast<double>(raw);
        });
    }
}

// MAVErage? (tag 0): blocks of A samples trimmed by B at both ends; LAVErage? (tag 1):
// the window A to B. Only windows inside the record with samples in them, of a record
// with slow entries, are answered; everything else is "NAN".
int SCPI_TriggerWaveformMultiAverageQ(scpi::Context& ctx) {
    const bool window = scpi::CommandTag(ctx) == 1;
    const std::optional<double> first = next_number(ctx);
    const std::optional<double> second = next_number(ctx);
    vexa_list_t& list = scpi_list(ctx);
    vexa_t* unit = selectedUnit(list);
    const std::optional<int64_t> a = integer_of<int64_t>(first);
    const std::optional<int64_t> b = integer_of<int64_t>(second);
    if (unit != nullptr && a && b && debug_on(&list.debugFlags, DBG_TRIG)) {
        pprintf("DEBUG:%d|%d:mave: %d %d \n", unit->ciSerial, probeSerial(*unit),
                static_cast<int>(*a), static_cast<int>(*b));
    }
    if (unit == nullptr || !a || !b || !ProbeOk(list)) {
        returnNAN(ctx);
        return 1;
    }
    const std::optional<trig_record_t> record = readDoneRecord(*unit);
    const int64_t n = record ? static_cast<int64_t>(record->samples) : 0;
    const int lfCount = record ? lf_count(*record) : 0;
    // b <= (a - 1) / 2 is 2b < a without the product, which a client's b could overflow.
    const bool valid = window ? 0 <= *a && *a < *b && *b <= n
                              : 1 <= *a && *a <= n && *b >= 0 && *b <= (*a - 1) / 2;
    if (!record || lfCount == 0 || !valid) {
        returnNAN(ctx);
        return 1;
    }
    if (window) {
        block(ctx, *record, *a, *b, lfCount);
    } else {
        for (int64_t f = 0; f < n / *a; ++f)
            block(ctx, *record, f * *a + *b, (f + 1) * *a - *b, lfCount);
    }
    return 1;
}

// One unit's chunk of the waveform binary record: serials and the sample count, then,
// when it delivers, the eight rows and for the waiting query the four means. Whether it
// delivered.
bool write_waveform_chunk(std::vector<uint8_t>& out, vexa_list_t& list, vexa_t* unit, bool means) {
    auto head = [&](uint32_t ci, uint32_t fp, uint32_t n, size_t rest) {
        const size_t at = out.size();
        out.resize(at + 12 + rest);
        record_writer_t w{out, at};
        w.u32(ci);
        w.u32(fp);
        w.u32(n);
        return w;
    };
    if (unit == nullptr) {
        head(0, 0, 0, 0);
        return false;
    }
    vexa_t& u = *unit;
    const auto ci = static_cast<uint32_t>(u.ciSerial);
    if (!ProbeOk(list)) {
        head(ci, 0, 0, 0);
        return false;
    }
    const bool ready = InterpolOk(list);
    uint32_t fp = 0;
    {
        std::lock_guard value(u.valueLock);
        fp = static_cast<uint32_t>(probeSerial(u));
    }
    std::optional<trig_record_t> record;
    if (ready) record = readDoneRecord(u);
    if (!record) {
        head(ci, fp, 0, 0);
        return false;
    }
    trig_record_t& r = *record;
    const uint64_t n = r.samples;
    record_writer_t w = head(ci, fp, static_cast<uint32_t>(n), 32 * n + (means ? 16 : 0));
    for (int axis = 0; axis < 4; ++axis) {
        for (uint64_t i = 0; i < n; ++i) w.f32(field(r, axis, i));
    }
    for (uint64_t i = 0; i < n; ++i) w.f32(static_cast<float>(r.frame[i]));
    for (int a = 0; a < kAxes; ++a) {
        for (uint64_t i = 0; i < n; ++i) w.f32(r.rssi[a][i]);
    }
    if (means) {
        for (double mean : field_means(r)) w.f32(static_cast<float>(mean));
    }
    return true;
}

// Waits for a unit's record to finish: only an ARMED or TRIGGERED record is waited for.
void wait_for_record(const vexa_list_t& list, vexa_t& u, int64_t deadline) {
    std::unique_lock trig(u.trigLock);
    if (u.trigState != kTrigArmed && u.trigState != kTrigTriggered) return;
    trigger_wait(list, u, trig, deadline,
                 [](int state) { return state == kTrigIdle || state == kTrigDone; });
}

// Arms the next record of every addressed unit whose probe is ready, each unit once
// even when a set lists it twice.
void rearm(vexa_list_t& list, const std::vector<vexa_t*>& units) {
    std::vector<const vexa_t*> armed;
    for (vexa_t* unit : units) {
        list.selected = getActProbe(list, unit);
        if (!ProbeOk(list) || std::find(armed.begin(), armed.end(), unit) != armed.end()) continue;
        std::lock_guard trig(unit->trigLock);
        resetTriggerSystem(*unit);
        unit->trigLfCount = 0;
        trigger_arm(*unit);
        armed.push_back(unit);
    }
}

// BINary? (tag kPlain) and BINWait?/BINWT? (tag kWithMeans, with an optional first wait
// limit and the re-arm after a reply in which every unit delivered).
int SCPI_TriggerWaveformBinEQ(scpi::Context& ctx) {
    const bool waits = scpi::CommandTag(ctx) == kWithMeans;
    std::optional<int64_t> deadline;
    if (waits) deadline = trigger_deadline(next_number(ctx, false));
    vexa_list_t& list = scpi_list(ctx);
    const std::vector<vexa_t*> units = addressedUnits(list, getSCPIMPS(ctx));
    std::vector<uint8_t> out;
    bool delivered = !units.empty();
    const auto chunk = [&](std::vector<uint8_t>& o, vexa_t* unit) {
        if (unit != nullptr && deadline) wait_for_record(list, *unit, *deadline);
        delivered = write_waveform_chunk(o, list, unit, waits) && delivered;
        return true;
    };
    if (byte_count_record(list, units, "SCPI_TriggerWaveformBinE", chunk, out) !=
        RecordBuild::Built)
        return kRecordOutOfMemory;
    scpi::ResultRaw(ctx, out);
    if (waits && delivered) {
        const int saved = list.selected;
        rearm(list, units);
        list.selected = saved;
    }
    return 1;
}

// Each row's handler by its own name over the shared handlers, which tell the rows apart
// by their tags.
int SCPI_TriggerWaveformFrameQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformSampleQ(ctx);
}
int SCPI_TriggerWaveformFrequencyQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformSampleQ(ctx);
}
int SCPI_TriggerWaveformTemperatureQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformSampleQ(ctx);
}
int SCPI_TriggerWaveformAccelXQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformSlowQ(ctx);
}
int SCPI_TriggerWaveformAccelYQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformSlowQ(ctx);
}
int SCPI_TriggerWaveformAccelZQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformSlowQ(ctx);
}
int SCPI_TriggerWaveformTempQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformSlowQ(ctx);
}
int SCPI_TriggerWaveformVoltageQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformSlowQ(ctx);
}
int SCPI_TriggerWaveformBinEWQ(scpi::Context& ctx) {
    return SCPI_TriggerWaveformBinEQ(ctx);
}

constexpr scpi::CommandRow kRows[] = {
    {":TRIGger[:WAVeform][:Efield]:X?", SCPI_TriggerWaveformEQ, 0},
    {":TRIGger[:WAVeform][:Efield]:Y?", SCPI_TriggerWaveformEQ, 1},
    {":TRIGger[:WAVeform][:Efield]:Z?", SCPI_TriggerWaveformEQ, 2},
    {":TRIGger[:WAVeform][:Efield]:MAGnitude?", SCPI_TriggerWaveformEQ, kAxisMagnitude},
    {":TRIGger[:WAVeform][:Efield]:ALL?", SCPI_TriggerWaveformEAllQ, 0},
    {":TRIGger[:WAVeform]:FRame?", SCPI_TriggerWaveformFrameQ, kFrame},
    {":TRIGger[:WAVeform]:RSsi:X?", SCPI_TriggerWaveformRssiQ, 0},
    {":TRIGger[:WAVeform]:RSsi:Y?", SCPI_TriggerWaveformRssiQ, 1},
    {":TRIGger[:WAVeform]:RSsi:Z?", SCPI_TriggerWaveformRssiQ, 2},
    {":TRIGger[:WAVeform]:FREQuency?", SCPI_TriggerWaveformFrequencyQ, kFrequency},
    {":TRIGger[:WAVeform]:TEMperature?", SCPI_TriggerWaveformTemperatureQ, kTableTemp},
    {":TRIGger[:WAVeform]:ACCeleration:X?", SCPI_TriggerWaveformAccelXQ, kAccelX},
    {":TRIGger[:WAVeform]:ACCeleration:Y?", SCPI_TriggerWaveformAccelYQ, kAccelY},
    {":TRIGger[:WAVeform]:ACCeleration:Z?", SCPI_TriggerWaveformAccelZQ, kAccelZ},
    {":TRIGger[:WAVeform]:TEMPerature?", SCPI_TriggerWaveformTempQ, kTemp},
    {":TRIGger[:WAVeform]:VOLTage?", SCPI_TriggerWaveformVoltageQ, kVoltage},
    {":TRIGger[:WAVeform][:Efield]:BINary:POSitions?", SCPI_BinaryPositionsQ, 0},
    {":TRIGger[:WAVeform][:Efield]:BINary?", SCPI_TriggerWaveformBinEQ, kPlain},
    {":TRIGger[:WAVeform][:Efield]:BINWait?", SCPI_TriggerWaveformBinEWQ, kWithMeans},
    {":TRIGger[:WAVeform]:MAVErage?", SCPI_TriggerWaveformMultiAverageQ, 0},
    {":TRIGger[:WAVeform]:LAVErage?", SCPI_TriggerWaveformMultiAverageQ, 1},
    {":TRIGger:BINary:POSitions?", SCPI_BinaryPositionsQ, 0},
    {":TRIGger:BINary?", SCPI_BinaryTriggerQ, 0},
};

constexpr scpi::CommandRow kAliasRows[] = {
    {"BINWT?", SCPI_TriggerWaveformBinEWQ, kWithMeans},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_waveform_rows() {
    return kRows;
}

std::span<const scpi::CommandRow> scpi_waveform_alias_rows() {
    return kAliasRows;
}
