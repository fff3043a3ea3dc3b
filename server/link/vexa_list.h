// Creating, sizing and releasing units, and adding them to and removing them from the
// unit list.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "server/link/vexa.h"

// Fills a unit whose serial and link identity are set: defaults, rings, buffers. A
// failed allocation of a core buffer is fatal.
void Vexa_MemInit(vexa_t& vexa, const std::atomic<int>* debugFlags, bool isVirtual);

// Sizes the RF rings for a trigger begin and the trigger buffers for length x points
// samples. 0 on success; 1 when a size is beyond its cap or memory is short, and then
// every ring and buffer keeps its old size and contents. The caller stores the new
// settings only after success.
int reallocRFFifoBuffers(vexa_t& vexa, int begin, int length, int points);
// Sizes the trigger buffers alone; 0 or 1 as above.
int reallocTrigBuffers(vexa_t& vexa, int length, int points);

// Forgets what the probe reported: serial, voltage and temperature words, mode and
// sub-mode, frame counters. The filters' restart flags are the caller's. Caller holds
// valueLock.
void clearProbeState(vexa_t& vexa);

// Frees everything the unit owns (not the record itself).
void Vexa_Cleanup(vexa_t& vexa);

// Starts a unit that is not listed yet: aims it at the list's shared values,
// initialises it (Vexa_MemInit), starts its acquisition thread and waits up to 20000
// steps of 1 ms for its first register bank; a unit that stays silent, or whose REVISION
// then differs from the server's, is stopped. Needs no listLock, as nothing else reaches
// an unlisted unit. 1 when it runs; otherwise the unit has been closed (thread joined,
// memory freed) and the caller only drops the record.
int initNewCiStrukture(vexa_list_t& list, vexa_t& vexa, bool isVirtual);
// Lists a unit that initNewCiStrukture started; the caller holds listLock. A unit whose
// serial a running listed unit took meanwhile is refused (0; it is closed and freed).
// Otherwise it is appended, `dev` is sorted by serial (equal serials keep their order)
// and `listIndex` renumbered; 1.
int listNewCi(vexa_list_t& list, std::unique_ptr<vexa_t> vexa);
// Both steps at once, for the command that connects a virtual unit (the caller holds
// listLock). 1 when the unit runs and is listed; a unit that did not start is freed.
int ReallocListAndSortNewCi(vexa_list_t& list, std::unique_ptr<vexa_t> vexa, bool isVirtual);

// Removal of units; callers hold listLock (VexaCloseAll runs after all other threads).
// A unit taken off the list leaves an empty entry in every multi-probe set, which keeps
// its length; VexaCloseAll also frees the sets. VexaCloseSingle stops, joins and frees
// the unit at once.
int VexaCloseSingle(vexa_list_t& list, int ciSerial);
int VexaCloseAll(vexa_list_t& list);
// Takes every stopped unit off the list, prints the unit table once when there were
// any, and hands them over to VexaCloseTaken, which the caller runs once it has released
// listLock: the last pass of a unit whose link failed may still wait on the link, and
// no client is to wait with it.
[[nodiscard]] std::vector<std::unique_ptr<vexa_t>> VexaTakeExited(vexa_list_t& list);
// Stops, joins and frees units taken off the list; the caller holds no list lock.
void VexaCloseTaken(std::vector<std::unique_ptr<vexa_t>>& units);

// Smallest power of two strictly greater than |begin|, at least 2 (64-bit, uncapped).
int64_t rfFifoSizeFor(int begin);
