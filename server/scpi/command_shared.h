// What the command handlers share besides the unit list: the scratch correction state of
// the calibration and sweep queries and the reply buffers of the binary records. One
// instance lives as long as the TCP thread; the three parser contexts point at it, and
// it is used only under listLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/calibration/correction.h"

struct vexa_list_t;
struct corr_list_t;

// Start sizes of the binary reply buffers, in 32-bit words.
constexpr size_t kBinStatusWords = 532;
constexpr size_t kBinTriggerWords = 80008;
constexpr size_t kBinRadarWords = 811;
constexpr size_t kBinSweepWords = 40105;

// The binary records are built here before they are written; the requests grow them. A
// buffer that could not be allocated is empty.
struct binary_buffers_t {
    std::vector<uint32_t> bufBinStatus;
    std::vector<uint32_t> bufBinTrigger;
    std::vector<uint32_t> bufBinRadar;
    std::vector<uint32_t> bufBinSweep;
};

struct command_shared_t {
    // Allocates the binary buffers at their start sizes (logging each that fails) and
    // creates `testCorr` with one reused look-up table.
    explicit command_shared_t(vexa_list_t& units);

    vexa_list_t& list;
    corr_t testCorr;
    binary_buffers_t binary;
    // The sweep's per-sample temperatures and probe modes; they only grow.
    std::vector<float> sweep_adcTemp_list;
    std::vector<int32_t> sweep_mode_list;
    // The text of a table dump, reused from one dump to the next.
    std::string tableText;
};

// Re-initialises the scratch state `corr` (one reused table, the list's debug flags)
// with the external-calibration flag `useExtCal`, and attaches the data of probe
// `serial` when the loaded store holds it: state 1, the serial and the probe's data and
// calibration time. Without data the state stays -1.
void resetTestCorr(corr_t& corr, const corr_list_t& store, int serial, uint8_t useExtCal);
