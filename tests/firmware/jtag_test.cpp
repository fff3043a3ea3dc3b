// The revision check over channel A and the FPGA upload over channel B against the
// simulated bus: whole uploads, failing ones, the MPSSE bytes of the bit queue (seen
// through a backend that records every write), TDO read-back positions and the polling
// back-off on the fake clock.
#include "server/link/jtag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ftdi/backend.h"
#include "platform/ftdi/ftdi.h"
#include "platform/ftdi/sim/fpga_image.h"
#include "platform/ftdi/sim/sim_bus.h"
#include "server/link/vexa.h"
#include "tests/support/fake_clock.h"

namespace {

namespace ftdi = ferrant::platform::ftdi;
namespace sim = ftdi::sim;
namespace image = sim::image;
using Bytes = std::vector<uint8_t>;

// What the setup callback must send, in this order and as a single write, before the first clock.
const Bytes kSetupBytes = {0x86, 0x00, 0x00, 0x80, 0x08, 0x0B, 0x85};

// Copies nothing: the string has to outlive every use of the span.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Forwards every operation to the simulated bus and keeps a copy of every write; with
// `mute` set, reads bring nothing.
struct Recorder {
    // The backend that does the real work; its own state pointer goes with its operations.
    ftdi::Backend inner;
    std::mutex mutex;
    std::vector<Bytes> writes;
    // Atomic because the read hook looks at it without taking the mutex.
    std::atomic<bool> mute{false};

    // Empties the record as it returns it, so each expectation sees only the writes since the
    // previous call.
    std::vector<Bytes> take() {
        std::lock_guard lock(mutex);
        return std::exchange(writes, {});
    }
};

// `self` is the pointer installed along with `kRecordingOps`, so these operations may only ever be
// paired with a Recorder.
Recorder& rec(void* self) {
    return *static_cast<Recorder*>(self);
}
// The wrapped operations need their own state, not the recorder, so each forwarded call swaps the
// pointer.
void* in(void* self) {
    return rec(self).inner.self.get();
}
const ftdi::BackendOps& ops(void* self) {
    return *rec(self).inner.ops;
}

// Lambdas without captures turn into plain function pointers, so all state arrives through `self`.
// Only `write` and `read` do more than pass the call on. Designated initialisers must keep the
// order in which the members are declared.
constexpr ftdi::BackendOps kRecordingOps{
    .list_devices = [](void* s, uint32_t* c) { return ops(s).list_devices(in(s), c); },
    .create_device_info_list = [](void* s,
                                  uint32_t* c) { return ops(s).create_device_info_list(in(s), c); },
    .get_device_info_list = [](void* s, ftdi::FT_DEVICE_LIST_INFO_NODE* n,
                               uint32_t* c) { return ops(s).get_device_info_list(in(s), n, c); },
    .open_by_serial = [](void* s, std::string_view serial,
                         ftdi::FT_HANDLE* h) { return ops(s).open_by_serial(in(s), serial, h); },
    .open_by_index = [](void* s, int i,
                        ftdi::FT_HANDLE* h) { return ops(s).open_by_index(in(s), i, h); },
    .get_device_info = [](void* s, ftdi::FT_HANDLE h,
                          ftdi::DeviceInfo* i) { return ops(s).get_device_info(in(s), h, i); },
    .set_timeouts = [](void* s, ftdi::FT_HANDLE h, uint32_t r,
                       uint32_t w) { return ops(s).set_timeouts(in(s), h, r, w); },
    .get_bit_mode = [](void* s, ftdi::FT_HANDLE h,
                       uint8_t* m) { return ops(s).get_bit_mode(in(s), h, m); },
    .set_bit_mode = [](void* s, ftdi::FT_HANDLE h, uint8_t mask,
                       uint8_t m) { return ops(s).set_bit_mode(in(s), h, mask, m); },
    .set_latency_timer = [](void* s, ftdi::FT_HANDLE h,
                            uint8_t ms) { return ops(s).set_latency_timer(in(s), h, ms); },
    .purge = [](void* s, ftdi::FT_HANDLE h, uint32_t m) { return ops(s).purge(in(s), h, m); },
    .write =
        [](void* s, ftdi::FT_HANDLE h, std::span<const uint8_t> d, uint32_t* w) {
            {
                // The inner scope frees the lock before the call is forwarded, so the simulated
                // write never runs under it.
                std::lock_guard lock(rec(s).mutex);
                // The bytes are copied, since the span need not outlive the call, and copied
                // before forwarding, so a write that fails is recorded too.
                rec(s).writes.emplace_back(d.begin(), d.end());
            }
            return ops(s).write(in(s), h, d, w);
        },
    .read =
        [](void* s, ftdi::FT_HANDLE h, std::span<uint8_t> d, uint32_t* r) {
            // Zero bytes with FT_OK is what a port with nothing to deliver looks like. An error
            // code would end the read at once and never reach the polling.
            if (rec(s).mute) {
                *r = 0;
                return ftdi::FT_OK;
            }
            return ops(s).read(in(s), h, d, r);
        },
    .reset_device = [](void* s, ftdi::FT_HANDLE h) { return ops(s).reset_device(in(s), h); },
    .close = [](void* s, ftdi::FT_HANDLE h) { return ops(s).close(in(s), h); },
};

// Holds one unit with serial 12345, the simulated bus it is found on, and the fake clock. Tests
// describe a bus as text, run the code under test on `unit_` and then look at the bus from outside
// through `bus_`.
class Firmware : public testing::Test {
  protected:
    void SetUp() override {
        unit_.usbSerial = "12345A";
        unit_.serialText = "12345";
        unit_.ciSerial = 12345;
        unit_.debugFlags = &debug_;
    }
    void TearDown() override {
        std::string error;
        // The backend is shared by the whole process, so it is selected anew here and this test's
        // bus does not stay behind for the next one.
        ftdi::select_backend("", &error);
    }

    // May be called repeatedly within a test; each call puts a fresh bus in place of the one
    // before. A description that cannot be used is reported with the bus's own error text.
    void load(std::string_view text) {
        std::string error;
        bus_ = sim::install(text, &error);
        ASSERT_TRUE(bus_) << error;
    }

    // The bus `text` behind a recorder.
    Recorder& load_recorded(std::string_view text) {
        // The bus has to be loaded first: that installs it bare, and the recorder around the same
        // bus then takes its place. The backend shares ownership of the recorder, so the returned
        // reference is good for as long as this backend stays installed.
        load(text);
        auto recorder = std::make_shared<Recorder>();
        recorder->inner = sim::make_backend(bus_);
        ftdi::install_backend(ftdi::Backend{&kRecordingOps, recorder});
        return *recorder;
    }

    // The revision lies in registers 6 and 7, low byte first: 10520 is 0x2918, so register 6 holds
    // 0x18 and register 7 holds 0x29.
    uint16_t revision() const {
        auto regs = bus_->inspect("12345").value().registers;
        return static_cast<uint16_t>(regs[6] | regs[7] << 8);
    }

    // True when the channel at `index` is free again.
    static bool can_open(int index) {
        // Each unit takes two indexes, channel A and then B, so 0 and 1 belong to the first unit
        // and 3 is B of the second. The probe closes what it opened, so it leaves the channel free
        // itself.
        ftdi::FT_HANDLE h = nullptr;
        if (ftdi::FT_Open(index, &h) != ftdi::FT_OK) return false;
        return ftdi::FT_Close(h) == ftdi::FT_OK;
    }

    // Plays `svf` on the unit and hands back everything printed meanwhile in `log`, whether the
    // upload succeeds or not.
    int upload(const std::string& svf, std::string* log) {
        testing::internal::CaptureStderr();
        int rc = jtag_write(unit_, bytes_of(svf));
        *log = testing::internal::GetCapturedStderr();
        return rc;
    }

    // Pauses in the code under test pass on this clock, so long waits cost no real time and can be
    // measured exactly.
    ferrant::test::FakeClock clock_;
    // Declared before `unit_`, which points to it, and therefore destroyed after it.
    std::atomic<int> debug_{0};
    vexa_t unit_;
    std::shared_ptr<sim::Bus> bus_;
};

struct RevisionRow {
    const char* name;
    const char* bus;
    // 0 when the revisions agree and 1 when the image is to be written, which includes every case
    // where the revision could not be read. -1 means the device has another serial number, and
    // then the unit is stopped as well.
    int result;
    bool stopped;
    const char* log;  // a line the check prints, "" for none
    friend void PrintTo(const RevisionRow& row, std::ostream* os) { *os << row.name; }
};

class RevisionCheck : public Firmware, public testing::WithParamInterface<RevisionRow> {};

TEST_P(RevisionCheck, ComparesAndClosesTheChannel) {
    const RevisionRow& row = GetParam();
    load(row.bus);
    // With this bit on, the "same" row also shows that equal revisions print nothing, and the
    // "older" row gets its DEBUG line.
    debug_ = 0x4000;  // fw
    testing::internal::CaptureStderr();
    EXPECT_EQ(newFirmwareToWrite(unit_, 10520), row.result);
    std::string log = testing::internal::GetCapturedStderr();
    if (*row.log == '\0') {
        EXPECT_EQ(log, "");
    } else {
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
    }
    EXPECT_EQ(unit_.stop.load(), row.stopped ? 1 : 0);
    // Holds for the failing rows too: whichever step gives up, the handle is closed and cleared,
    // so the upload that may follow finds the device free.
    EXPECT_EQ(unit_.ftHandle, nullptr);
    EXPECT_TRUE(can_open(0));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RevisionCheck,
    testing::Values(
        RevisionRow{"same", "unit 12345\nrevision 10520\n", 0, false, ""},
        RevisionRow{"older", "unit 12345\nrevision 10519\n", 1, false,
                    "DEBUG:12345|0: CI revision 10519 != 10520 server revision\n"},
        RevisionRow{"other serial", "unit 12345\nfault wrong-serial 12346A\n", -1, true,
                    "found mismatch between enumerated and device serial number"},
        RevisionRow{"write fails", "unit 12345\nfault write-fail A\n", 1, false,
                    "Test CI firmware of CI 12345, FT_Write failed, 0 of 1 byte written\n"},
        RevisionRow{"bank short", "unit 12345\nfault short-read 1\n", 1, false,
                    "Test CI firmware of CI 12345, FT_Read failed, 127 of 128 bytes read, "
                    "exiting...\n"},
        RevisionRow{"unit missing", "unit 999\n", 1, false, "FT_OpenEx failed"}));

TEST_F(Firmware, UploadBringsTheUnitToTheImageRevision) {
    load("unit 777\nrevision 10000\nunit 12345\nrevision 10519\n");  // B is the fourth node
    std::string log;
    ASSERT_EQ(upload(image::svf(10520, image::kDefaultPayloadSize), &log), 0);
    // Compared whole, so a clean upload prints its ten progress steps and no other line.
    EXPECT_EQ(log, "Programming FPGA: 10% 20% 30% 40% 50% 60% 70% 80% 90% 100%\n");
    EXPECT_EQ(revision(), 10520);
    EXPECT_EQ(bus_->inspect("12345")->fpga_status, image::kStatusDone);
    // The first unit on the bus keeps its revision, so the upload went to the unit with the right
    // serial and not just to the first channel B.
    auto other = bus_->inspect("777").value().registers;
    EXPECT_EQ(other[6] | other[7] << 8, 10000);
    EXPECT_TRUE(can_open(3));
    // The check over channel A now reads the new revision and asks for no further upload.
    EXPECT_EQ(newFirmwareToWrite(unit_, 10520), 0);
}

TEST_F(Firmware, DamagedImageFailsItsStatusCheck) {
    load("unit 12345\nrevision 10519\n");
    std::string svf = image::svf(10520, 4000);
    // One payload digit changed: the image's checksum no longer holds.
    size_t data = svf.find(" TDI (\n", svf.find("RUNTEST 1.00E-02 SEC;")) + 7;
    // The search starts at the RUNTEST line to pass over earlier scans, and the 7 is the length of
    // " TDI (\n", so `data` is the first payload digit. One hex digit replaces another, so the
    // text stays valid SVF and plays on until the device's status is compared.
    svf[data + 100] = svf[data + 100] == '0' ? '1' : '0';
    std::string log;
    EXPECT_EQ(upload(svf, &log), 1);
    EXPECT_TRUE(log.starts_with("Programming FPGA: 10%")) << log;
    EXPECT_NE(log.find("TDO mismatch"), std::string::npos) << log;
    // The error line names the player's source file, never the folder it was built in.
    EXPECT_NE(log.find("\n[player.cpp:"), std::string::npos) << log;
    EXPECT_EQ(log.find('/'), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("Error while playing SVF.\n")) << log;
    // The failed image must not take effect: the unit still reports its old revision, and channel
    // B is free for another attempt.
    EXPECT_EQ(revision(), 10519);
    EXPECT_TRUE(can_open(1));
}

TEST_F(Firmware, UploadWithoutChannelOrImageFails) {
    struct Row {
        const char* bus;
        std::string svf;
        const char* line;
    };
    const std::string svf = image::svf(10520, 100);
    // The rows fail at opening the channel, at the first write after it, and at an image without
    // content. The last shows that an empty image counts as an error and not as an upload with
    // nothing to do.
    for (const Row& row : {Row{"unit 999\n", svf, "FT_Open failed\n"},
                           Row{"unit 12345\nfault write-fail B\n", svf,
                               "FT_Write failed. Interface setup failed.\n"},
                           Row{"unit 12345\n", "", "Error while playing SVF.\n"}}) {
        load(row.bus);
        std::string log;
        EXPECT_EQ(upload(row.svf, &log), 1) << row.bus;
        EXPECT_TRUE(log.starts_with(row.line)) << log;
        EXPECT_TRUE(log.ends_with("Error while playing SVF.\n")) << log;
        // Matters most for the row whose write fails, where the channel is already open when setup
        // gives up and has to be closed again.
        EXPECT_TRUE(can_open(1)) << row.bus;
    }
}

// Clocks: {TMS, TDI} per entry (TDI -1 undriven), and the commands they must become.
struct EncodingRow {
    const char* name;
    std::vector<std::pair<int, int>> clocks;
    // Each inner vector is one whole write to the backend, which may hold several MPSSE commands.
    std::vector<Bytes> commands;
    friend void PrintTo(const EncodingRow& row, std::ostream* os) { *os << row.name; }
};

// Takes one character per clock from each string; `tdi` must be at least as long as `tms`, and '-'
// in it stands for undriven.
std::vector<std::pair<int, int>> clocks(std::string_view tms, std::string_view tdi) {
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < tms.size(); ++i) {
        out.emplace_back(tms[i] - '0', tdi[i] == '-' ? -1 : tdi[i] - '0');
    }
    return out;
}

class Encoding : public Firmware, public testing::WithParamInterface<EncodingRow> {};

// After one TMS-low clock the port holds TMS 0; then the row's clocks are queued and
// flushed by a synchronising last clock.
TEST_P(Encoding, QueueBecomesMpsseCommands) {
    const EncodingRow& row = GetParam();
    Recorder& recorder = load_recorded("unit 12345\n");
    jtag_user_t u;
    u.vexa = &unit_;
    // The callbacks reach the unit through `h.user`, so `u` has to stay alive until shutdown.
    svf::Host h = jtag_host(u);
    ASSERT_EQ(h.setup(h.user), 0);
    // Taking the setup bytes here also empties the record, which keeps them out of the comparisons
    // below.
    EXPECT_EQ(recorder.take(), std::vector<Bytes>{kSetupBytes});
    EXPECT_GE(h.pulse_tck(h.user, 0, -1, -1, true), 0);
    EXPECT_EQ(recorder.take(), (std::vector<Bytes>{{0x6E, 0x00, 0x80, 0x87}}));
    for (size_t i = 0; i < row.clocks.size(); ++i) {
        // Only the last clock synchronises. Writes that leave earlier, because the queue had to be
        // split, are still in the record and are compared in order.
        bool last = i + 1 == row.clocks.size();
        int rc = h.pulse_tck(h.user, row.clocks[i].first, row.clocks[i].second, -1, last);
        EXPECT_GE(rc, 0);
    }
    EXPECT_EQ(recorder.take(), row.commands);
    EXPECT_EQ(h.shutdown(h.user), 0);
}

// Bits are packed first clock lowest, so TDI 10110010 becomes 0x4D, and lengths are sent less one.
// In a TMS run TDI has a single level, held in bit 7: three high clocks give 0x8F with TDI high
// and 0x0F with it low. In the second row TDI falls after one high clock, so the run ends there
// and the other two clocks go out as TDI bits while TMS stays high. An undriven TDI is sent as 1
// in a TMS run and as 0 among TDI bits.
INSTANTIATE_TEST_SUITE_P(
    Rows, Encoding,
    testing::Values(EncodingRow{"tms change after the 8th, one tdi level",
                                clocks("00000000111", "10110010111"),
                                {{0x39, 0x00, 0x00, 0x4D, 0x87}, {0x6E, 0x02, 0x8F, 0x87}}},
                    EncodingRow{"tms change after the 8th, tdi changes in the tms run",
                                clocks("00000000111", "10110010100"),
                                {{0x39, 0x00, 0x00, 0x4D, 0x87},
                                 {0x6E, 0x00, 0x83, 0x87},
                                 {0x3B, 0x01, 0x00, 0x87}}},
                    EncodingRow{"tms run with tdi low",
                                clocks("00000000111", "10110010000"),
                                {{0x39, 0x00, 0x00, 0x4D, 0x87}, {0x6E, 0x02, 0x0F, 0x87}}},
                    EncodingRow{"tms run without tdi",
                                clocks("00000000101", "10110010---"),
                                {{0x39, 0x00, 0x00, 0x4D, 0x87}, {0x6E, 0x02, 0x8D, 0x87}}},
                    EncodingRow{"whole bytes and rest bits in one command",
                                clocks("00000000000000000000", "11110000000011111010"),
                                {{0x39, 0x01, 0x00, 0x0F, 0xF0, 0x3B, 0x03, 0x05, 0x87}}},
                    EncodingRow{"tms run of at most six, then the held level as tdi bits",
                                clocks("1111111", "-------"),
                                {{0x6E, 0x05, 0xFF, 0x87}, {0x3B, 0x00, 0x00, 0x87}}}));

// The IDCODE shifted out of Shift-DR with every bit checked. The clocks are sent as a
// TMS run (into Shift-DR and the first three bits), a TDI run of whole bytes and four
// bits, and a last TMS run; a wrong expectation in any of them fails the check.
TEST_F(Firmware, TdoIsCheckedAtEachBitPosition) {
    // -1 flips nothing. The others place one wrong bit in each part: bits 0 to 2 end the first TMS
    // run, 3 to 26 are the three whole bytes, 27 to 30 the four single bits, and 31 is the last
    // TMS run.
    for (int flipped : {-1, 1, 10, 28, 31}) {
        SCOPED_TRACE(flipped);
        load("unit 12345\n");
        jtag_user_t u;
        u.vexa = &unit_;
        svf::Host h = jtag_host(u);
        ASSERT_EQ(h.setup(h.user), 0);
        // Five high clocks reset the TAP from any state, and the reset selects the IDCODE
        // register. Then 0, 1, 0, 0 leads through idle, Select-DR and Capture-DR into Shift-DR.
        // None of these clocks synchronises, so they are still queued when the checked bits
        // follow.
        for (int tms : {1, 1, 1, 1, 1, 0, 1, 0, 0}) h.pulse_tck(h.user, tms, -1, -1, false);
        int rc = 0;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 32; ++i) {
            // The IDCODE comes out lowest bit first, so clock `i` expects bit `i`, inverted at the
            // flipped position.
            int expected = (image::kIdcode >> i & 1) ^ (i == flipped ? 1 : 0);
            // The last bit is shifted with TMS high, which leaves Shift-DR, and it synchronises,
            // so a mismatch at any earlier bit shows in this call's result.
            rc = h.pulse_tck(h.user, i == 31, 0, expected, i == 31);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), flipped < 0 ? "" : "h_pulse_tck: -1\n");
        // Without a mismatch the synchronising clock returns the TDO level it read, here the top
        // bit of the IDCODE.
        EXPECT_EQ(rc, flipped < 0 ? static_cast<int>(image::kIdcode >> 31) : -1);
        EXPECT_EQ(h.shutdown(h.user), 0);
    }
}

// A delay waits at least its time: what the idle clocks did not use, in whole
// milliseconds rounded up.
TEST_F(Firmware, DelayWaitsAtLeastItsTime) {
    load("unit 12345\n");
    jtag_user_t u;
    u.vexa = &unit_;
    svf::Host h = jtag_host(u);
    ASSERT_EQ(h.setup(h.user), 0);
    // 1000 us fits one millisecond exactly, while a single microsecond more takes a second one.
    for (const auto& [usecs, ms] : {std::pair{500, 1}, std::pair{1000, 1}, std::pair{1001, 2}}) {
        const int64_t start = clock_.now_ns();
        // No clocks are asked for, so the whole time has to be spent waiting.
        EXPECT_EQ(h.udelay(h.user, usecs, 0, 0), 0);
        EXPECT_EQ((clock_.now_ns() - start) / 1'000'000, ms) << usecs;
    }
    EXPECT_EQ(h.shutdown(h.user), 0);
}

TEST_F(Firmware, SilentPortIsPolledWithGrowingPauses) {
    Recorder& recorder = load_recorded("unit 12345\n");
    jtag_user_t u;
    u.vexa = &unit_;
    svf::Host h = jtag_host(u);
    ASSERT_EQ(h.setup(h.user), 0);
    // Set only after setup has succeeded, so that the silence falls on the clock below and nowhere
    // earlier.
    recorder.mute = true;
    std::string expected;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        expected +=
            "[" + std::to_string(attempt) + "/8] my_ftdi_read_data with len=1 polling at 0..\n";
    }
    // The failure is reported at three levels, in this order: the polling that gives up, the read
    // that needed the byte, and the callback that returns -1.
    expected += "[***] my_ftdi_read_data gives up polling <id=0, pos=0, size=1>.\n";
    expected += "IO Error: FTDI/USB read failed!\n";
    expected += "h_pulse_tck: -1\n";
    // The pauses double from 8, 16, 32 and 65 ms up to 4194 ms. Each is cut to whole milliseconds
    // on its own, so they add up to 8377, where cutting only the total would give 8380.
    const int64_t start = clock_.now_ns();
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.pulse_tck(h.user, 0, -1, -1, true), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    // (4096 << attempt) / 1000 ms for attempts 1 to 10.
    EXPECT_EQ((clock_.now_ns() - start) / 1'000'000, 8377);
    // The port answers again before shutdown, which is expected to succeed even after the failed
    // read.
    recorder.mute = false;
    EXPECT_EQ(h.shutdown(h.user), 0);
}

}  // namespace
