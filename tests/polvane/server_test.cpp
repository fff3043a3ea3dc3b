// The Polvane driver against the real server program: the suite's VISA session to the
// server's socket, a virtual unit with a calibration set of the test model, and the
// frequency and the three components the driver reads, compared with what a plain SCPI
// client sees.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "drivers/polvane/ferrant_1v2.h"
#include "tests/support/driver_library.h"
#include "tests/support/virtual_unit_server.h"

namespace ferrant::platform::visa {
namespace {

TEST(PolvaneServer, SetsTheFrequencyAndReadsTheComponents) {
    test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    test::ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 4500,4700,4900\n:SYSTem:LASer:ENable 1\n"));
    const std::vector<double> all = test::reply_numbers(client.query_until(
        ":MEASure:Efield:ALL?", [](const auto& r) { return test::reply_numbers(r).size() == 4; },
        15000));
    ASSERT_EQ(all.size(), 4u) << server.process().stderr_text();

    test::DriverLibrary library(FERRANT_POLVANE_DRIVER);
    ASSERT_TRUE(library.loaded());
    decltype(&SetFrequency) set_frequency = nullptr;
    decltype(&ReadData) read_data = nullptr;
    ASSERT_TRUE(library.find("SetFrequency", set_frequency));
    ASSERT_TRUE(library.find("ReadData", read_data));

    // The session as the suite opens it.
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(server.port()) + "::SOCKET";
    ASSERT_EQ(viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 1), VI_SUCCESS);

    EXPECT_GE(set_frequency(vi, 1e9), 0);
    EXPECT_EQ(client.query(":SYSTem:FREQuency?"), "1000000000.000");

    double x = 0, y = 0, z = 0;
    std::vector<double> reference;
    // The table for the new frequency may still be on its way; both readers agree once
    // the unit's values have settled.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_GE(read_data(vi, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &x, &y, &z), 0);
        reference = test::reply_numbers(client.query(":MEASure:Efield:ALL?"));
        if (reference.size() == 4 && std::isfinite(x) &&
            std::abs(x - reference[0]) <= 1e-6 * reference[0])
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(reference.size(), 4u);
    EXPECT_NEAR(x, reference[0], 1e-6 * reference[0]);
    EXPECT_NEAR(y, reference[1], 1e-6 * reference[1]);
    EXPECT_NEAR(z, reference[2], 1e-6 * reference[2]);

    viClose(rm);
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace
}  // namespace ferrant::platform::visa
