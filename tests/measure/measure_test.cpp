// The MEASure queries and setters in-process: replies by gate state and probe mode,
// the unit selector, the filter and laser-current settings with the values they
// ignore, the sensor and probe conversions, and no measurement log from the console.
#include "server/scpi/measure.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "server/calibration/cal_data.h"
#include "server/link/CI_Polling.h"
#include "server/link/fifo_parser.h"
#include "tests/measure/measure_fixture.h"
#include "tests/support/server_process.h"

namespace measure_test {
namespace {

// Nine significant digits match the precision of most single-value replies, so an expectation
// computed in the test can be compared with a reply as text. The ALL queries print the field with
// six digits, which is why the same magnitude appears as 4.55521679 and as 4.55522.
std::string g9(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// What the one listed unit offers, if any.
enum class Setup { NoUnit, ProbeOff, NoCorrection, Mode0, Mode9 };

// One row: the state to build, the command to send and the exact reply without its line end, which
// run() strips.
struct Case {
    Setup setup;
    const char* command;
    const char* reply;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failing row then shows its setup number and command instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << static_cast<int>(c.setup) << ' ' << c.command;
}

class FieldQueries : public MeasureTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FieldQueries, AnswerByGateAndMode) {
    const Case& c = GetParam();
    // NoUnit leaves the list empty, so the query has no unit to address.
    if (c.setup != Setup::NoUnit) {
        vexa_t& unit = add_unit(5, c.setup != Setup::ProbeOff);
        // ProbeOff still gets a valid table. The NAN replies of those rows therefore come from the
        // probe gate and not from a missing correction.
        if (c.setup != Setup::NoCorrection) calibrate(unit, c.setup == Setup::Mode9 ? 9 : 0);
        // Three different values tell the axes apart. Their magnitude is sqrt(2.25 + 6.25 + 12.25)
        // = sqrt(20.75) = 4.55521679.
        unit.efield[0] = 1.5;
        unit.efield[1] = 2.5;
        unit.efield[2] = 3.5;
        list.selected = 0;
    }
    EXPECT_EQ(run(c.command), c.reply) << c.command;
    // NAN is an ordinary answer: even a query without a unit must leave the error queue empty.
    EXPECT_EQ(errors(), 0u);
}

// The limits follow from the synthetic table, where axis a holds (a + 1)·(c + 1) at code c. Code 0
// gives 1, 2, 3 with magnitude sqrt(14) = 3.74165739; code 16383 gives 16384, 32768, 49152 with
// magnitude 16384·sqrt(14) = 61303.3146. In mode 9 the single queries for X, Z and MAG answer NAN,
// while ALL still returns the stored values.
INSTANTIATE_TEST_SUITE_P(
    Measure, FieldQueries,
    ::testing::Values(
        Case{Setup::NoUnit, ":MEASure:Efield:X?", "NAN"},
        Case{Setup::NoUnit, ":MEAS:E:ALL?", "NAN"},
        Case{Setup::ProbeOff, ":MEASure:Efield:X?", "NAN"},
        Case{Setup::ProbeOff, ":MEAS:E:ALL?", "NAN,NAN,NAN,NAN"},
        Case{Setup::ProbeOff, ":MEAS:E:MINALL?", "NAN,NAN,NAN,NAN"},
        Case{Setup::NoCorrection, ":MEASure:Efield:Y?", "NAN"},
        Case{Setup::NoCorrection, ":MEAS:E:MAXX?", "NAN"},
        Case{Setup::Mode0, ":MEASure:Efield:X?", "1.5"},
        Case{Setup::Mode0, ":MEASure:PRObe:Efield:Y?", "2.5"},
        Case{Setup::Mode0, ":MEAS:FP:E:Z?", "3.5"}, Case{Setup::Mode0, ":MEAS:X?", "1.5"},
        Case{Setup::Mode0, ":MEAS:E:MAG?", "4.55521679"},
        Case{Setup::Mode0, "meas:e:all?", "1.5,2.5,3.5,4.55522"},
        Case{Setup::Mode9, ":MEASure:Efield:X?", "NAN"},
        Case{Setup::Mode9, ":MEASure:Efield:Y?", "2.5"},
        Case{Setup::Mode9, ":MEASure:Efield:Z?", "NAN"}, Case{Setup::Mode9, ":MEAS:E:MAG?", "NAN"},
        Case{Setup::Mode9, ":MEAS:E:ALL?", "1.5,2.5,3.5,4.55522"},
        // The table limits: codes 0 and 16383 of each axis, in every mode.
        Case{Setup::Mode9, ":MEAS:E:MINX?", "1"}, Case{Setup::Mode0, ":MEAS:E:MINZ?", "3"},
        Case{Setup::Mode0, ":MEAS:E:MINMAG?", "3.74165739"},
        Case{Setup::Mode0, ":MEAS:E:MINALL?", "1,2,3,3.74165739"},
        Case{Setup::Mode0, ":MEAS:E:MAXY?", "32768"},
        Case{Setup::Mode0, ":MEAS:E:MAXMAG?", "61303.3146"},
        Case{Setup::Mode9, ":MEAS:E:MAXALL?", "16384,32768,49152,61303.3146"},
        // Values that need the probe but no correction.
        Case{Setup::NoCorrection, ":MEAS:RS:ALL?", "0,0,0"},
        Case{Setup::ProbeOff, ":MEAS:RS:X?", "NAN"},
        Case{Setup::ProbeOff, ":MEAS:RS:ALL?", "NAN,NAN,NAN"},
        Case{Setup::NoCorrection, ":MEAS:MOD?", "-1"}, Case{Setup::Mode9, ":MEAS:MOD?", "9"},
        Case{Setup::ProbeOff, ":MEAS:MOD?", "NAN"}, Case{Setup::Mode0, ":MEAS:SER?", "1005"},
        Case{Setup::Mode0, ":MProbe:GET?", "1005"},
        Case{Setup::ProbeOff, ":MProbe:FPSerial?", "NAN"}, Case{Setup::Mode0, ":MEAS:REV?", "2"},
        Case{Setup::Mode0, ":MEAS:TIM?", "0"},
        // Probe temperature and voltage words still 0.
        Case{Setup::Mode0, ":MEAS:ATEMP?", "NAN"}, Case{Setup::Mode0, ":MEAS:TEMP?", "-106.5"},
        Case{Setup::ProbeOff, ":MEAS:TEMP?", "NAN"},
        Case{Setup::ProbeOff, ":MEAS:VOLT?", "1.43735"},
        Case{Setup::ProbeOff, ":MEAS:AUTOVBW?", "1"}, Case{Setup::ProbeOff, ":MEAS:ACC:LPF?", "0"},
        // Calibration data attached only through the store.
        Case{Setup::Mode0, ":MEAS:IC?", "NAN"}));

TEST_F(MeasureTest, SelectorAddressesUnitsInListOrder) {
    vexa_t& on = add_unit(1);
    add_unit(2, false);
    calibrate(on);
    on.efield[0] = 1.5;
    // The selected unit is the one with its probe off, so an answer of 1.5 can only come from the
    // selector argument.
    list.selected = 1;
    EXPECT_EQ(run(":MEASure:Efield:X? 0"), "1.5,NAN");
    // Selector 0 joins the answers of both units in list order. A unit that cannot measure still
    // fills its four places with NAN, so a client can split the reply by position.
    EXPECT_EQ(run(":MEAS:E:ALL? 0"), "1.5,0,0,1.5,NAN,NAN,NAN,NAN");
    // A fraction is accepted and acts like 0 here.
    EXPECT_EQ(run(":MEASure:Efield:X? 0.5"), "1.5,NAN");
    EXPECT_EQ(run(":MEASure:Efield:X?"), "NAN");  // the caller's unit, whose laser is off
    // The selector holds for one command only; the caller's selection must survive it.
    EXPECT_EQ(list.selected, 1);
    // A selector outside the list of two units yields a single NAN and no error entry.
    EXPECT_EQ(run(":MEASure:Efield:X? 3"), "NAN");
    EXPECT_EQ(run(":MEASure:Efield:X? -1"), "NAN");
    EXPECT_EQ(run(":MEAS:SER? 0"), "1001,NAN");
    EXPECT_EQ(errors(), 0u);
}

TEST_F(MeasureTest, AccelerationFollowsTheFieldAxes) {
    vexa_t& unit = add_unit(1);
    unit.accel[0] = 0.5;
    unit.accel[1] = 0.25;
    unit.accel[2] = -1;
    list.selected = 0;
    // The sensor axes are turned against the field axes: X answers accel[1], Y answers accel[0]
    // negated, and Z answers accel[2] unchanged.
    EXPECT_EQ(run(":MEAS:ACC:X?"), "0.25");
    EXPECT_EQ(run(":MEAS:ACC:Y?"), "-0.5");
    EXPECT_EQ(run(":MEAS:FP:ACC:Z?"), "-1");
    // Tiny values must come back in exponent form with their sign, not rounded to 0.
    unit.accel[0] = 1e-7;
    EXPECT_EQ(run(":MEAS:ACC:Y?"), "1e-07");
    unit.accel[0] = -1e-7;
    EXPECT_EQ(run(":MEAS:ACC:Y?"), "-1e-07");
    Vexa_setRegisterValue(unit, regdef::TOEN, 0);
    EXPECT_EQ(run(":MEAS:ACC:X?"), "NAN");
}

TEST_F(MeasureTest, ProbeValuesAndCalibrationCapability) {
    vexa_t& unit = add_unit(1);
    calibrate(unit);
    list.selected = 0;
    // Both temperature replies fit code / 16 - 106.5: 2056 gives 128.5 - 106.5 = 22 and 2072 gives
    // 129.5 - 106.5 = 23. The same line gives the -106.5 that the table above expects for a probe
    // temperature word of 0.
    unit.probeTemp = 2056;
    unit.adcTemp = 2072;
    unit.probeVoltage = 1915;
    unit.probeTimer = 345;
    unit.rssi[1] = 1234.5;
    EXPECT_EQ(run(":MEAS:TEMP?"), "22");
    EXPECT_EQ(run(":MEAS:ATEMP?"), "23");
    EXPECT_EQ(run(":MEAS:VOLT?"), g9(lis3dhReg2Volt(1915)));
    EXPECT_EQ(run(":MEAS:TIM?"), "345");
    EXPECT_EQ(run(":MEAS:RS:Y?"), "1234.5");
    cal_data_t data;
    unit.corr.rawCalData = &data;
    EXPECT_EQ(run(":MEAS:IC?"), "1");
    // The capability reply is the inverse of this flag: 0 answers 1, and 1 answers 0.
    data.lowFreqFlag = 1;
    EXPECT_EQ(run(":MEAS:IC?"), "0");
    // State 0 alone turns the answer into NAN, although the calibration data is still attached.
    unit.corr.state = 0;
    EXPECT_EQ(run(":MEAS:IC?"), "NAN");
    // The unit belongs to the fixture and outlives the local data, so the pointer is cleared
    // before it would dangle.
    unit.corr.rawCalData = nullptr;
}

TEST_F(MeasureTest, InterfaceSensorsThroughTheirConversions) {
    vexa_t& unit = add_unit(1, false);  // the interface answers with the laser off
    list.selected = 0;
    const struct {
        int slot;
        int code;
        const char* command;
        // The expected text comes from the server's own conversion function. A row thus pins which
        // register and which conversion a command uses, not the formula itself.
        double (*convert)(int);
    } sensors[] = {
        {regdef::T_COLD, 900, ":MEAS:CI:TC?", adcReg2temp},
        {regdef::T_HOT, 1400, ":MEAS:CI:TH?", adcReg2temp},
        {regdef::VPELT, 0xFF00, ":MEAS:CI:VP?", adcReg2Voltage},
        {regdef::IPELT, 300, ":MEAS:CI:IP?", adcReg2Current},
        {regdef::VLASSWP, 5000, ":MEAS:CI:VSWL?", adcReg2Voltage},
        {regdef::VLAS, 4000, ":MEAS:CI:VLINL?", adcReg2Voltage},
        {regdef::ILAS, 2500, ":MEAS:CI:IL?", adcReg2Current},
    };
    for (const auto& s : sensors) {
        Vexa_setRegisterValue(unit, s.slot, s.code);
        EXPECT_EQ(run(s.command), g9(s.convert(s.code))) << s.command;
    }
    Vexa_setRegisterValue(unit, regdef::MAGA, 1000);
    Vexa_setRegisterValue(unit, regdef::MAGB, 2000);
    EXPECT_EQ(run(":MEAS:CI:MAG?"), "1000,2000");
    // The third value relies on the ILAS code 2500 that the loop above left in the register.
    EXPECT_EQ(run(":MEAS:CI:LASERLINK?"), "1000,2000," + g9(adcReg2Current(2500)));
    // This destroys the unit and leaves the reference dangling, so it has to come last. The
    // selection stays 0 and now points at nothing, which must answer NAN.
    list.dev.clear();
    EXPECT_EQ(run(":MEAS:CI:TC?"), "NAN");
}

// The target current's register code; a value that would not fit, or none, leaves the
// field as it was.
TEST_F(MeasureTest, LaserCurrentTargetIgnoresCodesBeyondItsField) {
    vexa_t& unit = add_unit(1);
    list.selected = 0;
    // The steps share one unit, so each expected code depends on the steps before it. A value of
    // 0.5 gives 4096, that is 8192 codes per 1.0. Then 7.9999 gives 65535.18, cut to 65535, while
    // 8 would need 65536, one more than 16 bits hold, and leaves 4096 in place.
    const struct {
        const char* command;
        int code;
    } steps[] = {
        {":MEAS:CI:IL 0.5", 4096},     {":MEAS:CI:IL -1", 4096},   {":MEAS:CI:IL 8", 4096},
        {":MEAS:CI:IL 7.9999", 65535}, {":MEAS:CI:IL 0.00001", 0}, {":MEAS:CI:IL 1e300", 0},
        {":MEAS:CI:IL -0.00001", 0},   {":MEAS:CI:IL", 0},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(run(s.command), "") << s.command;
        EXPECT_EQ(Vexa_getRegisterValue(unit, regdef::ILAS_TARGET), s.code) << s.command;
    }
    EXPECT_EQ(scpi::ErrorPop(scpi_context_terminal).code, -109);  // the one without a value
    EXPECT_EQ(errors(), 0u);
}

TEST_F(MeasureTest, FilterSettingsIgnoreNegativeFrequencies) {
    vexa_t& on = add_unit(1);
    vexa_t& other = add_unit(2);
    // The coefficient depends on the mode, so only this unit gets one; the other stays without a
    // reported mode.
    on.actMode = 0;
    list.selected = 0;
    run(":MEAS:E:LPF 100");
    EXPECT_EQ(on.lpFrequency, 100);
    EXPECT_EQ(on.lpCoeff, eB1Calc(on, 100));
    EXPECT_EQ(other.lpFrequency, 0);
    run(":MEAS:E:LPF -1");
    EXPECT_EQ(on.lpFrequency, 100);
    // Zero is a valid setting, unlike a negative value, and replaces the 100.
    run(":MEAS:E:LPF 0");
    EXPECT_EQ(on.lpFrequency, 0);
    EXPECT_EQ(run(":MEAS:E:LPF? 0"), "0,0");
    // The second parameter is the unit selector, and 0 sets both units.
    run(":MEAS:E:LPF 50,0");
    EXPECT_EQ(run(":MEAS:E:LPF? 0"), "50,50");
    EXPECT_EQ(other.lpCoeff, 0);  // no mode reported yet: no coefficient

    run(":MEAS:VBW 1e5");
    EXPECT_EQ(on.vbw, 0);  // the bandwidth follows the frequency
    run(":MEAS:AUTOVBW 0");
    // Only the selected unit left the automatic bandwidth; the other still reports its default of
    // 1.
    EXPECT_EQ(run(":MEAS:AUTOVBW? 0"), "0,1");
    run(":MEAS:VBW 1e5");
    EXPECT_EQ(run(":MEAS:VBW?"), "100000");
    EXPECT_EQ(on.vbwCoeff, eB1Calc(on, 1e5));
    run(":MEAS:VBW -5");
    EXPECT_EQ(on.vbw, 1e5);

    run(":MEAS:ACC:LPF 13");
    EXPECT_EQ(run(":MEAS:ACC:LPF?"), "13");
    EXPECT_EQ(g9(on.accelCoeff), "0.939101367");
    run(":MEAS:ACC:LPF -1");
    EXPECT_EQ(on.accelLpFrequency, 13);
    // The negative settings above were dropped silently, without an error entry. A missing value,
    // tested next, does queue -109 and also keeps the old setting.
    EXPECT_EQ(errors(), 0u);
    run(":MEAS:E:LPF");
    EXPECT_EQ(on.lpFrequency, 50);
    EXPECT_EQ(scpi::ErrorPop(scpi_context_terminal).code, -109);
}

// The acquisition thread filters with the settings while a client changes them.
TEST_F(MeasureTest, SettersWriteUnderTheValueLock) {
    vexa_t& unit = add_unit(1);
    unit.actMode = 0;
    list.selected = 0;
    std::atomic<bool> done{false};
    // This thread stands in for the acquisition side: under valueLock it reads what the setters
    // write and writes what the queries read. An unlocked access in a command would be a data
    // race, which a thread checker can report even when the final value is right.
    std::thread acquisition([&] {
        double sum = 0;
        while (!done.load()) {
            std::lock_guard lock(unit.valueLock);
            sum += unit.accelCoeff + unit.accelLpFrequency + unit.lpCoeff + unit.vbw + unit.rssi[0];
            unit.rssi[0] = sum > 0 ? 1 : 0;
            unit.probeTemp = 2040;
        }
    });
    for (int i = 0; i < 50; ++i) {
        run(":MEAS:ACC:LPF " + std::to_string(i));
        run(":MEAS:E:LPF " + std::to_string(i));
        run(":MEAS:RS:X?");
        run(":MEAS:TEMP?");
    }
    // The flag must be set before the join, or the loop would never end.
    done = true;
    acquisition.join();
    EXPECT_EQ(unit.accelLpFrequency, 49);
}

// Console commands have no client slot, so they never write a measurement log line.
TEST_F(MeasureTest, ConsoleQueriesWriteNoMeasurementLog) {
    const ferrant::test::TempDir save;
    list.savePath = save.path().string();
    vexa_t& unit = add_unit(1);
    // Save path, calibration and selection are all in place, so the absence of a log file is not
    // due to a missing setting.
    unit.savePath = &list.savePath;
    calibrate(unit);
    list.selected = 0;
    EXPECT_EQ(run(":MEAS:E:ALL?"), "0,0,0,0");
    // Both the unit's file handle and the directory are checked, so neither an opened log nor a
    // leftover file goes unnoticed.
    EXPECT_FALSE(unit.extCalFile);
    EXPECT_TRUE(std::filesystem::is_empty(save.path()));
}

}  // namespace
}  // namespace measure_test
