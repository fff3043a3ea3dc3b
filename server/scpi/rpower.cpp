// The RPower family: the settings of the pulse-power analysis, its results per axis X, Y
// and Z (threshold, average and maximum pulse power, duty, count, the pulses, the power
// waveform) and everything at once as the pulse-power binary record. Settings are plain
// members written by these handlers alone, under the list lock; results read the record
// through a view taken under the unit's trigLock, after releasing it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/binary.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/pulse_power.h"
#include "server/scpi/record_writer.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"

namespace {

// Inclusive lower bound for a MINTime setting, in seconds: exactly 2e-6 is stored, while 1.9e-6 is
// refused and leaves the old time in place.
constexpr double kShortestMinTime = 2e-6;
// The fixed part of a chunk: 6 identity and setting words, 12 floats (threshold, average, maximum
// and duty for three axes), 3 pulse counts and the waveform length make 22 words of 4 bytes. The
// waveform length is counted here but lies behind the pulse lists, so the bytes ahead of those
// lists are 84.
constexpr size_t kChunkHeadBytes = 88;  // 21 words and the waveform length

// Tags of the number settings; ATHold, RTHold and CLEARance first.
enum Setting : int32_t { kAThold, kRThold, kClearance, kDist, kMinTime, kMinSamples, kMavg };
// Tags of the pulse queries: result * 16 + axis.
enum Result : int32_t { kAverage, kMaximum, kDuty, kCount, kTimes, kStarts, kLengths, kPowers };
// Packs result and axis into the one integer a command row can carry. The axis must stay below 16
// or it would spill into the result: kMaximum on axis 2 gives 1 * 16 + 2 = 18, which
// SCPI_RpowerPulseQ splits again into 18 / 16 = 1 and 18 % 16 = 2.
constexpr int32_t pulse_tag(Result r, int axis) {
    return r * 16 + axis;
}

// Read in both directions: the setter turns a name into its value, and the query looks the stored
// value up to answer the name.
constexpr scpi::Choice kMethods[] = {
    {"ABS", kRpowerAbs}, {"REL", kRpowerRel}, {"HIST", kRpowerHist}};

// A setting held as a float: a finite float above 0 when `positive`.
std::optional<double> float_setting(double v, bool positive) {
    // The range test follows the narrowing because the float is what gets stored. A double such as
    // 1e39 turns infinite here and is refused, and 1e-50 turns into 0, which fails the positive
    // test.
    const auto f = static_cast<float>(v);
    if (!std::isfinite(f) || (positive && !(f > 0))) return std::nullopt;
    return f;
}

// The value `tag` stores, when the number is in its range; whole-number settings are
// truncated and need 1 to INT32_MAX.
std::optional<double> setting_value(int tag, std::optional<double> v) {
    // A missing number, a NaN and an infinity end here, so the cases below compare finite values.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    switch (tag) {
        case kAThold:
            return float_setting(*v, false);
        case kRThold:
        case kDist:
            return float_setting(*v, true);
        case kMinTime:
            // The time stays a double, without the rounding to float that the threshold and
            // distance settings get.
            return *v >= kShortestMinTime ? v : std::nullopt;
        case kMinSamples:
            // The sample count is checked but not truncated: 2.5 passes as 2.5, and store() turns
            // it into a time.
            return *v >= 1 ? v : std::nullopt;
        // Clearance and the moving average length land here. The upper limit of INT32_MAX is what
        // lets store() cast the result to int without overflow.
        default: {
            const std::optional<int32_t> n =
                integer_in<int32_t>(v, 1, std::numeric_limits<int32_t>::max());
            if (!n) return std::nullopt;
            return *n;
        }
    }
}

// Expects a value that setting_value() accepted for the same tag, since the casts to int rely on
// the range checked there.
void store(vexa_t& u, int tag, double v) {
    switch (tag) {
        case kAThold:
            u.rpAThold = v;
            break;
        case kRThold:
            u.rpRThold = v;
            break;
        case kClearance:
            u.rpClearance = static_cast<int>(v);
            break;
        case kDist:
            u.rpDist = v;
            break;
        case kMinTime:
            u.rpMinTime = v;
            break;
        case kMinSamples:
            // MINSamples has no member of its own: the count becomes a time at the rate of the
            // unit's present mode and overwrites what MINTime set, so the later of the two
            // commands wins. At a rate of 1,000,000 samples per second, for example, 10 samples
            // are kept as 1e-5 s. After a mode change the time stays and the equivalent count
            // follows the new rate.
            u.rpMinTime = v / rpower_rate(u.actMode);
            break;
        default:
            u.rpMavg = static_cast<int>(v);
            break;
    }
}

int SCPI_RpowerSettingS(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    // The parameter is read and checked once, ahead of the walk, so the selected units get the
    // same value.
    const std::optional<double> value = setting_value(tag, next_number(ctx));
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        // A missing or refused number leaves the units as they were; the handler still returns 1.
        if (value) store(unit, tag, *value);
    });
    return 1;
}

// Answers in the precision each setting is held in: the two thresholds and the distance were
// rounded to float when stored, while the minimum time is a full double and is answered as one.
int SCPI_RpowerSettingQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [tag](scpi::Context& c, vexa_t& u) {
        switch (tag) {
            case kAThold:
                scpi::ResultFloat(c, static_cast<float>(u.rpAThold));
                break;
            case kRThold:
                scpi::ResultFloat(c, static_cast<float>(u.rpRThold));
                break;
            case kClearance:
                scpi::ResultFloat(c, static_cast<float>(u.rpClearance));
                break;
            case kDist:
                scpi::ResultFloat(c, static_cast<float>(u.rpDist));
                break;
            case kMinTime:
                scpi::ResultDouble(c, u.rpMinTime);
                break;
            case kMinSamples:
                // Worked out from the stored minimum time for the unit's present mode, so the
                // answer can differ from the number last sent with MINSamples.
                scpi::ResultInt32(c, rpower_min_samples(u, u.actMode));
                break;
            default:
                scpi::ResultInt32(c, u.rpMavg);
                break;
        }
    });
}

// Trimming changes only for a probe on-line with a ready correction.
int SCPI_TriggerRpowerTrimS(scpi::Context& ctx) {
    bool trim = false;
    const bool given = scpi::ParamBool(ctx, trim, true);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        // The readiness test runs inside the walk, once for each unit visited, although it takes
        // the list and not the unit. Moving it in front of the walk would let one answer decide
        // for the whole selection.
        if (given && InterpolOk(scpi_list(ctx))) unit.rpTrim = trim ? 1 : 0;
    });
    return 1;
}

int SCPI_TriggerRpowerTrimQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::None, 1,
                        [](scpi::Context& c, vexa_t& u) { scpi::ResultBool(c, u.rpTrim != 0); });
}

int SCPI_RpowerThresholdMethodS(scpi::Context& ctx) {
    int32_t method = 0;
    const bool given = scpi::ParamChoice(ctx, kMethods, method, true);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        // Without a recognised method name the unit keeps the method it has.
        if (given) unit.rpThMethod = method;
    });
    return 1;
}

int SCPI_RpowerThresholdMethodQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [](scpi::Context& c, vexa_t& u) {
        const auto known =
            std::find_if(std::begin(kMethods), std::end(kMethods),
                         [&](const scpi::Choice& m) { return m.value == u.rpThMethod; });
        // A stored method that matches no entry of kMethods has no name to answer, and end() must
        // not be dereferenced below.
        if (known == std::end(kMethods)) {
            returnNAN(c);
            return;
        }
        scpi::ResultText(c, known->name);
    });
}

// The view of the unit's DONE record when `wanted`, and its probe mode, under trigLock.
std::optional<trig_record_t> read_record(vexa_t& u, bool wanted, int& mode) {
    // Mode and view are taken under one hold of the lock, so they describe the same moment. The
    // lock is released on return, which keeps the long passes over the samples outside it.
    std::lock_guard trig(u.trigLock);
    // The mode is filled in even when no record is wanted, because write_chunk() needs it for a
    // unit whose correction is not ready.
    mode = u.actMode;
    return wanted ? trigDoneRecord(u) : std::nullopt;
}

// The result walk: each addressed unit on-line with a ready correction answers through
// `write` with the view of its record (none when it is not DONE); every other answers
// one "NAN".
template <class Write>
int answer_results(scpi::Context& ctx, Write write) {
    // Lock::None, since read_record() takes trigLock itself and `write` is meant to run after its
    // release. The record may be empty when `write` gets it, so each writer has to test it before
    // use.
    return answer_units(ctx, Gate::Correction, Lock::None, 1, [&](scpi::Context& c, vexa_t& u) {
        int mode = -1;
        std::optional<trig_record_t> record = read_record(u, true, mode);
        write(c, u, record, mode);
    });
}

// A usable snapshot of a DONE record.
bool snapshot_ready(vexa_t& u, std::optional<trig_record_t>& record) {
    // The order matters: an empty record stops the test before it is dereferenced. Callers in turn
    // rely on a true result to mean that the record exists.
    return record && check_rpower_trigger_stat_snapshot_status(u, *record);
}

int SCPI_RpowerThresholdQ(scpi::Context& ctx) {
    const int axis = scpi::CommandTag(ctx);
    return answer_results(ctx, [axis](scpi::Context& c, vexa_t& u,
                                      std::optional<trig_record_t>& record, int mode) {
        // ABS needs no record; a HIST search that finds no valley has no threshold.
        const int method = u.rpThMethod;
        // For ABS the snapshot test is skipped altogether, so that method answers without a
        // finished record as long as the mode measures the axis.
        if (!modeMeasuresAxis(mode, axis) || (method != kRpowerAbs && !snapshot_ready(u, record))) {
            returnNAN(c);
            return;
        }
        float dbm = NAN;
        // Yields two forms of the threshold: the returned field strength, which here just tells
        // whether HIST found one, and the dBm value, which is the answer.
        const double field = rpower_threshold(u, axis, dbm);
        // Written as !(field > 0) so that a NaN field counts as not found, just like zero or a
        // negative one.
        scpi::ResultFloat(c, method == kRpowerHist && !(field > 0) ? NAN : dbm);
    });
}

// Writes the per-pulse results in list order. TIMe gives three numbers for a pulse (start and
// length in seconds, then power), the others one; the caller has dealt with the average, maximum,
// duty and count beforehand.
void write_pulses(scpi::Context& c, const trig_record_t& record, Result result,
                  const std::vector<rpulse_t>& pulses) {
    const vexa_t& u = *record.unit;
    // The rate comes from the mode kept in the record, not from the unit's present mode, so times
    // stay right after a mode change. At 1,000,000 samples per second a pulse at sample 300 with
    // length 50 reads 0.0003 and 0.00005.
    const double rate = rpower_rate(record.mode);
    auto power = [&](const rpulse_t& p) {
        // Rounded to float first, so that the text shows the same value as the f32 field of the
        // binary record.
        return static_cast<double>(static_cast<float>(rpower_of(u.rpDist, p.value)));
    };
    for (const rpulse_t& p : pulses) {
        switch (result) {
            case kTimes:
                scpi::ResultDouble(c, static_cast<double>(p.start) / rate);
                scpi::ResultDouble(c, static_cast<double>(p.length) / rate);
                scpi::ResultDouble(c, power(p));
                break;
            case kStarts:
                scpi::ResultDouble(c, static_cast<double>(p.start));
                break;
            case kLengths:
                scpi::ResultDouble(c, static_cast<double>(p.length));
                break;
            default:
                scpi::ResultDouble(c, power(p));
                break;
        }
    }
}

// The pulse queries: "NAN" for X and Z in the Y-only modes and without a usable snapshot;
// then the pulses of the axis, "NAN" when there are none, except for the count.
int SCPI_RpowerPulseQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    // Reverses pulse_tag(); tag 33, for instance, is the duty (33 / 16 = 2) of axis 1.
    const int axis = tag % 16;
    const auto result = static_cast<Result>(tag / 16);
    return answer_results(ctx, [axis, result](scpi::Context& c, vexa_t& u,
                                              std::optional<trig_record_t>& record, int) {
        // The snapshot test must come first, as the axis test dereferences the record.
        if (!snapshot_ready(u, record) || !recordAxisMeasured(*record, axis)) {
            returnNAN(c);
            return;
        }
        std::vector<rpulse_t> pulses;
        float threshold = NAN;
        // The pulses are detected afresh for this query; the threshold used is handed back too but
        // not needed here.
        const int count = compute_rpulses(*record, pulses, axis, threshold);
        // The count leaves before the test for an empty list, so a record without pulses answers 0
        // here and "NAN" for the other results.
        if (result == kCount) {
            scpi::ResultInt32(c, count);
            return;
        }
        if (count == 0) {
            returnNAN(c);
            return;
        }
        switch (result) {
            case kAverage:
                scpi::ResultFloat(c, rpower_average(u, pulses, false));
                break;
            case kMaximum:
                scpi::ResultFloat(c, rpower_maximum(u, pulses));
                break;
            case kDuty:
                scpi::ResultDouble(c, rpower_duty(*record, pulses));
                break;
            default:
                write_pulses(c, *record, result, pulses);
                break;
        }
    });
}

// The power of the moving average over the whole record as one segment, sample by
// sample through `emit`; false when the window's memory cannot be had.
template <class Emit>
bool power_waveform(trig_record_t& record, int axis, Emit emit) {
    const vexa_t& u = *record.unit;
    const uint64_t n = record.samples;
    rp_moving_average_t average;
    // The failure exit lies ahead of the first emit, so a caller that gets false has not received
    // part of a waveform.
    if (!rpower_moving_average_init(average, u.rpMavg, n)) {
        pprintf("ERROR:%d|%d:SCPI_RpowerWaveformQ, moving average of %d samples failed\n",
                u.ciSerial, probeSerial(u), u.rpMavg);
        return false;
    }
    // `average` is carried from one sample to the next, so the samples are visited in ascending
    // order from the start.
    for (uint64_t i = 0; i < n; ++i) {
        const double e = compute_rpower_moving_average(record, axis, 0, i, average);
        emit(static_cast<float>(rpower_of(u.rpDist, e)));
    }
    return true;
}

int SCPI_RpowerWaveformQ(scpi::Context& ctx) {
    const int axis = scpi::CommandTag(ctx);
    return answer_results(
        ctx, [axis](scpi::Context& c, vexa_t& u, std::optional<trig_record_t>& record, int) {
            // The last operand does the writing: the samples are answered while the condition is
            // evaluated. The earlier tests guard the dereferences, and a failure at whichever step
            // leads to the single "NAN".
            if (!snapshot_ready(u, record) || !check_axis_valid_for_mode(*record, axis) ||
                !power_waveform(*record, axis, [&](float p) { scpi::ResultDouble(c, p); })) {
                returnNAN(c);
            }
        });
}

// One unit's chunk of the pulse-power record, appended to `out`: the full chunk for a
// probe with a ready correction and a usable snapshot, else the 22 words (with the
// waveforms of a DONE record when they were asked for).
void write_chunk(std::vector<uint8_t>& out, vexa_list_t& list, vexa_t* unit, bool waves) {
    // Empty lists and NaN thresholds are the contents of a chunk without a usable snapshot; the
    // code below overwrites them just for a full one.
    std::array<std::vector<rpulse_t>, kAxes> pulses;
    std::array<float, kAxes> thresholds{NAN, NAN, NAN};
    // Grows `out` by the exact chunk and returns a writer at its start. The writer holds a span
    // into `out`, so the vector must not be resized again while that writer is in use.
    auto resize = [&](uint64_t total, uint64_t m) {
        const size_t at = out.size();
        // A pulse takes 12 bytes (start, length, power) and so does a waveform sample (one float
        // for each of three axes). With 5 pulses and 1000 samples the chunk has 88 + 60 + 12000 =
        // 12148 bytes.
        const uint64_t bytes = kChunkHeadBytes + 12 * total + 12 * m;
        // The leading byte count does not count its own 4 bytes, hence at - 4. A total past 32
        // bits leaves as bad_alloc, because the chunk callback returns true in every other case.
        if (!record_byte_count(at - 4 + bytes)) throw std::bad_alloc();
        out.resize(at + bytes);
        return record_writer_t{out, at};
    };
    // An entry without a unit still gets the fixed 88 bytes: 24 zero bytes for the six leading
    // words, 48 bytes of NaN for the twelve floats, and 16 zero bytes for the three counts and the
    // waveform length.
    if (unit == nullptr) {
        record_writer_t w = resize(0, 0);
        w.zeros(24);
        for (int k = 0; k < 12; ++k) w.f32(NAN);
        w.zeros(16);
        return;
    }
    vexa_t& u = *unit;
    const bool ready = InterpolOk(list);
    int mode = -1;
    // A unit that is not ready gets no view at all, which turns off both the pulses and the
    // waveforms below.
    std::optional<trig_record_t> record = read_record(u, ready, mode);
    const bool full = snapshot_ready(u, record);
    // Waveforms need just a DONE record, not a usable snapshot, so a chunk can carry waveforms
    // with zero pulses.
    const bool withWaves = record && waves;
    // Zero unless pulses or waveforms are delivered: a DONE record with an unusable snapshot
    // reports its samples when waveforms were asked for and 0 otherwise.
    const uint64_t n = full || withWaves ? record->samples : 0;
    uint64_t total = 0;
    for (int a = 0; full && a < kAxes; ++a) {
        total += static_cast<uint64_t>(compute_rpulses(*record, pulses[a], a, thresholds[a]));
    }
    const uint64_t m = withWaves ? n : 0;
    // The pulses are detected before this point because the buffer is sized once from their
    // number. `total` has to match the lists written below, as the writer drops a field that would
    // pass the end.
    record_writer_t w = resize(total, m);
    w.u32(static_cast<uint32_t>(u.ciSerial));
    // A negative serial is written as 0; cast directly, -1 would read as 4294967295.
    w.u32(static_cast<uint32_t>(std::max(probeSerial(u), 0)));
    w.u32(static_cast<uint32_t>(n));
    w.f32(static_cast<float>(u.rpDist));
    w.i32(rpower_min_samples(u, mode));
    w.i32(u.rpMavg);
    for (float t : thresholds) w.f32(t);
    for (const auto& p : pulses) w.f32(rpower_average(u, p, true));
    for (const auto& p : pulses) w.f32(rpower_maximum(u, p));
    // The duty needs the record itself, which may be absent here, so it is asked for just in a
    // full chunk.
    for (const auto& p : pulses)
        w.f32(static_cast<float>(full ? rpower_duty(*record, p) : static_cast<double>(NAN)));
    for (const auto& p : pulses) w.i32(static_cast<int32_t>(p.size()));
    // Column by column within an axis: two pulses give starts at bytes 0 and 4, lengths at 8 and
    // 12, powers at 16 and 20. A reader needs the three counts above to find where each list ends.
    for (int a = 0; a < kAxes; ++a) {
        for (const rpulse_t& p : pulses[a]) w.i32(static_cast<int32_t>(p.start));
        for (const rpulse_t& p : pulses[a]) w.i32(static_cast<int32_t>(p.length));
        for (const rpulse_t& p : pulses[a]) w.f32(static_cast<float>(rpower_of(u.rpDist, p.value)));
    }
    // Written even when 0. Its place depends on the pulses: with 5 of them it stands at byte 84 +
    // 60 = 144 of the chunk.
    w.u32(static_cast<uint32_t>(m));
    for (int a = 0; m > 0 && a < kAxes; ++a) {
        const size_t from = w.pos;
        if (check_axis_valid_for_mode(*record, a) &&
            power_waveform(*record, a, [&](float p) { w.f32(p); }))
            continue;
        // An axis that is not valid for the mode, or whose moving average could not be set up,
        // still fills its m floats, so the next axis starts where a reader expects it.
        w.pos = from;
        for (uint64_t i = 0; i < m; ++i) w.f32(NAN);
    }
}

// :RPower:BINary? with the boolean "include the power waveforms": byte-count framing, one
// chunk per addressed unit; without the boolean or a unit, the byte count 0 alone.
int SCPI_RpowerBinaryQ(scpi::Context& ctx) {
    bool waves = false;
    const bool given = scpi::ParamBool(ctx, waves, true);
    vexa_list_t& list = scpi_list(ctx);
    // The unit selector is read after the boolean and just when that was given; otherwise the
    // empty list leads to the bare byte count.
    const std::vector<vexa_t*> units =
        given ? addressedUnits(list, getSCPIMPS(ctx)) : std::vector<vexa_t*>{};
    std::vector<uint8_t> out;
    const auto chunk = [&](std::vector<uint8_t>& o, vexa_t* unit) {
        write_chunk(o, list, unit, waves);
        return true;
    };
    const RecordBuild built = byte_count_record(list, units, "SCPI_RpowerBinaryQ", chunk, out);
    if (built != RecordBuild::Built) {
        // "NAN" is answered for RecordBuild::Failed alone; another unsuccessful outcome returns
        // the out-of-memory result without text.
        if (built == RecordBuild::Failed) returnNAN(ctx);
        return kRecordOutOfMemory;
    }
    scpi::ResultRaw(ctx, out);
    return 1;
}

// Each row's handler by its own name over the shared handlers, which tell the rows apart
// by their tags.
int SCPI_RpowerDistanceS(scpi::Context& ctx) {
    return SCPI_RpowerSettingS(ctx);
}
int SCPI_RpowerDistanceQ(scpi::Context& ctx) {
    return SCPI_RpowerSettingQ(ctx);
}
int SCPI_RpowerMinTimeS(scpi::Context& ctx) {
    return SCPI_RpowerSettingS(ctx);
}
int SCPI_RpowerMinTimeQ(scpi::Context& ctx) {
    return SCPI_RpowerSettingQ(ctx);
}
int SCPI_RpowerMinSamplesS(scpi::Context& ctx) {
    return SCPI_RpowerSettingS(ctx);
}
int SCPI_RpowerMinSamplesQ(scpi::Context& ctx) {
    return SCPI_RpowerSettingQ(ctx);
}
// Serves ATHold, RTHold and CLEARance, three different settings told apart by the row's tag.
int SCPI_RpowerARThresholdS(scpi::Context& ctx) {
    return SCPI_RpowerSettingS(ctx);
}
int SCPI_RpowerARThresholdQ(scpi::Context& ctx) {
    return SCPI_RpowerSettingQ(ctx);
}
int SCPI_RpowerMovingAverageS(scpi::Context& ctx) {
    return SCPI_RpowerSettingS(ctx);
}
int SCPI_RpowerMovingAverageQ(scpi::Context& ctx) {
    return SCPI_RpowerSettingQ(ctx);
}
int SCPI_RpowerAvgPowerQ(scpi::Context& ctx) {
    return SCPI_RpowerPulseQ(ctx);
}
int SCPI_RpowerMaxPowerQ(scpi::Context& ctx) {
    return SCPI_RpowerPulseQ(ctx);
}
int SCPI_RpowerDutyQ(scpi::Context& ctx) {
    return SCPI_RpowerPulseQ(ctx);
}
int SCPI_RpowerCountQ(scpi::Context& ctx) {
    return SCPI_RpowerPulseQ(ctx);
}
int SCPI_RpowerPulsesQ(scpi::Context& ctx) {
    return SCPI_RpowerPulseQ(ctx);
}
// Serves the starts, lengths and powers; the combined time listing has its own handler above.
int SCPI_RpowerPulsesSamplesQ(scpi::Context& ctx) {
    return SCPI_RpowerPulseQ(ctx);
}

// The meaning of a tag depends on the handler beside it: a Setting for the number settings, a
// pulse_tag() for the pulse queries, a bare axis for THold and WPower. They are plain integers, so
// the compiler does not notice a mix-up: kMavg (6) on a pulse query would be taken as the average
// of axis 6. Where [:Y] is optional, leaving the axis out selects Y.
constexpr scpi::CommandRow kRows[] = {
    {"[:TRIGger]:RPower:TRIM", SCPI_TriggerRpowerTrimS, 0},
    {"[:TRIGger]:RPower:TRIM?", SCPI_TriggerRpowerTrimQ, 0},
    {"[:TRIGger]:RPower:DIST", SCPI_RpowerDistanceS, kDist},
    {"[:TRIGger]:RPower:DIST?", SCPI_RpowerDistanceQ, kDist},
    {"[:TRIGger]:RPower:MINTime", SCPI_RpowerMinTimeS, kMinTime},
    {"[:TRIGger]:RPower:MINTime?", SCPI_RpowerMinTimeQ, kMinTime},
    {"[:TRIGger]:RPower:MINSamples", SCPI_RpowerMinSamplesS, kMinSamples},
    {"[:TRIGger]:RPower:MINSamples?", SCPI_RpowerMinSamplesQ, kMinSamples},
    {"[:TRIGger]:RPower:THMethod", SCPI_RpowerThresholdMethodS, 0},
    {"[:TRIGger]:RPower:THMethod?", SCPI_RpowerThresholdMethodQ, 0},
    {"[:TRIGger]:RPower:ATHold", SCPI_RpowerARThresholdS, kAThold},
    {"[:TRIGger]:RPower:ATHold?", SCPI_RpowerARThresholdQ, kAThold},
    {"[:TRIGger]:RPower:RTHold", SCPI_RpowerARThresholdS, kRThold},
    {"[:TRIGger]:RPower:RTHold?", SCPI_RpowerARThresholdQ, kRThold},
    {"[:TRIGger]:RPower:CLEARance", SCPI_RpowerARThresholdS, kClearance},
    {"[:TRIGger]:RPower:CLEARance?", SCPI_RpowerARThresholdQ, kClearance},
    {"[:TRIGger]:RPower:THold:X?", SCPI_RpowerThresholdQ, 0},
    {"[:TRIGger]:RPower:THold[:Y]?", SCPI_RpowerThresholdQ, 1},
    {"[:TRIGger]:RPower:THold:Z?", SCPI_RpowerThresholdQ, 2},
    {"[:TRIGger]:RPower:MAVG", SCPI_RpowerMovingAverageS, kMavg},
    {"[:TRIGger]:RPower:MAVG?", SCPI_RpowerMovingAverageQ, kMavg},
    {"[:TRIGger]:RPower[:APOWer]:X?", SCPI_RpowerAvgPowerQ, pulse_tag(kAverage, 0)},
    {"[:TRIGger]:RPower[:APOWer][:Y]?", SCPI_RpowerAvgPowerQ, pulse_tag(kAverage, 1)},
    {"[:TRIGger]:RPower[:APOWer]:Z?", SCPI_RpowerAvgPowerQ, pulse_tag(kAverage, 2)},
    {"[:TRIGger]:RPower:MPOWer:X?", SCPI_RpowerMaxPowerQ, pulse_tag(kMaximum, 0)},
    {"[:TRIGger]:RPower:MPOWer[:Y]?", SCPI_RpowerMaxPowerQ, pulse_tag(kMaximum, 1)},
    {"[:TRIGger]:RPower:MPOWer:Z?", SCPI_RpowerMaxPowerQ, pulse_tag(kMaximum, 2)},
    {"[:TRIGger]:RPower:DUTY:X?", SCPI_RpowerDutyQ, pulse_tag(kDuty, 0)},
    {"[:TRIGger]:RPower:DUTY[:Y]?", SCPI_RpowerDutyQ, pulse_tag(kDuty, 1)},
    {"[:TRIGger]:RPower:DUTY:Z?", SCPI_RpowerDutyQ, pulse_tag(kDuty, 2)},
    {"[:TRIGger]:RPower:COUNt:X?", SCPI_RpowerCountQ, pulse_tag(kCount, 0)},
    {"[:TRIGger]:RPower:COUNt[:Y]?", SCPI_RpowerCountQ, pulse_tag(kCount, 1)},
    {"[:TRIGger]:RPower:COUNt:Z?", SCPI_RpowerCountQ, pulse_tag(kCount, 2)},
    {"[:TRIGger]:RPower:PULses[:TIMe]:X?", SCPI_RpowerPulsesQ, pulse_tag(kTimes, 0)},
    {"[:TRIGger]:RPower:PULses[:TIMe][:Y]?", SCPI_RpowerPulsesQ, pulse_tag(kTimes, 1)},
    {"[:TRIGger]:RPower:PULses[:TIMe]:Z?", SCPI_RpowerPulsesQ, pulse_tag(kTimes, 2)},
    {"[:TRIGger]:RPower:PULses:STArt:X?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kStarts, 0)},
    {"[:TRIGger]:RPower:PULses:STArt[:Y]?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kStarts, 1)},
    {"[:TRIGger]:RPower:PULses:STArt:Z?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kStarts, 2)},
    {"[:TRIGger]:RPower:PULses:LENgth:X?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kLengths, 0)},
    {"[:TRIGger]:RPower:PULses:LENgth[:Y]?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kLengths, 1)},
    {"[:TRIGger]:RPower:PULses:LENgth:Z?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kLengths, 2)},
    {"[:TRIGger]:RPower:PULses:Power:X?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kPowers, 0)},
    {"[:TRIGger]:RPower:PULses:Power[:Y]?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kPowers, 1)},
    {"[:TRIGger]:RPower:PULses:Power:Z?", SCPI_RpowerPulsesSamplesQ, pulse_tag(kPowers, 2)},
    {"[:TRIGger]:RPower:WPower:X?", SCPI_RpowerWaveformQ, 0},
    {"[:TRIGger]:RPower:WPower[:Y]?", SCPI_RpowerWaveformQ, 1},
    {"[:TRIGger]:RPower:WPower:Z?", SCPI_RpowerWaveformQ, 2},
    {"[:TRIGger]:RPower:BINary:POSitions?", SCPI_BinaryPositionsQ, 0},
    {"[:TRIGger]:RPower:BINary?", SCPI_RpowerBinaryQ, 0},
};

}  // namespace

// The span refers to a table with static storage, so it stays valid for the life of the program
// and the caller has nothing to free.
std::span<const scpi::CommandRow> scpi_rpower_rows() {
    return kRows;
}
