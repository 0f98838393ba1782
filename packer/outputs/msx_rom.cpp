#include "msx_rom.hpp"

#include <algorithm>
#include <cstdio>

#ifdef TONVEX_HAVE_MSX_PLAYER
#include "msx_bank.hpp"
#include "msx_cart.hpp"
#include "msx_ram.hpp"
#endif

namespace {

constexpr unsigned cartridge_address = 0x4000;
constexpr std::size_t half_cartridge = 16384;  // bytes: page 1 alone
constexpr uint8_t unused_byte = 0xFF;          // what an erased ROM holds
constexpr unsigned play_once_frame = 0xFFFF;   // tune_loop's value for a tune played once
constexpr unsigned msx_ram_base = 0xC000;      // where the RAM image runs

void put16_at(std::vector<uint8_t>& image, std::size_t at, unsigned value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

void fill_msx_player(std::vector<uint8_t>& image, const msx_player_symbols& at, const tune_track_bytes& tracks,
                     unsigned first_track, unsigned block_space, const msx_tune_play& play, unsigned tick_rate) {
    unsigned track = first_track;
    for (std::size_t r = 0; r < tracks.size(); ++r) {
        const std::size_t row = at.tune_tracks - at.origin + 4 * r;
        put16_at(image, row, track);
        put16_at(image, row + 2, static_cast<unsigned>(tracks[r].size()));
        track += static_cast<unsigned>(tracks[r].size());
    }
    put16_at(image, at.tune_block_space - at.origin, block_space);
    put16_at(image, at.tune_loop - at.origin, play.play_once ? play_once_frame : play.loop_frame);
    put16_at(image, at.pace_tune - at.origin, play.rate);
    put16_at(image, at.pace_machine - at.origin, tick_rate);
}

#ifdef TONVEX_HAVE_MSX_PLAYER

bool have_msx_player() {
    return true;
}

namespace {

constexpr std::size_t mapped_rom_min = 2 * msx_plain_rom_max;
constexpr unsigned page_2_address = 0x8000;  // ASCII16's second window, 8000h-BFFFh

// msx_bank.asm's row of bank_tracks for a track, as its ROW_ fields lay
// it out.
constexpr unsigned bank_track_row = 8;  // bytes
constexpr unsigned row_address = 0, row_size = 2, row_bank = 4, row_last = 5, row_tail = 6;

// The bytes before a track's bit stream: its length, its mapper and its
// phrase records (one for each phrase entry, up to the format's 100),
// which the player reads in place. Stops at the track's end.
std::size_t track_header_size(const std::vector<uint8_t>& track) {
    constexpr std::size_t length_bytes = 2, entry_bytes = 3, max_records = 100;
    constexpr uint8_t phrase_entry = 0x80;  // an entry's bits byte: a phrase's code
    std::size_t at = length_bytes;
    if (at >= track.size()) return track.size();
    const std::size_t entries = track[at++];
    std::size_t records = 0;
    for (std::size_t e = 0; e < entries && at + entry_bytes <= track.size(); ++e, at += entry_bytes)
        if (track[at] & phrase_entry) ++records;
    at = std::min(track.size(), length_bytes + 1 + entry_bytes * entries);
    for (std::size_t r = 0; r < std::min(records, max_records) && at < track.size(); ++r) at += 1 + track[at];
    return std::min(at, track.size());
}

// Where a mapped cartridge's tracks go, from `at` on. A track of up to two
// banks lies wholly within two banks in a row: one that would cross into a
// third starts at the next bank. A longer one goes on through the banks
// after, but its header stays in its first bank, shown in page 1 while its
// bit stream goes on through page 2: where the rest of the bank cannot hold
// the header, the track starts at the next bank. Returns the offsets;
// `end` is after the last.
std::vector<std::size_t> banked_places(const tune_track_bytes& tracks, std::size_t at, std::size_t& end) {
    std::vector<std::size_t> places;
    for (const std::vector<uint8_t>& track : tracks) {
        const std::size_t in_bank = at % msx_bank_size;
        const bool crosses = in_bank + track.size() > 2 * msx_bank_size;
        if (crosses && (track.size() <= 2 * msx_bank_size || in_bank + track_header_size(track) > msx_bank_size))
            at += msx_bank_size - in_bank;
        places.push_back(at);
        at += track.size();
    }
    end = at;
    return places;
}

// A track's row for msx_bank.asm: its address in page 1 and its bytes up
// to page 2's end, its first bank, its last (the one after the first for a
// track that ends within two banks) and where it ends in that bank's window.
void put_track_row(std::vector<uint8_t>& image, std::size_t row, std::size_t place, std::size_t size) {
    const std::size_t in_bank = place % msx_bank_size, first = place / msx_bank_size;
    const std::size_t window = std::min(size, 2 * msx_bank_size - in_bank);
    const std::size_t last_byte = place + size - 1;
    const bool banked = window < size;
    put16_at(image, row + row_address, static_cast<unsigned>(cartridge_address + in_bank));
    put16_at(image, row + row_size, static_cast<unsigned>(window));
    image[row + row_bank] = static_cast<uint8_t>(first);
    image[row + row_last] = static_cast<uint8_t>(banked ? last_byte / msx_bank_size : first + 1);
    put16_at(image, row + row_tail,
             static_cast<unsigned>(banked ? page_2_address + last_byte % msx_bank_size + 1
                                          : cartridge_address + in_bank + size));
}

std::vector<uint8_t> mapped_rom(const tune_track_bytes& tracks, const msx_tune_play& play, msx_rom_layout& layout) {
    std::vector<uint8_t> rom(msx_cart_code, msx_cart_code + sizeof msx_cart_code);
    std::vector<uint8_t> image(msx_bank_code, msx_bank_code + sizeof msx_bank_code);
    layout.mapped = true;
    layout.cartridge_room = msx_banks_max * msx_bank_size;
    layout.image = image.size();
    layout.blocks = 0;
    for (const std::vector<uint8_t>& track : tracks) layout.blocks += z80_block_bound(track, msx_bank_TRK_STATE_SIZE);
    std::size_t end = 0;
    const std::vector<std::size_t> places = banked_places(tracks, rom.size() + image.size(), end);
    layout.cartridge = end;
    if (!layout.fits()) return {};

    for (std::size_t r = 0; r < tracks.size(); ++r)
        put_track_row(image, msx_bank_bank_tracks - msx_bank_RAM_IMAGE + bank_track_row * r, places[r],
                      tracks[r].size());
    put16_at(image, msx_bank_bank_block_space - msx_bank_RAM_IMAGE,
             msx_bank_RAM_IMAGE + static_cast<unsigned>(image.size()));
    put16_at(image, msx_bank_bank_frames - msx_bank_RAM_IMAGE, static_cast<unsigned>(play.frames));
    put16_at(image, msx_bank_bank_loop - msx_bank_RAM_IMAGE, play.play_once ? play_once_frame : play.loop_frame);
    put16_at(image, msx_bank_pace_tune - msx_bank_RAM_IMAGE, play.rate);
    put16_at(image, msx_bank_pace_machine - msx_bank_RAM_IMAGE, play.rate);
    put16_at(rom, msx_cart_cart_image_size - cartridge_address, static_cast<unsigned>(image.size()));
    rom.insert(rom.end(), image.begin(), image.end());
    for (std::size_t r = 0; r < tracks.size(); ++r) {
        rom.resize(places[r], unused_byte);
        rom.insert(rom.end(), tracks[r].begin(), tracks[r].end());
    }
    std::size_t size = mapped_rom_min;
    while (size < rom.size()) size *= 2;
    rom.resize(size, unused_byte);
    return rom;
}

}  // namespace

std::vector<uint8_t> msx_rom_of(const tune_track_bytes& tracks, const msx_tune_play& play, msx_rom_layout& layout) {
    std::vector<uint8_t> rom(msx_cart_code, msx_cart_code + sizeof msx_cart_code);
    std::vector<uint8_t> image(msx_ram_code, msx_ram_code + sizeof msx_ram_code);
    layout = msx_rom_layout{};
    layout.image = image.size();
    layout.ram_room = msx_ram_STACK_TOP - msx_stack_room - msx_ram_RAM_IMAGE;
    layout.cartridge = rom.size() + image.size();
    for (const std::vector<uint8_t>& track : tracks) {
        layout.cartridge += track.size();
        layout.blocks += z80_block_bound(track, msx_ram_TRK_STATE_SIZE) + msx_ram_TUNE_SAVE_SIZE;
    }
    if (!layout.fits_cartridge()) return mapped_rom(tracks, play, layout);
    if (!layout.fits_ram()) return {};

    const msx_player_symbols at = {msx_ram_RAM_IMAGE, msx_ram_tune_tracks, msx_ram_tune_block_space,
                                   msx_ram_tune_loop, msx_ram_pace_tune,   msx_ram_pace_machine};
    const unsigned first_track = cartridge_address + static_cast<unsigned>(rom.size() + image.size());
    // The machine's own rate replaces the ticks' rate at start-up.
    fill_msx_player(image, at, tracks, first_track, msx_ram_RAM_IMAGE + static_cast<unsigned>(image.size()), play,
                    play.rate);
    put16_at(rom, msx_cart_cart_image_size - cartridge_address, static_cast<unsigned>(image.size()));
    rom.insert(rom.end(), image.begin(), image.end());
    for (const std::vector<uint8_t>& track : tracks) rom.insert(rom.end(), track.begin(), track.end());
    rom.resize(rom.size() <= half_cartridge ? half_cartridge : msx_plain_rom_max, unused_byte);
    return rom;
}

#else

bool have_msx_player() {
    return false;
}

std::vector<uint8_t> msx_rom_of(const tune_track_bytes&, const msx_tune_play&, msx_rom_layout& layout) {
    layout = msx_rom_layout{};
    return {};
}

#endif

namespace {

std::string hex_address(unsigned address) {
    char text[12];
    std::snprintf(text, sizeof text, "0%04Xh", address);
    return text;
}

}  // namespace

msx_tune_play msx_play_of(const output_tune& tune) {
    return {tune.frames, tune.frame_rate, static_cast<unsigned>(tune.loop_frame), tune.play_once};
}

player_image msx_rom_player() {
    player_image player;
    player.missing = "the MSX player (pasmo was missing)";
#ifdef TONVEX_HAVE_MSX_PLAYER
    player.code = msx_ram_code;
    player.size = sizeof msx_ram_code;
#endif
    return player;
}

bool msx_plays_at(unsigned frame_rate, std::string& why) {
    if (frame_rate <= msx_rate_max) return true;
    why = "plays at " + std::to_string(frame_rate) + " frames a second; the MSX plays at most " +
          std::to_string(msx_rate_max) + ", 4 frames at each of its 50 interrupts a second";
    return false;
}

bool msx_rom_fits(const output_tune& tune, std::string& why) {
    msx_rom_layout layout;
    msx_rom_of(tune.tracks, msx_play_of(tune), layout);
    if (layout.fits()) return true;
    if (!layout.fits_cartridge()) {
        why = "does not fit an MSX cartridge: " + std::to_string(layout.cartridge) +
              " bytes, where the ASCII16 mapper " + "has " + std::to_string(layout.cartridge_room);
        return false;
    }
    why = "does not fit an MSX's RAM: the player takes " + std::to_string(layout.image) +
          " bytes and the streams' blocks up to " + std::to_string(layout.blocks) + ", " +
          std::to_string(layout.image + layout.blocks) + " bytes from 0C000h, where " +
          std::to_string(layout.ram_room) + " are free below the stack";
    return false;
}

bool write_msx_rom(const output_tune& tune, output_made& made, std::string& why) {
    msx_rom_layout layout;
    const std::vector<uint8_t> rom = msx_rom_of(tune.tracks, msx_play_of(tune), layout);
    if (rom.empty()) {
        if (!msx_rom_fits(tune, why)) return false;
        why = "this trackpack was built without the MSX player";
        return false;
    }
    std::size_t tracks = 0;
    for (const std::vector<uint8_t>& track : tune.tracks) tracks += track.size();
    made.files = {{"", std::string(rom.begin(), rom.end())}};
    made.line = "an MSX cartridge of " + std::to_string(tune.frames) + " frames at " + std::to_string(tune.frame_rate) +
                " Hz: " + std::to_string(rom.size() / 1024) + " KB" +
                (layout.mapped ? " with the ASCII16 mapper" : ", no mapper") + ", tracks " + std::to_string(tracks) +
                " bytes; in RAM from " + hex_address(msx_ram_base) + ": player " + std::to_string(layout.image) +
                " bytes, blocks up to " + std::to_string(layout.blocks) + ", " +
                std::to_string(layout.ram_room - layout.image - layout.blocks) + " of " +
                std::to_string(layout.ram_room) + " free";
    return true;
}
