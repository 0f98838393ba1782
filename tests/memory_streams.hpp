#pragma once

// FILE streams over memory, so the converter's passes run on test bytes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_support.hpp"

// A readable, seekable stream over a copy of `data`.
class memory_input {
  public:
    explicit memory_input(const bytes& data) : data_(data) {
        if (data_.empty()) data_.push_back(0);  // fmemopen needs a buffer; size stays as given
        file_ = fmemopen(data_.data(), data.size(), "rb");
    }
    ~memory_input() {
        if (file_) std::fclose(file_);
    }
    memory_input(const memory_input&) = delete;
    memory_input& operator=(const memory_input&) = delete;
    FILE* get() const { return file_; }

  private:
    bytes data_;
    FILE* file_ = nullptr;
};

// A writable stream whose bytes can be taken once it is done.
class memory_output {
  public:
    memory_output() : file_(open_memstream(&buffer_, &size_)) {}
    ~memory_output() {
        if (file_) std::fclose(file_);
        std::free(buffer_);
    }
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;
    FILE* get() const { return file_; }
    bytes take() {
        std::fflush(file_);
        return bytes(buffer_, buffer_ + size_);
    }

  private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    FILE* file_;
};

// A readable stream that fails with a read error after `good_bytes` bytes,
// and optionally cannot seek, like a pipe.
class failing_input {
  public:
    failing_input(const bytes& data, std::size_t good_bytes, bool seekable = true)
        : data_(data), good_(good_bytes), seekable_(seekable) {
        cookie_io_functions_t io{};
        io.read = &failing_input::read;
        io.seek = &failing_input::seek;
        file_ = fopencookie(this, "rb", io);
    }
    ~failing_input() {
        if (file_) std::fclose(file_);
    }
    failing_input(const failing_input&) = delete;
    failing_input& operator=(const failing_input&) = delete;
    FILE* get() const { return file_; }

  private:
    static ssize_t read(void* cookie, char* out, std::size_t size) {
        auto* self = static_cast<failing_input*>(cookie);
        if (self->pos_ >= self->good_) return -1;  // the failure point
        const std::size_t limit = std::min(self->good_, self->data_.size());
        if (self->pos_ >= limit) return 0;  // the data end first
        const std::size_t n = std::min(size, limit - self->pos_);
        std::memcpy(out, self->data_.data() + self->pos_, n);
        self->pos_ += n;
        return static_cast<ssize_t>(n);
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* self = static_cast<failing_input*>(cookie);
        if (!self->seekable_ || whence != SEEK_SET) return -1;
        self->pos_ = static_cast<std::size_t>(*offset);
        return 0;
    }

    bytes data_;
    std::size_t good_;
    bool seekable_;
    std::size_t pos_ = 0;
    FILE* file_ = nullptr;
};
