// :SYSTem:FREQuency in-process against calibrated probes and a scripted clock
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
#include "server/link/correction_update.h"
#include "tests/calibration/cal_fixture.h"
#include "tests/measure/measure_fixture.h"

namespace measure_test {
namespace {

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

// Calibration data of the test model for the probes of units 1 and 2, read once.
const corr_list_t& store() {
    static const corr_list_t loaded = [] {
        corr_list_t s;
        for (int probe : {1001, 1002}) {
            const ferrant::test::CalSetSpec spec =
                ferrant::test::default_cal_set(probe, ferrant::test::ExtForm::None);
            ferrant::test::Loaded l = ferrant::test::load(spec, ferrant::test::make_cal_set(spec));
            s.calData.push_back(std::move(l.data));
        }
        return s;
    }();
    return loaded;
}

// The unit's probe with its calibration selected for `mode` at `f`, by the correction
// update as the acquisition side runs it.
void calibrate_probe(vexa_t& unit, int mode, double f) {
    unit.corrList = &store();
    unit.adcTemp = ferrant::test::adc_of_celsius(23);
    std::scoped_lock locks(unit.trigLock, unit.valueLock);
    ::testing::internal::CaptureStderr();
    updateCorrectionData(unit, mode, f, 0);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(actInterpolOk(unit.corr), 1);
}

// What the carried-over field of each axis must be: the new table's value at the code
// where the old table first exceeds the old field.
struct Carried {
    explicit Carried(const vexa_t& unit) : old(std::make_unique<lut_t>(*newestLut(unit.corr))) {
        for (int a = 0; a < kAxes; ++a) field[a] = unit.efield[a];
    }
    float at(const vexa_t& unit, int a) const {
        int code = kLutMaxCode;
        for (int j = 0; j < kLutMaxCode; ++j) {
            if (old->E[a][j] > field[a]) {
                code = j;
                break;
            }
        }
        return newestLut(unit.corr)->E[a][code];
    }
    std::unique_ptr<lut_t> old;  // a copy: a table may be rebuilt in place
    float field[kAxes] = {};
};

class Frequency : public MeasureTest {
  protected:
    // Both locks of `unit` are free now.
    static bool locks_free(vexa_t& unit) {
        std::unique_lock trig(unit.trigLock, std::try_to_lock);
        std::unique_lock value(unit.valueLock, std::try_to_lock);
        return trig.owns_lock() && value.owns_lock();
    }
    static void set_field(vexa_t& unit, float x, float y, float z) {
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
    EXPECT_EQ(newestLut(unit.corr)->frequency, 1e8) << "no new table";
    EXPECT_EQ(run(":SYSTem:FREQuency?"), "1000000000000.000");
    EXPECT_EQ(run(":SYSTem:FREQuency"), "");
    EXPECT_EQ(unit.frequency, 1e12);
    EXPECT_EQ(scpi::ErrorPop(scpi_context_terminal).code, -109);
}

// The same RSSI code in the new table: code 0 below the first entry, 16383 above the last.
TEST_F(Frequency, FieldFollowsTheNewTableAtOnce) {
    vexa_t& unit = add_unit(1);
    calibrate_probe(unit, 0, 1e8);
    list.selected = 0;
    for (const float x : {0.0f, 1.5f, 1e9f}) {
        SCOPED_TRACE(x);
        set_field(unit, x, 2.5f, 12.0f);
        const Carried carried(unit);
        run(unit.frequency == 2e8 ? ":SYST:FREQ 1e8" : ":SYST:FREQ 2e8");
        EXPECT_EQ(newestLut(unit.corr)->frequency, unit.frequency);
        for (int a = 0; a < kAxes; ++a) EXPECT_EQ(unit.efield[a], carried.at(unit, a)) << a;
    }
    EXPECT_EQ(unit.efield[0], newestLut(unit.corr)->E[0][kLutMaxCode]);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(locks_free(unit));
}

// The probe on the unit changed to one without calibration data: no table.
TEST_F(Frequency, FailedTableZeroesTheField) {
    vexa_t& unit = add_unit(1);
    calibrate_probe(unit, 0, 1e8);
    list.selected = 0;
    set_field(unit, 1.5, 2.5, 3.5);
    unit.fpSerial = 1007;
    const std::string out = ferrant::test::run_command(scpi_context_terminal, ":SYST:FREQ 2e8").log;
    EXPECT_NE(out.find("ERROR:1|1007:SCPI_SystemFrequencyS after:Error new frequency setting "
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
    calibrate_probe(unit, 1, 2e7);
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
    EXPECT_EQ(newestLut(unit.corr)->frequency, 5e7);
    EXPECT_EQ(unit.filterRestart[1], 1);
    EXPECT_EQ(unit.filterRestart[2], 1);
    EXPECT_TRUE(locks_free(unit));
    // On the same side of 30 MHz nothing waits.
    run(":SYST:FREQ 6e7");
    EXPECT_EQ(clock.sleeps, 5);
    EXPECT_EQ(newestLut(unit.corr)->frequency, 6e7);
}

TEST_F(Frequency, HandshakeEndsWhenTheProbeStateIsReset) {
    vexa_t& unit = add_unit(1);
    calibrate_probe(unit, 9, 5e7);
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
    calibrate_probe(plain, 0, 2e7);
    calibrate_probe(combined, 5, 2e7);
    set_field(plain, 0.5, 0.5, 0.5);
    const Carried carried(plain);
    list.selected = 1;
    const int64_t start = clock.now_ns();
    run(":SYST:FREQ 4e7,0");
    EXPECT_EQ(clock.sleeps, 1000);
    EXPECT_EQ(clock.now_ns() - start, 1'000'000'000);
    EXPECT_EQ(plain.frequency, 4e7);
    EXPECT_EQ(plain.efield[0], carried.at(plain, 0));
    EXPECT_EQ(combined.frequency, 4e7);
    EXPECT_EQ(list.selected, 1);
    EXPECT_TRUE(locks_free(combined));
}

// A real acquisition thread clears the flag under its locks while the command waits.
TEST(FrequencyThreads, AcquisitionThreadEndsTheHandshake) {
    vexa_list_t list;
    ferrant::test::bind_server_contexts(list);
    auto owned = std::make_unique<vexa_t>();
    vexa_t& unit = *owned;
    unit.virt = std::make_unique<virt_t>();
    Vexa_setRegisterValue(unit, regdef::TOEN, 1);
    list.dev.push_back(std::move(owned));
    list.selected = 0;
    unit.fpSerial = 1001;
    calibrate_probe(unit, 1, 1e8);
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
    init_tcp_com_VexaList_structure(nullptr);
}

}  // namespace
}  // namespace measure_test
