// Names of files in the save folder: the check on names that clients give, and the names
// of the files the server writes there, in the local time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "server/link/save_file_name.h"
#include "server/scpi/file_name.h"

namespace {

TEST(FileNames, ClientNamesStayInTheirFolder) {
    for (const char* name : {"list.bin", "a.b.c", "with space", "\xc3\xa4.bin", ".hidden", ""}) {
        EXPECT_TRUE(file_name_allowed(name)) << name;
    }
    for (const char* name :
         {"sub/list.bin", "/abs", "a\\b", "c:list", "..", "a..b", "tab\tname", "del\x7f"}) {
        EXPECT_FALSE(file_name_allowed(name)) << name;
    }
    EXPECT_FALSE(file_name_allowed(std::string("nul\0x", 5)));
}

// 2024-01-01 12:00:05 UTC.
constexpr std::time_t kNoon = 1704110405;

class SaveFileName : public ::testing::Test {
  protected:
    void TearDown() override { set_zone(nullptr); }
    static void set_zone(const char* zone) {
        if (zone != nullptr) {
            setenv("TZ", zone, 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
};

TEST_F(SaveFileName, PrefixSerialAndLocalTime) {
    set_zone("UTC0");
    EXPECT_EQ(save_file_name("/save", "timeout", 12345, kNoon, ".csv"),
              "/save/timeout_12345_20240101_120005.csv");
    // Two hours east of UTC, one second before midnight in UTC.
    set_zone("EET-2");
    EXPECT_EQ(save_file_name("/save/dir", "extCalLog", 7, kNoon + 43194, ".csv"),
              "/save/dir/extCalLog_7_20240102_015959.csv");
}

}  // namespace
