// The debug word: 22 named bits that gate the debug lines of the server's areas.
#pragma once

#include <array>
#include <atomic>
#include <string>

struct debug_flag_t {
    const char* name;
    int value;
};

inline constexpr std::array<debug_flag_t, 22> debug_flag{{
    {"mem", 0x1},          {"tim", 0x2},          {"in", 0x4},      {"out", 0x8},
    {"fifo", 0x10},        {"usb", 0x20},         {"cal", 0x40},    {"corr", 0x80},
    {"trig", 0x100},       {"emu", 0x200},        {"str", 0x400},   {"stat", 0x800},
    {"log", 0x1000},       {"pol", 0x2000},       {"fw", 0x4000},   {"lut", 0x8000},
    {"stlut", 0x10000},    {"rp", 0x20000},       {"vbw", 0x40000}, {"trlut", 0x80000},
    {"inifile", 0x100000}, {"timeout", 0x200000},
}};

enum DebugFlag : int {
    DBG_MEM = 0x1,
    DBG_TIM = 0x2,
    DBG_IN = 0x4,
    DBG_OUT = 0x8,
    DBG_FIFO = 0x10,
    DBG_USB = 0x20,
    DBG_CAL = 0x40,
    DBG_CORR = 0x80,
    DBG_TRIG = 0x100,
    DBG_EMU = 0x200,
    DBG_STR = 0x400,
    DBG_STAT = 0x800,
    DBG_LOG = 0x1000,
    DBG_POL = 0x2000,
    DBG_FW = 0x4000,
    DBG_LUT = 0x8000,
    DBG_STLUT = 0x10000,
    DBG_RP = 0x20000,
    DBG_VBW = 0x40000,
    DBG_TRLUT = 0x80000,
    DBG_INIFILE = 0x100000,
    DBG_TIMEOUT = 0x200000,
};

// True when `flag` is set in the debug word `word` (a null word has no flags).
inline bool debug_on(const std::atomic<int>* word, int flag) {
    return word != nullptr && (word->load(std::memory_order_relaxed) & flag) != 0;
}

// The value of one debug name or number; the text is lower-cased in place. A text that
// starts with a digit gives the decimal number it starts with; an unknown name logs
// "ERROR: Debug flag '%s' unknown." and gives 0.
int eval_debug_flag(std::string& text);

// The debug word of a command line: each "-d"/"--debug" option's comma-separated names
// are added; the last option with a sum other than 0 counts. 0 without such option.
int debug_word_from_args(int argc, const char* const* argv);
