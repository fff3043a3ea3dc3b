// Bytes that a simulated channel has sent and the host has not read yet, in order.
// An answer is literal bytes optionally followed by FIFO data, which is only generated
// when the host reads it, straight into the host's buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

namespace ferrant::platform::ftdi::sim {

class ReplyQueue {
  public:
    void push(std::span<const uint8_t> bytes, uint64_t fifo_bytes = 0) {
        if (bytes.empty() && fifo_bytes == 0) return;
        if (queue_.empty() || queue_.back().fifo > 0) queue_.emplace_back();
        Answer& a = queue_.back();
        a.bytes.insert(a.bytes.end(), bytes.begin(), bytes.end());
        a.fifo = fifo_bytes;
        size_ += bytes.size() + fifo_bytes;
    }

    uint64_t size() const { return size_; }

    void clear() {
        queue_.clear();
        size_ = 0;
    }

    // Moves up to dst.size() bytes into dst; `fifo(span)` writes the FIFO data.
    // Returns the number of bytes moved.
    template <class Fifo>
    size_t pop(std::span<uint8_t> dst, Fifo&& fifo) {
        size_t moved = 0;
        while (moved < dst.size() && !queue_.empty()) {
            Answer& a = queue_.front();
            size_t literal = std::min(a.bytes.size() - a.pos, dst.size() - moved);
            std::memcpy(dst.data() + moved, a.bytes.data() + a.pos, literal);
            a.pos += literal;
            moved += literal;
            if (a.pos == a.bytes.size()) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(a.fifo, dst.size() - moved));
                fifo(dst.subspan(moved, n));
                a.fifo -= n;
                moved += n;
                if (a.fifo == 0) queue_.pop_front();
            }
        }
        size_ -= moved;
        return moved;
    }

  private:
    struct Answer {
        std::vector<uint8_t> bytes;
        size_t pos = 0;
        uint64_t fifo = 0;
    };
    std::deque<Answer> queue_;
    uint64_t size_ = 0;
};

}  // namespace ferrant::platform::ftdi::sim
