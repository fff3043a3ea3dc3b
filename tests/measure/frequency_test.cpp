// :SYSTem:FREQuency in-process against a fake correction update and a scripted clock
// that plays the acquisition side during the command's 1-ms sleeps: the field carried
// over to the new table, the stored value while the probe is off, and the combined-mode
// hand-shake (waits, ends when the filters restarted or the probe state was reset,
// gives up after 1000 rounds, hands both locks back while it sleeps).
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "server/link/fifo_hooks.h"
#include "tests/measure/measure_fixture.h"

namespace measure_test {
namespace {

constexpr int kRestartField = 3;

// Virtual time that advances when slept; each sleep then runs `onSleep` with its number.
class ScriptedClock final : public ferrant::platform::os::Clock {
  public:
    ScriptedClock() { ferrant::platform::os::set_clock(this); }
    ~ScriptedClock() override { ferrant::platform::os::set_clock(nullptr); }
    int64_t now_ns() override { return now_.load(); }
    void sleep_ns(int64_t ns) override {
        now_.fetch_add(ns);
        ++sleeps;
        if (onSleep) onSleep(sleeps);
    }
    std::function<void(int)> onSleep;
    int sleeps = 0;

  private:
    std::atomic<int64_t> now_{0};
};

// The correction update: stores mode and frequency and puts a table of slope f / 1e5
// in front, invalid while `failing`.
int updates = 0;
bool failing = false;

void fake_update(vexa_t& unit, int mode, double f, uint8_t) {
    ++updates;
    unit.actMode = mode;
    unit.frequency = f;
    lut_t& lut = ferrant::test::push_newest_lut(unit.corr,
                                                ferrant::test::synthetic_lut(mode, f, 0, f / 1e5));
    if (failing) lut.valid = 0;
}

class Frequency : public MeasureTest {
  protected:
    void SetUp() override {
        MeasureTest::SetUp();
        fifoHooks.updateCorrectionData = fake_update;
        updates = 0;
        failing = false;
    }
    void TearDown() override {
        fifoHooks.updateCorrectionData = nullptr;
        MeasureTest::TearDown();
    }
    // Both locks of `unit` are free now.
    static bool locks_free(vexa_t& unit) {
        std::unique_lock trig(unit.trigLock, std::try_to_lock);
        std::unique_lock value(unit.valueLock, std::try_to_lock);
        return trig.owns_lock() && value.owns_lock();
    }
    static void set_field(vexa_t& unit, double x, double y, double z) {
        unit.efield[0] = x;
        unit.efield[1] = y;
        unit.efield[2] = z;
    }
    ScriptedClock clock;
};

// A fixed sweep follows every unit's new frequency, whether the probe measures or not.
TEST_F(Frequency, ProbeOffStoresTheValueUnclamped) {
    vexa_t& unit = add_unit(1, false);
    calibrate(unit);
    list.selected = 0;
    EXPECT_EQ(run(":SYSTem:FREQuency 1e12"), "");
    EXPECT_EQ(unit.sweep.swActFreqList, std::vector<double>(10, 1e12));
    EXPECT_EQ(unit.frequency, 1e12);
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(run(":SYSTem:FREQuency?"), "1000000000000.000");
    EXPECT_EQ(run(":SYSTem:FREQuency"), "");
    EXPECT_EQ(unit.frequency, 1e12);
    EXPECT_EQ(scpi::ErrorPop(scpi_context_terminal).code, -109);
}

// The same RSSI code in the new table: code 0 below the first entry, 16383 above the last.
TEST_F(Frequency, FieldFollowsTheNewTableAtOnce) {
    vexa_t& unit = add_unit(1);
    calibrate(unit, 0, 1e8, 1000);
    list.selected = 0;
    set_field(unit, 1.5, 2.5, 3.5);
    run(":SYST:FREQ 2e8");
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(unit.frequency, 2e8);
    EXPECT_EQ(run(":MEAS:E:ALL?"), "4,8,12,14.9666");
    set_field(unit, 0.5, 1e9, 12);
    run(":SYST:FREQ 1e8");
    EXPECT_EQ(run(":MEAS:E:ALL?"), "1,32768,9,32768");
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(locks_free(unit));
}

TEST_F(Frequency, FailedTableZeroesTheField) {
    vexa_t& unit = add_unit(7);
    calibrate(unit);
    list.selected = 0;
    set_field(unit, 1.5, 2.5, 3.5);
    failing = true;
    const std::string out = ferrant::test::run_command(scpi_context_terminal, ":SYST:FREQ 2e8").log;
    EXPECT_NE(out.find("ERROR:7|1007:SCPI_SystemFrequencyS after:Error new frequency setting "
                       "100000000.00->200000000.00"),
              std::string::npos)
        << out;
    EXPECT_EQ(unit.efield[0], 0);
    EXPECT_EQ(unit.efield[2], 0);
    EXPECT_EQ(run(":MEAS:E:X?"), "NAN");
}

// Mode 1 from 2e7 to 5e7 switches the sub-mode: the command waits until the
// acquisition side stored a field with the new table, 5 rounds here.
TEST_F(Frequency, CombinedModeWaitsForTheFilterRestart) {
    vexa_t& unit = add_unit(1);
    calibrate(unit, 1, 2e7);
    list.selected = 0;
    bool freeWhileSleeping = true;
    clock.onSleep = [&](int n) {
        freeWhileSleeping = freeWhileSleeping && locks_free(unit);
        if (n == 5) {
            std::scoped_lock locks(unit.trigLock, unit.valueLock);
            unit.filterRestart[kRestartField] = 0;
        }
    };
    run(":SYST:FREQ 5e7");
    EXPECT_EQ(clock.sleeps, 5);
    EXPECT_TRUE(freeWhileSleeping);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(unit.filterRestart[1], 1);
    EXPECT_EQ(unit.filterRestart[2], 1);
    EXPECT_TRUE(locks_free(unit));
    // On the same side of 30 MHz nothing waits.
    run(":SYST:FREQ 6e7");
    EXPECT_EQ(clock.sleeps, 5);
    EXPECT_EQ(updates, 2);
}

TEST_F(Frequency, HandshakeEndsWhenTheProbeStateIsReset) {
    vexa_t& unit = add_unit(1);
    calibrate(unit, 9, 5e7);
    list.selected = 0;
    clock.onSleep = [&](int n) {
        if (n != 3) return;
        std::scoped_lock locks(unit.trigLock, unit.valueLock);
        unit.actMode = -1;
    };
    run(":SYST:FREQ 1e6");
    EXPECT_EQ(clock.sleeps, 3);
    EXPECT_EQ(unit.filterRestart[kRestartField], 1);
    EXPECT_TRUE(locks_free(unit));
}

// With selector 0 only the unit in the combined mode waits, and gives up after 1000
// rounds of 1 ms; the other follows at once.
TEST_F(Frequency, HandshakeGivesUpAfterAThousandRounds) {
    vexa_t& plain = add_unit(1);
    vexa_t& combined = add_unit(2);
    calibrate(plain, 0, 2e7, 200);
    calibrate(combined, 5, 2e7);
    set_field(plain, 0.5, 0.5, 0.5);
    list.selected = 1;
    const int64_t start = clock.now_ns();
    run(":SYST:FREQ 4e7,0");
    EXPECT_EQ(clock.sleeps, 1000);
    EXPECT_EQ(clock.now_ns() - start, 1'000'000'000);
    EXPECT_EQ(plain.frequency, 4e7);
    EXPECT_EQ(plain.efield[0], ferrant::test::synthetic_e(0, 2, 400));
    EXPECT_EQ(combined.frequency, 4e7);
    EXPECT_EQ(list.selected, 1);
    EXPECT_TRUE(locks_free(combined));
}

// A real acquisition thread clears the flag under its locks while the command waits.
TEST(FrequencyThreads, AcquisitionThreadEndsTheHandshake) {
    vexa_list_t list;
    ferrant::test::bind_server_contexts(list);
    fifoHooks.updateCorrectionData = fake_update;
    auto owned = std::make_unique<vexa_t>();
    vexa_t& unit = *owned;
    unit.virt = std::make_unique<virt_t>();
    Vexa_setRegisterValue(unit, regdef::TOEN, 1);
    list.dev.push_back(std::move(owned));
    list.selected = 0;
    calibrate(unit, 1, 1e8);
    unit.filterRestart[kRestartField] = 0;
    std::atomic<bool> done{false};
    std::atomic<bool> cleared{false};
    std::thread acquisition([&] {
        while (!done.load()) {
            {
                std::scoped_lock locks(unit.trigLock, unit.valueLock);
                if (unit.filterRestart[kRestartField] == 1 && unit.frequency < 3e7) {
                    unit.filterRestart[kRestartField] = 0;
                    cleared = true;
                }
            }
            std::this_thread::yield();
        }
    });
    ferrant::test::run_command(scpi_context_terminal, ":SYST:FREQ 1e6");
    done = true;
    acquisition.join();
    EXPECT_TRUE(cleared.load());
    fifoHooks.updateCorrectionData = nullptr;
    init_tcp_com_VexaList_structure(nullptr);
}

}  // namespace
}  // namespace measure_test
