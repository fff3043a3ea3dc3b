// A virtual unit measuring with the model calibration of its default probe 1: in-process
// through the simulation, the FIFO parser and the correction update, and in the server
// program over TCP, the field strength matches the model within the table's resolution;
// a reset reloads the calibration store.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "server/calibration/cal_store.h"
#include "server/link/correction_update.h"
#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/usb_com.h"
#include "server/link/vexa_list.h"
#include "tests/calibration/cal_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/virtual_unit_server.h"

namespace ferrant::test {
namespace {

// One code per axis in the order X, Y, Z. The values differ, so each axis is checked against a
// model value worked out from its own code.
constexpr int kCodes[3] = {5000, 5200, 5400};
constexpr double kFrequency = 1e8;    // a unit's frequency at start
constexpr double kVirtualAdc = 2344;  // the virtual probe's temperature word

// Turns a ratio of field strengths into decibels: 1 gives 0 and 2 gives about 6.02. A zero or
// negative ratio gives minus infinity or NaN, and either one fails the EXPECT_NEAR it ends up in.
double db(double ratio) {
    return 20 * std::log10(ratio);
}

TEST(EndToEnd, VirtualUnitInProcess) {
    FakeClock clock;
    TempDir dir;
    const CalSetSpec s = default_cal_set(1, ExtForm::None);
    std::string error;
    ASSERT_TRUE(write_cal_folder(dir.path(), 1, make_cal_set(s), &error)) << error;
    std::atomic<int> debug{0};
    corr_list_t store;
    const std::string path = dir.path().string();
    // The store keeps the addresses of the flags and the path, so both are named locals declared
    // where they stay alive as long as the loading needs them.
    store.debugFlags = &debug;
    store.calPath = &path;
    ::testing::internal::CaptureStderr();
    loadCompleteCalibrationData(store);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(store.calData.size(), 1u);

    auto unit = std::make_unique<vexa_t>();
    unit->ciSerial = 77;
    Vexa_MemInit(*unit, &debug, true);
    vexa_t& v = *unit;
    v.corrList = &store;
    for (int a = 0; a < 3; ++a) v.virt->cw[a] = kCodes[a];
    Vexa_setRegisterValue(v, regdef::POWER_CTRL, 1);
    // Sets the last fill to the fake clock's present, so that only the 50 ms of the first pass lie
    // between them.
    v.virt->lastFill = clock.now_ns();

    ::testing::internal::CaptureStderr();
    bool measured = false;
    // At most 100 passes of 50 ms, which is 5 s of fake time without any real waiting. The lock
    // covers only the check and is released at the end of each pass.
    for (int pass = 0; pass < 100 && !measured; ++pass) {
        clock.advance_ms(50);
        Vexa_ReadFifo(v);
        Vexa_ProcessFifo(v);
        std::lock_guard value(v.valueLock);
        // A valid table alone is not enough, because the field value can still be zero until
        // samples have been converted with it.
        measured = actInterpolOk(v.corr) != 0 && v.efield[0] != 0;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(measured) << log;
    {
        std::lock_guard value(v.valueLock);
        // The test sets neither the probe serial nor the temperature word on the unit, so both
        // must have come from the simulation.
        EXPECT_EQ(v.corr.fpSerial, 1);
        EXPECT_EQ(v.adcTemp, kVirtualAdc);
        for (int a = 0; a < 3; ++a) {
            const double model = model_field(s.model, a, kCodes[a], kFrequency, kVirtualAdc);
            EXPECT_NEAR(db(v.efield[a] / model), 0, 6 / s.model.gain) << "axis " << a;
        }
    }
    Vexa_Cleanup(v);
}

TEST(EndToEnd, VirtualUnitOverTcp) {
    VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    const CalSetSpec& s = server.cal_set;
    EXPECT_TRUE(server.process().wait_stderr("| 1        | Pass: 0,1,2,3,4,5,6,7 "));
    ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 5000,5200,5400\n"));
    ASSERT_TRUE(client.send(":SYSTem:LASer:ENable 1\n"));
    const char* const queries[3] = {":MEASure:Efield:X?", ":MEASure:Efield:Y?",
                                    ":MEASure:Efield:Z?"};
    const std::string reply =
        client
            .query_until(
                queries[0], [](const auto& r) { return r.value_or("NAN") != "NAN"; }, 20000)
            .value_or("NAN");
    ASSERT_NE(reply, "NAN") << server.process().stderr_text();
    for (int a = 0; a < 3; ++a) {
        // A missing reply becomes "NAN", which std::stod parses as a NaN instead of throwing, so
        // the comparison below reports the failing axis.
        const double e = std::stod(client.query(queries[a]).value_or("NAN"));
        const double model = model_field(s.model, a, kCodes[a], kFrequency, kVirtualAdc);
        EXPECT_NEAR(db(e / model), 0, 6 / s.model.gain) << "axis " << a;
    }

    // A reset reloads the store: a probe added meanwhile is listed.
    std::string error;
    ASSERT_TRUE(write_cal_folder(server.cal_folder(), 2,
                                 make_cal_set(default_cal_set(2, ExtForm::None)), &error))
        << error;
    ASSERT_TRUE(client.send("*RST\n"));
    // Folder 2 was written after the first load, so this row can only come from the reload.
    EXPECT_TRUE(server.process().wait_stderr("| 2        | Pass: 0,1,2,3,4,5,6,7 ", 20000))
        << server.process().stderr_text();
    EXPECT_EQ(server.exit(), 0);
}

}  // namespace
}  // namespace ferrant::test
