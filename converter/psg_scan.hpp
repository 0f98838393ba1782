#pragma once

// What the scan of a log learns (the tune's VBLs and first sounds), and the
// scan itself as a visitor of the event reader (psg_events.hpp).

#include <cstdint>
#include <limits>

#include "psg_format.hpp"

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
