#pragma once

// 68000 cycle counts for the instructions of the shipped routine, from
// their disassembly (objdump's MIT syntax: %a0@(2) is 2(a0), %a1@+ is
// (a1)+, %sp@- is -(sp), %a0@(0,%d1:w) is 0(a0,d1.w)), by the timing
// tables of the 68000 user's manual: an instruction's base time plus the
// time of its effective addresses, and for a branch whether it was taken.
//
// Three times depend on data the instruction log does not hold; they are
// counted at their largest, so that a figure is at most that much high:
// MULU (38 + 2 per 1 bit of the source: 70), a shift by a register (its
// count at most 8 here: 6 + 2 x 8) and BSET with a register bit number (8).

#include <cstdint>
#include <map>
#include <string>

struct m68k_instruction {
    unsigned length = 0;        // bytes
    unsigned cycles = 0;        // when it falls through to the next instruction
    unsigned taken_cycles = 0;  // when it branches (a branch, DBF, BSR, RTS)
    bool known = false;         // false: a form the table does not hold
    std::string text;
};

// Reads the disassembly lines ("80000258:\tsubqw #1,%a0@") of [begin, end).
// False with the first line whose form has no timing.
bool read_m68k_timing(const char* disassembly_path, uint32_t begin, uint32_t end,
                      std::map<uint32_t, m68k_instruction>& table, std::string& unknown);
