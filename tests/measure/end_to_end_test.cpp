// The field of a virtual unit read over TCP from the server program with a calibration
// set of the test model: four numbers that the model predicts once the laser is on,
// the frequency setting, and "NAN" for X in a mode that measures Y only.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cal_set.h"
#include "tests/support/running_server.h"

namespace {

TEST(MeasureServer, VirtualUnitAnswersTheCalibratedField) {
    ferrant::test::TempDir dirs;
    dirs.write("empty.bus", "");
    const ferrant::test::CalSetSpec spec =
        ferrant::test::default_cal_set(1, ferrant::test::ExtForm::None);
    std::string error;
    ASSERT_TRUE(ferrant::test::write_cal_folder(dirs.path() / "cal", 1,
                                                ferrant::test::make_cal_set(spec), &error))
        << error;
    ferrant::test::RunningServer server(
        FERRANT_SERVER_BINARY, "cal_path=" + (dirs.path() / "cal").string() + "\n", {},
        {"FERRANT_FTDI=sim:" + (dirs.path() / "empty.bus").string()});
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    auto client = server.client();
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(client->send(":VIRTual:CONnect 7\n"));
    ASSERT_TRUE(client->send(":VIRTual:CW 4500,4700,4900\n"));
    EXPECT_EQ(client->query(":MEASure:Efield:ALL?"), "NAN,NAN,NAN,NAN");
    ASSERT_TRUE(client->send(":SYSTem:LASer:ENable 1\n"));
    std::vector<double> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((all = ferrant::test::reply_numbers(client->query(":MEASure:Efield:ALL?"))).size() !=
               4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(all.size(), 4u) << server.process->stderr_text();
    // The model's field of the RSSI the unit reports, at the probe's temperature.
    const std::vector<double> rssi =
        ferrant::test::reply_numbers(client->query(":MEASure:RSsi:ALL?"));
    const std::vector<double> celsius =
        ferrant::test::reply_numbers(client->query(":MEASure:ATEMPerature?"));
    ASSERT_EQ(rssi.size(), 3u);
    ASSERT_EQ(celsius.size(), 1u);
    for (int a = 0; a < 3; ++a) {
        const double model = ferrant::test::model_field(spec.model, a, std::round(rssi[a]), 1e8,
                                                        ferrant::test::adc_of_celsius(celsius[0]));
        EXPECT_NEAR(20 * std::log10(all[a] / model), 0, 0.1) << "axis " << a;
    }
    EXPECT_NEAR(all[3], std::sqrt(all[0] * all[0] + all[1] * all[1] + all[2] * all[2]),
                1e-3 * all[3]);

    ASSERT_TRUE(client->send(":SYSTem:FREQuency 1e9\n"));
    EXPECT_EQ(client->query(":SYSTem:FREQuency?"), "1000000000.000");
    ASSERT_TRUE(client->send(":SYSTem:MODe 9\n"));
    EXPECT_EQ(client->query(":MEASure:Efield:X?"), "NAN");
    EXPECT_EQ(client->query(":SYSTem:ERRor?"), "0,\"No error\"");
    client->send("*EXIT\n");
    EXPECT_EQ(server.process->wait_exit(20000), 0) << server.process->stderr_text();
}

}  // namespace
