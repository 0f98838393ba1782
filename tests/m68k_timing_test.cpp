// The 68000 timing table that m68ktrack counts cycles with, held to the
// user's manual's figures for the forms the shipped routine uses.

#include <gtest/gtest.h>

#include "m68k_timing.hpp"
#include "test_support.hpp"

namespace {

struct timing_row {
    const char* text;  // as objdump prints it
    unsigned cycles;   // falling through
    unsigned taken;    // branching
};

const timing_row rows[] = {
    {"moveq #0,%d0", 4, 4},
    {"subqw #1,%a0@", 12, 12},                     // SUBQ.W #,(An): 8 + 4
    {"tstw %a0@(2)", 12, 12},                      // TST.W d16(An): 4 + 8
    {"moveb %a0@(9),%d0", 12, 12},                 // MOVE.B d16(An),Dn
    {"moveb %a1@+,%d0", 8, 8},                     // MOVE.B (An)+,Dn
    {"movel %a1,%a0@(4)", 16, 16},                 // MOVE.L An,d16(An)
    {"movel %a0@(0,%d1:w),%a0@(14)", 30, 30},      // MOVE.L d8(An,Xn),d16(An)
    {"movew #1,%a0@(2)", 16, 16},                  // MOVE.W #,d16(An)
    {"movel #32768,%d0", 12, 12},                  // MOVE.L #,Dn
    {"moveal %a0@(4),%a1", 16, 16},                // MOVEA.L d16(An),An
    {"moveml %d2-%d5/%a2-%a3,%sp@-", 56, 56},      // MOVEM.L to -(An): 8 + 8 x 6
    {"moveml %sp@+,%d2-%d7/%a2-%a5", 92, 92},      // MOVEM.L from (An)+: 12 + 8 x 10
    {"moveml %d1-%d2/%d7/%a0-%fp,%sp@-", 88, 88},  // 8 + 8 x 10: objdump's %fp is a6
    {"moveml %d2/%d7-%a0,%sp@-", 32, 32},          // 8 + 8 x 3: objdump joins d7 and a0
    {"addl %d1,%d0", 8, 8},                        // ADD.L Dn,Dn: 6 + 2
    {"cmpl %d0,%d3", 6, 6},                        // CMP.L Dn,Dn
    {"cmpal %a3,%a2", 6, 6},                       // CMPA.L An,An
    {"subw %d0,%a0@(20)", 16, 16},                 // SUB.W Dn,d16(An): 8 + 8
    {"cmpil #32767,%d0", 14, 14},                  // CMPI.L #,Dn
    {"addqw #2,%d1", 4, 4},
    {"subql #1,%d3", 8, 8},
    {"clrl %a0@(0,%d4:w)", 26, 26},  // CLR.L d8(An,Xn): 12 + 14
    {"lslw #8,%d1", 22, 22},         // LSL.W #8: 6 + 2 x 8
    {"btst #0,%d1", 10, 10},
    {"orib #16,%ccr", 20, 20},
    {"addxb %d2,%d2", 4, 4},
    {"lea %a0@(0,%d4:w),%a1", 12, 12},
    {"bmis 80000000 <x>", 8, 10},      // Bcc.S: 8 not taken, 10 taken
    {"beqw 80000000 <x>", 12, 10},     // Bcc.W: 12 not taken
    {"dbf %d3,80000000 <x>", 14, 10},  // DBF: 14 when the count expires
    {"bsrw 80000000 <x>", 18, 18},
    {"rts", 16, 16},
    {"bclr %d1,%d0", 10, 10},       // BCLR Dn,Dn: 10 at most
    {"bset #5,%a5@(128)", 20, 20},  // BSET #,d16(An): 12 + 8
    {"st %a2@+", 12, 12},           // ST (An)+: 8 + 4
    {"st %a5@(126)", 16, 16},       // ST d16(An): 8 + 8
};

TEST(M68kTiming, TheManualsFigures) {
    scoped_temp_dir dir;
    std::string text;
    uint32_t address = 0x1000;
    for (const timing_row& row : rows) {
        char line[160];
        std::snprintf(line, sizeof line, "%8x:\t%s\n", address, row.text);
        text += line;
        address += 4;
    }
    write_text(dir.file("d.dis"), text);
    std::map<uint32_t, m68k_instruction> table;
    std::string unknown;
    ASSERT_TRUE(read_m68k_timing(dir.file("d.dis").c_str(), 0x1000, address, table, unknown)) << unknown;
    address = 0x1000;
    for (const timing_row& row : rows) {
        const m68k_instruction& in = table.at(address);
        EXPECT_EQ(in.cycles, row.cycles) << row.text;
        EXPECT_EQ(in.taken_cycles, row.taken) << row.text;
        address += 4;
    }
}

TEST(M68kTiming, AnUnknownFormIsNamed) {
    scoped_temp_dir dir;
    write_text(dir.file("d.dis"), "    1000:\tdivuw %d1,%d0\n");
    std::map<uint32_t, m68k_instruction> table;
    std::string unknown;
    EXPECT_FALSE(read_m68k_timing(dir.file("d.dis").c_str(), 0x1000, 0x1002, table, unknown));
    EXPECT_EQ(unknown, "divuw %d1,%d0");
}

}  // namespace
