// Multi-probe sets in-process: defining them by probe and by unit serials, the set
// number as unit selector (empty slots, positions no unit matched, a unit listed twice),
// what closing units does to them, and the status records of a set.
#include <gtest/gtest.h>

#include <string>

#include "server/link/vexa_list.h"
#include "server/scpi/selection.h"
#include "tests/support/record_reader.h"
#include "tests/support/synthetic_lut.h"
#include "tests/trigger/trigger_fixture.h"

namespace {

using ferrant::test::RecordReader;

class Sets : public trigger_test::TriggerTest {
  protected:
    void SetUp() override {
        TriggerTest::SetUp();
        v().fpSerial = 11;
        add_unit(502).fpSerial = 12;
        add_unit(503).fpSerial = 13;
    }
    vexa_t& unit(size_t i) { return *list.dev[i]; }
    size_t errors() { return scpi::ErrorCount(scpi_context_terminal); }
};

TEST_F(Sets, ProbeSerialsDefineASetBehindEmptySlots) {
    EXPECT_EQ(run(":MP:SETS?"), "NAN");
    EXPECT_EQ(run(":MP:CIS? 1"), "NAN");
    EXPECT_EQ(run(":MP:SET 3,13,11"), "");
    EXPECT_EQ(run(":MP:SETS?"), "3");
    EXPECT_EQ(run(":MP:CIS? 3"), "503,501");
    EXPECT_EQ(run(":MP:FPS? 3.7"), "13,11") << "the integer part names the set";
    for (const char* empty : {":MP:CIS? 2", ":MP:CIS? 1", ":MP:CIS? 4", ":MP:CIS? -3"})
        EXPECT_EQ(run(empty), "NAN") << empty;
    EXPECT_EQ(run(":MP:CIS? 0"), "501,502,503") << "0 still means all units";
    EXPECT_EQ(run(":MP:CIS?"), "501") << "and no selector the caller's unit";

    // The alias by probe serial; a redefinition replaces the whole set.
    EXPECT_EQ(run(":MP:FPSerial 1,12"), "");
    EXPECT_EQ(run(":MP:SET 3,12"), "");
    EXPECT_EQ(run(":MP:SETS?"), "1,3");
    EXPECT_EQ(run(":MP:CIS? 3"), "502");
    EXPECT_EQ(errors(), 0u);
}

TEST_F(Sets, UnitSerialsMatchPositionsOnePerListing) {
    // A serial no unit has, one given twice, and both alias patterns.
    EXPECT_EQ(run(":MP:SETCi 1,502,999,502,501.9"), "");
    EXPECT_EQ(run(":MP:CIS? 1"), "502,NAN,502,501");
    EXPECT_EQ(run(":MP:CISerial 2,503"), "");
    EXPECT_EQ(run(":MP:FPS? 2"), "13");
}

TEST_F(Sets, AProbeMustBeOnlineToBeMatchedByItsSerial) {
    Vexa_setRegisterValue(unit(1), regdef::TOEN, 0);
    Vexa_setRegisterValue(unit(2), regdef::TIMEOUT, 1);
    EXPECT_EQ(run(":MP:SET 1,11,12,13"), "");
    EXPECT_EQ(run(":MP:CIS? 1"), "501,NAN,NAN");
    unit(0).actMode = 0;
    ferrant::test::push_newest_lut(unit(0).corr, ferrant::test::synthetic_lut(0, 1e8, 0));
    {
        std::lock_guard value(unit(0).valueLock);
        unit(0).efield[0] = 2.5f;
    }
    EXPECT_EQ(run(":MEAS:E:X? 1"), "2.5,NAN,NAN");
    // A stopped unit takes part in neither form.
    unit(0).stop = 1;
    EXPECT_EQ(run(":MP:SETCi 1,501,502"), "");
    EXPECT_EQ(run(":MP:CIS? 1"), "NAN,502");
}

TEST_F(Sets, DefinitionsThatDoNothing) {
    for (const char* command :
         {":MP:SET 0,11", ":MP:SET -1,11", ":MP:SET 0.9,11", ":MP:SET 1025,11", ":MP:SET 2e9,11",
          ":MP:SET NAN,11", ":MP:SET 2"}) {
        EXPECT_EQ(run(command), "") << command;
        EXPECT_TRUE(list.mpSetup.empty()) << command;
    }
    EXPECT_EQ(run(":MP:SET 1024,11"), "");
    EXPECT_EQ(list.mpSetup.size(), 1024u) << "the highest set number";
    EXPECT_EQ(run(":MP:SETS?"), "1024");
    EXPECT_EQ(run(":MP:CIS? 1024"), "501");
    EXPECT_EQ(run(":MP:CIS? 1025"), "NAN");
    // A serial beyond every integer type matches nothing and is never converted.
    EXPECT_EQ(run(":MP:SETCi 1,1e300,501"), "");
    EXPECT_EQ(run(":MP:CIS? 1"), "NAN,501");
}

TEST_F(Sets, ClosingUnitsEmptiesTheirEntriesAndKeepsTheLength) {
    EXPECT_EQ(run(":MP:SETCi 1,502,501,502"), "");
    EXPECT_EQ(run(":MP:SETCi 2,502"), "");
    VexaCloseSingle(list, 502);
    EXPECT_EQ(run(":MP:CIS? 1"), "NAN,501,NAN");
    EXPECT_EQ(run(":MP:CIS? 2"), "NAN");
    EXPECT_EQ(run(":MP:SETS?"), "1,2") << "the sets survive";
    // A unit that comes back later is not added.
    add_unit(502);
    EXPECT_EQ(run(":MP:CIS? 1"), "NAN,501,NAN");
    VexaCloseAll(list);
    EXPECT_TRUE(list.mpSetup.empty());
    EXPECT_EQ(run(":MP:SETS?"), "NAN");
}

TEST_F(Sets, StatusRecordsOfASet) {
    EXPECT_EQ(run(":MP:SETCi 1,501,503,501"), "");
    VexaCloseSingle(list, 503);
    const std::string status =
        ferrant::test::run_command(scpi_context_terminal, ":MEAS:BIN? 1").reply;
    ASSERT_EQ(status.size(), 4u + 428 + 8 + 428 + 2);
    RecordReader s(status);
    EXPECT_EQ(s.u32(), 3u);
    EXPECT_EQ(RecordReader(status, 4 + 4).i32(), 501);
    EXPECT_EQ(status.substr(4 + 428, 8), std::string("\x04\0\0\0\0\0\0\0", 8))
        << "the closed unit's short chunk";
    EXPECT_EQ(RecordReader(status, 4 + 428 + 8 + 4).i32(), 501) << "the unit listed twice";

    EXPECT_EQ(list.selected, 0) << "the selection is restored";
}

}  // namespace
