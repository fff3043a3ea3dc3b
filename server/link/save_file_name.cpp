// The names of files in the save folder.
#include "server/link/save_file_name.h"

#include <cstdio>

// Builds folder/prefix_serial_date_time from the local time of `when`; the extension must bring
// its own dot, and calls within the same second give equal names.
std::string save_file_name(std::string_view folder, std::string_view prefix, int serial,
                           std::time_t when, std::string_view extension) {
    tm local{};
    localtime_r(&when, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0; zero padding makes 5 March 2024, 09:07:02
    // "20240305_090702".
    snprintf(stamp, sizeof stamp, "%d%.2d%.2d_%.2d%.2d%.2d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string name(folder);
    name += '/';
    name += prefix;
    name += '_';
    name += std::to_string(serial);
    name += '_';
    name += stamp;
    name += extension;
    return name;
}
