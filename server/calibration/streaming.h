// The stream record of a unit: the settings and state of its stream recording. The
// record lives in the unit and is guarded by the unit's trigLock; the trigger commands
// read its frame-trigger input to warn when both use the same connector.
#pragma once

#include <cstdint>

// Frame-trigger inputs of `stream_t::sync`.
constexpr uint8_t kStreamSyncOff = 0;
constexpr uint8_t kStreamSyncExt = 1;   // the BNC connector
constexpr uint8_t kStreamSyncExt2 = 2;  // the RJ45 socket

struct stream_t {
    // Frame-trigger input: off (free running), EXT or EXT2.
    uint8_t sync = kStreamSyncOff;
};
