// The Talvor driver against the real server program with a virtual unit and the model
// calibration set: its own connection for the laser, the values and the settings, and
// the suite's VISA socket session as the link of the _VISA exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/visa/visa.h"
#include "platform/win/message_box.h"
#include "tests/support/virtual_unit_server.h"
#include "tests/talvordrv/driver_host.h"

namespace ferrant::talvor {
namespace {

namespace visa = platform::visa;
namespace win = platform::win;

// A link of the suite over a VISA socket session to the server.
class VisaLink final : public CComm {
  public:
    explicit VisaLink(uint16_t port) : address_("127.0.0.1:" + std::to_string(port)) {
        const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET";
        ok_ = visa::viOpenDefaultRM(&rm_) == visa::VI_SUCCESS &&
              visa::viOpen(rm_, resource.c_str(), visa::VI_NO_LOCK, 0, &vi_) == visa::VI_SUCCESS &&
              visa::viSetAttribute(vi_, visa::VI_ATTR_TMO_VALUE, 5000) == visa::VI_SUCCESS &&
              visa::viSetAttribute(vi_, visa::VI_ATTR_TERMCHAR_EN, 1) == visa::VI_SUCCESS;
    }
    ~VisaLink() override {
        if (rm_ != visa::VI_NULL) visa::viClose(rm_);
    }
    bool ok() const { return ok_; }

    void Write(const char* command) override {
        const std::string line = std::string(command) + "\n";
        visa::ViUInt32 written = 0;
        visa::viWrite(vi_, reinterpret_cast<visa::ViConstBuf>(line.data()),
                      visa::ViUInt32(line.size()), &written);
    }
    int ReadRaw(char* buffer, bool, int max) override {
        visa::ViUInt32 got = 0;
        if (visa::viRead(vi_, reinterpret_cast<visa::ViPBuf>(buffer), visa::ViUInt32(max), &got) <
            0)
            got = 0;
        buffer[got] = '\0';
        return int(got);
    }
    void Slot7() override {}
    void Close() override { ++closes; }
    std::string GetAddress() override { return address_; }

    int closes = 0;

  private:
    std::string address_;
    visa::ViSession rm_ = visa::VI_NULL;
    visa::ViSession vi_ = visa::VI_NULL;
    bool ok_ = false;
};

TEST(TalvorServer, SwitchesTheLaserOnReadsTheFieldAndSetsFrequencyAndMode) {
    test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    test::ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 4500,4700,4900\n"));

    DriverHost host;
    ASSERT_TRUE(host.load());
    const DriverEntries& d = host.entries;
    VisaLink link(server.port());
    ASSERT_TRUE(link.ok());

    EXPECT_EQ(d.laser_on(&link, 0), 1);
    EXPECT_EQ(client.query(":SYSTem:LASer:RDY?"), "1");

    // Values come once the first fills are through; they settle, and then the driver and a
    // plain client read the same.
    std::vector<double> all = test::reply_numbers(client.query_until(
        ":MEASure:Efield:ALL?",
        [](const auto& r) {
            auto n = test::reply_numbers(r);
            return n.size() == 4 &&
                   std::all_of(n.begin(), n.end(), [](double v) { return std::isfinite(v); });
        },
        15000));
    ASSERT_EQ(all.size(), 4u) << server.process().stderr_text();
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_EQ(d.read(&link, ""), 1) << server.process().stderr_text();
        all = test::reply_numbers(client.query(":MEASure:Efield:ALL?"));
        if (all.size() == 4 && std::isfinite(d.value(1)) &&
            std::abs(d.value(1) - all[0]) <= 1e-6 * std::abs(all[0]))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(all.size(), 4u);
    for (int axis = 1; axis <= 3; ++axis)
        EXPECT_NEAR(d.value(axis), all[size_t(axis - 1)], 1e-6 * std::abs(all[size_t(axis - 1)]));
    EXPECT_NEAR(d.value(0), std::hypot(d.value(1), d.value(2), d.value(3)), 1e-9 * d.value(0));
    EXPECT_GT(d.value(0), 0.0);

    EXPECT_EQ(d.send(&link, ":SYSTem:FREQuency 1e9"), 1);
    EXPECT_EQ(client.query(":SYSTem:FREQuency?"), "1000000000.000");
    EXPECT_EQ(d.set_mode_visa(&link, "3"), 1);
    EXPECT_EQ(client.query(":MEASure:MODe?"), "3");
    EXPECT_TRUE(win::recorded_message_boxes().empty());

    // No trigger was set up, so no record is done.
    EXPECT_EQ(d.check_trig_stat_visa(&link, "0"), 0);
    auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No trigger data\nCheck trigger settings");

    // With the laser off the server answers NAN.
    win::record_message_boxes(true);
    ASSERT_TRUE(client.send(":SYSTem:LASer:ENable 0\n"));
    auto x = client.query_until(
        ":MEASure:Efield:X?", [](const auto& r) { return r == "NAN"; }, 15000);
    ASSERT_EQ(x, "NAN");
    EXPECT_EQ(d.read(&link, ""), 0);
    boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Communication problem !!!\nIp: " + link.GetAddress());

    EXPECT_EQ(d.termination_visa(&link, "0"), 1);
    EXPECT_EQ(link.closes, 1);
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace
}  // namespace ferrant::talvor
