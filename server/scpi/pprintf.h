// The program-wide log printer and the console prompt state it redraws. Every thread
// may print; the terminal lock serialises whole lines and is always taken last.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct terminal_t {
    std::mutex terminalMutex;
    // Guarded by terminalMutex:
    uint8_t PRINTF_OUTPUT_DISABLED = 0;
    std::string promptString = "CI?:FP?>";
    std::string act_scpi_cmd_left;   // typed text left of the cursor
    std::string act_scpi_cmd_right;  // typed text right of the cursor
    // Console thread state: 1 running, 0xFF stop requested, 0 stopped.
    std::atomic<uint8_t> console_prompt_running{0};
    // Unit serial of the console's unit, 0 for none.
    std::atomic<int> terminal_act_serno{0};
};

extern terminal_t terminal;

// printf-style log line to standard error; the prompt line is blanked before and drawn
// again after it while the console runs. A null format only redraws the prompt.
void pprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Blanks the visible prompt line. Caller holds terminalMutex.
void clear_prompt_line();

// type -1: 1 when `ciSerial` is the console's unit; 0: update the prompt only for the
// console's unit; 1: make it the console's unit; 2: only when none is set; 3: update the
// text without drawing. Returns 1 when it updated (or, for -1, matched).
int setPromptString(int ciSerial, int fpSerial, int type);
