// The Polvane driver against the real server program: the suite's VISA session to the
// server's socket, a virtual unit with a calibration set of the test model, and the
// frequency and the three components the driver reads, compared with what a plain SCPI
// client sees.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/polvane/ferrant_1v2.h"
#include "tests/support/cal_set.h"
#include "tests/support/running_server.h"

namespace ferrant::platform::visa {
namespace {

TEST(PolvaneServer, SetsTheFrequencyAndReadsTheComponents) {
    test::TempDir dirs;
    dirs.write("empty.bus", "");
    std::string error;
    ASSERT_TRUE(test::write_cal_folder(
        dirs.path() / "cal", 1, test::make_cal_set(test::default_cal_set(1, test::ExtForm::None)),
        &error))
        << error;
    test::RunningServer server(FERRANT_SERVER_BINARY,
                               "cal_path=" + (dirs.path() / "cal").string() + "\n", {},
                               {"FERRANT_FTDI=sim:" + (dirs.path() / "empty.bus").string()});
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    auto client = server.client();
    ASSERT_TRUE(
        client->send(":VIRTual:CONnect 7\n:VIRTual:CW 4500,4700,4900\n:SYSTem:LASer:ENable 1\n"));
    std::vector<double> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((all = test::reply_numbers(client->query(":MEASure:Efield:ALL?"))).size() != 4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(all.size(), 4u) << server.process->stderr_text();

    void* library = dlopen(FERRANT_POLVANE_DRIVER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto set_frequency = reinterpret_cast<decltype(&SetFrequency)>(dlsym(library, "SetFrequency"));
    auto read_data = reinterpret_cast<decltype(&ReadData)>(dlsym(library, "ReadData"));
    ASSERT_NE(set_frequency, nullptr);
    ASSERT_NE(read_data, nullptr);

    // The session as the suite opens it.
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(server.port) + "::SOCKET";
    ASSERT_EQ(viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 1), VI_SUCCESS);

    EXPECT_GE(set_frequency(vi, 1e9), 0);
    EXPECT_EQ(client->query(":SYSTem:FREQuency?"), "1000000000.000");

    double x = 0, y = 0, z = 0;
    std::vector<double> reference;
    // The table for the new frequency may still be on its way; both readers agree once
    // the unit's values have settled.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_GE(read_data(vi, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &x, &y, &z), 0);
        reference = test::reply_numbers(client->query(":MEASure:Efield:ALL?"));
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
    dlclose(library);
    client->send("*EXIT\n");
    EXPECT_EQ(server.process->wait_exit(20000), 0) << server.process->stderr_text();
}

}  // namespace
}  // namespace ferrant::platform::visa
