#include "tape_image.hpp"

#include <set>
#include <utility>

#include "platform_files.hpp"
#include "track_format.hpp"
#include "tune_include.hpp"

#ifdef TONVEX_HAVE_TAPE_PLAYER
#include "z80_tape.hpp"
#endif

namespace {

constexpr uint16_t code_address = 0x8000;  // where the loader loads the code, and starts it
constexpr uint16_t autostart_line = 10;
constexpr std::size_t name_size = 10;
constexpr uint8_t header_flag = 0x00, data_flag = 0xFF;
constexpr uint8_t program_type = 0, code_type = 3;

void put16(std::vector<uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// One block of the tape: its length, its flag, its bytes and their XOR.
[[maybe_unused]] void put_block(std::vector<uint8_t>& tap, uint8_t flag, const std::vector<uint8_t>& bytes) {
    put16(tap, bytes.size() + 2);
    tap.push_back(flag);
    uint8_t check = flag;
    for (uint8_t b : bytes) check ^= b;
    tap.insert(tap.end(), bytes.begin(), bytes.end());
    tap.push_back(check);
}

[[maybe_unused]] std::vector<uint8_t> header(uint8_t type, const std::string& name, std::size_t length,
                                             std::size_t param1, std::size_t param2) {
    std::vector<uint8_t> h = {type};
    std::string padded = printable_ascii(name.substr(0, name_size));
    padded.resize(name_size, ' ');
    h.insert(h.end(), padded.begin(), padded.end());
    put16(h, length);
    put16(h, param1);
    put16(h, param2);
    return h;
}

// A number in a BASIC line: its digits, then 0Eh and its 5-byte form, for
// a whole number from 0 to 65535: 0, 0, its low and high byte, 0.
void put_number(std::vector<uint8_t>& line, unsigned value) {
    for (char c : std::to_string(value)) line.push_back(static_cast<uint8_t>(c));
    line.insert(line.end(), {0x0E, 0, 0});
    put16(line, value);
    line.push_back(0);
}

// 10 CLEAR 32767: LOAD "" CODE: RANDOMIZE USR 32768
[[maybe_unused]] std::vector<uint8_t> loader() {
    constexpr uint8_t CLEAR = 0xFD, LOAD = 0xEF, CODE = 0xAF, RANDOMIZE = 0xF9, USR = 0xC0;
    std::vector<uint8_t> text = {CLEAR};
    put_number(text, code_address - 1u);
    text.insert(text.end(), {':', LOAD, '"', '"', CODE, ':', RANDOMIZE, USR});
    put_number(text, code_address);
    text.push_back(0x0D);
    std::vector<uint8_t> program = {0, autostart_line};  // the line number, high byte first
    put16(program, text.size());
    program.insert(program.end(), text.begin(), text.end());
    return program;
}

}  // namespace

track_tables track_tables_of(const std::vector<uint8_t>& track) {
    const std::size_t entries = track.size() > 2 ? track[2] : 0;
    std::size_t phrases = 0;
    std::set<std::pair<int, uint32_t>> prefixes;  // (length, bits) of each proper prefix
    for (std::size_t e = 0; e < entries && track_header_size + mapper_entry_size * (e + 1) <= track.size(); ++e) {
        const uint8_t bits = track[track_header_size + mapper_entry_size * e];
        const uint32_t code = track[track_header_size + mapper_entry_size * e + 1];
        const int length = bits & ~phrase_flag & 0xFF;
        if (bits & phrase_flag) ++phrases;
        // A code of more than 8 bits holds zeros before its last 8.
        for (int k = 0; k < length; ++k) prefixes.insert({k, length - k > 8 ? 0 : code >> (length - k)});
    }
    if (prefixes.empty()) prefixes.insert({0, 0});  // the root
    return {phrases, prefixes.size()};
}

std::size_t z80_block_bound(const std::vector<uint8_t>& track, std::size_t state_size) {
    const track_tables tables = track_tables_of(track);
    return state_size + 3 + 4 * (tables.phrases + 1) + 4 * tables.nodes;
}

#ifdef TONVEX_HAVE_TAPE_PLAYER

bool have_tape_player() {
    return true;
}

std::vector<uint8_t> tape_of(const tune_track_bytes& tracks, const std::string& name, std::size_t loop_frame, bool once,
                             tape_layout& layout) {
    std::vector<uint8_t> code(z80_tape_code, z80_tape_code + sizeof z80_tape_code);
    layout.player = code.size();
    layout.room = z80_tape_IM2_HANDLER - code_address;
    layout.tracks = 0;
    layout.blocks = 0;
    for (const std::vector<uint8_t>& track : tracks) {
        layout.tracks += track.size();
        layout.blocks += z80_block_bound(track, z80_tape_TRK_STATE_SIZE) + z80_tape_TUNE_SAVE_SIZE;
    }
    if (!layout.fits()) return {};
    // Each track's row in tune_tracks: its address and its size.
    std::size_t at = code_address + code.size();
    for (std::size_t r = 0; r < tracks.size(); ++r) {
        const std::size_t row = z80_tape_tune_tracks - code_address + 4 * r;
        code[row] = static_cast<uint8_t>(at);
        code[row + 1] = static_cast<uint8_t>(at >> 8);
        code[row + 2] = static_cast<uint8_t>(tracks[r].size());
        code[row + 3] = static_cast<uint8_t>(tracks[r].size() >> 8);
        at += tracks[r].size();
    }
    // The blocks start after the tracks.
    const std::size_t space = z80_tape_tune_block_space - code_address;
    code[space] = static_cast<uint8_t>(at);
    code[space + 1] = static_cast<uint8_t>(at >> 8);
    // The loop frame, or the player's mark for playing once; no tune has
    // 65535 frames or more to loop from.
    const std::size_t loop = once ? z80_tape_TUNE_ONCE : loop_frame < z80_tape_TUNE_ONCE ? loop_frame : 0;
    const std::size_t loop_at = z80_tape_tune_loop - code_address;
    code[loop_at] = static_cast<uint8_t>(loop);
    code[loop_at + 1] = static_cast<uint8_t>(loop >> 8);
    for (const std::vector<uint8_t>& track : tracks) code.insert(code.end(), track.begin(), track.end());

    const std::vector<uint8_t> program = loader();
    std::vector<uint8_t> tap;
    put_block(tap, header_flag, header(program_type, name, program.size(), autostart_line, program.size()));
    put_block(tap, data_flag, program);
    put_block(tap, header_flag, header(code_type, name, code.size(), code_address, code_address));
    put_block(tap, data_flag, code);
    return tap;
}

#else

bool have_tape_player() {
    return false;
}

std::vector<uint8_t> tape_of(const tune_track_bytes&, const std::string&, std::size_t, bool, tape_layout& layout) {
    layout = tape_layout{};
    return {};
}

#endif

namespace {

// The name a tape gives its blocks: the file's, without its directory and
// its extension.
std::string tape_name(const std::string& input) {
    std::string name = platform::split_path(input).base;
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

player_image tape_player() {
    player_image player;
    player.missing = "the ZX Spectrum player (pasmo was missing)";
#ifdef TONVEX_HAVE_TAPE_PLAYER
    player.code = z80_tape_code;
    player.size = sizeof z80_tape_code;
#endif
    return player;
}

bool tape_fits(const output_tune& tune, std::string& why) {
    tape_layout layout;
    tape_of(tune.tracks, tape_name(tune.source), tune.loop_frame, tune.play_once, layout);
    if (layout.fits()) return true;
    why = "does not fit a ZX Spectrum's memory: the player takes " + std::to_string(layout.player) +
          " bytes, the tracks " + std::to_string(layout.tracks) + " and the streams' blocks up to " +
          std::to_string(layout.blocks) + ", " + std::to_string(layout.player + layout.tracks + layout.blocks) +
          " bytes from 32768, where " + std::to_string(layout.room) + " are free below the interrupt table";
    return false;
}

bool write_tape(const output_tune& tune, output_made& made, std::string& why) {
    tape_layout layout;
    const std::vector<uint8_t> tap =
        tape_of(tune.tracks, tape_name(tune.source), tune.loop_frame, tune.play_once, layout);
    if (!layout.fits()) return tape_fits(tune, why);
    made.files = {{"", std::string(tap.begin(), tap.end())}};
    made.line = "a tape of " + std::to_string(tune.frames) + " frames at 50 Hz: player " +
                std::to_string(layout.player) + " bytes, tracks " + std::to_string(layout.tracks) + ", blocks up to " +
                std::to_string(layout.blocks) + ", " +
                std::to_string(layout.room - layout.player - layout.tracks - layout.blocks) + " of " +
                std::to_string(layout.room) + " free";
    return true;
}
