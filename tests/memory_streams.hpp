#pragma once

// FILE streams over memory, so the converter's passes run on test bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_support.hpp"

#ifdef _WIN32
// Windows has no memory streams: a temporary file stands in for them.
class memory_input {
  public:
    explicit memory_input(const bytes& data) : file_(temporary_stream()) {
        if (!file_) return;
        std::fwrite(data.data(), 1, data.size(), file_);
        std::rewind(file_);
    }
    ~memory_input() {
        if (file_) std::fclose(file_);
    }
    memory_input(const memory_input&) = delete;
    memory_input& operator=(const memory_input&) = delete;
    FILE* get() const { return file_; }

  private:
    FILE* file_ = nullptr;
};

class memory_output {
  public:
    memory_output() : file_(temporary_stream()) {}
    ~memory_output() {
        if (file_) std::fclose(file_);
    }
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;
    FILE* get() const { return file_; }
    bytes take() {
        std::fflush(file_);
        const long end = std::ftell(file_);
        bytes out(static_cast<std::size_t>(end > 0 ? end : 0));
        std::rewind(file_);
        const std::size_t got = std::fread(out.data(), 1, out.size(), file_);
        out.resize(got);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

  private:
    FILE* file_ = nullptr;
};
#else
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

#endif

#ifndef _WIN32
// A readable stream that fails with a read error after `good_bytes` bytes,
// and optionally cannot seek, like a pipe (POSIX only: it needs fopencookie).
#define TONVEX_HAVE_FAILING_INPUT 1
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

// A log that grows while it is read, as one that an emulator still writes:
// every time the stream is positioned at its start again (a new pass), the
// bytes of `growth` have been added at its end.
class growing_input {
  public:
    // With `keep` the log shrinks instead, to its first `keep` bytes.
    growing_input(const bytes& data, const bytes& growth, std::size_t keep = SIZE_MAX)
        : data_(data), growth_(growth), keep_(keep) {
        cookie_io_functions_t io{};
        io.read = &growing_input::read;
        io.seek = &growing_input::seek;
        file_ = fopencookie(this, "rb", io);
    }
    ~growing_input() {
        if (file_) std::fclose(file_);
    }
    growing_input(const growing_input&) = delete;
    growing_input& operator=(const growing_input&) = delete;
    FILE* get() const { return file_; }

  private:
    static ssize_t read(void* cookie, char* out, std::size_t size) {
        auto* self = static_cast<growing_input*>(cookie);
        const std::size_t n = std::min(size, self->data_.size() - self->pos_);
        std::memcpy(out, self->data_.data() + self->pos_, n);
        self->pos_ += n;
        return static_cast<ssize_t>(n);
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* self = static_cast<growing_input*>(cookie);
        if (whence == SEEK_CUR) {
            *offset += static_cast<off64_t>(self->pos_);
        } else if (whence != SEEK_SET) {
            return -1;
        }
        if (*offset == 0) {
            if (self->rewound_ && self->keep_ < self->data_.size()) self->data_.resize(self->keep_);
            if (self->rewound_) self->data_.insert(self->data_.end(), self->growth_.begin(), self->growth_.end());
            self->rewound_ = true;
        }
        self->pos_ = static_cast<std::size_t>(*offset);
        return 0;
    }

    bytes data_;
    bytes growth_;
    std::size_t keep_;
    std::size_t pos_ = 0;
    bool rewound_ = false;
    FILE* file_ = nullptr;
};
#endif
