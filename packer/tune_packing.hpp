#pragma once

// A tune's 14 streams packed side by side, in bounded memory. Each stream
// packs alone and the packer is deterministic, so the tracks are the same
// however many threads run; the count is chosen from the processors the
// process may use and from what one stream can take at its peak, so that
// all of them at once stay within the memory a run may take, whatever the
// machine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer.hpp"
#include "ym_format.hpp"

// The most memory a run of trackpack takes for any input: the streams
// packed at once, the tune and the files it writes.
constexpr uint64_t run_memory_limit = uint64_t{256} << 20;  // bytes

// What the run holds besides the streams being packed: the program, the
// input read and its streams, the tracks, the thread stacks in use.
constexpr uint64_t run_memory_reserve = uint64_t{24} << 20;  // bytes

// The most memory pack_stream takes for a stream of `size` bytes: its
// suffix order, its pools of candidates with their occurrences (most of
// the part that does not grow with the stream: from a few thousand bytes
// on, each pool holds all it keeps of each length), the table in which it
// counts the parse's recurring rows, and a few parses. Counted by the
// tests on the costliest streams found of each size (noise, a tune's
// stream looped to 65,535 frames, a tune read as frames that are not its
// own), with a margin: the most was 94 MB, a looped tune's first register
// at 65,535 bytes, where this gives 105 MB, and 17 MB at 4,000 bytes.
constexpr uint64_t stream_memory_base = uint64_t{20} << 20;  // bytes
constexpr uint64_t stream_memory_per_byte = 1300;            // bytes
constexpr uint64_t stream_memory_bound(std::size_t size) {
    return stream_memory_base + stream_memory_per_byte * size;
}

// How many streams of `size` bytes to pack at once: no more than there are
// streams and `processors`, and no more than fit `available` bytes of
// memory (0: not known) and the run's limit; at least one.
unsigned packing_threads(std::size_t size, unsigned processors, uint64_t available);

enum class stream_packing { not_packed, packed, failed, no_memory };

struct tune_packing {
    std::array<pack_result, chip_register_count> tracks;
    std::array<pack_status, chip_register_count> statuses{};
    std::array<stream_packing, chip_register_count> outcomes{};
    unsigned threads = 0;  // the threads the streams were packed on
};

// Packs the streams (all of one length) on `threads` threads, this one
// among them; where no thread can be started, this one packs them all. A
// stream that runs out of memory beside others is packed again alone once
// they are done; only where it runs out of memory alone is it `no_memory`.
void pack_tune_streams(const std::array<std::vector<uint8_t>, chip_register_count>& streams, unsigned threads,
                       const pack_options& options, tune_packing& packing);
