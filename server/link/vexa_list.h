// Creating, sizing and releasing units, and adding them to and removing them from the
// unit list.
#pragma once

#include <atomic>
#include <memory>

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

// Adding a unit, for discovery and for the command that connects a virtual unit; the
// caller holds listLock. A unit whose serial a running listed unit already has is
// refused (0, the record is freed). Otherwise it is appended, `dev` is sorted by serial
// (equal serials keep their order), and initNewCiStrukture starts it. 1 when it runs,
// 0 when it was stopped; a stopped unit stays listed until VexaCloseExited.
int ReallocListAndSortNewCi(vexa_list_t& list, std::unique_ptr<vexa_t> vexa, bool isVirtual);
// Renumbers `listIndex`, initialises `vexa` (Vexa_MemInit), starts its acquisition
// thread and waits up to 20000 steps of 1 ms for its first register bank; a unit that
// stays silent, or whose REVISION then differs from the server's, is stopped. 1 when
// it runs.
int initNewCiStrukture(vexa_list_t& list, vexa_t& vexa, bool isVirtual);

// Removal of units; callers hold listLock (VexaCloseAll runs after all other threads).
// VexaCloseExited prints the unit table once when it removed units.
int VexaCloseSingle(vexa_list_t& list, int ciSerial);
int VexaCloseExited(vexa_list_t& list);
int VexaCloseAll(vexa_list_t& list);

// Smallest power of two strictly greater than |begin|, at least 2 (64-bit, uncapped).
int64_t rfFifoSizeFor(int begin);
