// The driver class with the sample configuration against the real server program: a
// virtual unit with the model calibration set, the suite's sequence of Check, Initialize,
// frequency and Measure, compared with what a plain SCPI client reads, and with the laser
// off no value at all; and one session per
// instance, closed at release.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "tests/support/virtual_unit_server.h"
#include "tests/vantor/fake_host.h"

namespace ferrant::test {
namespace {

class VantorServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        ASSERT_TRUE(server.ready());
        std::filesystem::copy_file(FERRANT_VANTOR_CONFIG, host.files.path() / "ferrant.cfg");
        host.files.write("devices.ini", "[Probe]\nGenericCfgFile=" +
                                            (host.files.path() / "ferrant.cfg").string() + "\n");
        host.device_list.device.visa_address =
            "TCPIP0::127.0.0.1::" + std::to_string(server.port()) + "::SOCKET";
    }
    // Named, Status 1 and checked.
    void connect(Instance& instance) {
        instance.device().put_Name("Probe");
        instance.device().put_Status(1);
        instance.device().Check();
    }
    FakeHost host;
    VirtualUnitServer server{FERRANT_SERVER_BINARY, {.calibrated = true}};
};

TEST_F(VantorServer, MeasuresWhatTheServerReports) {
    ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 4500,4700,4900\n"));
    Instance instance(host);
    connect(instance);
    ASSERT_EQ(instance.device().get_Status(), 1) << server.process().stderr_text();
    EXPECT_NE(instance.device().get_Info()[2].find("Ferrant"), std::string::npos);
    instance.device().Initialize();
    instance.probe().put_Frequency(1e9);

    double value = 0;
    std::array<double, 4> axes{};
    std::vector<double> reference;
    // The table for the new frequency may still be on its way; the two readers agree once
    // the unit's values have settled.
    for (int attempt = 0; attempt < 50; ++attempt) {
        try {
            instance.probe().Measure(value);
        } catch (const ComError& error) {
            // "NAN" values until the unit has its first reading.
            EXPECT_EQ(error.description().rfind("Invalid Measurement Result!", 0), 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        axes = instance.probe().get_AxisResult();
        reference = reply_numbers(client.query(":MEASure:Efield:ALL?"));
        if (reference.size() == 4 && std::isfinite(value) && value > 0 &&
            std::abs(value - reference[3]) <= 1e-6 * reference[3])
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(client.query(":SYSTem:FREQuency?"), "1000000000.000");
    ASSERT_EQ(reference.size(), 4u);
    EXPECT_NEAR(value, reference[3], 1e-6 * reference[3]);
    EXPECT_EQ(axes[0], value);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(axes[i], reference[i - 1], 1e-6 * reference[i - 1]);

    instance.device().StopTest();
    std::string failure;
    // The unit stops sending values shortly after the laser goes off.
    for (int attempt = 0; attempt < 50 && failure.empty(); ++attempt) {
        try {
            instance.probe().Measure(value);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } catch (const ComError& error) {
            EXPECT_EQ(error.number(), 4012);
            failure = error.description();
        }
    }
    // The server answers four "NAN" then, which is no measured value.
    EXPECT_EQ(failure, "Invalid Measurement Result!\r\nNAN,NAN,NAN,NAN\r\n");
}

TEST_F(VantorServer, ReleaseClosesTheSession) {
    // More instances, one after the other, than the server has client slots.
    for (int i = 0; i < 40; ++i) {
        Instance instance(host);
        connect(instance);
        ASSERT_EQ(instance.device().get_Status(), 1) << i;
    }
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace
}  // namespace ferrant::test
