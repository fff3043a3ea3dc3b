// Channel A: the link commands against the register bank, the laser rule, the FIFO
// stream and its time-outs on the fake clock, and the injected faults.
#include <thread>

#include "platform/ftdi/sim/sample_source.h"
#include "tests/ftdi/sim_fixture.h"

namespace ferrant::platform::ftdi::test {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

class Link : public SimBusTest {
  protected:
    // Sends a command and returns what arrives before the time-out, so the result can be shorter
    // than `answer`. Tests of missing and cut answers rely on that.
    std::vector<uint8_t> ask(FT_HANDLE h, const std::vector<uint8_t>& command, size_t answer) {
        send(h, command);
        return receive(h, answer);
    }
    // Announced KiB of a FIFO read; the data stays queued, a filler byte is read.
    uint32_t fifo_count(FT_HANDLE h) {
        std::vector<uint8_t> count = ask(h, {0x80}, 2);
        EXPECT_EQ(count.size(), 2u);
        // The count comes low byte first and in KiB. An incomplete count is treated as 0.
        uint32_t kib = count.size() == 2 ? count[0] | (count[1] << 8) : 0;
        // A count of 0 is followed by one filler byte. Left unread, it would be taken for the
        // first byte of the next answer.
        if (kib == 0) {
            EXPECT_EQ(receive(h, 1).size(), 1u);
        }
        return kib;
    }
};

// Bytes sent on channel A and the exact bytes expected back, with a name that GoogleTest prints
// for the row.
struct LinkRow {
    const char* name;
    std::vector<uint8_t> sent;
    std::vector<uint8_t> answer;
    friend void PrintTo(const LinkRow& row, std::ostream* os) { *os << row.name; }
};

class LinkCommands : public Link,
                     public ::testing::WithParamInterface<std::tuple<LinkRow, bool>> {};

// Each row runs once as one write and once a byte per write.
TEST_P(LinkCommands, AnswerByteExact) {
    const auto& [row, split] = GetParam();
    load("unit 12345\nrevision 10519\nreg 90 0x5A\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    // Split writes check that the link keeps a half-received command, such as 0x20 without its
    // register and value, from one write to the next.
    if (split)
        for (uint8_t b : row.sent) send(h, {b});
    else
        send(h, row.sent);
    // The extra byte in the request catches answers that are too long.
    EXPECT_EQ(receive(h, row.answer.size() + 1), row.answer) << row.name;
    FT_Close(h);
}

// Combine pairs the 7 rows with both values of `split`, which gives 14 tests. A register write is
// answered with the value sent, even where the register does not take it: writing 0x00 to register
// 6 returns 0x00, yet reading it back still gives 0x17, the low byte of 10519.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkCommands,
    ::testing::Combine(
        ::testing::Values(
            LinkRow{"read register", {0x40, 90}, {0x5A}},
            LinkRow{"read REVISION", {0x40, 6, 0x40, 7}, {0x17, 0x29}},
            LinkRow{"write, acknowledge, read back", {0x20, 28, 0x34, 0x40, 28}, {0x34, 0x34}},
            LinkRow{"REVISION is the FPGA's", {0x20, 6, 0x00, 0x40, 6}, {0x00, 0x17}},
            LinkRow{"beyond the bank", {0x40, 200}, {0x00}},
            LinkRow{"empty FIFO: count 0 and a filler", {0x80}, {0x00, 0x00, 0x00}},
            LinkRow{"unknown bytes are ignored", {0x11, 0xFF, 0x40, 90}, {0x5A}}),
        ::testing::Bool()));

TEST_F(Link, BurstReadsTheWholeBank) {
    load("unit 12345\nrevision 10519\nreg 0 0x11\nreg 90 0x5A\nreg 127 0x7F\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    std::vector<uint8_t> bank = ask(h, {0x60}, 128);
    ASSERT_EQ(bank.size(), 128u);
    EXPECT_EQ(bank[0], 0x11);
    EXPECT_EQ(bank[6] | (bank[7] << 8), 10519);
    EXPECT_EQ(bank[90], 0x5A);
    EXPECT_EQ(bank[127], 0x7F);
    auto regs = state("12345").registers;
    // The bytes checked above are spot values at both ends and in between; this compares all 128
    // with the unit's own register bank.
    EXPECT_TRUE(std::equal(bank.begin(), bank.end(), regs.begin()));
}

TEST_F(Link, AnswersOnlyInSynchronousFifoMode) {
    load("unit 12345\nreg 90 0x5A\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_RESET);
    int64_t start = clock_.now_ns();
    EXPECT_TRUE(ask(h, {0x40, 90}, 1).empty());
    // The read waits for its full time-out, measured on the fake clock, so the test does not take
    // a real second.
    EXPECT_EQ(clock_.now_ns() - start, kSecond);
    ASSERT_EQ(FT_SetBitMode(h, 0xFF, FT_BITMODE_SYNC_FIFO), FT_OK);
    EXPECT_EQ(ask(h, {0x40, 90}, 1), std::vector<uint8_t>{0x5A});
}

TEST_F(Link, LaserBecomesReadyAfterItsDelay) {
    load("unit 12345\nreg 38 5\nlaser-delay 2000\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    // Setting bit 0 of register 37 starts the delay.
    ASSERT_EQ(ask(h, {0x20, 37, 0x01}, 1).size(), 1u);
    // 1999 ms and then 1 ms more bracket the 2000 ms delay. Before it ends register 5 reads 0x00
    // and register 37 only the bit written; after it they read 0x02 and 0x03, and register 48 has
    // taken the 5 held in register 38.
    clock_.advance_ms(1999);
    EXPECT_EQ(ask(h, {0x40, 5, 0x40, 37}, 2), (std::vector<uint8_t>{0x00, 0x01}));
    clock_.advance_ms(1);
    EXPECT_EQ(ask(h, {0x40, 5, 0x40, 37, 0x40, 48}, 3), (std::vector<uint8_t>{0x02, 0x03, 0x05}));
    // The value written has bit 1 set, but the register reads 0x00 afterwards: a write cannot set
    // that bit, and clearing bit 0 takes the ready state away at once.
    ASSERT_EQ(ask(h, {0x20, 37, 0x02}, 1).size(), 1u);  // POWER_CTRL off; TOK is the unit's
    EXPECT_EQ(ask(h, {0x40, 5, 0x40, 37}, 2), (std::vector<uint8_t>{0x00, 0x00}));
}

// The word the test unit below sends at position i of its stream (noise 0, mode 2).
uint16_t expected_word(size_t i) {
    // A frame is 8 header words and 4 samples of 3 words each, 20 words in all. It must agree with
    // "frame 4" in kStreamingUnit.
    constexpr size_t kFrame = 8 + 3 * 4;
    size_t frame = i / kFrame;
    size_t k = i % kFrame;
    // The top four bits number the header words from 8 to F. The first holds the frame counter,
    // which is 12 bits wide and returns to 0 after 4095; the words that follow hold the accel
    // values 1, 2, 3, and the last one holds probe 77.
    const uint16_t lf[8] = {static_cast<uint16_t>(0x8000 | (frame & 0xFFF)),
                            0x9001,
                            0xA002,
                            0xB003,
                            0xC000 | 2344,
                            0xD202,
                            0xE000 | 2460,
                            0xF000 | 77};
    if (k < 8) return lf[k];
    // The third word of each sample also carries bit 0x4000.
    const uint16_t samples[3] = {1000, 2000, 3000 | 0x4000};
    return samples[(k - 8) % 3];
}

// Registers 5 and 37 start with the values they have once the laser is ready, so the stream can
// begin without waiting for the laser delay.
constexpr const char* kStreamingUnit =
    "unit 12345\nreg 5 2\nreg 37 3\nreg 38 2\nreg 48 2\nprobe 77\naccel 1 2 3\nrssi 1000 2000 "
    "3000\nframe 4\n";

TEST_F(Link, FifoFillsAtItsRateWithFramesOfWords) {
    load(kStreamingUnit);
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    EXPECT_EQ(ask(h, {0x80}, 3), (std::vector<uint8_t>{0, 0, 0}));  // the FIFO starts now
    std::vector<uint8_t> stream;
    for (int pass = 0; pass < 2; ++pass) {
        clock_.advance_ms(100);
        uint32_t kib = fifo_count(h);
        // 1200000 bytes are 1171 KiB with 896 bytes left over. The remainder stays in the FIFO, so
        // the second pass has 1200896 bytes and announces 1172 KiB.
        EXPECT_EQ(kib, pass == 0 ? 1171u : 1172u);  // 12 MB/s: 1200000 bytes per 100 ms
        for (uint32_t left = kib * 1024; left > 0;) {
            uint32_t chunk = std::min<uint32_t>(left, 102400);
            std::vector<uint8_t> data = receive(h, chunk);
            ASSERT_EQ(data.size(), chunk);
            stream.insert(stream.end(), data.begin(), data.end());
            left -= chunk;
        }
    }
    // The first pass ends in the middle of a frame (1199104 bytes are 29977.6 frames of 40 bytes),
    // so a word lost or repeated between the passes would shift everything after it.
    for (size_t i = 0; i < stream.size() / 2; ++i)
        ASSERT_EQ(stream[2 * i] | (stream[2 * i + 1] << 8), expected_word(i)) << "word " << i;
}

TEST_F(Link, ShortFifoReadEndsAtTheTimeout) {
    load(kStreamingUnit);
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    // The first count command starts the FIFO; time that passes before it would add no data.
    fifo_count(h);
    clock_.advance_ms(10);
    uint32_t kib = fifo_count(h);
    // 10 ms at 12 MB/s are 120000 bytes, which is 117 KiB and 192 bytes.
    ASSERT_EQ(kib, 117u);
    int64_t start = clock_.now_ns();
    // The 100 extra bytes are not served from the unannounced remainder, so the read ends at its
    // time-out with just the announced data.
    EXPECT_EQ(receive(h, kib * 1024 + 100).size(), kib * 1024);
    EXPECT_EQ(clock_.now_ns() - start, kSecond);
}

TEST_F(Link, FifoKeepsNoMoreThanItsDepth) {
    load("unit 12345\nreg 5 2\nreg 37 3\ndepth 64\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    fifo_count(h);
    clock_.advance_ms(1000);
    // One second produces about 12 MB, far more than the 64 KiB depth, and the count stops at that
    // depth.
    EXPECT_EQ(fifo_count(h), 64u);
}

// A probe mode with its words per sample and the mode words expected in two successive frames.
struct FrameRow {
    uint8_t mode;
    size_t words_per_sample;
    uint16_t first_mode_word;
    uint16_t second_mode_word;
    friend void PrintTo(const FrameRow& row, std::ostream* os) { *os << "mode " << int{row.mode}; }
};

class FrameShape : public ::testing::TestWithParam<FrameRow> {};

// The mode word and the sample words by probe mode; combined modes alternate sub-modes.
TEST_P(FrameShape, FollowsTheMode) {
    const FrameRow& row = GetParam();
    sim::SampleSettings settings;
    // Two samples per frame keep the buffer small; generating two frames is enough to see
    // sub-modes alternate.
    settings.frame = 2;
    settings.rssi = {1, 2, 3};
    sim::SampleSource source(settings);
    size_t frame_words = 8 + 2 * row.words_per_sample;
    // Two frames of two-byte words, hence four bytes for each word of a frame.
    std::vector<uint8_t> bytes(4 * frame_words);
    source.generate(bytes, row.mode);
    auto word = [&](size_t i) {
        return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    EXPECT_EQ(word(5), row.first_mode_word);
    EXPECT_EQ(word(frame_words + 5), row.second_mode_word);
    if (row.words_per_sample == 1) {
        // A one-word sample carries the second rssi value, and since it is also the last word of
        // its sample it has bit 0x4000 set.
        EXPECT_EQ(word(8), 2 | 0x4000);
    } else {
        EXPECT_EQ(word(8), 1);
        EXPECT_EQ(word(9), 2);
        EXPECT_EQ(word(10), 3 | 0x4000);
    }
}

// Modes 5 and 9 change the mode word from one frame to the next, while modes 2 and 8 repeat it.
INSTANTIATE_TEST_SUITE_P(Rows, FrameShape,
                         ::testing::Values(FrameRow{2, 3, 0xD202, 0xD202},
                                           FrameRow{5, 3, 0xD215, 0xD225},
                                           FrameRow{8, 1, 0xD240, 0xD240},
                                           FrameRow{9, 1, 0xD251, 0xD261}));

TEST_F(Link, MissingAcknowledgeTimesOut) {
    load("unit 12345\nfault missing-ack after 2\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    // Each write and each read counts as one transfer, starting at 0, so "after 2" spares this
    // exchange and hits the next one.
    EXPECT_EQ(ask(h, {0x20, 28, 0x34}, 1).size(), 1u);  // transfers 0 and 1
    int64_t start = clock_.now_ns();
    EXPECT_TRUE(ask(h, {0x20, 29, 0x12}, 1).empty());
    EXPECT_EQ(clock_.now_ns() - start, kSecond);
    EXPECT_EQ(state("12345").registers[29], 0x12);  // the write itself took place
}

TEST_F(Link, ShortReadCutsBurstAndFifoAnswers) {
    load("unit 12345\nreg 5 2\nreg 37 3\ndepth 64\nfault short-read 5\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    // The two count bytes arrive whole even with this fault; only what follows them is cut.
    EXPECT_EQ(ask(h, {0x80}, 3).size(), 2u);  // count 0, no filler
    EXPECT_EQ(ask(h, {0x60}, 128).size(), 123u);
    uint32_t kib = fifo_count(h);
    EXPECT_EQ(kib, 64u);  // the time-outs let the FIFO fill to its depth
    // The count still announces the full amount, so a reader sees the fault only as 5 bytes
    // missing from the data.
    EXPECT_EQ(receive(h, kib * 1024).size(), kib * 1024 - 5);
}

TEST_F(Link, WriteFailsOnTheFaultyChannelOnly) {
    load("unit 12345\nfault write-fail B after 1\n");
    FT_HANDLE a = open("12345A", FT_BITMODE_SYNC_FIFO);
    FT_HANDLE b = open("12345B", FT_BITMODE_MPSSE);
    uint8_t byte = 0x87;
    uint32_t written = 99;
    EXPECT_EQ(FT_Write(b, &byte, 1, &written), FT_OK);  // transfer 0
    EXPECT_EQ(FT_Write(b, &byte, 1, &written), FT_IO_ERROR);
    EXPECT_EQ(written, 0u);
    // Channel A still answers, so the failure belongs to the channel and not to the unit.
    EXPECT_EQ(ask(a, {0x40, 6}, 1).size(), 1u);
}

TEST_F(Link, WrongSerialIsReportedForTheOpenChannel) {
    load("unit 12345\nfault wrong-serial 12346A\n");
    // Opening still goes by the real serial; the fault changes only what the open handle reports.
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    char serial[kSerialLength];
    ASSERT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, serial, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(serial, "12346A");
}

TEST_F(Link, UnplugAfterTransfersAndPlugBack) {
    load("unit 12345\nreg 90 0x5A\nfault unplug after 4\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    EXPECT_EQ(ask(h, {0x40, 90}, 1).size(), 1u);
    EXPECT_EQ(ask(h, {0x20, 90, 0x5B}, 1).size(), 1u);  // four transfers
    uint8_t byte = 0x60;
    uint32_t n = 0;
    EXPECT_EQ(FT_Write(h, &byte, 1, &n), FT_IO_ERROR);
    // Setting time-outs moves no data, yet it fails as well: the loss of the unit affects other
    // calls on the handle, not just transfers.
    EXPECT_EQ(FT_SetTimeouts(h, 1, 1), FT_IO_ERROR);
    ASSERT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    // Both channels leave the list together, because the unit is unplugged as a whole.
    EXPECT_EQ(n, 0u);
    FT_HANDLE other = nullptr;
    EXPECT_EQ(FT_OpenEx("12345A", FT_OPEN_BY_SERIAL_NUMBER, &other), FT_DEVICE_NOT_FOUND);
    // Closing works on a handle whose unit is gone, so a caller can clean up in the usual way
    // after an I/O error.
    EXPECT_EQ(FT_Close(h), FT_OK);

    ASSERT_TRUE(bus_->set_plugged("12345", true));
    ASSERT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(n, 2u);
    h = open("12345A", FT_BITMODE_SYNC_FIFO);
    EXPECT_EQ(ask(h, {0x40, 90}, 1), std::vector<uint8_t>{0x5B});  // the unit kept its bank
}

TEST_F(Link, UnplugOnCommandInvalidatesOpenHandles) {
    load("unit 12345\n");
    FT_HANDLE h = open("12345A", FT_BITMODE_SYNC_FIFO);
    ASSERT_TRUE(bus_->set_plugged("12345", false));
    uint8_t byte = 0;
    uint32_t n = 0;
    EXPECT_EQ(FT_Read(h, &byte, 1, &n), FT_IO_ERROR);
    ASSERT_TRUE(bus_->set_plugged("12345", true));
    // Plugging the unit back in does not revive the old handle. The error changes from I/O error
    // to invalid handle, and the caller has to open the channel again.
    EXPECT_EQ(FT_Read(h, &byte, 1, &n), FT_INVALID_HANDLE);
    EXPECT_FALSE(bus_->set_plugged("999", false));
}

// Two acquisition threads drain their units while the main thread enumerates.
TEST_F(Link, UnitsRunInParallel) {
    load("unit 1\nreg 5 2\nreg 37 3\nunit 2\nreg 5 2\nreg 37 3\n");
    // ASSERT macros return from the enclosing function, which must return void; in this lambda a
    // failure ends only the loop of its own thread.
    auto drain = [](const char* serial) {
        FT_HANDLE h = nullptr;
        ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(h, 1000, 1000), FT_OK);
        ASSERT_EQ(FT_SetBitMode(h, 0xFF, FT_BITMODE_SYNC_FIFO), FT_OK);
        std::vector<uint8_t> buffer(102400);
        for (int i = 0; i < 200; ++i) {
            os::clock().sleep_ns(1'000'000);
            uint8_t command = 0x80;
            uint32_t n = 0;
            ASSERT_EQ(FT_Write(h, &command, 1, &n), FT_OK);
            uint8_t count[2];
            ASSERT_EQ(FT_Read(h, count, 2, &n), FT_OK);
            ASSERT_EQ(n, 2u);
            uint32_t left = (count[0] | (count[1] << 8)) * 1024u;
            if (left == 0) {
                // The filler byte after a zero count has to be read here too, or the next count
                // would be off by one byte.
                ASSERT_EQ(FT_Read(h, count, 1, &n), FT_OK);
            }
            while (left > 0) {
                uint32_t chunk = std::min<uint32_t>(left, static_cast<uint32_t>(buffer.size()));
                ASSERT_EQ(FT_Read(h, buffer.data(), chunk, &n), FT_OK);
                // The count promised this data, so a read shorter than the chunk is an error and
                // not a reason to try again.
                ASSERT_EQ(n, chunk);
                left -= chunk;
            }
        }
        FT_Close(h);
    };
    std::thread one(drain, "1A");
    std::thread two(drain, "2A");
    for (int i = 0; i < 200; ++i) {
        uint32_t n = 0;
        EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
        // Enumeration has to keep listing both channels of both units while two of those channels
        // are open and streaming.
        EXPECT_EQ(n, 4u);
    }
    // Both threads must end before the test returns: destroying a joinable std::thread terminates
    // the program, and the fixture's bus is still in use until then.
    one.join();
    two.join();
}

}  // namespace
}  // namespace ferrant::platform::ftdi::test
