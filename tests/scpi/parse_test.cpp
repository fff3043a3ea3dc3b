// Program messages: line ends, white space and empty commands, several commands in one
// message, the errors the parser queues around a handler, and the parse result.
#include <new>
#include <stdexcept>

#include "harness.h"

namespace scpi_test {
namespace {

// Drives whole messages through handlers that each end in a different way: with a reply, silently,
// with an error code, by throwing, or on a failed read. The table rows compare the reply and the
// queued codes. The single tests below cover what a row cannot hold: the parse result, the text
// stored with an error, the out-of-memory callback and the state after Init.
int Answer(scpi::Context& ctx) {
    scpi::ResultText(ctx, "A");
    return 1;
}

int Silent(scpi::Context&) {
    return 1;
}

// Returns its failure instead of throwing: the parser queues -200, but the out-of-memory callback
// is not called.
int OutOfMemory(scpi::Context&) {
    return -5;
}

// Runs out of memory after its first result, as a handler growing a reply would.
int ThrowsBadAlloc(scpi::Context& ctx) {
    scpi::ResultText(ctx, "A");
    throw std::bad_alloc();
}

// Standard containers throw this when asked to exceed their maximum size. It does not derive from
// std::bad_alloc, so catching that type alone would miss it.
int ThrowsLengthError(scpi::Context&) {
    throw std::length_error("vector");
}

// Gives up on a missing parameter, as handlers do.
int NeedsValue(scpi::Context& ctx) {
    double v;
    return scpi::ParamDouble(ctx, v, true) ? 1 : 0;
}

constexpr scpi::CommandRow kTable[] = {
    {"ANSWer?", Answer, 0},   {"SILent", Silent, 0},        {"FAIL", OutOfMemory, 0},
    {"VALue", NeedsValue, 0}, {"GROW?", ThrowsBadAlloc, 0}, {"LENGth", ThrowsLengthError, 0},
};

class Message : public ::testing::TestWithParam<Case> {};

TEST_P(Message, Table) {
    Harness h(kTable);
    Check(h, GetParam());
}

// Empty commands are no error: ";;" gives neither a reply nor a code.
const Case kLineEndsAndWhiteSpace[] = {
    {"ANSW?", "A\r\n"},      {"ANSW?\r\n", "A\r\n"},
    {"ANSW?\n", "A\r\n"},    {"ANSW?\r", "A\r\n"},
    {"  ANSW? \t", "A\r\n"}, {"", ""},
    {" \t\r\n", ""},         {";;", ""},
    {" ; ANSW? ;", "A\r\n"},
};
INSTANTIATE_TEST_SUITE_P(LineEndsAndWhiteSpace, Message,
                         ::testing::ValuesIn(kLineEndsAndWhiteSpace));

// A newline separates commands as a semicolon does, but a semicolon inside quotes does not: VAL
// "1;2" is one command with one -104.
const Case kSeveralCommands[] = {
    {"ANSW?;ANSW?", "A\r\nA\r\n"},          {"ANSW?;SIL;ANSW?", "A\r\nA\r\n"},
    {"ANSW?\nANSW?\r\n", "A\r\nA\r\n"},     {"FOO;ANSW?", "A\r\n", {-113}},
    {"VAL \"1;2\";ANSW?", "A\r\n", {-104}},
};
INSTANTIATE_TEST_SUITE_P(SeveralCommands, Message, ::testing::ValuesIn(kSeveralCommands));

// Unread parameters queue a single -108 however many are left, and only if the handler succeeded:
// "FAIL 1" leaves -200 alone.
const Case kErrorsAroundTheHandler[] = {
    {"FAIL", "", {-200}},
    {"VAL", "", {-109}},
    {"VAL 1", ""},
    {"SIL 1", "", {-108}},
    {"ANSW? 1,2", "A\r\n", {-108}},
    {"FAIL 1", "", {-200}},
    {"ANSW? ,", "", {-109}},
    {"SIL ,;ANSW?", "A\r\n", {-109}},
    // Running out of memory fails the command alone: the parse goes on.
    {"GROW?;ANSW?", "A\r\nA\r\n", {-200}},
    {"LENG;ANSW?", "A\r\n", {-200}},
    {"GROW? 1", "A\r\n", {-200}},
};
INSTANTIATE_TEST_SUITE_P(ErrorsAroundTheHandler, Message,
                         ::testing::ValuesIn(kErrorsAroundTheHandler));

// The application hears of it while the command's row and output state are still there.
TEST(Parse, OutOfMemoryIsToldToTheApplication) {
    struct Told {
        std::vector<std::string> rows;
        std::vector<bool> answered;
    };
    // The callback lambda captures nothing, so its record needs static storage; it is emptied
    // first in case the test runs again in the same process.
    static Told told;
    told = {};
    static constexpr scpi::Interface kTelling{RecordWrite, RecordError, [](scpi::Context& ctx) {
                                                  told.rows.emplace_back(ctx.row->pattern);
                                                  told.answered.push_back(ctx.wroteOutput);
                                              }};
    Harness h(kTable);
    // Replaces the interface set by the harness. The recorder must be passed again, because
    // RecordWrite and RecordError reach it through ctx.user.
    scpi::Init(h.ctx, kTable, kTelling, {}, &h.recorder);
    EXPECT_EQ(h.Run("GROW?;LENG;FAIL;ANSW?"), "A\r\nA\r\n");
    EXPECT_EQ(h.result, scpi::ParseResult::Failed);
    EXPECT_EQ(h.TakeErrors(), (std::vector<int16_t>{-200, -200, -200}));
    // FAIL is missing because it returned a code. GROW? had written "A" before it threw, LENGth
    // nothing, hence true and false.
    EXPECT_EQ(told.rows, (std::vector<std::string>{"GROW?", "LENGth"}));
    EXPECT_EQ(told.answered, (std::vector<bool>{true, false}));
}

TEST(Parse, UndefinedHeaderCarriesTheCommandText) {
    Harness h(kTable);
    h.Run("FOO:BAR 1,\"a;b\"\r\n");
    scpi::ErrorEntry e = scpi::ErrorPop(h.ctx);
    EXPECT_EQ(e.code, -113);
    EXPECT_EQ(e.info, "FOO:BAR 1,\"a;b\"");
    EXPECT_EQ(scpi::ErrorCount(h.ctx), 0u);
}

TEST(Parse, ResultSummarisesAllCommands) {
    struct Row {
        std::string_view input;
        scpi::ParseResult result;
    };
    // An unknown header outranks a failure, and a later success hides neither. The last row
    // expects Failed right after a NoCommand row, so results do not carry over between parses.
    constexpr Row kRows[] = {
        {"ANSW?;SIL", scpi::ParseResult::Ok},
        {"", scpi::ParseResult::Ok},
        {"FAIL", scpi::ParseResult::Failed},
        {"VAL", scpi::ParseResult::Failed},
        {"SIL 1", scpi::ParseResult::Failed},
        {"FOO", scpi::ParseResult::NoCommand},
        {"FAIL;FOO;ANSW?", scpi::ParseResult::NoCommand},
        {"ANSW?;FAIL;SIL", scpi::ParseResult::Failed},
    };
    Harness h(kTable);
    for (const Row& row : kRows) {
        h.Run(row.input);
        EXPECT_EQ(h.result, row.result) << row.input;
    }
}

TEST(Parse, InitClearsQueueAndRegisters) {
    Harness h(kTable);
    // Gives Init something to clear: a queued -113 and a nonzero ese.
    h.Run("FOO");
    h.ctx.ese = 0x20;
    scpi::Init(h.ctx, kTable, kRecording, {}, &h.recorder);
    EXPECT_EQ(scpi::ErrorCount(h.ctx), 0u);
    EXPECT_EQ(h.ctx.ese, 0);
    EXPECT_EQ(h.ctx.esr, 0);
}

}  // namespace
}  // namespace scpi_test
