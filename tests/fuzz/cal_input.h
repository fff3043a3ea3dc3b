// The input of the calibration-reader fuzz targets: named files in one text, each begun
// by a line "==> NAME", as in
//
//     ==> sn7m0.csv
//     7	0	...	?
//     ...
//
// A file whose line 0 ends in the field "?" gets its correct checksum in that place, so
// the fuzzer reaches the checks after it; any other value is kept as written. After a
// load the targets check the shape of what was read.
#pragma once

#include <string_view>
#include <vector>

#include "server/calibration/cal_data.h"
#include "tests/support/cal_set.h"

namespace ferrant::fuzz {

struct CalInput {
    std::string_view head;  // the bytes before the first file line
    std::vector<cal_file_t> files;
};

// The files of `text`, sorted by name as the store hands them over, sealed by the
// checksum rule of `kind` (comment lines of external files do not count).
CalInput split_cal_files(std::string_view text, test::CalKind kind);

// Aborts unless the blocks a load marked valid keep the layout the correction engine
// indexes by: RSSI and dB arrays sized to their frequencies (and temperatures and
// powers), frequencies strictly ascending, external entries by refE ascending.
void check_loaded(const cal_data_t& data);

}  // namespace ferrant::fuzz
