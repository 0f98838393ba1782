#pragma once

// tonvex -info: what a log holds, told before it is converted. One pass over
// the events through the conversion's own reader and scan (psg_events.hpp),
// so -info counts frames exactly as a conversion with the same options does.
//
// The facts are printed one per line as "key: value", in this order:
//   file, size, header, version, header frequency, frequency, frequency from,
//   clock, frames, frames if -fe1 (or frames if -fe4), length, pauses,
//   pause form, first sound A, first sound B, first sound C, start,
//   output frames, output length, registers written, writes,
//   writes to no register, end, envelope, last sound, trailing silence

#include <cstdint>
#include <cstdio>

#include "conversion_settings.hpp"
#include "psg_log.hpp"

// A pause that a one-frame logger wrote: 0xFE n followed by this many 0xFF
// or more, which a logger counting four frames per n would have folded into
// the count.
constexpr int one_frame_pause_tail = 4;  // VBL ends

// Many loggers close a log with this code, which the published description
// of the format calls the end of the music. The conversion reads it as a
// write to no register (its value is the next byte, if any); -info tells
// where it stands and what follows it.
constexpr int end_mark_code = 0xFD;

struct log_facts {
    int64_t size = 0;  // bytes
    psg_header header;
    int32_t frequency = 0;            // Hz, as a conversion would use it
    const char* frequency_from = "";  // "-ifreq", "header" or "default"
    int32_t run_frames = vbl_run_frames;
    tune_analysis analysis;  // the scan's, under the reading in force
    int64_t frames = 0;      // VBL ends, counted on where the scan stops
    bool too_long = false;   // more frames than a YM file counts: the scan stopped, -info read on
    int64_t frames_other_reading = 0;
    int64_t pauses = 0;                                     // 0xFE n events with n >= 1
    int64_t pause_frames = 0;                               // their VBL ends, under the reading in force
    int64_t one_frame_pauses = 0;                           // pauses followed by one_frame_pause_tail 0xFF or more
    int64_t first_sound_frame[volume_register_count] = {};  // counted from 1; 0: never
    uint32_t registers_written = 0;                         // bit r: register r was written
    int64_t writes = 0;                                     // to registers 0 to 13
    int64_t writes_to_no_register = 0;                      // codes 14 to 253
    int64_t cut_offset = -1;                                // the event the log ends inside, or -1
    int cut_code = 0;
    int64_t writes_after_last_end = 0;
    int64_t end_mark_offset = -1;  // the first 0xFD read as a code, or -1
    uint32_t envelope_shapes = 0;  // bit s: shape s was written in a frame
    int64_t last_sound_frame = 0;  // counted from 1; 0: never
};

// Reads the log once, from its start; `psg` holds a header that
// read_log_header passed. Returns ok or read_error; a log of more than
// 2147483647 frames under the reading in force, which the conversion
// refuses, is read to its end and marked too_long.
scan_status gather_log_facts(FILE* psg, const conversion_settings& settings, log_facts& facts);

// Prints the facts, one "key: value" line each.
void print_log_facts(const char* psg_name, const conversion_settings& settings, const log_facts& facts);

// The whole of -info for settings.psg_file: returns the exit status.
int run_info(const conversion_settings& settings);
