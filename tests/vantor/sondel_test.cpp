// The driver class loaded as the suite loads it, against a scripted TCP peer or a
// pseudo-terminal: constants, trace records, the error decision, the configuration file,
// the VISA link and the measurement sequences.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <set>
#include <thread>

#include "drivers/reply_limit.h"
#include "platform/win/message_box.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_peer.h"
#include "tests/vantor/fake_host.h"

namespace ferrant::test {
namespace {

// Ends with a newline and holds no [FileInfo] section, so further sections can be appended
// directly and write_config() adds the file type itself.
const std::string kIdentify = "[Identify]\nCount=1\nVisaLine1=*IDN?\nVisaResponse1=Ferrant\n";

// Script of a peer that passes Check with kIdentify: it takes one line and answers text containing
// "Ferrant". The steps in `then` follow in the order given, so they must match what the driver
// sends after Check.
std::vector<PeerStep> identified(std::vector<PeerStep> then = {}) {
    std::vector<PeerStep> script = {receive_line(), send("Ferrant,1\n")};
    script.insert(script.end(), then.begin(), then.end());
    return script;
}

// A peer that answers each of the next `n` lines with `reply`.
void answer(std::vector<PeerStep>& script, int n, const std::string& reply) {
    // Each round takes one line before it replies, so a driver that repeats a query without
    // sending its line again gets no second answer.
    for (int i = 0; i < n; ++i) {
        script.push_back(receive_line());
        script.push_back(send(reply));
    }
}

// googletest builds a new fixture for each test, so trace records, scripted answers and waits
// start empty. The rows of a loop inside one test share the host, and what one row leaves behind
// is seen by the next.
class Sondel : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body, so no test reaches the library's
    // function pointers while they are still null.
    void SetUp() override { ASSERT_TRUE(host.loaded()); }
    // Names the device on `peer`, then Status 1 and Check.
    void connect(Instance& instance, const ScriptedPeer& peer) {
        // The Name setter already reads the configuration, so a test has to call write_config()
        // before connect().
        host.device_list.device.visa_address = peer.resource();
        instance.device().put_Name("Probe");
        // Must follow put_Name(), which leaves Status at 0; set earlier, the 1 would be lost
        // before Check.
        instance.device().put_Status(1);
        instance.device().Check();
    }
    // Each Instance keeps a reference to the host and releases its object through it, so the host
    // has to outlive the instances.
    FakeHost host;
};

TEST_F(Sondel, NewInstanceAnswersItsConstants) {
    EXPECT_EQ(host.prog_id(), "Vantor_Sondel.clsSondel");
    Instance instance(host);
    ASSERT_TRUE(instance.ok());
    clsDevice& d = instance.device();
    clsIFldPrbRemote& p = instance.probe();
    EXPECT_EQ(d.get_Address(), 0);
    EXPECT_EQ(d.get_Interface(), 60);
    EXPECT_EQ(d.get_Status(), 0);
    EXPECT_EQ(p.get_Channels(), 1);
    EXPECT_EQ(p.get_Detector(), 3);
    // The setter is accepted without an error but changes nothing: the detector still reads 3
    // afterwards.
    p.put_Detector(7);
    EXPECT_EQ(p.get_Detector(), 3);
    EXPECT_FALSE(p.get_IsMultiChannel());
    EXPECT_TRUE(p.get_SupMultiAxis());
    EXPECT_TRUE(p.get_UseAutoRange());
    EXPECT_EQ(d.get_Info()[3], "TCPIP0::127.0.0.1::10000::SOCKET");
    EXPECT_EQ(d.GetInterfaces("anything"), std::vector<int32_t>{60});
    EXPECT_EQ(d.GetSettingsString("f", "s"), "");
    // The same 6e9 that VirtualUtil::UpperFrequencyLimit() returns.
    EXPECT_EQ(d.get_MaxFrequency(), 6e9);
    // Check before a name: Status 0, no control touched.
    d.put_Status(1);
    d.Check();
    EXPECT_EQ(d.get_Status(), 0);
    // The list is exact, so it also shows that the getters and put_Detector() above leave no start
    // record, and that Check without a name starts neither WriteToIFC nor ReadFromIFC.
    EXPECT_EQ(host.trace.operations("start"),
              (std::vector<std::string>{"Let clsDevice_Status", "clsDevice_Check",
                                        "CheckDevicePhysical"}));
}

TEST_F(Sondel, TracesStartAndEndOfEveryOperation) {
    // There is a section for every operation the test calls, so that the writes, the reads and the
    // polls all run and leave their records.
    host.write_config(kIdentify +
                      "[Initialize]\nCount=1\nVisaLine1=INIT\n"
                      "[CheckActive]\nCount=1\nVisaLine1=RDY?\nVisaResponse1=1\n"
                      "[DoZeroing]\nCount=1\nVisaLine1=ZERO\n"
                      "[ReadAllAxis]\nCount=1\nVisaLine1=ALL?\n"
                      "[StartTest]\nCount=1\nVisaLine1=START\n"
                      "[StopTest]\nCount=1\nVisaLine1=STOP\n");
    // The steps follow the calls below: INIT, RDY? answered 1, START, RDY? answered 1, STOP, ZERO,
    // then ALL? answered with four numbers. A new call or a changed order needs the same change
    // here.
    std::vector<PeerStep> script = identified({receive_line()});
    answer(script, 1, "1\n");  // Initialize's poll
    script.push_back(receive_line());
    answer(script, 1, "1\n");  // StartTest's poll
    script.push_back(receive_line());
    script.push_back(receive_line());
    answer(script, 1, "1,2,3,4\n");
    ScriptedPeer peer(std::move(script));
    Instance instance(host);
    connect(instance, peer);
    ASSERT_EQ(instance.device().get_Status(), 1);
    instance.device().Initialize();
    instance.device().StartTest();
    instance.device().StopTest();
    instance.probe().Zero();
    double value = 0;
    instance.sondel().clsIFldPrbRemote_Measure(value);
    // No axis was chosen, so Measure returns the fourth number of the reply, the total, and not
    // the first.
    EXPECT_EQ(value, 4);
    // The record of this call is spelled GetParametersFromDeviceList, unlike the method, so the
    // names expected below cannot be derived from the method names.
    instance.sondel().clsIFldPrbRemote_GetParametersFromDevList();

    // Property setters are recorded with the prefix "Let ". The set is compared for equality, so
    // an operation that starts to leave records has to be added here.
    const std::set<std::string> all = {"Let clsDevice_Name",
                                       "Let clsDevice_Status",
                                       "clsIFldPrbRemote_Zero",
                                       "clsIFldPrbRemote_Measure",
                                       "clsIFldPrbRemote_GetParametersFromDeviceList",
                                       "clsDevice_Initialize",
                                       "clsDevice_Check",
                                       "clsDevice_StartTest",
                                       "clsDevice_StopTest",
                                       "InitDevice",
                                       "GetMeasValue",
                                       "WriteToIFC",
                                       "ReadFromIFC",
                                       "CheckDevicePhysical"};
    const auto starts = host.trace.operations("start");
    const auto ends = host.trace.operations("end");
    EXPECT_EQ(std::set<std::string>(starts.begin(), starts.end()), all);
    EXPECT_EQ(std::set<std::string>(ends.begin(), ends.end()), all);
    // The sets above ignore repetitions. Equal counts catch an operation that runs several times
    // and leaves out its end record once, for example on an early return.
    EXPECT_EQ(starts.size(), ends.size());
    const std::string thread = host.trace.lines.front().thread;
    for (const TraceLine& line : host.trace.lines) {
        EXPECT_EQ(line.thread, thread);
        if (line.kind == "start") {
            EXPECT_EQ(line.component, "Vantor_FieldProbe");
            EXPECT_EQ(line.cls, "clsSondel");
        } else {
            // The joined text is empty only if all three fields are, so an end record carries just
            // its kind, operation and thread.
            EXPECT_EQ(line.component + line.cls + line.detail, "");
        }
    }
    EXPECT_EQ(host.trace.lines.front().detail, "False");
    // Cleared so that front() is the first record of the next put_Name().
    host.trace.lines.clear();
    instance.device().put_Name("Name");
    EXPECT_EQ(host.trace.lines.front().detail, "True");
    EXPECT_EQ(instance.device().get_Status(), 0);  // the setter always leaves Status 0

    host.trace.enabled = false;
    host.trace.lines.clear();
    instance.device().put_Name("Probe");
    instance.device().put_Status(2);
    instance.device().Initialize();
    EXPECT_TRUE(host.trace.lines.empty());
}

TEST_F(Sondel, ConfigurationOfTheWrongTypeIsReportedInABox) {
    // Differs from the accepted type only in its case, so this also shows that the type is
    // compared case-sensitively.
    host.write_config(kIdentify, "genericfieldprobe");
    host.device_list.device.visa_address = "TCPIP0::127.0.0.1::1::SOCKET";
    platform::win::record_message_boxes(true);
    Instance instance(host);
    instance.device().put_Name("Probe");
    const auto boxes = platform::win::recorded_message_boxes();
    // The switch is a free function outside the fixture. It goes back before the first ASSERT,
    // which would leave the test at once and keep recording on for later tests.
    platform::win::record_message_boxes(false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Probe: Configuration File <" +
                                 (host.files.path() / "probe.cfg").string() +
                                 "> is no Generic Field Probe configuration file!");
    EXPECT_EQ(boxes[0].caption, "Probe");
    EXPECT_EQ(boxes[0].type, platform::win::MB_OK | platform::win::MB_ICONERROR);
    // A wrong type is reported by the box alone: put_Name() returns normally and the error
    // decision is never asked.
    EXPECT_TRUE(host.trace.asked.empty());
}

TEST_F(Sondel, ADataObjectThatFailsRaisesThroughTheDecision) {
    host.files.write("devices.ini", "[Probe]\nGenericCfgFile=/nonexistent/probe.cfg\n");
    Instance instance(host);
    // No answers are scripted, so each ErrorDecision() returns 0 and the error is passed on, first
    // out of the reading step and then out of the setter to this test.
    try {
        instance.device().put_Name("Probe");
        FAIL() << "no error";
    } catch (const ComError& error) {
        EXPECT_EQ(error.number(), 53);
    }
    // Asked by the reading step and again by the Name setter.
    ASSERT_EQ(host.trace.asked.size(), 2u);
    EXPECT_EQ(host.trace.asked[0].number, 53);
}

TEST_F(Sondel, TerminatorFollowsEoiTermination) {
    struct Row {
        int eoi;
        std::string sent, reply;
    };
    // EOITermination 1 ends a command with \r and 3 with \r\n, while 2, 0 and the unlisted value 7
    // all give \n. With 3 the reply may still end in a bare \n.
    for (const Row& row : {Row{1, "*IDN?\r", "Ferrant\r"}, Row{3, "*IDN?\r\n", "Ferrant\n"},
                           Row{2, "*IDN?\n", "Ferrant\n"}, Row{0, "*IDN?\n", "Ferrant\n"},
                           Row{7, "*IDN?\n", "Ferrant\n"}}) {
        host.write_config(kIdentify + "[VisaSettings]\nEOITermination=" + std::to_string(row.eoi) +
                          "\n");
        // The script does not wait for a line: the reply lies ready in the connection, and what
        // the driver sent is compared afterwards through received().
        ScriptedPeer peer({send(row.reply)});
        {
            // The inner scope releases the instance, which closes its session, before the received
            // text is compared.
            Instance instance(host);
            connect(instance, peer);
            EXPECT_EQ(instance.device().get_Status(), 1) << row.eoi;
            EXPECT_EQ(instance.device().get_Info()[2], row.reply);
        }
        EXPECT_EQ(peer.received(), row.sent) << row.eoi;
    }
}

TEST_F(Sondel, IdentifyMatchesTheExpectedText) {
    struct Row {
        std::string expected, reply;
        int status;
    };
    // The expected text may stand anywhere in the reply, an empty one accepts every reply, and
    // case counts: "ferrant" does not match "Ferrant".
    for (const Row& row : {Row{"Ferrant", "x Ferrant y\n", 1}, Row{"", "anything\n", 1},
                           Row{"Ferrant", "ferrant\n", 0}}) {
        host.write_config("[Identify]\nCount=1\nVisaLine1=*IDN?\nVisaResponse1=" + row.expected +
                          "\n");
        ScriptedPeer peer({receive_line(), send(row.reply)});
        Instance instance(host);
        connect(instance, peer);
        EXPECT_EQ(instance.device().get_Status(), row.status) << row.reply;
        EXPECT_EQ(instance.device().get_Info()[2], row.status ? row.reply : "");
        // A failed Check closes its session, whatever Status was before.
        if (!row.status) {
            EXPECT_EQ(peer.received(), "*IDN?\n");
        }
    }
}

// A device that answers without ever sending the termination character: the read fails
// at the reply limit, or at the time-out counted over the whole reply, the session is
// closed, and the next Check against a sound device works.
TEST_F(Sondel, AnEndlessReplyFailsTheCheckAndTheNextCheckWorks) {
    host.write_config(kIdentify);
    const std::string block(64 * 1024, 'A');
    // The flood is finite, so a driver that never stopped reading would fail the size check below
    // instead of hanging the test.
    const size_t peer_limit = 4 * drivers::kMaxReplyBytes;
    // One instance goes through all three peers, so a failed Check must leave it able to open a
    // new session.
    Instance instance(host);
    {
        ScriptedPeer peer({receive_line(), flood(block, peer_limit)});
        const auto start = std::chrono::steady_clock::now();
        connect(instance, peer);
        // Real time, well under the 10 s time-out of a reply, so it was the reply limit and not
        // the time-out that ended the read.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(instance.device().get_Status(), 0);
        // The peer can have written more than the driver read, because bytes also sit in the
        // socket buffers. The slack for that is two blocks, 128 KiB, plus 16 MiB.
        EXPECT_LT(peer.flooded(), drivers::kMaxReplyBytes + 2 * block.size() + 16 * 1024 * 1024);
    }
    {
        // 512 bytes every 2 ms: each chunk of the read completes, the time-out of the
        // whole reply (10 s, passed in virtual time) ends it.
        FakeClock clock;
        // 2000 chunks at 2 ms last about 4 s of real time, so the flood is still running when the
        // clock jumps after 200 ms, at roughly 100 chunks or 51,200 bytes.
        const size_t trickle_limit = 512 * 2000;
        ScriptedPeer peer({receive_line(), flood(std::string(512, 'A'), trickle_limit, 2)});
        // connect() blocks this thread in the read, so another one has to move the clock. The real
        // sleep of 200 ms lets the read begin first; its time-out then counts from the time before
        // the jump.
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            clock.advance_ms(10000);
        });
        connect(instance, peer);
        // The thread uses `clock`, so it must have ended before the scope destroys it.
        later.join();
        EXPECT_EQ(instance.device().get_Status(), 0);
        // Fewer bytes than the limit means the driver gave up while the peer was still sending,
        // not because the flood ran out.
        EXPECT_LT(peer.flooded(), trickle_limit);
    }
    ScriptedPeer healthy(identified({close()}));
    connect(instance, healthy);
    EXPECT_EQ(instance.device().get_Status(), 1);
    EXPECT_EQ(instance.device().get_Info()[2], "Ferrant,1\n");
}

TEST_F(Sondel, CheckWithoutAnIdentifyLineSendsNothing) {
    host.write_config("[Identify]\nCount=0\n");
    Instance instance(host);
    instance.device().put_Name("Probe");
    instance.device().put_Status(1);
    instance.device().Check();
    EXPECT_EQ(instance.device().get_Status(), 0);
    // With CheckDevicePhysical as the last operation started, no WriteToIFC or ReadFromIFC came
    // after it.
    EXPECT_EQ(host.trace.operations("start").back(), "CheckDevicePhysical");
}

TEST_F(Sondel, DelaysAboveThirtyMillisecondsAreWaitedEvenWhenNothingIsSent) {
    host.write_config(kIdentify +
                      "[Initialize]\nCount=4\nVisaLine1=@30@A\nVisaLine2=@31@B\n"
                      "VisaLine3=@-5@C\nVisaLine4=x@250@D\n");
    Instance instance(host);
    instance.device().put_Name("Probe");
    // Status 2 is set without a Check or a peer: the command lines are worked through, but nothing
    // is sent.
    instance.device().put_Status(2);
    instance.device().Initialize();
    // The limit is exclusive: 30 is not waited, 31 is. The negative delay is dropped, and @250@
    // counts although it stands after other text in its line.
    EXPECT_EQ(host.util.waits, (std::vector<int32_t>{31, 250}));
}

TEST_F(Sondel, FailedWriteRaisesAndARetrySendsAgain) {
    host.write_config(kIdentify +
                      "[StopTest]\nCount=1\nVisaLine1=OFF\n"
                      "[DoZeroing]\nCount=1\nVisaLine1=:ZERO\n");
    // The peer takes OFF, the line of StopTest, and then resets the connection, so the write of
    // :ZERO is the first to fail.
    ScriptedPeer peer(identified({receive_line(), reset()}));
    Instance instance(host);
    connect(instance, peer);
    instance.device().StopTest();
    peer.received();  // the connection is reset
    // The answer 5 makes the driver repeat the failed step. The write fails and gets 5, fails
    // again and gets 0 as the script is used up, and then Zero asks once more and also gets 0.
    host.trace.answers = {5};
    try {
        instance.probe().Zero();
        FAIL() << "no error";
    } catch (const ComError& error) {
        EXPECT_EQ(error.number(), 4012);
        EXPECT_EQ(error.description(), "VISA Cmd: :ZERO");
    }
    // The write asked twice (the retry failed too), then Zero once.
    ASSERT_EQ(host.trace.asked.size(), 3u);
    // The same step number shows that the second question comes from the repeated write, not from
    // a caller further up.
    EXPECT_EQ(host.trace.asked[0].step, host.trace.asked[1].step);
    EXPECT_EQ(host.trace.asked[2].description, "VISA Cmd: :ZERO");
}

TEST_F(Sondel, ARetriedReadQueriesAgain) {
    host.write_config(kIdentify + "[ReadAllAxis]\nCount=1\nVisaLine1=ALL?\n");
    std::vector<PeerStep> script = identified();
    // Three numbers are too few, so this reply raises the error that the scripted 5 answers. The
    // next reply is sent only after another line, so the retry has to send ALL? again.
    answer(script, 1, "1,2,3\n");
    answer(script, 1, "1,2,3,4\n");
    answer(script, 1, "5,6\n");
    ScriptedPeer peer(std::move(script));
    Instance instance(host);
    connect(instance, peer);
    host.trace.answers = {5};
    double value = 0;
    instance.probe().Measure(value);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(host.trace.asked.size(), 1u);
    // Without a retry the same error reaches the suite, and Value is left alone.
    try {
        instance.probe().Measure(value);
        FAIL() << "no error";
    } catch (const ComError& error) {
        EXPECT_EQ(error.number(), 4012);
        EXPECT_EQ(error.description(), "Unsufficient Measurement Results!\r\n5,6\n");
    }
    EXPECT_EQ(value, 4);
}

struct MeasureRow {
    // Appended directly after the [ReadAllAxis] lines, so the keys fall into that section.
    std::string read_all;  // the ReadAllAxis section's extra keys
    std::string reply;
    int axis;
    // Index 0 is the total, the fourth number of the reply; 1 to 3 are the axes, its first three
    // numbers.
    std::array<double, 4> results;
    double value;
    std::string error;  // empty: no error
};

TEST_F(Sondel, MeasureSplitsAndConvertsTheReply) {
    const std::array<double, 4> ordered = {4.5, 1.5, 2.5, 3.5};
    // HeaderOffset1 gives the separator, a comma without it; with ";" the commas inside the
    // numbers are decimal signs, so 1,5 is 1.5. Numbers after the fourth are ignored. Axis 2 picks
    // results[2], 2.5 in the first row, while axis 5 gives 0 although the results are filled. NAN
    // or an empty field is invalid.
    const MeasureRow rows[] = {
        {"HeaderOffset1=,\n", "1.5,2.5,3.5,4.5\r\n", 2, ordered, 2.5, ""},
        {"HeaderOffset1=;\n", "1,5;2,5;3,5;4,5\n", 0, ordered, 4.5, ""},
        {"", "10,20,30,40\n", 3, {40, 10, 20, 30}, 30, ""},
        {"", "1.5,2.5,3.5,4.5,9,9\n", 5, ordered, 0, ""},
        {"", "1,2,3\n", 0, {}, 0, "Unsufficient Measurement Results!\r\n1,2,3\n"},
        {"", "NAN,1,2,3\n", 0, {}, 0, "Invalid Measurement Result!\r\nNAN,1,2,3\n"},
        {"", "1,2,,4\n", 0, {}, 0, "Invalid Measurement Result!\r\n1,2,,4\n"},
    };
    for (const MeasureRow& row : rows) {
        host.write_config(kIdentify + "[ReadAllAxis]\nCount=1\nVisaLine1=ALL?\n" + row.read_all);
        std::vector<PeerStep> script = identified();
        answer(script, 1, row.reply);
        ScriptedPeer peer(std::move(script));
        Instance instance(host);
        connect(instance, peer);
        instance.probe().SetAxis(static_cast<gcAxis>(row.axis));
        // No row expects -1, so finding it after an error proves that Measure left the caller's
        // variable alone.
        double value = -1;
        try {
            instance.probe().Measure(value);
            // Reached only when nothing was thrown, so a row that expects an error fails here if
            // Measure succeeds.
            EXPECT_EQ(row.error, "") << row.reply;
            EXPECT_EQ(value, row.value) << row.reply;
            EXPECT_EQ(instance.probe().get_AxisResult(), row.results) << row.reply;
        } catch (const ComError& error) {
            EXPECT_EQ(error.number(), 4012);
            EXPECT_EQ(error.description(), row.error);
            EXPECT_EQ(value, -1);
        }
    }
}

TEST_F(Sondel, PlaceholdersAndTheReadWithoutASection) {
    // There is no [ReadAllAxis] section, so Measure falls back to [ReadAxisResult], which reads a
    // single value.
    host.write_config(kIdentify +
                      "[SetAxis]\nCount=1\nVisaLine1=AX %AXIS%\n"
                      "[SetMeasFreq]\nCount=1\nVisaLine1=FRQ %FRQ% %FRQ%\n"
                      "[ReadAxisResult]\nCount=1\nVisaLine1=R %AXIS%?\n");
    std::vector<PeerStep> script = identified({receive_line(), receive_line()});
    answer(script, 1, "7,25\n");
    ScriptedPeer peer(std::move(script));
    {
        Instance instance(host);
        connect(instance, peer);
        instance.probe().SetAxis(static_cast<gcAxis>(5));
        instance.probe().put_Frequency(1.5e9);
        double value = 0;
        instance.probe().Measure(value);
        // With one value expected, the comma in "7,25" is a decimal sign and not a separator. The
        // four axis results stay 0 on this path.
        EXPECT_EQ(value, 7.25);
        EXPECT_EQ(instance.probe().get_AxisResult(), (std::array<double, 4>{}));
    }
    // Axis 5 becomes an empty text in the SetAxis line but XYZ in the read line. %FRQ% is replaced
    // at each place it occurs, by the frequency in Hz without an exponent.
    EXPECT_EQ(peer.received(), "*IDN?\nAX \nFRQ 1500000000 1500000000\nR XYZ?\n");

    host.write_config(kIdentify + "[SetAxis]\nCount=1\nVisaLine1=AX %AXIS%\n");
    ScriptedPeer bare(identified({receive_line()}));
    {
        Instance instance(host);
        connect(instance, bare);
        instance.probe().SetAxis(gcAxisY);
        double value = 0;
        // The inner catch checks the text and throws the error on, because EXPECT_THROW itself
        // looks only at the type.
        EXPECT_THROW(
            try { instance.probe().Measure(value); } catch (const ComError& error) {
                EXPECT_EQ(error.description(), "No Read Measurement Results command defined!");
                throw;
            },
            ComError);
    }
    EXPECT_EQ(bare.received(), "*IDN?\nAX Y\n");
}

TEST_F(Sondel, TriggerPollCountsInVirtualTime) {
    struct Row {
        int matching_poll;  // 0: never
        int force_lines;
        size_t polls;
    };
    // Without DONE, polling stops after 50 polls. If there are force lines they are sent then and
    // up to 50 more polls follow, 100 in all; without any it ends at 50. DONE on the 50th poll
    // still counts, so the last row sends no force line.
    for (const Row& row : {Row{3, 2, 3}, Row{0, 2, 100}, Row{0, 0, 50}, Row{50, 1, 50}}) {
        std::string config = kIdentify +
                             "[TriggerStatus]\nCount=1\nVisaLine1=TS?\nVisaResponse1=DONE\n"
                             "[ReadAllAxis]\nCount=1\nVisaLine1=ALL?\n";
        // Both lines are always in the file; Count alone decides how many are sent.
        config += "[TriggerForce]\nCount=" + std::to_string(row.force_lines) +
                  "\nVisaLine1=F1\nVisaLine2=F2\n";
        host.write_config(config);
        std::vector<PeerStep> script = identified();
        for (size_t i = 1; i <= row.polls; ++i) {
            answer(script, 1, static_cast<int>(i) == row.matching_poll ? "DONE\n" : "BUSY\n");
            // The force lines arrive between poll 50 and poll 51, so the peer has to take them
            // there without answering.
            if (i == 50 && row.polls > 50)
                for (int f = 0; f < row.force_lines; ++f) script.push_back(receive_line());
        }
        answer(script, 1, "1,2,3,4\n");
        ScriptedPeer peer(std::move(script));
        // The rows share one host, so the waits of the row before would be counted too.
        host.util.waits.clear();
        Instance instance(host);
        connect(instance, peer);
        double value = 0;
        instance.probe().Measure(value);
        // Measure reads the values even when the trigger never reported DONE.
        EXPECT_EQ(value, 4);
        // One wait of 100 ms belongs to each poll, the matching one included: DONE on poll 3 gives
        // three waits.
        EXPECT_EQ(host.util.waits_of(100), row.polls) << row.matching_poll << row.force_lines;
    }
}

TEST_F(Sondel, CheckActivePollCountsInVirtualTime) {
    host.write_config(kIdentify +
                      "[CheckActive]\nCount=1\nVisaLine1=RDY?\nVisaResponse1=1\n"
                      "[StartTest]\nCount=1\nVisaLine1=ON\n");
    std::vector<PeerStep> script = identified();
    answer(script, 2, "0\n");
    answer(script, 1, "1\n");
    ScriptedPeer peer(std::move(script));
    Instance instance(host);
    instance.device().put_Name("Probe");
    instance.device().Initialize();  // Status 0: every reply empty
    // The poll gives up after 200 rounds of 200 ms, 40 s that pass only in virtual time, and
    // Initialize returns without an error.
    EXPECT_EQ(host.util.waits_of(200), 200u);
    host.util.waits.clear();
    instance.device().StartTest();  // Status 0: no poll
    EXPECT_TRUE(host.util.waits.empty());

    connect(instance, peer);
    instance.device().Initialize();
    // The replies 0, 0 and 1 make three polls, and the matching one has its wait too.
    EXPECT_EQ(host.util.waits_of(200), 3u);
}

TEST_F(Sondel, SerialResourcesGetTheSerialSettings) {
    struct Row {
        int baud, data, stop, parity;
        speed_t speed;
        tcflag_t size, stop_flag, parity_flags;
    };
    // A pseudo-terminal keeps eight data bits and no parity whatever it is told, so the
    // rows send those; parity 3 is sent as none.
    for (const Row& row : {Row{19200, 9, 1, 3, B19200, CS8, 0, 0},
                           Row{9600, 5, 2, 0, B9600, CS8, CSTOPB, 0},
                           {38400, 9, 0, 3, B38400, CS8, CSTOPB, 0}}) {
        Pty pty;
        ASSERT_TRUE(pty.ok());
        host.write_config(kIdentify + "[VisaSettings]\nBaud=" + std::to_string(row.baud) +
                          "\nDataB=" + std::to_string(row.data) +
                          "\nStopB=" + std::to_string(row.stop) +
                          "\nParity=" + std::to_string(row.parity) + "\n");
        host.device_list.device.visa_address = "ASRL" + pty.slave_name + "::INSTR";
        // Check blocks until it has its reply, so the other end of the line needs its own thread.
        std::thread far_end([&] {
            std::string line;
            while (line.find('\n') == std::string::npos) {
                const std::string got = pty.master.read_some(5000);
                // An empty read ends the thread, so the join below returns even if the driver
                // never sends a line.
                if (got.empty()) return;
                line += got;
            }
            pty.master.write("Ferrant\n");
        });
        Instance instance(host);
        instance.device().put_Name("Probe");
        instance.device().put_Status(1);
        instance.device().Check();
        far_end.join();
        EXPECT_EQ(instance.device().get_Status(), 1);
        // Read while the instance still exists, so these are the settings its open session works
        // with.
        const termios mode = pty.slave.mode();
        EXPECT_EQ(cfgetospeed(&mode), row.speed);
        EXPECT_EQ(mode.c_cflag & CSIZE, row.size);
        // StopB 1 leaves CSTOPB clear, while 2 and also 0 set it.
        EXPECT_EQ(mode.c_cflag & CSTOPB, row.stop_flag);
        EXPECT_EQ(mode.c_cflag & (PARENB | PARODD), row.parity_flags);
    }
}

}  // namespace
}  // namespace ferrant::test
