// The RADar family: each unit's radar settings (trimming, automatic or fixed threshold),
// the impulses of its finished record per axis as text (count, starts, lengths, values,
// means, thresholds) and the radar binary record in byte-count framing. Results are
// computed anew from the record on every query; the queries take an optional explicit
// threshold before the unit selector. Records are read through a view taken under the
// unit's trigLock, after releasing it.
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/binary.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/radar_eval.h"
#include "server/scpi/record_writer.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"

namespace {

constexpr size_t kHeaderBytes = 60;

// What a query answers per axis of its tag.
enum class Answer { Threshold, CountStartValue, Start, Length, Value, Mean, Count };

int SCPI_TriggerWaveformRadarTrimS(scpi::Context& ctx) {
    bool on = false;
    const bool given = scpi::ParamBool(ctx, on, true);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (given && InterpolOk(scpi_list(ctx))) unit.radarTrim = on ? 1 : 0;
    });
    return 1;
}

int SCPI_TriggerWaveformRadarTrimQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        scpi::ResultBool(c, unit.radarTrim != 0);
    });
}

int SCPI_TriggerWaveformRadarThresholdAutoS(scpi::Context& ctx) {
    bool on = false;
    const bool given = scpi::ParamBool(ctx, on, true);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!given) return;
        std::lock_guard trig(unit.trigLock);
        unit.radarAuto = on ? 1 : 0;
    });
    return 1;
}

int SCPI_TriggerWaveformRadarThresholdAutoQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::Trigger, 1, [](scpi::Context& c, vexa_t& unit) {
        scpi::ResultBool(c, unit.radarAuto != 0);
    });
}

// The fixed threshold changes only while the automatic one is off.
int SCPI_TriggerWaveformRadarThresholdS(scpi::Context& ctx) {
    const std::optional<double> value = next_number(ctx);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!value) return;
        std::lock_guard trig(unit.trigLock);
        if (unit.radarAuto == 0) unit.radarThreshold = static_cast<float>(*value);
    });
    return 1;
}

int SCPI_TriggerWaveformRadarThresholdQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        scpi::ResultDouble(c, unit.radarThreshold);
    });
}

// One axis of a query; false when its detection ran out of memory, which answers "NAN".
bool answer_axis(scpi::Context& ctx, trig_record_t& record, int axis, std::optional<double> given,
                 Answer what) {
    const bool measured = recordAxisMeasured(record, axis);
    if (what == Answer::Threshold) {
        scpi::ResultDouble(ctx, measured ? SCPI_RadarThresholdValue(record, axis, given) : NAN);
        return true;
    }
    if (!measured) {
        if (what == Answer::Count || what == Answer::CountStartValue) {
            scpi::ResultInt32(ctx, 0);
        } else {
            returnNAN(ctx);
        }
        return true;
    }
    std::vector<radar_impulse_t> impulses;
    const int64_t count =
        SCPI_RadarImpulseValues(record, impulses, axis, given, record.unit->radarTrim != 0);
    if (count == kRadarOutOfMemory) {
        returnNAN(ctx);
        return false;
    }
    switch (what) {
        case Answer::Count:
            scpi::ResultInt64(ctx, count);
            return true;
        case Answer::Mean:
            scpi::ResultDouble(ctx, radar_mean(impulses));
            return true;
        case Answer::CountStartValue:
            scpi::ResultInt64(ctx, count);
            for (const radar_impulse_t& i : impulses) {
                scpi::ResultDouble(ctx, static_cast<double>(i.start));
                scpi::ResultDouble(ctx, i.value);
            }
            return true;
        default:
            break;
    }
    if (impulses.empty()) returnNAN(ctx);
    for (const radar_impulse_t& i : impulses) {
        if (what == Answer::Start) scpi::ResultDouble(ctx, static_cast<double>(i.start));
        if (what == Answer::Length) scpi::ResultDouble(ctx, static_cast<double>(i.length));
        if (what == Answer::Value) scpi::ResultDouble(ctx, i.value);
    }
    return true;
}

// The result queries: the optional explicit threshold, the unit selector, then per unit
// whose record passes the gate the axes of the tag (X, Y, Z, magnitude, or all four);
// any other unit answers one "NAN". Out of memory makes the parser queue -200.
int radar_query(scpi::Context& ctx, Answer what) {
    const int tag = scpi::CommandTag(ctx);
    const std::optional<double> given = next_number(ctx, false);
    const int first = tag == kAxisAll ? 0 : tag;
    const int last = tag == kAxisAll ? kAxisMagnitude : tag;
    int result = 1;
    answer_units(ctx, Gate::Correction, Lock::None, 1, [&](scpi::Context& c, vexa_t& unit) {
        std::optional<trig_record_t> record = readDoneRecord(unit);
        if (!record) {
            returnNAN(c);
            return;
        }
        for (int axis = first; axis <= last; ++axis) {
            if (!answer_axis(c, *record, axis, given, what)) result = kRecordOutOfMemory;
        }
    });
    return result;
}

int SCPI_TriggerWaveformRadarThresholdXYZMAGQ(scpi::Context& ctx) {
    return radar_query(ctx, Answer::Threshold);
}

int SCPI_TriggerWaveformRadarCntIdxValQ(scpi::Context& ctx) {
    return radar_query(ctx, Answer::CountStartValue);
}

int SCPI_TriggerWaveformRadarStartQ(scpi::Context& ctx) {
    return radar_query(ctx, Answer::Start);
}

int SCPI_TriggerWaveformRadarLengthQ(scpi::Context& ctx) {
    return radar_query(ctx, Answer::Length);
}

int SCPI_TriggerWaveformRadarValQ(scpi::Context& ctx) {
    return radar_query(ctx, Answer::Value);
}

int SCPI_TriggerWaveformRadarAllQ(scpi::Context& ctx) {
    return radar_query(ctx, Answer::Mean);
}

int SCPI_TriggerWaveformRadarCountQ(scpi::Context& ctx) {
    return radar_query(ctx, Answer::Count);
}

// One unit's chunk of the radar binary record appended to `out`: the 60-byte header,
// then per axis the starts, lengths and values of its impulses. A unit that fails the
// gate (or is gone) gives the header alone with n 0. False when a detection ran out of
// memory.
bool write_radar_chunk(std::vector<uint8_t>& out, vexa_list_t& list, vexa_t* unit) {
    const size_t at = out.size();
    radar_axes_t axes;
    uint32_t n = 0;
    std::optional<trig_record_t> record;
    if (unit != nullptr && InterpolOk(list)) record = readDoneRecord(*unit);
    if (record) {
        if (!radar_all_axes(*record, axes)) return false;
        n = static_cast<uint32_t>(record->samples);
    } else {
        axes.threshold.fill(NAN);
    }
    size_t total = 0;
    for (const auto& impulses : axes.impulses) total += impulses.size();
    out.resize(at + kHeaderBytes + 12 * total);
    record_writer_t w{out, at};
    w.u32(unit != nullptr ? static_cast<uint32_t>(unit->ciSerial) : 0);
    const int fp = unit != nullptr ? probeSerial(*unit) : 0;
    w.u32(fp > 0 ? static_cast<uint32_t>(fp) : 0);
    w.u32(n);
    for (double t : axes.threshold) w.f32(static_cast<float>(t));
    for (const auto& impulses : axes.impulses) w.f32(static_cast<float>(radar_mean(impulses)));
    for (const auto& impulses : axes.impulses) w.i32(static_cast<int32_t>(impulses.size()));
    for (const auto& impulses : axes.impulses) {
        for (const radar_impulse_t& i : impulses) w.i32(static_cast<int32_t>(i.start));
        for (const radar_impulse_t& i : impulses) w.i32(static_cast<int32_t>(i.length));
        for (const radar_impulse_t& i : impulses) w.f32(static_cast<float>(i.value));
    }
    return true;
}

// The selected entries' chunks after the byte count; the count 0 alone when nothing is
// addressed. A reply that cannot be built answers "NAN" and makes the parser queue -200.
int SCPI_TriggerWaveformRadarBinaryQ(scpi::Context& ctx) {
    const std::vector<vexa_t*> units = selected_entries(ctx);
    vexa_list_t& list = scpi_list(ctx);
    std::vector<uint8_t> out;
    const auto chunk = [&](std::vector<uint8_t>& o, vexa_t* unit) {
        return write_radar_chunk(o, list, unit);
    };
    if (byte_count_record(list, units, "SCPI_TriggerWaveformRadarBinaryQ", chunk, out) !=
        RecordBuild::Built) {
        returnNAN(ctx);
        return kRecordOutOfMemory;
    }
    scpi::ResultRaw(ctx, out);
    return 1;
}

constexpr scpi::CommandRow kRows[] = {
    {"[:TRIGger]:RADar:TRIM", SCPI_TriggerWaveformRadarTrimS, 0},
    {"[:TRIGger]:RADar:TRIM?", SCPI_TriggerWaveformRadarTrimQ, 0},
    {"[:TRIGger]:RADar:THreshold:AUTO", SCPI_TriggerWaveformRadarThresholdAutoS, 0},
    {"[:TRIGger]:RADar:THreshold:AUTO?", SCPI_TriggerWaveformRadarThresholdAutoQ, 0},
    {"[:TRIGger]:RADar:THreshold", SCPI_TriggerWaveformRadarThresholdS, 0},
    {"[:TRIGger]:RADar:THreshold?", SCPI_TriggerWaveformRadarThresholdQ, 0},
    {"[:TRIGger]:RADar:THreshold:X?", SCPI_TriggerWaveformRadarThresholdXYZMAGQ, 0},
    {"[:TRIGger]:RADar:THreshold:Y?", SCPI_TriggerWaveformRadarThresholdXYZMAGQ, 1},
    {"[:TRIGger]:RADar:THreshold:Z?", SCPI_TriggerWaveformRadarThresholdXYZMAGQ, 2},
    {"[:TRIGger]:RADar:THreshold:MAGnitude?", SCPI_TriggerWaveformRadarThresholdXYZMAGQ,
     kAxisMagnitude},
    {"[:TRIGger]:RADar:THreshold:ALL?", SCPI_TriggerWaveformRadarThresholdXYZMAGQ, kAxisAll},
    {":TRIGger[:WAVeform]:RADar:X?", SCPI_TriggerWaveformRadarCntIdxValQ, 0},
    {"[:TRIGger]:RADar:X?", SCPI_TriggerWaveformRadarCntIdxValQ, 0},
    {":TRIGger[:WAVeform]:RADar:Y?", SCPI_TriggerWaveformRadarCntIdxValQ, 1},
    {"[:TRIGger]:RADar:Y?", SCPI_TriggerWaveformRadarCntIdxValQ, 1},
    {":TRIGger[:WAVeform]:RADar:Z?", SCPI_TriggerWaveformRadarCntIdxValQ, 2},
    {"[:TRIGger]:RADar:Z?", SCPI_TriggerWaveformRadarCntIdxValQ, 2},
    {":TRIGger[:WAVeform]:RADar:MAGnitude?", SCPI_TriggerWaveformRadarCntIdxValQ, kAxisMagnitude},
    {"[:TRIGger]:RADar:MAGnitude?", SCPI_TriggerWaveformRadarCntIdxValQ, kAxisMagnitude},
    {"[:TRIGger]:RADar:STArt:X?", SCPI_TriggerWaveformRadarStartQ, 0},
    {"[:TRIGger]:RADar:STArt:Y?", SCPI_TriggerWaveformRadarStartQ, 1},
    {"[:TRIGger]:RADar:STArt:Z?", SCPI_TriggerWaveformRadarStartQ, 2},
    {"[:TRIGger]:RADar:STArt:MAGnitude?", SCPI_TriggerWaveformRadarStartQ, kAxisMagnitude},
    {"[:TRIGger]:RADar:LENgth:X?", SCPI_TriggerWaveformRadarLengthQ, 0},
    {"[:TRIGger]:RADar:LENgth:Y?", SCPI_TriggerWaveformRadarLengthQ, 1},
    {"[:TRIGger]:RADar:LENgth:Z?", SCPI_TriggerWaveformRadarLengthQ, 2},
    {"[:TRIGger]:RADar:LENgth:MAGnitude?", SCPI_TriggerWaveformRadarLengthQ, kAxisMagnitude},
    {"[:TRIGger]:RADar:Efield:X?", SCPI_TriggerWaveformRadarValQ, 0},
    {"[:TRIGger]:RADar:Efield:Y?", SCPI_TriggerWaveformRadarValQ, 1},
    {"[:TRIGger]:RADar:Efield:Z?", SCPI_TriggerWaveformRadarValQ, 2},
    {"[:TRIGger]:RADar:Efield:MAGnitude?", SCPI_TriggerWaveformRadarValQ, kAxisMagnitude},
    {":TRIGger[:WAVeform]:RADar[:AVG]:ALL?", SCPI_TriggerWaveformRadarAllQ, kAxisAll},
    {"[:TRIGger]:RADar[:AVG]:ALL?", SCPI_TriggerWaveformRadarAllQ, kAxisAll},
    {"[:TRIGger]:RADar:COUnt:X?", SCPI_TriggerWaveformRadarCountQ, 0},
    {"[:TRIGger]:RADar:COUnt:Y?", SCPI_TriggerWaveformRadarCountQ, 1},
    {"[:TRIGger]:RADar:COUnt:Z?", SCPI_TriggerWaveformRadarCountQ, 2},
    {"[:TRIGger]:RADar:COUnt:MAGnitude?", SCPI_TriggerWaveformRadarCountQ, kAxisMagnitude},
    {"[:TRIGger]:RADar:COUnt[:ALL]?", SCPI_TriggerWaveformRadarCountQ, kAxisAll},
    {"[:TRIGger]:RADar:BINary:POSitions?", SCPI_BinaryPositionsQ, 0},
    {"[:TRIGger]:RADar:BINary?", SCPI_TriggerWaveformRadarBinaryQ, 0},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_radar_rows() {
    return kRows;
}
