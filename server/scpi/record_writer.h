// The one writer of the binary records that clients read: little-endian fields in the
// order written, with no padding, and the byte count that frames a record. Every family
// that answers a byte-count record sizes it through `record_byte_count`, so a total
// beyond 32 bits is refused instead of wrapping.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

// The result that makes the parser queue error -200 (out of memory).
constexpr int kRecordOutOfMemory = -5;

// The quiet NaN every float record field holds for a value that does not exist.
constexpr uint32_t kRecordNaN = 0x7FC00000;

// `bytes` as the uint32 count of a record; nullopt when it does not fit.
constexpr std::optional<uint32_t> record_byte_count(uint64_t bytes) {
    if (bytes > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(bytes);
}

// Writes fields into `out` from `pos` on. The caller sizes `out` for the record; a
// field that would pass its end is a fault of that sizing, so it is dropped and
// `overflow` set rather than written past the buffer.
struct record_writer_t {
    std::span<uint8_t> out;
    size_t pos = 0;
    bool overflow = false;

    void u32(uint32_t v) { put(v, 4); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
    void u64(uint64_t v) { put(v, 8); }
    void f32(float v) {
        uint32_t bits = kRecordNaN;
        if (!std::isnan(v)) std::memcpy(&bits, &v, 4);
        put(bits, 4);
    }
    void f64(double v) {
        uint64_t bits = 0x7FF8000000000000ULL;
        if (!std::isnan(v)) std::memcpy(&bits, &v, 8);
        put(bits, 8);
    }
    void zeros(size_t count) {
        if (!room(count)) return;
        std::memset(out.data() + pos, 0, count);
        pos += count;
    }
    // `text` in a field of `width` bytes, padded with zero bytes, cut at the width.
    void text(std::string_view text, size_t width) {
        if (!room(width)) return;
        const size_t n = text.size() < width ? text.size() : width;
        if (n > 0) std::memcpy(out.data() + pos, text.data(), n);
        std::memset(out.data() + pos + n, 0, width - n);
        pos += width;
    }
    // The fields written so far.
    std::span<const uint8_t> written() const { return out.first(pos); }

  private:
    bool room(size_t count) {
        if (overflow || count > out.size() - pos) {
            overflow = true;
            return false;
        }
        return true;
    }
    void put(uint64_t v, size_t width) {
        if (!room(width)) return;
        for (size_t i = 0; i < width; ++i) out[pos + i] = static_cast<uint8_t>(v >> (8 * i));
        pos += width;
    }
};

// The bytes of a word buffer, for a writer.
inline std::span<uint8_t> record_bytes(std::span<uint32_t> words) {
    return {reinterpret_cast<uint8_t*>(words.data()), words.size_bytes()};
}
