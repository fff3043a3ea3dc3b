// Dropping and re-positioning cached look-up tables.
#include "server/calibration/lut_cache.h"

#include "server/link/debug_flags.h"
#include "server/scpi/pprintf.h"

// Trims the table list from its oldest end and renumbers the remaining tables after a ring resize;
// non-zero ring sizes must be powers of two, because positions wrap by masking.
void deleteLastLutSFromCorr(corr_t& corr) {
    if (corr.lutS.empty()) return;
    const lut_t& last = *corr.lutS.back();
    if (debug_on(corr.debugFlags, DBG_LUT)) {
        pprintf(
            "DEBUG:deleteLastLutSFromCorr(): FP %d: deleting Pos: %u, mode%d (cal:%d), freq %lf, "
            "New Interpol "
            "LUT count: %u\n",
            corr.fpSerial, last.position, last.mode, last.calMode, last.frequency,
            static_cast<unsigned>(corr.lutS.size() - 1));
    }
    corr.lutS.pop_back();
}

void remapLutPositions(corr_t& corr, int wpos, int oldSize, int newSize) {
    const int kept = oldSize < newSize ? oldSize : newSize;
    // Distance of a table's last sample behind the write position; 0 is the newest entry.
    auto age = [&](const lut_t& t) {
        // With wpos 1 and 8 entries, position 7 gives (0 - 7) & 7 = 1, one behind the newest;
        // growing to 16 entries moves it to (0 - 1) & 15 = 15.
        return oldSize > 0 ? static_cast<int>((static_cast<uint32_t>(wpos) - 1u - t.position) &
                                              static_cast<uint32_t>(oldSize - 1))
                           : kept;
    };
    while (corr.lutS.size() > 1 && age(*corr.lutS.back()) >= kept) deleteLastLutSFromCorr(corr);
    // Starts at 1 because the front table gets its position only when the next one replaces it.
    for (size_t i = 1; i < corr.lutS.size(); ++i) {
        lut_t& t = *corr.lutS[i];
        t.position = (static_cast<uint32_t>(wpos) - 1u - static_cast<uint32_t>(age(t))) &
                     static_cast<uint32_t>(newSize - 1);
    }
}
