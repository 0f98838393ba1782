#include "m68k_timing.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// label also stands for an operand that is absent, as time_instruction fills it in.
enum class mode { data, address, indirect, postincrement, predecrement, displacement, indexed, immediate, label, ccr };

// Classifies by the first character, then by what follows '@': "%a0@(2)" is displacement, and the
// comma in "%a0@(0,%d1:w)" makes it indexed. %ccr has to be tested first, or it would pass for an
// address register.
mode mode_of(const std::string& operand) {
    if (operand == "%ccr") return mode::ccr;
    if (operand[0] == '#') return mode::immediate;
    if (operand[0] != '%') return mode::label;
    const std::size_t at = operand.find('@');
    if (at == std::string::npos) return operand[1] == 'd' ? mode::data : mode::address;  // %sp is an address register
    const std::string rest = operand.substr(at + 1);
    if (rest.empty()) return mode::indirect;
    if (rest == "+") return mode::postincrement;
    if (rest == "-") return mode::predecrement;
    return rest.find(',') != std::string::npos ? mode::indexed : mode::displacement;
}

// The time to compute an effective address, for byte or word and for long.
unsigned address_time(mode m, bool is_long) {
    // A long costs 4 more than a word because the 16-bit bus needs a second access. Register
    // operands fall to the default and cost nothing extra.
    switch (m) {
    case mode::indirect:
    case mode::postincrement: return is_long ? 8 : 4;
    case mode::predecrement: return is_long ? 10 : 6;
    case mode::displacement: return is_long ? 12 : 8;
    case mode::indexed: return is_long ? 14 : 10;
    case mode::immediate: return is_long ? 8 : 4;
    default: return 0;
    }
}

// A MOVE's destination: the same as an address's time, -(An) as (An).
unsigned move_destination_time(mode m, bool is_long) {
    return m == mode::predecrement ? (is_long ? 8 : 4) : address_time(m, is_long);
}

bool is_register(mode m) {
    return m == mode::data || m == mode::address;
}

unsigned register_count(const std::string& list) {
    unsigned count = 0;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t slash = list.find('/', start);
        if (slash == std::string::npos) slash = list.size();
        const std::string range = list.substr(start, slash - start);
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos) {
            ++count;
        } else {
            // "%d2-%d7", "%a0-%fp", "%d7-%a0": d0 to d7 are 0 to 7, a0 to
            // a7 8 to 15, since objdump joins d7 and a0 into one range
            // (and names a6 %fp).
            const auto number = [](const std::string& name) -> unsigned long {
                if (name == "%fp") return 14;
                if (name == "%sp") return 15;
                return (name[1] == 'a' ? 8 : 0) + std::strtoul(name.c_str() + 2, nullptr, 10);
            };
            const unsigned long first = number(range.substr(0, dash));
            const unsigned long last = number(range.substr(dash + 1));
            count += static_cast<unsigned>(last - first + 1);
        }
        start = slash + 1;
    }
    return count;
}

// Splits only at commas outside parentheses, so "%a0@(0,%d1:w),%d0" gives two operands and the
// index stays with its base.
std::vector<std::string> split_operands(const std::string& text) {
    std::vector<std::string> out;
    int depth = 0;
    std::string current;
    for (char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

bool starts(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Sets cycles and taken_cycles from the mnemonic and its operands.
// Flow of control: the same time taken or not, except dbf and the
// conditional branches. False for any other instruction.
bool branch_time(const std::string& mnemonic, m68k_instruction& in) {
    if (mnemonic == "rts") {
        in.cycles = in.taken_cycles = 16;
    } else if (starts(mnemonic, "bsr")) {
        // bsr and bra must be matched before the conditional test below, which would also accept
        // "bsrs" and "bras".
        in.cycles = in.taken_cycles = 18;
    } else if (starts(mnemonic, "bra")) {
        in.cycles = in.taken_cycles = 10;
    } else if (mnemonic == "dbf") {
        in.cycles = 14;  // the count expired
        in.taken_cycles = 10;
    } else if (mnemonic.size() == 4 && mnemonic[0] == 'b' && (mnemonic[3] == 's' || mnemonic[3] == 'w') &&
               mnemonic != "btst" && mnemonic != "bset") {
        // A branch not taken costs 12 in the word form, as its displacement word is still fetched,
        // against 8 in the short form. Taken, both cost 10.
        in.cycles = mnemonic[3] == 's' ? 8 : 12;
        in.taken_cycles = 10;
    } else {
        return false;
    }
    return true;
}

// An instruction's size and the modes of its two operands.
struct operand_modes {
    bool is_long;
    mode source;
    mode destination;
};

// add, sub, and, or and cmp, with their immediate and quick forms. False for
// any other operation.
bool arithmetic_time(const std::string& op, const operand_modes& m, unsigned& c) {
    // c is set only when the operation matches, so the caller can go on to data_time after a
    // false.
    const bool is_long = m.is_long;
    if (op == "add" || op == "sub" || op == "and" || op == "or" || op == "cmp") {
        if (m.destination == mode::data) {
            c = (is_long ? 6 : 4) + address_time(m.source, is_long);
            // A long operation into a data register takes 2 more when its source needs no memory
            // operand read: addl %d0,%d1 is 6 + 0 + 2 = 8, but addl %a0@,%d1 is 6 + 8 = 14. cmp is
            // exempt and stays at 6.
            if (is_long && op != "cmp" && (is_register(m.source) || m.source == mode::immediate)) c += 2;
        } else {
            // The destination is read and written back: addw %d0,%a0@ is 8 + 4 = 12.
            c = (is_long ? 12 : 8) + address_time(m.destination, is_long);
        }
    } else if (op == "cmpa") {
        c = 6 + address_time(m.source, is_long);
    } else if (op == "addi" || op == "subi" || op == "andi" || op == "ori" || op == "cmpi") {
        if (m.destination == mode::ccr) {
            c = 20;
        } else if (m.destination == mode::data) {
            // These figures already include fetching the immediate, so the source's address time
            // is not added, here or in the memory case below.
            c = op == "cmpi" ? (is_long ? 14 : 8) : (is_long ? 16 : 8);
        } else {
            c = (op == "cmpi" ? (is_long ? 12 : 8) : (is_long ? 20 : 12)) + address_time(m.destination, is_long);
        }
    } else if (op == "addq" || op == "subq") {
        if (m.destination == mode::data) {
            c = is_long ? 8 : 4;
        } else if (m.destination == mode::address) {
            // An address register is always changed as a whole, so word and long cost the same.
            c = 8;
        } else {
            c = (is_long ? 12 : 8) + address_time(m.destination, is_long);
        }
    } else {
        return false;
    }
    return true;
}

// Moves, address loads, tests, shifts, bit tests and the multiply. False
// for any other operation.
bool data_time(const std::string& mnemonic, const std::string& op, const operand_modes& m,
               const std::vector<std::string>& operands, unsigned& c) {
    const bool is_long = m.is_long;
    if (op == "move" || op == "movea") {
        c = 4 + address_time(m.source, is_long) + move_destination_time(m.destination, is_long);
    } else if (op == "movem") {
        const bool to_memory = m.destination != mode::label && operands[0].find('@') == std::string::npos;
        const unsigned n = register_count(to_memory ? operands[0] : operands[1]);
        c = (to_memory ? 8 : 12) + 8 * n;
    } else if (op == "lea") {
        c = m.source == mode::indirect ? 4 : m.source == mode::displacement ? 8 : 12;
    } else if (op == "tst") {
        c = 4 + address_time(m.source, is_long);
    } else if (op == "clr") {
        c = m.source == mode::data ? (is_long ? 6 : 4) : (is_long ? 12 : 8) + address_time(m.source, is_long);
    } else if (mnemonic == "st") {
        c = m.source == mode::data ? 6 : 8 + address_time(m.source, false);  // Scc, the condition true
    } else if (op == "neg") {
        c = is_long ? 6 : 4;
    } else if (op == "moveq" || op == "ext" || op == "swap" || op == "addx") {
        c = 4;
    } else if (op == "lsl" || op == "lsr") {
        const unsigned shift =
            m.source == mode::immediate ? static_cast<unsigned>(std::strtoul(operands[0].c_str() + 1, nullptr, 10)) : 8;
        c = (is_long ? 8 : 6) + 2 * shift;
    } else if (mnemonic == "btst") {
        c = m.source == mode::immediate ? 10 : 6;
    } else if (mnemonic == "bset" || mnemonic == "bclr") {
        // To a data register at their largest (BCLR a cycle pair more);
        // to memory, a byte, plus the address's time.
        if (m.destination == mode::data) {
            c = (m.source == mode::immediate ? 12 : 8) + (mnemonic == "bclr" ? 2 : 0);
        } else {
            c = (m.source == mode::immediate ? 12 : 8) + address_time(m.destination, false);
        }
    } else if (op == "mulu") {
        c = 70 + address_time(m.source, false);
    } else {
        return false;
    }
    return true;
}

// Branches go first because their last letter gives the displacement's size, not the operand's.
// For the rest a final b, w or l is cut off as the size, so "subqw" becomes "subq".
bool time_instruction(const std::string& mnemonic, const std::vector<std::string>& operands, m68k_instruction& in) {
    if (branch_time(mnemonic, in)) return true;
    const char size = mnemonic.back();
    const std::string op =
        (size == 'b' || size == 'w' || size == 'l') ? mnemonic.substr(0, mnemonic.size() - 1) : mnemonic;
    const operand_modes m{size == 'l', operands.empty() ? mode::label : mode_of(operands[0]),
                          operands.size() < 2 ? mode::label : mode_of(operands[1])};
    unsigned c = 0;
    if (!arithmetic_time(op, m, c) && !data_time(mnemonic, op, m, operands, c)) return false;
    // Both times are equal here, so it does not matter which one a caller adds.
    in.cycles = in.taken_cycles = c;
    return true;
}

}  // namespace

bool read_m68k_timing(const char* disassembly_path, uint32_t begin, uint32_t end,
                      std::map<uint32_t, m68k_instruction>& table, std::string& unknown) {
    FILE* in = std::fopen(disassembly_path, "r");
    if (!in) {
        unknown = std::string(disassembly_path) + " cannot be opened";
        return false;
    }
    char line[512];
    std::vector<uint32_t> addresses;
    while (std::fgets(line, sizeof line, in)) {
        char* colon = std::strchr(line, ':');
        char* tab = colon ? std::strchr(colon, '\t') : nullptr;
        if (!tab || colon == line) continue;
        char* end_of_number = nullptr;
        const uint32_t address = static_cast<uint32_t>(std::strtoul(line, &end_of_number, 16));
        if (end_of_number != colon || address < begin || address >= end) continue;
        std::string text(tab + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const std::size_t space = text.find(' ');
        const std::string mnemonic = text.substr(0, space);
        const std::vector<std::string> operands =
            space == std::string::npos ? std::vector<std::string>{} : split_operands(text.substr(space + 1));
        m68k_instruction instruction;
        instruction.text = text;
        // objdump's ".short 0xff0f": a table among the code, never run.
        instruction.known = mnemonic[0] == '.' || time_instruction(mnemonic, operands, instruction);
        if (!instruction.known && unknown.empty()) unknown = text;
        table[address] = instruction;
        addresses.push_back(address);
    }
    std::fclose(in);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        table[addresses[i]].length = (i + 1 < addresses.size() ? addresses[i + 1] : end) - addresses[i];
    }
    return unknown.empty();
}
