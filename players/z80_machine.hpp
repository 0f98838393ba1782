#pragma once

// A Z80 with 64 KB of RAM (libz80ex), for running the shipped routines:
// it calls a routine as a player would, counts its T states, and records
// every write to memory outside the areas the routine may write and every
// write to an I/O port.

#include <z80ex/z80ex.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct z80_registers {
    uint16_t af = 0, bc = 0, de = 0, hl = 0, ix = 0, iy = 0;
};

struct port_write {
    uint16_t port;
    uint8_t value;
    bool interrupts = false;  // IFF1 at the write: whether an interrupt could have come
};

// The sound chip's register writes as a machine's ports give them to it.
enum class psg_machine { zx128, cpc, msx };

struct psg_write {
    uint8_t reg, value;
};

// The register writes that `writes` make on `machine`: on the ZX 128 a
// select at 0FFFDh and a write at 0BFFDh; on the CPC the PPI's port A
// (0F4xxh) latched into the chip by 0C0h (select) or 080h (write) on port
// C (0F6xxh), each let go with 000h before the next; on the MSX a select
// at port 0A0h and a write at 0A1h. Other ports are left out. `fault`
// names the first write that breaks the machine's order (a write with no
// register selected, a function not let go, a register number over 15),
// and on the CPC and the MSX a port write of the chip's made with
// interrupts enabled; empty where none does.
std::vector<psg_write> chip_writes(const std::vector<port_write>& writes, psg_machine machine, std::string& fault);

class z80_machine {
  public:
    z80_machine();
    ~z80_machine();
    z80_machine(const z80_machine&) = delete;
    z80_machine& operator=(const z80_machine&) = delete;

    void load(uint16_t address, const uint8_t* bytes, std::size_t size);
    uint8_t peek(uint16_t address) const { return memory_[address]; }

    // An MSX cartridge with the ASCII16 mapper in 4000h-BFFFh: reads there
    // come from the 16 KB bank of `rom` last written to 6000h-67FFh (for
    // 4000h-7FFFh) or to 7000h-77FFh (for 8000h-BFFFh), bank 0 in both at
    // first, a bank past the image's end wrapping round it; a write to
    // other addresses there is a fault. The bank switches are counted.
    void insert_ascii16(std::vector<uint8_t> rom);
    unsigned bank_switches() const { return bank_switches_; }

    // Writes are allowed in these areas only (end exclusive), and on the
    // stack below the stack top down to the stack limit.
    void allow_writes(uint32_t begin, uint32_t end);
    void clear_allowed_writes() { allowed_.clear(); }

    // Calls the routine at address with the given registers and the stack
    // at stack_top, until it returns. False when it runs past max_t T states.
    // The registers come back as the routine leaves them.
    bool call(uint16_t address, z80_registers& registers, uint64_t max_t);

    // Runs from address until the CPU halts with interrupts disabled, or
    // max_t T states. At each HALT with interrupts enabled, on_frame runs
    // with the T states since the last interrupt, and of those the ones
    // spent on instructions in the measured range, and an interrupt is given.
    // The stack starts at `sp`.
    template <typename Frame>
    bool run_frames(uint16_t address, uint64_t max_t, Frame on_frame, uint16_t sp = stack_top);

    void measure_range(uint16_t begin, uint16_t end) { measured_begin_ = begin, measured_end_ = end; }
    // What an IN reads, by port; 0FFh from every port where none is given.
    void set_port_reader(std::function<uint8_t(uint16_t)> reader) { port_reader_ = std::move(reader); }
    // Ends run_frames at the next step (from on_frame, say).
    void stop() { stopped_ = true; }
    // run_frames offers an interrupt once, when the CPU is about to run the
    // instruction at pc; interrupt_taken says whether the CPU took it.
    void offer_interrupt_at(uint16_t pc) { offer_at_ = pc, offer_pending_ = true, offer_taken_ = false; }
    bool interrupt_taken() const { return offer_taken_; }
    uint64_t last_t() const { return last_t_; }
    uint16_t reg(Z80_REG_T r) { return z80ex_get_reg(cpu_, r); }
    uint16_t lowest_sp() const { return lowest_sp_; }
    const std::string& fault() const { return fault_; }  // the first bad write, or empty
    std::vector<port_write>& port_writes() { return port_writes_; }

    static constexpr uint16_t stack_top = 0xFFF0;
    static constexpr uint16_t stack_limit = 0xFF00;  // writes below it are faults
    static constexpr uint16_t return_trap = 0xFFF8;  // a call returns here

  private:
    static Z80EX_BYTE read_memory(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* self);
    static void write_memory(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* self);
    static Z80EX_BYTE read_port(Z80EX_CONTEXT*, Z80EX_WORD port, void* self);
    static void write_port(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* self);
    static Z80EX_BYTE interrupt_vector(Z80EX_CONTEXT*, void*);

    Z80EX_CONTEXT* cpu_;
    uint8_t memory_[65536] = {};
    std::vector<std::pair<uint32_t, uint32_t>> allowed_;
    std::vector<uint8_t> cartridge_;  // ASCII16's ROM, where one is in
    unsigned banks_[2] = {0, 0};      // in 4000h-7FFFh and 8000h-BFFFh
    unsigned bank_switches_ = 0;
    std::vector<port_write> port_writes_;
    std::string fault_;
    uint64_t last_t_ = 0;
    uint16_t lowest_sp_ = stack_top;
    bool guard_ = false;
    uint16_t measured_begin_ = 0, measured_end_ = 0;
    std::function<uint8_t(uint16_t)> port_reader_;
    bool stopped_ = false;
    uint16_t offer_at_ = 0;
    bool offer_pending_ = false, offer_taken_ = false;
};

template <typename Frame>
bool z80_machine::run_frames(uint16_t address, uint64_t max_t, Frame on_frame, uint16_t sp) {
    z80ex_set_reg(cpu_, regPC, address);
    z80ex_set_reg(cpu_, regSP, sp);
    guard_ = true;
    uint64_t t = 0;
    uint64_t last_interrupt = 0, measured = 0, last_measured = 0;
    stopped_ = false;
    while (t < max_t && !stopped_) {
        if (offer_pending_ && z80ex_get_reg(cpu_, regPC) == offer_at_ && !z80ex_doing_halt(cpu_)) {
            offer_pending_ = false;
            const int taken = z80ex_int(cpu_);
            offer_taken_ = taken > 0;
            t += static_cast<uint64_t>(taken);
            continue;
        }
        if (z80ex_doing_halt(cpu_)) {
            if (!z80ex_get_reg(cpu_, regIFF1)) break;
            on_frame(t - last_interrupt, measured - last_measured);
            last_interrupt = t;
            last_measured = measured;
            t += z80ex_int(cpu_);
            continue;
        }
        const uint16_t pc = z80ex_get_reg(cpu_, regPC);
        const int step = z80ex_step(cpu_);
        t += step;
        if (pc >= measured_begin_ && pc < measured_end_) measured += step;
        const uint16_t sp = z80ex_get_reg(cpu_, regSP);
        if (sp < lowest_sp_) lowest_sp_ = sp;
    }
    guard_ = false;
    last_t_ = t;
    return t < max_t;
}
