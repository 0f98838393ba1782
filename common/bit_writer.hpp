#pragma once

// Bits into a byte vector, most significant bit first, as -lh5- data and
// packed tracks are both read. A writer without a vector only counts, so
// that the block coder can price a block with the very code that writes it.
// A mark taken before a block lets the coder write that block again in
// another form.

#include <cstdint>
#include <vector>

class bit_writer {
  public:
    static constexpr int max_put = 24;  // bits one put() takes at most

    explicit bit_writer(std::vector<uint8_t>* out = nullptr) : out_(out) {}

    // The low `count` bits of `value` (count at most 24), high bit first.
    void put(int count, uint32_t value) {
        bits_ += static_cast<uint64_t>(count);
        if (!out_) return;
        pending_ = (pending_ << count) | (value & ((1U << count) - 1));
        pending_count_ += count;
        while (pending_count_ >= 8) {
            pending_count_ -= 8;
            out_->push_back(static_cast<uint8_t>((pending_ >> pending_count_) & 0xFF));
        }
    }

    // `count` zero bits, any number of them.
    void put_zeros(int count) {
        for (; count > 0; count -= max_put) put(count < max_put ? count : max_put, 0);
    }

    // Pads the last byte with zero bits.
    void flush() {
        if (pending_count_ > 0) put(8 - pending_count_, 0);
    }

    uint64_t bits() const { return bits_; }

    struct mark {
        uint64_t bits;
        std::size_t bytes;
        uint32_t pending;
        int pending_count;
    };
    mark here() const { return {bits_, out_ ? out_->size() : 0, pending_, pending_count_}; }
    // Forgets everything written since `m`.
    void rewind(const mark& m) {
        bits_ = m.bits;
        if (out_) out_->resize(m.bytes);
        pending_ = m.pending;
        pending_count_ = m.pending_count;
    }

  private:
    std::vector<uint8_t>* out_;
    uint64_t bits_ = 0;
    uint32_t pending_ = 0;  // the low pending_count_ bits are not yet written
    int pending_count_ = 0;
};
