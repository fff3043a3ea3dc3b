// The binary records of whole units in unit-count framing: a uint32 count of chunks,
// then one chunk per unit, written raw with no separator. The status chunk holds nearly
// every setting and latest value of a unit in a fixed 428-byte layout; the trigger chunk
// the whole finished record, the radar chunk the impulses found in it, the sweep chunk
// its sweep evaluation. The chunks are built in the shared reply buffers, which only
// grow; the list lock, held by every caller, serialises their use.
#include "server/scpi/binary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "server/calibration/correction.h"
#include "server/link/CI_Polling.h"
#include "server/link/regdefs.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/measure.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/radar_eval.h"
#include "server/scpi/record_writer.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"
#include "server/scpi/sweep.h"

namespace {

constexpr size_t kStatusChunkBytes = 428;
constexpr size_t kTriggerHeadBytes = 28;
constexpr size_t kRadarShortBytes = 40;
constexpr float kNoAcceleration = -100.0f;
constexpr double kAccelZero = 1e-6;  // smaller accelerations keep their sign

// Grows `buf` to `words` when it is smaller; a failed growth keeps the old buffer and
// says so on the console.
bool grow(std::vector<uint32_t>& buf, uint64_t words, const char* name) {
    if (buf.size() >= words) return true;
    try {
        buf.resize(words);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    pprintf("ERROR:tcpThread, Failed allocate %s memory.\n", name);
    return false;
}

// A chunk of at most 40 bytes, built on the stack so that it needs no reply buffer.
template <class Fill>
void small_chunk(scpi::Context& ctx, Fill fill) {
    std::array<uint8_t, kRadarShortBytes> bytes{};
    record_writer_t w{bytes};
    fill(w);
    scpi::ResultRaw(ctx, w.written());
}

float magnitude(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}

int reg(vexa_t& u, int slot) {
    return Vexa_getRegisterValue(u, slot);
}

// Offsets 260 to 387: what the probe gives, or the stand-ins of a probe that does not.
void write_probe_block(record_writer_t& w, vexa_t& u, bool usable) {
    if (!usable) {
        w.i32(0);
        w.i32(2);
        w.i32(0);
        w.f64(0);
        w.f64(0);
        for (int a = 0; a < kAxes; ++a) w.f32(kNoAcceleration);
        w.zeros(388 - 300);
        return;
    }
    const corr_t& corr = u.corr;
    w.i32(u.actMode);
    w.i32(u.fpVersion);
    w.i32(corr.useExtCal);
    w.f64(corr.freqMin);
    w.f64(corr.freqMax);
    // The probe's field axes: the sensor's second axis, its first negated, its third.
    w.f32(static_cast<float>(u.accel[1]));
    w.f32(static_cast<float>(std::fabs(u.accel[0]) < kAccelZero ? u.accel[0] : -u.accel[0]));
    w.f32(static_cast<float>(u.accel[2]));
    w.f32(static_cast<float>(u.accelLpFrequency));
    w.f32(static_cast<float>(adcReg2Current(reg(u, regdef::ILAS))));
    w.f32(static_cast<float>(lis3dhReg2Temp(u.adcTemp)));
    w.f32(static_cast<float>(lis3dhReg2Temp(u.probeTemp)));
    w.f32(static_cast<float>(lis3dhReg2Volt(u.probeVoltage)));
    for (float e : u.efield) w.f32(e);
    w.f32(magnitude(u.efield[0], u.efield[1], u.efield[2]));
    for (double r : u.rssi) w.f32(static_cast<float>(r));
    if (corr.lutCount() > 0) {
        const lut_t& table = *corr.lutS.front();
        for (int code : {0, kLutMaxCode}) {
            for (int a = 0; a < kAxes; ++a) w.f32(table.E[a][code]);
            w.f32(magnitude(table.E[0][code], table.E[1][code], table.E[2][code]));
        }
    } else {
        w.zeros(32);
    }
    w.u64(corr.calTimestamp != nullptr ? *corr.calTimestamp : 0);
}

// `buildBinStateBuffer`: the 428-byte status chunk of `u`. trigLock guards the record,
// sweep and stream settings, valueLock the measured values and the correction.
void write_status(record_writer_t& w, vexa_t& u, bool probeReady) {
    w.u32(kStatusChunkBytes - 4);
    w.i32(u.ciSerial);
    w.i32(probeSerial(u));
    for (int slot : {regdef::REVISION, regdef::MAGA, regdef::MAGB}) w.i32(reg(u, slot));
    w.f32(static_cast<float>(adcReg2temp(reg(u, regdef::T_COLD))));
    w.f32(static_cast<float>(adcReg2temp(reg(u, regdef::T_HOT))));
    w.f32(static_cast<float>(adcReg2Voltage(reg(u, regdef::VLAS))));
    w.i32(reg(u, regdef::POWER_CTRL));
    w.i32(reg(u, regdef::TOEN));
    w.i32(reg(u, regdef::TCTRL_EN) && (reg(u, regdef::TIMEOUT) || reg(u, regdef::ERROVR)));
    w.i32(reg(u, regdef::MOD));

    std::lock_guard trig(u.trigLock);
    std::lock_guard value(u.valueLock);
    w.f64(u.frequency);
    w.f64(u.lpFrequency);
    for (int slot :
         {regdef::TRIG_SOURCE, regdef::TRIG_EDGE, regdef::TRIG_OUTPUT, regdef::TRIG_POL,
          regdef::TRIG_SYNC, regdef::TRIG_OUTPUT2, regdef::TRIG_POL2, regdef::TRIG_SYNC2})
        w.i32(reg(u, slot));
    for (int v :
         {u.trigCount, u.trigBegin, u.trigLength, u.trigPoints, u.trigProgress, u.trigState})
        w.i32(v);
    w.f32(static_cast<float>(u.trigLevel));
    w.i32(u.radarAuto);
    w.f32(static_cast<float>(u.radarThreshold));
    const sweep_t& s = u.sweep;
    w.i32(static_cast<int32_t>(s.swTStep));
    w.i32(static_cast<int32_t>(s.swTBegin));
    w.i32(static_cast<int32_t>(s.swTEnd));
    w.zeros(4);
    w.i32(s.swMode);
    w.f64(s.swBegin);
    w.f64(s.swStep);
    w.i32(static_cast<int32_t>(s.swCount));
    {
        std::lock_guard stat(u.statLock);
        w.i32(reg(u, regdef::STAT_MA));
        w.i32(reg(u, regdef::STAT_MA_EN));
        w.u64(u.stat.statCount);
        w.f32(static_cast<float>(u.stat.statResolution));
    }
    const stream_t& st = u.stream;
    w.i32(st.master);
    w.u64(st.length);
    w.u64(st.progress);
    w.i32(st.enabled);
    w.i32(st.skip);
    w.i32(st.sync);
    w.text(st.prefix, 32);
    write_probe_block(w, u, probeReady && u.actMode >= 0 && probeSerial(u) > 0);
    w.zeros(40);
}

void status_chunk(scpi::Context& ctx, vexa_t* unit) {
    std::vector<uint32_t>& buf = scpi_shared(ctx).binary.bufBinStatus;
    if (unit == nullptr || !grow(buf, kStatusChunkBytes / 4 + 1, "bufBinStatus")) {
        small_chunk(ctx, [](record_writer_t& w) {
            w.u32(4);
            w.u32(0);
        });
        return;
    }
    const bool probe = ProbeOk(scpi_list(ctx));
    record_writer_t w{record_bytes(buf)};
    write_status(w, *unit, probe);
    scpi::ResultRaw(ctx, w.written());
}

// `buildBinTriggerBuffer`: the whole record of a unit whose record is DONE and whose
// correction is ready, else the 28-byte head alone. The record is read through its
// view, taken under trigLock, after releasing it.
void trigger_chunk(scpi::Context& ctx, vexa_t* unit) {
    if (unit == nullptr) {
        small_chunk(ctx, [](record_writer_t& w) { w.zeros(kTriggerHeadBytes); });
        return;
    }
    vexa_t& u = *unit;
    const bool ready = InterpolOk(scpi_list(ctx));
    int begin = 0;
    std::optional<trig_record_t> record;
    {
        std::lock_guard trig(u.trigLock);
        begin = u.trigBegin;
        if (ready) record = trigDoneRecord(u);
    }
    const uint64_t n = record ? record->samples : 0;
    auto head = [&](record_writer_t& w, uint32_t count) {
        w.u32(static_cast<uint32_t>(u.ciSerial));
        w.u32(count);
        w.i32(begin);
    };
    std::vector<uint32_t>& buf = scpi_shared(ctx).binary.bufBinTrigger;
    if (!record || !grow(buf, 8 * n + 8, "bufBinTrigger")) {
        small_chunk(ctx, [&](record_writer_t& w) {
            head(w, 0);
            w.zeros(16);
        });
        return;
    }
    record_writer_t w{record_bytes(buf)};
    head(w, static_cast<uint32_t>(n));
    // The value rows go in first; their means then fill the head.
    record_writer_t rows{w.out, kTriggerHeadBytes};
    double sums[4] = {};
    for (int axis = 0; axis < 4; ++axis) {
        for (uint64_t i = 0; i < n; ++i) {
            const float e = getTrigEfieldValue(*record, axis, i);
            sums[axis] += e;
            rows.f32(e);
        }
    }
    for (uint64_t i = 0; i < n; ++i) rows.i32(record->frame[i]);
    for (int a = 0; a < kAxes; ++a) {
        for (uint64_t i = 0; i < n; ++i) rows.u32(record->rssi[a][i]);
    }
    for (double sum : sums) w.f32(static_cast<float>(sum / static_cast<double>(n)));
    scpi::ResultRaw(ctx, rows.written());
}

// The radar chunk of request "2": per axis the count and mean of its impulses, then
// row k of the starts and values of impulse k of each axis, -1 and 0 where an axis has
// fewer. A unit without a finished record and a ready correction, or whose chunk cannot
// be built, gives its serial and 36 zero bytes.
void radar_chunk(scpi::Context& ctx, vexa_t* unit) {
    auto short_chunk = [&] {
        small_chunk(ctx, [unit](record_writer_t& w) {
            w.u32(unit != nullptr ? static_cast<uint32_t>(unit->ciSerial) : 0);
            w.zeros(kRadarShortBytes - 4);
        });
    };
    if (unit == nullptr || !InterpolOk(scpi_list(ctx))) return short_chunk();
    std::optional<trig_record_t> record = readDoneRecord(*unit);
    radar_axes_t axes;
    if (!record || !radar_all_axes(*record, axes)) return short_chunk();
    size_t rows = 0;
    for (const auto& impulses : axes.impulses) rows = std::max(rows, impulses.size());
    std::vector<uint32_t>& buf = scpi_shared(ctx).binary.bufBinRadar;
    if (!grow(buf, 8 * uint64_t{rows} + 12, "bufBinRadar")) return short_chunk();
    record_writer_t w{record_bytes(buf)};
    w.u32(static_cast<uint32_t>(unit->ciSerial));
    for (const auto& impulses : axes.impulses) w.u32(static_cast<uint32_t>(impulses.size()));
    for (const auto& impulses : axes.impulses) w.f32(static_cast<float>(radar_mean(impulses)));
    w.u32(static_cast<uint32_t>(rows));
    for (size_t k = 0; k < rows; ++k) {
        for (const auto& impulses : axes.impulses)
            w.i32(k < impulses.size() ? static_cast<int32_t>(impulses[k].start) : -1);
        for (const auto& impulses : axes.impulses)
            w.f32(k < impulses.size() ? static_cast<float>(impulses[k].value) : 0.0f);
    }
    scpi::ResultRaw(ctx, w.written());
}

// The sweep chunk: the record's steps and samples, or its 12-byte short form.
void sweep_chunk(scpi::Context& ctx, vexa_t* unit) {
    const size_t bytes = buildBinSweepBuffer(ctx, unit);
    scpi::ResultRaw(ctx, record_bytes(scpi_shared(ctx).binary.bufBinSweep).first(bytes));
}

using ChunkWriter = void (*)(scpi::Context&, vexa_t*);

// Unit-count framing: the count, then each unit's chunk with the unit selected (an
// entry that is gone selects none); the caller's selection is restored. The bytes of
// the count, so never 0.
size_t unit_count_reply(scpi::Context& ctx, const std::vector<vexa_t*>& units, ChunkWriter chunk) {
    vexa_list_t& list = scpi_list(ctx);
    const int saved = list.selected;
    std::array<uint8_t, 4> count{};
    record_writer_t w{count};
    w.u32(static_cast<uint32_t>(units.size()));
    const size_t bytes = scpi::ResultRaw(ctx, w.written());
    for (vexa_t* unit : units) {
        list.selected = getActProbe(list, unit);
        chunk(ctx, unit);
    }
    list.selected = saved;
    return bytes;
}

std::vector<vexa_t*> all_units(const vexa_list_t& list) {
    std::vector<vexa_t*> units;
    for (const auto& unit : list.dev) units.push_back(unit.get());
    return units;
}

// The one-character requests "0" to "3": one chunk kind of every unit each.
size_t SCPI_Parse_BinStatus(scpi::Context& ctx) {
    return unit_count_reply(ctx, all_units(scpi_list(ctx)), status_chunk);
}
size_t SCPI_Parse_BinTrigger(scpi::Context& ctx) {
    return unit_count_reply(ctx, all_units(scpi_list(ctx)), trigger_chunk);
}
size_t SCPI_Parse_BinRadar(scpi::Context& ctx) {
    return unit_count_reply(ctx, all_units(scpi_list(ctx)), radar_chunk);
}
size_t SCPI_Parse_BinSweep(scpi::Context& ctx) {
    return unit_count_reply(ctx, all_units(scpi_list(ctx)), sweep_chunk);
}

}  // namespace

std::vector<vexa_t*> selected_entries(scpi::Context& ctx) {
    return addressedUnits(scpi_list(ctx), getSCPIMPS(ctx));
}

RecordBuild byte_count_record(vexa_list_t& list, std::span<vexa_t* const> units,
                              std::string_view handler, const RecordChunkWriter& chunk,
                              std::vector<uint8_t>& out) {
    const int saved = list.selected;
    out.clear();
    vexa_t* serving = nullptr;
    bool chunkFailed = false;
    bool noMemory = false;
    try {
        out.resize(4);
        for (vexa_t* unit : units) {
            serving = unit;
            list.selected = getActProbe(list, unit);
            if (!chunk(out, unit)) {
                chunkFailed = true;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        noMemory = true;
    } catch (const std::length_error&) {
        noMemory = true;
    }
    list.selected = saved;
    std::optional<uint32_t> count;
    if (!out.empty()) count = record_byte_count(out.size() - 4);
    if (!count) noMemory = true;
    if (noMemory) {
        pprintf("ERROR:%d|%d:%.*s, %s buf failed\n", serving != nullptr ? serving->ciSerial : 0,
                serving != nullptr ? probeSerial(*serving) : 0, static_cast<int>(handler.size()),
                handler.data(), out.empty() ? "malloc" : "realloc");
    }
    if (noMemory || chunkFailed) return out.empty() ? RecordBuild::NoBuffer : RecordBuild::Failed;
    record_writer_t{out}.u32(*count);
    return RecordBuild::Built;
}

size_t SCPI_Parse_Binary(scpi::Context& ctx, char request) {
    static constexpr size_t (*kRequests[])(scpi::Context&) = {
        SCPI_Parse_BinStatus, SCPI_Parse_BinTrigger, SCPI_Parse_BinRadar, SCPI_Parse_BinSweep};
    if (request < '0' || request > '3') return 0;
    return kRequests[request - '0'](ctx);
}

int SCPI_BinaryStateQ(scpi::Context& ctx) {
    unit_count_reply(ctx, selected_entries(ctx), status_chunk);
    return 1;
}

int SCPI_BinaryTriggerQ(scpi::Context& ctx) {
    unit_count_reply(ctx, selected_entries(ctx), trigger_chunk);
    return 1;
}

int SCPI_BinaryPositionsQ(scpi::Context& ctx) {
    scpi::ResultText(ctx, "POS_CISN,0");
    return 1;
}

int SCPI_BinarySweepQ(scpi::Context& ctx) {
    returnNAN(ctx);
    return 1;
}

int SCPI_BinaryStatisticQ(scpi::Context& ctx) {
    returnNAN(ctx);
    return 1;
}
