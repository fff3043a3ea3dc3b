// Discovery on the simulated bus: serial order, the firmware check and upload, the wait
// for the first register bank, serials already taken, unplugging, and the unit table
// with its master.
#include "server/link/discovery.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ftdi/backend.h"
#include "platform/ftdi/sim/fpga_image.h"
#include "platform/os/clock.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "server/scpi/pprintf.h"
#include "tests/acquisition/acquisition_fixture.h"

namespace acquisition_test {
namespace {

constexpr const char* kTableHead =
    "+--------------Computer Interfaces Summary--------------+\n"
    "|Device#   |CI#         |Hardware Rev.  |CI-Firmware    |\n"
    "|----------+------------+---------------+---------------|\n";
constexpr const char* kTableEnd = "+-------------------------------------------------------+\n\n";

std::string table(const std::string& rows) {
    return kTableHead + rows + kTableEnd;
}

class Discovery : public AcquisitionTest {
  protected:
    void SetUp() override {
        AcquisitionTest::SetUp();
        terminal.terminal_act_serno = 0;
        // A small image of the server's revision keeps uploads short.
        const std::string svf = ferrant::platform::ftdi::sim::image::svf(10520, 64);
        list_.fwImage = alloc_zeroed<uint8_t>(svf.size());
        std::memcpy(list_.fwImage.get(), svf.data(), svf.size());
        list_.fwSize = static_cast<int>(svf.size());
    }
    void TearDown() override {
        AcquisitionTest::TearDown();
        terminal.terminal_act_serno = 0;
    }

    std::vector<int> serials() {
        std::lock_guard lock(list_.listLock);
        std::vector<int> out;
        for (const auto& unit : list_.dev) out.push_back(unit->ciSerial);
        return out;
    }

    vexa_t& unit(size_t index) {
        std::lock_guard lock(list_.listLock);
        return *list_.dev.at(index);
    }

    // Connects a virtual unit as the command does.
    void connect_virtual(int serial) {
        std::lock_guard lock(list_.listLock);
        std::unique_ptr<vexa_t> unit = record(serial);
        ASSERT_EQ(InitNewVexaDevice(list_, *unit, true, 0), 1);
        ASSERT_EQ(ReallocListAndSortNewCi(list_, std::move(unit), true), 1);
    }

    int stat_master(const char* serial) const { return bus_->inspect(serial)->registers[89] & 1; }
};

TEST_F(Discovery, UnitsAreListedInSerialOrder) {
    bus("unit 200\nunit 100\n");
    CaptureStderr();
    VexaFindNew(list_);
    EXPECT_EQ(GetCapturedStderr(),
              table("|0         |100         |Vexa 1.2       |10520          |\n"
                    "|1         |200         |Vexa 1.2       |10520          |\n"));
    EXPECT_EQ(list_.newCICount, 2);
    EXPECT_EQ(serials(), (std::vector<int>{100, 200}));
    EXPECT_EQ(unit(0).listIndex, 0);
    EXPECT_EQ(unit(1).listIndex, 1);
    EXPECT_EQ(unit(0).usbSerial, "100A");
    EXPECT_EQ(unit(0).ftdiIndex, 2);  // after the two channels of unit 200
    EXPECT_EQ(unit(1).ftdiIndex, 0);
    EXPECT_EQ(stat_master("100"), 1);
    EXPECT_EQ(stat_master("200"), 0);
    EXPECT_EQ(terminal.terminal_act_serno.load(), 100);

    // Nothing changed on the bus: no enumeration, no table.
    CaptureStderr();
    VexaFindNew(list_);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(list_.newCICount, 0);
    EXPECT_EQ(serials(), (std::vector<int>{100, 200}));
}

struct FirmwareRow {
    const char* name;
    const char* bus;
    bool added;
    bool programmed;
    std::vector<std::string> lines;  // in this order
};

class Firmware : public Discovery, public ::testing::WithParamInterface<FirmwareRow> {};

TEST_P(Firmware, CheckedAndUploadedBeforeTheUnitIsAdded) {
    bus(GetParam().bus);
    list_.debugFlags = DBG_FW;
    CaptureStderr();
    VexaFindNew(list_);
    const std::string log = GetCapturedStderr();
    size_t at = 0;
    for (const std::string& line : GetParam().lines) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing in order: " << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Programming FPGA:") != std::string::npos, GetParam().programmed) << log;
    EXPECT_EQ(serials(), GetParam().added ? std::vector<int>{100} : std::vector<int>{});
    if (GetParam().added) {
        EXPECT_EQ(Vexa_getRegisterValue(unit(0), regdef::REVISION), 10520);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Firmware,
    ::testing::Values(
        FirmwareRow{"current_revision_is_kept",
                    "unit 100\n",
                    true,
                    false,
                    {"DEBUG:InitNewVexaDevice():CI 100 test of firmware, start\n",
                     "DEBUG:InitNewVexaDevice():CI 100:no need to write new Firmware\n",
                     "DEBUG:InitNewVexaDevice():CI 100 test of firmware, end\n",
                     "CI 100: CI firmware revision: 10520 | TCP Server firmware revision: 10520\n",
                     "|0         |100         |Vexa 1.2       |10520          |\n"}},
        FirmwareRow{"older_revision_is_programmed_and_checked_again",
                    "unit 100\nrevision 10519\n",
                    true,
                    true,
                    {"DEBUG:InitNewVexaDevice():CI 100 test of firmware, start\n",
                     "DEBUG:100|0: CI revision 10519 != 10520 server revision\n", "\rCI #100  ",
                     "Programming FPGA:", " 100%\n",
                     "DEBUG:InitNewVexaDevice():CI 100: new firmware written, successful: 1\n",
                     "DEBUG:InitNewVexaDevice():CI 100 test of firmware, end\n",
                     "|0         |100         |Vexa 1.2       |10520          |\n"}},
        FirmwareRow{"failed_upload_drops_the_unit",
                    "unit 100\nrevision 10519\nfault write-fail B\n",
                    false,
                    false,
                    {"DEBUG:100|0: CI revision 10519 != 10520 server revision\n", "\rCI #100  ",
                     "Error while playing SVF.\n",
                     "DEBUG:InitNewVexaDevice():CI 100: new firmware written, successful: 0\n",
                     "DEBUG:InitNewVexaDevice():CI 100 test of firmware, end\n"}},
        FirmwareRow{"channel_of_another_serial_is_dropped",
                    "unit 100\nfault wrong-serial 101A\n",
                    false,
                    false,
                    {"ERROR:100|0:Vexa_Open:found mismatch between enumerated and device serial "
                     "number for device "
                     "100|101, resetting.\n",
                     "DEBUG:InitNewVexaDevice():CI 100 test of firmware, end\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With debug flag usb a poll that walked the device list, or that could not count the
// devices, tells its time; a poll that finds the bus as it was says nothing.
TEST_F(Discovery, PollTimeIsPrintedWhenTheBusWasLookedAt) {
    constexpr const char* kTime = "DEBUG: Windows_VexaFindNew(): time ";
    bus("unit 100\n");
    // The flag is on only during a poll: the unit's thread prints with it too.
    const auto poll = [&] {
        list_.debugFlags = DBG_USB;
        CaptureStderr();
        VexaFindNew(list_);
        list_.debugFlags = 0;
        return GetCapturedStderr();
    };
    std::string log = poll();
    EXPECT_EQ(count_of(log, kTime), 1u) << log;
    ASSERT_EQ(serials(), std::vector<int>{100});

    log = poll();
    EXPECT_EQ(count_of(log, kTime), 0u) << log;

    // The same bus, but the devices cannot be counted.
    ferrant::platform::ftdi::Backend sim = ferrant::platform::ftdi::sim::make_backend(bus_);
    static ferrant::platform::ftdi::BackendOps countFails;
    countFails = *sim.ops;
    countFails.list_devices = [](void*, uint32_t*) { return ferrant::platform::ftdi::FT_IO_ERROR; };
    ferrant::platform::ftdi::install_backend({&countFails, sim.self});
    log = poll();
    const size_t failed = log.find("ERROR: FT_ListDevices failed 4.\n");
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_NE(log.find(kTime, failed), std::string::npos) << log;
    EXPECT_EQ(list_.newCICount, 0);
}

struct RetryRow {
    const char* name;
    const char* bus;
    const char* tried;  // a line that each try prints
};

class Retry : public Discovery, public ::testing::WithParamInterface<RetryRow> {};

// A unit that keeps failing its start is never listed, is logged once for the whole
// streak and is tried again after 2 s, then twice as long each time, at most a minute;
// repaired, it joins at its next try. Polls as main does, one a second.
TEST_P(Retry, FailingUnitIsTriedAtGrowingIntervals) {
    namespace os = ferrant::platform::os;
    bus(GetParam().bus);
    std::string log;
    std::vector<int64_t> gaps;  // from the end of one try to the start of the next
    int64_t lastTryEnd = -1;
    const int64_t begin = os::now_ms();
    while (gaps.size() < 7 && os::now_ms() - begin < 400'000) {
        const int64_t start = os::now_ms();
        CaptureStderr();
        VexaFindNew(list_);
        const std::string polled = GetCapturedStderr();
        if (polled.find(GetParam().tried) != std::string::npos) {
            if (lastTryEnd >= 0) gaps.push_back(start - lastTryEnd);
            lastTryEnd = os::now_ms();
        }
        log += polled;
        os::sleep_ms(1000);
    }
    EXPECT_EQ(gaps, (std::vector<int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    EXPECT_EQ(count_of(log, GetParam().tried), gaps.size() + 1) << log;
    EXPECT_EQ(count_of(log,
                       "ERROR:200|0:Windows_VexaFindNew, CI did not start, tried again at "
                       "growing intervals of up to 60 s\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "Computer Interfaces Summary"), 0u) << log;
    EXPECT_EQ(serials(), std::vector<int>{});

    bus("unit 200\n");
    CaptureStderr();
    for (int poll = 0; poll <= 60 && serials().empty(); ++poll) {
        VexaFindNew(list_);
        os::sleep_ms(1000);
    }
    log = GetCapturedStderr();
    EXPECT_EQ(serials(), std::vector<int>{200});
    EXPECT_EQ(count_of(log, "Computer Interfaces Summary"), 1u) << log;
    EXPECT_EQ(count_of(log, "did not start"), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Retry,
    ::testing::Values(
        RetryRow{"register_writes_never_acknowledged", "unit 200\nfault missing-ack\n",
                 "ERROR:200|0:Vexa_WriteReg, FT_Read failed"},
        RetryRow{"fpga_upload_fails", "unit 200\nrevision 10519\nfault write-fail B\n",
                 "Error while playing SVF.\n"},
        RetryRow{"channel_answers_to_another_serial", "unit 200\nfault wrong-serial 201A\n",
                 "ERROR:200|0:Vexa_Open:found mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

// A clock on which only the test's own thread moves time; the sleeps of every other
// thread wait, without moving it, until `released` holds.
class HeldClock final : public ferrant::platform::os::Clock {
  public:
    explicit HeldClock(std::function<bool()> released)
        : previous_(&ferrant::platform::os::clock()), released_(std::move(released)) {
        ferrant::platform::os::set_clock(this);
    }
    ~HeldClock() override { ferrant::platform::os::set_clock(previous_); }
    int64_t now_ns() override { return now_.load(); }
    void sleep_ns(int64_t ns) override {
        if (std::this_thread::get_id() != owner_) {
            while (!released_()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        if (ns > 0) now_.fetch_add(ns);
        std::this_thread::yield();
    }

  private:
    Clock* const previous_;
    const std::function<bool()> released_;
    const std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<int64_t> now_{1'000'000'000};
};

// A unit whose first register bank does not come within 20 s (its thread is held in
// the sleep of its channel set-up here) is stopped and closed before it is ever listed.
TEST_F(Discovery, FirstRegisterBankWaitEndsAfter20Seconds) {
    bus("unit 100\n");
    std::unique_ptr<vexa_t> fresh = record(100);
    vexa_t* v = fresh.get();
    ASSERT_EQ(InitNewVexaDevice(list_, *fresh, false, 0), 1);
    int64_t waited_ms = 0;
    CaptureStderr();
    int result = -1;
    {
        HeldClock held([v] { return v->stop.load() == 1; });
        const int64_t start = held.now_ns();
        result = initNewCiStrukture(list_, *fresh, false);
        waited_ms = (held.now_ns() - start) / 1'000'000;
    }
    EXPECT_EQ(GetCapturedStderr(), "VexaOpenAll, CI 100 regBankReadIn timeout\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(waited_ms, 20000);
    EXPECT_EQ(v->stop.load(), 1);
    EXPECT_FALSE(v->thread.joinable());
    EXPECT_EQ(serials(), std::vector<int>{});
}

TEST_F(Discovery, RevisionAfterStartMustBeTheServers) {
    bus("unit 100\nrevision 10519\n");
    std::unique_ptr<vexa_t> fresh = record(100);
    EXPECT_EQ(initNewCiStrukture(list_, *fresh, false), 0);
    EXPECT_EQ(fresh->stop.load(), 1);
    EXPECT_FALSE(fresh->thread.joinable());
}

// The serial is looked at again when the unit joins the list: a virtual unit connected
// while the real one was being checked, programmed and started (without the list lock)
// keeps it.
TEST_F(Discovery, SerialTakenDuringTheStartIsNotAddedTwice) {
    bus("unit 100\n");
    std::unique_ptr<vexa_t> real = record(100);
    ASSERT_EQ(InitNewVexaDevice(list_, *real, false, 0), 1);
    ASSERT_EQ(initNewCiStrukture(list_, *real, false), 1);
    connect_virtual(100);
    CaptureStderr();
    {
        std::lock_guard lock(list_.listLock);
        EXPECT_EQ(listNewCi(list_, std::move(real)), 0);
    }
    EXPECT_EQ(GetCapturedStderr(),
              "Can't add new CI 100, virtual CI with same serial number already exists\n");
    ASSERT_EQ(serials(), std::vector<int>{100});
    EXPECT_NE(unit(0).virt, nullptr);
}

TEST_F(Discovery, VirtualUnitKeepsItsSerialAgainstAFoundUnit) {
    connect_virtual(100);
    bus("unit 100\n");
    CaptureStderr();
    VexaFindNew(list_);
    EXPECT_EQ(GetCapturedStderr(),
              "Can't add new CI 100, virtual CI with same serial number already exists\n");
    EXPECT_EQ(list_.newCICount, 0);
    ASSERT_EQ(serials(), std::vector<int>{100});
    EXPECT_NE(unit(0).virt, nullptr);
}

TEST_F(Discovery, UnpluggedUnitComesBackAtTheNextPoll) {
    bus("unit 100\n");
    VexaFindNew(list_);
    ASSERT_EQ(serials(), std::vector<int>{100});
    vexa_t& v = unit(0);
    bus_->set_plugged("100", false);
    ASSERT_TRUE(eventually([&] { return v.stop.load() == 1; }));
    close_exited();
    VexaFindNew(list_);  // nothing on the bus
    EXPECT_EQ(serials(), std::vector<int>{});
    bus_->set_plugged("100", true);
    VexaFindNew(list_);
    EXPECT_EQ(list_.newCICount, 1);
    EXPECT_EQ(serials(), std::vector<int>{100});
}

// The first running real unit is the master; virtual units and stopped units never are.
TEST_F(Discovery, TableMarksVirtualUnitsAndChoosesTheMaster) {
    connect_virtual(7);
    vexa_t& virt = unit(0);
    Vexa_setRegisterValue(virt, regdef::STAT_MA, 1);
    CaptureStderr();
    {
        std::lock_guard lock(list_.listLock);
        VexaPrintTable(list_);
    }
    EXPECT_EQ(GetCapturedStderr(),
              table("|0         |7   virtual |Vexa 1.2       |10520          |\n"));
    EXPECT_EQ(Vexa_getRegisterValue(virt, regdef::STAT_MA), 0);

    bus("unit 200\nunit 100\n");
    CaptureStderr();
    VexaFindNew(list_);
    EXPECT_EQ(GetCapturedStderr(),
              table("|0         |7   virtual |Vexa 1.2       |10520          |\n"
                    "|1         |100         |Vexa 1.2       |10520          |\n"
                    "|2         |200         |Vexa 1.2       |10520          |\n"));
    EXPECT_EQ(terminal.terminal_act_serno.load(), 0);  // the list was not empty before
    EXPECT_EQ(Vexa_getRegisterValue(virt, regdef::STAT_MA), 0);
    EXPECT_EQ(stat_master("100"), 1);
    EXPECT_EQ(stat_master("200"), 0);

    vexa_t& first = unit(1);
    first.stop = 1;
    {
        std::lock_guard lock(list_.listLock);
        first.thread.join();
        VexaPrintTable(list_);
    }
    EXPECT_EQ(stat_master("200"), 1);
}

TEST_F(Discovery, RemovalPrintsTheTableOnce) {
    connect_virtual(8);
    connect_virtual(9);
    connect_virtual(10);
    unit(0).stop = 1;
    unit(1).stop = 1;
    CaptureStderr();
    close_exited();
    EXPECT_EQ(GetCapturedStderr(),
              table("|0         |10  virtual |Vexa 1.2       |10520          |\n"));
    EXPECT_EQ(serials(), std::vector<int>{10});
    EXPECT_EQ(unit(0).listIndex, 0);
}

}  // namespace
}  // namespace acquisition_test
