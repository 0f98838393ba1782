#pragma once

// Reading a PSG register log (its layout is in psg_format.hpp): the header
// test, the interrupt frequency, and the scan that counts the tune's VBLs
// and first sounds.

#include <cstdint>
#include <cstdio>
#include <limits>

#include "psg_format.hpp"
#include "psg_scan.hpp"

enum psg_header_status { psg_ok, psg_not_psg, psg_version_unsupported };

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
