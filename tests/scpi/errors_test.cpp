// Error queue and status: texts, overflow, the error queries, the event status bits of
// each error class, the status byte, the common commands and pushes from other threads.
#include <thread>

#include "harness.h"
#include "tests/support/scpi_common_rows.h"

namespace scpi_test {
namespace {

using ferrant::test::kCommonTable;

// Codes without a text of their own share one fallback, whether inside an error class (-199), just
// past the last known code (-801) or positive.
TEST(ErrorText, StandardTextsAndUnknownCodes) {
    struct Row {
        int16_t code;
        std::string_view text;
    };
    constexpr Row kRows[] = {
        {0, "No error"},
        {-104, "Data type error"},
        {-113, "Undefined header"},
        {-138, "Suffix not allowed"},
        {-200, "Execution error"},
        {-222, "Data out of range"},
        {-224, "Illegal parameter value"},
        {-350, "Queue overflow"},
        {-440, "Query UNTERMINATED after indefinite response"},
        {-800, "Operation complete"},
        {-199, "Unknown error"},
        {-801, "Unknown error"},
        {1, "Unknown error"},
    };
    for (const Row& row : kRows) EXPECT_EQ(scpi::ErrorText(row.code), row.text) << row.code;
}

TEST(ErrorQueue, KeepsOrderAndInfoAndCutsLongInfo) {
    Harness h(kCommonTable);
    scpi::ErrorPush(h.ctx, -200, "first");
    scpi::ErrorPush(h.ctx, -222, std::string(300, 'x'));
    scpi::ErrorEntry a = scpi::ErrorPop(h.ctx);
    scpi::ErrorEntry b = scpi::ErrorPop(h.ctx);
    // Popping an empty queue is no error: it gives code 0 with empty info.
    scpi::ErrorEntry c = scpi::ErrorPop(h.ctx);
    EXPECT_EQ(a.code, -200);
    EXPECT_EQ(a.info, "first");
    EXPECT_EQ(b.code, -222);
    EXPECT_EQ(b.info, std::string(scpi::kErrorInfoMax, 'x'));
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.info, "");
}

TEST(ErrorQueue, OverflowReplacesTheNewestEntry) {
    // Both counts exceed the capacity. The oldest entries stay, the last slot becomes -350, and
    // further pushes are dropped without adding a second -350.
    for (int pushes : {18, 25}) {
        Harness h(kCommonTable);
        for (int i = 0; i < pushes; ++i) scpi::ErrorPush(h.ctx, -200, "event");
        EXPECT_EQ(scpi::ErrorCount(h.ctx), scpi::kErrorQueueSize);
        std::vector<int16_t> expected(scpi::kErrorQueueSize - 1, -200);
        expected.push_back(-350);
        EXPECT_EQ(h.TakeErrors(), expected) << pushes;
        // The queue wraps around cleanly afterwards.
        scpi::ErrorPush(h.ctx, -113);
        EXPECT_EQ(h.TakeErrors(), std::vector<int16_t>{-113});
    }
}

TEST(ErrorQueue, CallbackOnlyWithNotifyAndUnderTheLock) {
    Harness h(kCommonTable);
    scpi::ErrorPush(h.ctx, -200, "quiet", false);
    EXPECT_TRUE(h.recorder.notified.empty());

    // Static, so that the lambda below can set it without a capture.
    static bool lockedDuringCallback = false;
    static constexpr scpi::Interface probe{RecordWrite, [](scpi::Context& ctx, int16_t) {
                                               // The lock is tried from a second thread because the
                                               // thread running the callback may already own it,
                                               // and trying a mutex one owns tells nothing
                                               // reliable. The join makes the result visible before
                                               // the callback returns.
                                               std::thread([&ctx] {
                                                   lockedDuringCallback = !ctx.queueLock.try_lock();
                                                   // If the try succeeded, the helper owns the lock and
                                                   // has to release it before it ends.
                                                   if (!lockedDuringCallback)
                                                       ctx.queueLock.unlock();
                                               }).join();
                                               return 0;
                                           }};
    // Initialises the harness's context again, now with the probing callback in place of the
    // recording one.
    scpi::Init(h.ctx, kCommonTable, probe, {}, &h.recorder);
    scpi::ErrorPush(h.ctx, -200);
    EXPECT_TRUE(lockedDuringCallback);
}

TEST(ErrorQueue, ParserErrorsReachTheCallback) {
    Harness h(kCommonTable);
    // An unknown header does not stop the line: the second command still runs and reports 300 as
    // beyond the register's range.
    h.Run("FOO;*ESE 300");
    EXPECT_EQ(h.recorder.notified, (std::vector<int16_t>{-113, -222}));
}

// Each case gives a command line, the exact reply and the errors still queued afterwards, none if
// left out.
class Status : public ::testing::TestWithParam<Case> {};

TEST_P(Status, Table) {
    Harness h(kCommonTable);
    Check(h, GetParam());
}

// SYST:ERR? removes the entry it reports, so those cases leave no errors, while the COUN? query
// leaves the queue as it is. The offending text follows the message, and quotes inside it are
// doubled.
const Case kErrorQueries[] = {
    {"SYST:ERR?", "0,\"No error\"\r\n"},
    {"FOO \"x\";SYST:ERR?", "-113,\"Undefined header;FOO \"\"x\"\"\"\r\n"},
    {"*ESE;SYST:ERR:NEXT?", "-109,\"Missing parameter\"\r\n"},
    {"FOO;BAR;SYST:ERR:COUN?", "2\r\n", {-113, -113}},
    {"SYST:ERR:COUN?", "0\r\n"},
};
INSTANTIATE_TEST_SUITE_P(ErrorQueries, Status, ::testing::ValuesIn(kErrorQueries));

// Reading *ESR? clears the register, hence 32 and then 0 for one error. *CLS empties both the
// register and the error queue.
const Case kEventStatusByClass[] = {
    {"*ESR?", "0\r\n"},
    {"FOO;*ESR?;*ESR?", "32\r\n0\r\n", {-113}},
    {"*ESE 256;*ESR?", "16\r\n", {-222}},
    {"*OPC;*ESR?", "1\r\n"},
    {"*CLS;FOO;*CLS;*ESR?;SYST:ERR:COUN?", "0\r\n0\r\n"},
};
INSTANTIATE_TEST_SUITE_P(EventStatusByClass, Status, ::testing::ValuesIn(kEventStatusByClass));

// The hundreds of a negative code choose the bit: -1xx gives 32, -2xx 16, -3xx 8 and -4xx 4. The
// rows test both ends of the classes; codes outside them, such as -99 and -500, set nothing.
TEST(Status, EventBitOfEachErrorClass) {
    struct Row {
        int16_t code;
        int esr;
    };
    constexpr Row kRows[] = {{-100, 0x20}, {-199, 0x20}, {-200, 0x10}, {-299, 0x10}, {-300, 0x08},
                             {-350, 0x08}, {-399, 0x08}, {-400, 0x04}, {-499, 0x04}, {-500, 0},
                             {-99, 0},     {0, 0},       {5, 0}};
    for (const Row& row : kRows) {
        Harness h(kCommonTable);
        scpi::ErrorPush(h.ctx, row.code);
        EXPECT_EQ(h.Run("*ESR?"), std::to_string(row.esr) + "\r\n") << row.code;
    }
    Harness h(kCommonTable);
    // The <= makes one push more than the queue holds, so -350 is added to the command errors: 32
    // + 8 = 40.
    for (size_t i = 0; i <= scpi::kErrorQueueSize; ++i) scpi::ErrorPush(h.ctx, -113);
    EXPECT_EQ(h.Run("*ESR?"), "40\r\n");  // command error and the overflow's device error
}

// Bit 4 means that the error queue is not empty, 32 that an event enabled by *ESE is set, and 64
// that a bit enabled by *SRE is set. With both masks at 32, one error gives 4 + 32 + 64 = 100.
// Enabling 64 itself has no effect, and *OPC sets event bit 1, which a mask of 16 does not pass.
const Case kStatusByte[] = {
    {"*STB?", "0\r\n"},
    {"FOO;*STB?", "4\r\n", {-113}},
    {"*ESE 32;FOO;*STB?", "36\r\n", {-113}},
    {"*ESE 32;*SRE 32;FOO;*STB?", "100\r\n", {-113}},
    {"*SRE 4;FOO;*STB?", "68\r\n", {-113}},
    {"*SRE 64;FOO;*STB?", "4\r\n", {-113}},
    {"*ESE 16;*OPC;*STB?", "0\r\n"},
    {"*ESE 1;*OPC;*STB?", "32\r\n"},
};
INSTANTIATE_TEST_SUITE_P(StatusByte, Status, ::testing::ValuesIn(kStatusByte));

// The registers take 0 to 255, and a rejected value leaves the old one in place, as 8 stays after
// 256. 4294967328 is 2^32 + 32, which would pass as 32 if it were cut to 32 bits before the range
// check. A fraction is a type error and is not rounded.
const Case kEnableRegisters[] = {
    {"*ESE 255;*ESE?", "255\r\n"},
    {"*ESE #H20;*ESE?", "32\r\n"},
    {"*ESE 8;*ESE 256;*ESE?", "8\r\n", {-222}},
    {"*ESE -1;*ESE?", "0\r\n", {-222}},
    {"*ESE 4294967328;*ESE?", "0\r\n", {-222}},
    {"*ESE 1.5", "", {-104}},
    {"*ESE", "", {-109}},
    {"*SRE 16;*SRE?", "16\r\n"},
    {"*SRE 300;*SRE?", "0\r\n", {-222}},
};
INSTANTIATE_TEST_SUITE_P(EnableRegisters, Status, ::testing::ValuesIn(kEnableRegisters));

// Commands without a query reply with nothing at all, not even a line end, and a surplus parameter
// is an error of its own, -108.
const Case kCommonCommands[] = {
    {"*IDN?", "CORVELLA,Ferrant,1.2,Nov 26 2020,09:43:03\r\n"},
    {"*TST?", "0\r\n"},
    {"*OPC?", "1\r\n"},
    {"*RST;*WAI", ""},
    {"*CLS 1", "", {-108}},
};
INSTANTIATE_TEST_SUITE_P(CommonCommands, Status, ::testing::ValuesIn(kCommonCommands));

// A null field is answered as 0 rather than left out, so the later fields keep their positions.
TEST(Status, IdnAnswersZeroForAMissingField) {
    Harness h(kCommonTable, {"CORVELLA", "Ferrant", nullptr, "Nov 26 2020", nullptr});
    EXPECT_EQ(h.Run("*IDN?"), "CORVELLA,Ferrant,0,Nov 26 2020,0\r\n");
}

TEST(ErrorQueue, PushesFromOtherThreadsWhileCommandsRun) {
    Harness h(kCommonTable);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&h] {
            for (int i = 0; i < 300; ++i) scpi::ErrorPush(h.ctx, -200, "event");
        });
    }
    // These queries pop entries and clear the event register while the other threads push, so both
    // sides contend for the same state.
    for (int i = 0; i < 300; ++i) h.Run("SYST:ERR?;*STB?;*ESR?");
    for (std::thread& t : threads) t.join();
    // How many entries remain depends on the timing of the pops, so just the upper bound can be
    // tested.
    EXPECT_LE(scpi::ErrorCount(h.ctx), scpi::kErrorQueueSize);
    // Three threads with 300 pushes each: the callback runs for each push, also for those that
    // find the queue full, and the queries add no errors.
    EXPECT_EQ(h.recorder.notified.size(), 900u);
}

}  // namespace
}  // namespace scpi_test
