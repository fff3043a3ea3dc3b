// The MProbe family: multi-probe sets and what their units answer together. A set is
// defined once by probe or unit serials and then addressed with the unit selector. The
// statistics queries combine the histograms of the units of a selection: extremes and
// means across the probes, the ratio of maxima to means, a common density of 0.005 dB
// bins with its cumulative distribution (as text and as a binary record), and the
// spread of the probes' maxima. One unit that cannot give its statistics turns the whole
// reply into one "NAN" (4 zero bytes for the record).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/calibration/amplitude_table.h"
#include "server/calibration/statistics.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/scpi/measure.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/record_writer.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"

namespace {

constexpr int kAxisY = 1;
constexpr int kAxisE3 = 5;  // X, Y and Z taken together
constexpr int kFormAt = 1;  // CDF tags: form | axis << 4
// Modes 8 to 11 measure the Y axis only.
constexpr int kFirstYOnlyMode = 8;
// Below this a combined minimum counts as not found yet, a deviation as none.
constexpr double kTiny = 1e-6;
constexpr int kByUnitSerial = 1;  // SET tag; 0 defines a set by probe serials

// Per-unit statistic and combination over the units.
constexpr int kPickMin = 3;
constexpr int kPickMax = 4;
constexpr int kPickMean = 5;
constexpr scpi::Choice kPicks[] = {{"MIN", kPickMin}, {"MAX", kPickMax}, {"MEAN", kPickMean}};

// The four single axes and E3, in reply order.
constexpr std::array<int, 5> kReplyAxes = {0, kAxisY, 2, kAxisMagnitude, kAxisE3};

// Runs the allocation `step`; when memory is short, logs "`what` failed" with the
// serials of the client's unit and gives false.
template <class Step>
bool allocated(scpi::Context& ctx, const std::string& what, Step step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    const vexa_t* unit = selectedUnit(scpi_list(ctx));
    pprintf("ERROR:%d|%d:%s failed\n", unit ? unit->ciSerial : 0, unit ? probeSerial(*unit) : 0,
            what.c_str());
    return false;
}

int answer_nan(scpi::Context& ctx) {
    returnNAN(ctx);
    return 1;
}

// The next parameter as a flag; nullopt when it is absent.
std::optional<bool> next_flag(scpi::Context& ctx) {
    bool flag = false;
    if (!scpi::ParamBool(ctx, flag, false)) return std::nullopt;
    return flag;
}

std::optional<int> next_pick(scpi::Context& ctx) {
    int32_t pick = 0;
    if (!scpi::ParamChoice(ctx, kPicks, pick, false)) return std::nullopt;
    return pick;
}

// The entries a selector addresses; none for nothing.
std::vector<vexa_t*> units_of(scpi::Context& ctx, int selector) {
    return addressedUnits(scpi_list(ctx), selector);
}

// A set number that must be given: 0 all units, k set k; absent, nothing.
std::vector<vexa_t*> units_of_set_number(scpi::Context& ctx) {
    return units_of(ctx, scpi::HasParameter(ctx) ? getSCPIMPS(ctx) : kSelectNothing);
}

// What a combined query reads of one unit, under its statLock: the chosen histogram
// (0.005 dB bins) and the statistics of its working copy.
using StatsReader = std::function<void(vexa_t&, const hist_t& source, const stats_t& stats)>;

// The per-unit step, in selection order: each entry must be a listed unit that passes
// InterpolOk and whose chosen histogram (the snapshot or the last one) gives data; its
// statistics are then brought to the unit's resolution and handed to `read`. False when
// there is no entry or any entry fails; `yOnly` tells whether a unit measures Y only.
bool read_units(scpi::Context& ctx, const std::vector<vexa_t*>& units, bool snapshot, bool& yOnly,
                const StatsReader& read) {
    vexa_list_t& list = scpi_list(ctx);
    const int remembered = list.selected;
    bool ok = !units.empty();
    yOnly = false;
    for (vexa_t* unit : units) {
        list.selected = getActProbe(list, unit);
        if (!InterpolOk(list)) {
            ok = false;
            break;
        }
        {
            std::lock_guard value(unit->valueLock);
            if (unit->actMode >= kFirstYOnlyMode) yOnly = true;
        }
        std::lock_guard stat(unit->statLock);
        statistics_t& s = unit->stat;
        hist_t& source = snapshot ? s.histSnap : s.histLast;
        hist_t& copy = snapshot ? s.histSnapCopy : s.histLastCopy;
        stats_t& stats = snapshot ? s.statsSnap : s.statsLast;
        if (source.size == 0 || !testSnapAndCopyData(*unit, source, copy, stats)) {
            ok = false;
            break;
        }
        read(*unit, source, stats);
    }
    list.selected = remembered;
    return ok;
}

// The combined density of `units` at 0.005 dB: each unit's histogram as shares of its
// samples, re-binned from the source bins (not from the copy at the client's
// resolution), then divided by the number of units. False as read_units.
bool combine(scpi::Context& ctx, const std::vector<vexa_t*>& units, bool snapshot, hist_pdf_t& pdf,
             bool& yOnly) {
    pdf.binWidth = kDbBinWidth;
    const bool ok =
        read_units(ctx, units, snapshot, yOnly, [&](vexa_t& u, const hist_t& h, const stats_t& st) {
            addHist_toPDFHist(u, h, st.count, pdf);
        });
    if (!ok) return false;
    const double n = static_cast<double>(units.size());
    for (uint32_t j = 0; j < pdf.size; ++j) {
        for (double& share : pdf.at(j)) share /= n;
    }
    return true;
}

// The field strength of bin j of the density, V/m.
double bin_field(const hist_pdf_t& pdf, uint32_t j) {
    return std::pow(10.0, (pdf.first + static_cast<double>(j)) * pdf.binWidth / 20.0);
}

// The density of `axis` in bin j; E3 is the mean of the X, Y and Z densities.
double share_of(const hist_pdf_t& pdf, uint32_t j, int axis) {
    const auto& bin = pdf.at(j);
    if (axis == kAxisE3) return (bin[0] + bin[1] + bin[2]) / 3.0;
    return bin[static_cast<size_t>(axis)];
}

// The first bin where the running sum of `axis` reaches p; nullopt, with a console line,
// when it never does.
std::optional<uint32_t> bin_reaching(const hist_pdf_t& pdf, int axis, double p) {
    double sum = 0;
    for (uint32_t j = 0; j < pdf.size; ++j) {
        sum += share_of(pdf, j, axis);
        if (sum >= p) return j;
    }
    pprintf("Error with MProbe CDF, please investigate: max cdf val: %f.\n", sum);
    return std::nullopt;
}

// The field strength at which `axis` reaches p; NaN when the axis is not measured or
// never reaches p.
double field_at(const hist_pdf_t& pdf, int axis, double p, bool yOnly) {
    if (yOnly && axis != kAxisY) return std::numeric_limits<double>::quiet_NaN();
    const std::optional<uint32_t> j = bin_reaching(pdf, axis, p);
    return j ? bin_field(pdf, *j) : std::numeric_limits<double>::quiet_NaN();
}

bool valid_probability(std::optional<double> p) {
    return p && *p > 0 && *p < 1;
}

// One value of `axis`; "NAN" for an axis other than Y while a unit measures Y only.
void axis_result(scpi::Context& ctx, int axis, double value, bool yOnly) {
    if (yOnly && axis != kAxisY) {
        returnNAN(ctx);
        return;
    }
    scpi::ResultDouble(ctx, value);
}

// The reply of an axis tag from per-axis values (X, Y, Z, magnitude) and E3: one axis;
// all four then E3; or E3 alone.
void answer_axes(scpi::Context& ctx, int tag, const std::array<double, 4>& axes, double e3,
                 bool yOnly) {
    if (tag <= kAxisMagnitude) {
        axis_result(ctx, tag, axes[static_cast<size_t>(tag)], yOnly);
        return;
    }
    if (tag == kAxisAll) {
        for (int a = 0; a <= kAxisMagnitude; ++a) {
            axis_result(ctx, a, axes[static_cast<size_t>(a)], yOnly);
        }
    }
    axis_result(ctx, kAxisE3, e3, yOnly);
}

// A combination over units: MIN replaces the value so far when it is larger or still
// below 1e-6 (so the start value 0 and tiny minima give way), MAX keeps the larger,
// MEAN averages what was added.
struct combination_t {
    int rule = kPickMean;
    double value = 0;
    int added = 0;

    void add(double h) {
        ++added;
        if (rule == kPickMin) {
            if (h < value || value < kTiny) value = h;
        } else if (rule == kPickMax) {
            value = std::max(value, h);
        } else {
            value += h;
        }
    }
    double result() const { return rule == kPickMean ? value / added : value; }
};

double pick_of(const stats_t& stats, int pick, int axis) {
    const double* values = pick == kPickMin ? stats.min : pick == kPickMax ? stats.max : stats.mean;
    return static_cast<float>(values[axis]);
}

// The sample standard deviation of `values` around `mean`; 0 for one value, and below
// 1e-6.
double deviation(std::span<const double> values, double mean) {
    if (values.size() < 2) return 0;
    double sum = 0;
    for (double v : values) sum += (v - mean) * (v - mean);
    const double sd = std::sqrt(sum / static_cast<double>(values.size() - 1));
    return sd < kTiny ? 0 : sd;
}

double mean_of(std::span<const double> values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

int SCPI_MultiProbeSetupS(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const std::optional<int> k = integer_in<int>(next_number(ctx), 1, kMaxProbeSets);
    if (!k) return 1;
    // Serials stay doubles (truncated): one beyond int matches no unit instead of being
    // converted.
    std::vector<double> serials;
    while (scpi::HasParameter(ctx)) {
        const std::optional<double> serial = next_number(ctx);
        if (!serial) return 1;
        if (!allocated(ctx, "SCPI_MultiProbeSetupS, realloc probeNo",
                       [&] { serials.push_back(std::trunc(*serial)); })) {
            return kRecordOutOfMemory;
        }
    }
    if (serials.empty()) return 1;

    vexa_list_t& list = scpi_list(ctx);
    const size_t slot = static_cast<size_t>(*k) - 1;
    const std::string name = "SCPI_MultiProbeSetupS, ";
    const std::string index = std::to_string(*k);
    if (!allocated(ctx, name + "malloc vexaList->mpSetup",
                   [&] {
                       if (list.mpSetup.size() <= slot) list.mpSetup.resize(slot + 1);
                   }) ||
        !allocated(ctx, name + "realloc vexaList->mpSetup[" + index + "]", [&] {
            if (!list.mpSetup[slot]) list.mpSetup[slot] = std::make_unique<mp_setup_t>();
        })) {
        return kRecordOutOfMemory;
    }
    std::vector<vexa_t*>& entries = list.mpSetup[slot]->ciList;
    if (!allocated(ctx, name + "malloc  vexaList->mpSetup[" + index + "]->ciList",
                   [&] { entries.assign(serials.size(), nullptr); })) {
        return kRecordOutOfMemory;
    }
    for (const auto& owned : list.dev) {
        vexa_t& unit = *owned;
        if (unit.stop.load() != 0) continue;
        double serial = unit.ciSerial;
        if (tag != kByUnitSerial) {
            // Only a probe that is on-line has a serial to match.
            if (Vexa_getRegisterValue(unit, regdef::TOEN) != 1 ||
                Vexa_getRegisterValue(unit, regdef::TIMEOUT) != 0) {
                continue;
            }
            std::lock_guard value(unit.valueLock);
            serial = unit.fpSerial.load();
        }
        for (size_t i = 0; i < serials.size(); ++i) {
            if (serials[i] == serial) entries[i] = &unit;
        }
    }
    return 1;
}

int SCPI_MultiProbeSetsQ(scpi::Context& ctx) {
    const auto& sets = scpi_list(ctx).mpSetup;
    if (sets.empty()) return answer_nan(ctx);
    for (size_t i = 0; i < sets.size(); ++i) {
        if (sets[i]) scpi::ResultInt32(ctx, static_cast<int32_t>(i + 1));
    }
    return 1;
}

int SCPI_MultiProbe_StatsResultsQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const std::optional<int> pick = next_pick(ctx);
    const std::optional<int> rule = next_pick(ctx);
    const std::optional<bool> snapshot = next_flag(ctx);
    const std::vector<vexa_t*> units = units_of_set_number(ctx);
    if (!pick || !rule || !snapshot) return answer_nan(ctx);
    std::array<combination_t, 4> axes;
    for (combination_t& c : axes) c.rule = *rule;
    combination_t e3{*rule};
    bool yOnly = false;
    const bool ok =
        read_units(ctx, units, *snapshot, yOnly, [&](vexa_t&, const hist_t&, const stats_t& stats) {
            for (int a = 0; a < kHistChannels; ++a) {
                const double h = pick_of(stats, *pick, a);
                axes[static_cast<size_t>(a)].add(h);
                if (a < kAxes) e3.add(h);
            }
        });
    if (!ok) return answer_nan(ctx);
    std::array<double, 4> results{};
    for (size_t a = 0; a < axes.size(); ++a) results[a] = axes[a].result();
    answer_axes(ctx, tag, results, e3.result(), yOnly);
    return 1;
}

int SCPI_MultiProbe_Stats_Emax_Emean_RatioQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const bool snapshot = next_flag(ctx).value_or(false);
    const std::vector<vexa_t*> units = units_of(ctx, getSCPIMPS(ctx));
    std::array<double, 4> maxima{};
    std::array<double, 4> means{};
    bool yOnly = false;
    const bool ok =
        read_units(ctx, units, snapshot, yOnly, [&](vexa_t&, const hist_t&, const stats_t& stats) {
            for (size_t a = 0; a < maxima.size(); ++a) {
                maxima[a] += stats.max[a];
                means[a] += stats.mean[a];
            }
        });
    if (!ok) return answer_nan(ctx);
    std::array<double, 4> ratios{};
    for (size_t a = 0; a < ratios.size(); ++a) ratios[a] = maxima[a] / means[a];
    const double e3 = (maxima[0] + maxima[1] + maxima[2]) / (means[0] + means[1] + means[2]);
    answer_axes(ctx, tag, ratios, e3, yOnly);
    return 1;
}

int SCPI_MultiProbe_PDFQ(scpi::Context& ctx) {
    const int axis = scpi::CommandTag(ctx);
    const bool snapshot = next_flag(ctx).value_or(false);
    const std::vector<vexa_t*> units = units_of(ctx, getSCPIMPS(ctx));
    hist_pdf_t pdf;
    bool yOnly = false;
    if (!combine(ctx, units, snapshot, pdf, yOnly) || (yOnly && axis != kAxisY)) {
        return answer_nan(ctx);
    }
    for (uint32_t j = 0; j < pdf.size; ++j) scpi::ResultDouble(ctx, share_of(pdf, j, axis));
    return 1;
}

int SCPI_MultiProbe_EBinsQ(scpi::Context& ctx) {
    const bool snapshot = next_flag(ctx).value_or(false);
    const std::vector<vexa_t*> units = units_of(ctx, getSCPIMPS(ctx));
    hist_pdf_t pdf;
    bool yOnly = false;
    if (!combine(ctx, units, snapshot, pdf, yOnly)) return answer_nan(ctx);
    for (uint32_t j = 0; j < pdf.size; ++j) scpi::ResultDouble(ctx, bin_field(pdf, j));
    return 1;
}

// [:AT] answers per axis the field where the cumulative density reaches p, WAVEFORM the
// cumulative density after every bin. An axis that misses p answers "NAN" and the reply
// goes on, so ALL always gives five values.
int SCPI_MultiProbe_CDFQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const bool at = (tag & 0xF) == kFormAt;
    const int axis = tag >> 4;
    const std::optional<double> p = at ? next_number(ctx, false) : std::nullopt;
    const bool snapshot = next_flag(ctx).value_or(false);
    const std::vector<vexa_t*> units = units_of(ctx, getSCPIMPS(ctx));
    hist_pdf_t pdf;
    bool yOnly = false;
    if ((at && !valid_probability(p)) || !combine(ctx, units, snapshot, pdf, yOnly)) {
        return answer_nan(ctx);
    }
    const auto answer = [&](int a) {
        if (at) {
            scpi::ResultDouble(ctx, field_at(pdf, a, *p, yOnly));
            return;
        }
        if (yOnly && a != kAxisY) {
            returnNAN(ctx);
            return;
        }
        double sum = 0;
        for (uint32_t j = 0; j < pdf.size; ++j) {
            sum += share_of(pdf, j, a);
            scpi::ResultDouble(ctx, sum);
        }
    };
    if (axis <= kAxisMagnitude) {
        answer(axis);
        return 1;
    }
    if (axis == kAxisAll) {
        for (int a = 0; a <= kAxisMagnitude; ++a) answer(a);
    }
    answer(kAxisE3);
    return 1;
}

// The CDF record: byte count 24m + 24, m, the fields at p of X, Y, Z, magnitude and E3,
// the m bin fields, then the m cumulative densities of each of the five.
int SCPI_MultiProbe_CDF_BINQ(scpi::Context& ctx) {
    const std::optional<double> p = next_number(ctx, false);
    const bool snapshot = next_flag(ctx).value_or(false);
    const std::vector<vexa_t*> units = units_of(ctx, getSCPIMPS(ctx));
    hist_pdf_t pdf;
    bool yOnly = false;
    if (!valid_probability(p) || !combine(ctx, units, snapshot, pdf, yOnly)) {
        const std::array<uint8_t, 4> none{};
        scpi::ResultRaw(ctx, none);
        return 1;
    }
    const uint64_t m = pdf.size;
    const std::optional<uint32_t> count = record_byte_count(24 * m + 24);
    std::vector<uint8_t> buf;
    if (!count || !allocated(ctx, "SCPI_MultiProbe_CDF_BINQ, realloc buf",
                             [&] { buf.resize(uint64_t{*count} + 4); })) {
        return kRecordOutOfMemory;
    }
    record_writer_t w{buf};
    w.u32(*count);
    w.u32(pdf.size);
    for (int a : kReplyAxes) w.f32(static_cast<float>(field_at(pdf, a, *p, yOnly)));
    for (uint32_t j = 0; j < pdf.size; ++j) w.f32(static_cast<float>(bin_field(pdf, j)));
    for (int a : kReplyAxes) {
        const bool measured = !yOnly || a == kAxisY;
        double sum = 0;
        for (uint32_t j = 0; j < pdf.size; ++j) {
            sum += share_of(pdf, j, a);
            w.f32(measured ? static_cast<float>(sum) : std::numeric_limits<float>::quiet_NaN());
        }
    }
    scpi::ResultRaw(ctx, w.written());
    return 1;
}

// The mean magnitude of every unit m_u; with count c (absent or negative: 0) below the
// number of units, the mean of the first n - c values, then the last c one by one.
int SCPI_MultiProbeAMagQ(scpi::Context& ctx) {
    const std::optional<bool> snapshot = next_flag(ctx);
    const std::vector<vexa_t*> units = units_of_set_number(ctx);
    const std::optional<double> c = next_number(ctx, false);
    if (!snapshot) return answer_nan(ctx);
    std::vector<double> means;
    if (!allocated(ctx, "SCPI_MultiProbeAMagQ, malloc arithMean",
                   [&] { means.reserve(units.size()); })) {
        return kRecordOutOfMemory;
    }
    bool yOnly = false;
    const bool ok =
        read_units(ctx, units, *snapshot, yOnly, [&](vexa_t&, const hist_t&, const stats_t& stats) {
            means.push_back(stats.mean[kAxisMagnitude]);
        });
    const double last = c && *c > 0 ? std::trunc(*c) : 0;
    if (!ok || yOnly || last >= static_cast<double>(means.size())) return answer_nan(ctx);
    const size_t single = static_cast<size_t>(last);
    const std::span<const double> all(means);
    scpi::ResultDouble(ctx, mean_of(all.first(all.size() - single)));
    for (double m : all.last(single)) scpi::ResultDouble(ctx, m);
    return 1;
}

// Means and deviations of the units' maxima of X, Y, Z and of all three together, then
// per axis 20 log10((mean + deviation) / mean).
int SCPI_MultiProbeMaxStatsQ(scpi::Context& ctx) {
    const std::optional<bool> snapshot = next_flag(ctx);
    const std::vector<vexa_t*> units = units_of_set_number(ctx);
    if (!snapshot) return answer_nan(ctx);
    // Per axis the maxima of all units; the fourth row holds all 3n of them.
    std::array<std::vector<double>, 4> maxima;
    if (!allocated(ctx, "SCPI_MultiProbeMaxStatsQ, malloc maxE", [&] {
            for (size_t a = 0; a < kAxes; ++a) maxima[a].reserve(units.size());
            maxima[kAxes].reserve(kAxes * units.size());
        })) {
        return kRecordOutOfMemory;
    }
    bool yOnly = false;
    const bool ok =
        read_units(ctx, units, *snapshot, yOnly, [&](vexa_t&, const hist_t&, const stats_t& stats) {
            for (size_t a = 0; a < kAxes; ++a) {
                maxima[a].push_back(stats.max[a]);
                maxima[kAxes].push_back(stats.max[a]);
            }
        });
    if (!ok) return answer_nan(ctx);
    std::array<double, 4> mean{};
    std::array<double, 4> sd{};
    for (size_t a = 0; a < maxima.size(); ++a) {
        mean[a] = mean_of(maxima[a]);
        sd[a] = deviation(maxima[a], mean[a]);
    }
    constexpr std::array<int, 4> kAxisOf = {0, kAxisY, 2, kAxisE3};
    for (size_t a = 0; a < 4; ++a) axis_result(ctx, kAxisOf[a], mean[a], yOnly);
    for (size_t a = 0; a < 4; ++a) axis_result(ctx, kAxisOf[a], sd[a], yOnly);
    for (size_t a = 0; a < 4; ++a) {
        axis_result(ctx, kAxisOf[a], 20 * std::log10((mean[a] + sd[a]) / mean[a]), yOnly);
    }
    return 1;
}

constexpr scpi::CommandRow kRows[] = {
    {":MProbe:SET", SCPI_MultiProbeSetupS, 0},
    {":MProbe:FPSerial", SCPI_MultiProbeSetupS, 0},
    {":MProbe:SETCi", SCPI_MultiProbeSetupS, kByUnitSerial},
    {":MProbe:CISerial", SCPI_MultiProbeSetupS, kByUnitSerial},
    {":MProbe:SETS?", SCPI_MultiProbeSetsQ, 0},
    {":MProbe:FPSerial?", SCPI_MeasureProbeSerialNumberQ, 0},
    {":MProbe:CISerial?", SCPI_SystemSerialGetQ, 0},
    {":MProbe:TPStat:X?", SCPI_MultiProbe_StatsResultsQ, 0},
    {":MProbe:TPStat:Y?", SCPI_MultiProbe_StatsResultsQ, 1},
    {":MProbe:TPStat:Z?", SCPI_MultiProbe_StatsResultsQ, 2},
    {":MProbe:TPStat:MAGnitude?", SCPI_MultiProbe_StatsResultsQ, 3},
    {":MProbe:TPStat:ALL?", SCPI_MultiProbe_StatsResultsQ, 4},
    {":MProbe:TPStat:E3?", SCPI_MultiProbe_StatsResultsQ, 5},
    {":MProbe:RATIO:X?", SCPI_MultiProbe_Stats_Emax_Emean_RatioQ, 0},
    {":MProbe:RATIO:Y?", SCPI_MultiProbe_Stats_Emax_Emean_RatioQ, 1},
    {":MProbe:RATIO:Z?", SCPI_MultiProbe_Stats_Emax_Emean_RatioQ, 2},
    {":MProbe:RATIO:MAGnitude?", SCPI_MultiProbe_Stats_Emax_Emean_RatioQ, 3},
    {":MProbe:RATIO:ALL?", SCPI_MultiProbe_Stats_Emax_Emean_RatioQ, 4},
    {":MProbe:RATIO:E3?", SCPI_MultiProbe_Stats_Emax_Emean_RatioQ, 5},
    {":MProbe:PDF:X?", SCPI_MultiProbe_PDFQ, 0},
    {":MProbe:PDF:Y?", SCPI_MultiProbe_PDFQ, 1},
    {":MProbe:PDF:Z?", SCPI_MultiProbe_PDFQ, 2},
    {":MProbe:PDF:MAG?", SCPI_MultiProbe_PDFQ, 3},
    {":MProbe:PDF:E3?", SCPI_MultiProbe_PDFQ, 5},
    {":MProbe:Efield?", SCPI_MultiProbe_EBinsQ, 0},
    {":MProbe:CDF[:AT]:X?", SCPI_MultiProbe_CDFQ, 1},
    {":MProbe:CDF[:AT]:Y?", SCPI_MultiProbe_CDFQ, 17},
    {":MProbe:CDF[:AT]:Z?", SCPI_MultiProbe_CDFQ, 33},
    {":MProbe:CDF[:AT]:MAG?", SCPI_MultiProbe_CDFQ, 49},
    {":MProbe:CDF[:AT]:ALL?", SCPI_MultiProbe_CDFQ, 65},
    {":MProbe:CDF[:AT]:E3?", SCPI_MultiProbe_CDFQ, 81},
    {":MProbe:CDF:WAVEFORM:X?", SCPI_MultiProbe_CDFQ, 0},
    {":MProbe:CDF:WAVEFORM:Y?", SCPI_MultiProbe_CDFQ, 16},
    {":MProbe:CDF:WAVEFORM:Z?", SCPI_MultiProbe_CDFQ, 32},
    {":MProbe:CDF:WAVEFORM:MAG?", SCPI_MultiProbe_CDFQ, 48},
    {":MProbe:CDF:WAVEFORM:ALL?", SCPI_MultiProbe_CDFQ, 64},
    {":MProbe:CDF:WAVEFORM:E3?", SCPI_MultiProbe_CDFQ, 80},
    {":MProbe:CDF:bin?", SCPI_MultiProbe_CDF_BINQ, 0},
    {":MProbe:AMAGnitude?", SCPI_MultiProbeAMagQ, 0},
    {":MProbe:MAXStatistics?", SCPI_MultiProbeMaxStatsQ, 0},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_mprobe_rows() {
    return kRows;
}
