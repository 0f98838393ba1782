#pragma once

// Bits into bytes, most significant bit first, as -lh5- data are read.
// A writer without a stream only counts, so that the block coder can price a
// block with the very code that writes it.

#include <cstdint>
#include <cstdio>

class bit_writer {
  public:
    explicit bit_writer(FILE* out = nullptr) : out_(out) {}

    // The low `count` bits of `value` (count at most 24), high bit first.
    void put(int count, uint32_t value) {
        bits_ += static_cast<uint64_t>(count);
        if (!out_) return;
        pending_ = (pending_ << count) | (value & ((1U << count) - 1));
        pending_count_ += count;
        while (pending_count_ >= 8) {
            pending_count_ -= 8;
            putc_unlocked(static_cast<int>((pending_ >> pending_count_) & 0xFF), out_);
        }
    }

    // Pads the last byte with zero bits.
    void flush() {
        if (pending_count_ > 0) put(8 - pending_count_, 0);
    }

    uint64_t bits() const { return bits_; }

  private:
    FILE* out_;
    uint64_t bits_ = 0;
    uint32_t pending_ = 0;  // the low pending_count_ bits are not yet written
    int pending_count_ = 0;
};
