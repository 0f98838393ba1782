// z80track [-whole] TRACK OUT: unpacks a packed track with the shipped Z80
// routine, run in an emulated Z80, and writes the bytes it gives to OUT;
// the same bytes decode writes to out_int.bin. With -whole the bytes come
// from trk_unpack into a buffer, a buffer's room at a time, rather than a
// call of trk_next each. Status 0 when the track ends, 1 when
// the routine refuses it (where decode refuses it), 2 when the run itself
// fails: a file, a track too large for the machine's memory, a write
// outside the routine's areas, IX, IY or the alternate registers changed,
// a call that does not return.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "z80_machine.hpp"
#include "z80_stream.hpp"

namespace {

// Where things lie in the machine's 64 KB.
constexpr uint16_t code_address = 0x8000;  // where the routine was assembled
constexpr uint16_t track_address = 0x0100;
constexpr uint16_t track_room = 0x7E00;  // bytes, up to the routine
constexpr uint16_t block_address = 0xA000;
constexpr uint16_t unpack_address = 0xC000;  // trk_unpack's buffer, up to the stack
constexpr uint16_t unpack_room = 0x3F00;
constexpr uint16_t kept_ix = 0x5A3C, kept_iy = 0x5C3A;  // IX and IY as a player holds them
constexpr uint64_t call_limit = 50000000;               // T states a call may take before it counts as hung
// Stack bytes: the return address and what the routine's header promises,
// 16 and, for trk_unpack, 8 more.
constexpr unsigned stack_promised = 2 + 16, unpack_stack_promised = 2 + 16 + 8;
constexpr uint64_t output_limit = 1u << 24;  // bytes; no test track comes near it

static_assert(z80_stream_trk_code_end - code_address == sizeof z80_stream_code, "the routine's bytes");

int fail(const char* name, const char* cause) {
    std::fprintf(stderr, "z80track: %s: %s\n", name, cause);
    return 2;
}

bool carry(const z80_registers& r) {
    return (r.af & 0x01) != 0;
}
uint8_t a_of(const z80_registers& r) {
    return static_cast<uint8_t>(r.af >> 8);
}

}  // namespace

int main(int argc, char** argv) {
    const bool whole = argc > 1 && std::string(argv[1]) == "-whole";
    if (whole) --argc, ++argv;
    if (argc != 3) {
        std::fprintf(stderr, "usage: z80track [-whole] TRACK OUT\n");
        return 2;
    }
    std::vector<uint8_t> track;
    {
        FILE* in = std::fopen(argv[1], "rb");
        if (!in) return fail(argv[1], "cannot be opened");
        uint8_t chunk[4096];
        std::size_t got;
        // No more than one byte past what fits: /dev/zero is not read whole.
        while (track.size() <= track_room && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            track.insert(track.end(), chunk, chunk + got);
        const bool bad = std::ferror(in) != 0;
        std::fclose(in);
        if (bad) return fail(argv[1], "cannot be read");
    }
    if (track.size() > track_room) return fail(argv[1], "too large for the emulated machine's memory");

    z80_machine machine;
    machine.load(code_address, z80_stream_code, sizeof z80_stream_code);
    machine.load(track_address, track.data(), track.size());
    machine.allow_writes(block_address, block_address + z80_stream_TRK_BLOCK_MAX);

    z80_registers r;
    r.hl = track_address;
    r.bc = static_cast<uint16_t>(track.size());
    r.de = block_address;
    r.ix = kept_ix;
    r.iy = kept_iy;
    // What a call broke of the routine's rules, or nullptr.
    const auto broken_rule = [&]() -> const char* {
        if (!machine.fault().empty()) return machine.fault().c_str();
        if (r.ix != kept_ix || r.iy != kept_iy) return "IX or IY changed";
        return nullptr;
    };
    if (!machine.call(z80_stream_trk_init, r, call_limit)) return fail(argv[1], "trk_init does not return");
    if (const char* fault = broken_rule()) return fail(argv[1], fault);
    const uint64_t init_t = machine.last_t();
    unsigned stack_used = z80_machine::stack_top - machine.lowest_sp();
    // Z80_CALLS in the environment lists each call's T states on standard error.
    const bool list_calls = std::getenv("Z80_CALLS") != nullptr;
    int status = 1;
    unsigned block_bytes = 0;
    std::vector<uint8_t> out;
    uint64_t total_t = 0, worst_t = 0;
    if (!carry(r)) {
        // From here on only the block as init laid it out may change.
        const uint16_t block_end = r.de;
        block_bytes = static_cast<unsigned>(block_end - block_address);
        machine.clear_allowed_writes();
        machine.allow_writes(block_address, block_end);
        machine.allow_writes(unpack_address, unpack_address + unpack_room);
        while (whole) {
            r = z80_registers{};
            r.hl = block_address;
            r.de = unpack_address;
            r.bc = unpack_room;
            r.ix = kept_ix;
            r.iy = kept_iy;
            if (!machine.call(z80_stream_trk_unpack, r, 1000 * call_limit))
                return fail(argv[1], "trk_unpack does not return");
            if (const char* fault = broken_rule()) return fail(argv[1], fault);
            const unsigned used = z80_machine::stack_top - machine.lowest_sp();
            if (used > stack_used) stack_used = used;
            if (r.de < unpack_address || r.de - unpack_address + r.bc != unpack_room) {
                return fail(argv[1], "trk_unpack's DE and BC do not add up");
            }
            for (uint16_t a = unpack_address; a < r.de; ++a) out.push_back(machine.peek(a));
            total_t += machine.last_t();
            if (out.size() > output_limit) return fail(argv[1], "more output than a test track gives");
            if (carry(r)) {
                status = a_of(r) == z80_stream_TRK_END ? 0 : 1;
                if (a_of(r) != z80_stream_TRK_END && a_of(r) != z80_stream_TRK_ERROR)
                    return fail(argv[1], "trk_unpack gave an unknown status");
                break;
            }
            if (r.bc != 0) return fail(argv[1], "trk_unpack stopped with room left and no status");
        }
        while (!whole) {
            r = z80_registers{};
            r.hl = block_address;
            r.ix = kept_ix;
            r.iy = kept_iy;
            if (!machine.call(z80_stream_trk_next, r, call_limit)) return fail(argv[1], "trk_next does not return");
            if (const char* fault = broken_rule()) return fail(argv[1], fault);
            const unsigned used = z80_machine::stack_top - machine.lowest_sp();
            if (used > stack_used) stack_used = used;
            if (carry(r)) {
                status = a_of(r) == z80_stream_TRK_END ? 0 : 1;
                if (a_of(r) != z80_stream_TRK_END && a_of(r) != z80_stream_TRK_ERROR)
                    return fail(argv[1], "trk_next gave an unknown status");
                break;
            }
            if (list_calls) std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(machine.last_t()));
            total_t += machine.last_t();
            if (machine.last_t() > worst_t) worst_t = machine.last_t();
            out.push_back(a_of(r));
            if (out.size() > output_limit) return fail(argv[1], "more output than a test track gives");
        }
    } else if (a_of(r) != z80_stream_TRK_ERROR) {
        return fail(argv[1], "trk_init gave an unknown status");
    }

    FILE* file = std::fopen(argv[2], "wb");
    if (!file) return fail(argv[2], "cannot be created");
    const bool written = out.empty() || std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (std::fclose(file) != 0 || !written) return fail(argv[2], "cannot be written");

    std::printf("bytes %zu\n", out.size());
    std::printf("init T %llu\n", static_cast<unsigned long long>(init_t));
    std::printf("T per byte mean %.1f worst %llu\n", out.empty() ? 0.0 : static_cast<double>(total_t) / out.size(),
                static_cast<unsigned long long>(worst_t));
    std::printf("block bytes %u\n", block_bytes);
    std::printf("stack bytes %u\n", stack_used);
    if (stack_used > (whole ? unpack_stack_promised : stack_promised)) {
        return fail(argv[1], "more stack used than the routine says");
    }
    std::printf("%s\n", status == 0 ? "ended" : "refused");
    return status;
}
