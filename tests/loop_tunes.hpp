#pragma once

// Tunes with a loop frame, for the tests of the outputs that play forever
// (.ay, SNDH): a tune as 14 register streams, written as a YM5 file by a
// writer of the tests' own, and what a player must write in each frame it
// plays: frame f for f < F, then the frames from the loop frame L again.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

struct loop_tune {
    std::array<bytes, 14> streams;  // each of `frames` bytes
    std::size_t frames = 0, loop = 0;
    std::string name, author, comment;

    // The register's byte in the frame played `played` frames after the start.
    uint8_t byte_at(std::size_t played, int r) const {
        const std::size_t f = played < frames ? played : loop + (played - frames) % (frames - loop);
        return streams[static_cast<std::size_t>(r)][f];
    }
};

// The chip's widths, register by register.
constexpr uint8_t loop_tune_widths[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                          0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

// A tune from a YM3 file's streams.
inline loop_tune tune_of_ym3(const bytes& ym3, std::size_t loop) {
    loop_tune t;
    t.frames = (ym3.size() - 4) / 14;
    t.loop = loop;
    for (std::size_t r = 0; r < 14; ++r)
        t.streams[r].assign(ym3.begin() + static_cast<long>(4 + r * t.frames),
                            ym3.begin() + static_cast<long>(4 + (r + 1) * t.frames));
    return t;
}

// A tune whose bytes change in every frame and register, with bits above the
// chip's widths and register 13 written in about a frame of three: the
// loop's frames cannot pass for others.
inline loop_tune noisy_tune(std::size_t frames, std::size_t loop, unsigned seed) {
    loop_tune t;
    t.frames = frames;
    t.loop = loop;
    std::mt19937 rng(seed);
    for (std::size_t r = 0; r < 14; ++r) {
        for (std::size_t f = 0; f < frames; ++f) {
            uint8_t b = static_cast<uint8_t>(rng());
            if (r == 13 && rng() % 3) b = 0xFF;
            t.streams[r].push_back(b);
        }
    }
    return t;
}

inline void put_be(bytes& out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The tune as a YM5 file: the header, the three texts, 16 streams one after
// another (the two effect streams 0), "End!".
inline bytes ym5_of(const loop_tune& t, uint32_t clock, uint16_t rate) {
    bytes out = {'Y', 'M', '5', '!', 'L', 'e', 'O', 'n', 'A', 'r', 'D', '!'};
    put_be(out, static_cast<uint32_t>(t.frames), 4);
    put_be(out, 1, 4);  // interleaved
    put_be(out, 0, 2);  // no digidrums
    put_be(out, clock, 4);
    put_be(out, rate, 2);
    put_be(out, static_cast<uint32_t>(t.loop), 4);
    put_be(out, 0, 2);  // no extra data
    for (const std::string* text : {&t.name, &t.author, &t.comment}) {
        out.insert(out.end(), text->begin(), text->end());
        out.push_back(0);
    }
    for (const bytes& s : t.streams) out.insert(out.end(), s.begin(), s.end());
    out.resize(out.size() + 2 * t.frames, 0);
    for (char c : std::string("End!")) out.push_back(static_cast<uint8_t>(c));
    return out;
}
