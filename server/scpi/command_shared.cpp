// The handlers' shared scratch state: its creation and the re-attachment of the scratch
// correction state to any probe of the calibration store.
#include "server/scpi/command_shared.h"

#include <new>

#include "server/calibration/cal_data.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"

namespace {

// Running out of memory is only logged, so construction carries on and the buffer can end up
// shorter than `words`.
void allocate(std::vector<uint32_t>& buffer, size_t words, const char* name) {
    try {
        buffer.assign(words, 0);
    } catch (const std::bad_alloc&) {
        pprintf("ERROR:tcpThread, Failed allocate %s memory.\n", name);
    }
}

}  // namespace

command_shared_t::command_shared_t(vexa_list_t& units) : list(units) {
    allocate(binary.bufBinStatus, kBinStatusWords, "bufBinStatus");
    allocate(binary.bufBinTrigger, kBinTriggerWords, "bufBinTrigger");
    allocate(binary.bufBinRadar, kBinRadarWords, "bufBinRadar");
    allocate(binary.bufBinSweep, kBinSweepWords, "bufBinSweep");
    // `testCorr` receives a pointer into the unit list, so the list's flags must stay in place
    // while it is used.
    correctionInit(testCorr, &list.debugFlags, 0);
}

// `useExtCal` comes by value, so a caller can pass `corr`'s own flag and it survives the cleanup.
void resetTestCorr(corr_t& corr, const corr_list_t& store, int serial, uint8_t useExtCal) {
    // Taken before the cleanup, so the new state keeps the same flags.
    const std::atomic<int>* debugFlags = corr.debugFlags;
    correctionCleanup(corr);
    correctionInit(corr, debugFlags, 0);
    corr.useExtCal = useExtCal;
    // An unknown serial leaves `corr` initialised but unattached, with no result to tell the
    // caller.
    if (const cal_data_t* data = findCalData(store, serial))
        correctionAttach(corr, serial, data, -1);
}
