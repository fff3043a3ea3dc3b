// The VIRTual commands through the server's parser on the console context, in-process:
// a virtual unit (serial 5) and a real unit (serial 9) are listed without acquisition
// threads; the caller's unit is chosen through `selected`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/link/vexa_list.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/tcp_com.h"
#include "tests/support/command_capture.h"
#include "tests/support/server_process.h"
#include "tests/virtual/virtual_fixture.h"

namespace virtual_test {
namespace {

using Output = ferrant::test::CommandOutput;

// The tests count on list positions: index 0 holds the virtual unit and index 1 the real one, and
// unit() and virt() take index 0 whatever is selected. Connecting a unit with a lower serial
// shifts these positions, so the connect test reads list.dev directly.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The commands run on the shared console context, so it must be bound to this test's list
        // before the first command is parsed.
        ferrant::test::bind_server_contexts(list);
        list.savePath = dir.path().string();
        list.dev.push_back(make_unit(5, &list.debugFlags));
        list.dev.push_back(make_unit(9, &list.debugFlags, false));
        select_virtual();
    }
    void TearDown() override {
        // The units are closed while the list and its folder still exist. Then the contexts are
        // unbound, because they outlive the list member.
        VexaCloseAll(list);
        init_tcp_com_VexaList_structure(nullptr);
    }

    void select_virtual() { list.selected = 0; }
    void select_real() { list.selected = 1; }
    vexa_t& unit() { return *list.dev[0]; }
    virt_t& virt() { return *unit().virt; }

    Output run(const std::string& command) {
        return ferrant::test::run_command(scpi_context_terminal, command);
    }
    std::string reply(const std::string& command) { return run(command).reply; }
    // Pops until the queue is empty, so a second call returns only the codes queued since the
    // first.
    std::vector<int16_t> errors() {
        std::vector<int16_t> codes;
        while (scpi::ErrorCount(scpi_context_terminal) > 0)
            codes.push_back(scpi::ErrorPop(scpi_context_terminal).code);
        return codes;
    }

    // Declared before the list and therefore destroyed after it, so the save folder outlives the
    // units.
    ferrant::test::TempDir dir;
    vexa_list_t list;
};

TEST_F(Commands, SettersReplyNothingAndQueriesAnswer) {
    struct Row {
        const char* setter;
        const char* query;
        const char* answer;
    };
    // The rows run in order on one unit, so each answer also depends on the rows before it. In the
    // second row 1e300 and -1 are refused, X keeps the 100 of the first row and Y its initial 0,
    // while 16383, the top code, is accepted for Z. Commands differ in what they do out of range:
    // ADCT holds 5000 at 4095 but ignores -3, and VOLT ignores 1e9.
    const Row rows[] = {
        {":VIRT:CW 100,20000,300", ":VIRT:CW?", "100,0,300"},  // Y out of range: left
        {":VIRT:CW 1e300,-1,16383", ":VIRT:CW?", "100,0,16383"},
        {":VIRT:NOI 100,-40,40000", ":VIRT:NOI?", "100,-40,0"},
        {":VIRT:PUL 1000,0,-7,100,10", ":VIRT:PUL?", "1000,0,-7,100,10"},
        {":VIRT:FPS 42", ":VIRT:FPS?", "42"},
        {":VIRT:FPS 5000", ":VIRT:FPS?", "42"},  // a probe serial has 12 bits
        {":VIRT:TEMP 40", ":VIRT:TEMP?", "40"},
        {":VIRT:ADCT 1000.5", ":VIRT:ADCT?", "1000.5"},
        {":VIRT:ADCT 5000", ":VIRT:ADCT?", "4095"},
        {":VIRT:ADCT -3", ":VIRT:ADCT?", "4095"},
        {":VIRT:VOLT 2", ":VIRT:VOLT?", "2"},
        {":VIRT:VOLT 1e9", ":VIRT:VOLT?", "2"},
        {":VIRT:ACC 0,0,0", ":VIRT:ACC?", "0,0,0"},
        {":VIRT:ACC 1,-1,-0.5", ":VIRT:ACC?", "1,-1,-0.5"},
        // Values whose code does not fit 12 bits with its sign are ignored whole.
        {":VIRT:ACC 1e308,-1e308,100", ":VIRT:ACC?", "1,-1,-0.5"},
        {":VIRT:ACC 24.4,-24.4,-1e308", ":VIRT:ACC?", "1,-1,-0.5"},
    };
    for (const Row& row : rows) {
        const Output set = run(row.setter);
        EXPECT_EQ(set.reply, "") << row.setter;
        EXPECT_EQ(reply(row.query), std::string(row.answer) + "\r\n") << row.setter;
    }
    EXPECT_EQ(virt().tempCode, 4095.0);
    // From 1,-1,-0.5: slot 0 takes Y with its sign turned, so -1 gives +84; slot 1 takes X, also
    // 84. Z at -0.5 is -42, stored as a 12-bit two's complement: 4096 - 42 = 4054.
    EXPECT_EQ(virt().accelCode[0], 84);  // the negated Y axis
    EXPECT_EQ(virt().accelCode[1], 84);
    EXPECT_EQ(virt().accelCode[2], 4054);
    // Values out of range are dropped or held silently; none of them queues a parser error.
    EXPECT_TRUE(errors().empty());
}

TEST_F(Commands, MissingValuesAreQueuedAndTheOthersStillSet) {
    run(":VIRT:CW 7");
    // One -109 (missing parameter) for each absent axis, Y and Z. Reading the codes here also
    // empties the queue, so the check at the end counts the pulse command alone.
    EXPECT_EQ(errors(), (std::vector<int16_t>{-109, -109}));
    EXPECT_EQ(reply(":VIRT:CW?"), "7,0,0\r\n");
    run(":VIRT:PUL 5,6,7");
    EXPECT_EQ(reply(":VIRT:PUL?"), "5,6,7,0,0\r\n");
    EXPECT_EQ(errors(), (std::vector<int16_t>{-109, -109}));
}

TEST_F(Commands, PulsesNeedAnOnTimeShorterThanThePeriod) {
    run(":VIRT:PUL 1000,0,0,100,10");
    // A count in the middle of a period, so that the last check can show it was set back to 0.
    virt().periodCount = 50;
    // The on-time equals the period, the smallest value that is refused. The amplitudes are still
    // stored; period and on-time both become 0, which switches the pulses off.
    const Output off = run(":VIRT:PUL 1000,0,0,100,100");
    EXPECT_EQ(off.log,
              "ERROR:5|0:SCPI_VirtualPulseS, invalid virtual pulse parameters: the on-time must be "
              "smaller than the "
              "period; pulses off.\n");
    EXPECT_EQ(reply(":VIRT:PUL?"), "1000,0,0,0,0\r\n");
    run(":VIRT:PUL 1000,0,0,100,10");
    EXPECT_EQ(virt().periodCount, 0);
}

TEST_F(Commands, ProbeSerialChangesOnlyWithTheLaserOff) {
    // Writing the register mirror is enough to make the unit look as if its laser were on; no
    // simulation step runs here.
    Vexa_setRegisterValue(unit(), regdef::TOEN, 1);
    const Output refused = run(":VIRT:FPS 42");
    EXPECT_EQ(refused.log,
              "Change of virtual E-field Probe serial number only during laser OFF state.\n");
    // The refused 42 leaves the serial that a new unit starts with.
    EXPECT_EQ(reply(":VIRT:FPS?"), "1\r\n");
}

TEST_F(Commands, SampleLists) {
    // An empty list answers NAN, while its count answers a plain 0.
    EXPECT_EQ(reply(":VIRT:LIST?"), "NAN\r\n");
    EXPECT_EQ(reply(":VIRT:LCN?"), "0\r\n");
    run(":VIRT:LIST 1,2,3,4,5,6");
    EXPECT_EQ(reply(":VIRT:LIST?"), "1,2,3,4,5,6\r\n");
    EXPECT_EQ(reply(":VIRT:LCN?"), "2\r\n");
    run(":VIRT:LIST 7,8,16384,9,10,11,12");  // out-of-range triple skipped, partial one dropped
    // The command appends to what is there: two triples from before, then 9,10,11.
    EXPECT_EQ(reply(":VIRT:LIST?"), "1,2,3,4,5,6,9,10,11\r\n");
    EXPECT_TRUE(errors().empty());

    // Products are cut towards zero, not rounded: 1 gives 0.5 and becomes 0, 3 gives 1.5 and
    // becomes 1, 11 gives 5.5 and becomes 5.
    run(":VIRT:LIST:ALTER 0.5");
    EXPECT_EQ(reply(":VIRT:LIST?"), "0,1,1,2,2,3,4,5,5\r\n");
    // Factors of zero and below are ignored, so the list is the same after both commands.
    run(":VIRT:LIST:ALTER 0");
    run(":VIRT:LIST:ALTER -2");
    EXPECT_EQ(reply(":VIRT:LIST?"), "0,1,1,2,2,3,4,5,5\r\n");
    // Products beyond the sample type are held at its end instead of wrapping.
    run(":VIRT:LIST:ALTER 10000");
    EXPECT_EQ(reply(":VIRT:LIST?"), "0,10000,10000,20000,20000,30000,32767,32767,32767\r\n");

    // A position past the start, so that the clear is seen to reset playback as well.
    virt().listPos = 2;
    run(":VIRT:LCL");
    EXPECT_EQ(reply(":VIRT:LIST?"), "NAN\r\n");
    EXPECT_EQ(reply(":VIRT:LCN?"), "0\r\n");
    EXPECT_EQ(virt().listPos, 0);
    // A cleared list counts 0 samples, yet each axis keeps one zero. Code that reads the sample at
    // position 0 therefore finds an element.
    for (const auto& list : virt().rfield) EXPECT_EQ(list, std::vector<int16_t>{0});
}

// Records of 18 bytes: X at 0, Y at 6, Z at 12, little-endian; a partial one is ignored.
// Codes beyond the top code are held there, as :VIRTual:LIST never stores them.
TEST_F(Commands, ListFileInTheSaveFolder) {
    // Two whole records of 18 bytes and one byte over.
    std::string bytes(37, '\0');
    // Expected after loading: 65535, 40000 and 16384 are all held at 16383, and 0x1234 reads back
    // as 4660.
    const uint16_t samples[2][3] = {{100, 65535, 0x1234}, {40000, 5, 16384}};
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 3; ++k)
            std::memcpy(&bytes[static_cast<size_t>(18 * r + 6 * k)], &samples[r][k], 2);
    }
    bytes[36] = 7;
    dir.write("list.bin", bytes);
    // A sample already in the list and a moved position show that loading a file replaces the list
    // and restarts playback.
    run(":VIRT:LIST 1,2,3");
    virt().listPos = 1;
    EXPECT_EQ(run(":VIRT:LIST:FILE \"list.bin\"").log, "");
    EXPECT_EQ(reply(":VIRT:LIST?"), "100,16383,4660,16383,5,16383\r\n");
    EXPECT_EQ(virt().listPos, 0);

    // One byte short of a record, so the file holds no sample at all and is refused.
    dir.write("short.bin", std::string(17, '\1'));
    EXPECT_EQ(run(":VIRT:LIST:FILE 'short.bin'").log,
              "ERROR:5|0:SCPI_VirtualArbitraryReadFileS2, realloc rfield[0] failed.\n");
    EXPECT_EQ(run(":VIRT:LIST:FILE 'missing.bin'").log,
              "ERROR:5|0:SCPI_VirtualArbitraryReadFileS:could not open " + dir.path().string() +
                  "/missing.bin\n");
    // Both failed loads leave the two samples of the earlier file in place.
    EXPECT_EQ(reply(":VIRT:LCN?"), "2\r\n");
}

TEST_F(Commands, ListFileNamesStayInsideTheSaveFolder) {
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/list.bin", std::string(18, '\0'));
    for (const char* name :
         {"sub/list.bin", "..", "../x", "a\\\\b", "c:list.bin", "tab\tname", ""}) {
        const Output out = run(std::string(":VIRT:LIST:FILE \"") + name + "\"");
        EXPECT_EQ(out.log.rfind("ERROR:5|0:SCPI_VirtualArbitraryReadFileS, file name refused: it "
                                "must name a file in the save folder.\n",
                                0),
                  0u)
            << name;
        EXPECT_EQ(errors(), std::vector<int16_t>{-224}) << "the client learns of it: " << name;
    }
    EXPECT_EQ(reply(":VIRT:LCN?"), "0\r\n");
    list.savePath = (dir.path() / "none").string();
    EXPECT_EQ(run(":VIRT:LIST:FILE 'list.bin'").log,
              "ERROR:5|0:Cannot open directory '" + list.savePath + "'\n");
}

// A table whose field strength rises by 0.01 V/m per code, on a ready probe.
TEST_F(Commands, FieldStrengthListsGoThroughTheActiveTable) {
    EXPECT_EQ(reply(":VIRT:ELIST?"), "NAN\r\n");
    // Without a table the strengths are not refused: each is stored as code 0, so the list still
    // grows by one triple.
    run(":VIRT:ELIST 1,2,3");
    EXPECT_EQ(reply(":VIRT:LIST?"), "0,0,0\r\n");  // no valid table: code 0

    auto lut = std::make_unique<lut_t>();
    for (int k = 0; k < 3; ++k) {
        // Code c stands for c / 100 V/m, so 1 V/m is code 100 and the top code 16383 is 163.83
        // V/m.
        for (int c = 0; c < kLutCodes; ++c) lut->E[k][c] = static_cast<float>(c) / 100.0f;
    }
    // The lookup needs both a table marked valid and a calibration state of 1.
    lut->valid = 1;
    unit().corr.state = 1;
    unit().corr.lutS.push_back(std::move(lut));
    // Removes the three zeros stored before the table existed.
    run(":VIRT:LCL");
    // Each strength takes the nearest code: 2.004 gives 200 and 3.006 gives 301. Strengths outside
    // the table go to its ends, 1e9 to 16383 and -4 to 0.
    run(":VIRT:ELIST 1,2.004,3.006,0.5,1e9,-4");
    EXPECT_EQ(reply(":VIRT:LIST?"), "100,200,301,50,16383,0\r\n");
    EXPECT_EQ(reply(":VIRT:ELIST?"), "NAN\r\n");  // laser not ready
    Vexa_setRegisterValue(unit(), regdef::TOEN, 1);
    EXPECT_EQ(reply(":VIRT:ELIST?"), "1,2,3.00999999,0.5,163.830002,0\r\n");
    // Samples from a file may lie outside the table; they read at its ends.
    virt().rfield[0][0] = -5;
    virt().rfield[1][0] = 20000;
    // Ten characters cover X and the start of Y, the two samples changed above.
    EXPECT_EQ(reply(":VIRT:ELIST?").substr(0, 10), "0,163.8300");
}

TEST_F(Commands, RealUnitIsLeftAloneAndAnswersNan) {
    select_real();
    const char* queries[] = {":VIRT:FPS?",   ":VIRT:TEMP?", ":VIRT:ADCT?", ":VIRT:VOLT?",
                             ":VIRT:ACC?",   ":VIRT:CW?",   ":VIRT:NOI?",  ":VIRT:PUL?",
                             ":VIRT:ELIST?", ":VIRT:LIST?", ":VIRT:LCN?"};
    const char* setters[] = {":VIRT:DISC",         ":VIRT:FPS 42",     ":VIRT:TEMP 30",
                             ":VIRT:ADCT 100",     ":VIRT:VOLT 3",     ":VIRT:ACC 1,1,1",
                             ":VIRT:CW 1,2,3",     ":VIRT:NOI 1,2,3",  ":VIRT:PUL 1,2,3,100,10",
                             ":VIRT:ELIST 1,2,3",  ":VIRT:LIST 1,2,3", ":VIRT:LIST:FILE 'x'",
                             ":VIRT:LIST:ALTER 2", ":VIRT:LCL"};
    for (const char* setter : setters) {
        // Reply and log are joined, so one comparison shows that the setter neither answers nor
        // prints.
        const Output out = run(setter);
        EXPECT_EQ(out.reply + out.log, "") << setter;
    }
    for (const char* query : queries) EXPECT_EQ(reply(query), "NAN\r\n") << query;
    // The disconnect command among the setters must not have asked the real unit to stop.
    EXPECT_EQ(list.dev[1]->stop.load(), 0);
    EXPECT_TRUE(errors().empty());

    // The selected index, still 1, now points past the end of an empty list; the queries must cope
    // with that too.
    list.dev.clear();
    for (const char* query : queries) EXPECT_EQ(reply(query), "NAN\r\n") << query;
}

TEST_F(Commands, UnitSerialsOfVirtualUnitsNotBeingRemoved) {
    list.dev.push_back(make_unit(12, &list.debugFlags));
    EXPECT_EQ(reply(":VIRT:CIS?"), "5,12\r\n");
    // Disconnecting only raises the stop flag here. The unit stays in the list, but the serial
    // query skips it from now on.
    run(":VIRT:DISC");
    EXPECT_EQ(unit().stop.load(), 1);
    EXPECT_EQ(reply(":VIRT:CIS?"), "12\r\n");
    list.dev.back()->stop = 1;
    // The real unit 9 is still listed and does not count, so the answer is NAN.
    EXPECT_EQ(reply(":VIRT:CIS?"), "NAN\r\n");
}

// Connecting starts the unit's acquisition thread, which delivers its first register
// bank at once; a serial in use is refused.
TEST_F(Commands, ConnectAddsARunningVirtualUnitInSerialOrder) {
    // Zero, a negative number and one beyond the int range are ignored without a message.
    for (const char* refused : {":VIRT:CON 0", ":VIRT:CON -4", ":VIRT:CON 3e10"}) {
        EXPECT_EQ(run(refused).log, "") << refused;
    }
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(
        run(":VIRT:CON 5").log,
        "VirtualCiConnect, CI serial number 5 is already in use, aborting virtual CI setup.\n");
    // The serial of a real unit blocks a virtual one as well.
    EXPECT_EQ(
        run(":VIRT:CON 9").log,
        "VirtualCiConnect, CI serial number 9 is already in use, aborting virtual CI setup.\n");
    EXPECT_EQ(list.count(), 2);

    // The fraction is cut off, so 7.9 asks for serial 7, which goes between 5 and 9 at index 1.
    const Output added = run(":VIRT:CON 7.9");
    EXPECT_NE(added.log.find("|1         |7   virtual |Vexa 1.2"), std::string::npos) << added.log;
    ASSERT_EQ(list.count(), 3);
    vexa_t& seven = *list.dev[1];
    EXPECT_EQ(seven.ciSerial, 7);
    EXPECT_EQ(seven.listIndex, 1);
    ASSERT_TRUE(seven.virt);
    EXPECT_EQ(seven.stop.load(), 0);
    EXPECT_EQ(reply(":VIRT:CIS?"), "5,7\r\n");

    // Without a value the serial is 1, and the absent parameter queues no error. It sorts before
    // 5, so every other unit moves up by one.
    run(":VIRT:CON");
    EXPECT_EQ(list.dev[0]->ciSerial, 1);
    EXPECT_EQ(reply(":VIRT:CIS?"), "1,5,7\r\n");
    EXPECT_TRUE(errors().empty());
}

// Bare records stand in for the units already listed: only the count matters.
TEST_F(Commands, ConnectStopsAt64Units) {
    // Serials from 100 up keep 7 and 8 free, and stopping at 63 units leaves room for exactly one
    // more.
    for (int serial = 100; list.count() < 63; ++serial) {
        list.dev.push_back(std::make_unique<vexa_t>());
        list.dev.back()->ciSerial = serial;
    }
    EXPECT_EQ(run(":VIRT:CON 7").log.find("VirtualCiConnect"), std::string::npos);
    ASSERT_EQ(list.count(), 64);
    EXPECT_EQ(run(":VIRT:CON 8").log,
              "VirtualCiConnect, the unit list holds 64 units already, aborting virtual CI "
              "setup.\n");
    EXPECT_EQ(list.count(), 64);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace virtual_test
