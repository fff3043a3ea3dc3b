// The emulator in-process, driven pass by pass on the fake clock: the port search, the
// replies byte by byte, the one-second deadline that never holds the pass, framing
// (split, short and unterminated frames), the address hand-shake and closing.
#include "server/link/emulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "server/link/fifo_parser.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "tests/emulator/parameter_block.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pty.h"
#include "tests/support/server_process.h"
#include "tests/support/synthetic_lut.h"

namespace {

using ferrant::test::TerminalEnd;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int b : values) out += static_cast<char>(b);
    return out;
}

class Emulator : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        savePath_ = dir_.path().string();
        unit_.ciSerial = 7;
        unit_.savePath = &savePath_;
        unit_.comPort = &comPort_;
        unit_.emuLock = &emuLock_;
        unit_.fpSerial = 1;
    }
    void TearDown() override { emuClose(unit_); }

    // Opens the emulator and the client's end of its port.
    void open() {
        CaptureStderr();
        ASSERT_EQ(emuOpen(unit_), 0) << GetCapturedStderr();
        GetCapturedStderr();
        client_ = ferrant::test::open_terminal(port_path(), true);
        ASSERT_TRUE(client_.is_open());
    }
    std::string port_path() const { return (dir_.path() / unit_.emu->portName).string(); }

    // Sends `request`, lets one pass take it and another one a second later answer it.
    std::string ask(const std::string& request, size_t replyBytes) {
        send(request);
        clock_.advance_ms(1000);
        emuRead(unit_);
        return client_.read(replyBytes, replyBytes == 0 ? 50 : 1000);
    }
    // Writes `text` and runs passes until the line has stayed empty for 20 ms: bytes
    // reach the server's end of a pseudo-terminal a moment after the write.
    void send(const std::string& text) {
        EXPECT_TRUE(client_.write(text));
        for (int idle = 0; idle < 20; usleep(1000)) {
            const long n = ferrant::platform::serial::bytes_waiting(unit_.emu->port);
            idle = n > 0 ? 0 : idle + 1;
            if (n > 0) emuRead(unit_);
        }
    }
    ferrant::test::FakeClock clock_;
    ferrant::test::TempDir dir_;
    std::string savePath_;
    std::string comPort_ = "10";
    std::mutex emuLock_;
    vexa_t unit_;
    TerminalEnd client_;
};

struct OpenRow {
    friend void PrintTo(const OpenRow& row, std::ostream* os) { *os << row.name; }
    const char* name;
    const char* comPort;
    std::vector<const char*> taken;
    const char* port;  // empty: no port
    const char* log;
};

class PortSearch : public Emulator, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(PortSearch, FirstFreeNameFromTheIniValue) {
    const OpenRow& row = GetParam();
    comPort_ = row.comPort;
    for (const char* name : row.taken)
        std::filesystem::create_symlink("/dev/null", dir_.path() / name);
    CaptureStderr();
    EXPECT_EQ(emuOpen(unit_), *row.port ? 0 : 1);
    EXPECT_EQ(GetCapturedStderr(), row.log);
    ASSERT_TRUE(unit_.emu);
    EXPECT_EQ(unit_.emu->portName, row.port);
    if (*row.port) {
        EXPECT_EQ(std::filesystem::read_symlink(dir_.path() / row.port), unit_.emu->port.slaveName);
    }
    CaptureStderr();
    emuClose(unit_);
    EXPECT_EQ(GetCapturedStderr(), *row.port ? std::string(row.port) + " closed\n" : "");
    EXPECT_FALSE(unit_.emu);
    for (const char* name : row.taken) EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / name));
    if (*row.port) {
        EXPECT_FALSE(std::filesystem::is_symlink(dir_.path() / row.port));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PortSearch,
    ::testing::Values(
        OpenRow{"first_free", "10", {}, "COM10", "EP602 emulator for FP #1 ready on COM10\n"},
        OpenRow{"taken_goes_up",
                "10",
                {"COM10", "COM11"},
                "COM12",
                "EP602 emulator for FP #1 ready on COM12\n"},
        OpenRow{"not_a_number_starts_at_10",
                "x",
                {},
                "COM10",
                "EP602 emulator for FP #1 ready on COM10\n"},
        OpenRow{"last_name", "255", {}, "COM255", "EP602 emulator for FP #1 ready on COM255\n"},
        OpenRow{"search_ends_after_255",
                "254",
                {"COM254", "COM255"},
                "",
                "ERROR:7|1:emuOpen():no free port name from COM254 to COM255.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Emulator, MissingSaveFolderFailsWithALogLine) {
    savePath_ = (dir_.path() / "gone").string();
    CaptureStderr();
    EXPECT_EQ(emuOpen(unit_), 1);
    EXPECT_NE(GetCapturedStderr().find("ERROR:7|1:emuOpen():error creating "), std::string::npos);
    EXPECT_EQ(unit_.emu->portName, "");
}

struct ReplyRow {
    friend void PrintTo(const ReplyRow& row, std::ostream* os) { *os << row.name; }
    const char* name;
    const char* request;
    std::string reply;
};

class Replies : public Emulator, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(Replies, ByteExact) {
    unit_.efield[0] = 1.5f;
    unit_.efield[1] = -2.0f;
    unit_.efield[2] = 100.0f;
    unit_.adcTemp = 2344;  // 40 degrees
    unit_.probeVoltage = 2460;
    unit_.fpSerial = 123456;
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string& reply = GetParam().reply;
    EXPECT_EQ(ask(GetParam().request, reply.size()), reply);
    EXPECT_EQ(client_.read_some(20), "") << "nothing more";
}

std::string serial_reply() {
    std::string s = "s3456S00000";
    s.resize(33, '\0');
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Replies,
    ::testing::Values(
        ReplyRow{
            "field", "#00?A*",
            bytes({'A', 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0xC8, 0x42})},
        // 2.25 + 4 + 10000
        ReplyRow{"field_squared", "#00?T*", bytes({'T', 0x00, 0x59, 0x1C, 0x46})},
        ReplyRow{"temperature", "#00?t*", bytes({'t', 0x02, 0xD1})},
        ReplyRow{"battery", "#00?b*", bytes({'b', 0x01, 0xD5})},
        ReplyRow{"serial", "#00?s*", serial_reply()},
        ReplyRow{"date_without_table", "#00?p*", "p01/70;"},
        ReplyRow{"version", "#00?v*", "vEP602:1.12 01/70;"},
        ReplyRow{"frequency_without_table", "#00k10000*", bytes({'k', 0x00, 0x00, 0xC8, 0x42})},
        ReplyRow{"frequency_beyond_int", "#00k4000000000*",
                 bytes({'k', 0x80, 0x96, 0x18, 0x4C})},  // 4e7 MHz, no wrap
        ReplyRow{"frequency_not_a_number", "#00kx*", bytes({'k', 0x00, 0x00, 0xC8, 0x42})},
        ReplyRow{"filter", "#00f3*", "f3"}, ReplyRow{"filter_unknown_digit", "#00f9*", "f9"},
        ReplyRow{"echo", "#00e*", "e"}, ReplyRow{"unknown_query", "#00?x*", ""},
        ReplyRow{"query_without_character", "#00?*", ""}, ReplyRow{"unknown_command", "#00z*", ""},
        ReplyRow{"connect_is_silent", "#00@c*", ""},
        ReplyRow{"address_without_connect", "#00@I12*", "ERR"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter block with the date "dd.mm.yy" and a zero at 212, before the name.
TEST_F(Emulator, ParameterBlock) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(ask("#00?P*", 384), emulator_test::parameter_block("01.01.70"));
}

// With a valid table the date is the in-house calibration's, or the external one's
// when the selected external mode has one.
TEST_F(Emulator, CalibrationDate) {
    ferrant::test::push_newest_lut(unit_.corr, ferrant::test::synthetic_lut(1, 1e8, 2344));
    const uint64_t inHouse = 2082844800ull + 1482278400;  // 21 December 2016
    unit_.corr.calTimestamp = &inHouse;
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(ask("#00?p*", 7), "p12/16;");
    EXPECT_EQ(ask("#00?P*", 384), emulator_test::parameter_block("21.12.16"));
    cal_x_m_t external;
    external.timestamp = 2082844800ull + 1530403200;  // 1 July 2018
    unit_.corr.extMode = &external;
    EXPECT_EQ(ask("#00?v*", 18), "vEP602:1.12 07/18;");
    unit_.corr.extMode = nullptr;
    unit_.corr.calTimestamp = nullptr;
}

TEST_F(Emulator, FilterDigitSetsTheLowPass) {
    unit_.actMode = 0;
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(ask("#00f3*", 2), "f3");
    EXPECT_EQ(unit_.lpFrequency, 4.7);
    EXPECT_EQ(unit_.lpCoeff, eB1Calc(unit_, 4.7));
    ASSERT_EQ(ask("#00f8*", 2), "f8");
    EXPECT_EQ(unit_.lpFrequency, 4.7);
    ASSERT_EQ(ask("#00f7*", 2), "f7");
    EXPECT_EQ(unit_.lpFrequency, 2.3);
}

// The reply goes out a second after the '*' and not before; the pass that waits for it
// never sleeps, and frames that came together are answered together.
TEST_F(Emulator, ReplyDeadlineNeverHoldsThePass) {
    ASSERT_NO_FATAL_FAILURE(open());
    const int64_t start = clock_.now_ns();
    send("#00e*#00e*#00e*");
    EXPECT_EQ(clock_.now_ns(), start);
    clock_.advance_ms(999);
    emuRead(unit_);
    EXPECT_EQ(client_.read_some(20), "");
    clock_.advance_ms(1);
    emuRead(unit_);
    EXPECT_EQ(client_.read(3), "eee");
    EXPECT_EQ(clock_.now_ns(), start + 1'000'000'000);
}

// Beyond the frames that may wait at once the rest wait in the receive buffer and are
// taken, and answered, as room comes; none is lost.
TEST_F(Emulator, FloodOfFramesIsAnsweredInTurn) {
    ASSERT_NO_FATAL_FAILURE(open());
    std::string flood;
    for (size_t i = 0; i < kEmuPendingMax + 44; ++i) flood += "#00e*";
    send(flood);
    clock_.advance_ms(1000);
    emuRead(unit_);
    EXPECT_EQ(client_.read(kEmuPendingMax), std::string(kEmuPendingMax, 'e'));
    EXPECT_EQ(client_.read_some(20), "");
    clock_.advance_ms(1000);
    emuRead(unit_);
    EXPECT_EQ(client_.read(44), std::string(44, 'e'));
}

// A frame split over two reads counts from its '*'.
TEST_F(Emulator, SplitFrameIsAnsweredOnceComplete) {
    ASSERT_NO_FATAL_FAILURE(open());
    send("#00?");
    clock_.advance_ms(600);
    send("t*");
    clock_.advance_ms(600);
    emuRead(unit_);
    EXPECT_EQ(client_.read_some(20), "");
    clock_.advance_ms(400);
    emuRead(unit_);
    EXPECT_EQ(client_.read(3).substr(0, 1), "t");
}

// Frames shorter than address and command are ignored; bytes before a '#' are skipped;
// each '#' before a '*' starts a frame of its own.
TEST_F(Emulator, ShortFramesAndNoiseAreSkipped) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(ask("*#*#0*#00*noise#00e*", 2), "e");
    EXPECT_EQ(ask("#0#00e*", 2), "e");
}

// A full receive buffer without '*' keeps only what follows its last '#', so the
// emulator goes on listening; without any '#' it is emptied.
TEST_F(Emulator, FullBufferWithoutFrameEndDoesNotDeafen) {
    ASSERT_NO_FATAL_FAILURE(open());
    CaptureStderr();
    send(std::string(4096, 'x'));
    EXPECT_EQ(ask("#00e*", 1), "e");
    send(std::string(3000, 'x') + "#00?" + std::string(1092, 'y'));
    send("#00e*");
    clock_.advance_ms(1000);
    emuRead(unit_);
    EXPECT_EQ(client_.read(1), "e");
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("WARNING:7|1:emuRead(), receive buffer full without a frame end, 4096 bytes "
                       "dropped.\n"),
              std::string::npos);
    EXPECT_NE(log.find("3000 bytes dropped.\n"), std::string::npos) << log;
}

// "@c" then "@I" within a second sets the address; from then on only frames for that
// address are answered. Later than a second, or beyond 99, the answer is "ERR".
TEST_F(Emulator, AddressHandshake) {
    ASSERT_NO_FATAL_FAILURE(open());
    send("#00@c*");
    clock_.advance_ms(1001);
    EXPECT_EQ(ask("#00@I12*", 3), "ERR");
    send("#00@c*");
    clock_.advance_ms(1000);
    EXPECT_EQ(ask("#00@I100*", 3), "ERR");
    send("#00@c*");
    clock_.advance_ms(500);
    EXPECT_EQ(ask("#00@I12*", 3), "I12");
    EXPECT_EQ(unit_.emu->address, 12);
    EXPECT_EQ(ask("#00e*", 0), "");
    EXPECT_EQ(ask("#13e*", 0), "");
    EXPECT_EQ(ask("#12e*", 1), "e");
}

// A peer that never reads fills the line: only the first failed write of a run is logged,
// then its count once writes work again or the port closes.
TEST_F(Emulator, FailedWritesAreLoggedOnceThenCounted) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Fills the line to the client until even single bytes have been refused for a
    // while: the terminal takes bytes in a moment after a write.
    const auto fill_the_line = [&] {
        for (const size_t size : {1024, 1}) {
            const std::string block(size, 'x');
            for (int refused = 0; refused < 5; usleep(2000)) {
                const bool taken =
                    ferrant::platform::serial::write_some(unit_.emu->port, block) > 0;
                refused = taken ? 0 : refused + 1;
            }
        }
    };
    const auto twenty_replies = [&] {
        std::string requests;
        for (int i = 0; i < 20; ++i) requests += "#00e*";
        send(requests);
        clock_.advance_ms(1000);
        emuRead(unit_);
    };
    const std::string failed = "ERROR:7|1:emuWrite():error writing to COM10\n";
    const std::string counted = "ERROR:7|1:emuWrite():20 writes to COM10 failed in a row\n";
    fill_the_line();
    CaptureStderr();
    twenty_replies();
    EXPECT_EQ(GetCapturedStderr(), failed);

    while (!client_.read_some(50).empty()) {
    }
    CaptureStderr();
    EXPECT_EQ(ask("#00e*", 1), "e");
    EXPECT_EQ(GetCapturedStderr(), counted);
    CaptureStderr();
    EXPECT_EQ(ask("#00e*", 1), "e");
    EXPECT_EQ(GetCapturedStderr(), "") << "the run is over";

    fill_the_line();
    CaptureStderr();
    twenty_replies();
    emuClose(unit_);
    EXPECT_EQ(GetCapturedStderr(), failed + counted + "COM10 closed\n");
}

TEST_F(Emulator, TrafficLinesUnderTheDebugBits) {
    std::atomic<int> debug{0x4 | 0x8};
    unit_.debugFlags = &debug;
    ASSERT_NO_FATAL_FAILURE(open());
    CaptureStderr();
    ask("x#00?b\x01*", 3);
    EXPECT_EQ(GetCapturedStderr(), "EMU recv: #00?b.*\nEMU send: b.2\" HEX: \"62 01 32 \n");
}

}  // namespace
