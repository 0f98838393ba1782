#include "st_program.hpp"

#include <cmath>
#include <cstdio>

#ifdef TONVEX_HAVE_ST_PLAYER
#include "m68k_st.hpp"
#include "sndh_file.hpp"
#endif

namespace {

constexpr double mfp_clock = 2457600;  // Hz
constexpr unsigned vbl_rate = 50;
// Timer A's prescalers, by their control byte (1 to 7).
constexpr unsigned prescalers[] = {4, 10, 16, 50, 64, 100, 200};

[[maybe_unused]] void put_be(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bool st_clock_for(unsigned rate, st_clock& clock) {
    clock = {};
    if (rate == 0) return false;
    double best = 1;  // the relative error
    for (unsigned code = 1; code <= 7; ++code) {
        const double ticks = mfp_clock / prescalers[code - 1];
        const long count = std::lround(ticks / rate);
        if (count < 1 || count > 256) continue;
        const double got = ticks / static_cast<double>(count);
        const double error = std::fabs(got - rate) / rate;
        if (error < best) {
            best = error;
            clock = {rate == vbl_rate, static_cast<uint8_t>(code), static_cast<unsigned>(count), got};
        }
    }
    return clock.control != 0 && best <= 0.01;
}

#ifdef TONVEX_HAVE_ST_PLAYER

bool have_st_player() {
    return true;
}

std::vector<uint8_t> st_program_of(const tune_track_bytes& tracks, const st_clock& clock, std::size_t loop_frame,
                                   bool play_once) {
    std::vector<uint8_t> text(m68k_st_code, m68k_st_code + m68k_st_st_tune);
    text.push_back(clock.vbl ? 1 : 0);
    text.push_back(clock.control);
    text.push_back(static_cast<uint8_t>(clock.count));  // 256 is 0
    text.push_back(play_once ? 1 : 0);
    put_be(text, static_cast<uint32_t>(loop_frame), 4);
    uint32_t offset = 8 + 8 * static_cast<uint32_t>(tracks.size());
    for (const std::vector<uint8_t>& track : tracks) {
        put_be(text, offset, 4);
        put_be(text, static_cast<uint32_t>(track.size()), 4);
        offset += static_cast<uint32_t>(track.size());
    }
    for (const std::vector<uint8_t>& track : tracks) text.insert(text.end(), track.begin(), track.end());
    if (text.size() % 2) text.push_back(0);
    // The variables, then the frame routine's state space: its own, then
    // each stream's block as large as its track needs.
    std::size_t state = m68k_st_F_FIRST_BLOCK;
    for (const std::vector<uint8_t>& track : tracks)
        state += m68k_block_bound(track, m68k_st_P_SIZE + m68k_st_TRK_STATE_SIZE);
    const uint32_t bss = m68k_st_ST_VARIABLES + static_cast<uint32_t>(state);

    std::vector<uint8_t> program;
    put_be(program, 0x601A, 2);
    put_be(program, static_cast<uint32_t>(text.size()), 4);
    put_be(program, 0, 4);    // data
    put_be(program, bss, 4);  // BSS
    put_be(program, 0, 4);    // symbols
    put_be(program, 0, 4);    // reserved
    put_be(program, 0, 4);    // flags
    put_be(program, 0, 2);    // a relocation table follows
    program.insert(program.end(), text.begin(), text.end());
    put_be(program, 0, 4);  // nothing to relocate
    return program;
}

#else

bool have_st_player() {
    return false;
}

std::vector<uint8_t> st_program_of(const tune_track_bytes&, const st_clock&, std::size_t, bool) {
    return {};
}

#endif

player_image st_player() {
    player_image player;
    player.missing = "the Atari ST player (GNU as for the 68000 was missing)";
#ifdef TONVEX_HAVE_ST_PLAYER
    player.code = m68k_st_code;
    player.size = sizeof m68k_st_code;
#endif
    return player;
}

bool st_plays_at(unsigned frame_rate, std::string& why) {
    st_clock clock;
    if (frame_rate <= st_fastest_rate && st_clock_for(frame_rate, clock)) return true;
    why = "plays at " + std::to_string(frame_rate) +
          " frames a second, which the Atari ST program cannot keep: it plays " + std::to_string(st_slowest_rate) +
          " to " + std::to_string(st_fastest_rate) +
          " frames a second (timer A's slowest rate, and the most at which a frame of its player and its check "
          "for a key fit between two ticks)";
    return false;
}

bool write_st_program(const output_tune& tune, output_made& made, std::string& why) {
    st_clock clock;
    if (!st_plays_at(tune.frame_rate, why) || !st_clock_for(tune.frame_rate, clock)) return false;
    const std::vector<uint8_t> program = st_program_of(tune.tracks, clock, tune.loop_frame, tune.play_once);
    made.files = {{"", std::string(program.begin(), program.end())}};
    char rate[96];
    if (clock.vbl) {
        std::snprintf(rate, sizeof rate, "50 Hz, the VBL (timer A at %.2f Hz where the display runs at 60 or 71 Hz)",
                      clock.rate);
    } else {
        std::snprintf(rate, sizeof rate, "%.2f Hz, timer A", clock.rate);
    }
    made.line = "an Atari ST program of " + std::to_string(tune.frames) + " frames at " + rate + ", " +
                std::to_string(program.size()) + " bytes";
    return true;
}
