// The acquisition thread of a unit, real or virtual: it opens the data channel, turns
// the temperature control on and then, until the unit's `stop` flag is set, reads the
// register bank, supervises the laser and the probe mode, drains and parses the sample
// FIFO and, while the probe runs in mode 1, serves the EP602 emulator.
#pragma once

struct vexa_t;

// Thread body; ends when `stop` is set and leaves the channel closed.
void usbThread(vexa_t& vexa);

// Lowers a mode the probe cannot run and power-cycles a probe whose running mode
// differs from the wanted one; messages on the console, the lowering also for the TCP
// clients. Does nothing for a virtual unit.
void Vexa_TestMode(vexa_t& vexa);

// Sets MOD to `mode`, then POWER_CTRL to 0 and back to 1.
void Vexa_CyclePower(vexa_t& vexa, int mode);
