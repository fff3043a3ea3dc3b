// The record writer: little-endian fields, the one NaN pattern, the byte count that
// refuses totals beyond 32 bits, and fields that would pass the buffer's end.
#include "server/scpi/record_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "tests/support/record_reader.h"

namespace {

TEST(RecordWriter, FieldsAreLittleEndianWithoutPadding) {
    std::array<uint8_t, 64> buf{};
    record_writer_t w{buf};
    w.u32(0x01020304);
    w.i32(-2);
    w.u64(0x1122334455667788ULL);
    w.f32(1.5f);
    w.f64(-0.25);
    // Text fields have a fixed width: "abc" in 5 bytes is filled up with two zeros, and "123456"
    // in 4 is cut to "1234".
    w.text("abc", 5);
    w.text("123456", 4);
    ASSERT_EQ(w.pos, 4u + 4 + 8 + 4 + 8 + 5 + 4);
    const std::string_view bytes(reinterpret_cast<const char*>(buf.data()), w.pos);
    // Compared as raw bytes, so the byte order is proved without relying on the reader, which
    // starts after this field at offset 4.
    EXPECT_EQ(bytes.substr(0, 4), std::string_view("\x04\x03\x02\x01", 4));
    ferrant::test::RecordReader r(bytes, 4);
    EXPECT_EQ(r.i32(), -2);
    EXPECT_EQ(r.u64(), 0x1122334455667788ULL);
    EXPECT_EQ(r.f32(), 1.5f);
    EXPECT_EQ(r.f64(), -0.25);
    EXPECT_EQ(r.bytes(5), std::string("abc\0\0", 5));
    EXPECT_EQ(r.bytes(4), "1234") << "a full field has no terminator";
}

// Every NaN, whatever its sign or payload, goes out as the one quiet NaN.
TEST(RecordWriter, EveryNanIsTheQuietNan) {
    std::array<uint8_t, 12> buf{};
    record_writer_t w{buf};
    w.f32(-std::numeric_limits<float>::quiet_NaN());
    w.f32(std::numeric_limits<float>::signaling_NaN());
    // Infinity shares the all-ones exponent of a NaN but has a zero mantissa, so it must keep its
    // own bits.
    w.f32(std::numeric_limits<float>::infinity());
    ferrant::test::RecordReader r(
        std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
    // Read as integers because a NaN never compares equal, not even to itself.
    EXPECT_EQ(r.u32(), kRecordNaN);
    EXPECT_EQ(r.u32(), kRecordNaN);
    EXPECT_EQ(r.u32(), 0x7F800000u);
}

TEST(RecordWriter, ByteCountRefusesTotalsBeyond32Bits) {
    EXPECT_EQ(record_byte_count(0), 0u);
    EXPECT_EQ(record_byte_count(UINT32_MAX), UINT32_MAX);
    EXPECT_EQ(record_byte_count(uint64_t{UINT32_MAX} + 1), std::nullopt);
    // The sum is 5120000012; in 32-bit arithmetic it would wrap to 825032716 and look valid.
    EXPECT_EQ(record_byte_count(uint64_t{12} + 32ULL * 80000 * 2000), std::nullopt);
}

TEST(RecordWriter, AFieldPastTheEndIsDropped) {
    std::array<uint8_t, 8> buf{};
    buf.fill(0xAA);
    // The writer sees 6 of the 8 bytes: the first u32 leaves 2, too few for the second, so pos
    // stays at 4.
    record_writer_t w{std::span(buf).first(6)};
    w.u32(1);
    w.u32(2);
    w.u32(3);
    EXPECT_TRUE(w.overflow);
    EXPECT_EQ(w.pos, 4u);
    EXPECT_EQ(buf[4], 0xAA) << "nothing written past the field that fit";
    EXPECT_EQ(buf[6], 0xAA);
}

}  // namespace
