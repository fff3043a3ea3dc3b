// The emulator in the server program: a calibrated virtual unit in mode 1 appears as an
// EP602 on the port in the save folder (COM10 taken, so COM11), which a client opens
// raw at 9600 8N1; the replies byte by byte, the frequency and filter requests seen
// over SCPI, the address hand-shake, a split frame, and the port going with the mode.
#include <gtest/gtest.h>
#include <termios.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator/parameter_block.h"
#include "tests/support/pty.h"
#include "tests/support/virtual_unit_server.h"

namespace {

using ferrant::test::reply_numbers;

float float_at(const std::string& bytes, size_t at) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<uint8_t>(bytes[at + i]);
    return std::bit_cast<float>(bits);
}

// Opens the port raw at 9600 8N1, as an EP602 program does.
ferrant::test::TerminalEnd open_port(const std::filesystem::path& link) {
    ferrant::test::TerminalEnd port = ferrant::test::open_terminal(link.string(), true);
    if (!port.is_open()) return port;
    termios t = port.mode();
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8;
    if (tcsetattr(port.fd(), TCSANOW, &t) != 0) return {};
    return port;
}

bool eventually(const std::function<bool()>& done, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(EmulatorServer, VirtualUnitAnswersAsAnEp602) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    const std::filesystem::path folder = server.process().program().parent_path();
    std::filesystem::create_symlink("/dev/null", folder / "COM10");
    ferrant::test::ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 4500,4700,4900\n:SYSTem:MODe 1\n"));
    ASSERT_TRUE(client.send(":SYSTem:FREQuency 1e9\n:SYSTem:LASer:ENable 1\n"));
    const std::filesystem::path link = folder / "COM11";
    ASSERT_TRUE(eventually([&] { return std::filesystem::is_symlink(link); }))
        << server.process().stderr_text();
    EXPECT_TRUE(server.process().wait_stderr("EP602 emulator for FP #1 ready on COM11\n"));
    const std::vector<double> field = reply_numbers(client.query_until(
        ":MEASure:Efield:ALL?", [](const auto& r) { return reply_numbers(r).size() == 4; }, 15000));
    ASSERT_EQ(field.size(), 4u) << server.process().stderr_text();

    const ferrant::test::TerminalEnd port = open_port(link);
    ASSERT_TRUE(port.is_open());
    ASSERT_TRUE(port.write("#00?A*#00?T*#00?t*#00?b*#00?s*#00?P*"));
    const std::string replies = port.read(13 + 5 + 3 + 3 + 33 + 384, 5000);
    ASSERT_EQ(replies.size(), 441u);
    EXPECT_EQ(replies[0], 'A');
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(float_at(replies, 1 + 4 * a), field[a], 1e-3 * field[a]);
    EXPECT_EQ(replies[13], 'T');
    EXPECT_NEAR(float_at(replies, 14), field[3] * field[3], 1e-3 * field[3] * field[3]);
    EXPECT_EQ(replies.substr(18, 6),
              "t\x02\xD1"
              "b\x01\xD5");
    std::string serial = "s0001S00000";
    serial.resize(33, '\0');
    EXPECT_EQ(replies.substr(24, 33), serial);
    const std::string block = replies.substr(57);
    const std::string date = block.substr(204, 8);
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d\.\d\d\.\d\d)"))) << date;
    EXPECT_EQ(block, emulator_test::parameter_block(date));

    // Frequency in units of 10 kHz and the filter digit, as the SCPI side sees them.
    ASSERT_TRUE(port.write("#00k10000*#00f3*"));
    EXPECT_EQ(port.read(7, 5000), std::string("k\x00\x00\xC8\x42"
                                              "f3",
                                              7));
    EXPECT_EQ(client.query(":SYSTem:FREQuency?"), "100000000.000");
    EXPECT_EQ(reply_numbers(client.query(":MEASure:Efield:LPFrequency?")),
              std::vector<double>{4.7});

    // A frame split over two writes; its reply a second after the '*'.
    ASSERT_TRUE(port.write("#00?"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto star = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.write("t*"));
    EXPECT_EQ(port.read(3, 5000), "t\x02\xD1");
    EXPECT_GE(std::chrono::steady_clock::now() - star, std::chrono::milliseconds(950));

    // The address hand-shake: within a second "I12", and then only #12 is answered.
    ASSERT_TRUE(port.write("#00@c*"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(port.write("#00@I12*"));
    EXPECT_EQ(port.read(3, 5000), "I12");
    ASSERT_TRUE(port.write("#00e*#12e*"));
    EXPECT_EQ(port.read(2, 2500), "e");
    ASSERT_TRUE(port.write("#12@c*"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(port.write("#12@I05*"));
    EXPECT_EQ(port.read(3, 5000), "ERR");

    ASSERT_TRUE(client.send(":SYSTem:MODe 0\n"));
    EXPECT_TRUE(server.process().wait_stderr("COM11 closed\n"));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::is_symlink(link); }));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "COM10"));
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace
