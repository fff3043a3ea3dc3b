// Reads the file pair of a stream recording (".bin" samples and ".lut" table records) and
// checks it: whole records, parity and code ranges, tables equal to the calibration model
// at their frequency and temperature, and samples that continue a virtual unit's ramp.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/cal_set.h"

namespace ferrant::test {

struct StreamSample {
    uint8_t parity = 0;
    std::array<uint16_t, 3> code{};
};

struct StreamTable {
    uint64_t position = 0;  // 0: from the file's start, else samples before it + 1
    uint16_t serial = 0;
    uint8_t mode = 0;
    double frequency = 0;
    float adcTemp = 0;
    int32_t skip = 0;
    std::vector<float> e;  // code-major: e[3 * code + axis]
    float field(int code, int axis) const { return e[3 * static_cast<size_t>(code) + axis]; }
};

struct StreamFiles {
    std::vector<StreamSample> samples;
    std::vector<StreamTable> tables;
};

// Reads `bin` and the ".lut" beside it; fails when a size is no multiple of its record
// or a sample's parity or code is out of range.
::testing::AssertionResult read_stream_files(const std::filesystem::path& bin, StreamFiles& out);

// Every table is the model's at its frequency and temperature (codes whose power lies
// inside the calibration powers), the first at position 0, all with `skip`.
::testing::AssertionResult tables_match_model(const StreamFiles& files, const CalSetSpec& set,
                                              int skip);

// X codes go on by skip + 1 steps of a ramp 0, 1, ..., ramp - 1 from the first sample.
::testing::AssertionResult continues_ramp(const StreamFiles& files, int ramp, int skip);

// The ".bin" files of a folder, sorted by name.
std::vector<std::filesystem::path> stream_bins(const std::filesystem::path& folder);

}  // namespace ferrant::test
