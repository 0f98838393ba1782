// The packer on arbitrary bytes (the first 512 of them): the track it
// writes must keep to the format's limits and unpack with the decoder
// library to exactly those bytes. It may refuse only a stream that uses all
// 256 byte values. Streams too long for a track are the trackpack tests' case.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "counting_sink.hpp"
#include "decoder.hpp"
#include "packer.hpp"

namespace {

// Collects what the decoder writes to out_int.bin.
struct memory_sink {
    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    ~memory_sink() {
        if (file) std::fclose(file);
        std::free(data);
    }
};

}  // namespace

namespace {
// The phrase search takes a while on long streams; short ones reach the same
// code faster. Longer inputs are cut.
constexpr size_t fuzz_stream_limit = 512;  // bytes
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    if (size > fuzz_stream_limit) size = fuzz_stream_limit;
    pack_result packed;
    const pack_status status = pack_stream(data, size, pack_options{}, packed);
    if (status == pack_status::too_long) std::abort();
    if (status == pack_status::unpackable) {
        bool seen[256] = {};
        int distinct = 0;
        for (size_t i = 0; i < size; ++i) distinct += seen[data[i]] ? 0 : 1, seen[data[i]] = true;
        if (distinct < 256) std::abort();
        return 0;
    }
    if (packed.track.size() < static_cast<size_t>(track_header_size) || packed.track[2] > max_mapper_entries)
        std::abort();

    const auto decoder = std::make_unique<track_decoder>();
    track_decoder& d = *decoder;
    d.load(packed.track.data(), packed.track.size());
    d.read_track_length();
    counting_sink listing;
    memory_sink raw;
    d.outFile = listing.file;
    d.outFile2 = raw.file;
    const decode_status decoded = d.decode_track();
    d.flush_written_bytes();
    std::fflush(raw.file);
    if (decoded != decode_status::ok) std::abort();
    if (raw.size != size || (size > 0 && std::memcmp(raw.data, data, size) != 0)) std::abort();
    return 0;
}
