// The squared-amplitude table of the 0.005-dB grid: entry k holds the squared field
// strength of bin k - kLutE2Zero, so that a sample's magnitude finds its bin by a binary
// search instead of a logarithm. Its range also bounds every bin a look-up table files.
#pragma once

struct vexa_list_t;

constexpr double kDbBinWidth = 0.005;  // dB per bin
// 12002 steps from 0 dB down to below 1e-6 and 20002 up to above 1e10 fill 32003
// entries; the next power of two leaves 765 spare ones, split so that 0 dB sits here.
constexpr int kLutE2Size = 32768;
constexpr int kLutE2Zero = 12384;
constexpr int kLutE2Start = kLutE2Size / 2;
constexpr int kLutE2Step = kLutE2Size / 4;
// Bin numbers the table covers.
constexpr int kDbBinMin = -kLutE2Zero;
constexpr int kDbBinMax = kLutE2Size - 1 - kLutE2Zero;

// Builds the list's table and its search constants; main calls it once at start.
void initLutE2(vexa_list_t& list);
