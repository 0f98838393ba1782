#include "z80_machine.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

z80_machine::z80_machine() {
    // The CPU keeps this pointer for its callbacks, so the machine must stay at one address.
    cpu_ =
        z80ex_create(read_memory, this, write_memory, this, read_port, this, write_port, this, interrupt_vector, this);
}

z80_machine::~z80_machine() {
    z80ex_destroy(cpu_);
}

void z80_machine::load(uint16_t address, const uint8_t* bytes, std::size_t size) {
    // The mask wraps past the top: the second byte of a load at 0xFFFF lands at 0x0000.
    for (std::size_t i = 0; i < size; ++i) memory_[(address + i) & 0xFFFF] = bytes[i];
}

// The bounds are wider than an address so that an end of 0x10000 can take in 0xFFFF.
void z80_machine::allow_writes(uint32_t begin, uint32_t end) {
    allowed_.emplace_back(begin, end);
}

namespace {

constexpr uint32_t cartridge_begin = 0x4000, cartridge_end = 0xC000;  // ASCII16's two pages
constexpr uint32_t bank_bytes = 0x4000;
constexpr uint32_t bank_switch[2][2] = {{0x6000, 0x6800}, {0x7000, 0x7800}};  // each page's switch

bool in_cartridge(uint32_t address) {
    return address >= cartridge_begin && address < cartridge_end;
}

}  // namespace

void z80_machine::insert_ascii16(std::vector<uint8_t> rom) {
    cartridge_ = std::move(rom);
    banks_[0] = banks_[1] = 0;
    bank_switches_ = 0;
}

Z80EX_BYTE z80_machine::read_memory(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* self) {
    const auto& machine = *static_cast<z80_machine*>(self);
    if (!machine.cartridge_.empty() && in_cartridge(address)) {
        const uint32_t page = (address - cartridge_begin) / bank_bytes;
        const std::size_t at = std::size_t{machine.banks_[page]} * bank_bytes + address % bank_bytes;
        return machine.cartridge_[at % machine.cartridge_.size()];
    }
    return machine.memory_[address];
}

void z80_machine::write_memory(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* self) {
    auto& machine = *static_cast<z80_machine*>(self);
    if (!machine.cartridge_.empty() && in_cartridge(address)) {
        for (uint32_t page = 0; page < 2; ++page) {
            if (address >= bank_switch[page][0] && address < bank_switch[page][1]) {
                machine.banks_[page] = value;
                ++machine.bank_switches_;
                return;
            }
        }
        if (machine.fault_.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "a write to %04X, in the cartridge's ROM", address);
            machine.fault_ = text;
        }
        return;
    }
    if (machine.guard_) {
        bool allowed = address >= stack_limit && address < stack_top;
        for (const auto& area : machine.allowed_) allowed = allowed || (address >= area.first && address < area.second);
        if (!allowed && machine.fault_.empty()) {
            char text[80];
            std::snprintf(text, sizeof text, "a write to %04X, outside the stream's block and the stack", address);
            machine.fault_ = text;
        }
    }
    machine.memory_[address] = value;
}

Z80EX_BYTE z80_machine::read_port(Z80EX_CONTEXT*, Z80EX_WORD port, void* self) {
    const auto& machine = *static_cast<z80_machine*>(self);
    return machine.port_reader_ ? machine.port_reader_(port) : 0xFF;
}

void z80_machine::write_port(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* self) {
    auto& machine = *static_cast<z80_machine*>(self);
    machine.port_writes_.push_back({port, value, z80ex_get_reg(machine.cpu_, regIFF1) != 0});
}

namespace {

constexpr uint16_t zx_select = 0xFFFD, zx_write = 0xBFFD;
constexpr uint8_t cpc_data = 0xF4, cpc_control = 0xF6;  // high bytes: PPI ports A and C
constexpr uint8_t cpc_select = 0xC0, cpc_write = 0x80, cpc_let_go = 0x00, cpc_functions = 0xC0;
constexpr uint8_t msx_select = 0xA0, msx_write = 0xA1;  // low bytes
constexpr unsigned chip_registers = 16;

std::string described(const char* what, const port_write& w) {
    char text[96];
    std::snprintf(text, sizeof text, "%s (port %04X, value %02X)", what, w.port, w.value);
    return text;
}

}  // namespace

std::vector<psg_write> chip_writes(const std::vector<port_write>& writes, psg_machine machine, std::string& fault) {
    std::vector<psg_write> out;
    fault.clear();
    int selected = -1;
    uint8_t latched = 0;
    bool let_go = true;  // the CPC's control lines are idle
    auto fail = [&](const char* what, const port_write& w) {
        if (fault.empty()) fault = described(what, w);
    };
    auto select = [&](uint8_t reg, const port_write& w) {
        if (reg >= chip_registers) fail("a register number over 15 selected", w);
        selected = reg;
    };
    auto write = [&](uint8_t value, const port_write& w) {
        if (selected < 0) {
            fail("a write with no register selected", w);
        } else {
            out.push_back({static_cast<uint8_t>(selected), value});
        }
    };
    for (const port_write& w : writes) {
        const uint8_t high = static_cast<uint8_t>(w.port >> 8), low = static_cast<uint8_t>(w.port);
        bool chip = true;
        switch (machine) {
        case psg_machine::zx128:
            if (w.port == zx_select) {
                select(w.value, w);
            } else if (w.port == zx_write) {
                write(w.value, w);
            } else {
                chip = false;
            }
            break;
        case psg_machine::cpc:
            if (high == cpc_data) {
                latched = w.value;
            } else if (high == cpc_control) {
                const uint8_t function = w.value & cpc_functions;
                if (function != cpc_let_go && !let_go) fail("a function before the last was let go", w);
                if (function == cpc_select) select(latched, w);
                if (function == cpc_write) write(latched, w);
                let_go = function == cpc_let_go;
            } else {
                chip = false;
            }
            break;
        case psg_machine::msx:
            if (low == msx_select) {
                select(w.value, w);
            } else if (low == msx_write) {
                write(w.value, w);
            } else {
                chip = false;
            }
            break;
        }
        if (chip && machine != psg_machine::zx128 && w.interrupts) fail("a chip port written with interrupts on", w);
    }
    return out;
}

Z80EX_BYTE z80_machine::interrupt_vector(Z80EX_CONTEXT*, void*) {
    return 0xFF;
}

bool z80_machine::call(uint16_t address, z80_registers& registers, uint64_t max_t) {
    // The return address on the stack leads to the trap.
    memory_[stack_top - 2] = return_trap & 0xFF;
    // Low byte first: 0xF8 at 0xFFEE and 0xFF at 0xFFEF, so the final RET pops 0xFFF8.
    memory_[stack_top - 1] = return_trap >> 8;
    z80ex_set_reg(cpu_, regSP, stack_top - 2);
    z80ex_set_reg(cpu_, regPC, address);
    z80ex_set_reg(cpu_, regAF, registers.af);
    z80ex_set_reg(cpu_, regBC, registers.bc);
    z80ex_set_reg(cpu_, regDE, registers.de);
    z80ex_set_reg(cpu_, regHL, registers.hl);
    z80ex_set_reg(cpu_, regIX, registers.ix);
    z80ex_set_reg(cpu_, regIY, registers.iy);
    constexpr Z80_REG_T alternates[] = {regAF_, regBC_, regDE_, regHL_};
    // Only the values at the end are compared, so a routine may swap these registers in if it
    // restores them.
    constexpr uint16_t alternate_marks[] = {0xA1F0, 0xB2C3, 0xD4E5, 0x6789};
    for (int i = 0; i < 4; ++i) z80ex_set_reg(cpu_, alternates[i], alternate_marks[i]);
    guard_ = true;
    uint64_t t = 0;
    // Starting below the return address counts its two bytes as stack used.
    lowest_sp_ = stack_top - 2;
    // Z80_TRACE in the environment lists every instruction a call runs, for debugging.
    static const bool trace = std::getenv("Z80_TRACE") != nullptr;
    while (z80ex_get_reg(cpu_, regPC) != return_trap && t < max_t) {
        if (trace)
            std::fprintf(stderr, "%04X A=%02X F=%02X BC=%04X DE=%04X HL=%04X\n", z80ex_get_reg(cpu_, regPC),
                         z80ex_get_reg(cpu_, regAF) >> 8, z80ex_get_reg(cpu_, regAF) & 0xFF, z80ex_get_reg(cpu_, regBC),
                         z80ex_get_reg(cpu_, regDE), z80ex_get_reg(cpu_, regHL));
        const int step = z80ex_step(cpu_);
        if (trace) std::fprintf(stderr, "  T %d\n", step);
        t += step;
        const uint16_t sp = z80ex_get_reg(cpu_, regSP);
        if (sp < lowest_sp_) lowest_sp_ = sp;
    }
    guard_ = false;
    last_t_ = t;
    for (int i = 0; i < 4; ++i) {
        if (z80ex_get_reg(cpu_, alternates[i]) != alternate_marks[i] && fault_.empty()) {
            fault_ = "the alternate registers changed";
        }
    }
    registers.af = z80ex_get_reg(cpu_, regAF);
    registers.bc = z80ex_get_reg(cpu_, regBC);
    registers.de = z80ex_get_reg(cpu_, regDE);
    registers.hl = z80ex_get_reg(cpu_, regHL);
    registers.ix = z80ex_get_reg(cpu_, regIX);
    registers.iy = z80ex_get_reg(cpu_, regIY);
    // A return that reaches the limit fails too: with max_t 100, a 10 T RET begun at 95 ends at
    // 105.
    return t < max_t;
}
