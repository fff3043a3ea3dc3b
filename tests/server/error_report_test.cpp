// The console's error line and the handlers' shared scratch state, in-process: events
// raised by a running command are reported with that command, events of acquisition
// threads are not, long commands are quoted cut; all three parser contexts reach the
// one scratch state, and the scratch correction re-attaches to any stored probe.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "server/calibration/cal_data.h"
#include "server/link/vexa.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/error_push.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/tcp_com.h"
#include "tests/support/command_capture.h"
#include "tests/support/synthetic_lut.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class ErrorReport : public ::testing::Test {
  protected:
    void SetUp() override { shared = &ferrant::test::bind_server_contexts(list); }
    void TearDown() override {
        lastCommand.clear();
        init_tcp_com_VexaList_structure(nullptr);
    }
    vexa_list_t list;
    command_shared_t* shared = nullptr;
};

// This thread runs a command (as the TCP thread does) while an acquisition thread
// queues an event: only the command's event reaches the console, and both reach the
// clients' queue.
TEST_F(ErrorReport, EventOfARunningCommandIsReportedWithIt) {
    lastCommand = ":SYST:FREQ 1e12\n";
    CaptureStderr();
    std::thread acquisition([] { add_error_to_error_queue("CI 12 laser time-out"); });
    add_error_to_error_queue("Invalid frequency for current mode.");
    acquisition.join();
    EXPECT_EQ(GetCapturedStderr(),
              "\nSCPI ERROR: -200, \"Execution error\", Last Command \":SYST:FREQ 1e12\\n\"\n");
    EXPECT_EQ(scpi::ErrorCount(scpi_context), 2u);
}

TEST_F(ErrorReport, LongCommandIsQuotedCutAfter200Characters) {
    const struct {
        std::string command;
        std::string quoted;
    } cases[] = {
        {std::string(200, 'A'), '"' + std::string(200, 'A') + "\"\n"},
        {std::string(500000, 'B'), '"' + std::string(200, 'B') + "\"... (cut)\n"},
        {std::string(199, 'C') + "\r\n", '"' + std::string(199, 'C') + "\\r\"... (cut)\n"},
    };
    for (const auto& c : cases) {
        lastCommand = c.command;
        CaptureStderr();
        scpi::ErrorPush(scpi_context, -222);
        EXPECT_EQ(GetCapturedStderr(),
                  "\nSCPI ERROR: -222, \"Data out of range\", Last Command " + c.quoted);
    }
}

TEST_F(ErrorReport, ContextsShareOneScratchState) {
    for (scpi::Context* ctx : {&scpi_context, &scpi_context_terminal, &scpi_context_loop}) {
        EXPECT_EQ(&scpi_shared(*ctx), shared);
        EXPECT_EQ(&scpi_list(*ctx), &list);
    }
    EXPECT_EQ(shared->testCorr.lutHistory, 0);
    EXPECT_EQ(shared->testCorr.state, -1);
    EXPECT_EQ(shared->binary.bufBinStatus.size(), 532u);
    EXPECT_EQ(shared->binary.bufBinTrigger.size(), 80008u);
    EXPECT_EQ(shared->binary.bufBinRadar.size(), 811u);
    EXPECT_EQ(shared->binary.bufBinSweep.size(), 40105u);
}

// Re-attaching drops the old probe's table and data; a probe not in the store leaves
// the state unattached.
TEST_F(ErrorReport, ScratchCorrectionAttachesAnyStoredProbe) {
    auto data = std::make_unique<cal_data_t>();
    data->serial = 1234;
    data->calTimestamp = 42;
    const cal_data_t* stored = data.get();
    list.corrList.calData.push_back(std::move(data));
    corr_t& corr = shared->testCorr;

    resetTestCorr(corr, list.corrList, 1234, 0);
    EXPECT_EQ(corr.state, 1);
    EXPECT_EQ(corr.fpSerial, 1234);
    EXPECT_EQ(corr.rawCalData, stored);
    ASSERT_NE(corr.calTimestamp, nullptr);
    EXPECT_EQ(*corr.calTimestamp, 42u);
    EXPECT_EQ(corr.useExtCal, 0);
    EXPECT_EQ(corr.debugFlags, &list.debugFlags);
    ferrant::test::push_newest_lut(corr, ferrant::test::synthetic_lut(0, 1e8, 0, 1000));

    resetTestCorr(corr, list.corrList, 999, 1);
    EXPECT_EQ(corr.state, -1);
    EXPECT_EQ(corr.fpSerial, -1);
    EXPECT_EQ(corr.rawCalData, nullptr);
    EXPECT_EQ(corr.lutCount(), 0u);
    EXPECT_EQ(corr.useExtCal, 1);
    EXPECT_EQ(corr.lutHistory, 0);
}

}  // namespace
