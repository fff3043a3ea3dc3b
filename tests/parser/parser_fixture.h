// A unit record fed with FIFO words through its receive ring, on the fake clock, with
// the statistics filing into the unit's own histograms.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "server/calibration/amplitude_table.h"
#include "server/calibration/statistics.h"
#include "server/link/debug_flags.h"
#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/streaming.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fifo_words.h"
#include "tests/support/synthetic_lut.h"

namespace parser_test {

using ferrant::test::FifoWords;
using ferrant::test::ProbeFrame;
using ferrant::test::push_newest_lut;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

using Triple = std::array<uint16_t, 3>;

constexpr int kUnit = 4711;

class ParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unit_ = std::make_unique<vexa_t>();
        unit_->ciSerial = kUnit;
        unit_->serialText = "4711";
        // Virtual, so that register fields are written into the mirror.
        Vexa_MemInit(*unit_, &debug_, true);
        initLutE2(list_);
        statisticsAttach(unit_->stat, list_);
        laser(1, 0, 0);
    }

    vexa_t& v() { return *unit_; }

    void set(int slot, int value) { Vexa_setRegisterValue(v(), slot, value); }
    void laser(int toen, int timeout, int overrun) {
        set(regdef::TOEN, toen);
        set(regdef::TIMEOUT, timeout);
        set(regdef::ERROVR, overrun);
    }

    void push(const FifoWords& words) {
        const std::vector<uint8_t> bytes = words.bytes();
        ferrant::test::push_fifo(v(), bytes);
    }
    // One FIFO read and one parser pass.
    void feed(const FifoWords& words) {
        push(words);
        Vexa_ProcessFifo(v());
    }

    // Requests `mode`; the probe reports it with its first temperature and comes on-line.
    void bring_online(int mode, int serial = 77) {
        set(regdef::MOD, mode);
        feed(FifoWords().mode(mode).temperature(2000).serial(serial));
        ASSERT_EQ(v().fpSerial.load(), serial);
    }

    // The filtered codes of the RF ring entry `back` places behind the write position.
    Triple rf(int back = 1) {
        const int i = (v().rfFifoWpos - back) & v().rfFifoMask;
        return {v().rfFifo[0][i], v().rfFifo[1][i], v().rfFifo[2][i]};
    }

    // Statistics start collecting, as on the probe's start signal.
    void collect() {
        std::lock_guard stat(v().statLock);
        statisticsSignal(v(), 1);
    }
    // Samples filed into the accumulating histogram, over all bins of channel `ch`.
    uint64_t filed(int ch) {
        const hist_t& h = v().stat.histAcc;
        uint64_t n = 0;
        for (uint32_t j = 0; j < h.size; ++j) n += h.at(j)[ch];
        return n;
    }

    ferrant::test::FakeClock clock_;
    std::atomic<int> debug_{0};
    vexa_list_t list_;
    std::unique_ptr<vexa_t> unit_;
};

}  // namespace parser_test
