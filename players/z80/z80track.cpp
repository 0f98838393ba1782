// z80track -tune DIR [-loop L]: what each frame of a whole tune costs (see
// below).
// z80track [-whole] TRACK OUT: unpacks a packed track with the shipped Z80
// routine, run in an emulated Z80, and writes the bytes it gives to OUT;
// the same bytes decode writes to out_int.bin. With -whole the bytes come
// from trk_unpack into a buffer, a buffer's room at a time, rather than a
// call of trk_next each; with -refills, trk_refill gives the byte where a
// player would call it, and its flags are listed. Status 0 when the track ends, 1 when
// the routine refuses it (where decode refuses it), 2 when the run itself
// fails: a file, a track too large for the machine's memory, a write
// outside the routine's areas, IX, IY or the alternate registers changed,
// a call that does not return.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "z80_machine.hpp"
#include "z80_player.hpp"
#include "z80_stream.hpp"

namespace {

// Where things lie in the machine's 64 KB.
constexpr uint16_t code_address = 0x8000;  // where the routine was assembled
constexpr uint16_t track_address = 0x0100;
constexpr uint16_t track_room = 0x7E00;  // bytes, up to the routine
constexpr uint16_t block_address = 0xA000;
constexpr uint16_t unpack_address = 0xC000;  // trk_unpack's buffer, up to the stack
constexpr uint16_t unpack_room = 0x3F00;
constexpr uint16_t kept_ix = 0x5A3C, kept_iy = 0x5C3A;  // IX and IY as a player holds them
constexpr uint64_t call_limit = 50000000;               // T states a call may take before it counts as hung
// Stack bytes: the return address and what the routine's header promises,
// 16 and, for trk_unpack, 8 more.
constexpr unsigned stack_promised = 2 + 16, unpack_stack_promised = 2 + 16 + 8;
constexpr uint64_t output_limit = 1u << 24;  // bytes; no test track comes near it

static_assert(z80_stream_trk_code_end - code_address == sizeof z80_stream_code, "the routine's bytes");

int fail(const char* name, const char* cause) {
    std::fprintf(stderr, "z80track: %s: %s\n", name, cause);
    return 2;
}

bool carry(const z80_registers& r) {
    return (r.af & 0x01) != 0;
}
uint8_t a_of(const z80_registers& r) {
    return static_cast<uint8_t>(r.af >> 8);
}

constexpr int go_on = -1;  // a step's result when the run goes on

// Reads TRACK, at most one byte past what fits: /dev/zero is not read whole.
int read_track(const char* name, std::vector<uint8_t>& track) {
    FILE* in = std::fopen(name, "rb");
    if (!in) return fail(name, "cannot be opened");
    uint8_t chunk[4096];
    std::size_t got;
    while (track.size() <= track_room && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        track.insert(track.end(), chunk, chunk + got);
    const bool bad = std::ferror(in) != 0;
    std::fclose(in);
    if (bad) return fail(name, "cannot be read");
    if (track.size() > track_room) return fail(name, "too large for the emulated machine's memory");
    return go_on;
}

// One run of the routine on one track, and what it measured.
struct track_run {
    const char* name = "";
    z80_machine machine;
    z80_registers r;
    uint64_t init_t = 0, total_t = 0, worst_t = 0;
    unsigned stack_used = 0, block_bytes = 0;
    std::vector<uint8_t> out;
    int status = 1;  // 0 ended, 1 refused

    // Registers for a call with HL set, IX and IY as a player holds them.
    void set_call(uint16_t hl) {
        r = z80_registers{};
        r.hl = hl;
        r.ix = kept_ix;
        r.iy = kept_iy;
    }
    // Calls the routine and holds it to its rules: go_on, or the failure
    // that ends the run.
    int call(uint16_t entry, uint64_t limit, const char* what) {
        if (!machine.call(entry, r, limit)) return fail(name, (std::string(what) + " does not return").c_str());
        if (!machine.fault().empty()) return fail(name, machine.fault().c_str());
        if (r.ix != kept_ix || r.iy != kept_iy) return fail(name, "IX or IY changed");
        const unsigned used = z80_machine::stack_top - machine.lowest_sp();
        if (used > stack_used) stack_used = used;
        return go_on;
    }
    // A call that ended with carry set: its status kept, or an unknown one's failure.
    int ended(const char* what) {
        status = a_of(r) == z80_stream_TRK_END ? 0 : 1;
        if (a_of(r) != z80_stream_TRK_END && a_of(r) != z80_stream_TRK_ERROR)
            return fail(name, (std::string(what) + " gave an unknown status").c_str());
        return go_on;
    }
};

// trk_init on the track; `ready` when it took the track.
int start_stream(track_run& run, const std::vector<uint8_t>& track, bool& ready) {
    run.machine.load(code_address, z80_stream_code, sizeof z80_stream_code);
    run.machine.load(track_address, track.data(), track.size());
    run.machine.allow_writes(block_address, block_address + z80_stream_TRK_BLOCK_MAX);
    run.set_call(track_address);
    run.r.bc = static_cast<uint16_t>(track.size());
    run.r.de = block_address;
    const int called = run.call(z80_stream_trk_init, call_limit, "trk_init");
    if (called != go_on) return called;
    run.init_t = run.machine.last_t();
    ready = !carry(run.r);
    if (!ready) return a_of(run.r) == z80_stream_TRK_ERROR ? go_on : fail(run.name, "trk_init gave an unknown status");
    // From here on only the block as init laid it out may change.
    const uint16_t block_end = run.r.de;
    run.block_bytes = static_cast<unsigned>(block_end - block_address);
    run.machine.clear_allowed_writes();
    run.machine.allow_writes(block_address, block_end);
    run.machine.allow_writes(unpack_address, unpack_address + unpack_room);
    return go_on;
}

// The whole-track form: trk_unpack a buffer's room at a time.
int unpack_whole(track_run& run) {
    for (;;) {
        run.set_call(block_address);
        run.r.de = unpack_address;
        run.r.bc = unpack_room;
        const int called = run.call(z80_stream_trk_unpack, 1000 * call_limit, "trk_unpack");
        if (called != go_on) return called;
        if (run.r.de < unpack_address || run.r.de - unpack_address + run.r.bc != unpack_room) {
            return fail(run.name, "trk_unpack's DE and BC do not add up");
        }
        for (uint16_t a = unpack_address; a < run.r.de; ++a) run.out.push_back(run.machine.peek(a));
        run.total_t += run.machine.last_t();
        if (run.out.size() > output_limit) return fail(run.name, "more output than a test track gives");
        if (carry(run.r)) return run.ended("trk_unpack");
        if (run.r.bc != 0) return fail(run.name, "trk_unpack stopped with room left and no status");
    }
}

// A count of the state (TS_FCB, TS_FCP) that trk_next finds spent: 0, or
// below 0 once a player has taken it past.
bool spent(uint8_t count) {
    return count == 0 || count > 0x80;
}

// The streaming form: a call of trk_next for each byte. Z80_CALLS in the
// environment lists each call's T states on standard error. With
// `refills`, where both of the state's counts are spent the byte comes
// from trk_refill instead, as a player that takes the bytes of runs itself
// calls it, and each such call is listed on standard output: the byte's
// index and the flags trk_refill gives in B.
int next_bytes(track_run& run, bool refills) {
    const bool list_calls = std::getenv("Z80_CALLS") != nullptr;
    for (;;) {
        run.set_call(block_address);
        const bool refill = refills && spent(run.machine.peek(block_address + z80_stream_TS_FCB)) &&
                            spent(run.machine.peek(block_address + z80_stream_TS_FCP));
        if (refill) {
            // trk_refill's entry: both counts 0, as trk_next leaves them.
            const uint8_t zero = 0;
            run.machine.load(block_address + z80_stream_TS_FCB, &zero, 1);
            run.machine.load(block_address + z80_stream_TS_FCP, &zero, 1);
        }
        const int called = refill ? run.call(z80_stream_trk_refill, call_limit, "trk_refill")
                                  : run.call(z80_stream_trk_next, call_limit, "trk_next");
        if (refill && !carry(run.r))
            std::printf("refill %zu B %u\n", run.out.size(), static_cast<unsigned>(run.r.bc >> 8));
        if (called != go_on) return called;
        if (carry(run.r)) return run.ended("trk_next");
        const uint64_t t = run.machine.last_t();
        if (list_calls) std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(t));
        run.total_t += t;
        if (t > run.worst_t) run.worst_t = t;
        run.out.push_back(a_of(run.r));
        if (run.out.size() > output_limit) return fail(run.name, "more output than a test track gives");
    }
}

int write_output(const char* name, const std::vector<uint8_t>& out) {
    FILE* file = std::fopen(name, "wb");
    if (!file) return fail(name, "cannot be created");
    const bool written = out.empty() || std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (std::fclose(file) != 0 || !written) return fail(name, "cannot be written");
    return go_on;
}

// The figures, and the stack held to what the routine's header promises.
int report(const track_run& run, bool whole) {
    const std::size_t bytes = run.out.size();
    std::printf("bytes %zu\n", bytes);
    std::printf("init T %llu\n", static_cast<unsigned long long>(run.init_t));
    std::printf("T per byte mean %.1f worst %llu\n", bytes == 0 ? 0.0 : static_cast<double>(run.total_t) / bytes,
                static_cast<unsigned long long>(run.worst_t));
    std::printf("block bytes %u\n", run.block_bytes);
    std::printf("stack bytes %u\n", run.stack_used);
    if (run.stack_used > (whole ? unpack_stack_promised : stack_promised)) {
        return fail(run.name, "more stack used than the routine says");
    }
    std::printf("%s\n", run.status == 0 ? "ended" : "refused");
    return run.status;
}

// -tune DIR: the 14 tracks r0.trk to r13.trk that trackpack -tune wrote,
// played by player128.asm as on a ZX Spectrum 128, IM 1 with a handler
// that returns at once; prints the T states of a frame, from the
// interrupt to the next HALT with the port writes, on average and at
// worst (the tests check what the player writes). With -loop L the tune
// goes on from frame L after its last, as a looping tune does, for one
// more pass, so that the frames that keep the streams' states at the loop
// frame and put them back at the end are counted too.
constexpr uint16_t tune_code_address = 0x8000;  // where the player was assembled
constexpr uint16_t tune_boot = 0x0040, tune_tracks_address = 0x0100;
constexpr double spectrum_frame_t = 70908;

int play_tune_dir(const std::string& dir, long loop) {
    static_assert(z80_player_tune_image == tune_code_address, "the player's origin");
    z80_machine machine;
    machine.load(tune_code_address, z80_player_code, sizeof z80_player_code);
    const uint8_t handler[] = {0xFB, 0xC9};  // EI; RET
    machine.load(0x0038, handler, sizeof handler);
    const uint8_t boot[] = {0xED, 0x56, 0xCD, z80_player_play_tune & 0xFF, z80_player_play_tune >> 8, 0xF3, 0x76};
    machine.load(tune_boot, boot, sizeof boot);
    uint32_t at = tune_tracks_address;
    std::size_t tune_frames = 0xFFFF;  // the shortest track's length
    for (int r = 0; r < 14; ++r) {
        const std::string name = dir + "/r" + std::to_string(r) + ".trk";
        std::vector<uint8_t> track;
        const int step = read_track(name.c_str(), track);
        if (step != go_on) return step;
        if (at + track.size() > tune_code_address) return fail(name.c_str(), "the tracks do not fit below the player");
        machine.load(static_cast<uint16_t>(at), track.data(), track.size());
        if (track.size() >= 2) tune_frames = std::min<std::size_t>(tune_frames, track[0] << 8 | track[1]);
        const uint8_t row[] = {static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                               static_cast<uint8_t>(track.size()), static_cast<uint8_t>(track.size() >> 8)};
        machine.load(static_cast<uint16_t>(z80_player_tune_tracks + 4 * r), row, sizeof row);
        at += static_cast<uint32_t>(track.size());
    }
    // The blocks from the end of the player's image.
    const uint8_t space[] = {z80_player_tune_image_end & 0xFF, z80_player_tune_image_end >> 8};
    machine.load(z80_player_tune_block_space, space, sizeof space);
    machine.allow_writes(z80_player_play_patched, z80_player_play_patched_end);
    machine.allow_writes(z80_player_play_status, z80_player_tune_block_space);
    machine.allow_writes(z80_player_psg_ei_cpc, z80_player_psg_ei_cpc + 1);
    machine.allow_writes(z80_player_psg_ei_msx, z80_player_psg_ei_msx + 1);
    machine.allow_writes(z80_player_play_port_bits, z80_player_play_port_bits + 2);
    machine.allow_writes(z80_player_tune_image_end, z80_machine::stack_limit);
    // Looping, the run stops after the pass from the loop frame; the first
    // HALT comes before the music.
    const bool loops = loop >= 0 && static_cast<std::size_t>(loop) < tune_frames;
    const std::size_t played = loops ? 2 * tune_frames - static_cast<std::size_t>(loop) : 0;
    if (loops) {
        const uint8_t frame[] = {static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)};
        machine.load(z80_player_tune_loop, frame, sizeof frame);
    }
    std::vector<uint64_t> frames;
    // Z80_RANGE=BEGIN:END (hex): the T states spent at instructions in
    // that range of the player, each frame; Z80_FRAMES: every frame's
    // figures on standard error. For finding where a frame's time goes.
    std::vector<uint64_t> in_range;
    const char* range = std::getenv("Z80_RANGE");
    bool ranged = false;
    if (range) {
        char* colon = nullptr;
        char* end = nullptr;
        const unsigned long begin = std::strtoul(range, &colon, 16);
        const unsigned long until = *colon == ':' ? std::strtoul(colon + 1, &end, 16) : 0;
        ranged = end && end != colon + 1 && *end == '\0' && begin <= 0xFFFF && until <= 0xFFFF;
        if (ranged) machine.measure_range(static_cast<uint16_t>(begin), static_cast<uint16_t>(until));
    }
    const auto on_frame = [&](uint64_t t, uint64_t measured) {
        frames.push_back(t);
        in_range.push_back(measured);
        if (loops && frames.size() == played + 1) machine.stop();
    };
    if (!machine.run_frames(tune_boot, 20000000000ull, on_frame) && !loops)
        return fail(dir.c_str(), "the tune does not end");
    if (!machine.fault().empty()) return fail(dir.c_str(), machine.fault().c_str());
    // The first HALT comes before the music, the last frame is the silence.
    if (frames.size() < 2) return fail(dir.c_str(), "no frame played");
    uint64_t total = 0, worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t f = 1; f < frames.size(); ++f) {
        total += frames[f];
        if (frames[f] > worst) worst = frames[f], worst_at = f - 1;
    }
    const double count = static_cast<double>(frames.size() - 1);
    std::printf("frames %zu\n", frames.size() - 1);
    if (std::getenv("Z80_FRAMES")) {
        for (std::size_t f = 1; f < frames.size(); ++f)
            std::fprintf(stderr, "frame %zu T %llu in range %llu\n", f - 1, static_cast<unsigned long long>(frames[f]),
                         static_cast<unsigned long long>(in_range[f]));
    }
    if (ranged) {
        uint64_t spent = 0;
        for (std::size_t f = 1; f < in_range.size(); ++f) spent += in_range[f];
        std::printf("T in range per frame mean %.0f\n", static_cast<double>(spent) / count);
    }
    std::printf("T per frame mean %.0f (%.2f %%) worst %llu (%.2f %%) in frame %zu\n",
                static_cast<double>(total) / count, 100.0 * static_cast<double>(total) / count / spectrum_frame_t,
                static_cast<unsigned long long>(worst), 100.0 * static_cast<double>(worst) / spectrum_frame_t,
                worst_at);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "-tune") return play_tune_dir(argv[2], -1);
    if (argc == 5 && std::string(argv[1]) == "-tune" && std::string(argv[3]) == "-loop")
        return play_tune_dir(argv[2], std::strtol(argv[4], nullptr, 10));
    const bool whole = argc > 1 && std::string(argv[1]) == "-whole";
    const bool refills = argc > 1 && std::string(argv[1]) == "-refills";
    if (whole || refills) --argc, ++argv;
    if (argc != 3) {
        std::fprintf(stderr, "usage: z80track [-whole | -refills] TRACK OUT, or z80track -tune DIR [-loop L]\n");
        return 2;
    }
    std::vector<uint8_t> track;
    int step = read_track(argv[1], track);
    if (step != go_on) return step;
    track_run run;
    run.name = argv[1];
    bool ready = false;
    step = start_stream(run, track, ready);
    if (step == go_on && ready) step = whole ? unpack_whole(run) : next_bytes(run, refills);
    if (step != go_on) return step;
    step = write_output(argv[2], run.out);
    if (step != go_on) return step;
    return report(run, whole);
}
