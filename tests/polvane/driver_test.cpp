// Stands in for the Polvane suite: loads libFerrant_1v2.so with dlopen, opens the VISA
// session as the suite does (raw socket, time-out, line-feed termination character)
// and calls the entry points against a scripted instrument on the loopback interface.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "drivers/polvane/ferrant_1v2.h"
#include "tests/support/driver_library.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/session_io.h"

namespace ferrant::platform::visa {
namespace {

using test::ScriptedPeer;

// A quiet NaN with the sign bit set and no further payload. It is compared as a bit pattern
// because a NaN is unequal to everything, itself included.
constexpr uint64_t kNoValueBits = 0xFFF8000000000000;

// The types come from the driver's header through decltype, which does not evaluate its operand.
// The pointers thus follow the declared signatures without linking the test to the library.
struct Exports {
    decltype(&Close) close;
    decltype(&ConfigureChannel) configure_channel;
    decltype(&ConfigureCorrection) configure_correction;
    decltype(&ConfigurePulse) configure_pulse;
    decltype(&GetDriverRevision) get_driver_revision;
    decltype(&GetOptions) get_options;
    decltype(&Initialize) initialize;
    decltype(&ReadData) read_data;
    decltype(&Reset) reset;
    decltype(&SetFrequency) set_frequency;
};

// The library and its entry points are static and shared by all suites derived from this one,
// while each test has its own resource manager session. An entry point may be called only while
// the library is loaded.
class Driver : public ::testing::Test {
  protected:
    // Runs once for each derived suite and looks up every entry point by its plain name, so a
    // missing or decorated export fails before any call is made.
    static void SetUpTestSuite() {
        library_ = std::make_unique<test::DriverLibrary>(FERRANT_POLVANE_DRIVER);
        ASSERT_TRUE(library_->loaded());
        ASSERT_TRUE(library_->find("Close", fn_.close));
        ASSERT_TRUE(library_->find("ConfigureChannel", fn_.configure_channel));
        ASSERT_TRUE(library_->find("ConfigureCorrection", fn_.configure_correction));
        ASSERT_TRUE(library_->find("ConfigurePulse", fn_.configure_pulse));
        ASSERT_TRUE(library_->find("GetDriverRevision", fn_.get_driver_revision));
        ASSERT_TRUE(library_->find("GetOptions", fn_.get_options));
        ASSERT_TRUE(library_->find("Initialize", fn_.initialize));
        ASSERT_TRUE(library_->find("ReadData", fn_.read_data));
        ASSERT_TRUE(library_->find("Reset", fn_.reset));
        ASSERT_TRUE(library_->find("SetFrequency", fn_.set_frequency));
    }
    // Unloads the library and leaves the pointers in fn_ stale until the next suite looks them up
    // again.
    static void TearDownTestSuite() { library_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(library_->loaded());
        ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    }
    // Closing the resource manager session also closes the sessions opened through it, so a test
    // that ends early leaves none behind.
    void TearDown() override { viClose(rm_); }

    // The session as the suite sets it up.
    ViSession open(const ScriptedPeer& peer, ViUInt32 timeout_ms = 2000, bool term_enabled = true) {
        // The checks do not stop the test: an assertion that returns early needs a void function,
        // and this one has to hand back the session.
        ViSession vi = VI_NULL;
        EXPECT_EQ(viOpen(rm_, peer.resource().c_str(), VI_NO_LOCK, 0, &vi), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeout_ms), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, term_enabled), VI_SUCCESS);
        return vi;
    }

    // The status and the three outputs of one ReadData call.
    struct Field {
        ViStatus status;
        double x, y, z;
    };
    // ReadData with the outputs primed, as a suite's would not be.
    Field read_data(ViSession vi) {
        // 7.0 occurs in no expected result, so an output that the driver leaves unwritten is
        // noticed.
        Field f{0, 7.0, 7.0, 7.0};
        // The numbers 1 to 11 only fill the parameter list; no expectation depends on them.
        f.status = fn_.read_data(vi, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, &f.x, &f.y, &f.z);
        return f;
    }

    static inline std::unique_ptr<test::DriverLibrary> library_;
    static inline Exports fn_{};
    ViSession rm_ = VI_NULL;
};

// nullopt stands for the driver's NaN.
void expect_value(double got, std::optional<double> expected, const char* axis) {
    // Exact equality is intended, as the expected numbers are small decimals that parse to the
    // same double as the literals.
    if (expected)
        EXPECT_EQ(got, *expected) << axis;
    else
        EXPECT_EQ(std::bit_cast<uint64_t>(got), kNoValueBits) << axis << " = " << got;
}

// A scripted reply and the components expected from it; an empty optional means the driver's NaN.
struct ReplyRow {
    const char* name;
    std::vector<test::PeerStep> reply;
    std::optional<double> x, y, z;
    friend void PrintTo(const ReplyRow& row, std::ostream* os) { *os << row.name; }
};

class Replies : public Driver, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(Replies, GiveTheFirstUnitsComponents) {
    const ReplyRow& row = GetParam();
    // The peer takes in the query line before it runs the reply steps, so the reply cannot arrive
    // ahead of the query.
    std::vector<test::PeerStep> script{test::receive_line()};
    script.insert(script.end(), row.reply.begin(), row.reply.end());
    ScriptedPeer peer(script);
    ViSession vi = open(peer);
    Field f = read_data(vi);
    // VISA reports errors as negative numbers and some successes as positive ones, for example a
    // read ended by the termination character. Equality with VI_SUCCESS would be too strict.
    EXPECT_GE(f.status, VI_SUCCESS);
    expect_value(f.x, row.x, "x");
    expect_value(f.y, row.y, "y");
    expect_value(f.z, row.z, "z");
    viClose(vi);
    // Compared as a whole, so a second query or an additional command would fail the test as well.
    EXPECT_EQ(peer.received(), "meas:e:all?\n");
}

// Numbers come in groups of four for each unit, and the fourth is not returned. Two numbers leave
// only z without a value. A NAN anywhere voids all three components, even when the first unit's
// numbers are complete.
INSTANTIATE_TEST_SUITE_P(
    Rows, Replies,
    ::testing::Values(
        ReplyRow{"OneUnit", {test::send("1.5,2,3,3.9\r\n")}, 1.5, 2, 3},
        ReplyRow{"NoValue", {test::send("NAN\r\n")}, std::nullopt, std::nullopt, std::nullopt},
        ReplyRow{"SplitReply",
                 {test::send("1.5,2"), test::pause(50), test::send(",3,3.9\r\n")},
                 1.5,
                 2,
                 3},
        ReplyRow{"TwoNumbers", {test::send("1,2\r\n")}, 1, 2, std::nullopt},
        ReplyRow{"TwoUnits", {test::send("1,2,3,3.7,4,5,6,8.8\r\n")}, 1, 2, 3},
        ReplyRow{"SecondUnitNoValue",
                 {test::send("1,2,3,3.7,NAN\r\n")},
                 std::nullopt,
                 std::nullopt,
                 std::nullopt}));

// Joins the text times over; zero gives an empty string.
std::string repeat(std::string_view text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// A reply that cannot be completed, the session's termination setting and the exact status
// expected from ReadData.
struct FailureRow {
    const char* name;
    bool term_enabled;
    std::vector<test::PeerStep> reply;
    ViStatus status;
    friend void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }
};

class Failures : public Driver, public ::testing::WithParamInterface<FailureRow> {};

// Whatever part of a reply came, a failed read leaves all three outputs NaN.
TEST_P(Failures, LeaveNoValues) {
    const FailureRow& row = GetParam();
    std::vector<test::PeerStep> script{test::receive_line()};
    script.insert(script.end(), row.reply.begin(), row.reply.end());
    ScriptedPeer peer(script);
    // The short time-out limits the wait in the row whose reply has no line end.
    ViSession vi = open(peer, 300, row.term_enabled);
    Field f = read_data(vi);
    EXPECT_EQ(f.status, row.status);
    for (double v : {f.x, f.y, f.z}) EXPECT_EQ(std::bit_cast<uint64_t>(v), kNoValueBits);
    viClose(vi);
}

// The first two rows send a usable beginning and then differ in the cause: silence gives the
// time-out, a closed connection gives its own error. Numbers already received are not handed out
// in either case.
INSTANTIATE_TEST_SUITE_P(
    Rows, Failures,
    ::testing::Values(
        FailureRow{"ReplyWithoutLineEnd", true, {test::send("1.5,2,3")}, VI_ERROR_TMO},
        FailureRow{"ConnectionClosedInReply",
                   true,
                   {test::send("1.5,2"), test::close()},
                   VI_ERROR_CONN_LOST},
        // A full reply buffer without "\r\n" ends the call instead of reading 0 bytes
        // for ever: once as eleven lines of 9 bytes, once as one read of 99.
        FailureRow{"FullBufferOfLines", true, {test::send(repeat("12345678\n", 11))}, VI_ERROR_IO},
        FailureRow{
            "FullBufferInOneRead", false, {test::send(std::string(120, '7'))}, VI_ERROR_IO}));

// The other failures concern reading; here the query itself cannot be sent. The first line lets
// the peer's script get past its receive step, after which it resets the connection.
TEST_F(Driver, WriteFailureIsTheResult) {
    ScriptedPeer peer({test::receive_line(), test::reset()});
    ViSession vi = open(peer);
    ASSERT_EQ(test::write_text(vi, "*CLS\n"), VI_SUCCESS);
    peer.received();  // the connection is gone
    Field f = read_data(vi);
    EXPECT_EQ(f.status, VI_ERROR_CONN_LOST);
    for (double v : {f.x, f.y, f.z}) EXPECT_EQ(std::bit_cast<uint64_t>(v), kNoValueBits);
    // Any error will do here, so the check is only for a negative status.
    EXPECT_LT(fn_.set_frequency(vi, 1e9), VI_SUCCESS);
    viClose(vi);
}

// A frequency, the status of SetFrequency and the number of bytes that must reach the instrument,
// 0 if nothing may be sent.
struct FrequencyRow {
    double hz;
    ViStatus status;
    size_t length;  // of the command sent
    friend void PrintTo(const FrequencyRow& row, std::ostream* os) { *os << row.hz; }
};

class Frequencies : public Driver, public ::testing::WithParamInterface<FrequencyRow> {};

// The command goes out whole or not at all, and no reply is read: what the instrument
// sent before stays for the suite.
TEST_P(Frequencies, SendTheCommandWholeAndReadNothing) {
    const FrequencyRow& row = GetParam();
    // This line is waiting before the command is sent. If SetFrequency read a reply, it would take
    // the line away and the read below would not find it.
    ScriptedPeer peer({test::send("left\n")});
    ViSession vi = open(peer);
    EXPECT_EQ(fn_.set_frequency(vi, row.hz), row.status);
    EXPECT_EQ(test::read_text(vi, 10), (test::ReadResult{VI_SUCCESS_TERM_CHAR, "left\n"}));
    viClose(vi);
    const std::string sent = peer.received();
    EXPECT_EQ(sent.size(), row.length) << sent;
    // Nothing more can be compared in an empty string, and size() - 8 would wrap to a position
    // beyond its end, which makes substr throw.
    if (row.length == 0) return;
    // Only both ends are compared, because 1e80 has no exact double and its middle digits are not
    // zeros.
    EXPECT_EQ(sent.substr(0, 11), "syst:freq 1");
    EXPECT_EQ(sent.substr(sent.size() - 8), ".000000\n");
}

// The fixed parts take 18 bytes: 10 before the digits, 7 for the decimals and 1 for the line feed.
// 1e9 has 10 digits and gives 28, 1e80 has 81 and gives 99. 2e81 would need 100, and that is
// refused.
INSTANTIATE_TEST_SUITE_P(Rows, Frequencies,
                         ::testing::Values(FrequencyRow{1e9, VI_SUCCESS, 28},
                                           FrequencyRow{1e80, VI_SUCCESS, 99},
                                           FrequencyRow{2e81, VI_ERROR_INV_LENGTH, 0}));

// The value is written with six decimals and no exponent. 2.5e-7 is below half of the last place,
// so it goes out as 0.000000 and still counts as a success.
TEST_F(Driver, SetFrequencySendsFixedNotation) {
    ScriptedPeer peer({});
    ViSession vi = open(peer);
    EXPECT_EQ(fn_.set_frequency(vi, 1e9), VI_SUCCESS);
    EXPECT_EQ(fn_.set_frequency(vi, 2.5e-7), VI_SUCCESS);
    viClose(vi);
    EXPECT_EQ(peer.received(), "syst:freq 1000000000.000000\nsyst:freq 0.000000\n");
}

// The text needs 5 bytes including its terminator. A size from 1 to 4 fails but leaves an empty
// string; size 0 and a null pointer fail without anything being written.
TEST_F(Driver, DriverRevision) {
    struct Row {
        int32_t size;
        bool ok;
    };
    // The row with 100 states more than the 8 bytes that exist, so the driver must write just the
    // text and not fill up the rest.
    for (Row row : {Row{5, true}, Row{100, true}, Row{4, false}, Row{1, false}}) {
        char text[8];
        std::memset(text, 'x', sizeof text);
        int32_t result = fn_.get_driver_revision(text, row.size);
        if (row.ok) {
            EXPECT_EQ(result, 0) << row.size;
            EXPECT_STREQ(text, "1.00");
        } else {
            EXPECT_NE(result, 0) << row.size;
            EXPECT_EQ(text[0], '\0') << row.size;
            // The bytes after the terminator are still the fill pattern, so no truncated text was
            // written.
            EXPECT_EQ(std::string(text + 1, 7), "xxxxxxx") << row.size;
        }
    }
    char one = 'x';
    EXPECT_NE(fn_.get_driver_revision(&one, 0), 0);
    EXPECT_EQ(one, 'x');
    EXPECT_NE(fn_.get_driver_revision(nullptr, 5), 0);
}

// The first argument has no influence on the result. The pattern in options shows that the driver
// writes the zero itself.
TEST_F(Driver, OptionsAreNone) {
    for (int32_t first : {0, -1, 12345}) {
        int32_t options = 0x5A5A5A5A;
        EXPECT_EQ(fn_.get_options(first, &options), 0);
        EXPECT_EQ(options, 0);
    }
}

// One loop can hold all six because they share a single type. It has no named parameters, only an
// ellipsis, so a call with nothing and one with mixed arguments both compile, and neither may
// change the result.
TEST_F(Driver, NoOpsReturnZeroWhateverTheyAreGiven) {
    for (auto* no_op : {fn_.close, fn_.configure_channel, fn_.configure_correction,
                        fn_.configure_pulse, fn_.initialize, fn_.reset}) {
        EXPECT_EQ(no_op(), 0);
        EXPECT_EQ(no_op(1, 2.5, "text", nullptr, -7), 0);
    }
}

}  // namespace
}  // namespace ferrant::platform::visa
