#include "ay_file.hpp"

#ifdef TONVEX_HAVE_AY_PLAYER
#include "z80_ay_cpc.hpp"
#include "z80_ay_zx128.hpp"
#endif

namespace {

constexpr char ay_magic[] = "ZXAYEMUL";
constexpr uint8_t file_version = 0;
constexpr uint8_t player_version = 3;
constexpr std::size_t block_entry_size = 6;  // bytes: address, length, pointer
constexpr long pointer_reach = 32767;        // bytes on from a pointer
constexpr std::size_t memory_size = 0x10000;
// Where each field sits (see ay_file.hpp).
constexpr std::size_t at_author = 12, at_comment = 14, at_songs = 18, songs_table = 20;
constexpr std::size_t at_name = 20, at_data = 22, song_data = 24;
constexpr std::size_t at_length = 28, at_fade = 30, at_points = 34, at_blocks = 36;
constexpr std::size_t points = 38, blocks_table = 44;
constexpr uint8_t amiga_channels[] = {0, 1, 2, 3};  // A, B, C, noise

void put_be16(std::vector<uint8_t>& out, std::size_t at, unsigned value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

// A pointer at `at` to `target`, both offsets in the file; false where it
// cannot reach.
bool put_pointer(std::vector<uint8_t>& out, std::size_t at, std::size_t target) {
    const long offset = static_cast<long>(target) - static_cast<long>(at);
    if (offset > pointer_reach || offset < -pointer_reach - 1) return false;
    put_be16(out, at, static_cast<unsigned>(offset) & 0xFFFF);
    return true;
}

// A text up to ay_text_limit bytes, without the 0 bytes that would end it
// early, then its 0.
std::size_t put_string(std::vector<uint8_t>& out, const std::string& text) {
    const std::size_t at = out.size();
    std::size_t kept = 0;
    for (char c : text) {
        if (kept == ay_text_limit) break;
        if (c == '\0') continue;
        out.push_back(static_cast<uint8_t>(c));
        ++kept;
    }
    out.push_back(0);
    return at;
}

}  // namespace

std::vector<uint8_t> ay_file_of(const ay_song& song) {
    if (song.blocks.empty()) return {};
    for (const ay_block& b : song.blocks) {
        if (b.address == 0 || b.address + b.bytes.size() > memory_size) return {};
    }
    const std::size_t table_end = blocks_table + block_entry_size * song.blocks.size() + 2;
    std::vector<uint8_t> out(table_end, 0);
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(ay_magic[i]);
    out[8] = file_version;
    out[9] = player_version;
    bool reached = put_pointer(out, at_songs, songs_table) && put_pointer(out, at_data, song_data);
    for (std::size_t i = 0; i < 4; ++i) out[song_data + i] = amiga_channels[i];
    put_be16(out, at_length, song.length);
    put_be16(out, at_fade, song.fade);
    reached = reached && put_pointer(out, at_points, points) && put_pointer(out, at_blocks, blocks_table);
    put_be16(out, points, song.stack);
    put_be16(out, points + 2, song.init);
    put_be16(out, points + 4, song.interrupt);

    const std::size_t author = put_string(out, song.author);
    const std::size_t comment = put_string(out, song.comment);
    const std::size_t name = put_string(out, song.name);
    reached = reached && put_pointer(out, at_author, author) && put_pointer(out, at_comment, comment) &&
              put_pointer(out, at_name, name);
    for (std::size_t i = 0; i < song.blocks.size(); ++i) {
        if (out.size() % 2) out.push_back(0);
        const std::size_t entry = blocks_table + block_entry_size * i;
        put_be16(out, entry, song.blocks[i].address);
        put_be16(out, entry + 2, static_cast<unsigned>(song.blocks[i].bytes.size()));
        reached = reached && put_pointer(out, entry + 4, out.size());
        out.insert(out.end(), song.blocks[i].bytes.begin(), song.blocks[i].bytes.end());
    }
    // The table's end (address 0) is already there.
    if (!reached) return {};
    return out;
}

namespace {

constexpr uint16_t stack_at_top = 0;  // the first push writes 0FFFFh

void put_le16(std::vector<uint8_t>& code, std::size_t at, std::size_t value) {
    code[at] = static_cast<uint8_t>(value);
    code[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::vector<uint8_t> ay_program_of(const ay_player_image& image, const tune_track_bytes& tracks, std::size_t frames,
                                   std::size_t loop, const ay_texts& texts, ay_layout& layout) {
    layout.player = image.size;
    layout.room = memory_size - image.stack_room - image.load;
    layout.tracks = 0;
    layout.blocks = 0;
    for (const std::vector<uint8_t>& track : tracks) {
        layout.tracks += track.size();
        layout.blocks += z80_block_bound(track, image.state_size) + image.save_size;
    }
    if (!layout.fits()) return {};
    std::vector<uint8_t> code(image.code, image.code + image.size);
    // Each track's row in tune_tracks: its address and its size.
    std::size_t at = image.load + code.size();
    for (std::size_t r = 0; r < tracks.size(); ++r) {
        const std::size_t row = image.tune_tracks - image.load + 4 * r;
        put_le16(code, row, at);
        put_le16(code, row + 2, tracks[r].size());
        at += tracks[r].size();
    }
    put_le16(code, image.tune_block_space - image.load, at);  // the blocks start after the tracks
    // No tune has 65535 frames or more to loop from: 0FFFFh would play once.
    put_le16(code, image.tune_loop - image.load, loop < 0xFFFF ? loop : 0);
    for (const std::vector<uint8_t>& track : tracks) code.insert(code.end(), track.begin(), track.end());

    ay_song song;
    song.name = texts.name;
    song.author = texts.author;
    song.comment = texts.comment;
    song.length = static_cast<uint16_t>(frames > 0xFFFF ? 0xFFFF : frames);
    song.fade = ay_fade_frames;
    song.stack = stack_at_top;
    song.init = image.init;
    song.interrupt = image.interrupt;
    song.blocks.push_back({image.load, std::move(code)});
    return ay_file_of(song);
}

namespace {

constexpr unsigned ay_frame_rate = 50;  // interrupts a second in every player of the format

// A machine's player as trackpack carries it, and its name in messages.
struct ay_machine {
    const char* name;
    ay_player_image image;
    bool built;
};

#ifdef TONVEX_HAVE_AY_PLAYER
// Each machine's image, from the symbols its assembly exported.
const ay_machine zx128 = {"ZX Spectrum 128",
                          {z80_ay_zx128_code, sizeof z80_ay_zx128_code, z80_ay_zx128_AY_LOAD, z80_ay_zx128_ay_init,
                           z80_ay_zx128_ay_interrupt, z80_ay_zx128_tune_tracks, z80_ay_zx128_tune_block_space,
                           z80_ay_zx128_tune_loop, z80_ay_zx128_TRK_STATE_SIZE, z80_ay_zx128_TUNE_SAVE_SIZE,
                           z80_ay_zx128_AY_STACK_ROOM},
                          true};
const ay_machine cpc = {"Amstrad CPC",
                        {z80_ay_cpc_code, sizeof z80_ay_cpc_code, z80_ay_cpc_AY_LOAD, z80_ay_cpc_ay_init,
                         z80_ay_cpc_ay_interrupt, z80_ay_cpc_tune_tracks, z80_ay_cpc_tune_block_space,
                         z80_ay_cpc_tune_loop, z80_ay_cpc_TRK_STATE_SIZE, z80_ay_cpc_TUNE_SAVE_SIZE,
                         z80_ay_cpc_AY_STACK_ROOM},
                        true};
#else
const ay_machine zx128 = {"ZX Spectrum 128", {}, false};
const ay_machine cpc = {"Amstrad CPC", {}, false};
#endif

player_image player_of(const ay_machine& m, const char* missing) {
    player_image player;
    player.missing = missing;
    if (m.built) {
        player.code = m.image.code;
        player.size = m.image.size;
    }
    return player;
}

std::vector<uint8_t> file_of(const ay_machine& m, const output_tune& tune, ay_layout& layout) {
    return ay_program_of(m.image, tune.tracks, tune.frames, tune.loop_frame,
                         {tune.texts.name, tune.texts.author, tune.texts.comment}, layout);
}

std::string hex4(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
    return text;
}

bool fits(const ay_machine& m, const output_tune& tune, std::string& why) {
    ay_layout layout;
    file_of(m, tune, layout);
    if (layout.fits()) return true;
    why = "does not fit the memory of an .ay file's " + std::string(m.name) + ": the player takes " +
          std::to_string(layout.player) + " bytes, the tracks " + std::to_string(layout.tracks) +
          " and the streams' blocks up to " + std::to_string(layout.blocks) + ", " +
          std::to_string(layout.player + layout.tracks + layout.blocks) + " bytes from " + hex4(m.image.load) +
          ", where " + std::to_string(layout.room) + " are free below the stack";
    return false;
}

bool write(const ay_machine& m, const output_tune& tune, output_made& made, std::string& why) {
    ay_layout layout;
    const std::vector<uint8_t> file = file_of(m, tune, layout);
    if (!layout.fits()) return fits(m, tune, why);
    if (file.empty()) {
        why = "cannot be made into an .ay file";
        return false;
    }
    made.files = {{"", std::string(file.begin(), file.end())}};
    const std::string rate = tune.frame_rate == ay_frame_rate
                                 ? "50 Hz"
                                 : "50 Hz (the tune's " + std::to_string(tune.frame_rate) + " Hz played at 50)";
    made.line = "an .ay file for the " + std::string(m.name) + " of " + std::to_string(tune.frames) + " frames at " +
                rate + ", looping from frame " + std::to_string(tune.loop_frame) + ": player " +
                std::to_string(layout.player) + " bytes, tracks " + std::to_string(layout.tracks) + ", blocks up to " +
                std::to_string(layout.blocks) + ", " +
                std::to_string(layout.room - layout.player - layout.tracks - layout.blocks) + " of " +
                std::to_string(layout.room) + " free; " + std::to_string(file.size()) + " bytes";
    return true;
}

}  // namespace

player_image ay_zx128_player() {
    return player_of(zx128, "the ZX Spectrum player (pasmo was missing)");
}

player_image ay_cpc_player() {
    return player_of(cpc, "the Amstrad CPC player (pasmo was missing)");
}

bool ay_zx128_fits(const output_tune& tune, std::string& why) {
    return fits(zx128, tune, why);
}

bool ay_cpc_fits(const output_tune& tune, std::string& why) {
    return fits(cpc, tune, why);
}

bool write_ay_zx128(const output_tune& tune, output_made& made, std::string& why) {
    return write(zx128, tune, made, why);
}

bool write_ay_cpc(const output_tune& tune, output_made& made, std::string& why) {
    return write(cpc, tune, made, why);
}
