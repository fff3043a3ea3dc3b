// The debug word: 22 named bits that gate the debug lines of the server's areas. One
// list below makes the enum, the name table and the help text of the names, so that
// none of them can drift from the others.
#pragma once

#include <array>
#include <atomic>
#include <string>

// One row per bit, lowest first: enum name, debug name, value, the lines it gates.
#define FERRANT_DEBUG_FLAGS(ROW_)                                                      \
    ROW_(MEM, "mem", 0x1, "buffer sizes allocated for units, triggers, histograms")    \
    ROW_(TIM, "tim", 0x2, "durations (FPGA programming, look-up-table interpolation)") \
    ROW_(IN, "in", 0x4, "received SCPI text")                                          \
    ROW_(OUT, "out", 0x8, "sent SCPI text")                                            \
    ROW_(FIFO, "fifo", 0x10, "per-pass FIFO read and processing rates")                \
    ROW_(USB, "usb", 0x20, "link transfers and discovery steps")                       \
    ROW_(CAL, "cal", 0x40, "calibration data loading and selection")                   \
    ROW_(CORR, "corr", 0x80, "calibration read-in time")                               \
    ROW_(TRIG, "trig", 0x100, "trigger level setting")                                 \
    ROW_(EMU, "emu", 0x200, "serial emulator")                                         \
    ROW_(STR, "str", 0x400, "stream recording")                                        \
    ROW_(STAT, "stat", 0x800, "statistics")                                            \
    ROW_(LOG, "log", 0x1000, "time-out and external-calibration log files")            \
    ROW_(POL, "pol", 0x2000, "device open and new-device checks")                      \
    ROW_(FW, "fw", 0x4000, "firmware revision checks and upload")                      \
    ROW_(LUT, "lut", 0x8000, "look-up tables of trigger samples")                      \
    ROW_(STLUT, "stlut", 0x10000, "look-up tables of stream recording")                \
    ROW_(RP, "rp", 0x20000, "pulse-power analysis")                                    \
    ROW_(VBW, "vbw", 0x40000, "video bandwidth")                                       \
    ROW_(TRLUT, "trlut", 0x80000, "trigger look-up-table list")                        \
    ROW_(INIFILE, "inifile", 0x100000, "ini file paths")                               \
    ROW_(TIMEOUT, "timeout", 0x200000, "time-out log file and time-out dialog")

enum DebugFlag : int {
#define FERRANT_DEBUG_ENUM_(id, name, value, area) DBG_##id = value,
    FERRANT_DEBUG_FLAGS(FERRANT_DEBUG_ENUM_)
#undef FERRANT_DEBUG_ENUM_
};

struct debug_flag_t {
    const char* name;
    int value;
    const char* area;  // what the gated lines show
};

inline constexpr debug_flag_t debug_flag[] = {
#define FERRANT_DEBUG_ROW_(id, name, value, area) {name, value, area},
    FERRANT_DEBUG_FLAGS(FERRANT_DEBUG_ROW_)
#undef FERRANT_DEBUG_ROW_
};
static_assert(std::size(debug_flag) == 22);

// True when `flag` is set in the debug word `word` (a null word has no flags).
inline bool debug_on(const std::atomic<int>* word, int flag) {
    return word != nullptr && (word->load(std::memory_order_relaxed) & flag) != 0;
}

// The value of one debug name or number; the text is lower-cased in place. A text that
// starts with a digit gives the decimal number it starts with; an unknown name (the
// empty one too) logs "ERROR: Debug flag '%s' unknown." and gives 0.
int eval_debug_flag(std::string& text);

// The debug word of a command line: each "-d"/"--debug" option's comma-separated names
// are added; the last option with a sum other than 0 counts. 0 without such option.
int debug_word_from_args(int argc, const char* const* argv);

// The help of the debug option: one Markdown table row per name, "| `name` | value |
// area |", lowest bit first. The README's list of names is this text.
std::string debug_flag_help();
