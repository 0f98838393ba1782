// The decoder core on an in-memory track, both outputs counted, the output
// capped small so that a valid 15-byte track asking for 2 GB is an ordinary
// refusal.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "counting_sink.hpp"
#include "decoder.hpp"

namespace {
constexpr int64_t fuzz_output_cap = 1 << 16;  // bytes
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    reset_decoder_state();
    len = static_cast<uint32_t>(size < static_cast<size_t>(MAXBUFF) ? size : MAXBUFF);
    if (len > 0) std::memcpy(buf, data, len);
    read_track_length();

    counting_sink listing;
    counting_sink raw;
    outFile = listing.file;
    outFile2 = raw.file;
    const decode_status status = decode_track(fuzz_output_cap);
    flush_written_bytes();

    // Every byte WRITE_BYTE wrote is counted once in each output, never more than the cap.
    const std::size_t raw_bytes = raw.flushed();
    if (total_unpack_count < 0 || total_unpack_count > fuzz_output_cap) std::abort();
    if (raw_bytes != static_cast<std::size_t>(total_unpack_count)) std::abort();
    if (listing.flushed() < 9 * raw_bytes) std::abort();
    if (status == decode_status::ok && total_unpack_count < vbl_len) std::abort();
    outFile = outFile2 = nullptr;
    return 0;
}
