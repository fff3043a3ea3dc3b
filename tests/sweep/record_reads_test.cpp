// The analyses of a finished record read it without holding the unit's trigLock, so the
// acquisition thread goes on while they run: the lock is free while their replies are
// written, and every query answers as on an idle unit while the parser runs and the
// correction moves between two frequencies. The sweep's conversion tables stay a few,
// and its step means are doubles.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/calibration/lut.h"
#include "server/link/correction_update.h"
#include "server/scpi/binary.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/sweep_eval.h"
#include "tests/sweep/sweep_record.h"

namespace {

using sweep_test::split;
using sweep_test::SweepRecord;

// Every analysis of a record, text queries and binary records.
constexpr const char* kQueries[] = {
    ":TRIG:WAV:X?", ":TRIG:WAV:ALL?",    ":TRIG:FR?",   ":TRIG:FREQ?", ":TRIG:RS:Y?",
    ":TRIG:TEMP?",  ":TRIG:LAVE? 0,500", ":TRIG:BIN?",  ":RAD:X?",     ":RAD:BIN?",
    ":RP:COUN:X?",  ":RP:WP:X?",         ":RP:BIN? 1",  ":SW:IDX?",    ":SW:RS:ALL?",
    ":SW:ALL?",     ":SW:WE:X?",         ":SW:WF:TEM?", ":SW:BIN? 1",
};
// The one-character requests that read a record: trigger, radar and sweep chunks.
constexpr char kRequests[] = {'1', '2', '3'};

// A reply writer that, at a command's first write, asks another thread whether the
// unit's trigLock can be had.
struct LockProbe {
    static inline vexa_t* unit = nullptr;
    static inline bool asked = false;
    static inline bool free = false;

    static size_t write(scpi::Context&, std::string_view data) {
        if (!asked) {
            asked = true;
            free = std::async(std::launch::async, [] {
                       if (!unit->trigLock.try_lock()) return false;
                       unit->trigLock.unlock();
                       return true;
                   }).get();
        }
        return data.size();
    }
    static int error(scpi::Context&, int16_t) { return 0; }
};

class RecordReads : public SweepRecord {
  protected:
    // Whether trigLock was free at the first write of `run`'s command.
    template <class Run>
    bool lock_free_while_writing(Run run) {
        static constexpr scpi::Interface kProbe{LockProbe::write, LockProbe::error};
        LockProbe::unit = &v();
        LockProbe::asked = false;
        const scpi::Interface* saved = scpi_context_terminal.iface;
        scpi_context_terminal.iface = &kProbe;
        run();
        scpi_context_terminal.iface = saved;
        EXPECT_TRUE(LockProbe::asked) << "the command wrote nothing";
        return LockProbe::free;
    }
    std::string request(char r) {
        ::testing::internal::CaptureStdout();
        SCPI_Parse_Binary(scpi_context_terminal, r);
        return ::testing::internal::GetCapturedStdout();
    }
    void set_frequency(double f) {
        std::lock_guard trig(v().trigLock);
        std::lock_guard value(v().valueLock);
        updateCorrectionData(v(), v().actMode, f, v().corr.useExtCal);
    }
};

TEST_F(RecordReads, TrigLockIsFreeWhileAReplyIsWritten) {
    record(3000);
    ASSERT_EQ(run(":SW:TSTEP 100;:SW:TB 10;:SW:TE 49"), "");
    for (const char* query : kQueries) {
        EXPECT_NE(run(query), "NAN") << query << " reads the record";
        EXPECT_TRUE(lock_free_while_writing([&] { run(query); })) << query;
    }
    for (char r : kRequests) {
        EXPECT_TRUE(lock_free_while_writing([&] { request(r); })) << "request " << r;
    }
}

// Under ThreadSanitizer this shows that nothing a query reads is written meanwhile.
TEST_F(RecordReads, QueriesAnswerAsOnAnIdleUnitWhileTheUnitAcquires) {
    record(3000);
    ASSERT_EQ(run(":SW:TSTEP 100;:SW:TB 10;:SW:TE 49"), "");
    // A FIXED sweep follows the unit's frequency; everything else answers alike at both.
    constexpr double kFrequencies[] = {1e8, 3e9};
    std::vector<std::set<std::string>> expected(std::size(kQueries));
    for (double f : kFrequencies) {
        set_frequency(f);
        for (size_t q = 0; q < std::size(kQueries); ++q) expected[q].insert(run(kQueries[q]));
    }
    std::atomic<bool> stop{false};
    std::thread acquisition([&] {
        for (int pass = 0; pass < 2000 && !stop; ++pass) {
            fill(200);
            set_frequency(kFrequencies[pass % 2]);
        }
    });
    for (int round = 0; round < 3; ++round) {
        for (size_t q = 0; q < std::size(kQueries); ++q)
            EXPECT_TRUE(expected[q].contains(run(kQueries[q]))) << kQueries[q];
        for (char r : kRequests) request(r);
        EXPECT_EQ(run(":STAT:SNAP 1"), "");
    }
    stop = true;
    acquisition.join();
    EXPECT_EQ(run(":TRIG:STAT?"), "DONE");
}

// A sweep whose every step has a frequency of its own keeps a few tables, not one for
// each step (each is a whole look-up table).
TEST_F(RecordReads, SweepKeepsAFewTables) {
    record(100);  // the probe is known
    sweep_corrector_t warm = sweep_corrector(scpi_shared(scpi_context_terminal), v());
    for (int k = 0; k < 40; ++k) ASSERT_NE(warm.table(0, 1e8 + k, 2344), nullptr);
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    sweep_corrector_t corrector = sweep_corrector(scpi_shared(scpi_context_terminal), v());
    for (int k = 0; k < 80; ++k) ASSERT_NE(corrector.table(0, 2e8 + k, 2344), nullptr);
    const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    const size_t grown = after > before ? after - before : 0;
    EXPECT_LT(grown, 2 * sweep_corrector_t::kKept * sizeof(lut_t));
}

// A step mean is the double mean of the window's corrected samples, written with "%.9lg".
TEST_F(RecordReads, StepMeansAreDoubles) {
    record(1000);
    ASSERT_EQ(run(":SW:TSTEP 1000;:SW:TB 0;:SW:TE 99"), "");
    const std::vector<std::string> samples = split(run(":SW:WE:X?"));
    ASSERT_EQ(samples.size(), 1000u);
    double sum = 0;
    for (int s = 0; s < 100; ++s) sum += std::stod(samples[static_cast<size_t>(s)]);
    char mean[40];
    std::snprintf(mean, sizeof mean, "%.9lg", sum / 100);
    EXPECT_EQ(run(":SW:X?"), mean);
}

}  // namespace
