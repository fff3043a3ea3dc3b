// Histogram growth, re-binning and the statistics of a display histogram.
#include "server/calibration/statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <new>
#include <numbers>
#include <type_traits>

#include "server/calibration/lut.h"
#include "server/link/debug_flags.h"
#include "server/link/vexa.h"
#include "server/scpi/fatal.h"
#include "server/scpi/pprintf.h"

namespace {

// Counts converted RSSI triples in dB bins and derives snapshots, field statistics and densities
// from the counts. While statEnabled is set, statisticsAddTriple takes the axis bins from the
// look-up table, finds the magnitude's bin from the sum of squares, and counts them in histAcc,
// with bin_for growing the storage on demand. statisticsSignal and statisticsAbort pass histAcc to
// histLast through histCopy. The complete flag tells updateDispHistStats whether to recompute
// everything or only the display arrays. statisticsAttach must run before the first triple, and
// signal 1 starts the counting.
constexpr double kWidthEpsilon = 1e-6;

enum class growth_t { first, left, right };

// The allocation failures of histogram growth, one line each, then the fatal stop.
[[noreturn]] void growth_failed(const vexa_t& v, bool pdf, growth_t g, unsigned long long bytes) {
    const int ci = v.ciSerial;
    const int fp = probeSerial(v);
    switch (g) {
        case growth_t::first:
            if (pdf) {
                fprintf(stderr,
                        "\nERROR:%d|%d:addPDFPointToHist(), failed to reallocate hist->data to "
                        "size %llu bytes.\n",
                        ci, fp, bytes);
            } else {
                fprintf(stderr,
                        "\nERROR:%d|%d:addPointToHist(), failed to allocate hist->data of size "
                        "%llu bytes.\n",
                        ci, fp, bytes);
            }
            break;
        case growth_t::left:
            if (pdf) {
                fprintf(stderr,
                        "\nERROR:%d|%d:expandPDFHistLeft(), failed to allocate hist->data to "
                        "size %llu.\n",
                        ci, fp, bytes);
            } else {
                fprintf(stderr,
                        "\nERROR:%d|%d:expandHistLeft(), failed to allocate hist->data to size "
                        "%llu bytes.\n",
                        ci, fp, bytes);
            }
            break;
        case growth_t::right:
            if (pdf) {
                fprintf(stderr,
                        "\nERROR:%d|%d:expandPDFHistRight(), failed to allocate hist->data to "
                        "size %llu bytes.\n",
                        ci, fp, bytes);
            } else {
                fprintf(stderr,
                        "\nERROR:%d|%d:expandHistRight(), failed to reallocate hist->data to "
                        "size %llu bytes.\n",
                        ci, fp, bytes);
            }
            break;
    }
    exit_programm();
}

// With debug "mem", the size of each growth.
void growth_logged(const vexa_t& v, bool pdf, growth_t g, unsigned long long bytes) {
    if (!debug_on(v.debugFlags, DBG_MEM)) {
        return;
    }
    const int ci = v.ciSerial;
    const int fp = probeSerial(v);
    const long n = static_cast<long>(bytes);
    switch (g) {
        case growth_t::first:
            pprintf("DEBUG:%d|%d:STATISTICS MEM:addPointToHist(): hist->data: %ld\n", ci, fp, n);
            break;
        case growth_t::left:
            if (pdf) {
                pprintf("DEBUG:%d|%d:STATISTICS MEM: expandPDFHistLeft(): hist->data: %ld\n", ci,
                        fp, n);
            } else {
                pprintf("DEBUG:%d|%d:STATISTICS MEM: expandHistLeft(): hist->data: %ld\n", ci, fp,
                        n);
            }
            break;
        case growth_t::right:
            if (pdf) {
                pprintf("DEBUG:%d|%d:STATISTICS MEM:expandHistRight(): hist->data: %ld\n", ci, fp,
                        n);
            } else {
                pprintf("DEBUG:%d|%d:STATISTICS MEM:expandHistRight(): hist->data: %ld.\n", ci, fp,
                        n);
            }
            break;
    }
}

template <class T>
constexpr unsigned long long bytes_of(uint64_t bins) {
    return static_cast<unsigned long long>(bins * sizeof(std::array<T, kHistChannels>));
}

// Makes bin `bin` part of the histogram (zeroing every new bin) and returns it.
template <class T>
std::array<T, kHistChannels>& bin_for(const vexa_t& v, histogram_t<T>& h, int bin) {
    constexpr bool pdf = std::is_same_v<T, double>;
    try {
        if (h.size == 0) {
            h.store.assign(1, {});
            h.lead = 0;
            h.first = h.last = bin;
            h.size = 1;
            growth_logged(v, pdf, growth_t::first, bytes_of<T>(1));
        } else if (bin < h.first) {
            // A negative first or bin is sign-extended to 64 bits, and the wrapping subtraction
            // still gives the true distance: 3 for first -2 and bin -5.
            const uint64_t more = static_cast<uint64_t>(h.first) - bin;
            if (h.lead < more) {
                // Room for as many again in front, so that a walk downwards is amortised.
                const uint64_t lead = more + std::max<uint64_t>(h.size, 16);
                std::vector<std::array<T, kHistChannels>> grown(lead + h.size);
                std::copy_n(h.store.begin() + h.lead, h.size, grown.begin() + lead);
                h.store = std::move(grown);
                h.lead = static_cast<uint32_t>(lead);
            }
            h.lead -= static_cast<uint32_t>(more);
            std::fill_n(h.store.begin() + h.lead, more, std::array<T, kHistChannels>{});
            h.size += static_cast<uint32_t>(more);
            h.first = bin;
            growth_logged(v, pdf, growth_t::left, bytes_of<T>(h.size));
        } else if (bin > h.last) {
            h.size = static_cast<uint32_t>(static_cast<int64_t>(bin) - h.first + 1);
            // The store ends exactly at the last used bin, so resize appends only
            // value-initialised bins, which start at zero.
            h.store.resize(h.lead + static_cast<uint64_t>(h.size));  // geometric capacity
            h.last = bin;
            growth_logged(v, pdf, growth_t::right, bytes_of<T>(h.size));
        }
    } catch (const std::bad_alloc&) {
        // The state still tells which growth failed: the first and left cases change size and
        // first only after their allocation. The right case has already changed size, so its byte
        // count is worked out again from bin and first.
        const growth_t g = h.size == 0     ? growth_t::first
                           : bin < h.first ? growth_t::left
                                           : growth_t::right;
        const uint64_t bins = h.size == 0     ? 1
                              : bin < h.first ? h.size + (static_cast<uint64_t>(h.first) - bin)
                                              : static_cast<uint64_t>(bin - h.first) + 1;
        growth_failed(v, pdf, g, bytes_of<T>(bins));
    }
    return h.at(static_cast<uint32_t>(bin - h.first));
}

// Gives the memory back as well as the counts, and leaves the complete flag alone, which rebuild
// relies on: its callers set that flag themselves.
void clear(hist_t& h, double width) {
    h.store.clear();
    h.store.shrink_to_fit();
    h.lead = 0;
    h.first = h.last = 0;
    h.size = 0;
    h.binWidth = width;
}

// `to` at width `w` from `from`: an exact copy at the same width, else re-binned.
void rebuild(const vexa_t& v, const hist_t& from, hist_t& to, double w) {
    if (std::fabs(w - from.binWidth) < kWidthEpsilon) {
        try {
            // Copies the used bins only, so the spare ones in front of `from` are left behind and
            // the copy starts with lead 0.
            to.store.assign(from.store.begin() + from.lead,
                            from.store.begin() + from.lead + from.size);
        } catch (const std::bad_alloc&) {
            fprintf(stderr,
                    "\nERROR:%d|%d:histCopy(), Failed to allocate histTo->data to size %llu "
                    "bytes.\n",
                    v.ciSerial, probeSerial(v), bytes_of<uint64_t>(from.size));
            exit_programm();
        }
        to.lead = 0;
        to.first = from.first;
        to.last = from.last;
        to.size = from.size;
        to.binWidth = from.binWidth;
        if (debug_on(v.debugFlags, DBG_MEM)) {
            pprintf("DEBUG:%d|%d:STATISTICS MEM: histCopy(): histTo->data: %ld\n", v.ciSerial,
                    probeSerial(v), static_cast<long>(bytes_of<uint64_t>(to.size)));
        }
        return;
    }
    clear(to, w);
    for (uint32_t j = 0; j < from.size; ++j) {
        const auto& counts = from.at(j);
        // The bin's centre in dB is rounded to the nearest new bin. From width 0.005 to 0.5, bin
        // 140 lies at 0.7 dB and goes to bin 1, while bin 160 at 0.8 dB goes to bin 2.
        const int bin = findOffset((from.first + static_cast<double>(j)) * from.binWidth, w);
        for (int ch = 0; ch < kHistChannels; ++ch) {
            // Skipping zero counts keeps empty source bins from stretching the range of the new
            // histogram.
            if (counts[ch] != 0) {
                bin_for(v, to, bin)[ch] += counts[ch];
            }
        }
    }
}

// 10^(bin * width / 20), through exp, which costs a fraction of pow.
double field_of(int bin, double width) {
    return std::exp(bin * width * (std::numbers::ln10 / 20.0));
}

}  // namespace

void histInit(hist_t& hist, double binWidth) {
    clear(hist, binWidth);
    hist.complete = 0;
}

void addPointToHist(const vexa_t& v, int ch, hist_t& hist, int bin, uint64_t count) {
    bin_for(v, hist, bin)[ch] += count;
}

void addPDFPointToHist(const vexa_t& v, int ch, hist_pdf_t& pdf, int bin, double value) {
    bin_for(v, pdf, bin)[ch] += value;
}

// Rounds a / b to the nearest integer with halves going up, also below zero: 1.5 becomes 2 and
// -1.5 becomes -1. b must not be zero, and the quotient must fit an int.
int findOffset(double a, double b) {
    return static_cast<int>(std::floor(a / b + 0.5));
}

namespace {

constexpr int kBucketShift = 42;  // keeps the exponent and 10 mantissa bits

// For positive doubles the bit pattern rises with the value, so keys keep the order of the values
// and can index a table. A set sign bit makes the key larger than that of any positive value.
uint64_t bucket_key(double x) {
    return std::bit_cast<uint64_t>(x) >> kBucketShift;
}

// findOffsetSqr's search, inlined into the filing of every triple. A key spans less than
// the step between two even entries, so one comparison after the start table decides m
// for the keys of lutE2Keys; the rest (the table's top, values outside it, NaN) searches
// on from the start or the ends.
inline int sqr_bin(const statistics_t& s, double squared) {
    const double* lut = s.lutE2;
    // The subtraction is unsigned, so a value below the table wraps to a huge key and the single
    // comparison that follows rejects both ends.
    const uint64_t key = bucket_key(squared) - s.lutE2KeyBase;
    if (key < s.lutE2Keys) [[likely]] {
        const int m = s.lutE2Bucket[key];
        // The even entries are the borders and the result is the odd position between two of them.
        // With m = 5, a value below lut[12] gives position 11, and one at or above it 13;
        // lutE2Zero is then taken off.
        return 2 * (m + (lut[2 * m + 2] <= squared)) + 1 - s.lutE2Zero;
    }
    const int size = 2 * s.lutE2Start;
    // Written as a negated comparison so that NaN enters here too; it gets the top position, a
    // value below the table position 1. Both ends must be handled before the bucket lookup, whose
    // index would otherwise leave the table.
    if (!(squared >= lut[2])) {  // below the table or NaN
        return (std::isnan(squared) ? size - 1 : 1) - s.lutE2Zero;
    }
    if (squared >= lut[size - 2]) {
        return size - 1 - s.lutE2Zero;
    }
    int m = s.lutE2Bucket[bucket_key(squared) - bucket_key(lut[2])];
    while (lut[2 * (m + 1)] <= squared) ++m;
    return 2 * m + 1 - s.lutE2Zero;
}

}  // namespace

// Bucket `key` holds the largest m whose even entry is not above the smallest value with that key,
// so a search starting there only moves upwards. The table must ascend, and m must fit 16 bits. As
// the keys ascend too, m carries over from one to the next and the table is walked once.
std::vector<uint16_t> lutE2Buckets(const std::vector<double>& lut) {
    const size_t last = lut.size() - 2;  // the highest even entry
    const uint64_t base = bucket_key(lut[2]);
    std::vector<uint16_t> buckets(bucket_key(lut[last]) - base + 1);
    size_t m = 0;
    for (size_t key = 0; key < buckets.size(); ++key) {
        const double low = std::bit_cast<double>((base + key) << kBucketShift);
        while (2 * (m + 1) <= last && lut[2 * (m + 1)] <= low) ++m;
        buckets[key] = static_cast<uint16_t>(m);
    }
    return buckets;
}

// Only pointers into the list's vectors are kept, so the list must outlive `s`, and this must run
// again if those vectors are reallocated.
void statisticsAttach(statistics_t& s, const vexa_list_t& list) {
    s.lutE2 = list.lutE2.data();
    s.lutE2Zero = list.lutE2Zero;
    s.lutE2Start = list.lutE2Start;
    s.lutE2Step = list.lutE2Step;
    s.lutE2Bucket = list.lutE2Bucket.data();
    s.lutE2KeyBase = s.lutE2Keys = 0;
    const auto size = static_cast<size_t>(2 * list.lutE2Start);
    // The size is even, so it is at least 10 here and size - 8 is not below 2. The upper key
    // therefore cannot precede the base key and wrap. Without this range lutE2Keys stays 0 and
    // sqr_bin takes its slower path for each value.
    if (size > 8 && list.lutE2.size() >= size) {
        s.lutE2KeyBase = bucket_key(list.lutE2[2]);
        s.lutE2Keys = bucket_key(list.lutE2[size - 8]) - s.lutE2KeyBase;
    }
}

int findOffsetSqr(const statistics_t& s, double squared) {
    return sqr_bin(s, squared);
}

// A plain copy keeps the width and leaves `stats` untouched. Otherwise `from.complete` marks new
// counts: they are consumed by resetting it, and the full statistics follow. Without new counts an
// existing copy is only re-binned, and only if the width differs.
void histCopy(const vexa_t& v, hist_t& from, hist_t& to, stats_t& stats, bool plain, double w) {
    if (from.size == 0 && debug_on(v.debugFlags, DBG_STAT)) {
        pprintf("DEBUG:%d|%d: histCopy() histFrom count 0.\n", v.ciSerial, probeSerial(v));
    }
    if (plain) {
        rebuild(v, from, to, from.binWidth);
        to.complete = 1;
        return;
    }
    if (from.complete != 1 && to.size != 0) {
        if (std::fabs(to.binWidth - w) < kWidthEpsilon) {
            return;
        }
        rebuild(v, from, to, w);
        // With 0 here, updateDispHistStats keeps count, mean and the other figures and renews only
        // the bin positions and densities for the new width.
        to.complete = 0;
        updateDispHistStats(v, from, to, stats);
        return;
    }
    rebuild(v, from, to, w);
    from.complete = 0;
    to.complete = 1;
    updateDispHistStats(v, from, to, stats);
}

// The field statistics come from the bins of `source`, which may be finer, and the plotted arrays
// from `display`, so a coarse display width does not blur mean or deviation.
void updateDispHistStats(const vexa_t& v, const hist_t& source, hist_t& display, stats_t& stats) {
    if (display.size == 0 && debug_on(v.debugFlags, DBG_STAT)) {
        pprintf("DEBUG:%d|%d: updateDispHistStats() histOut-> count == 0", v.ciSerial,
                probeSerial(v));
    }
    try {
        stats.binsPoints.resize(display.size);
        stats.pdf.resize(display.size);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "ERROR:%d|%d:updateDispHistStats, Failed to allocate stats->pdf\n",
                v.ciSerial, probeSerial(v));
        exit_programm();
    }
    if (debug_on(v.debugFlags, DBG_MEM)) {
        pprintf("DEBUG:%d|%d:STATISTICS MEM: updateDispHistStats():stats->binsPos: %ld\n",
                v.ciSerial, probeSerial(v), static_cast<long>(display.size * sizeof(double)));
        pprintf("DEBUG:%d|%d:STATISTICS MEM: updateDispHistStats(): stats->pdf: %ld\n", v.ciSerial,
                probeSerial(v), static_cast<long>(display.size * sizeof(double) * kHistChannels));
    }

    if (display.complete == 1) {
        stats.count = 0;
        for (int ch = 0; ch < kHistChannels; ++ch) {
            stats.min[ch] = stats.max[ch] = stats.mean[ch] = stats.rms[ch] = stats.sd[ch] = 0;
        }
        for (uint32_t u = 0; u < display.size; ++u) {
            // statisticsAddTriple counts each triple once in every channel, so the total of
            // channel 0 is the number of triples.
            stats.count += display.at(u)[0];
        }
        // The field of every source bin once, for both passes.
        std::vector<double> field(source.size);
        for (uint32_t j = 0; j < source.size; ++j) {
            field[j] = field_of(source.first + static_cast<int>(j), source.binWidth);
        }
        double sum[kHistChannels] = {};
        double sumSq[kHistChannels] = {};
        bool seen[kHistChannels] = {};
        for (uint32_t j = 0; j < source.size; ++j) {
            const double e = field[j];
            for (int ch = 0; ch < kHistChannels; ++ch) {
                const uint64_t c = source.at(j)[ch];
                if (c == 0) {
                    continue;
                }
                // The bins are visited in rising field order, so the first one with a count is the
                // minimum and the last one the maximum.
                if (!seen[ch]) {
                    stats.min[ch] = e;
                    seen[ch] = true;
                }
                stats.max[ch] = e;
                sum[ch] += c * e;
                sumSq[ch] += c * e * e;
            }
        }
        // No samples give 0 throughout, and one sample a deviation of 0, not 0 / 0.
        if (stats.count != 0) {
            const double n = static_cast<double>(stats.count);
            for (int ch = 0; ch < kHistChannels; ++ch) {
                // Three samples at field 1 and one at 2 give a mean of 5 / 4 = 1.25 and an rms of
                // sqrt(7 / 4), about 1.32. The squared deviations sum to 0.75, and the deviation
                // is sqrt(0.75 / 3) = 0.5.
                stats.mean[ch] = sum[ch] / n;
                stats.rms[ch] = std::sqrt(sumSq[ch] / n);
            }
            if (stats.count > 1) {
                double dev[kHistChannels] = {};
                for (uint32_t j = 0; j < source.size; ++j) {
                    const double e = field[j];
                    for (int ch = 0; ch < kHistChannels; ++ch) {
                        const double d = e - stats.mean[ch];
                        dev[ch] += source.at(j)[ch] * d * d;
                    }
                }
                for (int ch = 0; ch < kHistChannels; ++ch) {
                    stats.sd[ch] = std::sqrt(dev[ch] / (n - 1));
                }
            }
        }
        // Marks the figures as computed, so a later call for the same counts skips this block.
        display.complete = 0;
    }
    // When the block above was skipped, this is the count of an earlier call, still the right
    // divisor because re-binning does not change the total.
    const double n = static_cast<double>(stats.count);
    for (uint32_t u = 0; u < display.size; ++u) {
        stats.binsPoints[u] = field_of(display.first + static_cast<int>(u), display.binWidth);
        for (int ch = 0; ch < kHistChannels; ++ch) {
            stats.pdf[u][ch] = stats.count == 0 ? 0.0 : display.at(u)[ch] / n;
        }
    }
}

// Adds shares to what `pdf` already holds: 50 counts of a total of 200 add 0.25 to their bin. A
// total of 0 still creates the bins but adds nothing to them.
void addHist_toPDFHist(const vexa_t& v, const hist_t& hist, uint64_t total, hist_pdf_t& pdf) {
    // Every add re-bins to the pdf's width, the first one too.
    const double t = static_cast<double>(total);
    for (uint32_t j = 0; j < hist.size; ++j) {
        const int bin =
            findOffset((hist.first + static_cast<double>(j)) * hist.binWidth, pdf.binWidth);
        for (int ch = 0; ch < kHistChannels; ++ch) {
            const uint64_t c = hist.at(j)[ch];
            if (c != 0) {
                bin_for(v, pdf, bin)[ch] += total == 0 ? 0.0 : c / t;
            }
        }
    }
}

// Code 1 starts afresh, even during a run. While enabled, any other code takes a snapshot, and 3
// also stops the counting. histAcc is not emptied by a snapshot, so successive ones are
// cumulative.
void statisticsSignal(vexa_t& v, int code) {
    statistics_t& s = v.stat;
    if (code == 1) {
        histInit(s.histAcc, kDbBinWidth);
        histInit(s.histLast, kDbBinWidth);
        s.statCount = 0;
        s.statEnabled = 1;
        return;
    }
    if (s.statEnabled == 0) {
        return;
    }
    histCopy(v, s.histAcc, s.histLast, s.statsLast, true, kDbBinWidth);
    ++s.statCount;
    if (code == 3) {
        s.statEnabled = 0;
    }
}

// The codes index the table unchecked, so each must be at most kLutMaxCode.
void statisticsAddTriple(vexa_t& v, const lut_t& lut, std::span<const uint16_t, 3> codes) {
    statistics_t& s = v.stat;
    if (s.statEnabled == 0) {
        return;
    }
    int bins[kHistChannels];
    double squared = 0;
    for (int k = 0; k < 3; ++k) {
        bins[k] = lut.dBBin[k][codes[k]];
        const double e = lut.E[k][codes[k]];
        // Starting from the first square saves an addition on the way to the magnitude's
        // bin and gives the same sum: a square is never -0.
        squared = k == 0 ? e * e : squared + e * e;
    }
    // The bin is found from the squared magnitude directly, which avoids a square root and a
    // logarithm for each triple.
    bins[3] = sqr_bin(s, squared);
    hist_t& h = s.histAcc;
    // Nearly every triple falls inside the bins there are: one range check for all four.
    const auto [low, high] = std::minmax({bins[0], bins[1], bins[2], bins[3]});
    if (h.size != 0 && low >= h.first && high <= h.last) {
        for (int ch = 0; ch < kHistChannels; ++ch)
            ++h.at(static_cast<uint32_t>(bins[ch] - h.first))[ch];
        return;
    }
    // An empty histogram or a bin outside the range comes here, where each channel may grow the
    // histogram by itself.
    for (int ch = 0; ch < kHistChannels; ++ch) addPointToHist(v, ch, h, bins[ch], 1);
}

// Returns whether a run was stopped; without one, histograms and statCount stay as they are.
bool statisticsAbort(vexa_t& v) {
    statistics_t& s = v.stat;
    if (s.statEnabled == 0) {
        return false;
    }
    histCopy(v, s.histAcc, s.histLast, s.statsLast, false, 0.5);
    // The coarse copy is news to the queries like any snapshot.
    s.histLast.complete = 1;
    ++s.statCount;
    s.statEnabled = 0;
    return true;
}

// Stops counting without a snapshot: both histograms and statCount keep their contents.
void statisticsEnd(vexa_t& v) {
    v.stat.statEnabled = 0;
}
