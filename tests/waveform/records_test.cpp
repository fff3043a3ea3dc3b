// The waveform binary records: byte-count framing over the addressed units with the
// short chunks of units that do not deliver, NaN rows in the Y-only modes, and the
// waiting record that waits on virtual time and re-arms only after a full reply.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "server/scpi/record_writer.h"
#include "tests/support/record_reader.h"
#include "tests/support/synthetic_lut.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace {

using ferrant::test::DoneRecord;
using ferrant::test::RecordReader;
using ferrant::test::synthetic_e;

class Records : public trigger_test::TriggerTest {
  protected:
    std::string raw(const std::string& command) {
        std::string r = ferrant::test::run_command(scpi_context_terminal, command).reply;
        EXPECT_GE(r.size(), 2u);
        if (r.size() >= 2) r.resize(r.size() - 2);
        return r;
    }
    int state_of(vexa_t& u) {
        std::lock_guard trig(u.trigLock);
        return u.trigState;
    }
};

// BINary? on two units, the second not armed: a full chunk, then serials and 0.
TEST_F(Records, PlainRecordOfTwoUnits) {
    DoneRecord(3)
        .rssi([](int64_t i) {
            const auto c = static_cast<uint16_t>(i);
            return std::array<uint16_t, 3>{c, static_cast<uint16_t>(c + 10), 7};
        })
        .frames([](int64_t i) { return static_cast<int>(i == 1); })
        .apply(v());
    v().fpSerial = 41;
    vexa_t& idle = add_unit(502);
    idle.fpSerial = 42;
    const std::string reply = raw(":TRIG:BIN? 0");
    ASSERT_EQ(reply.size(), 4u + (12 + 32 * 3) + 12);
    RecordReader r(reply);
    EXPECT_EQ(r.u32(), reply.size() - 4);
    EXPECT_EQ(r.u32(), static_cast<uint32_t>(trigger_test::kUnit));
    EXPECT_EQ(r.u32(), 41u);
    EXPECT_EQ(r.u32(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.f32(), synthetic_e(0, i, 1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.f32(), synthetic_e(1, i + 10, 1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.f32(), synthetic_e(2, 7, 1));
    r.skip(12);  // magnitude
    for (float f : {0.0f, 1.0f, 0.0f}) EXPECT_EQ(r.f32(), f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.f32(), static_cast<float>(i));
    r.skip(24);
    EXPECT_EQ(r.u32(), 502u);
    EXPECT_EQ(r.u32(), 42u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.left(), 0u);
    // The probe not ready: the serial alone; nothing addressed: the count alone.
    Vexa_setRegisterValue(idle, regdef::TOEN, 0);
    EXPECT_EQ(raw(":TRIG:BIN? 0").substr(4 + 108), std::string("\xF6\x01\0\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(raw(":TRIG:BIN? 9"), std::string(4, '\0'));
    EXPECT_EQ(state_of(v()), kTrigDone) << "BINary? does not re-arm";
}

// Y-only modes: X, Z and magnitude rows and means are the quiet NaN.
TEST_F(Records, WaitingRecordInAYOnlyMode) {
    DoneRecord(2).apply(v());
    v().actMode = 9;
    const std::string reply = raw(":TRIG:BINW?");
    ASSERT_EQ(reply.size(), 4u + 28 + 64);
    RecordReader rows(reply, 16);
    for (int row = 0; row < 4; ++row) {
        for (int i = 0; i < 2; ++i) {
            if (row == 1)
                EXPECT_EQ(rows.f32(), synthetic_e(1, 200, 1));
            else
                EXPECT_EQ(rows.u32(), kRecordNaN) << "row " << row;
        }
    }
    RecordReader means(reply, 16 + 64);
    EXPECT_EQ(means.u32(), kRecordNaN);
    EXPECT_EQ(means.f32(), synthetic_e(1, 200, 1));
    EXPECT_EQ(means.u32(), kRecordNaN);
    EXPECT_EQ(means.u32(), kRecordNaN);
    EXPECT_EQ(state_of(v()), kTrigArmed) << "re-armed after the reply";
}

// A unit that delivers nothing keeps every unit of the reply from re-arming. The first
// number of the waiting query is its wait limit, the selector follows.
TEST_F(Records, RearmOnlyWhenEveryUnitDelivered) {
    DoneRecord(2).apply(v());
    vexa_t& idle = add_unit(502);
    ASSERT_EQ(raw("BINWT? 0,0").size(), 4u + 28 + 64 + 12);
    EXPECT_EQ(state_of(v()), kTrigDone);
    EXPECT_EQ(state_of(idle), kTrigIdle);
    DoneRecord(2).apply(idle);
    ASSERT_EQ(raw("BINWT? 0,0").size(), 4u + 2 * (28 + 64));
    EXPECT_EQ(state_of(v()), kTrigArmed);
    EXPECT_EQ(state_of(idle), kTrigArmed);
    EXPECT_EQ(v().trigLfCount, 0);
}

// The wait limit comes first: a record that finishes 1 s into a wait of 5 s is sent then.
TEST_F(Records, WaitingRecordWaitsForThePulse) {
    ferrant::test::push_newest_lut(v().corr, ferrant::test::synthetic_lut(0, 1e8, 0, 1000));
    ASSERT_EQ(run(":TRIG:BEG 0;:TRIG:LEN 100;:TRIG:SOUR X;:TRIG:LEV 99.5"), "");
    ASSERT_EQ(run(":VIRT:PULSE 300,0,0,1000,10"), "");
    fill(10);
    ASSERT_EQ(run(":TRIG:ARM"), "");
    clock.at_ms(1000, [this] {
        fill(1500);
        // Without calibration data the unit's own look-up finds none: a table again.
        ferrant::test::push_newest_lut(v().corr, ferrant::test::synthetic_lut(0, 1e8, 0, 1000));
    });
    const int64_t start = clock.now_ns();
    const std::string reply = raw(":TRIG:BINW? 5");
    EXPECT_NEAR(clock.seconds_since(start), 1.0, 0.002);
    ASSERT_EQ(reply.size(), 4u + 28 + 32 * 100);
    RecordReader rssiX(reply, 16 + 5 * 4 * 100);
    EXPECT_GT(rssiX.f32(), 99.0f) << "the record starts with the pulse above the level code";
    EXPECT_EQ(state_of(v()), kTrigArmed);
    // Without a record to wait for, the wait ends at its limit and nothing is re-armed.
    ASSERT_EQ(run(":TRIG:CLEAR;:TRIG:ARM"), "");
    const int64_t again = clock.now_ns();
    EXPECT_EQ(raw(":TRIG:BINW? 2").size(), 4u + 12);
    EXPECT_NEAR(clock.seconds_since(again), 2.0, 0.002);
}

}  // namespace
