// The field of a virtual unit read over TCP from the server program with a calibration
// set of the test model: four numbers that the model predicts once the laser is on,
// the frequency setting, and "NAN" for X in a mode that measures Y only.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/virtual_unit_server.h"

namespace {

using ferrant::test::reply_numbers;

TEST(MeasureServer, VirtualUnitAnswersTheCalibratedField) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    ferrant::test::ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 4500,4700,4900\n"));
    EXPECT_EQ(client.query(":MEASure:Efield:ALL?"), "NAN,NAN,NAN,NAN");
    ASSERT_TRUE(client.send(":SYSTem:LASer:ENable 1\n"));
    const std::vector<double> all = reply_numbers(client.query_until(
        ":MEASure:Efield:ALL?", [](const auto& r) { return reply_numbers(r).size() == 4; }, 15000));
    ASSERT_EQ(all.size(), 4u) << server.process().stderr_text();
    // The model's field of the RSSI the unit reports, at the probe's temperature.
    const std::vector<double> rssi = reply_numbers(client.query(":MEASure:RSsi:ALL?"));
    const std::vector<double> celsius = reply_numbers(client.query(":MEASure:ATEMPerature?"));
    ASSERT_EQ(rssi.size(), 3u);
    ASSERT_EQ(celsius.size(), 1u);
    for (int a = 0; a < 3; ++a) {
        const double model =
            ferrant::test::model_field(server.cal_set.model, a, std::round(rssi[a]), 1e8,
                                       ferrant::test::adc_of_celsius(celsius[0]));
        EXPECT_NEAR(20 * std::log10(all[a] / model), 0, 0.1) << "axis " << a;
    }
    EXPECT_NEAR(all[3], std::sqrt(all[0] * all[0] + all[1] * all[1] + all[2] * all[2]),
                1e-3 * all[3]);

    ASSERT_TRUE(client.send(":SYSTem:FREQuency 1e9\n"));
    EXPECT_EQ(client.query(":SYSTem:FREQuency?"), "1000000000.000");
    ASSERT_TRUE(client.send(":SYSTem:MODe 9\n"));
    EXPECT_EQ(client.query(":MEASure:Efield:X?"), "NAN");
    EXPECT_EQ(client.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace
