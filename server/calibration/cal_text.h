// Text rules shared by all calibration files: lines ended by a line feed, tab-separated
// fields, the allowed characters, the byte-sum checksum and the ways numbers are read.
// Also the growth helpers the readers use, which turn a failed allocation into a result
// the caller reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace cal_text {

// True when some line feed is preceded by a carriage return.
bool hasCrLf(std::string_view data);

// Line by line over a file; the last line may lack its line feed.
class Lines {
  public:
    explicit Lines(std::string_view data) : rest_(data) {}
    // The next line without its line feed, and `raw`, the same with it (the bytes the
    // checksum counts). False at the end of the data.
    bool next(std::string_view& line, std::string_view& raw);
    // Number of the line last returned, counting from 1.
    int number() const { return number_; }

  private:
    std::string_view rest_;
    int number_ = 0;
};

// Field by field over one line.
class Fields {
  public:
    explicit Fields(std::string_view line) : rest_(line) {}
    // The next field; an empty field once the line is used up.
    std::string_view next();
    bool done() const { return done_; }

  private:
    std::string_view rest_;
    bool done_ = false;
};

int countTabs(std::string_view line);

bool isAllowed(char c);
// Offset of the first character outside the allowed set, or npos.
size_t findInvalid(std::string_view text);

uint64_t byteSum(std::string_view bytes);

// Integer fields: an optional sign and the digits that follow, 0 without digits; beyond
// the int range the nearest bound.
int readInt(std::string_view field);
// The first field of line 0: one skipped character, then the probe serial.
int readSerial(std::string_view field);
// Decimal fields: the longest decimal number at the start, 0 without one.
double readDouble(std::string_view field);
// Time stamps and checksums: the leading decimal digits.
uint64_t readU64(std::string_view field);
// RSSI fields: the first digits of the field; a "-" directly before them makes the
// value negative, a "-" before anything else gives 0.
int16_t readRssi(std::string_view field);

// Name test of the readers: `name` contains both texts.
bool nameHas(std::string_view name, std::string_view a, std::string_view b);

// Growth without exceptions: false when the memory is not there.
template <class V, class T>
bool append(V& v, T&& value) noexcept {
    try {
        v.push_back(std::forward<T>(value));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <class V>
bool resize(V& v, size_t n) noexcept {
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A new default record, or null when the memory is not there.
template <class T>
std::unique_ptr<T> make() noexcept {
    try {
        return std::make_unique<T>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace cal_text
