#pragma once

// PSG register log: a 16-byte header, then events up to the end of the file.
//
//   offset  width  field
//   0       3      magic "PSG" (0x50 0x53 0x47), case matters
//   3       1      not examined
//   4       1      version, unsigned; 0 to 16 are accepted
//   5       1      header_freq, Hz; used for version 16 only
//   6       10     not examined
//
// Some emulators write only the first four bytes ("PSG", 0x1A) and start the
// events at offset 4. No version can be 0xFF, so a 0xFF at offset 4 marks that
// short header: it is the first VBL end, and the log has no version and no
// frequency field.
//
// Events, each opened by one code byte:
//   0xFF          VBL end: the current VBL ends, the next begins
//   0xFE n        VBL run: 4 x n VBL ends in a row (n with -fe1); n = 0 does nothing
//   0x00-0xFD r v register write: value v into register r during the current VBL;
//                 codes 14 to 253 name no register and are skipped with their value
// The byte after a register number or after 0xFE is never read as a code. The end
// of the file may fall anywhere; a write cut off before its value has no value.
// A header shorter than 16 bytes reads as if the missing bytes were 0.

#include <cstdint>
#include <cstdio>
#include <limits>

#include "ym_format.hpp"

constexpr long psg_header_size = 16;       // bytes; the first event follows
constexpr long short_psg_header_size = 4;  // bytes, when the byte at offset 4 is a VBL end
constexpr int psg_version_offset = 4;
constexpr int psg_max_version = 16;
constexpr int psg_freq_version = 16;            // the only version whose header_freq counts
constexpr int32_t min_header_freq = 10;         // Hz
constexpr int32_t max_header_freq = 1000;       // Hz
constexpr int32_t default_interrupt_freq = 50;  // Hz
constexpr int vbl_end_code = 0xFF;
constexpr int vbl_run_code = 0xFE;
constexpr int32_t vbl_run_frames = 4;      // VBL ends per count of 0xFE n, as players read it
constexpr int32_t vbl_run_frames_fe1 = 1;  // the one-frame reading of -fe1
constexpr int first_volume_register = 8;   // 8, 9 and 10 are the channel volumes
constexpr int volume_register_count = 3;

struct psg_header {
    uint8_t bytes[psg_header_size] = {};
    int length = 0;  // bytes of it that the file held, up to psg_header_size
    bool is_short() const { return bytes[psg_version_offset] == vbl_end_code; }
    int version() const { return bytes[psg_version_offset]; }
    int header_freq() const { return bytes[5]; }
    // Only a full header of version 16 has a frequency field that counts.
    bool has_freq_field() const { return !is_short() && version() == psg_freq_version; }
    // Where the first event stands.
    long events_offset() const { return is_short() ? short_psg_header_size : psg_header_size; }
};

// How one log's events are read: where they start, and how many VBL ends
// one count of 0xFE n stands for.
struct psg_event_layout {
    long events_offset = psg_header_size;  // bytes
    int32_t run_frames = vbl_run_frames;
    // Where reading stops, in bytes from the start of the log; -1: at its
    // end. The stream passes stop where the scan did, so that a log that
    // grows while it is converted gives streams as long as the header says.
    int64_t events_end = -1;
};

enum psg_header_status { psg_ok, psg_not_psg, psg_version_unsupported };

struct tune_analysis {
    int32_t tune_length = 0;  // VBL ends in the whole log
    // VBL ends before the first non-zero write to registers 8, 9 and 10 that
    // came after more than offset_vbl VBL ends; 0 when there was none.
    int32_t first_sound_vbl[volume_register_count] = {};
    int32_t start_vbl = 0;  // VBLs the output leaves out; never negative
};

enum class scan_status { ok, read_error, too_long };

// The scan's visitor of the events (psg_events.hpp): VBL ends counted into
// k, and each volume's first sounding write after the offset. -info reads
// a log through the same visitor, so it counts as a conversion does.
struct psg_scan {
    tune_analysis& analysis;
    int32_t offset_vbl;
    int64_t k = 0;  // VBL ends seen so far
    bool too_long = false;
    // first_sound_vbl as it is gathered, and one more entry that takes every
    // write that records nothing: a store instead of a branch on the
    // register number, which in a dense log is as good as random.
    int32_t first_sound[volume_register_count + 1] = {};

    static constexpr int64_t max_vbls = std::numeric_limits<int32_t>::max();

    bool vbl_end() { return add_ends(1); }
    bool vbl_run(int, int64_t ends) { return add_ends(ends); }
    bool add_ends(int64_t ends) {
        if (k + ends > max_vbls) {
            too_long = true;
            return false;
        }
        k += ends;
        return true;
    }
    bool write(int code, int value) {
        const unsigned slot = static_cast<unsigned>(code - first_volume_register);
        const bool sounds = (slot < volume_register_count) & (value != 0) & (k > offset_vbl);
        int32_t& entry = first_sound[sounds ? slot : volume_register_count];
        entry = entry == 0 ? static_cast<int32_t>(k) : entry;  // 0 marks an open entry
        return true;
    }
    // Hands the counts to the analysis.
    void finish() {
        analysis.tune_length = static_cast<int32_t>(k);
        for (int ch = 0; ch < volume_register_count; ++ch) analysis.first_sound_vbl[ch] = first_sound[ch];
    }
    // A write cut off before its value is no write at all.
    void cut(int, int64_t) {}
};

// Reads the header from the start of a freshly opened log. A read error shows
// afterwards in ferror(psg).
psg_header read_psg_header(FILE* psg);

psg_header_status check_psg_header(const psg_header& header);

// The command line's frequency when it gave one (not 0), whatever its value;
// else header_freq of a version-16 log if it is 10 Hz or more (the range is
// 10..1000, and a byte holds no more than 255); else 50 Hz
// (a short header has no version, and so no frequency).
int32_t choose_interrupt_freq(int32_t command_line_freq, const psg_header& header);

// One pass over the events: counts the VBL ends into tune_length and fills
// first_sound_vbl. Stops with too_long rather than let a count pass 2^31 - 1.
// `events_end`, when given, receives the offset at which the scan ended.
scan_status analyze_psg_log(FILE* psg, const psg_event_layout& layout, int32_t offset_vbl, tune_analysis& analysis,
                            int64_t* events_end = nullptr);

// The frequency as the divisor of the seconds figures: its 32 bits read as
// unsigned, so that a negative frequency gives 0 seconds for every figure.
inline uint64_t seconds_divisor(int32_t interrupt_freq) {
    return static_cast<uint32_t>(interrupt_freq);
}

// The smallest first sound with -as (0 when a channel never sounded), raised
// to offset_vbl when that is larger.
int32_t derive_start_vbl(bool analyze_start, const int32_t (&first_sound_vbl)[volume_register_count],
                         int32_t offset_vbl);

// The frames a conversion writes: the VBLs after start_vbl, never negative
// (an offset beyond the end leaves every stream empty).
int32_t output_frames(int32_t tune_length, int32_t start_vbl);

// Positions the log at its first event. False when the log cannot seek.
bool rewind_to_events(FILE* psg, long events_offset);
