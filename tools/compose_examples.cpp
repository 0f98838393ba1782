// Composes the example PSG register logs in examples/: short tunes written
// register by register, as an emulator's logger would record them.
//
//   compose_examples DIR     writes DIR/arpeggio.psg, DIR/envelope.psg and DIR/pauses.psg
//
// arpeggio.psg  version 16, 50 Hz; one second of silence (try -as), a melody
//               on A, an arpeggio on B and a noise drum on C through the mixer.
// envelope.psg  a bass line on the hardware envelope: volume A with bit 4 set,
//               the envelope period in registers 11 and 12, and the shape in
//               register 13, written at each note only.
// pauses.psg    a melody with rests, logged with the pause form "0xFE n" for
//               4 x n frames followed by up to three 0xFF, as players read it.
//
//   compose_examples --long DIR   writes DIR/suite.psg and DIR/rondo.psg
//
// Two longer tunes for the benchmark, not shipped: patterns of 32 rows in a
// song order that repeats them at a distance, a melody with vibrato and
// decay, chords as fast arpeggios, a bass line partly on the envelope, and
// drums through the noise generator.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double chip_clock = 1832727.0;  // Hz
constexpr int frames_per_second = 50;

class psg_writer {
  public:
    psg_writer(int version, int header_freq)
        : log_{'P', 'S', 'G', 0x1A, static_cast<uint8_t>(version), static_cast<uint8_t>(header_freq)} {
        log_.resize(16, 0);
    }
    void reg(int r, int value) {
        log_.push_back(static_cast<uint8_t>(r));
        log_.push_back(static_cast<uint8_t>(value));
    }
    void tone(int channel, double hz) {
        const int period = hz > 0 ? static_cast<int>(std::lround(chip_clock / (16.0 * hz))) : 0;
        reg(channel * 2, period & 0xFF);
        reg(channel * 2 + 1, (period >> 8) & 0x0F);
    }
    void frame() { log_.push_back(0xFF); }
    // k frame ends: 0xFE n for n groups of four frames and up to three 0xFF
    // (the form players read), or runs of 0xFE n that a one-frame logger
    // writes (converted with -fe1).
    void pause(int k, bool four_frame_form) {
        if (four_frame_form) {
            for (; k >= 4 * 255; k -= 4 * 255) log_.insert(log_.end(), {0xFE, 255});
            if (k >= 4) log_.insert(log_.end(), {0xFE, static_cast<uint8_t>(k / 4)});
            for (int i = 0; i < k % 4; ++i) frame();
        } else {
            for (; k > 0; k -= 255) log_.insert(log_.end(), {0xFE, static_cast<uint8_t>(k > 255 ? 255 : k)});
        }
    }
    bool save(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(log_.data(), 1, log_.size(), f) == log_.size();
        return std::fclose(f) == 0 && ok;
    }

  private:
    std::vector<uint8_t> log_;
};

double note_hz(int semitones_from_a4) {
    return 440.0 * std::pow(2.0, semitones_from_a4 / 12.0);
}

// Semitones from A4; 99 is a rest.
constexpr int rest = 99;
const int melody[] = {3, 7, 10, 7,  12, 10, 7, 3, 5, 8,    12, 8, 15, 12,   8,  5,
                      3, 7, 10, 15, 14, 10, 7, 2, 3, rest, 3,  7, 10, rest, 15, rest};

psg_writer arpeggio() {
    psg_writer w(16, frames_per_second);
    w.reg(7, 0x3F);  // everything off
    for (int i = 0; i < 50; ++i) {
        w.reg(8, 0);
        w.frame();
    }
    const int steps = 8;  // frames per note
    int frame_count = 0;
    for (int bar = 0; bar < 4; ++bar) {
        for (int note : melody) {
            for (int f = 0; f < steps; ++f, ++frame_count) {
                const int arp[] = {0, 4, 7};
                if (f == 0) {
                    if (note == rest) {
                        w.reg(8, 0);
                    } else {
                        w.tone(0, note_hz(note));
                    }
                }
                w.tone(1, note_hz(-12 + arp[frame_count % 3] + (bar % 2 ? 5 : 0)));
                if (note != rest) w.reg(8, 15 - f);  // a short decay
                w.reg(9, 10);
                const bool drum = frame_count % 16 < 2;
                w.reg(6, drum ? 6 : 0);
                w.reg(10, drum ? 13 : 0);
                w.reg(7, drum ? 0x1C : 0x3C);  // tone A and B; noise on C while the drum hits
                w.frame();
            }
        }
    }
    w.reg(8, 0);
    w.reg(9, 0);
    w.reg(10, 0);
    w.frame();
    return w;
}

psg_writer envelope() {
    psg_writer w(16, frames_per_second);
    w.reg(7, 0x3E);  // tone A only
    w.reg(8, 0x10);  // volume from the envelope
    const int bass[] = {-24, -24, -17, -19, -21, -21, -14, -16};
    const int shapes[] = {0x08, 0x0C, 0x0E, 0x0A};
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 8; ++i) {
            const int note = bass[i] + (round == 2 ? 5 : 0);
            w.tone(0, note_hz(note));
            const int env_period = 600 + 150 * (i % 3);
            w.reg(11, env_period & 0xFF);
            w.reg(12, env_period >> 8);
            w.reg(13, shapes[(round + i) % 4]);  // restarts the envelope
            for (int f = 0; f < 12; ++f) w.frame();
        }
    }
    w.reg(8, 0);
    w.frame();
    return w;
}

psg_writer pauses() {
    psg_writer w(0, 0);
    w.reg(7, 0x3E);
    int i = 0;
    for (int note : melody) {
        if (note == rest) {
            w.reg(8, 0);
            w.pause(13 + 4 * (i++ % 3), true);  // 13, 17 or 21 silent frames
            continue;
        }
        w.tone(0, note_hz(note));
        for (int v = 14; v >= 8; v -= 2) {
            w.reg(8, v);
            w.frame();
        }
        w.pause(6, true);  // the note rings on: 0xFE 1, 0xFF, 0xFF
    }
    return w;
}

// A small linear congruential generator: the same tunes on every machine.
class tune_random {
  public:
    explicit tune_random(uint32_t seed) : state_(seed) {}
    int below(int n) {
        state_ = state_ * 1103515245U + 12345U;
        return static_cast<int>((state_ >> 16) % static_cast<uint32_t>(n));
    }

  private:
    uint32_t state_;
};

psg_writer long_tune(uint32_t seed, const std::vector<int>& order) {
    constexpr int rows = 32;
    constexpr int frames_per_row = 6;
    const int scale[] = {0, 2, 3, 5, 7, 8, 10, 12, 14, 15};
    const int progression[][4] = {{0, 5, 3, 4}, {0, 3, 5, 4}, {5, 3, 0, 4}, {0, 0, 5, 5}};
    tune_random rng(seed);
    // Each pattern: a melody (scale steps, -1 a rest) and a drum row.
    struct pattern {
        int melody[rows];
        int drums[rows];  // 0 none, 1 kick, 2 snare
        int chords;       // which progression
        bool envelope_bass;
    };
    std::vector<pattern> patterns(4);
    for (pattern& p : patterns) {
        for (int r = 0; r < rows; ++r) {
            p.melody[r] = r % 2 == 1 && rng.below(3) == 0 ? -1 : rng.below(10);
            p.drums[r] = r % 8 == 0 ? 1 : (r % 8 == 4 ? 2 : (rng.below(8) == 0 ? 2 : 0));
        }
        p.chords = rng.below(4);
        p.envelope_bass = rng.below(2) == 0;
    }
    psg_writer w(16, frames_per_second);
    w.reg(7, 0x38);
    for (std::size_t section = 0; section < order.size(); ++section) {
        const pattern& p = patterns[static_cast<std::size_t>(order[section])];
        const int transpose = section % 4 == 3 ? 2 : 0;
        int note = 0;
        int age = 0;
        for (int r = 0; r < rows; ++r) {
            const int chord_root = progression[p.chords][r / 8];
            if (p.melody[r] >= 0) {
                note = scale[p.melody[r]] + transpose;
                age = 0;
            }
            for (int f = 0; f < frames_per_row; ++f, ++age) {
                // Melody on A: vibrato of a quarter tone after a few frames.
                const double vibrato = age > 3 ? 0.25 * ((age / 2) % 2 ? 1 : -1) : 0.0;
                w.tone(0, note_hz(note + vibrato));
                w.reg(8, age < 14 ? 14 - age / 2 : 7);
                // Chords on B: root, third and fifth, one per frame.
                const int arp[] = {0, 3, 7};
                w.tone(1, note_hz(-12 + chord_root + arp[(r * frames_per_row + f) % 3] + transpose));
                w.reg(9, 9);
                // Bass or drums on C.
                const int drum = f < 2 ? p.drums[r] : 0;
                if (drum) {
                    w.reg(6, drum == 1 ? 20 : 4);
                    w.reg(7, 0x1C);
                    w.reg(10, 14 - 3 * f);
                } else {
                    w.reg(7, 0x38);
                    w.tone(2, note_hz(-24 + chord_root + transpose));
                    if (p.envelope_bass) {
                        w.reg(10, 0x10);
                        if (f == 2 && r % 2 == 0) {
                            w.reg(11, 0x40);
                            w.reg(12, 0x01);
                            w.reg(13, 0x0C);  // a saw, restarted every other row
                        }
                    } else {
                        w.reg(10, 11);
                    }
                }
                w.frame();
            }
        }
    }
    w.reg(8, 0);
    w.reg(9, 0);
    w.reg(10, 0);
    w.frame();
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--long") {
        const std::string dir = argv[2];
        const bool ok =
            long_tune(7, {0, 0, 1, 0, 2, 2, 1, 0, 3, 3, 1, 0}).save(dir + "/suite.psg") &&
            long_tune(11, {0, 1, 0, 2, 0, 1, 0, 3, 3, 0, 1, 2, 2, 1, 0, 0, 3, 1, 2, 0}).save(dir + "/rondo.psg");
        if (!ok) std::printf("cannot write the tunes in %s\n", dir.c_str());
        return ok ? 0 : 1;
    }
    if (argc != 2) {
        std::printf("usage: compose_examples DIR\n       compose_examples --long DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    const bool ok = arpeggio().save(dir + "/arpeggio.psg") && envelope().save(dir + "/envelope.psg") &&
                    pauses().save(dir + "/pauses.psg");
    if (!ok) {
        std::printf("cannot write the examples in %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
