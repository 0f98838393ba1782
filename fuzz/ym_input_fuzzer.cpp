// trackpack's reading of its input with -r: YM3 and YM5 files, their texts,
// digidrums and extra data, files written with -debug, and LHA archives of
// them through liblhasa, with the size check before anything is unpacked.
// The first input byte chooses the register; the rest is the file. A file
// is refused with a reason, or gives a stream no longer than itself (an
// archive, than the largest YM file it may hold); a plain YM file, put into
// an archive as tonvex -c does, gives the same stream.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_writer.hpp"
#include "stream_input.hpp"
#include "ym_format.hpp"

namespace {

// Archiving costs a temporary file per input; large files reach no other code.
constexpr std::size_t archive_limit = 1 << 16;  // bytes

bool plain_ym(const std::vector<uint8_t>& file) {
    return file.size() >= id_size && (std::memcmp(file.data(), ym3_layout.file_id, id_size) == 0 ||
                                      std::memcmp(file.data(), ym5_layout.file_id, id_size) == 0);
}

// The archive of `file` that tonvex -c would write, or nothing.
std::vector<uint8_t> archived(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> archive;
    FILE* out = std::tmpfile();
    if (!out) return archive;
    const archive_entry entry{"tonvex.bin", file.data(), file.size(), 0};
    if (write_archive(out, entry) == archive_status::ok && std::fseek(out, 0, SEEK_SET) == 0) {
        uint8_t chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
            archive.insert(archive.end(), chunk, chunk + n);
    }
    std::fclose(out);
    return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int r = data[0] % chip_register_count;
    const std::vector<uint8_t> file(data + 1, data + size);
    std::vector<uint8_t> stream;
    std::string why;
    if (register_stream(file, r, stream, why) != input_status::ok) {
        if (why.empty()) std::abort();  // every refusal says why
        return 0;
    }
    // An archive may unpack to more than itself, but never to more than
    // the largest YM file whose streams fit a track.
    if (stream.size() > (plain_ym(file) ? file.size() : max_ym_entry_size)) std::abort();
    if (!plain_ym(file) || file.size() > archive_limit) return 0;

    const std::vector<uint8_t> archive = archived(file);
    if (archive.empty()) std::abort();
    std::vector<uint8_t> from_archive;
    if (register_stream(archive, r, from_archive, why) != input_status::ok || from_archive != stream) std::abort();
    return 0;
}
