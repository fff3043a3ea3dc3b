// The acquisition thread: a channel that does not open is left alone, the mode rules
// with their messages and power cycles, and the EP602 emulator following the probe
// mode.
#include "server/link/usb_thread.h"

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/ftdi/ftdi.h"
#include "server/link/discovery.h"
#include "server/link/regdefs.h"
#include "server/link/usb_com.h"
#include "tests/acquisition/acquisition_fixture.h"

namespace acquisition_test {
namespace {

namespace ftdi = ferrant::platform::ftdi;

struct FailedOpenRow {
    const char* name;
    const char* bus;
    // The complete stderr text, so an additional message fails the row.
    const char* log;
    // Tells whether unit 12345 is on the simulated bus; if it is not, there is no channel to
    // inspect or to open again.
    bool channelOnBus;
};

class FailedOpen : public AcquisitionTest, public ::testing::WithParamInterface<FailedOpenRow> {};

// The thread ends at once: no register write on the failed channel, and a handle it
// obtained is released exactly once, so the channel opens again.
TEST_P(FailedOpen, StopsWithoutTouchingTheChannel) {
    bus(GetParam().bus);
    std::unique_ptr<vexa_t> unit = record(12345);
    Vexa_MemInit(*unit, &list_.debugFlags, false);
    CaptureStderr();
    // Called directly on the test's thread. It returns because the open fails; a loop entered in
    // spite of that would keep the test from ending.
    usbThread(*unit);
    EXPECT_EQ(GetCapturedStderr(), GetParam().log);
    // The thread raises the stop flag itself, which marks the unit as no longer served, and leaves
    // no handle in the record.
    EXPECT_EQ(unit->stop.load(), 1);
    EXPECT_EQ(unit->ftHandle, nullptr);
    if (GetParam().channelOnBus) {
        // The serial number is compared before the first transfer, so a channel that answers to
        // another serial has seen no traffic.
        EXPECT_EQ(bus_->inspect("12345")->transfers, 0u);
        ftdi::FT_HANDLE handle = nullptr;
        // The channel still opens under its enumerated name 12345A although it answers as 12399A;
        // that is why the mismatch comes to light after a successful open and the handle then has
        // to be released.
        ASSERT_EQ(ftdi::FT_OpenEx("12345A", ftdi::FT_OPEN_BY_SERIAL_NUMBER, &handle), ftdi::FT_OK);
        EXPECT_EQ(ftdi::FT_Close(handle), ftdi::FT_OK);
    }
}

// The first row obtains a handle and must give it back; the second never gets one, as the bus
// holds a different unit. The serial numbers in the messages differ accordingly: the open uses the
// channel name with its A, the mismatch message leaves the letter out.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailedOpen,
    ::testing::Values(
        FailedOpenRow{"channel_answers_to_another_serial",
                      "unit 12345\nfault wrong-serial 12399A\n",
                      "ERROR:12345|0:Vexa_Open:found mismatch between enumerated and device serial "
                      "number for device 12345|12399, resetting.\n",
                      true},
        FailedOpenRow{"channel_not_on_the_bus", "unit 54321\n",
                      "ERROR:12345|0:FT_OpenEx failed for FTDI device serial number 12345A\n",
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ModeRow {
    const char* name;
    int mod;
    int fpVersion;
    // 0 stands for a probe that has not been identified yet; the version is not judged then.
    int fpSerial;
    // The mode the probe reports as running, -1 while it is unknown. It is compared with `mod`,
    // the mode wanted.
    int actMode;
    int reg5;  // TOEN bit 1, TIMEOUT bit 2
    const char* log;
    const char* event;  // what the clients are told
    int modAfter;
    // Whether the rule switches the laser supply off and on again, seen afterwards in the missing
    // TOEN bit.
    bool cycled;
    int calState = -1;    // the correction's state, attached to data when not -1
    int lowFreqFlag = 0;  // of that data
};

class ModeRules : public AcquisitionTest, public ::testing::WithParamInterface<ModeRow> {};

// The registers come from the simulated device: Vexa_Open and Vexa_ReadBurst must run before
// Vexa_TestMode, so that the unit's mirror holds the row's register values. The probe's serial,
// version and running mode are not on the bus and are set in the record directly.
TEST_P(ModeRules, LowerOrCyclePower) {
    const ModeRow& row = GetParam();
    bus("unit 12345\nreg 5 " + std::to_string(row.reg5) + "\nreg 37 0x03\nreg 38 " +
        std::to_string(row.mod) + "\n");
    std::unique_ptr<vexa_t> unit = record(12345);
    vexa_t& v = *unit;
    Vexa_MemInit(v, &list_.debugFlags, false);
    ASSERT_EQ(Vexa_Open(v), 0);
    Vexa_ReadBurst(v);
    v.fpSerial = row.fpSerial;
    v.fpVersion = row.fpVersion;
    v.actMode = row.actMode;
    cal_data_t data;
    data.lowFreqFlag = row.lowFreqFlag;
    // At -1 the correction stays as Vexa_MemInit left it, without raw data, and lowFreqFlag of the
    // row has no effect.
    if (row.calState != -1) {
        v.corr.state = row.calState;
        v.corr.rawCalData = &data;
    }

    CaptureStderr();
    Vexa_TestMode(v);
    EXPECT_EQ(GetCapturedStderr(), row.log);
    // The log and client texts are separate columns because they differ: a version 1 probe has its
    // version named in the log but not to the clients, and a cycle for a mode mismatch is logged
    // without telling the clients at all.
    EXPECT_EQ(client_events(), row.event);

    // Read from the simulated device and not from the unit's mirror, so a change made in the
    // mirror alone would not pass.
    const auto regs = bus_->inspect("12345")->registers;
    EXPECT_EQ(regs[38] & 0xF, row.modAfter);
    EXPECT_EQ(regs[37] & 1, 1);  // the laser supply ends switched on
    // A power cycle restarts the laser: TOEN is gone until the laser delay has passed.
    EXPECT_EQ((regs[5] & 2) == 0, row.cycled || (row.reg5 & 2) == 0);
    EXPECT_EQ(Vexa_Close(v), 0);
}

// Version 0 loses the combined modes (5 to 4, 9 to 8), version 1 the fast mode (10 to 6).
// Calibration data with lowFreqFlag 1 lowers mode 5 even for version 2, but not while the
// correction's state is 0. A running mode 3 against a wanted 2 keeps register 38 and cycles power.
// That needs TOEN without TIMEOUT: register 5 at 6 has both bits set, at 0 neither, and nothing
// happens in those rows.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeRules,
    ::testing::Values(
        ModeRow{"version_0_combined_mode_lowered", 5, 0, 7, -1, 2,
                "12345|7:Field Probe version does not support mode 5, resetting to next lower mode "
                "4.\n",
                "-200,12345|7:Field Probe version does not support mode 5, resetting to next lower "
                "mode 4.\n",
                4, true},
        ModeRow{"version_0_mode_9_first_to_8", 9, 0, 7, -1, 2,
                "12345|7:Field Probe version does not support mode 9, resetting to next lower mode "
                "8.\n",
                "-200,12345|7:Field Probe version does not support mode 9, resetting to next lower "
                "mode 8.\n",
                8, true},
        ModeRow{"version_0_probe_unknown_stays", 5, 0, 0, -1, 2, "", "", 5, false},
        ModeRow{"version_2_combined_mode_stays", 5, 2, 7, -1, 2, "", "", 5, false},
        ModeRow{"calibration_from_below_10_khz_lowers", 5, 2, 7, -1, 2,
                "12345|7:Field Probe version does not support mode 5, resetting to next lower mode "
                "4.\n",
                "-200,12345|7:Field Probe version does not support mode 5, resetting to next lower "
                "mode 4.\n",
                4, true, 1, 1},
        ModeRow{"calibration_from_10_khz_keeps", 5, 2, 7, -1, 2, "", "", 5, false, 1, 0},
        ModeRow{"unusable_calibration_keeps", 9, 2, 7, -1, 2, "", "", 9, false, 0, 1},
        ModeRow{"version_1_fast_mode_lowered", 10, 1, 7, -1, 2,
                "12345|7:Field Probe version 1 does not support mode 10, resetting to next lower "
                "mode 6.\n",
                "-200,12345|7:Field Probe version does not support mode 10, resetting to next "
                "lower mode 6.\n",
                6, true},
        ModeRow{"version_2_fast_mode_stays", 10, 2, 7, -1, 2, "", "", 10, false},
        ModeRow{"running_mode_differs", 2, 2, 7, 3, 2,
                "12345|7:Vexa_TestMode(),mode mismatch 3/2 current/wanted, cycling power\n", "", 2,
                true},
        ModeRow{"running_mode_unknown", 2, 2, 7, -1, 2, "", "", 2, false},
        ModeRow{"mismatch_during_timeout", 2, 2, 7, 3, 6, "", "", 2, false},
        ModeRow{"mismatch_without_laser", 2, 2, 7, 3, 0, "", "", 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode 9 with a version 0 probe of serial 7 is the combination that is lowered to 8 on a real unit
// in the table above. Here it must stay, without log or event.
TEST_F(AcquisitionTest, VirtualUnitHasNoModeSupervision) {
    std::unique_ptr<vexa_t> unit = record(7);
    vexa_t& v = *unit;
    Vexa_MemInit(v, &list_.debugFlags, true);
    Vexa_setRegisterValue(v, regdef::MOD, 9);
    v.fpSerial = 7;
    v.fpVersion = 0;
    CaptureStderr();
    Vexa_TestMode(v);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(Vexa_getRegisterValue(v, regdef::MOD), 9);
    EXPECT_EQ(client_events(), "");
}

// The EP602 emulator runs while the probe reports mode 1: its port appears in the save
// folder when the mode comes, goes when it goes, and goes with the thread.
TEST_F(AcquisitionTest, EmulatorFollowsTheProbeMode) {
    // The list takes over ownership of the record, so the test keeps a plain pointer, fetched
    // before the move. It is used until the unit is closed.
    vexa_t* v = nullptr;
    {
        // Held over both steps, so other threads that take the list lock do not see the list
        // between the start of the unit and its insertion.
        std::lock_guard lock(list_.listLock);
        std::unique_ptr<vexa_t> unit = record(7);
        v = unit.get();
        ASSERT_EQ(InitNewVexaDevice(list_, *unit, true, 0), 1);
        ASSERT_EQ(ReallocListAndSortNewCi(list_, std::move(unit), true), 1);
    }
    const std::filesystem::path port = dir_.path() / "COM10";
    // is_symlink examines the link itself and does not follow it, so the result does not depend on
    // the state of its target.
    const auto present = [&] { return std::filesystem::is_symlink(port); };
    Vexa_setRegisterValue(*v, regdef::MOD, 1);
    Vexa_setRegisterValue(*v, regdef::POWER_CTRL, 1);
    // The unit's thread reacts to the registers in its own time, so the test polls for the port
    // instead of checking once.
    ASSERT_TRUE(eventually(present));
    Vexa_setRegisterValue(*v, regdef::MOD, 2);
    ASSERT_TRUE(eventually([&] { return !present(); }));
    // Mode 1 a second time shows that the emulator can be started again after it has ended, and
    // leaves a port behind for the close to remove.
    Vexa_setRegisterValue(*v, regdef::MOD, 1);
    ASSERT_TRUE(eventually(present));
    {
        std::lock_guard lock(list_.listLock);
        VexaCloseSingle(list_, 7);
    }
    // Checked without waiting: the port must already be gone when VexaCloseSingle returns.
    EXPECT_FALSE(present());
}

}  // namespace
}  // namespace acquisition_test
