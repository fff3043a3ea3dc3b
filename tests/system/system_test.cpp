// The SYSTem commands through the server's parser on the console context, in-process:
// three virtual units (serials 5, 9 and 12) are listed without acquisition threads and
// the first is the caller's unit. Log lines are read from standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "server/link/vexa_list.h"
#include "server/link/virtual_unit.h"
#include "server/scpi/list_access.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/tcp_com.h"
#include "tests/support/command_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/virtual/virtual_fixture.h"

namespace {

using virtual_test::field;

using Output = ferrant::test::CommandOutput;

// Cuts a reply at its commas. The reply must hold at least one character ahead of the closing
// "\r\n", because the test for a trailing comma looks at the third character from the end.
std::vector<std::string> split(const std::string& reply) {
    std::vector<std::string> fields;
    std::stringstream in(reply.substr(0, reply.size() - 2));  // without "\r\n"
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    // getline yields nothing after a final comma, so "a,b,\r\n" would give two fields. The empty
    // third one is added here to keep the count equal to the number of slots.
    if (!reply.empty() && reply[reply.size() - 3] == ',') fields.emplace_back();
    return fields;
}

// Gives each test a new list of three units. Commands go through the parser, while registers and
// unit fields are also set and read directly, so a test can prepare a state that no single command
// produces.
class System : public ::testing::Test {
  protected:
    void SetUp() override {
        ferrant::test::bind_server_contexts(list);
        list.fwRevision = 10520;
        // The units are handed the address of the list's own debug word, so they must not outlive
        // the list.
        for (int serial : {5, 9, 12})
            list.dev.push_back(virtual_test::make_unit(serial, &list.debugFlags));
        // selected is an index into dev and selectedSerNo is a serial number. Both have to name
        // the same unit, here index 0 with serial 5. Tests set the index to -1 to have no caller's
        // unit.
        list.selected = 0;
        selectedSerNo = 5;
    }
    void TearDown() override {
        // The units are closed while the list is still bound. The binding is then replaced with
        // nullptr, since the list is a member of the fixture and is destroyed with it.
        VexaCloseAll(list);
        init_tcp_com_VexaList_structure(nullptr);
    }

    vexa_t& unit(size_t i = 0) { return *list.dev[i]; }
    // Writes the register field directly, without a command, for the unit at index i.
    void set(int slot, int value, size_t i = 0) { Vexa_setRegisterValue(unit(i), slot, value); }

    // Runs one command line and returns its reply and its log. A parser report is cut out together
    // with the newlines around it, so a command that logs nothing else ends with an empty log.
    Output run(const std::string& command) {
        Output out = ferrant::test::run_command(scpi_context_terminal, command);
        // Without the parser's error reports, which have tests of their own.
        out.log = std::regex_replace(out.log, std::regex("\nSCPI ERROR: [^\n]*\n"), "");
        return out;
    }
    std::string reply(const std::string& command) { return run(command).reply; }
    // Empties the error queue, oldest code first. A comparison with the result therefore covers
    // everything queued since the last call, and a later call starts from an empty queue.
    std::vector<int16_t> errors() {
        std::vector<int16_t> codes;
        while (scpi::ErrorCount(scpi_context_terminal) > 0)
            codes.push_back(scpi::ErrorPop(scpi_context_terminal).code);
        return codes;
    }

    vexa_list_t list;
};

TEST_F(System, PerUnitQueriesAnswerForEveryAddressedUnit) {
    set(regdef::REVISION, 10520);
    set(regdef::REVISION, 10519, 1);
    set(regdef::POWER_CTRL, 1);
    set(regdef::TOEN, 1, 1);
    set(regdef::MOD, 4);
    set(regdef::MOD, 11, 1);
    // The registers differ between the units, so an answer taken from the wrong unit shows up.
    // Readiness follows TOEN, set on the second unit, and gives "0,1,0"; the enable state follows
    // POWER_CTRL, set on the first, and gives "1,0,0".
    struct Row {
        const char* query;
        const char* caller;  // the caller's unit
        const char* all;     // selector 0
    };
    const Row rows[] = {
        {":SYST:CIS?", "5", "5,9,12"},
        {":SYST:SNUM:GET?", "5", "5,9,12"},
        {":MP:GETC?", "5", "5,9,12"},
        {":MP:CIS?", "5", "5,9,12"},
        {":SYST:MAK?", "CORVELLA", "CORVELLA,CORVELLA,CORVELLA"},
        {":SYST:DEV?", "Ferrant", "Ferrant,Ferrant,Ferrant"},
        {":SYST:VERS?", "1.2", "1.2,1.2,1.2"},
        {":SYST:REV?", "10520", "10520,10519,0"},
        {":SYST:LAS:EN?", "1", "1,0,0"},
        {":SYST:LAS:RDY?", "0", "0,1,0"},
        {":SYST:LAS:TOUT?", "0", "0,0,0"},
        {":SYST:MODE?", "4", "4,11,0"},
        {":SYST:FREQ?", "100000000.000", "100000000.000,100000000.000,100000000.000"},
    };
    for (const Row& row : rows) {
        const std::string q = row.query;
        EXPECT_EQ(reply(q), std::string(row.caller) + "\r\n") << q;
        EXPECT_EQ(reply(q + " 0"), std::string(row.all) + "\r\n") << q;
        // The selector is truncated, so 0.5 acts as 0 and addresses all units.
        EXPECT_EQ(reply(q + " 0.5"), std::string(row.all) + "\r\n") << q;
        // No multi-probe set exists, and only an absent selector means the caller's unit.
        EXPECT_EQ(reply(q + " 3"), "NAN\r\n") << q;
        EXPECT_EQ(reply(q + " -1"), "NAN\r\n") << q;
        // With no caller's unit, a query without a selector has nothing to answer for.
        list.selected = -1;
        EXPECT_EQ(reply(q), "NAN\r\n") << q;
        list.selected = 0;
    }
    EXPECT_EQ(list.selected, 0);
    // An unusable selector is answered with NAN and leaves no entry in the error queue.
    EXPECT_TRUE(errors().empty());
    // Selector 0 on an empty list gives a single NAN, not an empty reply. TearDown closes the list
    // once more, so closing has to work on an empty list too.
    VexaCloseAll(list);
    EXPECT_EQ(reply(":SYST:MAK? 0"), "NAN\r\n");
}

// The answer is 1 when TCTRL_EN is set together with TIMEOUT or ERRORVR's field in the table,
// which is the third column. A fault without supervision, as in row 0,1,0, answers 0, and so does
// supervision without a fault.
TEST_F(System, LaserTimeOutNeedsTheSupervisionAndAFault) {
    struct Row {
        int supervised, timeout, overrun;
        const char* answer;
    };
    const Row rows[] = {
        {0, 0, 0, "0"}, {0, 1, 0, "0"}, {0, 0, 1, "0"}, {1, 0, 0, "0"},
        {1, 1, 0, "1"}, {1, 0, 1, "1"}, {1, 1, 1, "1"},
    };
    for (const Row& row : rows) {
        set(regdef::TCTRL_EN, row.supervised);
        set(regdef::TIMEOUT, row.timeout);
        set(regdef::ERROVR, row.overrun);
        EXPECT_EQ(reply(":SYSTem:LASer:TOut?"), std::string(row.answer) + "\r\n")
            << row.supervised << row.timeout << row.overrun;
    }
}

TEST_F(System, UnitSelectionBySerial) {
    // The serial 12 stays in the list but can't be chosen while this flag is set.
    unit(2).stop = 1;
    struct Row {
        const char* command;
        int selected;     // selectedSerNo afterwards
        const char* log;  // console line
    };
    // The rows build on each other: a failed selection must leave the serial chosen by an earlier
    // row. After 9 is chosen, 77 and 12 fail and 9 stays, until 5.9 is truncated to 5.
    const Row rows[] = {
        {":SYST:CIS 9", 9, ""},
        {":SYST:CIS 77", 9, "CI 77 could not be set.\n"},
        {":SYST:SNUM:SET 12", 9, "CI 12 could not be set.\n"},  // being removed
        {":SYST:SNUM:SET 5.9", 5, ""},
        {":SYST:CIS -5", 5, "CI -5 could not be set.\n"},
        {":SYST:CIS 1e300", 5, ""},  // no serial at all
    };
    for (const Row& row : rows) {
        const Output out = run(row.command);
        EXPECT_EQ(out.reply, "") << row.command;
        EXPECT_EQ(out.log, row.log) << row.command;
        EXPECT_EQ(selectedSerNo, row.selected) << row.command;
    }
    run(":SYST:CIS");
    // -109 is the SCPI code for a missing parameter. As the queue holds this one entry, none of
    // the rows above queued an error; their failures went to the console log.
    EXPECT_EQ(errors(), std::vector<int16_t>{-109});
    EXPECT_EQ(selectedSerNo, 5);
}

// All three units carry probe serial 42. The last is marked with stop and is passed over, so the
// choice falls on serial 9, the later of the two that remain.
TEST_F(System, ProbeSerialSelectsTheLaterUnitThatCarriesIt) {
    unit(0).fpSerial = 42;
    unit(1).fpSerial = 42;
    unit(2).fpSerial = 42;
    unit(2).stop = 1;
    EXPECT_EQ(run(":SYST:FPS 42").log, "");
    EXPECT_EQ(selectedSerNo, 9);
    EXPECT_EQ(run(":SYST:FPS 0").log, "FP 0 could not be set.\n");  // 0 is no probe
    EXPECT_EQ(run(":SYST:FPS 43").log, "FP 43 could not be set.\n");
    // The two failed selections leave the earlier choice in place.
    EXPECT_EQ(selectedSerNo, 9);
}

// Each command replaces the whole word with the sum of its items. It is an addition, not a bitwise
// or: "mem,mem" is 1 + 1 = 2, which reads back as tim, and "3,tim" is 3 + 2 = 5, which reads back
// as mem and in. Names are compared in lower case, and an unknown one is logged in that form and
// adds nothing.
TEST_F(System, DebugWordSumsNamesAndNumbers) {
    struct Row {
        std::string command;
        const char* word;   // :SYSTem:DEBUG?
        const char* flags;  // :SYSTem:DFLags?
        std::string log;
    };
    // The largest int, 2147483647, has the bits of all the listed names set and is printed with
    // nine significant digits. Adding 1 wraps it to -2147483648, where the one bit set has no
    // name, so the flag query answers NAN. An item keeps at most 127 characters: 127 ones are
    // still read as a number and held at the largest int, while 200 ones are an unknown name.
    const Row rows[] = {
        {":SYST:DEBUG mem,fifo", "17", "mem,fifo", ""},
        {":SYST:DEBUG 3,tim", "5", "mem,in", ""},
        {":SYST:DEBUG mem,mem", "2", "tim", ""},
        {":SYST:DEBUG MEM, Timeout", "2097153", "mem,timeout", ""},
        {":SYST:DEBUG 16abc", "16", "fifo", ""},
        {":SYST:DEBUG nosuch", "0", "NAN", "ERROR: Debug flag 'nosuch' unknown.\n"},
        {":SYST:DEBUG mem,Nosuch", "1", "mem", "ERROR: Debug flag 'nosuch' unknown.\n"},
        // A number beyond int is held at its end; a sum beyond it wraps.
        {":SYST:DEBUG 99999999999", "2.14748365e+09",
         "mem,tim,in,out,fifo,usb,cal,corr,trig,emu,str,stat,log,pol,fw,lut,"
         "stlut,rp,vbw,trlut,inifile,timeout",
         ""},
        {":SYST:DEBUG 2147483647,1", "-2.14748365e+09", "NAN", ""},
        // Too long for a name: unknown, even when it is all digits.
        {":SYST:DEBUG " + std::string(200, '1'), "0", "NAN",
         "ERROR: Debug flag '" + std::string(127, '1') + "' unknown.\n"},
        {":SYST:DEBUG " + std::string(127, '1'), "2.14748365e+09", nullptr, ""},
    };
    for (const Row& row : rows) {
        const Output out = run(row.command);
        EXPECT_EQ(out.reply, "") << row.command;
        EXPECT_EQ(out.log, row.log) << row.command;
        EXPECT_EQ(reply(":SYST:DEBUG?"), std::string(row.word) + "\r\n") << row.command;
        // A row with a null flags pointer checks the number alone.
        if (row.flags != nullptr) {
            EXPECT_EQ(reply(":SYST:DFL?"), std::string(row.flags) + "\r\n") << row.command;
        }
    }
    run(":SYST:DEBUG");
    EXPECT_EQ(errors(), std::vector<int16_t>{-109});
    // The last row left a large number in the word, so a command without items clears it as well
    // as queuing the error.
    EXPECT_EQ(list.debugFlags.load(), 0);
}

// Register names are matched without regard to case and accepted in single or double quotes. The
// value is answered in decimal, so 0xBEEF reads 48879.
TEST_F(System, RegisterQueriesByName) {
    set(regdef::TOEN, 1);
    set(regdef::DC_PELTLVL, 0xBEEF);
    EXPECT_EQ(reply(":SYST:REG? \"toen\""), "1\r\n");
    EXPECT_EQ(reply(":SYST:REG:GET? 'Dc_PeltLvl'"), "48879\r\n");
    EXPECT_EQ(reply(":SYST:REG? \"nosuch\""), "NAN\r\n");
    EXPECT_EQ(reply(":SYST:REG? \"DC_PELTLVL_LONGER\""), "NAN\r\n");  // beyond 15 characters
    // Unknown names so far were answered with NAN and no error. This has to be checked ahead of
    // the unquoted name, which does queue one.
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(reply(":SYST:REG? toen"), "NAN\r\n");  // a name must be quoted
    EXPECT_FALSE(errors().empty());

    const std::vector<std::string> names = split(reply(":SYST:REG:NAM?"));
    // The name and value lists have one field per register slot, empty names included, so a
    // position in the reply is the slot number. That is what lets the values below be looked up
    // with regdef constants.
    ASSERT_EQ(names.size(), 91u);
    EXPECT_EQ(names[0], "T_COLD");
    EXPECT_EQ(names[4], "TOEN");
    EXPECT_EQ(names[88], "");  // the unnamed slot
    EXPECT_EQ(names[90], "MAXIMP");
    EXPECT_EQ(split(reply(":SYST:REG:RNAM?")), names);
    const std::vector<std::string> writable = split(reply(":SYST:REG:WNAM?"));
    std::vector<std::string> expected;
    // The expected list is built from the register table in table order, so it follows a register
    // whose writable mark changes.
    for (const regdef_t& def : kRegdefs) {
        if (def.writable != 0) expected.emplace_back(def.name);
    }
    EXPECT_EQ(writable, expected);
    const std::vector<std::string> values = split(reply(":SYST:REG:ALLV?"));
    ASSERT_EQ(values.size(), 91u);
    EXPECT_EQ(values[regdef::TOEN], "1");
    EXPECT_EQ(values[regdef::DC_PELTLVL], "48879");

    // Without a caller's unit the two name lists answer "none", while the value queries answer
    // NAN.
    list.selected = -1;
    EXPECT_EQ(reply(":SYST:REG:NAM?"), "none\r\n");
    EXPECT_EQ(reply(":SYST:REG:WNAM?"), "none\r\n");
    EXPECT_EQ(reply(":SYST:REG:ALLV?"), "NAN\r\n");
    EXPECT_EQ(reply(":SYST:REG? \"toen\""), "NAN\r\n");
}

// The value is truncated, so 6.7 stores 6. A number too large for the field and a missing value
// are reported with the same console line as an unknown name, and the register keeps its content.
TEST_F(System, RegisterWritesByName) {
    struct Row {
        const char* command;
        int slot;
        int value;        // the field afterwards
        const char* log;  // console line
    };
    // The rows run in order on one unit. MOD is 6 after the second row, and the later failing rows
    // expect that 6 to be still there.
    const Row rows[] = {
        {":SYST:REG \"mod\",5", regdef::MOD, 5, ""},
        {":SYST:REG:SET 'mod',6.7", regdef::MOD, 6, ""},
        {":SYST:REG \"FAN_OK\",1", regdef::FAN_OK, 1, ""},  // read-only for the name list only
        {":SYST:REG \"nosuch\",1", regdef::MOD, 6, "Invalid register name 'nosuch'.\n"},
        {":SYST:REG \"mod\",1e12", regdef::MOD, 6, "Invalid register name 'mod'.\n"},
        {":SYST:REG \"mod\"", regdef::MOD, 6, "Invalid register name 'mod'.\n"},
    };
    for (const Row& row : rows) {
        const Output out = run(row.command);
        EXPECT_EQ(out.reply, "") << row.command;
        EXPECT_EQ(out.log, row.log) << row.command;
        EXPECT_EQ(field(unit(), row.slot), row.value) << row.command;
    }
    // Of all the rows, the one without a value is the one that queues an error.
    EXPECT_EQ(errors(), std::vector<int16_t>{-109});
    // With no unit to write to, even a valid name gets the invalid-name line.
    list.selected = -1;
    EXPECT_EQ(run(":SYST:REG \"mod\",1").log, "Invalid register name 'mod'.\n");
}

// 257 is 0x101 and stores 1; -1 stores 255. The last rows, with 70000, 1e300 and no argument, end
// at 1, which is also what the row before them left. None of these forms queues an error.
TEST_F(System, AutoConnectTakesTheLowByte) {
    struct Row {
        const char* command;
        int value;
        const char* answer;
    };
    const Row rows[] = {
        {":SYST:AUTOCON 2", 2, "2"},     {":SYST:AUTOCON 257", 1, "1"},
        {":SYST:AUTOCON 0", 0, "0"},     {":SYST:AUTOCON -1", 255, "255"},
        {":SYST:AUTOCON 1.9", 1, "1"},   {":SYST:AUTOCON 70000", 1, "1"},
        {":SYST:AUTOCON 1e300", 1, "1"}, {":SYST:AUTOCON", 1, "1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(reply(row.command), "") << row.command;
        EXPECT_EQ(list.autoConnect.load(), row.value) << row.command;
        EXPECT_EQ(reply(":SYST:AUTOCON?"), std::string(row.answer) + "\r\n") << row.command;
    }
    EXPECT_TRUE(errors().empty());
}

// Modes 0 to 11 are accepted after truncation, so 3.9 stores 3. The refused rows come first and
// must leave the 2 set here, whether they address one unit or all. A refusal is silent: no reply
// and no error.
TEST_F(System, ModeOutsideTheRangeChangesNothing) {
    set(regdef::MOD, 2);
    struct Row {
        const char* command;
        int mode;
    };
    const Row rows[] = {
        {":SYST:MODE 12", 2},   {":SYST:MODE -1", 2},  {":SYST:MODE 1e300", 2},
        {":SYST:MODE 12,0", 2}, {":SYST:MODE 3.9", 3}, {":SYST:MODE 11", 11},
        {":SYST:MODE 0", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(reply(row.command), "") << row.command;
        EXPECT_EQ(field(unit(), regdef::MOD), row.mode) << row.command;
    }
    EXPECT_TRUE(errors().empty());
    // The second argument is the unit selector, and 0 writes the mode to all three units.
    EXPECT_EQ(reply(":SYST:MODE 7,0"), "");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(field(unit(i), regdef::MOD), 7);
}

// A probe that runs in another mode is restarted: the laser is cycled and the virtual
// unit's start-up and acquisition state begin again.
TEST_F(System, ModeChangeRestartsARunningVirtualProbe) {
    ferrant::test::FakeClock clock;
    vexa_t& v = unit();
    // Puts the unit in the running state and gives the fields that a restart resets a value other
    // than their reset value, so that a field left alone is noticed. The lock is released when the
    // lambda returns, before a command runs.
    const auto running = [&] {
        set(regdef::POWER_CTRL, 1);
        set(regdef::TOEN, 1);
        set(regdef::LOWSIG, 1);
        set(regdef::MOD, 2);
        std::lock_guard lock(v.valueLock);
        for (int& f : v.filterRestart) f = 0;
        v.fpSerial = 42;
        v.probeVoltage = 7;
        v.probeTemp = 8;
        v.actMode = 2;
        v.actSubMode = 0;
        v.frameCount = 5;
        v.frameExpected = 6;
        v.usbFifoWpos = 100;
        v.usbFifoRpos = 40;
        v.virt->lastFill = 0;
    };
    running();
    // Moves the clock on, so that a renewed lastFill can't be mistaken for the 0 stored above.
    clock.advance_ms(5000);
    run(":SYST:MODE 3");
    EXPECT_EQ(field(v, regdef::MOD), 3);
    // The laser ends switched on again, but TOEN and LOWSIG are back at 0: the probe must go
    // through its start-up before it is ready in the new mode.
    EXPECT_EQ(field(v, regdef::POWER_CTRL), 1);
    EXPECT_EQ(field(v, regdef::TOEN), 0);
    EXPECT_EQ(field(v, regdef::LOWSIG), 0);
    EXPECT_EQ(v.virt->lastFill, clock.now_ns());
    EXPECT_EQ((std::vector<int>(v.filterRestart, v.filterRestart + 4)),
              (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(v.fpSerial.load(), 0);
    EXPECT_EQ(v.probeVoltage, 0);
    EXPECT_EQ(v.probeTemp, 0);
    // -1 lies outside the accepted modes 0 to 11, so it can't match the mode of data that arrives
    // later.
    EXPECT_EQ(v.actMode, -1);
    EXPECT_EQ(v.actSubMode, -1);
    EXPECT_EQ(v.frameCount, 0);
    EXPECT_EQ(v.frameExpected, 0);
    // The 60 bytes between read position 40 and write position 100 belong to the old mode and are
    // dropped.
    EXPECT_EQ(v.usbFifoRpos, v.usbFifoWpos);  // nothing left to parse

    // The same mode, or a laser that is not ready, needs no restart.
    running();
    run(":SYST:MODE 2");
    // The probe serial serves as the witness: a restart would have set it to 0.
    EXPECT_EQ(v.fpSerial.load(), 42);
    EXPECT_EQ(field(v, regdef::TOEN), 1);
    set(regdef::TOEN, 0);
    run(":SYST:MODE 4");
    // With TOEN at 0 the new mode is still written to the register, and the probe serial shows
    // that no restart took place.
    EXPECT_EQ(field(v, regdef::MOD), 4);
    EXPECT_EQ(v.fpSerial.load(), 42);
}

TEST_F(System, LaserEnableRestartsTheSimulatedStartUp) {
    ferrant::test::FakeClock clock;
    vexa_t& v = unit();
    // A ready time left from an earlier start, which the command has to clear.
    v.laserReadyTime = 123;
    v.virt->lastFill = 0;
    clock.advance_ms(10000);
    // The enable time is checked between two readings of the same clock function, as its exact
    // second can't be known in advance.
    const uint64_t before = ferrant::platform::os::seconds_since_1904();
    const Output on = run(":SYSTem:LASer:ENable 1");
    EXPECT_EQ(on.reply, "");
    EXPECT_EQ(on.log, "CI #5               laser on\n");
    EXPECT_EQ(field(v, regdef::TCTRL_EN), 1);
    EXPECT_EQ(field(v, regdef::POWER_CTRL), 1);
    EXPECT_GE(v.laserEnableTime.load(), before);
    EXPECT_LE(v.laserEnableTime.load(), ferrant::platform::os::seconds_since_1904());
    EXPECT_EQ(v.laserReadyTime.load(), 0u);
    // The start-up is measured from lastFill. Had it kept the 0 from above, ten seconds would
    // already have passed and the probe would be ready at once.
    EXPECT_EQ(v.virt->lastFill, clock.now_ns());

    // LOWSIG after 1 s and TOEN after 2 s, counted from the command.
    clock.advance_ms(1500);
    // The units have no acquisition thread here, so the test calls the reader itself to let the
    // simulation catch up with the clock. At 1500 ms the first threshold is passed and the second
    // is not; at 2100 ms both are.
    virtReadFifo(v);
    EXPECT_EQ(field(v, regdef::LOWSIG), 1);
    EXPECT_EQ(field(v, regdef::TOEN), 0);
    clock.advance_ms(600);
    virtReadFifo(v);
    EXPECT_EQ(field(v, regdef::TOEN), 1);

    // Off: the console's unit loses its probe serial in the prompt.
    terminal.terminal_act_serno = 5;
    // Puts a probe serial into the prompt first, so that its loss can be seen after the laser goes
    // off.
    setPromptString(5, 42, 3);
    const Output off = run(":SYST:LAS:EN OFF");
    EXPECT_EQ(off.log, "CI #5               laser off\n");
    EXPECT_EQ(field(v, regdef::POWER_CTRL), 0);
    // Switching off clears the laser power but leaves the supervision enabled.
    EXPECT_EQ(field(v, regdef::TCTRL_EN), 1);
    {
        std::lock_guard lock(terminal.terminalMutex);
        EXPECT_EQ(terminal.promptString, "CI5:FP?>");
    }
    // terminal is shared by the whole program, so the console's unit is put back for the tests
    // that follow.
    terminal.terminal_act_serno = 0;
}

TEST_F(System, LaserEnableAddressesTheSelectedUnits) {
    // The first argument is the switch and the second the unit selector. Each addressed unit
    // writes its own console line, in list order.
    const Output all = run(":SYST:LAS:EN 1,0");
    EXPECT_EQ(all.reply, "");
    EXPECT_EQ(all.log,
              "CI #5               laser on\nCI #9               laser on\nCI #12              "
              "laser on\n");
    EXPECT_EQ(reply(":SYST:LAS:EN? 0"), "1,1,1\r\n");
    EXPECT_EQ(run(":SYST:LAS:EN 0,3").reply, "");  // no such set: nothing, not even "NAN"
    EXPECT_EQ(reply(":SYST:LAS:EN? 0"), "1,1,1\r\n");
    const Output missing = run(":SYST:LAS:EN");
    // Without the switch argument no laser is touched and nothing is logged beyond the parser's
    // own report.
    EXPECT_EQ(missing.log, "");
    EXPECT_EQ(errors(), std::vector<int16_t>{-109});
    EXPECT_EQ(list.selected, 0);
}

TEST_F(System, FrequencyIsRoundedToMillihertz) {
    struct Row {
        double frequency;
        const char* answer;
    };
    const Row rows[] = {
        {100000000.0004, "100000000.000"},
        {1.0006, "1.001"},
        {1e9, "1000000000.000"},
        {0.0004, "0.000"},
        {std::nan(""), "NAN"},
    };
    for (const Row& row : rows) {
        {
            // The inner block releases the lock before the query below reads the same field.
            std::lock_guard lock(unit().valueLock);
            unit().frequency = row.frequency;
        }
        EXPECT_EQ(reply(":SYSTem:FREQuency?"), std::string(row.answer) + "\r\n") << row.frequency;
    }
}

// The range is answered when TOEN is set, TIMEOUT is clear and the correction has a valid table.
// The test takes these conditions away one at a time and expects NAN for each.
TEST_F(System, FrequencyRangeNeedsAReadyProbeAndCorrection) {
    vexa_t& v = unit();
    {
        std::lock_guard lock(v.valueLock);
        v.corr.state = 1;
        v.corr.lutS.push_back(std::make_unique<lut_t>());
        v.corr.lutS.front()->valid = 1;
        // The extra 0.0004 shows that the limits are rounded to three decimals like the frequency
        // itself.
        v.corr.freqMin = 1e7 + 0.0004;
        v.corr.freqMax = 6e9;
    }
    EXPECT_EQ(reply(":SYST:FREQ:MAX?"), "NAN\r\n");  // laser off
    set(regdef::TOEN, 1);
    EXPECT_EQ(reply(":SYST:FREQ:MIN?"), "10000000.000\r\n");
    // The other two units have neither TOEN nor a correction table set, so they keep their places
    // in the reply with NAN.
    EXPECT_EQ(reply(":SYST:FREQ:MAX? 0"), "6000000000.000,NAN,NAN\r\n");
    set(regdef::TIMEOUT, 1);
    // TOEN is still set here, so the time-out alone withdraws the range.
    EXPECT_EQ(reply(":SYST:FREQ:MAX?"), "NAN\r\n");
    set(regdef::TIMEOUT, 0);
    {
        std::lock_guard lock(v.valueLock);
        v.corr.lutS.front()->valid = 0;
    }
    EXPECT_EQ(reply(":SYST:FREQ:MIN?"), "NAN\r\n");
}

TEST_F(System, ServerWideQueries) {
    EXPECT_EQ(reply(":SYST:FWUP?"), "10520\r\n");
    const uint64_t before = ferrant::platform::os::seconds_since_1904();
    const uint64_t now = std::stoull(reply(":SYST:TIM?"));
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
    // 2082844800 seconds lie between the 1904 epoch and the Unix epoch. The bound catches an
    // answer given in Unix time, which would be far below it.
    EXPECT_GT(now, 2082844800u + 1'600'000'000u);
}

// The time is given in seconds and cut to whole milliseconds: 0.0125 waits 12 ms and 0.0009 not at
// all. Negative times and 1e300 return at once, without an error.
TEST_F(System, WaitSleepsOnTheClock) {
    ferrant::test::FakeClock clock;
    struct Row {
        const char* command;
        int64_t ms;
    };
    const Row rows[] = {
        {":SYST:WAIT 0.5", 500}, {":SYST:WAIT 0.0125", 12}, {":SYST:WAIT -1", 0},
        {":SYST:WAIT 0", 0},     {":SYST:WAIT 0.0009", 0},  {":SYST:WAIT 1e300", 0},
    };
    for (const Row& row : rows) {
        // The clock runs on from row to row, so each wait is measured from its own start.
        const int64_t start = clock.now_ns();
        EXPECT_EQ(reply(row.command), "") << row.command;
        EXPECT_EQ(clock.now_ns() - start, row.ms * 1'000'000) << row.command;
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(System, WaitEndsOnTheExitRequest) {
    ferrant::test::FakeClock clock;
    const int64_t start = clock.now_ns();
    // The command runs on a second thread that holds listLock for the whole wait. The exit request
    // is set without that lock, so it must reach the waiting command without it.
    std::thread command([&] {
        std::lock_guard lock(list.listLock);
        run(":SYST:WAIT 1e6");
    });
    while (clock.now_ns() - start < 1'000'000'000) std::this_thread::yield();
    // At least one second of simulated time has passed by now, so the wait is under way when the
    // request arrives.
    list.exitRequest = 1;
    command.join();
    // The fake clock can run on before the request is noticed. The limit is therefore wide, 100000
    // s, yet a tenth of the 1000000 s asked for.
    EXPECT_LT(clock.now_ns() - start, int64_t{100'000} * 1'000'000'000);
}

}  // namespace
