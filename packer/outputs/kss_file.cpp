#include "kss_file.hpp"

#ifdef TONVEX_HAVE_MSX_PLAYER
#include "msx_kss.hpp"
#endif

namespace {

constexpr unsigned ntsc_rate = 60, pal_rate = 50;  // play's calls a second
constexpr uint8_t kss_extra_header_size = 0x10;
constexpr uint8_t device_ram = 0x04;  // all of memory is RAM
constexpr uint8_t device_pal = 0x40;  // play at 50 Hz

[[maybe_unused]] void put16(std::vector<uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

[[maybe_unused]] void put32(std::vector<uint8_t>& out, std::size_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}  // namespace

unsigned kss_play_rate(unsigned rate) {
    return rate % ntsc_rate == 0 ? ntsc_rate : pal_rate;
}

#ifdef TONVEX_HAVE_MSX_PLAYER

std::vector<uint8_t> kss_of(const tune_track_bytes& tracks, const msx_tune_play& play, kss_layout& layout) {
    std::vector<uint8_t> data(msx_kss_code, msx_kss_code + sizeof msx_kss_code);
    layout = kss_layout{};
    layout.room = msx_kss_KSS_STACK_TOP - msx_kss_KSS_STACK_ROOM - msx_kss_KSS_LOAD;
    layout.data = data.size();
    for (const std::vector<uint8_t>& track : tracks) {
        layout.data += track.size();
        layout.blocks += z80_block_bound(track, msx_kss_TRK_STATE_SIZE) + msx_kss_TUNE_SAVE_SIZE;
    }
    if (!layout.fits()) return {};

    const unsigned tick_rate = kss_play_rate(play.rate);
    const msx_player_symbols at = {msx_kss_KSS_LOAD,  msx_kss_tune_tracks, msx_kss_tune_block_space,
                                   msx_kss_tune_loop, msx_kss_pace_tune,   msx_kss_pace_machine};
    fill_msx_player(data, at, tracks, msx_kss_KSS_LOAD + static_cast<unsigned>(data.size()),
                    msx_kss_KSS_LOAD + static_cast<unsigned>(layout.data), play, tick_rate);
    for (const std::vector<uint8_t>& track : tracks) data.insert(data.end(), track.begin(), track.end());

    std::vector<uint8_t> kss = {'K', 'S', 'S', 'X'};
    put16(kss, msx_kss_KSS_LOAD);
    put16(kss, data.size());
    put16(kss, msx_kss_kss_init);
    put16(kss, msx_kss_kss_play);
    kss.push_back(0);  // the first bank
    kss.push_back(0);  // no banks
    kss.push_back(kss_extra_header_size);
    kss.push_back(static_cast<uint8_t>(device_ram | (tick_rate == pal_rate ? device_pal : 0)));
    put32(kss, data.size());
    put32(kss, 0);
    put16(kss, 0);  // the first song
    put16(kss, 0);  // the last song
    put32(kss, 0);  // the volumes
    kss.insert(kss.end(), data.begin(), data.end());
    return kss;
}

#else

std::vector<uint8_t> kss_of(const tune_track_bytes&, const msx_tune_play&, kss_layout& layout) {
    layout = kss_layout{};
    return {};
}

#endif

player_image kss_player() {
    player_image player;
    player.missing = "the MSX player (pasmo was missing)";
#ifdef TONVEX_HAVE_MSX_PLAYER
    player.code = msx_kss_code;
    player.size = sizeof msx_kss_code;
#endif
    return player;
}

bool kss_fits(const output_tune& tune, std::string& why) {
    kss_layout layout;
    kss_of(tune.tracks, msx_play_of(tune), layout);
    if (layout.fits()) return true;
    why = "does not fit a KSS file's memory: the player and the tracks take " + std::to_string(layout.data) +
          " bytes and the streams' blocks up to " + std::to_string(layout.blocks) + ", " +
          std::to_string(layout.data + layout.blocks) + " bytes from 4000h, where " + std::to_string(layout.room) +
          " are free below the stack";
    return false;
}

bool write_kss(const output_tune& tune, output_made& made, std::string& why) {
    kss_layout layout;
    const std::vector<uint8_t> kss = kss_of(tune.tracks, msx_play_of(tune), layout);
    if (kss.empty()) {
        if (!kss_fits(tune, why)) return false;
        why = "this trackpack was built without the MSX player";
        return false;
    }
    made.files = {{"", std::string(kss.begin(), kss.end())}};
    made.line = "a KSS file of " + std::to_string(tune.frames) + " frames at " + std::to_string(tune.frame_rate) +
                " Hz, played at " + std::to_string(kss_play_rate(tune.frame_rate)) +
                " Hz: " + std::to_string(layout.data) + " bytes from 4000h, blocks up to " +
                std::to_string(layout.blocks) + ", " + std::to_string(layout.room - layout.data - layout.blocks) +
                " of " + std::to_string(layout.room) + " free";
    return true;
}
