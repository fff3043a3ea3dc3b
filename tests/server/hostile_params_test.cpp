// Hostile parameters through the parser, with a finished record of 1000 samples present:
// numbers at the edges of the integer types, windows far outside the record, and
// allocations that fail. Every row must leave the server answering with its record
// intact; what it answers, queues and logs is the row's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scpi/scpi.h"
#include "server/scpi/param_range.h"
#include "server/scpi/scpi-def.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/scpi_client.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace {

struct HostileRow {
    std::string command;
    std::string reply;                 // console reply as written
    std::vector<int16_t> errors = {};  // the console context's queue afterwards
    std::string log = {};              // a text the log must hold
    size_t allocationLimit = 0;        // allocations above it fail (0: none)
};

void PrintTo(const HostileRow& row, std::ostream* os) {
    *os << '"' << row.command.substr(0, 60) << (row.command.size() > 60 ? "...\"" : "\"");
}

// `count` code triples for :VIRTual:LIST.
std::string triples(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i > 0 ? ",1,2,3" : "1,2,3");
    return text;
}

const std::vector<HostileRow>& rows() {
    static const std::vector<HostileRow> table = {
        // Block windows: a trim whose double would overflow 64 bits, and numbers at and
        // beyond 2^63, which a double cannot tell from INT64_MAX.
        {":TRIG:MAVE? 1000,4.7e18", "NAN\r\n"},
        {":TRIG:MAVE? 1000,4e18", "NAN\r\n"},
        {":TRIG:MAVE? 1000,9223372036854775807", "NAN\r\n"},
        {":TRIG:MAVE? 9223372036854775808,0", "NAN\r\n"},
        {":TRIG:MAVE? -9223372036854775809,0", "NAN\r\n"},
        {":TRIG:LAVE? 0,9223372036854775808", "NAN\r\n"},
        {":TRIG:LAVE? -4.7e18,4.7e18", "NAN\r\n"},
        {":TRIG:LAVE? 1e308,-1e308", "NAN\r\n"},
        // A handler's allocation that fails: the record's own line where it has one,
        // otherwise the parser's guard; -200 either way, and "NAN" for a text query.
        {":TRIG:BIN?", "", {-200}, "SCPI_TriggerWaveformBinE, realloc buf failed", 16384},
        {":TRIG:ALL?",
         "NAN\r\n",
         {-200},
         "ERROR::TRIGger[:WAVeform][:Efield]:ALL?, out of memory",
         1},
        {":TRIG:BIN?", "", {-200}, "ERROR::TRIGger[:WAVeform][:Efield]:BINary?, out of memory", 1},
        {":VIRT:LIST " + triples(3000), "", {-200}, "ERROR::VIRTual:LIST, out of memory", 32768},
    };
    return table;
}

class Hostile : public trigger_test::TriggerTest, public ::testing::WithParamInterface<HostileRow> {
  protected:
    void SetUp() override {
        TriggerTest::SetUp();
        ferrant::test::DoneRecord(1000).lf({1, 2, 3, 4, 2040, 6, 1815, 8}).apply(v());
        scpi::ErrorClear(scpi_context_terminal);
    }

    std::vector<int16_t> take_errors() {
        std::vector<int16_t> codes;
        while (scpi::ErrorCount(scpi_context_terminal) > 0)
            codes.push_back(scpi::ErrorPop(scpi_context_terminal).code);
        return codes;
    }
};

TEST_P(Hostile, ServerGoesOn) {
    const HostileRow& row = GetParam();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        const ferrant::test::AllocationLimit limit(row.allocationLimit);
        scpi::Parse(scpi_context_terminal, row.command);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string reply = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply, row.reply);
    EXPECT_EQ(take_errors(), row.errors);
    EXPECT_NE(log.find(row.log), std::string::npos) << log;
    EXPECT_EQ(run("*TST?"), "0");
    EXPECT_EQ(state(), kTrigDone);
    EXPECT_EQ(ferrant::test::reply_numbers(run(":TRIG:ALL?")).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Rows, Hostile, ::testing::ValuesIn(rows()));

// The trim bound rewritten without the product holds where it did: up to half the block
// less one sample.
TEST_F(Hostile, TrimUpToHalfABlock) {
    EXPECT_EQ(ferrant::test::reply_numbers(run(":TRIG:MAVE? 1000,499")).size(), 44u);
    EXPECT_EQ(ferrant::test::reply_numbers(run(":TRIG:MAVE? 3,1")).size(), 333u * 44);
    EXPECT_EQ(run(":TRIG:MAVE? 1000,500"), "NAN");
    EXPECT_EQ(ferrant::test::reply_numbers(run(":TRIG:MAVE? 1,0")).size(), 1000u * 44);
    EXPECT_EQ(run(":TRIG:MAVE? 2,1"), "NAN") << "empty blocks";
}

// Conversions of client numbers at the ends of each type: the largest 64-bit values
// round up to 2^63 or 2^64 as doubles, which lie outside.
TEST(ClientIntegers, EndsOfTheTypes) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(integer_of<int64_t>(0x1p63), std::nullopt);
    EXPECT_EQ(integer_of<int64_t>(9223372036854775807.0), std::nullopt) << "that is 2^63";
    EXPECT_EQ(integer_of<int64_t>(0x1p63 - 1024), int64_t{0x7FFFFFFFFFFFFC00});
    EXPECT_EQ(integer_of<int64_t>(-0x1p63), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(integer_of<int64_t>(-0x1p63 - 2048), std::nullopt);
    EXPECT_EQ(integer_of<uint64_t>(0x1p64), std::nullopt);
    EXPECT_EQ(integer_of<uint64_t>(0x1p64 - 2048), uint64_t{0xFFFFFFFFFFFFF800});
    EXPECT_EQ(integer_of<uint64_t>(-0.5), uint64_t{0}) << "truncated toward zero";
    EXPECT_EQ(integer_of<uint64_t>(-1), std::nullopt);
    EXPECT_EQ(integer_of<int32_t>(2147483647.9), int32_t{2147483647});
    EXPECT_EQ(integer_of<int32_t>(0x1p31), std::nullopt);
    EXPECT_EQ(integer_of<uint16_t>(65536), std::nullopt);
    for (double bad : {std::nan(""), inf, -inf, 1e308})
        EXPECT_EQ(integer_of<int64_t>(bad), std::nullopt) << bad;
    EXPECT_EQ(integer_in<int64_t>(5e18, 0, 4'000'000'000'000'000'000), std::nullopt);
    EXPECT_EQ(integer_in<int64_t>(std::nullopt, 0, 1), std::nullopt);
}

}  // namespace
