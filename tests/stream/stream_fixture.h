// Virtual units without acquisition threads (the trigger tests' fixture) that record
// streams into a temporary save folder, with the model calibration of the virtual probe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "server/link/streaming.h"
#include "server/scpi/scpi-def.h"
#include "tests/support/cal_set.h"
#include "tests/support/server_process.h"
#include "tests/support/stream_files.h"
#include "tests/trigger/trigger_fixture.h"

namespace stream_test {

using ferrant::test::FifoWords;

constexpr int kRamp = 4096;

class StreamTest : public trigger_test::CalibratedTriggerTest {
  protected:
    void SetUp() override {
        CalibratedTriggerTest::SetUp();
        savePath_ = save_.path().string();
        join(v());
    }

    // A unit of the list that records into the save folder.
    void join(vexa_t& unit) {
        unit.corrList = &list.corrList;
        unit.savePath = &savePath_;
        unit.stream.startLock = &list.streamLock;
        unit.stream.sharedStart = &list.streamStartTime;
    }
    // A second unit at list index 1 with probe 2 on-line; unit 0 selected again.
    vexa_t& second_unit(int serial) {
        vexa_t& unit = add_unit(serial);
        join(unit);
        list.selected = 1;
        Vexa_setRegisterValue(unit, regdef::TOEN, 0);
        EXPECT_EQ(run(":VIRT:FPS 2"), "");
        Vexa_setRegisterValue(unit, regdef::TOEN, 1);
        online(unit);
        list.selected = 0;
        return unit;
    }

    // `n` simulated triples of `unit`, then one pass of its parser.
    void fill_unit(vexa_t& unit, uint64_t n) {
        {
            std::lock_guard link(unit.linkLock);
            buildVirtFifo(unit, n);
        }
        Vexa_ProcessFifo(unit);
    }
    // The selected unit's probe on-line with a valid table, a ramp playing.
    void online(vexa_t& unit) {
        ramp(kRamp);
        ::testing::internal::CaptureStderr();
        fill_unit(unit, 2000);
        ::testing::internal::GetCapturedStderr();
    }
    void online() { online(v()); }
    // The SCPI error queue of the clients, emptied.
    std::string client_errors() {
        std::string all;
        for (;;) {
            const std::string e = ferrant::test::run_command(scpi_context, ":SYST:ERR?").reply;
            if (e.rfind("0,", 0) == 0) return all;
            all += e;
        }
    }
    ferrant::test::StreamFiles files(size_t pair = 0) {
        ferrant::test::StreamFiles f;
        const std::vector<std::filesystem::path> bins = ferrant::test::stream_bins(save_.path());
        EXPECT_GT(bins.size(), pair);
        if (bins.size() > pair) {
            EXPECT_TRUE(ferrant::test::read_stream_files(bins[pair], f));
        }
        return f;
    }
    size_t pairs() { return ferrant::test::stream_bins(save_.path()).size(); }

    ferrant::test::TempDir save_;

  private:
    std::string savePath_;
};

}  // namespace stream_test
