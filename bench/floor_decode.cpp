// The least work any decoder must do for a given output: the same number of
// listing and raw bytes, written with fwrite in large pieces.
//
//   floor_decode LISTING_BYTES RAW_BYTES

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    const unsigned long long listing = std::strtoull(argv[1], nullptr, 10);
    const unsigned long long raw = std::strtoull(argv[2], nullptr, 10);
    FILE* asm_file = std::fopen("out_int.asm", "wb");
    FILE* bin_file = std::fopen("out_int.bin", "wb");
    if (!asm_file || !bin_file) return 1;
    static char piece[1 << 16];
    std::memset(piece, 'D', sizeof piece);
    for (unsigned long long left = listing; left > 0;) {
        const std::size_t n = left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        std::fwrite(piece, 1, n, asm_file);
        left -= n;
    }
    for (unsigned long long left = raw; left > 0;) {
        const std::size_t n = left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        std::fwrite(piece, 1, n, bin_file);
        left -= n;
    }
    const bool ok = std::fclose(asm_file) == 0;
    return std::fclose(bin_file) == 0 && ok ? 0 : 1;
}
