// One virtual unit in a unit list, without an acquisition thread: the test makes its
// simulation deliver a chosen number of triples (or pushes FIFO words of its own) and
// runs the FIFO parser over them, and runs the server's commands on the console's
// context. Time is virtual; an action can be scheduled at a moment of it, which then
// runs inside the sleep that reaches it, as the acquisition thread would meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/clock.h"
#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/link/virtual_unit.h"
#include "tests/support/cal_set.h"
#include "tests/support/command_capture.h"
#include "tests/support/fifo_words.h"
#include "tests/support/model_calibration.h"
#include "tests/support/server_process.h"

namespace trigger_test {

constexpr int kUnit = 501;

class ScheduledClock final : public ferrant::platform::os::Clock {
  public:
    ScheduledClock() { ferrant::platform::os::set_clock(this); }
    ~ScheduledClock() override { ferrant::platform::os::set_clock(nullptr); }
    ScheduledClock(const ScheduledClock&) = delete;
    ScheduledClock& operator=(const ScheduledClock&) = delete;

    int64_t now_ns() override { return now_.load(); }
    void sleep_ns(int64_t ns) override {
        if (ns > 0) now_.fetch_add(ns);
        if (action_ && now_.load() >= due_) std::exchange(action_, nullptr)();
    }
    // Runs `action` once, in the first sleep that reaches `ms` from now.
    void at_ms(int64_t ms, std::function<void()> action) {
        due_ = now_.load() + ms * 1'000'000;
        action_ = std::move(action);
    }
    double seconds_since(int64_t start) const { return (now_.load() - start) / 1e9; }

  private:
    std::atomic<int64_t> now_{1'000'000'000};
    int64_t due_ = 0;
    std::function<void()> action_;
};

class TriggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ferrant::test::bind_server_contexts(list);
        add_unit(kUnit);
        list.selected = 0;
    }
    void TearDown() override {
        for (auto& unit : list.dev) Vexa_Cleanup(*unit);
        list.dev.clear();
        init_tcp_com_VexaList_structure(nullptr);
    }

    // A virtual unit whose laser is ready.
    vexa_t& add_unit(int serial) {
        auto unit = std::make_unique<vexa_t>();
        unit->ciSerial = serial;
        unit->serialText = std::to_string(serial);
        Vexa_MemInit(*unit, &list.debugFlags, true);
        Vexa_setRegisterValue(*unit, regdef::TOEN, 1);
        list.dev.push_back(std::move(unit));
        return *list.dev.back();
    }
    vexa_t& v() { return *list.dev.front(); }

    // `n` triples of the simulation (with the words due around them), then one pass.
    void fill(uint64_t n) {
        {
            std::lock_guard link(v().linkLock);
            buildVirtFifo(v(), n);
        }
        Vexa_ProcessFifo(v());
    }
    void feed(const ferrant::test::FifoWords& words) {
        const std::vector<uint8_t> bytes = words.bytes();
        ferrant::test::push_fifo(v(), bytes);
        Vexa_ProcessFifo(v());
    }

    // The simulation plays X codes 0, 1, ..., n - 1 over and over, Y 7 and Z 9.
    void ramp(int n) {
        std::string command = ":VIRTual:LIST ";
        for (int i = 0; i < n; ++i) command += (i > 0 ? "," : "") + std::to_string(i) + ",7,9";
        ASSERT_EQ(run(command), "");
    }
    // The X code of the next simulated triple while a ramp plays.
    int next_ramp_code() {
        std::lock_guard link(v().linkLock);
        return v().virt->listPos;
    }

    // The X codes of the record.
    std::vector<int> record_x() {
        std::lock_guard trig(v().trigLock);
        const int64_t n = int64_t{v().trigLength} * v().trigPoints;
        return std::vector<int>(v().trigBufRssi[0].get(), v().trigBufRssi[0].get() + n);
    }
    int state() {
        std::lock_guard trig(v().trigLock);
        return v().trigState;
    }

    // Runs `command` on the console's context; the replies of its commands joined by ";"
    // as the commands are, without the last line end.
    std::string run(const std::string& command) { return run_logged(command).reply; }
    ferrant::test::CommandOutput run_logged(const std::string& command) {
        ferrant::test::CommandOutput out =
            ferrant::test::run_command(scpi_context_terminal, command);
        std::string& r = out.reply;
        if (r.size() >= 2 && r.compare(r.size() - 2, 2, "\r\n") == 0) r.resize(r.size() - 2);
        for (size_t at = r.find("\r\n"); at != std::string::npos; at = r.find("\r\n", at))
            r.replace(at, 2, ";");
        return out;
    }

    ScheduledClock clock;
    vexa_list_t list;
};

// The list holds the model calibration of probes 1 (the virtual probe) and 2, and the
// unit finds its probe's data there: every table comes from the correction update, as in
// the server.
class CalibratedTriggerTest : public TriggerTest {
  protected:
    void SetUp() override {
        TriggerTest::SetUp();
        ::testing::internal::CaptureStderr();
        calibration_ = std::make_unique<ferrant::test::ModelCalibration>(
            list, std::initializer_list<ferrant::test::CalSetSpec>{
                      calSet, ferrant::test::default_cal_set(2, ferrant::test::ExtForm::None)});
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(calibration_->error(), "");
        v().corrList = &list.corrList;
    }

    // `n` simulated triples with the log captured; the log.
    std::string fill_logged(uint64_t n) {
        ::testing::internal::CaptureStderr();
        fill(n);
        return ::testing::internal::GetCapturedStderr();
    }

    // The model of probe 1.
    const ferrant::test::CalSetSpec calSet =
        ferrant::test::default_cal_set(1, ferrant::test::ExtForm::None);

  private:
    std::unique_ptr<ferrant::test::ModelCalibration> calibration_;
};

}  // namespace trigger_test
