// Amplitude histograms of a unit's field strength and the statistics derived from them.
// Samples are filed into bins of 0.005 dB that grow on demand in both directions; the
// queries re-bin a copy to the client's resolution and compute per channel (X, Y, Z,
// magnitude) the bin positions, densities, minimum, maximum, mean, RMS and standard
// deviation. The statistics are computed again only when new data or a new resolution
// meets them. Every function here runs under the unit's statistics lock.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "server/calibration/amplitude_table.h"

struct vexa_t;
struct lut_t;
struct vexa_list_t;

constexpr int kHistChannels = 4;  // X, Y, Z, magnitude

// Bins first..last of a histogram; bin number b stands for b * binWidth dB. Storage
// keeps spare bins in front of the first one so that growing to the left is amortised
// like growing to the right.
template <class T>
struct histogram_t {
    double binWidth = kDbBinWidth;
    int first = 0;
    int last = 0;
    uint32_t size = 0;  // last - first + 1, 0 when empty
    std::vector<std::array<T, kHistChannels>> store;
    uint32_t lead = 0;  // spare bins in front of `first`

    std::array<T, kHistChannels>& at(uint32_t j) { return store[lead + j]; }
    const std::array<T, kHistChannels>& at(uint32_t j) const { return store[lead + j]; }
};

struct hist_t : histogram_t<uint64_t> {
    uint8_t complete = 0;  // 1: data the statistics have not seen yet
};
using hist_pdf_t = histogram_t<double>;

struct stats_t {
    uint64_t count = 0;
    std::vector<double> binsPoints;  // field strength of each display bin
    double min[kHistChannels] = {};
    double max[kHistChannels] = {};
    double mean[kHistChannels] = {};
    double rms[kHistChannels] = {};
    double sd[kHistChannels] = {};
    std::vector<std::array<double, kHistChannels>> pdf;  // share of the samples per bin
};

// A unit's statistics block; the squared-amplitude table is the unit list's.
struct statistics_t {
    int statEnabled = 0;
    uint64_t statCount = 0;
    double statResolution = 1.0;
    hist_t histAcc, histLast, histLastCopy, histSnap, histSnapCopy;
    stats_t statsLast, statsSnap;
    const double* lutE2 = nullptr;
    int lutE2Zero = 0;
    int lutE2Start = 0;
    int lutE2Step = 0;
    const uint16_t* lutE2Bucket = nullptr;
    // The start table's first key and the number of keys the filing uses it for, those
    // below the top eight entries.
    uint64_t lutE2KeyBase = 0;
    uint64_t lutE2Keys = 0;
};

// Points the block at the unit list's squared-amplitude table.
void statisticsAttach(statistics_t& s, const vexa_list_t& list);
// The start table of the search: for every exponent and top 10 mantissa bits of a double
// in the table's range, the number of even entries from index 2 up that are at most the
// smallest double of that key.
std::vector<uint16_t> lutE2Buckets(const std::vector<double>& lutE2);

// Frees the data and sets the bin width.
void histInit(hist_t& hist, double binWidth);
// Adds `count` to bin `bin` of channel `ch` (0..3), growing the histogram as needed.
void addPointToHist(const vexa_t& v, int ch, hist_t& hist, int bin, uint64_t count);
void addPDFPointToHist(const vexa_t& v, int ch, hist_pdf_t& pdf, int bin, double value);

// a / b rounded to the nearest integer, halves up.
int findOffset(double a, double b);
// The bin of a squared amplitude on the 0.005-dB grid, as a search of 14 halving steps
// without a final comparison finds it: always an odd table index, 1 + 2m for the m even
// entries from index 2 up that are at most the value (NaN above all). The halving steps
// form a chain of dependent loads; the start table gives m within one step.
int findOffsetSqr(const statistics_t& s, double squared);

// Copies (`plain`) or re-bins `from` into `to` at width `w` and refreshes `stats` as far
// as new data or a new width requires.
void histCopy(const vexa_t& v, hist_t& from, hist_t& to, stats_t& stats, bool plain, double w);
// The statistics of `display` (re-binned from `source` at 0.005 dB): everything when
// `display` holds new data, else only the bin positions and densities.
void updateDispHistStats(const vexa_t& v, const hist_t& source, hist_t& display, stats_t& stats);
// Adds `hist` divided by `total` to `pdf`, re-binned to the pdf's width, which the caller
// sets before the first call.
void addHist_toPDFHist(const vexa_t& v, const hist_t& hist, uint64_t total, hist_pdf_t& pdf);

// The acquisition side, called by the FIFO parser and the correction update with the
// unit's statistics lock held.
// Control codes 1 start (empty histograms, count 0, collecting), 2 snapshot (the
// accumulating histogram copied to the last one, count + 1) and 3 stop (a snapshot,
// then no more collecting).
void statisticsSignal(vexa_t& v, int code);
// Files one processed triple (codes of X, Y, Z) through `lut` while collecting.
void statisticsAddTriple(vexa_t& v, const lut_t& lut, std::span<const uint16_t, 3> codes);
// The probe is lost: stops as code 3 does, the final snapshot with 0.5-dB bins. True
// when statistics were collecting.
bool statisticsAbort(vexa_t& v);
// No valid table is left: collecting ends without a final snapshot.
void statisticsEnd(vexa_t& v);
