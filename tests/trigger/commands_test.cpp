// The TRIGger settings and state commands in-process: replies without units, the
// waiting state queries on virtual time, the record size settings with the values they
// ignore, arming and forcing by state, the source and level with the trigger level
// register, the connector warnings and the trigger input and output fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "server/link/streaming.h"
#include "tests/support/synthetic_lut.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace trigger_test {
namespace {

using ::testing::HasSubstr;

TEST_F(TriggerTest, WithoutUnitsStatesAreUndefined) {
    // Cleaning up and removing the unit here leaves TearDown an empty list to walk, so no unit is
    // cleaned up twice.
    Vexa_Cleanup(v());
    list.dev.clear();
    EXPECT_EQ(run(":TRIG:STAT?;:TRIG:ARMED?;:TRIG:DONE?"), "UNDEFINED;0;0");
    EXPECT_EQ(run(":TRIG:STAT? 5;:TRIG:COU?;:TRIG:SOUR?"), "UNDEFINED;NAN;NAN");
    EXPECT_EQ(run(":TRIG:ARM;:TRIG:FOR;:TRIG:LEN 5"), "");
}

TEST_F(TriggerTest, StatesOfSeveralUnitsKeepTheirPlaces) {
    vexa_t& second = add_unit(502);
    ASSERT_EQ(run(":TRIG:ARM 0"), "");
    {
        std::lock_guard trig(second.trigLock);
        // 7 is a state without a name. The unit still keeps its place in the replies, as UNDEFINED
        // in STAT? and as 0 in ARMED?.
        second.trigState = 7;
    }
    // The first parameter is the wait limit and the second the selector, where 0 answers for both
    // units.
    EXPECT_EQ(run(":TRIG:STAT? 0, 0;:TRIG:ARMED? 0, 0"), "ARMED,UNDEFINED;1,0");
    EXPECT_EQ(run(":TRIG:STAT? 0, 3"), "UNDEFINED") << "a selector of nothing";
}

// The wait runs on the injected clock: 2 s for a record that never triggers.
TEST_F(TriggerTest, StateWaitEndsAtTheLimit) {
    fill(100);
    ASSERT_EQ(run(":TRIG:ARM"), "");
    // Nothing feeds the FIFO during the wait, as the fixture has no acquisition thread, so the
    // state cannot change and the full 2 s pass. The tolerance leaves room for two of the 1 ms
    // steps that the wait sleeps.
    const int64_t start = clock.now_ns();
    EXPECT_EQ(run(":TRIG:STAT? 2"), "ARMED");
    EXPECT_NEAR(clock.seconds_since(start), 2.0, 0.002);
    // No wait in IDLE, and ARMed? waits only in ARM.
    ASSERT_EQ(run(":TRIG:CLEAR"), "");
    const int64_t idle = clock.now_ns();
    EXPECT_EQ(run(":TRIG:ARMED? 1;:TRIG:DONE? 1;:TRIG:STAT? 1"), "0;0;IDLE");
    // Exact equality shows that none of the three queries slept; a single step would already move
    // the clock.
    EXPECT_EQ(clock.now_ns(), idle);
}

// A pulse above the level half a second into the wait triggers the record, which is
// done in the same fill: the wait ends there.
TEST_F(TriggerTest, StateWaitEndsWhenThePulseTriggers) {
    // The table gives X code c the field c + 1 V/m. Code 98 gives 99 and code 99 gives 100, so 99
    // is the first code above the level of 99.5. The table has to be there before LEV converts the
    // level.
    ferrant::test::push_newest_lut(v().corr, ferrant::test::synthetic_lut(0, 1e8, 0, 1000));
    ASSERT_EQ(run(":TRIG:BEG 0;:TRIG:LEN 100;:TRIG:SOUR X;:TRIG:LEV 99.5"), "");
    ASSERT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_LEVEL), 99);
    ASSERT_EQ(run(":VIRT:PULSE 300,0,0,1000,10"), "");
    fill(10);
    ASSERT_EQ(run(":TRIG:ARM"), "");
    const int64_t start = clock.now_ns();
    // The action runs inside a sleep of the STAT? query, so feeding and parsing happen on this
    // same thread in the middle of the wait. Its delay counts from this call, and no sleep lies
    // between it and the reading of start.
    clock.at_ms(500, [this] { fill(1500); });
    EXPECT_EQ(run(":TRIG:STAT? 2"), "DONE");
    EXPECT_NEAR(clock.seconds_since(start), 0.5, 0.002);
    EXPECT_EQ(run(":TRIG:COU?"), "1");
}

TEST_F(TriggerTest, WaitLimits) {
    fill(100);
    ASSERT_EQ(run(":TRIG:ARM"), "");
    for (const char* limit : {"0", "-3"}) {
        // Read anew for each limit, since the query before has moved the clock. Zero and negative
        // limits alike still sleep one step of 1 ms.
        const int64_t start = clock.now_ns();
        EXPECT_EQ(run(std::string(":TRIG:STAT? ") + limit), "ARMED");
        EXPECT_NEAR(clock.seconds_since(start), 0.001, 1e-9) << limit << ": one step";
    }
    // A limit beyond the clock's range still ends: here on the exit request.
    clock.at_ms(3000, [this] { list.exitRequest = 1; });
    const int64_t start = clock.now_ns();
    // 1e300 s cannot be held as nanoseconds in an int64_t, which ends near 9.2e18. The record is
    // still only armed when the wait ends, so the reply is 0.
    EXPECT_EQ(run(":TRIG:DONE? 1e300"), "0");
    EXPECT_NEAR(clock.seconds_since(start), 3.0, 0.002);
}

TEST_F(TriggerTest, ArmedWaitEndsOnlyInArmed) {
    // The state is set by hand because the ARM command takes a virtual unit straight to ARMED,
    // which would leave nothing to wait for. The control word fed at 300 ms then makes the change.
    Vexa_setRegisterValue(v(), regdef::TRIG_ARM, 0);
    {
        std::lock_guard trig(v().trigLock);
        v().trigState = kTrigArm;  // a real unit's state until it reports armed
    }
    clock.at_ms(300, [this] { feed(ferrant::test::FifoWords().control(kCodeArmed)); });
    const int64_t start = clock.now_ns();
    EXPECT_EQ(run(":TRIG:ARMED? 1"), "1");
    EXPECT_NEAR(clock.seconds_since(start), 0.3, 0.002);
}

struct SizeRow {
    const char* command;
    const char* query;
    const char* reply;
    friend void PrintTo(const SizeRow& r, std::ostream* os) { *os << r.command; }
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the one TriggerTest already has.
class SizeSettings : public TriggerTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(SizeSettings, TruncateOrIgnore) {
    ASSERT_EQ(run(GetParam().command), "");
    // Each row gets a fresh fixture, so an ignored value shows as the default: length 10000, 1
    // point, begin -1000.
    EXPECT_EQ(run(GetParam().query), GetParam().reply);
}

// Fractions are cut toward zero: BEG -2000.9 becomes -2000, not -2001, and LEN 0.5 is ignored just
// as 0 is. Three points of the default length make the full length 3 * 10000 = 30000.
INSTANTIATE_TEST_SUITE_P(Values, SizeSettings,
                         ::testing::Values(SizeRow{":TRIG:LEN 2.7", ":TRIG:LEN?", "2"},
                                           SizeRow{":TRIG:LEN 0", ":TRIG:LEN?", "10000"},
                                           SizeRow{":TRIG:LEN -5", ":TRIG:LEN?", "10000"},
                                           SizeRow{":TRIG:LEN 0.5", ":TRIG:LEN?", "10000"},
                                           SizeRow{":TRIG:LEN NAN", ":TRIG:LEN?", "10000"},
                                           SizeRow{":TRIG:LEN 1e12", ":TRIG:LEN?", "10000"},
                                           SizeRow{":TRIG:POIN 3.9", ":TRIG:POIN?;:TRIG:FLENGHT?",
                                                   "3;30000"},
                                           SizeRow{":TRIG:POIN 0.5", ":TRIG:POIN?", "1"},
                                           SizeRow{":TRIG:POIN 7000", ":TRIG:POIN?", "1"},
                                           SizeRow{":TRIG:BEG -2000.9", ":TRIG:BEG?", "-2000"},
                                           SizeRow{":TRIG:BEG 300", ":TRIG:BEG?", "300"},
                                           SizeRow{":TRIG:BEG -1e9", ":TRIG:BEG?", "-1000"},
                                           SizeRow{":TRIG:BEG 67108864", ":TRIG:BEG?", "-1000"}));

TEST_F(TriggerTest, SizeSettingsFollowTheRecordState) {
    ASSERT_EQ(run(":TRIG:BEG -5000;:TRIG:LEN 2000"), "");
    // 8192 is the first power of two that holds the 5000 samples before the trigger. The list has
    // 2000 / 1000 = 2 entries at the default step of 1000.
    EXPECT_EQ(v().rfFifoSize, 8192);
    EXPECT_EQ(v().sweep.swActFreqList.size(), 2u);
    ASSERT_EQ(run(":TRIG:ARM"), "");
    // Writing the fields builds no list, so the 4 entries below come from the LEN and BEG
    // commands. They are 2000 / 500, counted with the kept length; the refused length of 500 would
    // give one.
    v().sweep.swTStep = 500;
    v().sweep.swTBegin = 0;
    v().sweep.swTEnd = 0;
    // Armed: the geometry stays, the sweep list is built again all the same.
    ASSERT_EQ(run(":TRIG:LEN 500;:TRIG:BEG 10"), "");
    EXPECT_EQ(run(":TRIG:LEN?;:TRIG:BEG?"), "2000;-5000");
    EXPECT_EQ(v().sweep.swActFreqList.size(), 4u);
    ASSERT_EQ(run(":TRIG:CLEAR;:TRIG:LEN 500"), "");
    EXPECT_EQ(run(":TRIG:LEN?;:TRIG:STAT?"), "500;IDLE");
}

TEST_F(TriggerTest, ArmAndForceByState) {
    fill(100);
    ASSERT_EQ(run(":TRIG:ARM"), "");
    EXPECT_EQ(run(":TRIG:STAT?"), "ARMED") << "a virtual unit never reports armed";
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_ARM), 1);
    {
        std::lock_guard trig(v().trigLock);
        // Set by hand to hold the unit between the trigger and the end of the record, where both
        // ARM and FOR have to leave it alone.
        v().trigState = kTrigTriggered;
    }
    ASSERT_EQ(run(":TRIG:ARM;:TRIG:FOR"), "");
    EXPECT_EQ(run(":TRIG:STAT?"), "TRIGGERED");
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_SOFT), 0);
    // DONE: ARM starts a new record.
    ferrant::test::DoneRecord(10).apply(v());
    ASSERT_EQ(run(":TRIG:ARM"), "");
    EXPECT_EQ(run(":TRIG:STAT?;:TRIG:PTProgress?"), "ARMED;0");
    ASSERT_EQ(run(":TRIG:FOR"), "");
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_SOFT), 1);
}

TEST_F(TriggerTest, ForceKeepsThePointsOfAPartRecord) {
    ASSERT_EQ(run(":TRIG:POIN 3"), "");
    {
        std::lock_guard trig(v().trigLock);
        // The unit is armed with one point of three done. FOR has to go on with this record and
        // keep both counters, whereas CLEAR drops the record and sets them to 0.
        v().trigState = kTrigArmed;
        v().trigPtProgress = 1;
        v().trigLfCount = 4;
    }
    ASSERT_EQ(run(":TRIG:FOR"), "");
    EXPECT_EQ(run(":TRIG:PTProgress?;:TRIG:STAT?"), "1;ARMED");
    EXPECT_EQ(v().trigLfCount, 4);
    ASSERT_EQ(run(":TRIG:CLEAR"), "");
    EXPECT_EQ(run(":TRIG:PTProgress?;:TRIG:STAT?"), "0;IDLE");
    EXPECT_EQ(v().trigLfCount, 0);
}

TEST_F(TriggerTest, PointTimesOnlyForAFinishedMultiPointRecord) {
    EXPECT_EQ(run(":TRIG:PTT?"), "NAN");
    ferrant::test::DoneRecord(10).apply(v());
    EXPECT_EQ(run(":TRIG:PTT?"), "NAN") << "one point";
    // Three points give two times. The second is larger than an int64_t can hold, so it comes out
    // right only if the value stays unsigned up to the reply.
    ferrant::test::DoneRecord(10, 3).pointTimes({5, 18000000000000000000u}).apply(v());
    EXPECT_EQ(run(":TRIG:PTT?"), "5,18000000000000000000");
    ASSERT_EQ(run(":TRIG:CLEAR"), "");
    EXPECT_EQ(run(":TRIG:PTT?"), "NAN");
}

TEST_F(TriggerTest, SourcesInTableOrder) {
    for (const char* source : {"SOFT", "EXT", "EXT2", "X", "Y", "Z"}) {
        ASSERT_EQ(run(std::string(":TRIG:SOUR ") + source), "");
        EXPECT_EQ(run(":TRIG:SOUR?"), source);
    }
    // Z is the sixth name above, yet its register value is 4: the register codes do not follow the
    // order of the names.
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_SOURCE), 4);
    EXPECT_EQ(v().trigSource, kTrigSourceZ);
    // An unknown name leaves the source as it was and queues one error. The count of exactly 1
    // also shows that the six valid names raised none.
    ASSERT_EQ(run(":TRIG:SOUR W"), "");
    EXPECT_EQ(scpi::ErrorCount(scpi_context_terminal), 1u);
    EXPECT_EQ(run(":TRIG:SOUR?"), "Z");
    // A field value of no source keeps its place among the units.
    add_unit(502);
    Vexa_setRegisterValue(v(), regdef::TRIG_SOURCE, 6);
    EXPECT_EQ(run(":TRIG:SOUR? 0"), "NAN,SOFT");
}

TEST_F(TriggerTest, LevelSetsTheFirstCodeAboveIt) {
    // Axis a converts code c to (a + 1)(c + 1) V/m.
    ferrant::test::push_newest_lut(v().corr, ferrant::test::synthetic_lut(0, 1e8, 0, 1000));
    // Y is axis 1, so code 5 gives 2 * 6 = 12, the first value above 10.
    ASSERT_EQ(run(":TRIG:SOUR Y;:TRIG:LEV 10"), "");
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_LEVEL), 5) << "code 4 gives 10, not above";
    ASSERT_EQ(run(":TRIG:LEV 1e9"), "");
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_LEVEL), 5) << "no code above: unchanged";
    // The level itself is kept even when no code reaches it; only the register stays at its last
    // usable value.
    EXPECT_EQ(run(":TRIG:LEV?"), "1e+09");
    ASSERT_EQ(run(":TRIG:LEV 30;:TRIG:SOUR SOFT"), "");
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_LEVEL), 15) << "SOFT leaves the register";
    // On Y the level of 30 needed code 15, which gives 32. On Z code 9 gives exactly 30 and code
    // 10 gives 33, so the same level now needs code 10.
    ASSERT_EQ(run(":TRIG:SOUR Z"), "");
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_LEVEL), 10) << "the source converts anew";
}

struct WarningRow {
    uint8_t sync;
    const char* command;
    const char* warning;  // empty: none
    friend void PrintTo(const WarningRow& r, std::ostream* os) {
        *os << "sync " << int{r.sync} << " " << r.command;
    }
};

class ConnectorWarnings : public TriggerTest, public ::testing::WithParamInterface<WarningRow> {};

TEST_P(ConnectorWarnings, WhenStreamAndTriggerShareAConnector) {
    // Set in the field rather than by command, so the captured log holds only what the trigger
    // command writes.
    v().stream.sync = GetParam().sync;
    const ferrant::test::CommandOutput out = run_logged(GetParam().command);
    EXPECT_EQ(out.reply, "");
    EXPECT_EQ(out.log, GetParam().warning);
}

// EXT and OUT meet on the BNC connector, EXT2 and BPOUT on the RJ45 socket. A warning needs both
// sides on the same one; OUT 0 warns as well, so switching the output off counts too.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectorWarnings,
    ::testing::Values(
        WarningRow{kStreamSyncExt, ":TRIG:SOUR EXT",
                   "WARNING:501|0: setting streaming synchronization and trigger source to same "
                   "input BNC connector.\n"},
        WarningRow{kStreamSyncExt2, ":TRIG:SOUR EXT2",
                   "WARNING:501|0: setting streaming synchronization and trigger source to same "
                   "input RJ45 socket.\n"},
        WarningRow{kStreamSyncExt2, ":TRIG:SOUR EXT", ""},
        WarningRow{kStreamSyncExt, ":TRIG:SOUR X", ""},
        WarningRow{kStreamSyncExt, ":TRIG:OUT 0",
                   "WARNING:501|0:streaming synchronization is set to BNC connector and may not "
                   "work correctly anymore.\n"},
        WarningRow{kStreamSyncExt2, ":TRIG:BPOUT 1",
                   "WARNING:501|0:streaming synchronization is set to RJ45 socket and may not "
                   "work correctly anymore.\n"},
        WarningRow{kStreamSyncExt2, ":TRIG:OUT 1", ""},
        WarningRow{kStreamSyncOff, ":TRIG:BPOUT 1", ""}));

struct FieldRow {
    const char* pattern;
    int slot;
    friend void PrintTo(const FieldRow& r, std::ostream* os) { *os << r.pattern; }
};

class TriggerFields : public TriggerTest, public ::testing::WithParamInterface<FieldRow> {};

TEST_P(TriggerFields, WriteAndReadTheRegisterField) {
    const std::string pattern = GetParam().pattern;
    ASSERT_EQ(run(pattern + " 1"), "");
    // The register is read directly because the query alone would also pass if the command wrote
    // and read the same wrong field.
    EXPECT_EQ(Vexa_getRegisterValue(v(), GetParam().slot), 1);
    EXPECT_EQ(run(pattern + "?"), "1");
    ASSERT_EQ(run(pattern + " OFF"), "");
    EXPECT_EQ(run(pattern + "?"), "0");
    ASSERT_EQ(run(pattern), "");
    EXPECT_EQ(scpi::ErrorPop(scpi_context_terminal).code, -109);
}

INSTANTIATE_TEST_SUITE_P(Fields, TriggerFields,
                         ::testing::Values(FieldRow{":TRIGger:FALLing", regdef::TRIG_EDGE},
                                           FieldRow{":TRIGger:OUTput", regdef::TRIG_OUTPUT},
                                           FieldRow{":TRIGger:INVert", regdef::TRIG_POL},
                                           FieldRow{":TRIGger:SYNC", regdef::TRIG_SYNC},
                                           FieldRow{":TRIGger:BPOUTput", regdef::TRIG_OUTPUT2},
                                           FieldRow{":TRIGger:BPINVert", regdef::TRIG_POL2},
                                           FieldRow{":TRIGger:BPSYNC", regdef::TRIG_SYNC2}));

}  // namespace
}  // namespace trigger_test
