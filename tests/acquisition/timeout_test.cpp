// Laser time-out supervision: the report once per rising edge, the register history
// written as CSV, the dialog switch read from the ini file, and the sensor conversions.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "server/link/CI_Polling.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "tests/acquisition/acquisition_fixture.h"

namespace acquisition_test {
namespace {

namespace fs = std::filesystem;

// The conversion is held as a callable without arguments, so functions with different names and
// parameter types fit in one table.
struct ConversionRow {
    const char* name;
    std::function<double()> convert;
    double expected;
};

class Conversions : public ::testing::TestWithParam<ConversionRow> {};

// The results are doubles computed from scale factors, so they are compared within 1e-9 and not
// for equality.
TEST_P(Conversions, GiveThePhysicalValue) {
    EXPECT_NEAR(GetParam().convert(), GetParam().expected, 1e-9);
}

// The voltage and current rows pin the 16-bit signed reading: 65437 - 65536 = -99, and 0x10000 +
// 100 counts as 100 because the bits above the low 16 are dropped. The probe temperature moves by
// one degree per 16 codes: 2040.5 lies 303.5 codes below 2344, so 40 - 18.96875 = 21.03125.
// Acceleration is a 12-bit code with 84 codes per g whose sign changes after 2048, not at it: 2049
// - 4096 = -2047.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversions,
    ::testing::Values(
        ConversionRow{"temp_code_0", [] { return adcReg2temp(0); }, 83.6},
        ConversionRow{"temp_cold_laser", [] { return adcReg2temp(16400); }, 28.50256},
        ConversionRow{"voltage_positive", [] { return adcReg2Voltage(7407); }, 7407 / 7407.5},
        ConversionRow{"voltage_signed_16_bits", [] { return adcReg2Voltage(65437); }, -99 / 7407.5},
        ConversionRow{"voltage_beyond_16_bits", [] { return adcReg2Voltage(0x10000 + 100); },
                      100 / 7407.5},
        ConversionRow{"current_positive", [] { return adcReg2Current(8192); }, 1.0},
        ConversionRow{"current_signed_16_bits", [] { return adcReg2Current(65417); },
                      -119 / 8192.0},
        ConversionRow{"probe_temp_40_degrees", [] { return lis3dhReg2Temp(2344); }, 40.0},
        ConversionRow{"probe_temp_fraction", [] { return lis3dhReg2Temp(2040.5); }, 21.03125},
        ConversionRow{"accel_one_g", [] { return lis3dhReg2gee(84); }, 1.0},
        ConversionRow{"accel_2048_is_positive", [] { return lis3dhReg2gee(2048); }, 2048 / 84.0},
        ConversionRow{"accel_2049_is_negative", [] { return lis3dhReg2gee(2049); }, -2047 / 84.0},
        ConversionRow{"accel_minus_one_code", [] { return lis3dhReg2gee(4095); }, -1 / 84.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A real unit record whose register mirror the test writes directly.
class TimeoutTest : public AcquisitionTest {
  protected:
    // The unit gets pointers into list_, so a test that later changes list_.savePath,
    // list_.iniPath or list_.debugFlags changes what the unit sees. The ini file switches the
    // dialog off because a missing file counts as on; without it each reported time-out would go
    // on to start the dialog program.
    void SetUp() override {
        AcquisitionTest::SetUp();
        unit_ = record(12345);
        Vexa_MemInit(*unit_, &list_.debugFlags, false);
        unit_->savePath = &list_.savePath;
        unit_->iniPath = &list_.iniPath;
        write_ini("timeout_dialog=0\n");
    }

    // Spreads a value over the register parts of its slot, under regLock. Each part takes `width`
    // bits of the value from bit `shift` on and places them at bit `bit` of its register. A part
    // of width 8, shift 8 and bit 0 would take 0x06 out of 1700 (0x6A4).
    void put(int slot, int value) {
        std::lock_guard lock(unit_->regLock);
        for (const regpart_t& p : kRegdefs[slot].parts) {
            // A part of width 0 carries no bits and is skipped.
            if (p.width == 0) continue;
            const int mask = (1 << p.width) - 1;
            uint8_t& r = unit_->regs[p.reg];
            // The old bits under the mask are cleared first and the others kept, as several slots
            // may share one register.
            r = static_cast<uint8_t>((r & ~(mask << p.bit)) |
                                     (((value >> p.shift) & mask) << p.bit));
        }
    }

    // Sets the three inputs of the time-out decision. Nothing is evaluated until the test calls
    // Vexa_ProcessRegisters.
    void laser(int toen, int timeout, int errovr) {
        put(regdef::TOEN, toen);
        put(regdef::TIMEOUT, timeout);
        put(regdef::ERROVR, errovr);
    }

    // Looks in the test's own folder, not in list_.savePath, which one test points elsewhere. The
    // directory order is unspecified, so an index into the result has a meaning just when there is
    // a single file.
    std::vector<fs::path> csv_files() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            if (e.path().extension() == ".csv") files.push_back(e.path());
        }
        return files;
    }

    std::unique_ptr<vexa_t> unit_;
};

struct EdgeRow {
    const char* name;
    // One triple is the register state seen by one call of Vexa_ProcessRegisters; the order
    // matters, since a report depends on the pass before.
    std::vector<std::array<int, 3>> passes;  // TOEN, TIMEOUT, ERROVR per pass
    size_t reports;
};

class TimeoutEdges : public TimeoutTest, public ::testing::WithParamInterface<EdgeRow> {};

// Runs the passes on one unit, so the edge state carries over from pass to pass, then checks the
// three outlets of a report: the log, the client events and the CSV file.
TEST_P(TimeoutEdges, ReportedOncePerRisingEdge) {
    CaptureStderr();
    for (const auto& p : GetParam().passes) {
        laser(p[0], p[1], p[2]);
        Vexa_ProcessRegisters(*unit_);
    }
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(count_of(log, "CI #12345\t FP Time-out error\n"), GetParam().reports) << log;
    std::string events;
    for (size_t i = 0; i < GetParam().reports; ++i)
        events += "-200,CI #12345\t FP Time-out error.\n";
    // The whole event text is compared, so a surplus event of another kind fails too. The client's
    // text ends in a full stop, the log line does not.
    EXPECT_EQ(client_events(), events);
    // Just the presence of a file is checked, not the number: the name carries a time to the
    // second, so two reports of one run can fall on the same name.
    EXPECT_EQ(csv_files().empty(), GetParam().reports == 0);
}

// The expected counts follow the rising edge of "TOEN and (TIMEOUT or ERROVR)". In
// error_overrun_during_timeout that condition holds through all three passes, although the cause
// changes from TIMEOUT to ERROVR, which gives one report. In laser_restart_reports_again TOEN
// drops in the second pass, the condition goes 1, 0, 1, and the third pass reports again.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeoutEdges,
    ::testing::Values(EdgeRow{"timeout_without_laser", {{0, 1, 0}, {0, 1, 1}}, 0},
                      EdgeRow{"timeout_stays", {{1, 0, 0}, {1, 1, 0}, {1, 1, 0}}, 1},
                      EdgeRow{"error_overrun_alone", {{1, 0, 1}}, 1},
                      EdgeRow{"error_overrun_during_timeout", {{1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, 1},
                      EdgeRow{"laser_restart_reports_again", {{1, 1, 0}, {0, 1, 0}, {1, 1, 0}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The file holds the 512 newest rows, oldest first: a unit that ran two passes shows
// 510 zero rows, then its two readings through the conversions.
TEST_F(TimeoutTest, CsvFileHoldsTheHistoryOldestFirst) {
    unit_->fpSerial = 7;
    unit_->laserEnableTime = 123;
    unit_->probeTemp = 2344;
    unit_->probeTimer = 55;
    unit_->usbFifoWpos = 4096;
    put(regdef::MAGA, 1700);
    put(regdef::MAGB, 1800);
    put(regdef::VLAS, 65437);
    put(regdef::ILAS, 6425);
    put(regdef::VPELT, 4027);
    put(regdef::IPELT, 4881);
    put(regdef::T_HOT, 17000);
    put(regdef::T_COLD, 16400);
    // Taken before the first pass, as the lower bound for the ready time that this pass records.
    const uint64_t before = ferrant::platform::os::seconds_since_1904();
    laser(1, 0, 0);
    Vexa_ProcessRegisters(*unit_);
    const uint64_t ready = unit_->laserReadyTime.load();
    EXPECT_GE(ready, before);
    laser(1, 1, 0);
    Vexa_ProcessRegisters(*unit_);
    EXPECT_EQ(unit_->laserReadyTime.load(), ready);  // only the first TOEN counts

    const std::vector<fs::path> files = csv_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("timeout_12345_", 0), 0u) << name;
    // The time in the name is not known to the test, so the length is compared with that of a
    // sample name.
    EXPECT_EQ(name.size(), std::string("timeout_12345_20240101_120000.csv").size()) << name;

    std::ifstream in(files[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u + 512u);
    EXPECT_EQ(lines[0], "#CI_SN:12345");
    EXPECT_EQ(lines[1], "#FP_SN:7");
    EXPECT_EQ(lines[2], "#laser_enable_timestamp:123");
    EXPECT_EQ(lines[3], "#laser_ready_timestamp:" + std::to_string(ready));
    EXPECT_EQ(lines[4].rfind("#laser_timeout_timestamp:", 0), 0u);
    // 25 is the length of "#laser_timeout_timestamp:", so the rest of the line is the number.
    EXPECT_GE(std::stoull(lines[4].substr(25)), ready);
    EXPECT_EQ(lines[5],
              "#MAGA\tMAGB\tVLAS\tILAS\tVPELT\tIPELT\tVLASSWP\tT_HOT\tT_COLD\tprobe_"
              "temp\tuptime\tusbFifoWpos");
    // Rows that were not written yet hold code 0 and still pass through the conversions: 83.6 is
    // adcReg2temp(0), and -106.5 is the probe temperature of code 0, 40 - 2344 / 16.
    for (size_t i = 6; i < 6 + 510; ++i) {
        ASSERT_EQ(lines[i], "0\t0\t0.00\t0.00\t0.00\t0.00\t0.00\t83.6\t83.6\t-106.5\t0\t0") << i;
    }
    // VLAS is -99 / 7407.5 = -0.013, ILAS 6425 / 8192 = 0.784, VPELT 4027 / 7407.5 = 0.544 and
    // IPELT 4881 / 8192 = 0.596. VLASSWP was not set and stays 0.
    EXPECT_EQ(lines[516], "1700\t1800\t-0.01\t0.78\t0.54\t0.60\t0.00\t26.5\t28.5\t40.0\t55\t4096");
    EXPECT_EQ(lines[517], lines[516]);
}

// The laser is off during the 600 passes, so the test also shows that rows are recorded without
// it. MAGA holds the pass number and so labels each row.
TEST_F(TimeoutTest, HistoryWrapsAfter512Rows) {
    for (int i = 0; i < 600; ++i) {
        put(regdef::MAGA, i);
        Vexa_ProcessRegisters(*unit_);
    }
    // The write position is the index of the next row, here the oldest one: after 600 rows it has
    // wrapped once and stands at 88.
    EXPECT_EQ(unit_->regFifoWpos, 600 - 512);
    laser(1, 1, 0);
    Vexa_ProcessRegisters(*unit_);
    std::ifstream in(csv_files().at(0));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u + 512u);
    EXPECT_EQ(lines[6].substr(0, lines[6].find('\t')), "89");  // rows 0..88 were overwritten
    EXPECT_EQ(lines[516].substr(0, lines[516].find('\t')), "599");
}

// The two reactions to a time-out are independent: a folder that cannot be opened costs the CSV
// file but does not end the handling before the dialog step.
TEST_F(TimeoutTest, MissingSaveFolderOnlyLogsAndTheDialogStillStarts) {
    list_.savePath = (dir_.path() / "gone").string();
    write_ini("timeout_dialog=1\n");
    // The DEBUG lines checked below are written when this flag is set.
    list_.debugFlags = DBG_TIMEOUT;
    laser(1, 1, 0);
    CaptureStderr();
    Vexa_ProcessRegisters(*unit_);
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("ERROR:Cannot open save_path directory '" + list_.savePath + "'\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DEBUG:12345|0:open_timeout_dialog(), starting '"), std::string::npos)
        << log;
    EXPECT_NE(log.find("../lib/vespran_gui/vespran_gui.exe'\n"), std::string::npos) << log;
    // The folder searched is the parent of the missing one, so a file written there as a fallback
    // would be found.
    EXPECT_TRUE(csv_files().empty());
}

struct DialogRow {
    const char* name;
    const char* ini;  // null: no ini file
    bool starts;
};

class DialogSwitch : public TimeoutTest, public ::testing::WithParamInterface<DialogRow> {};

TEST_P(DialogSwitch, ReadFromTheIniFileAtEachTimeOut) {
    // Removes the ini file that SetUp wrote, so a row with a null text really runs without one.
    fs::remove(list_.iniPath);
    if (GetParam().ini != nullptr) write_ini(GetParam().ini);
    list_.debugFlags = DBG_TIMEOUT;
    laser(1, 1, 0);
    CaptureStderr();
    Vexa_ProcessRegisters(*unit_);
    const std::string log = GetCapturedStderr();
    // This line is expected in each row, also without a file, as it announces the attempt to open.
    EXPECT_NE(log.find("DEBUG:12345|0:open_timeout_dialog(), opening '" + list_.iniPath +
                       "' to read TIMEOUT_DIALOG configuration.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("open_timeout_dialog(), starting") != std::string::npos, GetParam().starts)
        << log;
    EXPECT_EQ(csv_files().size(), 1u);  // the file is written either way
}

// The default depends on the file: no file at all starts the program, while a file whose one line
// is timeout_dialog_x=2 does not. The key is matched in any case, and blanks, quotes and a
// carriage return around the value are tolerated. In the row with comments, the first three lines
// are passed over and the 0 of the fourth decides.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogSwitch,
    ::testing::Values(DialogRow{"off", "timeout_dialog=0\n", false},
                      DialogRow{"on_quoted_any_case", "port=1\nTIMEOUT_DIALOG = \"1\"\r\n", true},
                      DialogRow{"no_ini_file", nullptr, true},
                      DialogRow{"comments_and_lines_without_value_skipped",
                                "; timeout_dialog=1\n#timeout_dialog=1\ntimeout_dialog\n"
                                "timeout_dialog=0\n",
                                false},
                      DialogRow{"first_line_counts", "timeout_dialog=0\ntimeout_dialog=1\n", false},
                      DialogRow{"other_number", "timeout_dialog_x=2\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace acquisition_test
