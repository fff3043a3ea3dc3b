// The measurement log files of a folder and their lines, for the log tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/calibration/cal_fixture.h"

namespace calcmd_test {

// The "extCalLog_*" files of `folder`, by name.
inline std::vector<std::filesystem::path> log_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("extCalLog_", 0) == 0) found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

inline std::vector<std::string> file_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return ferrant::test::lines_of(text.str());
}

}  // namespace calcmd_test
