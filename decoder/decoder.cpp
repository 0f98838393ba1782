#include "decoder.hpp"

#include <cstring>
#include <memory>

#include "decode_exit_status.hpp"
#include "platform.hpp"

namespace {

constexpr int listing_line_size = track_decoder::listing_line_size;

// The data line of every byte value, " DB $%02X \n", made at compile time.
struct listing_line_table {
    char lines[256][listing_line_size] = {};
    constexpr listing_line_table() {
        const char* hex = "0123456789ABCDEF";
        const char* pattern = " DB $00 \n";
        for (int v = 0; v < 256; ++v) {
            for (int c = 0; c < listing_line_size; ++c) lines[v][c] = pattern[c];
            lines[v][5] = hex[v >> 4];
            lines[v][6] = hex[v & 0x0F];
        }
    }
};
constexpr listing_line_table listing_lines;

}  // namespace

int track_decoder::GET_BYTE() {
    current_bit_counter = -1;
    if (byte_pointer_read >= static_cast<uint32_t>(MAXBUFF)) {
        track_overrun = true;
        return 0;
    }
    // Past the input, up to MAXBUFF, a track reads as zero bytes, as a
    // buffer cleared before one read of the file would hold.
    const int byte = byte_pointer_read < len ? buf[byte_pointer_read] : 0;
    ++byte_pointer_read;
    return byte;
}

int track_decoder::GET_BIT() {
    if (current_bit_counter == -1) {
        current_out_byte = GET_BYTE();
        current_bit_counter = 7;
    }
    return (current_out_byte >> current_bit_counter--) & 1;
}

void track_decoder::flush_written_bytes() {
    if (staged == 0) return;
    std::fwrite(asm_stage, listing_line_size, staged, outFile);
    std::fwrite(bin_stage, 1, staged, outFile2);
    staged = 0;
}

void track_decoder::WRITE_BYTE(int32_t value) {
    const unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    std::memcpy(asm_stage + staged * listing_line_size, listing_lines.lines[byte], listing_line_size);
    bin_stage[staged] = byte;
    if (++staged == stage_bytes) flush_written_bytes();
}

const char* decode_status_message(decode_status status) {
    switch (status) {
    case decode_status::ok: return nullptr;
    case decode_status::bit_overflow: return "Bit overflow - bye! \n";
    case decode_status::code_overflow: return "Code overflow - bye! \n";
    case decode_status::phrase_index_overflow: return "Phrase index overflow - bye! \n";
    case decode_status::too_many_phrases: return "Too many phrases - bye! \n";
    case decode_status::phrase_too_long: return "Phrase too long - bye! \n";
    case decode_status::repeat_count_overflow: return "Repeat count overflow - bye! \n";
    case decode_status::unknown_code: return "Unknown code - bye! \n";
    case decode_status::unexpected_end: return "Unexpected end of track - bye! \n";
    case decode_status::output_overflow: return "Output overflow - bye! \n";
    }
    return nullptr;
}

void track_decoder::load(const unsigned char* data, std::size_t size) {
    len = static_cast<uint32_t>(size < static_cast<std::size_t>(MAXBUFF) ? size : MAXBUFF);
    if (len > 0) std::memcpy(buf, data, len);
}

void track_decoder::read_track_length() {
    const int high = GET_BYTE();
    vbl_len = high * 256 + GET_BYTE();
}

namespace {

constexpr int register_number = 0;  // a track holds register 0's section alone

}  // namespace

decode_status track_decoder::read_mapper(int entry_count, int& phrase_count) {
    for (auto& row : map) {
        for (int32_t& entry : row) entry = -1;
    }
    phrase_count = 0;
    for (int e = 0; e < entry_count; ++e) {
        const int bits = GET_BYTE();
        const int code = GET_BYTE();
        const int realbyte = GET_BYTE();
        std::fprintf(outFile, " DB %02X, %02X, %02X ; bits, code, realbyte \n", bits, code, realbyte);
        const int code_length = bits & ~phrase_flag;
        const bool flagged = (bits & phrase_flag) != 0;
        if (code_length > max_code_length) return decode_status::bit_overflow;
        if (code >= map_columns) return decode_status::code_overflow;
        if (flagged && realbyte >= max_phrases) return decode_status::phrase_index_overflow;
        if (flagged && phrase_count == max_phrases) return decode_status::too_many_phrases;
        map[code_length][code] = flagged ? phrase_entry_base + realbyte : realbyte;
        if (flagged) ++phrase_count;
    }
    return decode_status::ok;
}

decode_status track_decoder::read_phrases(int phrase_count) {
    for (int p = 0; p < phrase_count; ++p) {
        const int length = GET_BYTE();
        if (length > max_phrase_length) return decode_status::phrase_too_long;
        phrase_record& phrase = phrases[p];
        phrase.length = length;
        std::fprintf(outFile, " DB %02X", length);
        for (int b = 0; b < length; ++b) {
            phrase.bytes[b] = GET_BYTE();
            std::fprintf(outFile, ", %02X", phrase.bytes[b]);
        }
        std::fputs(" \n", outFile);
    }
    return decode_status::ok;
}

decode_status track_decoder::read_repeat_count(int64_t& repeat_count) {
    repeat_count = 0;
    if (GET_BIT() == 0) {
        repeat_count = 1;
        return track_overrun ? decode_status::unexpected_end : decode_status::ok;
    }
    int width = 1;
    int further_ones = 0;
    while (GET_BIT() == 1) {
        if (++further_ones > max_prefix_ones) return decode_status::repeat_count_overflow;
        ++width;
    }
    width += 2;
    for (int i = 0; i < width; ++i) repeat_count += static_cast<int64_t>(GET_BIT()) << i;
    return track_overrun ? decode_status::unexpected_end : decode_status::ok;
}

decode_status track_decoder::read_code(int32_t& value) {
    int32_t code_value = 0;
    for (int code_length = 1;; ++code_length) {
        code_value = code_value * 2 + GET_BIT();
        if (track_overrun) return decode_status::unexpected_end;
        if (code_value >= map_columns) return decode_status::unknown_code;
        value = map[code_length][code_value];
        if (value != -1) return decode_status::ok;
        if (code_length == max_code_length) return decode_status::unknown_code;
    }
}

// Whether the runs from here on can only read zero bits and never produce a
// byte: past the data the track reads as zeros up to MAXBUFF, and zero bits decode as
// the short prefix (a count of 1) and the shortest all-zero code. When that
// code is an empty phrase, every run adds nothing until the reads pass the
// end of buf; that end is known without reading millions of bits.
bool track_decoder::stuck_on_zero_bits() const {
    if (byte_pointer_read < len) return false;
    if (current_bit_counter >= 0 && (current_out_byte & ((2 << current_bit_counter) - 1)) != 0) return false;
    for (int code_length = 1; code_length <= max_code_length; ++code_length) {
        const int32_t entry = map[code_length][0];
        if (entry == -1) continue;
        return entry >= phrase_entry_base && phrases[entry - phrase_entry_base].length == 0;
    }
    return false;
}

decode_status track_decoder::decode_track(int64_t output_cap) {
    std::fprintf(outFile, " DW %i ; length of track \n", vbl_len);

    const int entry_count = GET_BYTE();
    std::printf("Register %i has %i different 'bytes' \n", register_number, entry_count);
    std::fprintf(outFile, "; mapper for ym_register %i \n", register_number);
    std::fprintf(outFile, " DB $%02X ; uses different bytes \n", entry_count);

    int phrase_count = 0;
    decode_status status = read_mapper(entry_count, phrase_count);
    if (status != decode_status::ok) return status;
    std::fprintf(outFile, "; Phrases follow (%i) \n", phrase_count);
    status = read_phrases(phrase_count);
    if (status != decode_status::ok) return status;
    std::fputs("; Data follows...\n", outFile);

    int64_t produced = 0;
    while (produced < vbl_len) {
        if (stuck_on_zero_bits()) return decode_status::unexpected_end;
        int64_t repeat_count = 0;
        status = read_repeat_count(repeat_count);
        if (status != decode_status::ok) return status;
        int32_t value = 0;
        status = read_code(value);
        if (status != decode_status::ok) return status;

        const bool is_phrase = value >= phrase_entry_base;
        const phrase_record* phrase = is_phrase ? &phrases[value - phrase_entry_base] : nullptr;
        const int64_t run_bytes = repeat_count * (is_phrase ? phrase->length : 1);
        if (total_unpack_count + run_bytes > output_cap) return decode_status::output_overflow;

        // run_bytes, not repeat_count: 2^31 - 1 repeats of an empty phrase
        // cost nothing instead of two billion empty turns.
        for (int64_t n = 0; run_bytes > 0 && n < repeat_count; ++n) {
            if (is_phrase) {
                for (int b = 0; b < phrase->length; ++b) WRITE_BYTE(phrase->bytes[b]);
            } else {
                WRITE_BYTE(value);
            }
        }
        produced += run_bytes;
        total_unpack_count += static_cast<int32_t>(run_bytes);
    }
    return decode_status::ok;
}

namespace {

// Flushes and closes both outputs; false if anything failed to reach a file.
bool close_outputs(track_decoder& d) {
    d.flush_written_bytes();
    bool ok = platform::close_stream(d.outFile);
    ok = platform::close_stream(d.outFile2) && ok;
    d.outFile = d.outFile2 = nullptr;
    return ok;
}

constexpr const char* listing_name = "out_int.asm";
constexpr const char* raw_name = "out_int.bin";

}  // namespace

namespace {

// Reads the whole input into buf with one read. False, with its message
// printed, when it cannot be opened or read (a directory opens, then fails).
bool read_input_file(const char* input_name, track_decoder& d, platform::file_identity& input_identity) {
    FILE* inFile = platform::open_file(input_name, "rb");
    bool read_failed = inFile == nullptr;
    if (inFile) {
        d.len = static_cast<uint32_t>(std::fread(d.buf, 1, MAXBUFF, inFile));
        input_identity = platform::identity_of(inFile);
        read_failed = std::ferror(inFile) != 0 || !input_identity.known;
        std::fclose(inFile);
    }
    if (read_failed) {
        std::fputs("A file error occured with ", stdout);
        std::fputs(input_name, stdout);
        std::fputs("! \n", stdout);
    }
    return !read_failed;
}

// Creates both outputs, after the checks that keep them from overwriting
// the track being decoded (by any spelling of its name) or the file these
// messages go to. False, with its message printed, when they cannot be.
bool open_outputs(track_decoder& d, const platform::file_identity& input_identity) {
    if (platform::identity_of(listing_name) == input_identity || platform::identity_of(raw_name) == input_identity) {
        std::printf("File Open Error! \n");
        return false;
    }
    for (const char* name : {listing_name, raw_name}) {
        if (platform::is_standard_output(name)) {
            std::printf("Cannot overwrite the standard output %s\n", name);
            return false;
        }
        // Run in /dev/shm or under /proc: no program of ours makes a name there.
        if (platform::is_system_name(name)) {
            std::printf("Cannot write %s in a directory of the system's, under /dev or /proc\n", name);
            return false;
        }
    }
    // The names are the program's own: whatever stands under them is
    // replaced, never written through (a link keeps its file).
    d.outFile = platform::create_fresh_file(listing_name);
    if (!d.outFile) {
        std::printf("File Open Error! \n");
        return false;
    }
    d.outFile2 = platform::create_fresh_file(raw_name);
    if (!d.outFile2) {
        std::fclose(d.outFile);
        d.outFile = nullptr;
        std::printf("File Open Error! \n");
        return false;
    }
    return true;
}

}  // namespace

int decode_main(int argc, char** argv) {
    std::fputs(" \nCalling ", stdout);
    for (int i = 0; i < argc; ++i) {
        std::fputs(" ", stdout);
        std::fputs(argv[i], stdout);
    }
    std::fputs(" \n \n", stdout);
    if (argc != 2) {
        std::fputs("Usage: decode <infile>  \n", stdout);
        return decode_exit_usage;
    }

    const auto decoder = std::make_unique<track_decoder>();
    track_decoder& d = *decoder;
    platform::file_identity input_identity;
    if (!read_input_file(argv[1], d, input_identity)) return decode_exit_input_error;
    std::printf("Length of file: %i \n", static_cast<int>(d.len));
    d.read_track_length();
    std::printf("Length of track: %i \n", d.vbl_len);
    if (!open_outputs(d, input_identity)) return decode_exit_failure;

    const decode_status status = d.decode_track();
    if (status != decode_status::ok) {
        close_outputs(d);
        std::fputs(decode_status_message(status), stdout);
        return decode_exit_failure;
    }
    std::printf("Bytes unpacked: %i \n", d.total_unpack_count);
    if (!close_outputs(d)) {
        std::printf("File Write Error! \n");
        return decode_exit_failure;
    }
    return decode_exit_ok;
}
