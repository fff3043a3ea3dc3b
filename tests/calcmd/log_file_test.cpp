// The measurement log file written directly: its name and header, every column of a
// line from known unit values, the query letters, a new file for a new probe, and no
// file for a probe that is off-line or a save folder that is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "server/link/extCalLogging.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "tests/calcmd/log_files.h"
#include "tests/calibration/cal_fixture.h"
#include "tests/support/server_process.h"

namespace {

namespace fs = std::filesystem;
using calcmd_test::file_lines;
using ferrant::test::fields_of;

// Fills a unit by hand, has writeLineToExtCalLogFile() write lines for it, and reads the files
// back split at line feeds and tabs. Every test starts with an empty temporary folder and a fresh
// unit from the fixture, so the files found are its own. write() returns what was printed to
// stderr meanwhile, which lets a test check messages and file contents together. The unit refers
// to the save folder and to the debug flags by pointer, so a test changes them without a further
// call.
constexpr const char* kHeader =
    "#RSSIx\tRSSIy\tRSSIz\tT\tf\tEx\tEy\tEz\tEmag\tSerNo CI\tSerNo FP\tMode\tFW CI\tFW "
    "Server\tt\tcal:ext\tfLPE\tACCx\tACCy\tACCz\txyzma";

class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        savePath = save.path().string();
        // The unit keeps the address, not the text: assigning savePath later redirects the unit as
        // well.
        unit.savePath = &savePath;
        unit.ciSerial = 7;
        unit.fpSerial = 5;
        unit.virt = std::make_unique<virt_t>();
    }

    // Writes one line; the log printed meanwhile.
    std::string write(uint32_t selector) {
        ::testing::internal::CaptureStderr();
        // The last argument is the number that appears in the "FW Server" column.
        writeLineToExtCalLogFile(unit, selector, 10520);
        return ::testing::internal::GetCapturedStderr();
    }

    std::vector<fs::path> files() const { return calcmd_test::log_files(save.path()); }

    // Members are destroyed in reverse order, so the unit goes before the string it points to and
    // before the folder.
    ferrant::test::TempDir save;
    std::string savePath;
    vexa_t unit;
};

TEST_F(LogFile, LineOfKnownValues) {
    unit.rssi[0] = 1.23456;
    unit.rssi[1] = 2;
    unit.rssi[2] = 16383;
    // Written in degrees Celsius: 2056 / 16 - 106.5 = 22.
    unit.adcTemp = 2056;
    unit.frequency = 100000000.0004;
    // Emag is the root of the sum of squares: 9 + 16 + 144 = 169, so 13.
    unit.efield[0] = 3;
    unit.efield[1] = 4;
    unit.efield[2] = 12;
    unit.actMode = 3;
    unit.corr.useExtCal = 0;
    unit.lpFrequency = 10;
    // The columns use other axes than the array: ACCx is accel[1], ACCy is accel[0] negated and
    // ACCz is accel[2], hence 0.250, -0.500, -1.000 below.
    unit.accel[0] = 0.5;
    unit.accel[1] = 0.25;
    unit.accel[2] = -1;
    // The clock is read before and after the write, so the line's time stamp can be checked
    // against a range without a fake clock.
    const uint64_t before = ferrant::platform::os::seconds_since_1904();
    EXPECT_EQ(write(0), "");
    const uint64_t after = ferrant::platform::os::seconds_since_1904();

    const std::vector<fs::path> found = files();
    ASSERT_EQ(found.size(), 1u);
    const std::string name = found[0].filename().string();
    EXPECT_EQ(name.rfind("extCalLog_5_", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string("extCalLog_5_YYYYMMDD_HHMMSS.csv").size()) << name;
    const std::vector<std::string> text = file_lines(found[0]);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0], kHeader);
    std::vector<std::string> f = fields_of(text[1]);
    ASSERT_EQ(f.size(), 21u);
    const uint64_t t = std::stoull(f[14]);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_GT(t, 2082844800u + 1700000000u);  // seconds since 1904, not since 1970
    // The time differs in every run; once checked, it is replaced by a fixed text so that the
    // whole line can be compared at once.
    f[14] = "t";
    EXPECT_EQ(f, (std::vector<std::string>{
                     "1.2346",   "2.0000",    "16383.0000", "22.0000",   "100000000.000",
                     "3.000000", "4.000000",  "12.000000",  "13.000000", "7",
                     "5",        "3",         "0",          "10520",     "t",
                     "0",        "10.000000", "0.250",      "-0.500",    "-1.000",
                     "x"}));
}

TEST_F(LogFile, QueryLettersAndTinyAcceleration) {
    unit.accel[0] = -5e-7;  // below 1e-6 it keeps its sign
    // Selectors 0 to 4 give x, y, z, m, a; any larger value gives u, tested here with 5 and the
    // largest 32-bit number.
    for (uint32_t selector : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu}) write(selector);
    const std::vector<std::string> text = file_lines(files().at(0));
    ASSERT_EQ(text.size(), 8u);
    std::string letters;
    for (size_t i = 1; i < text.size(); ++i) {
        const std::vector<std::string> f = fields_of(text[i]);
        ASSERT_EQ(f.size(), 21u);
        // Plain negation of -5e-7 would print "0.000"; the minus sign shows that so small a value
        // is passed on unchanged.
        EXPECT_EQ(f[18], "-0.000");
        letters += f[20];
    }
    EXPECT_EQ(letters, "xyzmauu");
}

TEST_F(LogFile, NewProbeStartsANewFile) {
    write(0);
    // The serial number is compared on the next write, which closes the file of probe 5 and opens
    // one for probe 6.
    unit.fpSerial = 6;
    const std::atomic<int> flags{0x1000};  // "log"
    unit.debugFlags = &flags;
    const std::string log = write(1);
    // The message carries the unit's present probe number, 6, although the file being closed
    // belongs to probe 5.
    EXPECT_NE(log.find("DEBUG:7|6: closing of external calibration logging file successful.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DEBUG:7|6:written: "), std::string::npos) << log;
    const std::vector<fs::path> found = files();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].filename().string().rfind("extCalLog_5_", 0), 0u);
    EXPECT_EQ(found[1].filename().string().rfind("extCalLog_6_", 0), 0u);
    EXPECT_EQ(file_lines(found[0]).size(), 2u);
    const std::vector<std::string> second = file_lines(found[1]);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], kHeader);
    EXPECT_EQ(fields_of(second[1])[10], "6");
    closeExtCalLogFile(unit);
    // 0 stands for no open file.
    EXPECT_EQ(unit.extCalFileSerial, 0);
}

TEST_F(LogFile, NoFileWithoutProbeOrFolder) {
    // Serial number 0 means that no probe is connected.
    unit.fpSerial = 0;
    EXPECT_EQ(write(0), "ERROR:7|0: writeLineToExtCalLogFile(): no file to write.\n");
    EXPECT_TRUE(files().empty());

    unit.fpSerial = 5;
    savePath = (save.path() / "gone").string();
    // Two messages: one for the folder that cannot be opened, then the writer's own. The folder is
    // not created.
    EXPECT_EQ(write(0), "ERROR:Cannot open directory '" + savePath +
                            "'\nERROR:7|5: writeLineToExtCalLogFile(): no file to write.\n");
    EXPECT_TRUE(files().empty());
}

}  // namespace
