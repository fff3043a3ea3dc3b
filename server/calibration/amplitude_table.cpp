// The squared-amplitude table of the unit list.
#include "server/calibration/amplitude_table.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "server/calibration/statistics.h"
#include "server/link/vexa.h"
#include "server/scpi/fatal.h"

void initLutE2(vexa_list_t& list) {
    try {
        list.lutE2.assign(kLutE2Size, 0.0);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "\nERROR:initLutE2(), malloc lutE2 failed.\n");
        exit_programm();
    }
    for (int k = 0; k < kLutE2Size; ++k) {
        // Entry 12384 is 1.0 (0 dB); entry 14384, 2000 bins or 10 dB higher, is 10.0.
        list.lutE2[k] = std::pow(10.0, (k - kLutE2Zero) * kDbBinWidth / 10.0);
    }
    list.lutE2Zero = kLutE2Zero;
    list.lutE2Start = kLutE2Start;
    list.lutE2Step = kLutE2Step;
    // Derived from the table's values, so it has to follow the loop that fills them.
    list.lutE2Bucket = lutE2Buckets(list.lutE2);
}
