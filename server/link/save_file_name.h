// Files the server writes into the save folder (time-out histories, the external
// calibration log, stream recordings) are named alike: a prefix, a serial and the local
// time they were begun.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// "<folder>/<prefix>_<serial>_<YYYYMMDD_HHMMSS><extension>", `when` taken as local time.
std::string save_file_name(std::string_view folder, std::string_view prefix, int serial,
                           std::time_t when, std::string_view extension);
