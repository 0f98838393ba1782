// The decoder core on an in-memory track, both outputs counted, the output
// capped small so that a valid 15-byte track asking for 2 GB is an ordinary
// refusal.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "counting_sink.hpp"
#include "decoder.hpp"

namespace {
constexpr int64_t fuzz_output_cap = 1 << 16;  // bytes
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    const auto decoder = std::make_unique<track_decoder>();
    track_decoder& d = *decoder;
    d.load(data, size);
    d.read_track_length();

    counting_sink listing;
    counting_sink raw;
    d.outFile = listing.file;
    d.outFile2 = raw.file;
    const decode_status status = d.decode_track(fuzz_output_cap);
    d.flush_written_bytes();

    // Every byte WRITE_BYTE wrote is counted once in each output, never more than the cap.
    const std::size_t raw_bytes = raw.flushed();
    if (d.total_unpack_count < 0 || d.total_unpack_count > fuzz_output_cap) std::abort();
    if (raw_bytes != static_cast<std::size_t>(d.total_unpack_count)) std::abort();
    if (listing.flushed() < 9 * raw_bytes) std::abort();
    if (status == decode_status::ok && d.total_unpack_count < d.vbl_len) std::abort();
    return 0;
}
