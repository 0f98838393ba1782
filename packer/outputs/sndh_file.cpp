#include "sndh_file.hpp"

#include <cmath>

#ifdef TONVEX_HAVE_SNDH_PLAYER
#include "m68k_sndh.hpp"
#endif

namespace {

constexpr uint16_t bra_w = 0x6000;
constexpr std::size_t entries = 3;      // init, exit, play
constexpr std::size_t entry_size = 4;   // bytes of a bra.w
constexpr unsigned vbl_like_rate = 50;  // timer C's 200 Hz divided by 4
constexpr double mfp_clock = 2457600;   // Hz
constexpr unsigned prescalers[] = {4, 10, 16, 50, 64, 100, 200};
constexpr unsigned max_count = 256;
constexpr double rate_tolerance = 0.01;
constexpr uint32_t max_displacement = 0x7FFF;  // bytes forward that a bra.w reaches

void put_be(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_tag(std::vector<uint8_t>& out, const char* tag, const std::string& text) {
    for (const char* c = tag; *c; ++c) out.push_back(static_cast<uint8_t>(*c));
    std::size_t kept = 0;
    for (char c : text) {
        if (kept == sndh_text_limit) break;
        if (c == '\0') continue;
        out.push_back(static_cast<uint8_t>(c));
        ++kept;
    }
    out.push_back(0);
}

}  // namespace

bool sndh_timer_for(unsigned rate, std::string& tag) {
    tag.clear();
    if (rate == vbl_like_rate) {
        tag = "TC50";
        return true;
    }
    if (rate == 0) return false;
    for (unsigned prescaler : prescalers) {
        const double ticks = mfp_clock / prescaler;
        const long count = std::lround(ticks / rate);
        if (count < 1 || count > static_cast<long>(max_count)) continue;
        if (std::fabs(ticks / static_cast<double>(count) - rate) <= rate_tolerance * rate) {
            tag = "TA" + std::to_string(rate);
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> sndh_file_of(const sndh_song& song) {
    std::vector<uint8_t> out(entries * entry_size, 0);
    for (char c : std::string("SNDH")) out.push_back(static_cast<uint8_t>(c));
    put_tag(out, "TITL", song.title);
    put_tag(out, "COMM", song.composer);
    put_tag(out, "##01", "");
    put_tag(out, song.timer.c_str(), "");
    if (out.size() % 2) out.push_back(0);
    put_tag(out, "FRMS", "");
    out.pop_back();  // the long follows the tag, with no 0
    put_be(out, song.frames, 4);
    for (char c : std::string("HDNS")) out.push_back(static_cast<uint8_t>(c));
    const std::size_t routine = out.size();  // even: every piece since the padding is
    const uint32_t targets[entries] = {song.init, song.exit, song.play};
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t at = e * entry_size;
        const uint32_t displacement = static_cast<uint32_t>(routine + targets[e] - at - 2);
        if (targets[e] >= song.routine.size() || displacement > max_displacement) return {};
        out[at] = static_cast<uint8_t>(bra_w >> 8);
        out[at + 1] = static_cast<uint8_t>(bra_w);
        out[at + 2] = static_cast<uint8_t>(displacement >> 8);
        out[at + 3] = static_cast<uint8_t>(displacement);
    }
    out.insert(out.end(), song.routine.begin(), song.routine.end());
    return out;
}

namespace {

// The bytes that the track's phrase records hold, by their lengths (a
// record that the track's end cuts counts as long as it says it is).
std::size_t phrase_bytes_of(const std::vector<uint8_t>& track, std::size_t phrases) {
    constexpr std::size_t header_size = 3, entry_size = 3;  // bytes: the length and entry count; a mapper entry
    const std::size_t entries = track.size() > 2 ? track[2] : 0;
    std::size_t at = header_size + entry_size * entries, bytes = 0;
    for (std::size_t p = 0; p < phrases && at < track.size(); ++p) {
        bytes += track[at];
        at += 1 + track[at];
    }
    return bytes;
}

}  // namespace

std::size_t m68k_block_bound(const std::vector<uint8_t>& track, std::size_t state_size) {
    constexpr std::size_t record_size = 8, node_size = 4, alignment = 4, segment_size = 4;  // bytes
    const track_tables tables = track_tables_of(track);
    const std::size_t segments = phrase_bytes_of(track, tables.phrases) + tables.phrases + 1;
    return state_size + record_size * (tables.phrases + 1) + node_size * tables.nodes + alignment +
           segment_size * segments;
}

std::vector<uint8_t> sndh_program_of(const sndh_player_image& image, const tune_track_bytes& tracks, uint32_t frames,
                                     uint32_t loop, const std::string& timer, const sndh_texts& texts) {
    constexpr uint32_t rows_at = 8, row_size = 8;  // bytes: the loop frame and the state's offset, then the rows
    std::vector<uint8_t> routine(image.code, image.code + image.size);
    std::vector<uint8_t> tune;
    uint32_t offset = rows_at + row_size * static_cast<uint32_t>(tracks.size());
    for (const std::vector<uint8_t>& track : tracks) {
        put_be(tune, offset, 4);
        put_be(tune, static_cast<uint32_t>(track.size()), 4);
        offset += static_cast<uint32_t>(track.size());
    }
    if (offset % 2) ++offset;  // the state space at an even offset
    put_be(routine, loop, 4);
    put_be(routine, offset, 4);
    routine.insert(routine.end(), tune.begin(), tune.end());
    for (const std::vector<uint8_t>& track : tracks) routine.insert(routine.end(), track.begin(), track.end());
    std::size_t state = image.state_size;
    for (const std::vector<uint8_t>& track : tracks) state += m68k_block_bound(track, image.stream_state_size);
    routine.resize(image.size + offset + state, 0);

    sndh_song song;
    song.title = texts.title;
    song.composer = texts.composer;
    song.timer = timer;
    song.frames = frames;
    song.routine = std::move(routine);
    song.init = image.init;
    song.exit = image.exit;
    song.play = image.play;
    return sndh_file_of(song);
}

player_image sndh_player() {
    player_image player;
    player.missing = "the SNDH routine (GNU as for the 68000 was missing)";
#ifdef TONVEX_HAVE_SNDH_PLAYER
    player.code = m68k_sndh_code;
    player.size = sizeof m68k_sndh_code;
#endif
    return player;
}

bool sndh_plays_at(unsigned frame_rate, std::string& why) {
    std::string tag;
    if (sndh_timer_for(frame_rate, tag)) return true;
    why = "plays at " + std::to_string(frame_rate) +
          " frames a second, which no timer of the Atari ST's MFP gives within 1 % (they give 48 and more)";
    return false;
}

bool write_sndh(const output_tune& tune, output_made& made, std::string& why) {
#ifdef TONVEX_HAVE_SNDH_PLAYER
    std::string timer;
    if (!sndh_timer_for(tune.frame_rate, timer)) return sndh_plays_at(tune.frame_rate, why);
    sndh_player_image image;
    image.code = m68k_sndh_code;
    image.size = m68k_sndh_sndh_tune;
    image.init = m68k_sndh_sndh_init;
    image.exit = m68k_sndh_sndh_exit;
    image.play = m68k_sndh_sndh_play;
    image.state_size = m68k_sndh_SNDH_STATE_HEAD + m68k_sndh_F_FIRST_BLOCK;
    image.stream_state_size = m68k_sndh_P_SIZE + m68k_sndh_TRK_STATE_SIZE;
    const std::vector<uint8_t> file =
        sndh_program_of(image, tune.tracks, static_cast<uint32_t>(tune.frames), static_cast<uint32_t>(tune.loop_frame),
                        timer, {tune.texts.name, tune.texts.author});
    if (file.empty()) {
        why = "cannot be made into an SNDH file: an entry lies beyond a branch's reach";
        return false;
    }
    made.files = {{"", std::string(file.begin(), file.end())}};
    made.line = "an SNDH file of " + std::to_string(tune.frames) + " frames at " + std::to_string(tune.frame_rate) +
                " Hz (" + timer + "), looping from frame " + std::to_string(tune.loop_frame) + ", " +
                std::to_string(file.size()) + " bytes";
    return true;
#else
    (void)tune, (void)made;
    why = "this trackpack was built without the SNDH routine";
    return false;
#endif
}
