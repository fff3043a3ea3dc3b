// Creating, sizing and releasing units, and removing them from the unit list.
#pragma once

#include <atomic>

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

// Frees everything the unit owns (not the record itself).
void Vexa_Cleanup(vexa_t& vexa);

// Removal of units; callers hold listLock (VexaCloseAll runs after all other threads).
int VexaCloseSingle(vexa_list_t& list, int ciSerial);
int VexaCloseExited(vexa_list_t& list);
int VexaCloseAll(vexa_list_t& list);

// Smallest power of two strictly greater than |begin|, at least 2 (64-bit, uncapped).
int64_t rfFifoSizeFor(int begin);
