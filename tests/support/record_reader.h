// Reads the little-endian binary records of the server field by field, for tests: each
// read takes the next field; a read past the end fails the test and yields 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ferrant::test {

class RecordReader {
  public:
    explicit RecordReader(std::string_view bytes, size_t pos = 0) : bytes_(bytes), pos_(pos) {}

    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() { return take(8); }
    float f32() {
        const uint32_t bits = u32();
        float v = 0;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    double f64() {
        const uint64_t bits = u64();
        double v = 0;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // The next `n` bytes as they stand.
    std::string bytes(size_t n) {
        if (!room(n)) return {};
        std::string out(bytes_.substr(pos_, n));
        pos_ += n;
        return out;
    }
    void skip(size_t n) {
        if (room(n)) pos_ += n;
    }
    size_t pos() const { return pos_; }
    size_t left() const { return bytes_.size() - pos_; }

  private:
    bool room(size_t n) {
        if (n <= bytes_.size() - pos_) return true;
        ADD_FAILURE() << "record read of " << n << " bytes at " << pos_ << " passes its end "
                      << bytes_.size();
        pos_ = bytes_.size();
        return false;
    }
    uint64_t take(size_t width) {
        if (!room(width)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i)
            v |= uint64_t{static_cast<uint8_t>(bytes_[pos_ + i])} << (8 * i);
        pos_ += width;
        return v;
    }

    std::string_view bytes_;
    size_t pos_;
};

}  // namespace ferrant::test
