// The SWeep family: each unit's sweep settings and the frequency list they give, the
// evaluation of a finished record step by step (IDX?, WEfield, WF, RSsi, [Efield]) and
// its binary record. Settings and list are read and changed under the unit's trigLock;
// an evaluation copies them with its view of the record under the lock and reads the
// record after releasing it, so the acquisition thread goes on meanwhile.
#include "server/scpi/sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "server/link/sweep_list.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/binary.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/record_writer.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"
#include "server/scpi/sweep_eval.h"

namespace {

// Tags of the number settings and their queries.
enum Setting : int32_t { kTStep, kTBegin, kTEnd, kBeginF, kCount, kStepF, kStepCount };
// Tags of the per-sample queries besides the axis tags.
enum SampleQuery : int32_t { kTemperatures = 10, kFrequencies };

// Three 32-bit words. The query fills them with serial, probe serial and a step count of 0;
// buildBinSweepBuffer writes the serial and 8 zero bytes.
constexpr size_t kShortChunkBytes = 12;

// SCPI_SweepModeQ looks a name up by using the stored mode as the index, so the entries must stand
// in the numeric order of the kSweep constants, from kSweepFixed to kSweepList without a gap.
constexpr scpi::Choice kSweepModes[] = {
    {"FIXED", kSweepFixed}, {"LIN", kSweepLin}, {"LOG", kSweepLog}, {"LIST", kSweepList}};

// The value a setting stores, when the number is in its range: whole-number settings
// are truncated; values beyond 32 bits are ignored like any other out-of-range value.
std::optional<double> setting_value(int tag, std::optional<double> v) {
    // NaN is sorted out first, so the comparisons below deal with real numbers and infinities
    // only.
    if (!v || std::isnan(*v)) return std::nullopt;
    switch (tag) {
        case kTStep:
        case kCount:
            if (!(*v > 0)) return std::nullopt;
            break;
        case kTBegin:
        case kTEnd:
            if (!(*v >= 0)) return std::nullopt;
            break;
        case kBeginF:
            return *v > 0 ? v : std::nullopt;
        default:
            // The frequency step may be zero or negative, which lets a sweep run downwards; only
            // an infinite step is refused.
            return std::isfinite(*v) ? v : std::nullopt;
    }
    // Reached by the whole-number settings alone: 2.9 becomes 2, while 5000000000 does not fit 32
    // bits and gives nothing.
    const std::optional<uint32_t> whole = integer_of<uint32_t>(v);
    if (!whole) return std::nullopt;
    // Handed back as a double so that all settings share one type. A double holds every 32-bit
    // integer exactly, so the cast back in `store` loses nothing.
    return static_cast<double>(*whole);
}

// Expects a value that setting_value has let through: converting a negative or too large double to
// uint32_t would be undefined. Tags without a case of their own end up in `swStep`.
void store(sweep_t& s, int tag, double v) {
    switch (tag) {
        case kTStep:
            s.swTStep = static_cast<uint32_t>(v);
            break;
        case kTBegin:
            s.swTBegin = static_cast<uint32_t>(v);
            break;
        case kTEnd:
            s.swTEnd = static_cast<uint32_t>(v);
            break;
        case kBeginF:
            s.swBegin = v;
            break;
        case kCount:
            s.swCount = static_cast<uint32_t>(v);
            break;
        default:
            s.swStep = v;
            break;
    }
}

// Runs `change` on every addressed unit under its trigLock and rebuilds its list.
template <class Change>
void change_sweeps(scpi::Context& ctx, Change change) {
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        // Change and rebuild share one hold of the lock, so a reader that takes trigLock does not
        // meet new settings beside the frequency list of the old ones.
        std::lock_guard trig(unit.trigLock);
        change(unit);
        computeNewSweepFreqList(unit);
    });
}

int SCPI_SweepSettingS(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    // The number is read and judged once, before any unit is visited, so all addressed units store
    // the same value.
    const std::optional<double> value = setting_value(tag, next_number(ctx));
    if (!value) {
        // With nothing to store, the addressed units are still walked with an empty change, so the
        // selector goes through changeSelectedUnits as it does for a good value. No list is
        // rebuilt.
        changeSelectedUnits(ctx, [](vexa_t&) {});
        return 1;
    }
    change_sweeps(ctx, [&](vexa_t& unit) { store(unit.sweep, tag, *value); });
    return 1;
}

int SCPI_SweepModeS(scpi::Context& ctx) {
    int32_t mode = 0;
    const bool given = scpi::ParamChoice(ctx, kSweepModes, mode, true);
    // A missing or unknown mode is treated like a refused number: the units are walked, but mode
    // and list stay as they are.
    if (!given) {
        changeSelectedUnits(ctx, [](vexa_t&) {});
        return 1;
    }
    change_sweeps(ctx, [mode](vexa_t& unit) { unit.sweep.swMode = static_cast<int8_t>(mode); });
    return 1;
}

// Does not go through change_sweeps, because the append can run out of memory for one unit and has
// to be handled there before the list is rebuilt.
int SCPI_SweepArbitraryFrequencyList_AddFrequencyS(scpi::Context& ctx) {
    const std::optional<double> f = next_number(ctx);
    // Only finite frequencies above 0 enter the list; anything else is dropped without an error,
    // and the units keep their lists.
    const bool usable = f && *f > 0 && std::isfinite(*f);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!usable) return;
        std::lock_guard trig(unit.trigLock);
        std::vector<double>& list = unit.sweep.swArbFreqList;
        try {
            list.push_back(*f);
        } catch (const std::bad_alloc&) {
            pprintf(
                "ERROR:%d|%d:SCPI_SweepSettingLISTAddS, realloc  Vexa.sweep.swArbFreqList "
                "failed, resetting to zero length.\n",
                unit.ciSerial, probeSerial(unit));
            // A failed append discards the whole entered list and not just the new frequency. The
            // rebuild below then runs on the empty list, so the effective frequencies do not keep
            // showing the old one.
            list = {};
        }
        computeNewSweepFreqList(unit);
    });
    return 1;
}

int SCPI_SweepArbitraryFrequencyList_ClearListS(scpi::Context& ctx) {
    // Emptying the list goes through change_sweeps, so the effective frequency list is rebuilt at
    // once.
    change_sweeps(ctx, [](vexa_t& unit) { unit.sweep.swArbFreqList = {}; });
    return 1;
}

void result_g13(scpi::Context& ctx, double f) {
    char text[40];
    std::snprintf(text, sizeof text, "%.13g", f);
    scpi::ResultText(ctx, text);
}

void result_list(scpi::Context& ctx, const std::vector<double>& list) {
    // An empty list still answers one item, so each unit has a place in the reply.
    if (list.empty()) returnNAN(ctx);
    for (double f : list) result_g13(ctx, f);
}

int SCPI_SweepOffsetQ(scpi::Context& ctx) {
    // No offset is stored anywhere in the settings, so a unit that passes the gate answers a
    // constant 0.
    return answer_units(ctx, Gate::Unit, Lock::None, 1,
                        [](scpi::Context& c, vexa_t&) { scpi::ResultInt32(c, 0); });
}

int SCPI_SweepModeQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        const int mode = unit.sweep.swMode;
        // The mode becomes an array index below, so a value outside the table is answered as "NAN"
        // first.
        if (mode < kSweepFixed || mode > kSweepList) {
            returnNAN(c);
            return;
        }
        scpi::ResultText(c, kSweepModes[mode].name);
    });
}

int SCPI_SweepSettingQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    return answer_units(ctx, Gate::Unit, Lock::Trigger, 1, [tag](scpi::Context& c, vexa_t& unit) {
        const sweep_t& s = unit.sweep;
        switch (tag) {
            case kTStep:
                scpi::ResultInt32(c, static_cast<int32_t>(s.swTStep));
                break;
            case kTBegin:
                // Sent as 64 bits because the field is unsigned: 3000000000 would turn negative in
                // a signed 32-bit result.
                scpi::ResultInt64(c, s.swTBegin);
                break;
            case kTEnd:
                scpi::ResultInt64(c, s.swTEnd);
                break;
            case kBeginF:
                scpi::ResultDouble(c, s.swBegin);
                break;
            case kCount:
                // A double carries the full unsigned range of the count exactly.
                scpi::ResultDouble(c, s.swCount);
                break;
            case kStepF:
                scpi::ResultDouble(c, s.swStep);
                break;
            default:
                // kStepCount ends here and reports the length of the frequency list in effect,
                // which need not equal the `swCount` that was set, for instance when the
                // frequencies come from the entered list.
                scpi::ResultInt64(c, static_cast<int64_t>(s.swActFreqList.size()));
                break;
        }
    });
}

int SCPI_SweepEffectiveFrequencyListQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::Trigger, 1, [](scpi::Context& c, vexa_t& unit) {
        // The list computed from the settings and mode; the entered list has its own query below.
        result_list(c, unit.sweep.swActFreqList);
    });
}

int SCPI_SweepArbitraryFrequencyList_GetFrequencyQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::Trigger, 1, [](scpi::Context& c, vexa_t& unit) {
        result_list(c, unit.sweep.swArbFreqList);
    });
}

// The quantities an axis tag asks for: an axis, the magnitude (3) or all four (4).
std::vector<int> quantities(int tag, int all) {
    // With `all` 4, tag kAxisAll gives {0, 1, 2, 3}; RSSI passes 3 and gets {0, 1, 2}, having no
    // magnitude. Any other tag gives itself, so 1 becomes {1}.
    if (tag == kAxisAll) {
        std::vector<int> q(static_cast<size_t>(all));
        for (int i = 0; i < all; ++i) q[static_cast<size_t>(i)] = i;
        return q;
    }
    return {tag};
}

int SCPI_SweepIndexQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Probe, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        // The view keeps what the evaluation needs, so no lock is held while the steps are walked.
        // Without a usable record the unit answers a single "NAN".
        const std::optional<sweep_view_t> v = sweep_record(unit);
        if (!v) {
            returnNAN(c);
            return;
        }
        for (uint32_t i = 0; i < v->steps(); ++i)
            scpi::ResultInt32(c, static_cast<int32_t>(v->middle(i)));
    });
}

// Runs `evaluate` on a finished record whose per-sample arrays could be built; "NAN"
// otherwise. The gate has tested the correction.
template <class Evaluate>
int evaluate_units(scpi::Context& ctx, Gate gate, Evaluate evaluate) {
    return answer_units(ctx, gate, Lock::None, 1, [&](scpi::Context& c, vexa_t& unit) {
        command_shared_t& shared = scpi_shared(c);
        std::optional<sweep_view_t> v = sweep_record(unit);
        // The order matters: the arrays are built from the view, and the evaluations then read
        // mode, temperature and frequency per sample, so neither may be missing when `evaluate`
        // runs.
        if (!v || !build_sweep_sample_arrays(shared, *v)) {
            returnNAN(c);
            return;
        }
        evaluate(c, *v, shared, unit);
    });
}

void result_values(scpi::Context& ctx, const std::array<float, 4>& e, const std::vector<int>& q,
                   bool yOnly) {
    // In a Y-only mode the other axes and the magnitude have no value: a request for all four
    // gives NaN, Y, NaN, NaN. The number of items stays the same, so positions in the reply do not
    // shift.
    for (int k : q) scpi::ResultDouble(ctx, yOnly && k != 1 ? NAN : e[static_cast<size_t>(k)]);
}

int SCPI_SweepWaveformQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const std::vector<int> q = quantities(tag, 4);
    return evaluate_units(
        ctx, Gate::Correction,
        [&](scpi::Context& c, const sweep_view_t& v, command_shared_t& shared, vexa_t& unit) {
            // Made once per unit and reused for all its samples; it hands out the correction table
            // for a mode, frequency and temperature.
            sweep_corrector_t corrector = sweep_corrector(shared, unit);
            // The reply runs sample by sample, with the requested quantities of one sample side by
            // side: X, Y, Z, magnitude of the first, then those of the second.
            for (uint64_t s = 0; s < v.samples; ++s) {
                const lut_t* lut = corrector.table(v.mode(s), v.frequency_of(s), v.temp(s));
                if (lut == nullptr) {
                    returnNAN(c);
                    continue;
                }
                const std::array<float, 4> e =
                    corrected(*lut, {v.code(0, s), v.code(1, s), v.code(2, s)});
                // Whether only Y is measured is decided for each sample by its own mode.
                result_values(c, e, q, v.mode(s) >= kFirstYOnlyMode);
            }
        });
}

int SCPI_SweepSampleQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    return evaluate_units(
        ctx, Gate::Correction,
        [tag](scpi::Context& c, const sweep_view_t& v, command_shared_t&, vexa_t&) {
            for (uint64_t s = 0; s < v.samples; ++s) {
                // Only two tags lead here, kTemperatures and kFrequencies. They begin at 10 to
                // stay clear of the axis tags 0 to 4.
                if (tag == kTemperatures)
                    scpi::ResultFloat(c, v.temp(s));
                else
                    scpi::ResultDouble(c, v.frequency_of(s));
            }
        });
}

// The window of step `i`, and whether it lies inside the record (logged when not).
struct window_t {
    uint64_t start;
    // Index of the last sample of the window, itself included, so a window holds stop - start + 1
    // samples.
    uint64_t stop;
    bool inside;
};

window_t step_window(const sweep_view_t& v, uint32_t i, const char* who) {
    // The step index is widened before the product, so 100000 steps of 100000 samples give 10^10
    // instead of wrapping at 32 bits. With tStep 100, tBegin 20 and tEnd 80, step 2 covers samples
    // 220 to 280.
    const uint64_t start = uint64_t{i} * v.tStep + v.tBegin;
    const uint64_t stop = uint64_t{i} * v.tStep + v.tEnd;
    const uint64_t samples = v.samples;
    // Both ends are indices that will be read, so the larger must lie below the sample count: a
    // window ending at 280 needs at least 281 samples.
    const bool inside = std::max(start, stop) < samples;
    const vexa_t& unit = v.unit();
    if (!inside) {
        pprintf(
            "ERROR:%d|%d:%s, index overflow sweep step:%d; sweep index start: %d; sweep index "
            "stop: %d; max index: %d\n",
            unit.ciSerial, probeSerial(unit), who, static_cast<int>(i), static_cast<int>(start),
            static_cast<int>(stop), static_cast<int>(samples));
    }
    return {start, stop, inside};
}

int SCPI_SweepRSsiResultQ(scpi::Context& ctx) {
    const std::vector<int> q = quantities(scpi::CommandTag(ctx), 3);
    // Works on raw RSSI values, so the probe gate suffices and no correction table is looked up.
    return answer_units(ctx, Gate::Probe, Lock::None, 1, [&](scpi::Context& c, vexa_t& unit) {
        const std::optional<sweep_view_t> v = sweep_record(unit);
        if (!v) {
            returnNAN(c);
            return;
        }
        for (uint32_t i = 0; i < v->steps(); ++i) {
            // A step whose window leaves the record is logged and answered with 0 per axis, so the
            // reply still has one entry for each step and axis.
            const window_t w = step_window(*v, i, "SCPI_SweepRssiValues");
            for (int a : q) {
                uint64_t sum = 0;
                if (w.inside)
                    for (uint64_t s = w.start; s <= w.stop; ++s) sum += v->record.rssi[a][s];
                // Whole-number mean, rounded down: 10, 11, 12 and 14 add up to 47 and give 47 / 4
                // = 11. The 64-bit sum leaves ample room for 16-bit samples.
                const auto mean =
                    static_cast<uint16_t>(w.inside ? sum / (w.stop - w.start + 1) : 0);
                scpi::ResultInt32(c, mean);
            }
        }
    });
}

int SCPI_SweepEfieldResultQ(scpi::Context& ctx) {
    const std::vector<int> q = quantities(scpi::CommandTag(ctx), 4);
    return evaluate_units(
        ctx, Gate::Correction,
        [&](scpi::Context& c, const sweep_view_t& v, command_shared_t& shared, vexa_t& unit) {
            sweep_corrector_t corrector = sweep_corrector(shared, unit);
            for (uint32_t i = 0; i < v.steps(); ++i) {
                const window_t w = step_window(v, i, "SCPI_SweepValues()");
                std::array<double, 4> sums{};
                uint64_t count = 0;
                // A window outside the record skips the loop, so `count` stays 0 and the means
                // below remain NaN.
                for (uint64_t s = w.start; w.inside && s <= w.stop; ++s) {
                    // Every sample of a window is corrected at the frequency of its step, whereas
                    // SCPI_SweepWaveformQ takes the frequency of the sample itself. Mode and
                    // temperature are still those of the sample.
                    const lut_t* lut = corrector.table(v.mode(s), v.freqs[i], v.temp(s));
                    if (lut == nullptr) {
                        // NaN survives every later addition, so one sample without a table makes
                        // the whole step NaN, even when the samples after it have one.
                        sums.fill(NAN);
                        continue;
                    }
                    const std::array<float, 4> e =
                        corrected(*lut, {v.code(0, s), v.code(1, s), v.code(2, s)});
                    for (int k = 0; k < 4; ++k)
                        sums[static_cast<size_t>(k)] += e[static_cast<size_t>(k)];
                    ++count;
                }
                // The means are doubles, written as such.
                std::array<double, 4> means{NAN, NAN, NAN, NAN};
                // Guards the division: with no sample corrected, the NaN preset stands.
                if (count > 0)
                    for (int k = 0; k < 4; ++k)
                        means[static_cast<size_t>(k)] =
                            sums[static_cast<size_t>(k)] / static_cast<double>(count);
                // The mode of the first sample speaks for the whole window. `inside` is tested
                // first, because `start` may lie beyond the record.
                const bool yOnly = w.inside && v.mode(w.start) >= kFirstYOnlyMode;
                for (int k : q) {
                    const double m = means[static_cast<size_t>(k)];
                    scpi::ResultDouble(c, yOnly && k != 1 ? NAN : m);
                }
            }
        });
}

// The chunk bytes of one unit: the 12-byte short form, or its evaluated record.
struct chunk_t {
    // Both serials stay 0 for a missing unit; the probe's also stays 0 when the probe is not
    // ready.
    uint32_t serial = 0;
    uint32_t probe = 0;
    // Empty marks the short form; both writers and `bytes` decide by it.
    std::optional<sweep_rows_t> rows;
    // Sample count of the record, which buildBinSweepBuffer puts into its head; the query takes
    // the length of the sample rows instead.
    uint64_t samples = 0;

    uint64_t bytes(size_t head) const {
        if (!rows) return kShortChunkBytes;
        // Has to agree with what write_rows puts out. Of the 40 bytes per step, 4 hold the middle
        // index, 8 the frequency and 28 the step's floats; a sample takes 16. With a 16-byte head,
        // 10 steps and 1000 samples come to 16 + 400 + 16000 = 16416 bytes.
        return head + 40ull * rows->freq.size() + 16ull * (rows->sample[0].size());
    }
};

// The gates of both binary forms and the evaluation of a unit that passes them.
chunk_t evaluate_chunk(scpi::Context& ctx, vexa_t* unit, SweepForm form, bool withSamples) {
    chunk_t chunk;
    if (unit == nullptr) return chunk;
    chunk.serial = static_cast<uint32_t>(unit->ciSerial);
    vexa_list_t& list = scpi_list(ctx);
    // This check and CiAndInterpolOk below judge the list's selected unit, so the caller must have
    // selected `unit` beforehand.
    if (!ProbeOk(list)) return chunk;
    {
        // Held just long enough to read the serial; the long evaluation runs without it.
        std::lock_guard value(unit->valueLock);
        chunk.probe = static_cast<uint32_t>(probeSerial(*unit));
    }
    command_shared_t& shared = scpi_shared(ctx);
    std::optional<sweep_view_t> v = sweep_record(*unit);
    // A failure from here on returns the chunk with both serials filled in but no rows, so the
    // receiver still learns which unit has no result.
    if (!v || !CiAndInterpolOk(list) || !build_sweep_sample_arrays(shared, *v)) return chunk;
    sweep_corrector_t corrector = sweep_corrector(shared, *unit);
    chunk.samples = v->samples;
    chunk.rows = evaluate_sweep_rows(*v, corrector, form, withSamples);
    return chunk;
}

void write_rows(record_writer_t& w, const sweep_rows_t& rows, bool signedMiddle) {
    // The flag only chooses the writer's signed or unsigned call; either way an index takes 4
    // bytes. The order of the four blocks is the record's layout, and with no separators between
    // them a reader finds each block from the counts in the head.
    for (uint32_t m : rows.middle) signedMiddle ? w.i32(static_cast<int32_t>(m)) : w.u32(m);
    for (double f : rows.freq) w.f64(f);
    for (const auto& row : rows.step)
        for (float x : row) w.f32(x);
    for (const auto& row : rows.sample)
        for (float x : row) w.f32(x);
}

int SCPI_SweepResultBinaryQ(scpi::Context& ctx) {
    vexa_list_t& list = scpi_list(ctx);
    bool withSamples = false;
    const bool given = scpi::ParamBool(ctx, withSamples, true);
    // Without the flag the selector is not read, and kSelectNothing takes its place.
    const int selector = given ? getSCPIMPS(ctx) : kSelectNothing;
    std::vector<vexa_t*> units;
    if (getProbeCount(list, selector) > 0) units = setProbePointer(list, selector);
    // evaluate_chunk depends on the selection, so the loop moves it from unit to unit and the old
    // one is restored afterwards.
    const int saved = list.selected;
    std::vector<chunk_t> chunks;
    // Starts with the 4 bytes of the leading count, which does not count itself: two short chunks
    // make a reply of 28 bytes whose count says 24.
    uint64_t total = 4;
    for (vexa_t* unit : units) {
        list.selected = getActProbe(list, unit);
        chunks.push_back(evaluate_chunk(ctx, unit, SweepForm::Query, withSamples));
        // This form's head is 16 bytes: serial, probe serial, step count and sample count.
        total += chunks.back().bytes(16);
    }
    list.selected = saved;
    const std::optional<uint32_t> count = record_byte_count(total - 4);
    std::vector<uint8_t> reply;
    try {
        if (count) reply.resize(total);
    } catch (const std::bad_alloc&) {
    }
    // Covers both failures, a size without a valid 32-bit count and an allocation that ran out. A
    // good reply has at least its 4 count bytes, so empty cannot mean success.
    if (reply.empty()) {
        pprintf("ERROR:%d|%d:SCPI_SweepResultBinaryQ(), realloc buf failed\n", 0, 0);
        returnNAN(ctx);
        return kRecordOutOfMemory;
    }
    record_writer_t w{reply};
    // All chunks were evaluated before this, since their total size has to stand in front of them.
    w.u32(*count);
    for (const chunk_t& c : chunks) {
        w.u32(c.serial);
        w.u32(c.probe);
        if (!c.rows) {
            w.u32(0);
            continue;
        }
        w.u32(static_cast<uint32_t>(c.rows->freq.size()));
        w.u32(static_cast<uint32_t>(c.rows->sample[0].size()));
        write_rows(w, *c.rows, false);
    }
    scpi::ResultRaw(ctx, w.written());
    return 1;
}

// Each row's handler by its own name over the shared handlers, which tell the rows apart
// by their tags.
int SCPI_SweepStepS(scpi::Context& ctx) {
    return SCPI_SweepSettingS(ctx);
}
int SCPI_SweepBeginS(scpi::Context& ctx) {
    return SCPI_SweepSettingS(ctx);
}
int SCPI_SweepEndS(scpi::Context& ctx) {
    return SCPI_SweepSettingS(ctx);
}
int SCPI_SweepSettingBeginS(scpi::Context& ctx) {
    return SCPI_SweepSettingS(ctx);
}
int SCPI_SweepSettingCountS(scpi::Context& ctx) {
    return SCPI_SweepSettingS(ctx);
}
int SCPI_SweepSettingStepS(scpi::Context& ctx) {
    return SCPI_SweepSettingS(ctx);
}
int SCPI_SweepStepQ(scpi::Context& ctx) {
    return SCPI_SweepSettingQ(ctx);
}
int SCPI_SweepStepCountQ(scpi::Context& ctx) {
    return SCPI_SweepSettingQ(ctx);
}
int SCPI_SweepBeginQ(scpi::Context& ctx) {
    return SCPI_SweepSettingQ(ctx);
}
int SCPI_SweepEndQ(scpi::Context& ctx) {
    return SCPI_SweepSettingQ(ctx);
}
int SCPI_SweepSettingBeginQ(scpi::Context& ctx) {
    return SCPI_SweepSettingQ(ctx);
}
int SCPI_SweepSettingCountQ(scpi::Context& ctx) {
    return SCPI_SweepSettingQ(ctx);
}
int SCPI_SweepSettingStepQ(scpi::Context& ctx) {
    return SCPI_SweepSettingQ(ctx);
}
int SCPI_SweepTemperaturesQ(scpi::Context& ctx) {
    return SCPI_SweepSampleQ(ctx);
}
int SCPI_SweepWaveformFreqsQ(scpi::Context& ctx) {
    return SCPI_SweepSampleQ(ctx);
}

// The tag is the axis for the result queries and a Setting or SampleQuery value for the shared
// setting and sample handlers. LIST:ADD and ARBAdd, like LIST:CLear and ARBClear, are two
// spellings of one command.
constexpr scpi::CommandRow kSweepRows[] = {
    {"[:TRIGger]:SWeep:TStep", SCPI_SweepStepS, kTStep},
    {"[:TRIGger]:SWeep:TBegin", SCPI_SweepBeginS, kTBegin},
    {"[:TRIGger]:SWeep:TEnd", SCPI_SweepEndS, kTEnd},
    {"[:TRIGger]:SWeep:MODe", SCPI_SweepModeS, 0},
    {"[:TRIGger]:SWeep:BEGin", SCPI_SweepSettingBeginS, kBeginF},
    {"[:TRIGger]:SWeep:COUnt", SCPI_SweepSettingCountS, kCount},
    {"[:TRIGger]:SWeep:STEP", SCPI_SweepSettingStepS, kStepF},
    {"[:TRIGger]:SWeep:LIST:ADD", SCPI_SweepArbitraryFrequencyList_AddFrequencyS, 0},
    {"[:TRIGger]:SWeep:ARBAdd", SCPI_SweepArbitraryFrequencyList_AddFrequencyS, 0},
    {"[:TRIGger]:SWeep:LIST:CLear", SCPI_SweepArbitraryFrequencyList_ClearListS, 0},
    {"[:TRIGger]:SWeep:ARBClear", SCPI_SweepArbitraryFrequencyList_ClearListS, 0},
    {"[:TRIGger]:SWeep:TOffset?", SCPI_SweepOffsetQ, 0},
    {"[:TRIGger]:SWeep:TStep?", SCPI_SweepStepQ, kTStep},
    {"[:TRIGger]:SWeep:TCNT?", SCPI_SweepStepCountQ, kStepCount},
    {"[:TRIGger]:SWeep:TBegin?", SCPI_SweepBeginQ, kTBegin},
    {"[:TRIGger]:SWeep:TEnd?", SCPI_SweepEndQ, kTEnd},
    {"[:TRIGger]:SWeep:MODe?", SCPI_SweepModeQ, 0},
    {"[:TRIGger]:SWeep:BEGin?", SCPI_SweepSettingBeginQ, kBeginF},
    {"[:TRIGger]:SWeep:COUnt?", SCPI_SweepSettingCountQ, kCount},
    {"[:TRIGger]:SWeep:STEP?", SCPI_SweepSettingStepQ, kStepF},
    {"[:TRIGger]:SWeep:LIST?", SCPI_SweepEffectiveFrequencyListQ, 0},
    {"[:TRIGger]:SWeep:ARBitrary?", SCPI_SweepArbitraryFrequencyList_GetFrequencyQ, 0},
    {"[:TRIGger]:SWeep:IDX?", SCPI_SweepIndexQ, 0},
    {"[:TRIGger]:SWeep:WEfield:X?", SCPI_SweepWaveformQ, 0},
    {"[:TRIGger]:SWeep:WEfield:Y?", SCPI_SweepWaveformQ, 1},
    {"[:TRIGger]:SWeep:WEfield:Z?", SCPI_SweepWaveformQ, 2},
    {"[:TRIGger]:SWeep:WEfield:MAGnitude?", SCPI_SweepWaveformQ, kAxisMagnitude},
    {"[:TRIGger]:SWeep:WEfield:ALL?", SCPI_SweepWaveformQ, kAxisAll},
    {"[:TRIGger]:SWeep:WF:TEMperatures?", SCPI_SweepTemperaturesQ, kTemperatures},
    {"[:TRIGger]:SWeep:WF:FREQuencies?", SCPI_SweepWaveformFreqsQ, kFrequencies},
    {"[:TRIGger]:SWeep:RSsi:X?", SCPI_SweepRSsiResultQ, 0},
    {"[:TRIGger]:SWeep:RSsi:Y?", SCPI_SweepRSsiResultQ, 1},
    {"[:TRIGger]:SWeep:RSsi:Z?", SCPI_SweepRSsiResultQ, 2},
    {"[:TRIGger]:SWeep:RSsi:ALL?", SCPI_SweepRSsiResultQ, kAxisAll},
    {"[:TRIGger]:SWeep[:Efield]:X?", SCPI_SweepEfieldResultQ, 0},
    {"[:TRIGger]:SWeep[:Efield]:Y?", SCPI_SweepEfieldResultQ, 1},
    {"[:TRIGger]:SWeep[:Efield]:Z?", SCPI_SweepEfieldResultQ, 2},
    {"[:TRIGger]:SWeep[:Efield]:MAGnitude?", SCPI_SweepEfieldResultQ, kAxisMagnitude},
    {"[:TRIGger]:SWeep[:Efield]:ALL?", SCPI_SweepEfieldResultQ, kAxisAll},
    {"[:TRIGger]:SWeep:BINary?", SCPI_SweepResultBinaryQ, 0},
    {"[:TRIGger]:SWeep:BIN2?", SCPI_BinarySweepQ, 0},
    {"[:TRIGger]:SWeep:BINary:POSitions?", SCPI_BinaryPositionsQ, 0},
};

}  // namespace

size_t buildBinSweepBuffer(scpi::Context& ctx, vexa_t* unit) {
    const chunk_t c = evaluate_chunk(ctx, unit, SweepForm::Request, true);
    std::vector<uint32_t>& buf = scpi_shared(ctx).binary.bufBinSweep;
    // This form's head is 12 bytes, one word less than the query's, because it carries no probe
    // serial.
    const uint64_t bytes = c.rows ? c.bytes(12) : kShortChunkBytes;
    // The buffer is kept between calls and enlarged only when too small, so it may be longer than
    // the current chunk; the returned byte count tells how much of it is valid.
    if (buf.size() * 4 < bytes) {
        try {
            // Rounds up to whole 32-bit words: 13 bytes would need 4.
            buf.resize((bytes + 3) / 4);
        } catch (const std::bad_alloc&) {
            pprintf("ERROR:tcpThread, Failed allocate %s memory.\n", "bufBinSweep");
            // When the memory for the full chunk is not to be had, the buffer falls back to the
            // short form: the serial, then two zero words.
            buf.assign(kShortChunkBytes / 4, 0);
            buf[0] = c.serial;
            return kShortChunkBytes;
        }
    }
    record_writer_t w{record_bytes(buf)};
    w.u32(c.serial);
    if (!c.rows) {
        // Step and sample count 0, which completes the 12-byte short form.
        w.zeros(8);
        return w.pos;
    }
    w.u32(static_cast<uint32_t>(c.rows->freq.size()));
    w.u32(static_cast<uint32_t>(c.samples));
    write_rows(w, *c.rows, true);
    // The number of bytes written, head included, and not the size of the buffer.
    return w.pos;
}

std::span<const scpi::CommandRow> scpi_sweep_rows() {
    // The table is a constant with static lifetime, so the returned span stays valid for the whole
    // run.
    return kSweepRows;
}
