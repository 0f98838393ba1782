// The Z80 player (player128.asm), run in the Z80 emulator on the example
// tunes packed by the packer, on a music-shaped log and on tunes made to
// stretch it: frame by frame, the register writes that the machine's ports
// give the sound chip must be the YM3 file's values masked to the chip's
// widths (register 13 only where its byte is not 0xFF), on the ZX Spectrum
// 128, the Amstrad CPC and the MSX, called as play_tune, as a hook after
// HALT and from an interrupt handler; the tune loops from its loop frame;
// a layout that puts the blocks over the tune is refused; and the tape
// that trackpack -tap writes plays, loops until a key and returns to BASIC
// as it found it.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "decoder_fixtures.hpp"
#include "example_tunes.hpp"
#include "packer.hpp"
#include "tape_image.hpp"
#include "test_support.hpp"
#include "track_packer.hpp"
#include "z80_machine.hpp"
#include "z80_player.hpp"
#include "z80_player_cpc.hpp"
#include "z80_player_msx.hpp"
#include "z80_tape.hpp"

namespace {

// The three images place every label alike, whatever the machine (the
// assembler's first pass cannot know which it is), so one set of symbols
// serves them all.
static_assert(sizeof z80_player_code == sizeof z80_player_cpc_code, "the CPC image's size");
static_assert(sizeof z80_player_code == sizeof z80_player_msx_code, "the MSX image's size");
static_assert(z80_player_tune_frame == z80_player_cpc_tune_frame && z80_player_tune_frame == z80_player_msx_tune_frame,
              "tune_frame");
static_assert(z80_player_tune_image_end == z80_player_cpc_tune_image_end &&
                  z80_player_tune_image_end == z80_player_msx_tune_image_end,
              "the images' end");
static_assert(z80_player_play_patched_end == z80_player_cpc_play_patched_end &&
                  z80_player_tune_tracks == z80_player_msx_tune_tracks,
              "the frame's code and the variables");

static_assert(z80_player_TUNE_SAVE_SIZE == z80_player_TRK_SAVED_SIZE, "the state kept at the loop frame");

constexpr uint16_t image_address = 0x8000;  // where the images were assembled
constexpr uint16_t boot_address = 0x0100;
constexpr uint16_t interrupt_address = 0x0038;  // IM 1
constexpr uint16_t tracks_address = 0x4000;
constexpr uint16_t system_iy = 0x5C3A;  // the ROM's system variables
constexpr int streams = 14;
constexpr double frame_t = 70908;  // T states of a ZX Spectrum 128 frame
// What a frame may cost, from the interrupt to the HALT, port writes
// included, on every example and the music-shaped log: what the player
// reaches today (at most 12,121 T and 2,323 T on average), with a little
// room. The aim is 4,254 T (6 % of a frame) and 2,127 T (3 %).
constexpr double worst_t_bound = 12200, mean_t_bound = 2330;
// The worst frame of a looping tune over a pass and its loops: the states
// kept and put back cost about 5,000 T each, in the frames around the
// loop frame that read less ahead.
constexpr uint64_t loop_worst_t_bound = 15900;
constexpr uint8_t zx_key_port = 0xFE;
constexpr uint16_t once = 0xFFFF;  // tune_loop: play once

// The chip's widths: what each register keeps of its byte.
constexpr uint8_t register_mask[streams] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                            0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

struct machine_row {
    const char* name;
    psg_machine machine;
    const unsigned char* code;
    std::size_t size;
};

const machine_row zx128 = {"ZX 128", psg_machine::zx128, z80_player_code, sizeof z80_player_code};
const machine_row cpc = {"CPC", psg_machine::cpc, z80_player_cpc_code, sizeof z80_player_cpc_code};
const machine_row msx = {"MSX", psg_machine::msx, z80_player_msx_code, sizeof z80_player_msx_code};

// How a program drives the player.
enum class driver {
    play_tune,  // play_tune, with the ROM's IM 1 handler
    hook,       // tune_start, then HALT and tune_frame in a loop of the program's
    handler,    // tune_start, then tune_frame from the IM 1 handler
};

uint8_t lo(unsigned v) {
    return static_cast<uint8_t>(v);
}
uint8_t hi(unsigned v) {
    return static_cast<uint8_t>(v >> 8);
}

// The program for each driver. Each ends with DI, HALT, A and the carry as
// the player left them; an IM 1 handler that returns with EI, and in the
// handler's case one that saves the registers, calls tune_frame, writes A
// to port 00FEh, which no machine's chip takes (where a test sees whether
// interrupts were on), and ends on carry.
void load_driver(z80_machine& m, driver d) {
    const bytes plain = {0xFB, 0xC9};  // EI; RET
    const bytes handler = {0xF5,
                           0xC5,
                           0xD5,
                           0xE5,  // PUSH AF BC DE HL
                           0xCD,
                           lo(z80_player_tune_frame),
                           hi(z80_player_tune_frame),  // CALL tune_frame
                           0x01,
                           zx_key_port,
                           0x00,
                           0xED,
                           0x79,  // LD BC,00FEh; OUT (C),A
                           0x38,
                           0x06,  // JR C,stop
                           0xE1,
                           0xD1,
                           0xC1,
                           0xF1,  // POP HL DE BC AF
                           0xFB,
                           0xC9,  // EI; RET
                           0xF3,
                           0x76};  // stop: DI; HALT
    const bytes& at_38 = d == driver::handler ? handler : plain;
    m.load(interrupt_address, at_38.data(), at_38.size());
    bytes boot = {0xED, 0x56, 0xFD, 0x21, lo(system_iy), hi(system_iy)};  // IM 1; LD IY,5C3A
    switch (d) {
    case driver::play_tune:
        boot.insert(boot.end(), {0xCD, lo(z80_player_play_tune), hi(z80_player_play_tune), 0xF3, 0x76});
        break;
    case driver::hook:
        // CALL tune_start; JR C,stop; loop: EI; HALT; CALL tune_frame; JR NC,loop; stop: DI; HALT
        boot.insert(boot.end(), {0xCD, lo(z80_player_tune_start), hi(z80_player_tune_start), 0x38, 0x07, 0xFB, 0x76,
                                 0xCD, lo(z80_player_tune_frame), hi(z80_player_tune_frame), 0x30, 0xF9, 0xF3, 0x76});
        break;
    case driver::handler:
        // CALL tune_start; JR C,stop; EI; loop: HALT; JR loop; stop: DI; HALT
        boot.insert(boot.end(), {0xCD, lo(z80_player_tune_start), hi(z80_player_tune_start), 0x38, 0x04, 0xFB, 0x76,
                                 0x18, 0xFD, 0xF3, 0x76});
        break;
    }
    m.load(boot_address, boot.data(), boot.size());
}

void poke16(z80_machine& m, unsigned address, unsigned value) {
    const uint8_t b[] = {lo(value), hi(value)};
    m.load(static_cast<uint16_t>(address), b, 2);
}
unsigned peek16(const z80_machine& m, unsigned address) {
    return m.peek(static_cast<uint16_t>(address)) | m.peek(static_cast<uint16_t>(address + 1)) << 8;
}

// A tune's 14 tracks, packed by the packer.
tune_track_bytes packed_tracks(const bytes& ym) {
    const std::size_t frames = (ym.size() - 4) / streams;
    tune_track_bytes tracks;
    for (int r = 0; r < streams; ++r) {
        pack_result packed;
        EXPECT_EQ(pack_stream(ym.data() + 4 + r * frames, frames, pack_options{}, packed), pack_status::ok);
        tracks[static_cast<std::size_t>(r)] = packed.track;
    }
    return tracks;
}

// The writes of each frame, as the machine's ports gave them to the chip,
// and what the frame cost.
struct frame_seen {
    std::vector<port_write> ports;
    uint64_t t;
};

struct player_run {
    std::vector<frame_seen> frames;  // from the first HALT; the last entry is what came after it
    bool ended = false;              // the program got to its DI, HALT
    uint16_t af = 0;
    std::string fault;
};

// The player with its tracks from `tracks_at`, its blocks from `space`,
// the loop frame `loop`, run under driver `d` until it stops, or for
// `frame_limit` frames.
struct player_setup {
    machine_row row = zx128;
    driver d = driver::play_tune;
    unsigned space = z80_player_tune_image_end;
    unsigned tracks_at = tracks_address;
    unsigned loop = once;
    uint8_t chip_mixer = 0xFF;  // what register 7 reads on the ZX 128
    std::size_t frame_limit = 1000000;
    int key_from_frame = -1;  // ZX: a key down from this frame on
};

player_run run_player(const player_setup& s, const tune_track_bytes& tracks, z80_machine& m) {
    m.load(image_address, s.row.code, s.row.size);
    load_driver(m, s.d);
    unsigned at = s.tracks_at;
    for (int r = 0; r < streams; ++r) {
        const bytes& t = tracks[static_cast<std::size_t>(r)];
        m.load(static_cast<uint16_t>(at), t.data(), t.size());
        poke16(m, z80_player_tune_tracks + 4 * r, at);
        poke16(m, z80_player_tune_tracks + 4 * r + 2, static_cast<unsigned>(t.size()));
        at += static_cast<unsigned>(t.size());
    }
    poke16(m, z80_player_tune_block_space, s.space);
    poke16(m, z80_player_tune_loop, s.loop);
    // The player writes its own variables, the block addresses and the
    // port bits into its frame's code, the interrupts' setting into its
    // write routines, and the blocks; nothing of the tracks.
    m.allow_writes(z80_player_play_patched, z80_player_play_patched_end);
    m.allow_writes(z80_player_play_status, z80_player_tune_tracks);
    m.allow_writes(z80_player_tune_stream_blocks, z80_player_tune_block_space);
    m.allow_writes(z80_player_psg_ei_cpc, z80_player_psg_ei_cpc + 1u);
    m.allow_writes(z80_player_psg_ei_msx, z80_player_psg_ei_msx + 1u);
    if (s.space != 0) {
        m.allow_writes(s.space, std::min<uint32_t>(s.space + 0x4000u, z80_machine::stack_limit));
    }
    std::size_t frame = 0;
    m.set_port_reader([&](uint16_t port) -> uint8_t {
        if (s.row.machine == psg_machine::zx128 && port == 0xFFFD) return s.chip_mixer;
        if ((port & 0xFF) == zx_key_port && s.key_from_frame >= 0 &&
            frame >= static_cast<std::size_t>(s.key_from_frame))
            return 0xFE;
        return 0xFF;
    });
    player_run run;
    run.ended = m.run_frames(boot_address, 4000000000ull, [&](uint64_t t, uint64_t) {
        run.frames.push_back({m.port_writes(), t});
        m.port_writes().clear();
        if (++frame > s.frame_limit) m.stop();
    });
    run.frames.push_back({m.port_writes(), 0});
    m.port_writes().clear();
    run.ended = run.ended && run.frames.size() <= s.frame_limit + 1;
    run.af = m.reg(regAF);
    run.fault = m.fault();
    return run;
}

// The chip's registers as the writes leave them; -1 where none came yet.
struct chip_model {
    int reg[streams];
    chip_model() { std::fill(reg, reg + streams, -1); }
};

// Frame f of the YM3 file, as the chip must have it after the frame's
// writes: registers 0 to 12 holding the file's values masked to the chip's
// widths (a write the chip holds already may be left out), and register 13
// written once, masked, where its byte is not 0xFF, else not at all.
::testing::AssertionResult plays_frame(chip_model& chip, const std::vector<psg_write>& writes, const bytes& ym,
                                       std::size_t f, uint8_t port_bits) {
    const std::size_t frames = (ym.size() - 4) / streams;
    std::vector<int> shapes;
    for (const psg_write& w : writes) {
        if (w.reg >= streams) return ::testing::AssertionFailure() << "register " << int{w.reg} << " written";
        chip.reg[w.reg] = w.value;
        if (w.reg == 13) shapes.push_back(w.value);
    }
    for (int r = 0; r < streams; ++r) {
        int v = ym[4 + r * frames + f];
        if (r == 13) {
            const std::vector<int> due = v == 0xFF ? std::vector<int>{} : std::vector<int>{v & register_mask[r]};
            if (shapes != due)
                return ::testing::AssertionFailure()
                       << shapes.size() << " writes of register 13 where " << due.size() << " were due";
            continue;
        }
        v &= register_mask[r];
        if (r == 7) v |= port_bits;
        if (chip.reg[r] != v)
            return ::testing::AssertionFailure() << "register " << r << " holds " << chip.reg[r] << ", due " << v;
    }
    return ::testing::AssertionSuccess();
}

std::vector<psg_write> chip_of(const std::vector<port_write>& ports, psg_machine m) {
    std::string fault;
    std::vector<psg_write> got = chip_writes(ports, m, fault);
    EXPECT_EQ(fault, "");
    return got;
}

::testing::AssertionResult same_writes(const std::vector<psg_write>& got, const std::vector<psg_write>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " writes where " << want.size() << " were due";
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i].reg != want[i].reg || got[i].value != want[i].value) {
            return ::testing::AssertionFailure()
                   << "write " << i << ": register " << int{got[i].reg} << " = " << int{got[i].value}
                   << ", due register " << int{want[i].reg} << " = " << int{want[i].value};
        }
    }
    return ::testing::AssertionSuccess();
}

const std::vector<psg_write> silence = {{8, 0}, {9, 0}, {10, 0}};

uint8_t a_of(uint16_t af) {
    return static_cast<uint8_t>(af >> 8);
}
bool carry_of(uint16_t af) {
    return (af & 1) != 0;
}

// The frames of a run played once: before the first frame nothing is
// written (tune_start only selects register 7 on the ZX 128), then each
// frame of the file; `costs` sums them.
struct frame_costs {
    uint64_t total = 0, worst = 0;
};

void expect_frames_as_ym3(const player_run& run, const bytes& ym, psg_machine m, uint8_t port_bits, frame_costs& costs,
                          chip_model& chip) {
    const std::size_t frames = (ym.size() - 4) / streams;
    ASSERT_GE(run.frames.size(), frames + 1);
    EXPECT_TRUE(chip_of(run.frames[0].ports, m).empty());
    for (std::size_t f = 0; f < frames; ++f) {
        ASSERT_TRUE(plays_frame(chip, chip_of(run.frames[f + 1].ports, m), ym, f, port_bits)) << "frame " << f;
        costs.total += run.frames[f + 1].t;
        costs.worst = std::max(costs.worst, run.frames[f + 1].t);
    }
}

// What a frame runs of the unpacker, trk_next and every routine it calls,
// lies before trk_unpack in trkstream.asm, and is held to 640 bytes.
TEST(Z80Player, TheUnpackersFramePathFitsIn640Bytes) {
    EXPECT_LE(z80_player_trk_unpack - z80_player_trk_next, 640);
}

TEST(Z80Player, PlaysEveryExampleAsItsYm3File) {
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "envelope", "pauses", "music-shaped"}) {
        SCOPED_TRACE(example);
        const bytes ym =
            std::string(example) == "music-shaped" ? converted_music_shaped(dir) : converted_example(dir, example);
        const std::size_t frames = (ym.size() - 4) / streams;
        z80_machine m;
        const player_run run = run_player(player_setup{}, packed_tracks(ym), m);
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(run.fault, "");
        EXPECT_EQ(m.reg(regIY), system_iy);
        // The stack: the boot's call, the interrupt's return address and
        // what the player's header promises.
        EXPECT_LE(z80_machine::stack_top - m.lowest_sp(), 2 + 2 + 24);
        EXPECT_FALSE(carry_of(run.af)) << "play_tune ends with carry clear";
        EXPECT_EQ(a_of(run.af), z80_player_TRK_END);
        frame_costs costs;
        chip_model chip;
        expect_frames_as_ym3(run, ym, psg_machine::zx128, 0xC0, costs, chip);
        if (HasFatalFailure()) return;
        ASSERT_EQ(run.frames.size(), frames + 2);
        EXPECT_TRUE(same_writes(chip_of(run.frames[frames + 1].ports, psg_machine::zx128), silence))
            << "the silence, at the interrupt after the last frame";
        const double mean = static_cast<double>(costs.total) / static_cast<double>(frames);
        std::printf("%s: %zu frames; a frame %.0f T on average (%.2f %%), %llu T at worst (%.2f %%)\n", example, frames,
                    mean, 100 * mean / frame_t, static_cast<unsigned long long>(costs.worst),
                    100 * static_cast<double>(costs.worst) / frame_t);
        EXPECT_LE(static_cast<double>(costs.worst), worst_t_bound);
        EXPECT_LE(mean, mean_t_bound);
    }
}

// A tune whose bytes pass every register's width: random values with all
// 8 bits (0xFF among them, which register 13 must not write), in runs and
// repeated phrases as music has them.
bytes wide_tune(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    bytes ym = {'Y', 'M', '3', '!'};
    for (int r = 0; r < streams; ++r) {
        bytes stream;
        while (stream.size() < frames) {
            const uint8_t v = rng() % 5 == 0 ? 0xFF : static_cast<uint8_t>(rng());
            stream.insert(stream.end(), 1 + rng() % 6, v);
        }
        stream.resize(frames);
        ym.insert(ym.end(), stream.begin(), stream.end());
    }
    return ym;
}

// Every machine, under every driver, writes the masked frames through its
// own ports (on the CPC and the MSX with interrupts off at every chip
// write, which chip_writes checks), keeps register 7's port bits as the
// machine needs them, and leaves interrupts as it found them: off in the
// handler (its write to port 0FEh after tune_frame shows it).
TEST(Z80Player, EveryMachineWritesTheFramesMaskedThroughItsPorts) {
    const bytes ym = wide_tune(300, 44);
    const tune_track_bytes tracks = packed_tracks(ym);
    const std::size_t frames = 300;
    const struct {
        machine_row row;
        driver d;
        uint8_t chip_mixer, port_bits;
    } cases[] = {
        {zx128, driver::play_tune, 0xFF, 0xC0}, {zx128, driver::hook, 0x7F, 0x40},
        {zx128, driver::handler, 0xBF, 0x80},   {zx128, driver::hook, 0x3F, 0x00},
        {cpc, driver::play_tune, 0xFF, 0x00},   {cpc, driver::hook, 0xFF, 0x00},
        {cpc, driver::handler, 0xFF, 0x00},     {msx, driver::play_tune, 0xFF, 0x80},
        {msx, driver::hook, 0xFF, 0x80},        {msx, driver::handler, 0x00, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row.name) + " driver " + std::to_string(static_cast<int>(c.d)) + " mixer " +
                     std::to_string(c.chip_mixer));
        player_setup s;
        s.row = c.row;
        s.d = c.d;
        s.chip_mixer = c.chip_mixer;
        z80_machine m;
        const player_run run = run_player(s, tracks, m);
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(run.fault, "");
        frame_costs costs;
        chip_model chip;
        expect_frames_as_ym3(run, ym, c.row.machine, c.port_bits, costs, chip);
        if (HasFatalFailure()) return;
        if (c.d == driver::play_tune) {
            ASSERT_EQ(run.frames.size(), frames + 2);
            EXPECT_TRUE(same_writes(chip_of(run.frames[frames + 1].ports, c.row.machine), silence));
            EXPECT_FALSE(carry_of(run.af));
        } else {
            // The call after the last frame writes nothing and says the end.
            ASSERT_EQ(run.frames.size(), frames + 2);
            EXPECT_TRUE(chip_of(run.frames[frames + 1].ports, c.row.machine).empty());
            EXPECT_TRUE(carry_of(run.af));
            EXPECT_EQ(a_of(run.af), z80_player_TRK_END);
        }
        if (c.d == driver::handler) {
            for (const frame_seen& f : run.frames) {
                for (const port_write& w : f.ports) {
                    if ((w.port & 0xFF) == zx_key_port) {
                        ASSERT_FALSE(w.interrupts) << "tune_frame turned interrupts on";
                    }
                }
            }
        }
    }
}

// The player's run reader (trkahead.asm) on tracks made to reach each of
// its paths: count fields of 3 to 17 bits, counts of 0, the long form of
// a count of 1, repeated and empty phrases, a last run of more than 65535
// bytes past the tune's end; and each refusal decode makes in the bit
// stream. Register 11's stream is the track (the others hold one value),
// and the frames must be decode's bytes up to where decode stops; where
// it refuses, the frame there writes no register from 11 on and
// tune_frame says TRK_ERROR.
TEST(Z80Player, TheRunReaderPlaysWhatDecodeGivesAndRefusesWhereItRefuses) {
    // Codes: 0 a byte, 10 another, 110 a phrase of 3 bytes, 1110 an empty
    // phrase, 1111 a third byte.
    const std::vector<bytes> entries = {{1, 0, 0x11}, {2, 2, 0x22}, {0x83, 6, 0}, {0x84, 14, 1}, {4, 15, 0x44}};
    const std::vector<bytes> phrases = {{3, 1, 2, 3}, {0}};
    auto good_runs = [] {
        bit_writer b;
        b.bits(0, 1), b.bits(2, 2);              // 22
        b.repeat_prefix(5, 3), b.bits(0, 1);     // 11 x5
        b.repeat_prefix(0, 3), b.bits(15, 4);    // nothing
        b.repeat_prefix(1, 3), b.bits(2, 2);     // 22, the long form of 1
        b.repeat_prefix(3, 4), b.bits(6, 3);     // 1 2 3 x3
        b.repeat_prefix(7, 8), b.bits(14, 4);    // the empty phrase x7
        b.repeat_prefix(200, 9), b.bits(15, 4);  // 44 x200
        b.repeat_prefix(1000, 16), b.bits(0, 1);
        return b;
    };
    bit_writer plays = good_runs();
    plays.repeat_prefix(70000, 17), plays.bits(2, 2);  // past the end
    bit_writer too_wide = good_runs();
    too_wide.bits(0x7FFFFFFF, 31);  // 1 and 30 more: a count field of 33 bits
    bit_writer too_many = good_runs();
    too_many.repeat_prefix(0x7FFFFFF0, 31), too_many.bits(6, 3);  // 3 bytes a time: past 2147483647
    bit_writer unknown;
    unknown.repeat_prefix(20, 5), unknown.bits(0, 2), unknown.bits(0, 1), unknown.bits(3, 2);  // 0x11 x20, then 11
    bit_writer stuck;  // 0: an empty phrase, 1: a byte; zero bits after the data
    stuck.repeat_prefix(30, 5), stuck.bits(1, 1);
    const uint16_t length = 1300;
    const struct {
        const char* what;
        bytes track;
    } cases[] = {
        {"every path, then a run past the end", track_of(length, entries, phrases, plays)},
        {"a count field over 31 bits", track_of(length, entries, phrases, too_wide)},
        {"a run past 2147483647 bytes", track_of(length, entries, phrases, too_many)},
        {"a code no entry has", track_of(length, {{2, 0, 0x11}, {2, 1, 0x22}}, {}, unknown)},
        {"zero bits that decode to an empty phrase", track_of(length, {{0x81, 0, 0}, {1, 1, 0x33}}, {{0}}, stuck)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const decoded want = decode_bytes(c.track);
        const bool refused = want.status != decode_status::ok;
        const std::size_t frames = refused ? want.raw.size() : length;
        ASSERT_LE(frames, want.raw.size());
        ASSERT_LT(frames, std::size_t{length} + (refused ? 0 : 1));
        // The tune: register 11 the track, the others a value each for every frame.
        tune_track_bytes tracks;
        bytes ym = {'Y', 'M', '3', '!'};
        for (int r = 0; r < streams; ++r) {
            const uint8_t v = r == 13 ? 0xFF : static_cast<uint8_t>(r);
            bit_writer one;
            one.repeat_prefix(length, 11), one.bits(0, 1);
            tracks[static_cast<std::size_t>(r)] = r == 11 ? c.track : track_of(length, {{1, 0, v}}, {}, one);
            for (std::size_t f = 0; f < frames; ++f) ym.push_back(r == 11 ? want.raw[f] : v);
        }
        player_setup s;
        s.d = driver::hook;
        z80_machine m;
        const player_run run = run_player(s, tracks, m);
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(run.fault, "");
        frame_costs costs;
        chip_model chip;
        expect_frames_as_ym3(run, ym, psg_machine::zx128, 0xC0, costs, chip);
        if (HasFatalFailure()) return;
        ASSERT_EQ(run.frames.size(), frames + 2);
        EXPECT_TRUE(carry_of(run.af));
        EXPECT_EQ(a_of(run.af), refused ? z80_player_TRK_ERROR : z80_player_TRK_END);
        for (const psg_write& w : chip_of(run.frames[frames + 1].ports, psg_machine::zx128)) {
            EXPECT_LT(w.reg, refused ? 11 : 0) << "a write after the end";
        }
    }
}

// For a tune with loop frame L of F frames, frames F to 2F-L-1 equal
// frames L to F-1, and so on round again, with no track read twice: the
// streams' states at L are put back. A loop frame at or past the end is
// the start; 0FFFFh plays once, and each call after the end says so again.
TEST(Z80Player, LoopsFromTheLoopFrame) {
    scoped_temp_dir dir;
    const bytes ym = converted_music_shaped(dir);
    const std::size_t frames = (ym.size() - 4) / streams;
    const tune_track_bytes tracks = packed_tracks(ym);
    const struct {
        unsigned loop;
        std::size_t from;  // the frame it goes on from
    } cases[] = {{0, 0},
                 {static_cast<unsigned>(frames / 3), frames / 3},
                 {static_cast<unsigned>(frames - 1), frames - 1},
                 {static_cast<unsigned>(frames), 0},
                 {0xFFFE, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("loop frame " + std::to_string(c.loop));
        for (driver d : {driver::hook, driver::handler}) {
            player_setup s;
            s.d = d;
            s.loop = c.loop;
            s.frame_limit = frames + 2 * (frames - c.from) + 5;
            z80_machine m;
            const player_run run = run_player(s, tracks, m);
            ASSERT_EQ(run.fault, "");
            ASSERT_FALSE(run.ended) << "a looping tune plays on";
            frame_costs costs;
            chip_model chip;
            expect_frames_as_ym3(run, ym, psg_machine::zx128, 0xC0, costs, chip);
            if (HasFatalFailure()) return;
            for (std::size_t f = frames; f + 1 < run.frames.size() - 1; ++f) {
                const std::size_t due = c.from + (f - frames) % (frames - c.from);
                ASSERT_TRUE(plays_frame(chip, chip_of(run.frames[f + 1].ports, psg_machine::zx128), ym, due, 0xC0))
                    << "frame " << f << ", due as frame " << due;
            }
            // What the frames that keep and put back the states cost.
            uint64_t worst = 0;
            for (std::size_t f = 1; f + 1 < run.frames.size(); ++f) worst = std::max(worst, run.frames[f].t);
            std::printf("loop frame %u: the worst frame %llu T, %llu T in the first time through\n", c.loop,
                        static_cast<unsigned long long>(worst), static_cast<unsigned long long>(costs.worst));
            EXPECT_LE(worst, loop_worst_t_bound) << "the frames that keep and put back the states";
        }
    }
    // Once: the end, and the same again at the next call.
    player_setup s;
    s.d = driver::hook;
    z80_machine m;
    const player_run run = run_player(s, tracks, m);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(carry_of(run.af));
    EXPECT_EQ(a_of(run.af), z80_player_TRK_END);
    EXPECT_EQ(run.frames.size(), frames + 2);
    z80_registers r;
    ASSERT_TRUE(m.call(z80_player_tune_frame, r, 100000));
    EXPECT_TRUE(carry_of(r.af));
    EXPECT_EQ(a_of(r.af), z80_player_TRK_END);
    EXPECT_TRUE(chip_of(m.port_writes(), psg_machine::zx128).empty());
}

// The coder's mistake: ORG, include player128.asm, then include tune.asm
// puts the tune where the blocks would go. The blocks' place has no
// default, and play_tune refuses with carry set and TUNE_LAYOUT every
// block that would lie over a track or the player, before the music,
// writing only the silence; a layout that fits exactly plays.
TEST(Z80Player, RefusesBlocksOverTheTuneOrThePlayer) {
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "pauses");
    const tune_track_bytes tracks = packed_tracks(ym);
    std::size_t track_bytes = 0;
    for (const bytes& t : tracks) track_bytes += t.size();
    // What the blocks take, from a run with room to spare. Each block's
    // tables start on a 4-byte boundary, so the places tried below keep
    // the measured place's alignment.
    constexpr unsigned measured_at = 0x9000;
    unsigned blocks = 0;
    {
        player_setup s;
        s.space = measured_at;
        z80_machine m;
        ASSERT_TRUE(run_player(s, tracks, m).ended);
        blocks = peek16(m, z80_player_tune_stream_saves + 2 * 13) + z80_player_TUNE_SAVE_SIZE - measured_at;
    }
    // Blocks from a 4-byte boundary that end 1 to 4 bytes into the player.
    const unsigned into_player = (image_address + 4 - blocks) & ~3u;
    const struct {
        const char* what;
        unsigned space, tracks_at;
        bool plays;
    } cases[] = {
        {"no place given", 0, tracks_address, false},
        {"the tune right after the player, the blocks there too", z80_player_tune_image_end, z80_player_tune_image_end,
         false},
        {"the last block's kept state reaching the tracks", measured_at, measured_at + blocks - 1, false},
        {"the blocks ending where the tracks start", measured_at, measured_at + blocks, true},
        {"the blocks over the player", z80_player_tune_frame, tracks_address, false},
        {"the blocks before the player, reaching into it", into_player, tracks_address, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.tracks_at + track_bytes, 0xFF00u);
        player_setup s;
        s.space = c.space;
        s.tracks_at = c.tracks_at;
        z80_machine m;
        const player_run run = run_player(s, tracks, m);
        ASSERT_TRUE(run.ended);
        if (c.plays) {
            EXPECT_EQ(run.fault, "");
            EXPECT_FALSE(carry_of(run.af));
            EXPECT_EQ(run.frames.size(), (ym.size() - 4) / streams + 2);
            continue;
        }
        EXPECT_TRUE(carry_of(run.af));
        EXPECT_EQ(a_of(run.af), z80_player_TUNE_LAYOUT);
        ASSERT_EQ(run.frames.size(), 1u) << "no frame played";
        EXPECT_TRUE(same_writes(chip_of(run.frames[0].ports, psg_machine::zx128), silence));
    }
}

// tune_frame called before tune_start writes nothing, to the chip or to
// memory, and says so with carry set and TUNE_LAYOUT.
TEST(Z80Player, TuneFrameBeforeTuneStartDoesNothing) {
    for (const machine_row& row : {zx128, cpc, msx}) {
        SCOPED_TRACE(row.name);
        z80_machine m;
        m.load(image_address, row.code, row.size);
        z80_registers r;
        ASSERT_TRUE(m.call(z80_player_tune_frame, r, 100000));
        EXPECT_EQ(m.fault(), "") << "no write outside the stack";
        EXPECT_TRUE(m.port_writes().empty());
        EXPECT_TRUE(carry_of(r.af));
        EXPECT_EQ(a_of(r.af), z80_player_TUNE_LAYOUT);
    }
}

// The tape's blocks: flag and bytes, each checked against its XOR.
std::vector<std::pair<uint8_t, bytes>> tape_blocks(const bytes& tap) {
    std::vector<std::pair<uint8_t, bytes>> blocks;
    for (std::size_t at = 0; at + 2 <= tap.size();) {
        const std::size_t length = tap[at] | std::size_t{tap[at + 1]} << 8;
        EXPECT_GE(length, 2u);
        EXPECT_LE(at + 2 + length, tap.size());
        if (length < 2 || at + 2 + length > tap.size()) break;
        uint8_t check = 0;
        for (std::size_t i = at + 2; i < at + 2 + length; ++i) check ^= tap[i];
        EXPECT_EQ(check, 0) << "block " << blocks.size();
        blocks.push_back({tap[at + 2], bytes(tap.begin() + static_cast<long>(at + 3),
                                             tap.begin() + static_cast<long>(at + 1 + length))});
        at += 2 + length;
    }
    return blocks;
}

uint16_t le16(const bytes& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The tape's code block run as USR runs it: loaded at 32768 after a
// program that sets IM 1 and the ROM's IY, with an IM 1 handler that marks
// port 0FEh (so that a test sees it ran), keys down at the frames given.
struct tape_run {
    player_run run;
    uint16_t bc = 0, iy = 0, i = 0, im = 0;
    bool rom_handler_ran = false, interrupt_taken = false;
    bool table_kept = true;
};

tape_run run_tape(const bytes& code, const std::vector<std::pair<int, int>>& keys_down, int offer_interrupt_at = -1) {
    z80_machine m;
    m.load(image_address, code.data(), code.size());
    const uint8_t mark[] = {0xD3, zx_key_port, 0xFB, 0xC9};  // OUT (0FEh),A; EI; RET
    m.load(interrupt_address, mark, sizeof mark);
    const uint8_t boot[] = {0xED, 0x56, 0xFD, 0x21, lo(system_iy), hi(system_iy), 0xCD, 0x00, 0x80, 0xF3, 0x76};
    m.load(boot_address, boot, sizeof boot);
    // Its own memory only: the code, the tracks, the blocks, the IM 2
    // handler and table; nothing of BASIC's below 32768.
    m.allow_writes(0x8000, 0xFF01);
    std::size_t frame = 0;
    m.set_port_reader([&](uint16_t port) -> uint8_t {
        if ((port & 0xFF) != zx_key_port) return 0xFF;
        for (const auto& k : keys_down) {
            if (frame >= static_cast<std::size_t>(k.first) && frame < static_cast<std::size_t>(k.second)) return 0xFE;
        }
        return 0xFF;
    });
    if (offer_interrupt_at >= 0) m.offer_interrupt_at(static_cast<uint16_t>(offer_interrupt_at));
    tape_run t;
    t.run.ended = m.run_frames(boot_address, 4000000000ull, [&](uint64_t time, uint64_t) {
        t.run.frames.push_back({m.port_writes(), time});
        m.port_writes().clear();
        ++frame;
    });
    t.run.frames.push_back({m.port_writes(), 0});
    t.run.fault = m.fault();
    for (const frame_seen& f : t.run.frames) {
        for (const port_write& w : f.ports) t.rom_handler_ran = t.rom_handler_ran || (w.port & 0xFF) == zx_key_port;
    }
    t.bc = m.reg(regBC);
    t.iy = m.reg(regIY);
    t.i = m.reg(regI);
    t.im = m.reg(regIM);
    t.interrupt_taken = m.interrupt_taken();
    for (uint32_t a = 0xFE00; a <= 0xFF00; ++a) t.table_kept = t.table_kept && m.peek(static_cast<uint16_t>(a)) == 0xFD;
    return t;
}

// Back in BASIC as it was: USR's value, IY, I and IM as the ROM keeps them,
// the ROM's handler never run, the chip silent.
void expect_back_in_basic(const tape_run& t, uint16_t usr) {
    ASSERT_TRUE(t.run.ended);
    EXPECT_EQ(t.run.fault, "");
    EXPECT_EQ(t.bc, usr);
    EXPECT_EQ(t.iy, system_iy);
    EXPECT_EQ(t.i, 0x3F);
    EXPECT_EQ(t.im, 1);
    EXPECT_FALSE(t.rom_handler_ran) << "the ROM's IM 1 handler ran";
    EXPECT_TRUE(t.table_kept);
    ASSERT_FALSE(t.run.frames.empty());
    const std::vector<port_write>& last = t.run.frames.back().ports;
    const std::vector<psg_write> chip = chip_of(last, psg_machine::zx128);
    ASSERT_GE(chip.size(), 3u);
    EXPECT_TRUE(same_writes(std::vector<psg_write>(chip.end() - 3, chip.end()), silence)) << "the silence last";
}

// trackpack -tap: a BASIC loader, and a code block that the ROM's loader
// puts at 32768; run from there as USR runs it, it plays the tune as its
// YM3 file with its own IM 2 table, then from the start again, until a key
// that is pressed after every key was up (the one held as it starts does
// not count), then ends in silence and returns to BASIC as it found it.
TEST(Z80Tape, TheTapePlaysEveryExampleUntilAKeyAndReturnsToBasic) {
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        SCOPED_TRACE(example);
        const bytes ym = converted_example(dir, example);
        const std::size_t frames = (ym.size() - 4) / streams;
        const run_result run = run_program(TRACKPACK_BINARY, {"-tap", "t.ym", "t.tap"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto blocks = tape_blocks(read_file(dir.file("t.tap")));
        ASSERT_EQ(blocks.size(), 4u);
        const bytes& program_header = blocks[0].second;
        const bytes& code_header = blocks[2].second;
        ASSERT_EQ(blocks[0].first, 0x00);
        ASSERT_EQ(program_header.size(), 17u);
        EXPECT_EQ(program_header[0], 0) << "a BASIC program";
        EXPECT_EQ(std::string(program_header.begin() + 1, program_header.begin() + 11), "t         ");
        EXPECT_EQ(le16(program_header, 11), blocks[1].second.size());
        EXPECT_EQ(le16(program_header, 13), 10) << "it starts at line 10";
        EXPECT_EQ(le16(program_header, 15), blocks[1].second.size()) << "no variables";
        // 10 CLEAR 32767: LOAD "" CODE: RANDOMIZE USR 32768, each number in
        // its digits and its 5-byte form.
        const bytes line = {0x00, 0x0A, 32,   0,   0xFD, '3',  '2', '7', '6',  '7',  0x0E, 0,
                            0,    0xFF, 0x7F, 0,   ':',  0xEF, '"', '"', 0xAF, ':',  0xF9, 0xC0,
                            '3',  '2',  '7',  '6', '8',  0x0E, 0,   0,   0x00, 0x80, 0,    0x0D};
        EXPECT_EQ(blocks[1].first, 0xFF);
        EXPECT_EQ(blocks[1].second, line);
        ASSERT_EQ(code_header.size(), 17u);
        EXPECT_EQ(code_header[0], 3) << "code";
        const bytes& code = blocks[3].second;
        EXPECT_EQ(le16(code_header, 11), code.size());
        EXPECT_EQ(le16(code_header, 13), 0x8000) << "loaded at 32768";
        ASSERT_GT(code.size(), sizeof z80_tape_code);

        // The key of RUN held for 3 frames, then one pressed half way
        // through the second time round.
        const int key_at = static_cast<int>(frames + frames / 2);
        const tape_run t = run_tape(code, {{0, 3}, {key_at, key_at + 1000000}});
        expect_back_in_basic(t, 0);
        if (HasFatalFailure()) return;
        frame_costs costs;
        chip_model chip;
        expect_frames_as_ym3(t.run, ym, psg_machine::zx128, 0xC0, costs, chip);
        if (HasFatalFailure()) return;
        // The frames after the end, from the start again, up to the key:
        // the frame after which it is seen is the last, the silence after
        // it, and no HALT between.
        ASSERT_EQ(t.run.frames.size(), static_cast<std::size_t>(key_at) + 1);
        for (std::size_t f = frames; f + 1 < static_cast<std::size_t>(key_at); ++f) {
            ASSERT_TRUE(plays_frame(chip, chip_of(t.run.frames[f + 1].ports, psg_machine::zx128), ym, f - frames, 0xC0))
                << "frame " << f;
        }
        std::printf("%s: the tape's frames take %.0f T on average, %llu T at worst\n", example,
                    static_cast<double>(costs.total) / static_cast<double>(frames),
                    static_cast<unsigned long long>(costs.worst));
    }
}

// The tape's code block as tape_of makes it, for a tune's tracks.
bytes tape_code(const tune_track_bytes& tracks, std::size_t loop, bool play_once) {
    tape_layout layout;
    const bytes tap = tape_of(tracks, "t", loop, play_once, layout);
    EXPECT_TRUE(layout.fits());
    const auto blocks = tape_blocks(tap);
    EXPECT_EQ(blocks.size(), 4u);
    return blocks.size() == 4 ? blocks[3].second : bytes{};
}

// tape_of's loop frame and play-once mode, in the code block: a loop from
// frame L goes on from L; once, the tape ends after the last frame with
// USR 0 and no key.
TEST(Z80Tape, TheTapeLoopsFromItsLoopFrameOrPlaysOnce) {
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "envelope");
    const std::size_t frames = (ym.size() - 4) / streams;
    const tune_track_bytes tracks = packed_tracks(ym);
    {
        const tape_run t = run_tape(tape_code(tracks, 0, true), {});
        expect_back_in_basic(t, 0);
        EXPECT_EQ(t.run.frames.size(), frames + 2) << "the first HALT, the frames, the end with the silence";
        frame_costs costs;
        chip_model chip;
        expect_frames_as_ym3(t.run, ym, psg_machine::zx128, 0xC0, costs, chip);
    }
    const std::size_t loop = frames / 2;
    const int key_at = static_cast<int>(frames + 2 * (frames - loop) + 7);
    const tape_run t = run_tape(tape_code(tracks, loop, false), {{key_at, key_at + 1000000}});
    expect_back_in_basic(t, 0);
    frame_costs costs;
    chip_model chip;
    expect_frames_as_ym3(t.run, ym, psg_machine::zx128, 0xC0, costs, chip);
    if (HasFatalFailure()) return;
    ASSERT_EQ(t.run.frames.size(), static_cast<std::size_t>(key_at) + 1);
    for (std::size_t f = frames; f + 1 < static_cast<std::size_t>(key_at); ++f) {
        const std::size_t due = loop + (f - frames) % (frames - loop);
        ASSERT_TRUE(plays_frame(chip, chip_of(t.run.frames[f + 1].ports, psg_machine::zx128), ym, due, 0xC0))
            << "frame " << f;
    }
}

// A tape whose track is refused, run to its end: USR 1 in BC, the chip
// silent, I and IM as the ROM keeps them; where the mapper is refused,
// before any frame, and where the bit stream is, in the middle of the tune.
TEST(Z80Tape, ARefusedTrackReturnsUsr1InSilence) {
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "pauses");
    const std::size_t frames = (ym.size() - 4) / streams;
    tune_track_bytes bad_mapper = packed_tracks(ym);
    bad_mapper[5][4] = 0xFF;  // the first entry's code: decode refuses a code of 255
    // A bit stream that holds 20 bytes of a run, then a code no entry has.
    bit_writer b;
    b.repeat_prefix(20, 5), b.bits(0, 1), b.bits(0, 1), b.bits(1, 1);
    tune_track_bytes bad_bits = packed_tracks(ym);
    bad_bits[9] = track_of(static_cast<uint16_t>(frames), {{1, 0, 0x0C}}, {}, b);
    const struct {
        const char* what;
        const tune_track_bytes& tracks;
        std::size_t frames_played;
    } cases[] = {{"the mapper", bad_mapper, 0}, {"the bit stream", bad_bits, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tape_run t = run_tape(tape_code(c.tracks, 0, false), {});
        expect_back_in_basic(t, 1);
        if (c.frames_played == 0) {
            EXPECT_EQ(t.run.frames.size(), 1u) << "refused before the first HALT";
        } else {
            // The frames before, then the one where stream 9 is refused
            // (no register from 9 on written), and the silence in it.
            ASSERT_EQ(t.run.frames.size(), c.frames_played + 2);
            const std::vector<psg_write> chip = chip_of(t.run.frames[c.frames_played + 1].ports, psg_machine::zx128);
            ASSERT_GE(chip.size(), 3u);
            for (std::size_t i = 0; i + 3 < chip.size(); ++i) EXPECT_LT(chip[i].reg, 9) << "write " << i;
            EXPECT_TRUE(same_writes(std::vector<psg_write>(chip.end() - 3, chip.end()), silence));
        }
    }
}

// No interrupt can come between the tape's putting back the ROM's I and
// its IM 1 (with IM 2 it would take its vector from the ROM): the CPU
// refuses one offered there.
TEST(Z80Tape, NoInterruptWhileIAndImArePutBack) {
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "pauses");
    const tape_run t = run_tape(tape_code(packed_tracks(ym), 0, true), {}, z80_tape_tape_rom_i);
    expect_back_in_basic(t, 0);
    EXPECT_FALSE(t.interrupt_taken);
}

}  // namespace
