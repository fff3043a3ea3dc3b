// The unit's 128 byte-wide registers as named fields. Each field is made of up to four
// bit ranges of registers; reading composes it from the register mirror, writing does a
// read-modify-write of its registers over the link, or of the mirror of a virtual unit.
// The slot names are the vocabulary of the whole server and of the register commands.
#pragma once

#include <cstdint>
#include <string_view>

struct vexa_t;

// `width` bits of register `reg` from bit `bit` up, placed at bit `shift` of the field
// value. A part of width 0 is absent.
struct regpart_t {
    uint8_t reg;
    uint8_t bit;
    uint8_t width;
    uint8_t shift;
};

struct regdef_t {
    std::string_view name;  // empty for the unused slot
    uint8_t writable;       // 1: the register commands offer the field for writing
    regpart_t parts[4];
};

inline constexpr int kRegdefCount = 91;

// One row per slot in slot order: the name, the writable flag and the parts as
// {register, bit position, width, shift}. The enum and the table are both made from it.
#define FERRANT_REGDEFS(ROW_, NONE_)                     \
    ROW_(T_COLD, 0, {0, 0, 8, 0}, {1, 0, 8, 8})          \
    ROW_(T_HOT, 0, {2, 0, 8, 0}, {3, 0, 8, 8})           \
    ROW_(FAN_DUTY, 0, {4, 0, 8, 0})                      \
    ROW_(FAN_OK, 0, {5, 0, 1, 0})                        \
    ROW_(TOEN, 1, {5, 1, 1, 0})                          \
    ROW_(TIMEOUT, 0, {5, 2, 1, 0})                       \
    ROW_(CONF0, 0, {5, 3, 1, 0})                         \
    ROW_(CONF1, 0, {5, 4, 1, 0})                         \
    ROW_(REVISION, 0, {6, 0, 8, 0}, {7, 0, 8, 8})        \
    ROW_(VLAS, 0, {8, 0, 8, 0}, {9, 0, 8, 8})            \
    ROW_(ILAS, 0, {10, 0, 8, 0}, {11, 0, 8, 8})          \
    ROW_(VPELT, 0, {12, 0, 8, 0}, {13, 0, 8, 8})         \
    ROW_(IPELT, 0, {14, 0, 8, 0}, {15, 0, 8, 8})         \
    ROW_(VLASSWP, 0, {16, 0, 8, 0}, {17, 0, 8, 8})       \
    ROW_(DC_CMPLVL_RX0, 1, {18, 0, 8, 0}, {19, 0, 4, 8}) \
    ROW_(DC_CMPLVL_RX1, 1, {20, 0, 8, 0}, {21, 0, 4, 8}) \
    ROW_(DC_LASLVL_LIN, 1, {22, 0, 8, 0}, {23, 0, 8, 8}) \
    ROW_(DC_LASLVL_SW, 1, {24, 0, 8, 0}, {25, 0, 8, 8})  \
    ROW_(DC_PELTLVL, 1, {26, 0, 8, 0}, {27, 0, 8, 8})    \
    ROW_(ILAS_TARGET, 1, {28, 0, 8, 0}, {29, 0, 8, 8})   \
    ROW_(MAGA, 0, {30, 0, 8, 0}, {31, 0, 4, 8})          \
    ROW_(MAGB, 0, {32, 0, 8, 0}, {33, 0, 4, 8})          \
    ROW_(IMP, 0, {34, 0, 8, 0}, {35, 0, 4, 8})           \
    ROW_(IR_PG_LASER, 0, {36, 0, 1, 0})                  \
    ROW_(IR_EN_LASER, 1, {36, 1, 1, 0})                  \
    ROW_(IR_PG_PELT, 0, {36, 2, 1, 0})                   \
    ROW_(IR_EN_PELT, 1, {36, 3, 1, 0})                   \
    ROW_(TCTRL_EN, 1, {36, 4, 1, 0})                     \
    ROW_(ILAS_EN, 1, {36, 5, 1, 0})                      \
    ROW_(RX_EN, 1, {36, 6, 1, 0})                        \
    ROW_(TERR, 0, {36, 7, 1, 0})                         \
    ROW_(POWER_CTRL, 1, {37, 0, 1, 0})                   \
    ROW_(TOK, 0, {37, 1, 1, 0})                          \
    ROW_(HOT, 0, {37, 2, 1, 0})                          \
    ROW_(ERROVR, 0, {37, 3, 1, 0})                       \
    ROW_(LOWSIG, 0, {37, 4, 1, 0})                       \
    ROW_(MOD, 1, {38, 0, 4, 0})                          \
    ROW_(FCNT, 0, {39, 0, 8, 0})                         \
    ROW_(X, 0, {40, 0, 8, 0}, {41, 0, 4, 8})             \
    ROW_(Y, 0, {42, 0, 8, 0}, {43, 0, 4, 8})             \
    ROW_(Z, 0, {44, 0, 8, 0}, {45, 0, 4, 8})             \
    ROW_(T, 0, {46, 0, 8, 0}, {47, 0, 4, 8})             \
    ROW_(ACTMOD, 0, {48, 0, 4, 0})                       \
    ROW_(SUBMOD, 0, {48, 4, 2, 0})                       \
    ROW_(FPVER, 0, {49, 0, 3, 0})                        \
    ROW_(ILFREEZE, 0, {49, 3, 1, 0})                     \
    ROW_(V2, 0, {50, 0, 8, 0}, {51, 0, 4, 8})            \
    ROW_(SERNO, 0, {52, 0, 8, 0}, {53, 0, 4, 8})         \
    ROW_(RFX, 0, {54, 0, 8, 0}, {55, 0, 6, 8})           \
    ROW_(RFY, 0, {56, 0, 8, 0}, {57, 0, 6, 8})           \
    ROW_(RFZ, 0, {58, 0, 8, 0}, {59, 0, 6, 8})           \
    ROW_(REG_DEBUG, 0, {60, 0, 8, 0}, {61, 0, 8, 8})     \
    ROW_(T_OFFS, 1, {62, 0, 8, 0}, {63, 0, 8, 8})        \
    ROW_(RXERRCNT, 0, {64, 0, 8, 0}, {65, 0, 8, 8})      \
    ROW_(BUFVAL_SOFT, 1, {66, 0, 8, 0}, {67, 0, 8, 8})   \
    ROW_(BUFWR_SOFT, 1, {68, 0, 1, 0})                   \
    ROW_(SD_IN_FIFO_S, 0, {68, 1, 1, 0})                 \
    ROW_(SD_STATE, 0, {68, 2, 5, 0})                     \
    ROW_(SD_SOFT, 1, {68, 7, 1, 0})                      \
    ROW_(SD_RD_SW, 1, {69, 0, 1, 0})                     \
    ROW_(SD_NEWDAT, 0, {69, 1, 1, 0})                    \
    ROW_(SD_OUT_FIFO_S, 0, {69, 2, 1, 0})                \
    ROW_(SD_BA_COL_R, 0, {70, 0, 8, 0}, {71, 0, 7, 8})   \
    ROW_(SD_FIFO_WADDR, 0, {72, 0, 8, 0}, {73, 0, 2, 8}) \
    ROW_(SD_FIFO_RADDR, 0, {74, 0, 8, 0}, {75, 0, 2, 8}) \
    ROW_(SD_RCOLS, 0, {76, 0, 8, 0}, {77, 0, 8, 8})      \
    ROW_(TXE_CNT, 0, {78, 0, 8, 0}, {79, 0, 8, 8})       \
    ROW_(FAKE_TADC, 1, {80, 0, 8, 0}, {81, 0, 4, 8})     \
    ROW_(FAKE_SERNO, 1, {82, 0, 8, 0}, {83, 0, 4, 8})    \
    ROW_(FAKE_MODE, 1, {83, 4, 3, 0})                    \
    ROW_(FAKE_EN, 1, {83, 7, 1, 0})                      \
    ROW_(TRIG_SOFT, 1, {84, 0, 1, 0})                    \
    ROW_(TRIG_EDGE, 1, {84, 1, 1, 0})                    \
    ROW_(TRIG_OUTPUT, 1, {84, 2, 1, 0})                  \
    ROW_(TRIG_SYNC, 1, {84, 3, 1, 0})                    \
    ROW_(TRIG_POL, 1, {84, 4, 1, 0})                     \
    ROW_(TRIG_OUTPUT2, 1, {84, 5, 1, 0})                 \
    ROW_(TRIG_SYNC2, 1, {84, 6, 1, 0})                   \
    ROW_(TRIG_POL2, 1, {84, 7, 1, 0})                    \
    ROW_(TRIG_SOURCE, 1, {85, 0, 3, 0})                  \
    ROW_(TRIG_STREAM, 1, {85, 3, 1, 0})                  \
    ROW_(TRIG_STREAM2, 1, {85, 4, 1, 0})                 \
    ROW_(TRIG_ARM, 1, {85, 5, 1, 0})                     \
    ROW_(TRIG_LEVEL, 1, {86, 0, 8, 0}, {87, 0, 6, 8})    \
    ROW_(SD_RBYTE, 0, {88, 0, 8, 0})                     \
    ROW_(STAT_MA, 1, {89, 0, 1, 0})                      \
    ROW_(STAT_MA_EN, 1, {89, 1, 1, 0})                   \
    ROW_(STAT_SNAP, 1, {89, 2, 1, 0})                    \
    NONE_(EMPTY)                                         \
    ROW_(MINMAG, 1, {90, 0, 8, 0})                       \
    ROW_(MAXIMP, 1, {91, 0, 8, 0})

namespace regdef {
#define FERRANT_REGDEF_SLOT(name, ...) name,
enum slot : int { FERRANT_REGDEFS(FERRANT_REGDEF_SLOT, FERRANT_REGDEF_SLOT) };
#undef FERRANT_REGDEF_SLOT
}  // namespace regdef

#define FERRANT_REGDEF_ROW(name, writable, ...) regdef_t{#name, writable, {__VA_ARGS__}},
#define FERRANT_REGDEF_NONE(name) regdef_t{},
inline constexpr regdef_t kRegdefs[kRegdefCount] = {
    FERRANT_REGDEFS(FERRANT_REGDEF_ROW, FERRANT_REGDEF_NONE)};
#undef FERRANT_REGDEF_ROW
#undef FERRANT_REGDEF_NONE
#undef FERRANT_REGDEFS

static_assert(regdef::MAXIMP + 1 == kRegdefCount);

// The field value of slot `slot` (0 to 90) composed from the register mirror, under
// regLock.
int Vexa_getRegisterValue(vexa_t& vexa, int slot);

// Writes `value` into the field of slot `slot` (0 to 90); bits beyond the field's width
// are ignored. A real unit: under regLock each register of the field is read over the
// link, its bits replaced and written back; the mirror shows the change after the next
// burst read. Once a read has failed (the unit is stopped) nothing is written back: the
// 0 it gave would clear the register's other fields. A virtual unit: the mirror changes
// at once. Returns 0.
int Vexa_setRegisterValue(vexa_t& vexa, int slot, int value);
