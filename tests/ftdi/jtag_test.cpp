// Channel B: MPSSE decoding, the TAP state machine and the simulated FPGA, which
// takes a well-formed image (REVISION changes) and refuses a damaged one.
#include <span>

#include "platform/ftdi/sim/fpga_image.h"
#include "tests/ftdi/sim_fixture.h"

namespace ferrant::platform::ftdi::test {
namespace {

namespace image = sim::image;
using sim::TapState;
using Bytes = std::vector<uint8_t>;

// Three MPSSE commands in a row: 0x86 sets the clock divisor (low byte first, here 0), 0x80 sets
// the low pins to value 0x08 and direction 0x0B, and 0x85 turns loopback off. Direction 0x0B makes
// TCK, TDI and TMS outputs and leaves TDO an input; value 0x08 starts with TMS high.
const Bytes kSetup = {0x86, 0x00, 0x00, 0x80, 0x08, 0x0B, 0x85};

// A JTAG driver that speaks the commands the upload uses.
class Jtag {
  public:
    explicit Jtag(FT_HANDLE h) : h_(h) {}

    // Writes all commands, then reads the answer. The caller must work out the exact answer
    // length: too large a value runs into the read time-out, and too small a value leaves bytes
    // queued that would be taken for the next answer.
    Bytes exchange(const Bytes& out, size_t answer) {
        uint32_t n = 0;
        EXPECT_EQ(FT_Write(h_, out.data(), static_cast<uint32_t>(out.size()), &n), FT_OK);
        Bytes in(answer);
        EXPECT_EQ(FT_Read(h_, in.data(), static_cast<uint32_t>(answer), &n), FT_OK);
        EXPECT_EQ(n, answer);
        return in;
    }

    // n <= 6 TMS bits, least significant first; returns the TDO byte.
    uint8_t tms(unsigned bits, int n, bool tdi = true) {
        // 0x6E clocks TMS bits while sampling TDO, with the count sent as n - 1. The closing 0x87
        // asks the chip to send its answer at once.
        return exchange({0x6E, static_cast<uint8_t>(n - 1), tms_byte(bits, n, tdi), 0x87}, 1)[0];
    }

    // Five clocks with TMS high reach Test-Logic-Reset from any TAP state, so this works without
    // knowing where the TAP is. One low clock then enters Run-Test/Idle, where shift() has to
    // start.
    void to_idle() {
        tms(0x1F, 5);
        tms(0, 1);
    }

    // From Run-Test/Idle shifts `bits` bits of `data` through IR or DR and returns to
    // Run-Test/Idle; gives the TDO bits.
    Bytes shift(bool ir, std::span<const uint8_t> data, size_t bits) {
        // Sent least significant bit first, 0b0011 is TMS 1, 1, 0, 0: Select-DR, Select-IR,
        // Capture-IR, Shift-IR. The DR path is one step shorter: 1, 0, 0.
        if (ir)
            tms(0b0011, 4);
        else
            tms(0b001, 3);
        // The final bit is held back, because it must be clocked together with the TMS change that
        // leaves the shift state. For 8 bits this gives whole = 0 and rest = 7; for 17 bits, whole
        // = 2 and rest = 0. `bits` must be at least 1, or the subtraction wraps.
        size_t whole = (bits - 1) / 8;
        int rest = static_cast<int>((bits - 1) % 8);
        Bytes out;
        size_t answer = 0;
        for (size_t done = 0; done < whole;) {
            // The length field of 0x39 is 16 bits wide and holds n - 1, so one command carries at
            // most 65536 bytes and longer data is split.
            size_t n = std::min<size_t>(whole - done, 65536);
            out.insert(out.end(), {0x39, static_cast<uint8_t>((n - 1) & 0xFF),
                                   static_cast<uint8_t>((n - 1) >> 8)});
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                       data.begin() + static_cast<std::ptrdiff_t>(done + n));
            answer += n;
            done += n;
        }
        if (rest > 0) {
            out.insert(out.end(), {0x3B, static_cast<uint8_t>(rest - 1), data[whole]});
            ++answer;
        }
        // The held-back bit travels in bit 7 of the TMS byte, which drives TDI during the TMS
        // clocks.
        bool last = (data[(bits - 1) / 8] >> ((bits - 1) % 8)) & 1;
        // TMS 1, 1, 0 goes through Exit1 and Update to Run-Test/Idle. The first of these clocks
        // also shifts the last data bit.
        out.insert(out.end(), {0x6E, 2, tms_byte(0b011, 3, last), 0x87});
        Bytes in = exchange(out, answer + 1);
        Bytes tdo(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(whole));
        uint8_t tail = 0;
        // Bits read in bit mode enter at the top of the byte and move down, so `rest` of them fill
        // the upper end. With rest = 7 the byte is shifted right by one.
        if (rest > 0) tail = static_cast<uint8_t>(in[whole] >> (8 - rest));
        // The three TMS clocks leave their TDO samples in bits 5 to 7. Bit 5 is the first sample
        // and belongs to the last data bit; the other two come after the shift state and are
        // dropped.
        tail |= static_cast<uint8_t>(((in.back() >> 5) & 1) << rest);
        tdo.push_back(tail);
        return tdo;
    }

    // The returned byte is what the instruction register captured before the shift, not the
    // instruction just sent.
    Bytes shift_ir(image::Instruction i) {
        uint8_t v = static_cast<uint8_t>(i);
        return shift(true, {&v, 1}, image::kIrLength);
    }

  private:
    // Packs the TMS bits from bit 0 up, repeats the last one in bit n so that the pin keeps its
    // level, and puts TDI in bit 7. For bits = 0b011, n = 3 and TDI high the result is 0x83. With
    // n above 6 the repeated bit would run into the TDI bit.
    static uint8_t tms_byte(unsigned bits, int n, bool tdi) {
        unsigned last = (bits >> (n - 1)) & 1;
        return static_cast<uint8_t>((bits & ((1u << n) - 1)) | (last << n) | (tdi ? 0x80 : 0));
    }
    FT_HANDLE h_;
};

class JtagPort : public SimBusTest {
  protected:
    void SetUp() override {
        load("unit 12345\nrevision 10519\n");
        // With a single unit on the bus, index 0 is channel A and index 1 is channel B.
        ASSERT_EQ(FT_Open(1, &b_), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(b_, 1000, 1000), FT_OK);
        ASSERT_EQ(FT_SetBitMode(b_, 0xFF, FT_BITMODE_MPSSE), FT_OK);
    }
    // Kept out of SetUp so that a test can also look at the port before its pins are configured.
    void set_up_port() { send(b_, kSetup); }
    uint16_t revision() {
        auto regs = state("12345").registers;
        return static_cast<uint16_t>(regs[6] | (regs[7] << 8));
    }
    // Selects the status register and then reads it with a DR scan. The TAP must be in
    // Run-Test/Idle on entry and is there again afterwards, so calls can follow one another.
    uint8_t status(Jtag& jtag) {
        jtag.shift_ir(image::Instruction::Status);
        uint8_t zero = 0;
        return jtag.shift(false, {&zero, 1}, image::kStatusLength)[0];
    }

    FT_HANDLE b_ = nullptr;
};

TEST_F(JtagPort, SetupBytesConfigureThePort) {
    // One byte per write: the decoder has to keep an unfinished command until the rest of its
    // arguments arrive.
    for (uint8_t b : Bytes{0x86, 0x34, 0x12, 0x80, 0x08}) send(b_, {b});  // split anywhere
    send(b_, {0x0B, 0x85});
    sim::UnitState s = state("12345");
    EXPECT_EQ(s.mpsse_divisor, 0x1234);
    EXPECT_EQ(s.mpsse_low_value, 0x08);
    EXPECT_EQ(s.mpsse_low_direction, 0x0B);
    set_up_port();
    EXPECT_EQ(state("12345").mpsse_divisor, 0);
    EXPECT_TRUE(receive(b_, 1).empty());  // set-up commands answer nothing
}

TEST_F(JtagPort, UnknownCommandsAnswerBadCommand) {
    set_up_port();
    struct Row {
        Bytes sent;
        Bytes answer;
    };
    // A refused byte is answered with 0xFA and the byte itself. The last row puts a valid
    // one-clock 0x6E first, whose single TDO sample lands in bit 7 (0x80), to show that answers
    // keep the order of the commands.
    for (const Row& row : {Row{{0xAA}, {0xFA, 0xAA}}, Row{{0x84}, {0xFA, 0x84}},
                           Row{{0x87, 0xAB, 0x87}, {0xFA, 0xAB}},
                           Row{{0x6E, 0x00, 0x01, 0x11, 0x87}, {0x80, 0xFA, 0x11}}}) {
        send(b_, row.sent);
        // Asks for one byte more than expected, so a surplus byte would make the comparison fail.
        EXPECT_EQ(receive(b_, row.answer.size() + 1), row.answer);
    }
}

TEST_F(JtagPort, ClocksReachTheTapOnlyWithJtagOutputs) {
    Jtag jtag(b_);
    // The command is still answered, since tms() expects its TDO byte, but the TAP stays in reset
    // until the pins are outputs.
    jtag.tms(0, 1);
    EXPECT_EQ(state("12345").tap, TapState::Reset);
    set_up_port();
    jtag.tms(0, 1);
    EXPECT_EQ(state("12345").tap, TapState::Idle);
}

TEST_F(JtagPort, TapFollowsTms) {
    set_up_port();
    Jtag jtag(b_);
    struct Row {
        const char* tms;  // from Test-Logic-Reset, first bit first
        TapState state;
    };
    // Each path adds a step or a branch to an earlier one, so the first failing row points at the
    // wrong transition. The last row shows that five high clocks lead from Shift-DR back to reset.
    for (const Row& row : {Row{"0", TapState::Idle},
                           Row{"01", TapState::DrSelect},
                           Row{"010", TapState::DrCapture},
                           Row{"0100", TapState::DrShift},
                           Row{"0101", TapState::DrExit1},
                           Row{"01010", TapState::DrPause},
                           Row{"010101", TapState::DrExit2},
                           Row{"0101010", TapState::DrShift},
                           Row{"01011", TapState::DrUpdate},
                           Row{"010111", TapState::DrSelect},
                           Row{"011", TapState::IrSelect},
                           Row{"0110", TapState::IrCapture},
                           Row{"01100", TapState::IrShift},
                           Row{"011001", TapState::IrExit1},
                           Row{"0110010", TapState::IrPause},
                           Row{"01100101", TapState::IrExit2},
                           Row{"011001011", TapState::IrUpdate},
                           Row{"0110010110", TapState::Idle},
                           Row{"0111", TapState::Reset},
                           Row{"0100011111", TapState::Reset}}) {
        // Every row starts from reset, whatever state the previous one ended in.
        jtag.tms(0x1F, 5);
        std::string_view bits = row.tms;
        while (!bits.empty()) {
            // One TMS command takes at most 6 bits here, so the 10-step paths go out as 6 and then
            // 4.
            int n = static_cast<int>(std::min<size_t>(bits.size(), 6));
            unsigned v = 0;
            // The first character becomes bit 0, which is clocked first: "011" turns into 0b110.
            for (int k = 0; k < n; ++k) v |= unsigned(bits[k] == '1') << k;
            jtag.tms(v, n);
            bits.remove_prefix(n);
        }
        EXPECT_EQ(state("12345").tap, row.state) << row.tms;
    }
}

TEST_F(JtagPort, ShiftsIdcodeBypassAndInstructionCapture) {
    set_up_port();
    Jtag jtag(b_);
    jtag.to_idle();
    jtag.tms(0b001, 3);  // Shift-DR with IDCODE, the instruction after reset
    // Length 0x0003 means 4 bytes. The register shifts out its least significant bit first, so
    // IDCODE 0x1A2B3C4D arrives with 0x4D in front.
    EXPECT_EQ(jtag.exchange({0x39, 0x03, 0x00, 0, 0, 0, 0, 0x87}, 4),
              (Bytes{0x4D, 0x3C, 0x2B, 0x1A}));
    jtag.tms(0b011, 3);
    EXPECT_EQ(jtag.shift_ir(image::Instruction::Bypass), Bytes{image::kIrCapture});
    EXPECT_EQ(state("12345").instruction, 0x3F);
    jtag.tms(0b001, 3);
    // Bypass delays TDI by one clock after capturing 0: TDO 0, 1, 1, 0 in bits 4-7.
    EXPECT_EQ(jtag.exchange({0x3B, 0x03, 0b1011, 0x87}, 1), Bytes{0x60});
}

// One way of damaging an image and the result expected from it. `damage` is a plain function
// pointer, so the lambdas in the rows cannot capture anything.
struct ImageRow {
    const char* name;
    void (*damage)(Bytes& image);
    int idle_clocks;
    uint8_t status;
    uint16_t revision;
    friend void PrintTo(const ImageRow& row, std::ostream* os) { *os << row.name; }
};

class ImageUpload : public JtagPort, public ::testing::WithParamInterface<ImageRow> {};

TEST_P(ImageUpload, RunsOnlyAValidImage) {
    const ImageRow& row = GetParam();
    set_up_port();
    Jtag jtag(b_);
    jtag.to_idle();
    // The status reads done before the upload as well, so for the valid image it is the new
    // revision that proves the image was taken.
    EXPECT_EQ(status(jtag), image::kStatusDone);
    Bytes data = image::build(10600, 1000);
    row.damage(data);
    jtag.shift_ir(image::Instruction::CfgIn);
    jtag.shift(false, data, data.size() * 8);
    jtag.shift_ir(image::Instruction::Start);
    // Clocks are sent as whole bytes, so idle_clocks must be a multiple of 8 and at least 8. For
    // 16 clocks the command is 0x39 with length field 1 and two zero bytes.
    size_t idle_bytes = static_cast<size_t>(row.idle_clocks) / 8;  // TMS stays low: clocks in Idle
    Bytes idle = {0x39, static_cast<uint8_t>(idle_bytes - 1), 0x00};
    idle.resize(3 + idle_bytes, 0);
    jtag.exchange(idle, idle_bytes);
    EXPECT_EQ(status(jtag), row.status) << row.name;
    EXPECT_EQ(revision(), row.revision) << row.name;
}

// Damage to the content and a wrong length both give the error status and keep revision 10519. In
// the last row the image is intact but gets 8 start-up clocks instead of 16: the status is 0,
// neither done nor error, and the old revision stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, ImageUpload,
    ::testing::Values(ImageRow{"valid", [](Bytes&) {}, 16, image::kStatusDone, 10600},
                      ImageRow{"payload byte flipped", [](Bytes& d) { d[100] ^= 0x01; }, 16,
                               image::kStatusError, 10519},
                      ImageRow{"revision changed", [](Bytes& d) { d[4] ^= 0x01; }, 16,
                               image::kStatusError, 10519},
                      ImageRow{"last byte missing", [](Bytes& d) { d.pop_back(); }, 16,
                               image::kStatusError, 10519},
                      ImageRow{"byte added", [](Bytes& d) { d.push_back(0); }, 16,
                               image::kStatusError, 10519},
                      ImageRow{"start-up cut short", [](Bytes&) {}, 8, 0, 10519}));

// The SVF text carries the image in its configuration SDR; played into the port it
// is taken at full size.
TEST_F(JtagPort, SvfImageAtFullSizeIsTaken) {
    std::string svf = image::svf(10520, image::kDefaultPayloadSize);
    EXPECT_GT(svf.size(), 550'000u);
    EXPECT_LT(svf.size(), 650'000u);
    // The mask leaves the top four bits of the IDCODE out of the comparison.
    EXPECT_NE(svf.find("SDR 32 TDI (00000000) TDO (1A2B3C4D) MASK (0FFFFFFF);"), std::string::npos);
    EXPECT_NE(svf.find("SIR 6 TDI (03);\nRUNTEST 32 TCK;\n"), std::string::npos);
    EXPECT_NE(svf.find("SIR 6 TDI (04);\nSDR 8 TDI (00) TDO (01) MASK (03);"), std::string::npos);

    Bytes expected = image::build(10520, image::kDefaultPayloadSize);
    // SDR gives its length in bits, so the expected image size picks the configuration scan out of
    // the other SDR statements.
    std::string sdr = "SDR " + std::to_string(expected.size() * 8) + " TDI (\n";
    size_t at = svf.find(sdr);
    ASSERT_NE(at, std::string::npos);
    std::string hex;
    // Line breaks inside the hexadecimal text are only layout and are dropped before the digits
    // are paired.
    for (size_t i = at + sdr.size(); svf[i] != ')'; ++i)
        if (svf[i] != '\n') hex += svf[i];
    ASSERT_EQ(hex.size(), expected.size() * 2);
    Bytes data(expected.size());
    for (size_t k = 0; k < data.size(); ++k)  // the last byte is written first
        data[data.size() - 1 - k] =
            static_cast<uint8_t>(std::stoi(hex.substr(2 * k, 2), nullptr, 16));
    ASSERT_EQ(data, expected);

    set_up_port();
    Jtag jtag(b_);
    jtag.to_idle();
    jtag.shift_ir(image::Instruction::CfgIn);
    // The image is far larger than 65536 bytes, so this scan also covers the splitting in shift():
    // the simulated FPGA has to accept one scan spread over several commands.
    jtag.shift(false, data, data.size() * 8);
    jtag.shift_ir(image::Instruction::Start);
    // Four bytes are 32 clocks, the same number as the RUNTEST statement checked above.
    jtag.exchange({0x39, 0x03, 0x00, 0, 0, 0, 0, 0x87}, 4);
    EXPECT_EQ(status(jtag), image::kStatusDone);
    EXPECT_EQ(revision(), 10520);
}

}  // namespace
}  // namespace ferrant::platform::ftdi::test
