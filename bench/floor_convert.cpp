// The least work any converter of this design must do: fifteen sequential
// passes over the log with getc_unlocked, branching on every event code, and
// the layout's exact output size written with putc_unlocked.
//
//   floor_convert ym3|ym5 LOG OUT

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4) return 1;
    const bool ym5 = std::strcmp(argv[1], "ym5") == 0;
    FILE* in = std::fopen(argv[2], "rb");
    FILE* out = std::fopen(argv[3], "wb");
    if (!in || !out) return 1;

    long frames = 0;
    for (int pass = 0; pass < 15; ++pass) {
        std::fseek(in, 16, SEEK_SET);
        const bool writes = pass > 0;
        if (pass == 1) {
            const long header = ym5 ? 78 : 4;
            for (long i = 0; i < header; ++i) putc_unlocked(0, out);
        }
        long vbls = 0;
        int c;
        while ((c = getc_unlocked(in)) != EOF) {
            if (c == 0xFF) {
                ++vbls;
                if (writes) putc_unlocked(c, out);
            } else if (c == 0xFE) {
                const int n = getc_unlocked(in);
                if (n == EOF) break;
                vbls += 4L * n;  // a pause counts groups of four frames
                if (writes) {
                    for (long k = 0; k < 4L * n; ++k) putc_unlocked(n, out);
                }
            } else if (getc_unlocked(in) == EOF) {
                break;
            }
        }
        frames = vbls;
    }
    if (ym5) {
        for (long i = 0; i < 2 * frames + 4; ++i) putc_unlocked(0, out);
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
