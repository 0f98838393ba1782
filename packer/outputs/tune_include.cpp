#include "tune_include.hpp"

#include "platform_files.hpp"

namespace {

struct syntax {
    const char* comment;     // opens a comment
    const char* equ_before;  // a constant: this, its name, equ_between, its value
    const char* equ_between;
    const char* words;     // a table row's directive, before its two numbers
    const char* binary;    // includes a file by name, before the quoted name
    const char* align;     // puts what follows on an even address, or ""
    const char* preamble;  // lines before the constants
    const char* row_note;  // what a row holds, for the opening comment
    const char* once;      // TUNE_LOOP for a tune played once
};

constexpr syntax pasmo_syntax = {
    ";",
    "",
    " EQU ",
    "        DEFW ",
    "        INCBIN \"",
    "",
    "",
    "the track's address and its size in bytes, two words, as\n; player128.asm's tune_tracks takes them",
    "65535",
};

constexpr syntax gas_syntax = {
    "|",
    "        .equ ",
    ", ",
    "        .long ",
    "        .incbin \"",
    "        .even\n",
    "        .globl tune_table, TUNE_FRAMES, TUNE_RATE, TUNE_LOOP\n",
    "the track's address and its size in bytes, two longs: a0 and d0.l\n| for trk_init",
    "-1",
};

std::string constant(const syntax& s, const std::string& name, const std::string& value, const std::string& what) {
    return s.equ_before + name + s.equ_between + value + "\t\t" + s.comment + " " + what + "\n";
}

std::string include_file(const tune_summary& tune, const syntax& s, const char* file_name, const char* assembler) {
    const std::string c = s.comment;
    std::string text = c + " " + file_name + " - the packed tracks of " +
                       printable_ascii(platform::split_path(tune.source).base) + ", one per register,\n" + c +
                       " written by trackpack -tune with r0.trk to r13.trk beside it.\n" + c + "\n" + c + " For " +
                       assembler + ": the tracks are included by name, so assemble in this\n" + c +
                       " folder or give it with -I. tune_table holds, for each register from 0\n" + c + " to 13, " +
                       s.row_note + ".\n\n";
    text += s.preamble;
    text += constant(s, "TUNE_FRAMES", std::to_string(tune.frames), "frames in the tune");
    text += constant(s, "TUNE_RATE", std::to_string(tune.frame_rate), "frames a second");
    text += constant(s, "TUNE_LOOP", tune.play_once ? s.once : std::to_string(tune.loop_frame),
                     std::string("the frame to go on from after the last (") + s.once + ": played once)");
    text += std::string("\n") + s.align + "tune_table:\n";
    for (int r = 0; r < chip_register_count; ++r) {
        text.append(s.words).append("tune_r").append(std::to_string(r)).append(", ");
        text.append(std::to_string(tune.track_sizes[static_cast<std::size_t>(r)])).append("\n");
    }
    for (int r = 0; r < chip_register_count; ++r) {
        text.append(s.align).append("tune_r").append(std::to_string(r)).append(":\n");
        text.append(s.binary).append(track_file_name(r)).append("\"\n");
    }
    return text + s.align;
}

}  // namespace

std::string printable_ascii(std::string text) {
    for (char& c : text) {
        if (c < ' ' || c > '~') c = '?';
    }
    return text;
}

std::string track_file_name(int r) {
    return "r" + std::to_string(r) + ".trk";
}

std::string pasmo_include(const tune_summary& tune) {
    return include_file(tune, pasmo_syntax, pasmo_include_name, "pasmo");
}

std::string gas_include(const tune_summary& tune) {
    return include_file(tune, gas_syntax, gas_include_name, "GNU as (-m68000)");
}

bool write_tune_include(const output_tune& tune, output_made& made, std::string&) {
    tune_summary summary;
    summary.source = tune.source;
    summary.frames = tune.frames;
    summary.frame_rate = tune.frame_rate;
    summary.loop_frame = tune.loop_frame;
    summary.play_once = tune.play_once;
    made.files.clear();
    std::size_t total = 0;
    for (int r = 0; r < chip_register_count; ++r) {
        const std::vector<uint8_t>& track = tune.tracks[static_cast<std::size_t>(r)];
        summary.track_sizes[static_cast<std::size_t>(r)] = track.size();
        total += track.size();
        made.files.push_back({track_file_name(r), std::string(track.begin(), track.end())});
    }
    made.files.push_back({pasmo_include_name, pasmo_include(summary)});
    made.files.push_back({gas_include_name, gas_include(summary)});
    made.line = std::to_string(chip_register_count) + " tracks of " + std::to_string(tune.frames) + " frames at " +
                std::to_string(tune.frame_rate) + " Hz, " + std::to_string(total) + " bytes in all, with " +
                pasmo_include_name + " and " + gas_include_name;
    return true;
}
