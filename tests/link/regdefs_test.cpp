// The register-definition table against its definition, fields composed from the
// mirror, and field writes into a virtual mirror and over the simulated link.
#include "server/link/regdefs.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/link/link_fixture.h"

namespace link_test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Checks the table that maps a field's slot to bit ranges in 8-bit registers, and the code that
// reads and writes fields through it. Selected slots are compared with literal rows, and one pass
// over the whole table checks rules that hold across fields. Reads are then composed from a
// register mirror filled by hand. Writes run twice, on a virtual unit whose mirror changes at once
// and on a simulated real one, where the mirror follows with the next burst read.
struct SlotRow {
    int number;
    int slot;
    std::string_view name;
    uint8_t writable;
    std::vector<regpart_t> parts;
};

class Slots : public ::testing::TestWithParam<SlotRow> {};

TEST_P(Slots, AsDefined) {
    const SlotRow& row = GetParam();
    // The literal number pins the enumerator's value. A mismatch ends the test here, before the
    // slot is used as an index.
    ASSERT_EQ(row.slot, row.number);
    const regdef_t& def = kRegdefs[row.slot];
    EXPECT_EQ(def.name, row.name);
    EXPECT_EQ(def.writable, row.writable);
    // All four parts are compared, with zeros standing for those the row leaves out, so an extra
    // part in the table fails as well.
    for (size_t k = 0; k < 4; ++k) {
        const regpart_t want = k < row.parts.size() ? row.parts[k] : regpart_t{};
        const regpart_t& got = def.parts[k];
        EXPECT_EQ(std::vector<int>({got.reg, got.bit, got.width, got.shift}),
                  std::vector<int>({want.reg, want.bit, want.width, want.shift}))
            << row.name << " part " << k;
    }
}

// Parts are listed as register, first bit, width and shift within the value. TRIG_LEVEL, for
// example, takes value bits 0 to 7 from register 86 and bits 8 to 13 from the low six bits of
// register 87.
INSTANTIATE_TEST_SUITE_P(
    Spots, Slots,
    ::testing::Values(
        SlotRow{0, regdef::T_COLD, "T_COLD", 0, {{0, 0, 8, 0}, {1, 0, 8, 8}}},
        SlotRow{4, regdef::TOEN, "TOEN", 1, {{5, 1, 1, 0}}},
        SlotRow{5, regdef::TIMEOUT, "TIMEOUT", 0, {{5, 2, 1, 0}}},
        SlotRow{8, regdef::REVISION, "REVISION", 0, {{6, 0, 8, 0}, {7, 0, 8, 8}}},
        SlotRow{14, regdef::DC_CMPLVL_RX0, "DC_CMPLVL_RX0", 1, {{18, 0, 8, 0}, {19, 0, 4, 8}}},
        SlotRow{27, regdef::TCTRL_EN, "TCTRL_EN", 1, {{36, 4, 1, 0}}},
        SlotRow{29, regdef::RX_EN, "RX_EN", 1, {{36, 6, 1, 0}}},
        SlotRow{31, regdef::POWER_CTRL, "POWER_CTRL", 1, {{37, 0, 1, 0}}},
        SlotRow{34, regdef::ERROVR, "ERROVR", 0, {{37, 3, 1, 0}}},
        SlotRow{36, regdef::MOD, "MOD", 1, {{38, 0, 4, 0}}},
        SlotRow{43, regdef::SUBMOD, "SUBMOD", 0, {{48, 4, 2, 0}}},
        SlotRow{44, regdef::FPVER, "FPVER", 0, {{49, 0, 3, 0}}},
        SlotRow{47, regdef::SERNO, "SERNO", 0, {{52, 0, 8, 0}, {53, 0, 4, 8}}},
        SlotRow{50, regdef::RFZ, "RFZ", 0, {{58, 0, 8, 0}, {59, 0, 6, 8}}},
        SlotRow{57, regdef::SD_STATE, "SD_STATE", 0, {{68, 2, 5, 0}}},
        SlotRow{62, regdef::SD_BA_COL_R, "SD_BA_COL_R", 0, {{70, 0, 8, 0}, {71, 0, 7, 8}}},
        SlotRow{69, regdef::FAKE_MODE, "FAKE_MODE", 1, {{83, 4, 3, 0}}},
        SlotRow{70, regdef::FAKE_EN, "FAKE_EN", 1, {{83, 7, 1, 0}}},
        SlotRow{79, regdef::TRIG_SOURCE, "TRIG_SOURCE", 1, {{85, 0, 3, 0}}},
        SlotRow{83, regdef::TRIG_LEVEL, "TRIG_LEVEL", 1, {{86, 0, 8, 0}, {87, 0, 6, 8}}},
        SlotRow{84, regdef::SD_RBYTE, "SD_RBYTE", 0, {{88, 0, 8, 0}}},
        SlotRow{87, regdef::STAT_SNAP, "STAT_SNAP", 1, {{89, 2, 1, 0}}},
        SlotRow{88, regdef::EMPTY, "", 0, {}},
        SlotRow{90, regdef::MAXIMP, "MAXIMP", 1, {{91, 0, 8, 0}}}));

// Every field is made of whole bit ranges inside one register each, placed one after
// the other from value bit 0, and has a name of its own.
TEST(RegisterTable, EveryFieldIsWellFormed) {
    std::set<std::string_view> names;
    int writable = 0;
    for (int slot = 0; slot < kRegdefCount; ++slot) {
        const regdef_t& def = kRegdefs[slot];
        // Added before the EMPTY slot is skipped, so the total covers the whole table.
        writable += def.writable;
        // The empty slot has neither name nor parts and would fail the checks below.
        if (slot == regdef::EMPTY) continue;
        EXPECT_TRUE(names.insert(def.name).second) << def.name;
        EXPECT_TRUE(!def.name.empty() && def.name.size() < 16) << slot;
        int width = 0;
        bool ended = false;
        for (const regpart_t& p : def.parts) {
            // A zero width ends the list of parts; a used part after it is a gap and fails.
            if (p.width == 0) {
                ended = true;
                continue;
            }
            EXPECT_FALSE(ended) << def.name;
            EXPECT_LT(p.reg, 128) << def.name;
            EXPECT_LE(p.bit + p.width, 8) << def.name;
            // The shift must equal the widths added up so far. DC_CMPLVL_RX0 has 8 bits at shift
            // 0, then 4 at shift 8, 12 in total.
            EXPECT_EQ(p.shift, width) << def.name;
            width += p.width;
        }
        EXPECT_TRUE(width >= 1 && width <= 16) << def.name;
    }
    // The total notices a changed writable flag even in a slot that has no row above.
    EXPECT_EQ(writable, 41);
}

struct ReadRow {
    const char* name;
    int slot;
    uint8_t fill;  // every register byte before the listed ones are set
    std::vector<std::pair<int, uint8_t>> regs;
    int value;
};

class FieldRead : public LinkTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(FieldRead, ComposesTheParts) {
    const ReadRow& row = GetParam();
    vexa_t& v = make_unit();
    // The fill comes first so that the listed registers override it. A fill of 0xFF shows whether
    // bits outside the field leak into the value.
    std::fill(std::begin(v.regs), std::end(v.regs), row.fill);
    for (auto [reg, value] : row.regs) v.regs[reg] = value;
    EXPECT_EQ(Vexa_getRegisterValue(v, row.slot), row.value);
}

// REVISION puts register 7 above register 6: 0x2918 is 10520. For SUBMOD, 0x35 is 0011 0101 and
// bits 4 and 5 give 3, while FAKE_MODE takes bits 4 to 6 of 0xAB, 010, which is 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, FieldRead,
    ::testing::Values(ReadRow{"revision", regdef::REVISION, 0, {{6, 0x18}, {7, 0x29}}, 10520},
                      ReadRow{
                          "trig_level_drops_the_top_bits", regdef::TRIG_LEVEL, 0xFF, {}, 0x3FFF},
                      ReadRow{"submod", regdef::SUBMOD, 0, {{48, 0x35}}, 3},
                      ReadRow{"actmod", regdef::ACTMOD, 0, {{48, 0x35}}, 5},
                      ReadRow{"fake_serno", regdef::FAKE_SERNO, 0, {{82, 0xCD}, {83, 0xAB}}, 0xBCD},
                      ReadRow{"fake_mode", regdef::FAKE_MODE, 0, {{83, 0xAB}}, 2},
                      ReadRow{"timeout", regdef::TIMEOUT, 0, {{5, 0x04}}, 1},
                      ReadRow{"empty_slot", regdef::EMPTY, 0xFF, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteRow {
    const char* name;
    int slot;
    int value;
    std::vector<std::pair<int, uint8_t>> before;
    std::vector<std::pair<int, uint8_t>> after;  // the registers that change
};

// Each row runs on a virtual unit (the mirror) and on a real one (over the link).
class FieldWrite : public LinkTest,
                   public ::testing::WithParamInterface<std::tuple<WriteRow, bool>> {};

TEST_P(FieldWrite, ReplacesOnlyTheFieldBits) {
    const auto& [row, isVirtual] = GetParam();
    uint8_t before[128] = {};
    for (auto [reg, value] : row.before) before[reg] = value;
    uint8_t after[128];
    // The expected image starts as a copy of the first one and takes just the listed changes, so
    // comparing all 128 bytes also shows that neighbouring registers stayed as they were.
    std::copy(std::begin(before), std::end(before), after);
    for (auto [reg, value] : row.after) after[reg] = value;

    if (isVirtual) {
        vexa_t& v = make_unit(true);
        std::copy(std::begin(before), std::end(before), v.regs);
        EXPECT_EQ(Vexa_setRegisterValue(v, row.slot, row.value), 0);
        EXPECT_TRUE(std::equal(after, after + 128, v.regs));
        return;
    }
    // The starting values go into the bus description, so the simulated unit itself holds them
    // when the field write reads the register.
    std::string text = "unit 12345\n";
    for (auto [reg, value] : row.before)
        text += "reg " + std::to_string(reg) + " " + std::to_string(value) + "\n";
    vexa_t& v = open_unit(text);
    // Loads the mirror from the unit, so that the comparison after the write has a known state to
    // match.
    Vexa_ReadBurst(v);
    for (int reg : {6, 7}) before[reg] = after[reg] = v.regs[reg];  // REVISION is the unit's own
    CaptureStderr();
    EXPECT_EQ(Vexa_setRegisterValue(v, row.slot, row.value), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    // On a real unit the write goes over the link and leaves the mirror alone, so the old image
    // must still match here.
    EXPECT_TRUE(std::equal(before, before + 128, v.regs));  // until the next burst
    Vexa_ReadBurst(v);
    EXPECT_TRUE(std::equal(after, after + 128, v.regs));
    EXPECT_EQ(v.stop.load(), 0);
}

// Combine pairs each of the eight rows with both unit kinds, 16 cases. Writing 0 to FAKE_MODE
// clears bits 4 to 6, so 0xFF becomes 0x8F and FAKE_EN in bit 7 survives. For DC_CMPLVL_RX0,
// 0xFFFF is cut to 12 bits: register 19 takes four of them and goes from 0xA0 to 0xAF.
INSTANTIATE_TEST_SUITE_P(
    Rows, FieldWrite,
    ::testing::Combine(
        ::testing::Values(
            WriteRow{"mod", regdef::MOD, 9, {{38, 0xF0}}, {{38, 0xF9}}},
            WriteRow{"fake_mode", regdef::FAKE_MODE, 3, {{83, 0x0F}}, {{83, 0x3F}}},
            WriteRow{"fake_mode_keeps_fake_en", regdef::FAKE_MODE, 0, {{83, 0xFF}}, {{83, 0x8F}}},
            WriteRow{"ilas_target", regdef::ILAS_TARGET, 0x1234, {}, {{28, 0x34}, {29, 0x12}}},
            WriteRow{"trig_level_keeps_the_top_bits",
                     regdef::TRIG_LEVEL,
                     0x3FFF,
                     {{87, 0xC0}},
                     {{86, 0xFF}, {87, 0xFF}}},
            WriteRow{"bits_beyond_the_width",
                     regdef::DC_CMPLVL_RX0,
                     0xFFFF,
                     {{19, 0xA0}},
                     {{18, 0xFF}, {19, 0xAF}}},
            WriteRow{"tctrl_en", regdef::TCTRL_EN, 1, {{36, 0x41}}, {{36, 0x51}}},
            WriteRow{"empty_slot", regdef::EMPTY, 0xFFFF, {{88, 0x12}}, {}}),
        ::testing::Bool()),
    [](const auto& info) {
        // Each row appears twice, and test names must be unique within the suite, hence the
        // suffix.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_virtual" : "_real");
    });

// A read that fails stops the unit, and the 0 it gave is not written back.
TEST_F(LinkTest, FieldWriteEndsAtAFailedRead) {
    vexa_t& v = open_unit("unit 12345\nfault unplug after 1\n");
    CaptureStderr();
    // The call returns 0 even though the link failed; the outcome shows in the stop flag checked
    // below.
    EXPECT_EQ(Vexa_setRegisterValue(v, regdef::ILAS_TARGET, 0x1234), 0);
    // Three failed reads are logged before Vexa_ReadReg gives up with its own message. Nothing
    // follows it, so no further register access is reported for this field.
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR:12345|0:ftdi_read: failed to read\n"
              "ERROR:12345|0:ftdi_read: failed to read\n"
              "ERROR:12345|0:ftdi_read: failed to read\n"
              "ERROR:12345|0:Vexa_ReadReg, FT_Read failed, 0 of 1 byte read, exiting...\n");
    EXPECT_EQ(v.stop.load(), 1);
}

}  // namespace
}  // namespace link_test
