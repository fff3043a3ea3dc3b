// The log printer: every log line goes to standard error under the terminal lock, with
// the console's prompt and edit text blanked before and drawn again after it.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "server/link/vexa.h"
#include "server/scpi/list_access.h"
#include "server/scpi/pprintf.h"

// Keeps one shared terminal state and redraws the edit line around whatever is printed. The two
// drawing helpers take no lock themselves, so their callers hold terminalMutex. A null format
// prints no text and only refreshes the line, which is how the line editor redraws after a key.
terminal_t terminal;

namespace {

// Draws prompt and edit text, leaving the cursor between the two halves.
void draw_prompt() {
    const terminal_t& t = terminal;
    if (t.act_scpi_cmd_right.empty()) {
        fprintf(stderr, "%s%s", t.promptString.c_str(), t.act_scpi_cmd_left.c_str());
    } else {
        // The whole line is written first, then prompt and left half again after a carriage
        // return: with left "ab" and right "cd" the cursor ends on the "c".
        fprintf(stderr, "%s%s%s\r%s%s", t.promptString.c_str(), t.act_scpi_cmd_left.c_str(),
                t.act_scpi_cmd_right.c_str(), t.promptString.c_str(), t.act_scpi_cmd_left.c_str());
    }
}

bool console_running() {
    return terminal.console_prompt_running.load() == 1;
}

}  // namespace

// The width comes from the current strings, so this must run before they are changed, or the tail
// of a longer old line stays visible.
void clear_prompt_line() {
    const terminal_t& t = terminal;
    const int width = static_cast<int>(t.promptString.size() + t.act_scpi_cmd_left.size() +
                                       t.act_scpi_cmd_right.size());
    fprintf(stderr, "\r%*s\r", width, "");
}

void pprintf(const char* format, ...) {
    std::lock_guard lock(terminal.terminalMutex);
    if (terminal.PRINTF_OUTPUT_DISABLED) return;
    const bool console = console_running();
    if (console) clear_prompt_line();
    if (format != nullptr) {
        char small[4096];
        va_list args;
        va_start(args, format);
        // The first vsnprintf uses up args; a text of 4096 bytes or more is formatted a second
        // time from this copy.
        va_list again;
        va_copy(again, args);
        const int n = vsnprintf(small, sizeof small, format, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            fputs(small, stderr);
        } else if (n > 0) {
            std::vector<char> big(static_cast<size_t>(n) + 1);
            vsnprintf(big.data(), big.size(), format, again);
            fwrite(big.data(), 1, static_cast<size_t>(n), stderr);
        }
        va_end(again);
    }
    const vexa_list_t* list = scpi_vexa_list();
    const std::string& left = terminal.act_scpi_cmd_left;
    // A left half ending in '\r' is a completed line still being executed, so its output appears
    // without a prompt.
    if (console && list != nullptr && list->exitRequest.load() != 1 &&
        (left.empty() || left.back() != '\r')) {
        draw_prompt();
    }
}

// Type -1 only tells whether ciSerial is the console's unit; 0 changes the prompt only for that
// unit; 1 also makes ciSerial the console's unit, 2 only when none is set; 3 stores the text
// without drawing.
int setPromptString(int ciSerial, int fpSerial, int type) {
    if (type < -1) return 0;
    if (type == -1) return ciSerial == terminal.terminal_act_serno.load() ? 1 : 0;
    if (type == 0 && ciSerial != terminal.terminal_act_serno.load()) return 0;

    std::lock_guard lock(terminal.terminalMutex);
    terminal_t& t = terminal;
    // Measured before the prompt is replaced: going from "CI12:FP34>" to "CI12:FP?>" must blank
    // ten columns, not nine.
    const int oldWidth = static_cast<int>(t.promptString.size() + t.act_scpi_cmd_left.size() +
                                          t.act_scpi_cmd_right.size());
    char text[64];
    if (ciSerial > 0 && fpSerial > 0) {
        snprintf(text, sizeof text, "CI%d:FP%d>", ciSerial, fpSerial);
    } else if (ciSerial > 0) {
        snprintf(text, sizeof text, "CI%d:FP?>", ciSerial);
    } else {
        snprintf(text, sizeof text, "CI?:FP?>");
    }
    t.promptString = text;
    if (type == 1 || (type == 2 && t.terminal_act_serno.load() == 0))
        t.terminal_act_serno = ciSerial;
    if (type < 3 && !t.PRINTF_OUTPUT_DISABLED && console_running()) {
        fprintf(stderr, "\r%*s\r", oldWidth, "");
        draw_prompt();
    }
    return 1;
}
