// The 384 bytes an EP602 answers to "?P", written out row by row, with the calibration
// date "dd.mm.yy" and a zero from byte 204 and the device name from byte 213.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace emulator_test {

inline std::string parameter_block(std::string_view date) {
    constexpr std::string_view kRows[] = {
        "64 01 00 00 02 00 00 C8 42 00 00 FA 43 00 00 00",
        "00 40 FA 43 02 03 03 03 00 00 80 3F 00 00 00 00",
        "00 88 10 46 19 AD 23 3C 00 00 00 3F 00 00 20 42",
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 3F",
        "00 00 00 00 00 00 00 00 00 00 80 3F 00 00 80 3F",
        "00 00 80 3F 78 01 01 00 00 28 3C 0C 06 32 19 05",
        "4B 0F 1E 32 19 05 50 5C 63 68 6C 6F 72 74 76 78",
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0A",
        "0A 39 33 20 21 12 20 39 12 20 09 12 20 39 33 20",
    };
    std::string out;
    const auto append = [&out](std::string_view row) {
        for (size_t at = 0; at < row.size(); at += 3)
            out += static_cast<char>(std::stoi(std::string(row.substr(at, 2)), nullptr, 16));
    };
    for (std::string_view row : kRows) append(row);
    out.resize(204, '\0');
    out += std::string(date) + '\0';
    out += "EP 602";
    out.resize(256, '\0');
    constexpr std::string_view kTail[] = {
        "3E 3E 07 23 31 30 3E 3F 0F 27 3B 30 30 33 0C 06",
        "18 30 3C 3F 0F 26 18 30 3C 3E 0F 36 18 30 30 30",
        "0C 36 18 30 3E 30 0F 37 38 30 3E 30 07 23 30 30",
    };
    for (std::string_view row : kTail) append(row);
    out.resize(352, '\0');
    out.resize(384, '\xFF');
    return out;
}

}  // namespace emulator_test
