// The log printer's interplay with the console prompt and the fatal stop's silence.
#include <gtest/gtest.h>

#include <string>

#include "server/link/vexa.h"
#include "server/scpi/list_access.h"
#include "server/scpi/pprintf.h"

namespace {

// Checks what pprintf writes to stderr around a console line that is being typed: the line is
// blanked, the log text printed and the prompt drawn again unless something forbids it. The tests
// set the fields of the global terminal by hand and capture the output through printed. As
// terminal outlives the fixture, SetUp has to give it a known state before each test.
class LogPrinter : public ::testing::Test {
  protected:
    void SetUp() override {
        init_tcp_com_VexaList_structure(&list);
        terminal.promptString = "CI1234:FP567>";
        terminal.act_scpi_cmd_left.clear();
        terminal.act_scpi_cmd_right.clear();
        terminal.PRINTF_OUTPUT_DISABLED = 0;
        terminal.console_prompt_running = 1;
    }
    void TearDown() override {
        terminal.console_prompt_running = 0;
        terminal.terminal_act_serno = 0;
        init_tcp_com_VexaList_structure(nullptr);
    }
    static std::string printed(const char* text) {
        ::testing::internal::CaptureStderr();
        pprintf("%s", text);
        return ::testing::internal::GetCapturedStderr();
    }
    vexa_list_t list;
};

TEST_F(LogPrinter, RedrawsPromptAndTypedTextAfterTheLine) {
    terminal.act_scpi_cmd_left = "syst:fr";
    // The blank covers what is on screen: 13 characters of prompt, CI1234:FP567>, and 7 typed
    // ones, syst:fr.
    const std::string blank = "\r" + std::string(13 + 7, ' ') + "\r";
    EXPECT_EQ(printed("line\n"), blank + "line\nCI1234:FP567>syst:fr");
    // With text right of the cursor the cursor is put back between both halves.
    terminal.act_scpi_cmd_right = "eq?";
    // The first draw shows all ten typed characters; the second, after a carriage return, stops
    // behind the left half and so leaves the cursor there.
    EXPECT_EQ(printed("x\n"), "\r" + std::string(13 + 7 + 3, ' ') +
                                  "\rx\nCI1234:FP567>syst:freq?\rCI1234:FP567>syst:fr");
}

TEST_F(LogPrinter, NoPromptWhileALineExecutesOrTheProgramEnds) {
    // The trailing carriage return marks a line under execution, and it counts as the sixth
    // character to blank.
    terminal.act_scpi_cmd_left = "*idn?\r";
    EXPECT_EQ(printed("a\n"), "\r" + std::string(13 + 6, ' ') + "\ra\n");
    terminal.act_scpi_cmd_left.clear();
    list.exitRequest = 1;
    EXPECT_EQ(printed("b\n"), "\r" + std::string(13, ' ') + "\rb\n");
}

TEST_F(LogPrinter, PlainOutputWithoutConsoleAndSilenceAfterTheFatalStop) {
    terminal.console_prompt_running = 0;
    const std::string longText(10000, 'x');
    EXPECT_EQ(printed(longText.c_str()), longText);
    terminal.PRINTF_OUTPUT_DISABLED = 1;
    EXPECT_EQ(printed("hidden\n"), "");
}

TEST_F(LogPrinter, PromptTexts) {
    terminal.console_prompt_running = 0;
    EXPECT_EQ(setPromptString(1234, 567, 1), 1);
    EXPECT_EQ(terminal.promptString, "CI1234:FP567>");
    EXPECT_EQ(terminal.terminal_act_serno.load(), 1234);
    // A serial of 0 is shown as a question mark.
    EXPECT_EQ(setPromptString(1234, 0, 0), 1);
    EXPECT_EQ(terminal.promptString, "CI1234:FP?>");
    EXPECT_EQ(setPromptString(99, 5, 0), 0);  // not the console's unit
    EXPECT_EQ(setPromptString(1234, 0, -1), 1);
    EXPECT_EQ(setPromptString(99, 0, -1), 0);
    EXPECT_EQ(setPromptString(99, 0, -2), 0);
    // Returns 1 yet leaves unit 1234 in place, as the next line checks.
    EXPECT_EQ(setPromptString(77, 1, 2), 1);  // a console unit is already set
    EXPECT_EQ(terminal.terminal_act_serno.load(), 1234);
    EXPECT_EQ(setPromptString(0, 0, 3), 1);
    EXPECT_EQ(terminal.promptString, "CI?:FP?>");
}

}  // namespace
