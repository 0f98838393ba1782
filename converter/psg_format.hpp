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
