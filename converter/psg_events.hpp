#pragma once

// The one reader of a PSG log's events (the grammar is in psg_format.hpp). The
// scan, every stream pass and -info call it with a visitor of their own, so
// no two of them can read a log differently.
//
// A visitor has four members; the first three return whether to read on:
//   vbl_end()             0xFF: one VBL end
//   vbl_run(n, ends)      0xFE n with n >= 1: `ends` = n x run_frames VBL ends
//                         in a row (0xFE 0 does nothing and is not handed on)
//   write(code, value)    a register write, code 0 to 253, value 0 to 255
//   cut(code, offset)     the log ends inside an event: `code` is 0xFE without
//                         its count or a register number without its value,
//                         at byte `offset` of the log
// The reader is a template so that each visitor's members are inlined into
// its loop: the stream pass is the converter's hot loop.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "psg_format.hpp"

// The reader takes the log in chunks of its own, straight from this buffer:
// fixed size, so memory does not grow with the log.
constexpr std::size_t psg_event_chunk_size = 1 << 16;  // bytes
extern unsigned char psg_event_chunk[psg_event_chunk_size];

// Reads from where `psg` stands (the first event, at byte `events_offset` of
// the log) to the end of the log or until the visitor says stop. A read error
// ends the events as the end of the log does; the caller sees it in ferror.
// Returns the log offset at which reading ended: the log's size when it was
// read to its end.
template <class Visitor>
int64_t read_psg_events(FILE* psg, const psg_event_layout& layout, Visitor& visit) {
    const int64_t run_scale = layout.run_frames;
    int64_t chunk_offset = layout.events_offset;  // log offset of psg_event_chunk[0]
    // Bytes left to read up to events_end, or as many as the log holds.
    const bool limited = layout.events_end >= 0;
    int64_t left = limited ? layout.events_end - layout.events_offset : 0;
    // Every event takes one or two bytes; one that a chunk cuts in two is
    // carried over to the start of the next.
    std::size_t carried = 0;
    for (;;) {
        std::size_t wanted = psg_event_chunk_size - carried;
        if (limited && static_cast<int64_t>(wanted) > left) wanted = left > 0 ? static_cast<std::size_t>(left) : 0;
        const std::size_t got = wanted > 0 ? std::fread(psg_event_chunk + carried, 1, wanted, psg) : 0;
        left -= static_cast<int64_t>(got);
        const bool at_end = got < wanted || (limited && left <= 0);
        const std::size_t end = carried + got;
        std::size_t at = 0;
        while (at + 1 < end) {
            const int c = psg_event_chunk[at];
            bool go_on;
            if (c == vbl_end_code) {
                go_on = visit.vbl_end();
                at += 1;
            } else if (c == vbl_run_code) {
                const int n = psg_event_chunk[at + 1];
                go_on = n == 0 || visit.vbl_run(n, n * run_scale);
                at += 2;
            } else {
                go_on = visit.write(c, psg_event_chunk[at + 1]);
                at += 2;
            }
            if (!go_on) return chunk_offset + static_cast<int64_t>(at);
        }
        carried = end - at;  // 0 or 1
        if (carried == 1) psg_event_chunk[0] = psg_event_chunk[at];
        if (!at_end) {
            chunk_offset += static_cast<int64_t>(at);
            continue;
        }
        // The end of the log, or of what the scan read of it. A last lone byte is a whole VBL end, or an
        // event that has lost its second byte.
        if (carried == 1) {
            const int c = psg_event_chunk[0];
            if (c == vbl_end_code) {
                visit.vbl_end();
            } else {
                visit.cut(c, chunk_offset + static_cast<int64_t>(at));
            }
        }
        return chunk_offset + static_cast<int64_t>(end);
    }
}
