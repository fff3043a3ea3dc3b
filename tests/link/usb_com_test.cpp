// The unit link against the simulated bus: opening with the serial check and closing,
// register exchanges byte for byte, every failure with its line, and the FIFO drain
// into the receive ring with its chunking and its bound by the ring's free space.
#include <algorithm>
#include <span>
#include <thread>
#include <vector>

#include "platform/ftdi/sim/sample_source.h"
#include "scpi/scpi.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "tests/link/link_fixture.h"

namespace link_test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST_F(LinkTest, OpenSetsUpTheChannelAndCloseReleasesIt) {
    bus("unit 12345\nreg 90 0x5A\n");
    vexa_t& v = make_unit();
    v.ftdiIndex = 4;
    debug_ = DBG_POL;
    const int64_t start = clock_.now_ns();
    CaptureStderr();
    EXPECT_EQ(Vexa_Open(v), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "DEBUG:12345|0:FT_Opened FTDI device list index 4, CI serNo 12345\n");
    EXPECT_EQ(elapsed_ms(start), 500);
    ASSERT_NE(v.ftHandle, nullptr);
    EXPECT_EQ(Vexa_ReadReg(v, 90), 0x5A);  // the channel runs in synchronous FIFO mode
    EXPECT_EQ(Vexa_Close(v), 0);
    EXPECT_EQ(v.ftHandle, nullptr);
    EXPECT_EQ(Vexa_Close(v), 0);  // nothing left to release
    EXPECT_EQ(v.stop.load(), 0);
}

struct OpenRow {
    const char* name;
    const char* bus;
    const char* usbSerial;
    int ciSerial;
    int result;
    const char* log;
};

class OpenCases : public LinkTest, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(OpenCases, ResultAndLine) {
    const OpenRow& row = GetParam();
    bus(row.bus);
    vexa_t& v = make_unit();
    v.usbSerial = row.usbSerial;
    v.ciSerial = row.ciSerial;
    CaptureStderr();
    EXPECT_EQ(Vexa_Open(v), row.result);
    EXPECT_EQ(GetCapturedStderr(), row.log);
    EXPECT_EQ(Vexa_Close(v), 0);
    EXPECT_EQ(v.ftHandle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenCases,
    ::testing::Values(OpenRow{"enumerated_serial", "unit 12345\n", "12345A", 12345, 0, ""},
                      OpenRow{"opened_as_another_unit", "unit 12345\n", "12345A", 12346, -1,
                              "ERROR:12346|0:Vexa_Open:found mismatch between enumerated and "
                              "device serial number for device "
                              "12346|12345, resetting.\n"},
                      OpenRow{"device_reports_another_serial",
                              "unit 12345\nfault wrong-serial 12399A\n", "12345A", 12345, -1,
                              "ERROR:12345|0:Vexa_Open:found mismatch between enumerated and "
                              "device serial number for device "
                              "12345|12399, resetting.\n"},
                      OpenRow{
                          "not_on_the_bus", "unit 12345\n", "54321A", 54321, 1,
                          "ERROR:54321|0:FT_OpenEx failed for FTDI device serial number 54321A\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, CloseReleasesTheHandleWhenAStepFails) {
    vexa_t& v = open_unit("unit 12345\nfault unplug after 0\n");
    CaptureStderr();
    Vexa_WriteReg(v, 28, 1);  // the unit leaves the bus
    EXPECT_EQ(Vexa_Close(v), 1);
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR:12345|0:Vexa_WriteReg, FT_Write failed, 0 of 3 bytes written, exiting...\n"
              "ERROR:12345|0:FT_SetBitMode, Can't set mode\n");
    EXPECT_EQ(v.ftHandle, nullptr);
    EXPECT_EQ(v.stop.load(), 1);
}

TEST_F(LinkTest, RegistersTravelByteExact) {
    vexa_t& v = open_unit("unit 12345\nrevision 10520\nreg 0 0x11\nreg 28 0x77\nreg 127 0x7F\n");
    uint8_t bank[128] = {};
    bank[0] = 0x11;
    bank[6] = 0x18;  // REVISION 10520
    bank[7] = 0x29;
    bank[28] = 0x77;
    bank[127] = 0x7F;
    debug_ = DBG_USB;
    CaptureStderr();
    Vexa_ReadBurst(v);
    EXPECT_EQ(GetCapturedStderr(),
              "DEBUG:12345|0:Vexa_ReadBurst, start\nDEBUG:12345|0:Vexa_ReadBurst, end\n");
    debug_ = 0;
    EXPECT_TRUE(std::equal(bank, bank + 128, v.regs));
    EXPECT_EQ(v.regsFresh, 1);

    CaptureStderr();
    EXPECT_EQ(Vexa_ReadReg(v, 28), 0x77);
    Vexa_WriteReg(v, 28, 0x34);
    Vexa_WriteReg(v, 127, 0x00);
    EXPECT_EQ(Vexa_ReadReg(v, 28), 0x34);
    EXPECT_EQ(v.regs[28], 0x77);  // the mirror follows with the next burst
    Vexa_ReadBurst(v);
    bank[28] = 0x34;
    bank[127] = 0x00;
    EXPECT_TRUE(std::equal(bank, bank + 128, v.regs));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(v.stop.load(), 0);
}

TEST_F(LinkTest, VirtualUnitHasNoChannel) {
    vexa_t& v = make_unit(true);
    CaptureStderr();
    EXPECT_EQ(Vexa_Open(v), 0);
    Vexa_WriteReg(v, 38, 9);
    EXPECT_EQ(Vexa_ReadReg(v, 38), 1);
    EXPECT_EQ(Vexa_Close(v), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(v.regs[38], 0);
    EXPECT_EQ(v.stop.load(), 0);
}

struct FailureRow {
    const char* name;
    const char* faults;
    void (*exchange)(vexa_t&);
    const char* log;
    int64_t waited_ms;  // three read calls of 1 s each when the unit stays silent
};

class Failures : public LinkTest, public ::testing::WithParamInterface<FailureRow> {};

#define UNIT "ERROR:12345|0:"
#define READ_ERROR UNIT "ftdi_read: failed to read\n"

void write_reg(vexa_t& v) {
    Vexa_WriteReg(v, 28, 1);
}
void read_reg(vexa_t& v) {
    EXPECT_EQ(Vexa_ReadReg(v, 28), 0);
}
void read_fifo(vexa_t& v) {
    EXPECT_EQ(Vexa_ReadFifo(v), 0);
}
void read_burst(vexa_t& v) {
    Vexa_ReadBurst(v);
    EXPECT_EQ(v.regsFresh, 0);
    EXPECT_EQ(v.regs[28], 0);  // the mirror keeps what it had
}

TEST_P(Failures, LogAndStopTheUnit) {
    const FailureRow& row = GetParam();
    vexa_t& v = open_unit(std::string("unit 12345\nreg 28 0x77\n") + row.faults);
    const int64_t start = clock_.now_ns();
    CaptureStderr();
    row.exchange(v);
    EXPECT_EQ(GetCapturedStderr(), row.log);
    EXPECT_EQ(elapsed_ms(start), row.waited_ms);
    EXPECT_EQ(v.stop.load(), 1);

    // The unit is not used again: every later exchange fails at once, without a line.
    const int64_t after = clock_.now_ns();
    CaptureStderr();
    write_reg(v);
    read_reg(v);
    read_burst(v);
    read_fifo(v);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(elapsed_ms(after), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Failures,
    ::testing::Values(
        FailureRow{"missing_acknowledge", "fault missing-ack\n", write_reg,
                   UNIT "Vexa_WriteReg, FT_Read failed, 0 of 1 byte read, exiting...\n", 3000},
        FailureRow{"register_write_refused", "fault write-fail\n", write_reg,
                   UNIT "Vexa_WriteReg, FT_Write failed, 0 of 3 bytes written, exiting...\n", 0},
        FailureRow{"read_command_refused", "fault write-fail\n", read_reg,
                   UNIT "Vexa_ReadReg, FT_Write failed, 0 of 2 bytes written, exiting...\n", 0},
        FailureRow{"read_answer_lost", "fault unplug after 1\n", read_reg,
                   READ_ERROR READ_ERROR READ_ERROR UNIT
                   "Vexa_ReadReg, FT_Read failed, 0 of 1 byte read, exiting...\n",
                   0},
        FailureRow{"burst_refused", "fault write-fail\n", read_burst,
                   UNIT "Vexa_ReadBurst, FT_Write failed, 0 of 1 byte written, exiting...\n", 0},
        FailureRow{"short_burst", "fault short-read 5\n", read_burst,
                   UNIT "Vexa_ReadBurst !!!, FT_Read failed, 123 of 128 bytes read, exiting...\n",
                   3000},
        // Part of the bank came, then the unit left: an error call reports no bytes.
        FailureRow{"burst_cut_off", "fault short-read 5\nfault unplug after 2\n", read_burst,
                   READ_ERROR READ_ERROR UNIT
                   "Vexa_ReadBurst !!!, FT_Read failed, 0 of 128 bytes read, exiting...\n",
                   1000},
        FailureRow{"fifo_command_refused", "fault write-fail\n", read_fifo,
                   UNIT "Vexa_ReadFifo, FT_Write failed, 0 of 1 bytes written, exiting...\n", 0},
        FailureRow{"fifo_count_lost", "fault unplug after 1\n", read_fifo,
                   READ_ERROR READ_ERROR READ_ERROR UNIT
                   "Vexa_ReadFifo, FT_Read failed, 0 of 2 bytes read, exiting...\n",
                   0},
        FailureRow{"filler_missing", "fault short-read\n", read_fifo,
                   UNIT "Vexa_ReadFifo, FT_Read failed, 0 of 1 byte read, exiting...\n", 3000}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit with the laser ready whose FIFO fills at 1 KiB per ms in mode 2.
constexpr const char* kStreaming =
    "unit 12345\nreg 5 2\nreg 37 3\nreg 48 2\nrate 1024000\nrssi 1000 2000 3000\n";

// The first `n` bytes the unit of kStreaming sends.
std::vector<uint8_t> stream(size_t n) {
    ferrant::platform::ftdi::sim::SampleSettings settings;
    settings.rssi = {1000, 2000, 3000};
    ferrant::platform::ftdi::sim::SampleSource source(settings);
    std::vector<uint8_t> bytes(n);
    source.generate(bytes, 2);
    return bytes;
}

// The first index where the ring, read from position `from` on, differs from
// `expected`; expected.size() when it holds all of it.
size_t first_difference(const vexa_t& v, int from, std::span<const uint8_t> expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (v.usbFifo[(static_cast<uint32_t>(from) + i) & v.usbFifoMask] != expected[i]) return i;
    }
    return expected.size();
}

class Fifo : public LinkTest {
  protected:
    // Starts the unit's FIFO with any command, then lets `kib` KiB come in.
    void fill(vexa_t& v, int64_t kib) {
        Vexa_ReadReg(v, 0);
        clock_.sleep_ns(kib * 1'000'000 + 500'000);
    }
};

TEST_F(Fifo, CountZeroReadsTheFillerAndCountThreeReads3072Bytes) {
    vexa_t& v = open_unit(kStreaming);
    debug_ = DBG_USB;
    CaptureStderr();
    EXPECT_EQ(Vexa_ReadFifo(v), 0);  // the FIFO starts now, nothing is queued yet
    EXPECT_EQ(GetCapturedStderr(),
              "DEBUG:12345|0:Vexa_ReadFifo, start\nDEBUG:12345|0:Vexa_ReadFifo, end\n");
    debug_ = 0;
    EXPECT_EQ(v.usbFifoWpos, 0);
    clock_.sleep_ns(3'500'000);
    EXPECT_EQ(Vexa_ReadFifo(v), 3072);
    EXPECT_EQ(v.usbFifoWpos, 3072);
    const std::vector<uint8_t> expected = stream(3072);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), v.usbFifo.get()));
    EXPECT_EQ(Vexa_ReadFifo(v), 0);  // still in step: the next answer starts with a count
    EXPECT_EQ(v.stop.load(), 0);
}

TEST_F(Fifo, ChunksEndAtTheRingEnd) {
    vexa_t& v = open_unit(kStreaming);
    const int start = v.usbFifoSize - 50000;
    v.usbFifoWpos = v.usbFifoRpos = start;
    fill(v, 200);
    EXPECT_EQ(Vexa_ReadFifo(v), 204800);
    EXPECT_EQ(v.usbFifoWpos, 154800);  // chunks of 50000, 102400 and 52400 bytes
    const std::vector<uint8_t> expected = stream(204800);
    EXPECT_EQ(first_difference(v, start, expected), expected.size());
    EXPECT_EQ(v.stop.load(), 0);
}

// The last chunk of 52400 bytes comes one byte short; a failing read call after it
// leaves no byte to report. Transfers before the unit leaves: the register read that
// starts the FIFO (2), the command, the count and three chunks (7).
TEST_F(Fifo, ShortChunkStopsTheUnit) {
    struct Row {
        const char* faults;
        const char* log;
    };
    for (const Row& row :
         {Row{"", UNIT "Vexa_ReadFifo, FT_Read failed, 52399 of 52400 bytes read, wpos 102400, "
                       "exiting...\n"},
          Row{"fault unplug after 7\n",
              READ_ERROR READ_ERROR UNIT "Vexa_ReadFifo, FT_Read failed, 0 of 52400 bytes read, "
                                         "wpos 102400, exiting...\n"}}) {
        vexa_t& v = open_unit(std::string(kStreaming) + "fault short-read 1\n" + row.faults);
        v.usbFifoWpos = v.usbFifoRpos = v.usbFifoSize - 50000;
        fill(v, 200);
        CaptureStderr();
        EXPECT_EQ(Vexa_ReadFifo(v), 0);
        EXPECT_EQ(GetCapturedStderr(), row.log);
        EXPECT_EQ(v.stop.load(), 1);
    }
}

#undef READ_ERROR
#undef UNIT

struct OverrunRow {
    const char* name;
    int wpos;
    int unread;  // bytes between the read and the write position that the parser has not taken
    int64_t kib;
    uint32_t placed;
};

class Overrun : public Fifo, public ::testing::WithParamInterface<OverrunRow> {};

// More data than the ring can take: the ring gets what fits, the rest is drained from
// the link and reported, and unparsed data is never overwritten.
TEST_P(Overrun, BoundsDrainsAndReports) {
    const OverrunRow& row = GetParam();
    vexa_t& v = open_unit(std::string(kStreaming) + "depth 65535\n");
    const uint32_t mask = v.usbFifoMask;
    v.usbFifoWpos = row.wpos;
    v.usbFifoRpos = static_cast<int>(
        (static_cast<uint32_t>(row.wpos) - static_cast<uint32_t>(row.unread)) & mask);
    const auto total = static_cast<uint32_t>(row.kib * 1024);
    for (uint32_t i = row.placed; i < total; ++i) v.usbFifo[(row.wpos + i) & mask] = 0xEE;
    fill(v, row.kib);
    CaptureStderr();
    EXPECT_EQ(Vexa_ReadFifo(v), static_cast<int>(row.placed));
    const std::string text = "12345|0:Vexa_ReadFifo, receive ring full, " +
                             std::to_string(total - row.placed) + " of " + std::to_string(total) +
                             " bytes dropped.";
    EXPECT_EQ(GetCapturedStderr(), "WARNING:" + text + "\n");
    ASSERT_EQ(scpi::ErrorCount(scpi_context), 1u);
    const scpi::ErrorEntry event = scpi::ErrorPop(scpi_context);
    EXPECT_EQ(event.code, -200);
    EXPECT_EQ(event.info, text);

    EXPECT_EQ(static_cast<uint32_t>(v.usbFifoWpos), (row.wpos + row.placed) & mask);
    std::vector<uint8_t> expected = stream(row.placed);
    expected.resize(total, 0xEE);
    EXPECT_EQ(first_difference(v, row.wpos, expected), expected.size());
    EXPECT_EQ(Vexa_ReadFifo(v), 0);  // the excess was drained: the link is still in step
    EXPECT_EQ(v.stop.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Overrun,
    ::testing::Values(OverrunRow{"odd_free_space", 1000, 0x2000000 - 2002, 3, 2000},
                      OverrunRow{"whole_ring_into_an_empty_ring", 0, 0, 32768, 0x2000000 - 2}),
    [](const auto& info) { return std::string(info.param.name); });

// An acquisition thread drains the unit while another thread writes a field: every
// exchange keeps the link to itself, so no answer goes to the wrong thread.
TEST_F(LinkTest, ExchangesOfTwoThreadsNeverInterleave) {
    vexa_t& v = open_unit("unit 12345\n");
    std::thread acquisition([&v] {
        for (int i = 0; i < 200; ++i) {
            Vexa_ReadBurst(v);
            Vexa_ReadFifo(v);
        }
    });
    for (int i = 0; i < 200; ++i) Vexa_setRegisterValue(v, regdef::BUFVAL_SOFT, i * 257);
    acquisition.join();
    EXPECT_EQ(v.stop.load(), 0);
    Vexa_ReadBurst(v);
    EXPECT_EQ(Vexa_getRegisterValue(v, regdef::BUFVAL_SOFT), 199 * 257);
}

}  // namespace
}  // namespace link_test
