// The link to a unit over channel A of its two-channel USB bridge, run in synchronous
// FIFO mode: opening and releasing the channel, register write and read, the burst read
// of the register bank and the drain of the unit's sample FIFO into the receive ring.
// Each exchange holds the unit's linkLock from the command to the end of its answer, an
// answer is read with up to three read calls, and any failure is logged and stops the
// unit (`stop` 1). A stopped unit is not used again: its exchanges fail at once, without
// a line. A virtual unit has no channel: open, close and register write do nothing, a
// register read gives 1.
#pragma once

#include <cstdint>

struct vexa_t;

// Opens channel A by `usbSerial` and sets it up. 0 on success; -1 when the device's
// serial differs from `ciSerial`; otherwise the number of the failing step. A handle
// that was obtained stays in `ftHandle` for Vexa_Close, whatever the result.
int Vexa_Open(vexa_t& vexa);

// Resets the bit mode and the device and releases the handle: 0, or 1 (bit mode),
// 2 (reset), 3 (close) for the first step that failed. The handle is closed and
// `ftHandle` cleared in every case; without a handle there is nothing to do (0).
int Vexa_Close(vexa_t& vexa);

void Vexa_WriteReg(vexa_t& vexa, uint8_t reg, uint8_t value);
// The register's value, 0 after a failure.
uint8_t Vexa_ReadReg(vexa_t& vexa, uint8_t reg);

// Reads the 128 registers into `regs` (under regLock) and sets `regsFresh`; after a
// failure the mirror keeps its contents.
void Vexa_ReadBurst(vexa_t& vexa);

// Drains everything the unit reports queued into `usbFifo` at `usbFifoWpos`, in chunks
// of at most 102400 bytes that never cross the ring's end. What enters the ring is
// bounded by its free space (one byte kept free, an even count so that words stay
// whole); the rest is still read from the link and dropped, with a warning line and
// an event for the clients. Returns the bytes placed into the ring, 0 when nothing came
// or after a failure.
int Vexa_ReadFifo(vexa_t& vexa);
