// The STATistics family: the probe's statistics switched on, snapped and stopped through
// its register fields, the snapshot histogram built from a finished trigger record, and
// the results of either histogram at the unit's display resolution, as text per quantity
// and axis or as one byte-count record of chunks. Queries copy and compute under the
// unit's statLock, which the acquisition thread takes while it files samples.
#include "server/scpi/statistics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/calibration/correction.h"
#include "server/calibration/statistics.h"
#include "server/link/regdefs.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/binary.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/record_writer.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"

namespace {

// Quantities of the result queries; a row's tag is the quantity + 16 × axis.
enum Quantity : int32_t {
    kSamples,
    kOffset,
    kSize,
    kMinimum,
    kMaximum,
    kMean,
    kRms,
    kDeviation,
    kEfield,
    kCounts,
    kPdf,
    kCdf,
    kCcdf,
};
constexpr int kAxisShift = 4;

constexpr double kMinResolution = 0.005;
constexpr double kDeviationZero = 1e-6;  // smaller deviations are rounding noise of a constant

constexpr uint64_t kChunkHeadBytes = 108;
constexpr uint64_t kChunkBinBytes = 84;
constexpr uint64_t kShortChunkBytes = 12;

// The histogram a query reads and the display copy and statistics it is built into.
struct source_t {
    hist_t& hist;
    hist_t& copy;
    stats_t& stats;
};

source_t source_of(vexa_t& unit, bool snapshot) {
    statistics_t& s = unit.stat;
    if (snapshot) return {s.histSnap, s.histSnapCopy, s.statsSnap};
    return {s.histLast, s.histLastCopy, s.statsLast};
}

// Under statLock: the display copy and statistics of the source, built as far as new
// data or a new resolution require; false when the source holds no data or they could
// not be built.
bool build_display(vexa_t& unit, const source_t& src) {
    return src.hist.size != 0 && testSnapAndCopyData(unit, src.hist, src.copy, src.stats);
}

double figure(const stats_t& s, int quantity, int ch) {
    switch (quantity) {
        case kMinimum:
            return s.min[ch];
        case kMaximum:
            return s.max[ch];
        case kMean:
            return s.mean[ch];
        case kRms:
            return s.rms[ch];
        default:
            return s.sd[ch] < kDeviationZero ? 0.0 : s.sd[ch];
    }
}

// What a row of probabilities holds for a channel: its values, or 0 throughout for a
// channel the mode does not measure, with or without the CCDF's leading 1 (the text
// queries keep it, the binary record does not).
enum class Row { Measured, UnmeasuredText, UnmeasuredRecord };

// PDF, CDF or CCDF of channel `ch`, bin by bin, through `out`. The CCDF starts at 1 and
// then gives 1 minus the CDF of the bin before, never below 0.
template <class Out>
void probabilities(const stats_t& s, int quantity, int ch, Row row, Out out) {
    const bool isMeasured = row == Row::Measured;
    double cdf = 0;
    for (size_t u = 0; u < s.pdf.size(); ++u) {
        const double p = isMeasured ? s.pdf[u][ch] : 0.0;
        const bool leadingOne = u == 0 && row != Row::UnmeasuredRecord;
        if (quantity == kCcdf) out(leadingOne ? 1.0 : isMeasured ? std::max(0.0, 1.0 - cdf) : 0.0);
        cdf += p;
        if (quantity == kPdf) out(p);
        if (quantity == kCdf) out(cdf);
    }
}

void result_u64(scpi::Context& ctx, uint64_t value) {
    scpi::ResultText(ctx, std::to_string(value));
}

// One unit's text answer from its built display copy.
void answer_quantity(scpi::Context& ctx, const vexa_t& unit, const source_t& src, int quantity,
                     int axis) {
    const stats_t& s = src.stats;
    const hist_t& display = src.copy;
    switch (quantity) {
        case kSamples:
            result_u64(ctx, s.count);
            return;
        case kOffset:
            scpi::ResultInt32(ctx, display.first);
            return;
        case kSize:
            scpi::ResultUInt32(ctx, display.size);
            return;
        case kEfield:
            for (double e : s.binsPoints) scpi::ResultDouble(ctx, e);
            return;
        default:
            break;
    }
    const int first = axis == kAxisAll ? 0 : axis;
    const int last = axis == kAxisAll ? kAxisMagnitude : axis;
    for (int ch = first; ch <= last; ++ch) {
        const bool isMeasured = axisMeasured(unit, ch);
        if (quantity <= kDeviation && !isMeasured) {
            returnNAN(ctx);
        } else if (quantity <= kDeviation) {
            scpi::ResultDouble(ctx, figure(s, quantity, ch));
        } else if (quantity == kCounts) {
            for (uint32_t u = 0; u < display.size; ++u)
                result_u64(ctx, isMeasured ? display.at(u)[ch] : 0);
        } else {
            probabilities(s, quantity, ch, isMeasured ? Row::Measured : Row::UnmeasuredText,
                          [&ctx](double p) { scpi::ResultDouble(ctx, p); });
        }
    }
}

// The 45 result queries: an optional snapshot flag, then the selector. A unit that is
// not ready, whose correction is not usable or whose histogram holds nothing answers one
// "NAN".
int SCPI_StatsResultsQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const int quantity = tag & 15;
    const int axis = tag >> kAxisShift;
    bool snapshot = false;
    scpi::ParamBool(ctx, snapshot, false);
    return answer_units(ctx, Gate::Correction, Lock::Value, 1, [&](scpi::Context& c, vexa_t& unit) {
        std::lock_guard stat(unit.statLock);
        const source_t src = source_of(unit, snapshot);
        if (!build_display(unit, src)) {
            returnNAN(c);
            return;
        }
        answer_quantity(c, unit, src, quantity, axis);
    });
}

// STAT_MA_EN or STAT_SNAP := `value` on `unit` and on every virtual unit still running,
// whose simulation follows the statistics of the real units.
void set_statistics_field(const vexa_list_t& list, vexa_t& unit, int slot, int value) {
    Vexa_setRegisterValue(unit, slot, value);
    for (const auto& other : list.dev) {
        if (other->virt && other->stop.load() == 0 && other.get() != &unit)
            Vexa_setRegisterValue(*other, slot, value);
    }
}

int SCPI_StatisticsMasterS(scpi::Context& ctx) {
    bool on = false;
    const bool given = scpi::ParamBool(ctx, on, true);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (given) Vexa_setRegisterValue(unit, regdef::STAT_MA, on ? 1 : 0);
    });
    return 1;
}

int SCPI_StatisticsMasterQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        scpi::ResultInt32(c, Vexa_getRegisterValue(unit, regdef::STAT_MA));
    });
}

int SCPI_StatisticsEnableS(scpi::Context& ctx) {
    bool on = false;
    const bool given = scpi::ParamBool(ctx, on, true);
    const vexa_list_t& list = scpi_list(ctx);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (given && InterpolOk(list))
            set_statistics_field(list, unit, regdef::STAT_MA_EN, on ? 1 : 0);
    });
    return 1;
}

int SCPI_StatisticsEnableQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Probe, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        std::lock_guard stat(unit.statLock);
        scpi::ResultInt32(c, unit.stat.statEnabled);
    });
}

// Without a flag (or 0) the probe takes a snapshot of its collected statistics; with 1
// the snapshot histogram is built from the unit's trigger record when that is DONE.
int SCPI_StatisticsSnapShotS(scpi::Context& ctx) {
    bool fromRecord = false;
    scpi::ParamBool(ctx, fromRecord, false);
    const vexa_list_t& list = scpi_list(ctx);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!InterpolOk(list)) return;
        if (!fromRecord) {
            set_statistics_field(list, unit, regdef::STAT_SNAP, 1);
            return;
        }
        statisticsSnapFromRecord(unit);
    });
    return 1;
}

int SCPI_StatisticsSnapShotCountQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Probe, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        std::lock_guard stat(unit.statLock);
        result_u64(c, unit.stat.statCount);
    });
}

// Resolutions below 0.005 dB, and any that is not finite, are ignored without error.
int SCPI_StatisticsResolutionS(scpi::Context& ctx) {
    std::optional<double> width = next_number(ctx);
    if (width && !(std::isfinite(*width) && *width >= kMinResolution)) width.reset();
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!width) return;
        std::lock_guard stat(unit.statLock);
        unit.stat.statResolution = *width;
    });
    return 1;
}

int SCPI_StatisticsResolutionQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        std::lock_guard stat(unit.statLock);
        scpi::ResultDouble(c, unit.stat.statResolution);
    });
}

// The full chunk of a built display copy: head, the five statistics groups, the bin
// positions and the four rows of counts, PDF, CDF and CCDF.
void write_full_chunk(record_writer_t& w, const vexa_t& unit, const source_t& src) {
    const hist_t& display = src.copy;
    const stats_t& s = src.stats;
    w.i32(unit.ciSerial);
    w.i32(probeSerial(unit));
    w.u32(display.size);
    w.i32(display.first);
    w.u64(s.count);
    w.f32(static_cast<float>(display.binWidth));
    for (int quantity = kMinimum; quantity <= kDeviation; ++quantity) {
        for (int ch = 0; ch < kHistChannels; ++ch)
            w.f32(axisMeasured(unit, ch) ? static_cast<float>(figure(s, quantity, ch)) : NAN);
    }
    for (double e : s.binsPoints) w.f32(static_cast<float>(e));
    for (int ch = 0; ch < kHistChannels; ++ch) {
        const bool isMeasured = axisMeasured(unit, ch);
        for (uint32_t u = 0; u < display.size; ++u) w.u64(isMeasured ? display.at(u)[ch] : 0);
    }
    for (int quantity : {kPdf, kCdf, kCcdf}) {
        for (int ch = 0; ch < kHistChannels; ++ch) {
            probabilities(s, quantity, ch,
                          axisMeasured(unit, ch) ? Row::Measured : Row::UnmeasuredRecord,
                          [&w](double p) { w.f32(static_cast<float>(p)); });
        }
    }
}

// Appends `bytes` to `out` and returns a writer over them.
record_writer_t append(std::vector<uint8_t>& out, uint64_t bytes) {
    const size_t at = out.size();
    if (bytes > out.max_size() - at) throw std::length_error("statistics record");
    out.resize(at + static_cast<size_t>(bytes));
    return record_writer_t{std::span<uint8_t>(out).subspan(at)};
}

void short_chunk(std::vector<uint8_t>& out, uint32_t serial, uint32_t probe) {
    record_writer_t w = append(out, kShortChunkBytes);
    w.u32(serial);
    w.u32(probe);
    w.u32(0);
}

// One unit's chunk, built under its valueLock and statLock; `unit` is the selected one.
void append_chunk(std::vector<uint8_t>& out, const vexa_list_t& list, vexa_t* unit, bool snapshot) {
    if (unit == nullptr) {
        short_chunk(out, 0, 0);
        return;
    }
    const bool ready = ProbeOk(list);
    std::lock_guard value(unit->valueLock);
    const auto serial = static_cast<uint32_t>(unit->ciSerial);
    const uint32_t probe = ready ? static_cast<uint32_t>(probeSerial(*unit)) : 0;
    if (!ready || actInterpolOk(unit->corr) == 0) {
        short_chunk(out, serial, probe);
        return;
    }
    std::lock_guard stat(unit->statLock);
    const source_t src = source_of(*unit, snapshot);
    if (!build_display(*unit, src)) {
        short_chunk(out, serial, probe);
        return;
    }
    record_writer_t w = append(out, kChunkHeadBytes + kChunkBinBytes * src.copy.size);
    write_full_chunk(w, *unit, src);
}

// The statistics record: the byte count, then one chunk per addressed unit.
int SCPI_StatsResultsBinQ(scpi::Context& ctx) {
    bool snapshot = false;
    scpi::ParamBool(ctx, snapshot, false);
    vexa_list_t& list = scpi_list(ctx);
    const std::vector<vexa_t*> units = addressedUnits(list, getSCPIMPS(ctx));
    std::vector<uint8_t> out;
    const auto chunk = [&](std::vector<uint8_t>& o, vexa_t* unit) {
        append_chunk(o, list, unit, snapshot);
        return true;
    };
    if (byte_count_record(list, units, "SCPI_StatsResultsBinQ", chunk, out) != RecordBuild::Built)
        return kRecordOutOfMemory;
    scpi::ResultRaw(ctx, out);
    return 1;
}

constexpr int32_t row_tag(Quantity quantity, int axis = 0) {
    return quantity + (axis << kAxisShift);
}

constexpr scpi::CommandRow kRows[] = {
    {":STATistics:MAster", SCPI_StatisticsMasterS, 0},
    {":STATistics:MAster?", SCPI_StatisticsMasterQ, 0},
    {":STATistics:ENable", SCPI_StatisticsEnableS, 0},
    {":STATistics:ENable?", SCPI_StatisticsEnableQ, 0},
    {":STATistics:SNAPshot", SCPI_StatisticsSnapShotS, 0},
    {":STATistics:COUnt?", SCPI_StatisticsSnapShotCountQ, 0},
    {":STATistics:RESolution", SCPI_StatisticsResolutionS, 0},
    {":STATistics:RESolution?", SCPI_StatisticsResolutionQ, 0},
    {":STATistics:BIN2?", SCPI_BinaryStatisticQ, 0},
    {":STATistics:BINary:POSitions?", SCPI_BinaryPositionsQ, 0},
    {":STATistics:BINary?", SCPI_StatsResultsBinQ, 0},
    {":STATistics:SAMples?", SCPI_StatsResultsQ, row_tag(kSamples)},
    {":STATistics:HISTogram:OFFset?", SCPI_StatsResultsQ, row_tag(kOffset)},
    {":STATistics:HISTogram:SIZe?", SCPI_StatsResultsQ, row_tag(kSize)},
    {":STATistics:Efield?", SCPI_StatsResultsQ, row_tag(kEfield)},
    {":STATistics:MINimum:X?", SCPI_StatsResultsQ, row_tag(kMinimum, 0)},
    {":STATistics:MINimum:Y?", SCPI_StatsResultsQ, row_tag(kMinimum, 1)},
    {":STATistics:MINimum:Z?", SCPI_StatsResultsQ, row_tag(kMinimum, 2)},
    {":STATistics:MINimum:MAGnitude?", SCPI_StatsResultsQ, row_tag(kMinimum, 3)},
    {":STATistics:MINimum:ALL?", SCPI_StatsResultsQ, row_tag(kMinimum, 4)},
    {":STATistics:MAXimum:X?", SCPI_StatsResultsQ, row_tag(kMaximum, 0)},
    {":STATistics:MAXimum:Y?", SCPI_StatsResultsQ, row_tag(kMaximum, 1)},
    {":STATistics:MAXimum:Z?", SCPI_StatsResultsQ, row_tag(kMaximum, 2)},
    {":STATistics:MAXimum:MAGnitude?", SCPI_StatsResultsQ, row_tag(kMaximum, 3)},
    {":STATistics:MAXimum:ALL?", SCPI_StatsResultsQ, row_tag(kMaximum, 4)},
    {":STATistics:MEAN:X?", SCPI_StatsResultsQ, row_tag(kMean, 0)},
    {":STATistics:MEAN:Y?", SCPI_StatsResultsQ, row_tag(kMean, 1)},
    {":STATistics:MEAN:Z?", SCPI_StatsResultsQ, row_tag(kMean, 2)},
    {":STATistics:MEAN:MAGnitude?", SCPI_StatsResultsQ, row_tag(kMean, 3)},
    {":STATistics:MEAN:ALL?", SCPI_StatsResultsQ, row_tag(kMean, 4)},
    {":STATistics:RMS:X?", SCPI_StatsResultsQ, row_tag(kRms, 0)},
    {":STATistics:RMS:Y?", SCPI_StatsResultsQ, row_tag(kRms, 1)},
    {":STATistics:RMS:Z?", SCPI_StatsResultsQ, row_tag(kRms, 2)},
    {":STATistics:RMS:MAGnitude?", SCPI_StatsResultsQ, row_tag(kRms, 3)},
    {":STATistics:RMS:ALL?", SCPI_StatsResultsQ, row_tag(kRms, 4)},
    {":STATistics:SDEViation:X?", SCPI_StatsResultsQ, row_tag(kDeviation, 0)},
    {":STATistics:SDEViation:Y?", SCPI_StatsResultsQ, row_tag(kDeviation, 1)},
    {":STATistics:SDEViation:Z?", SCPI_StatsResultsQ, row_tag(kDeviation, 2)},
    {":STATistics:SDEViation:MAGnitude?", SCPI_StatsResultsQ, row_tag(kDeviation, 3)},
    {":STATistics:SDEViation:ALL?", SCPI_StatsResultsQ, row_tag(kDeviation, 4)},
    {":STATistics:HISTogram:X?", SCPI_StatsResultsQ, row_tag(kCounts, 0)},
    {":STATistics:HISTogram:Y?", SCPI_StatsResultsQ, row_tag(kCounts, 1)},
    {":STATistics:HISTogram:Z?", SCPI_StatsResultsQ, row_tag(kCounts, 2)},
    {":STATistics:HISTogram:MAGnitude?", SCPI_StatsResultsQ, row_tag(kCounts, 3)},
    {":STATistics:PDF:X?", SCPI_StatsResultsQ, row_tag(kPdf, 0)},
    {":STATistics:PDF:Y?", SCPI_StatsResultsQ, row_tag(kPdf, 1)},
    {":STATistics:PDF:Z?", SCPI_StatsResultsQ, row_tag(kPdf, 2)},
    {":STATistics:PDF:MAGnitude?", SCPI_StatsResultsQ, row_tag(kPdf, 3)},
    {":STATistics:CDF:X?", SCPI_StatsResultsQ, row_tag(kCdf, 0)},
    {":STATistics:CDF:Y?", SCPI_StatsResultsQ, row_tag(kCdf, 1)},
    {":STATistics:CDF:Z?", SCPI_StatsResultsQ, row_tag(kCdf, 2)},
    {":STATistics:CDF:MAGnitude?", SCPI_StatsResultsQ, row_tag(kCdf, 3)},
    {":STATistics:CCDF:X?", SCPI_StatsResultsQ, row_tag(kCcdf, 0)},
    {":STATistics:CCDF:Y?", SCPI_StatsResultsQ, row_tag(kCcdf, 1)},
    {":STATistics:CCDF:Z?", SCPI_StatsResultsQ, row_tag(kCcdf, 2)},
    {":STATistics:CCDF:MAGnitude?", SCPI_StatsResultsQ, row_tag(kCcdf, 3)},
};

// The bins of field strengths, remembered by value: each axis of a record repeats a few
// hundred table values, so most samples skip the logarithm.
class record_bins_t {
  public:
    void use(double width, LogPrecision log) {
        width_ = width;
        log_ = log;
    }
    // None for a value that is not finite or not above 0: its logarithm would reach the
    // integer conversion and grow the histogram toward 2^31 bins.
    std::optional<int> operator()(float e) {
        if (!(std::isfinite(e) && e > 0.0f)) return std::nullopt;
        const auto bits = std::bit_cast<uint32_t>(e);  // never 0, the bits of +0
        const size_t slot = (bits * 2654435761u) >> (32 - kSlotBits);
        if (key_[slot] != bits) {
            key_[slot] = bits;
            const double db = log_ == LogPrecision::Single
                                  ? 20.0f * std::log10(e)
                                  : 20.0 * std::log10(static_cast<double>(e));
            bin_[slot] = findOffset(db, width_);
        }
        return bin_[slot];
    }

  private:
    static constexpr int kSlotBits = 12;
    double width_ = kDbBinWidth;
    LogPrecision log_ = LogPrecision::Double;
    std::array<uint32_t, size_t{1} << kSlotBits> key_{};
    std::array<int, size_t{1} << kSlotBits> bin_{};
};

}  // namespace

void histFromRecord(trig_record_t& record, hist_t& hist, double width, LogPrecision log) {
    histInit(hist, width);
    const vexa_t& unit = *record.unit;
    const uint64_t n = record.samples;
    // One memory per channel: the magnitude's many values would push out the axes'.
    std::vector<record_bins_t> bin_of(kHistChannels);
    for (record_bins_t& bins : bin_of) bins.use(width, log);
    for (uint64_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < kHistChannels; ++ch) {
            if (const std::optional<int> bin = bin_of[ch](getTrigEfieldValue(record, ch, i)))
                addPointToHist(unit, ch, hist, *bin, 1);
        }
    }
}

void statisticsSnapFromRecord(vexa_t& unit) {
    std::optional<trig_record_t> record = readDoneRecord(unit);
    if (!record) return;
    hist_t snap;
    histFromRecord(*record, snap, kDbBinWidth, LogPrecision::Double);
    snap.complete = 1;
    std::lock_guard stat(unit.statLock);
    std::swap(unit.stat.histSnap, snap);
}

std::span<const scpi::CommandRow> scpi_statistics_rows() {
    return kRows;
}
