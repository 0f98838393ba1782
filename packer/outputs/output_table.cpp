#include "output_table.hpp"

#include <cstring>
#include <iterator>

#include "ay_file.hpp"
#include "kss_file.hpp"
#include "msx_rom.hpp"
#include "sndh_file.hpp"
#include "st_program.hpp"
#include "tape_image.hpp"
#include "tune_include.hpp"

namespace {

// The chip clocks of the machines, Hz.
constexpr uint32_t zx128_clock = 1773400;
constexpr uint32_t atari_st_clock = 2000000;
constexpr uint32_t msx_clock = 1789772;  // 3,579,545 Hz / 2, that is 1,789,772.5
constexpr uint32_t cpc_clock = 1000000;

// One row per output; see output_table.hpp for what each column does and
// in what order the command line uses them. A new output adds its row here
// and its file beside this one (and to packer/CMakeLists.txt).
constexpr output_row rows[] = {
    // option  usage          machine            clock_hz        directory takes_once
    //         player         plays_at           fits            write
    {"-tune", "<directory>", "", 0, true, true,  //
     nullptr, nullptr, nullptr, write_tune_include},
    {"-tap", "<tape>", "ZX Spectrum 128", zx128_clock, false, true,  //
     tape_player, nullptr, tape_fits, write_tape},
    {"-prg", "<program>", "Atari ST", atari_st_clock, false, true,  //
     st_player, st_plays_at, nullptr, write_st_program},
    {"-ay", "<.ay file>", "ZX Spectrum 128", zx128_clock, false, false,  //
     ay_zx128_player, nullptr, ay_zx128_fits, write_ay_zx128},
    {"-ay-cpc", "<.ay file>", "Amstrad CPC", cpc_clock, false, false,  //
     ay_cpc_player, nullptr, ay_cpc_fits, write_ay_cpc},
    {"-sndh", "<SNDH file>", "Atari ST", atari_st_clock, false, false,  //
     sndh_player, sndh_plays_at, nullptr, write_sndh},
    {"-msx-rom", "<cartridge>", "MSX", msx_clock, false, true,  //
     msx_rom_player, msx_plays_at, msx_rom_fits, write_msx_rom},
    {"-kss", "<KSS file>", "MSX", msx_clock, false, true,  //
     kss_player, msx_plays_at, kss_fits, write_kss},
};

}  // namespace

const output_row* output_rows_begin() {
    return std::begin(rows);
}

const output_row* output_rows_end() {
    return std::end(rows);
}

const output_row* output_for_option(const char* option) {
    for (const output_row& row : rows) {
        if (std::strcmp(row.option, option) == 0) return &row;
    }
    return nullptr;
}
