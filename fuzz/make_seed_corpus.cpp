// Writes the fuzzers' seed corpora from the project's own material: the
// example logs, small hand-made logs and tracks, and tracks made by the
// test-side packer from random register streams.
//
//   make_seed_corpus EXAMPLES_DIR OUT_DIR   (fills OUT_DIR/decode, /convert, /command_line)

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>

#include "test_support.hpp"
#include "track_packer.hpp"
#include "worked_example.hpp"

namespace {

void save(const std::string& path, const bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bytes load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: make_seed_corpus EXAMPLES_DIR OUT_DIR\n");
        return 1;
    }
    const std::string examples = argv[1];
    const std::string out = argv[2];
    for (const char* sub : {"", "/decode", "/convert", "/command_line"}) mkdir((out + sub).c_str(), 0755);

    // Tracks: the documented example and packed random streams.
    save(out + "/decode/worked_example", worked_example);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        bytes stream(rng() % 400);
        const int alphabet = 1 + static_cast<int>(rng() % 30);
        for (std::size_t i = 0; i < stream.size(); ++i) {
            stream[i] = i > 0 && rng() % 2 ? stream[i - 1] : static_cast<uint8_t>(rng() % alphabet);
        }
        save(out + "/decode/packed_" + std::to_string(seed), pack_track(stream, rng));
    }

    // Logs, each behind two settings bytes (flags, offset).
    const bytes small_logs[] = {
        psg_log({}),
        psg_log({0xFF, 0x08, 0x0F, 0x09, 0x0F, 0x0A, 0x0F, 0xFF}),
        psg_log({0x0D, 0x0E, 0xFF, 0xFE, 0x03, 0x0D, 0x1F, 0xFF, 0x00}),
        psg_log({0x00, 0x01, 0xFE, 0x10, 0x0E, 0xFF, 0x05}, 16, 60),
        {'P', 'S', 'G'},
        // The 4-byte header: 0xFF at offset 4 is the first frame end.
        {'P', 'S', 'G', 0x1A, 0xFF, 0x08, 0x0F, 0xFE, 0x02, 0x0D, 0x04, 0xFF},
    };
    int n = 0;
    for (const bytes& log : small_logs) {
        for (uint8_t flags : {0x00, 0x01, 0x03, 0x0D, 0x2F}) {
            bytes seed = {flags, 2};
            seed.insert(seed.end(), log.begin(), log.end());
            save(out + "/convert/small_" + std::to_string(n++), seed);
        }
    }
    for (const char* name : {"arpeggio.psg", "envelope.psg", "pauses.psg"}) {
        bytes seed = {0x09, 0};
        const bytes log = load(examples + "/" + name);
        seed.insert(seed.end(), log.begin(), log.begin() + static_cast<long>(std::min<std::size_t>(log.size(), 2048)));
        save(out + "/convert/" + name, seed);
    }

    // Command lines, arguments separated by NUL bytes.
    const std::string lines[] = {
        std::string("-ym5\0-as\0tune.psg\0tune.ym", 25),
        std::string("-o\0-ym5\0a.psg\0b.ym", 18),
        std::string("a.psg\0b.ym\0-cfreq\0 +2000000x", 28),
        std::string("-ifreq\0-1\0-c\0-debug\0-fe4\0\0b", 27),
        std::string("--help", 6),
    };
    n = 0;
    for (const std::string& line : lines)
        save(out + "/command_line/line_" + std::to_string(n++), bytes(line.begin(), line.end()));
    return 0;
}
