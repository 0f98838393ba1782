#pragma once

// trackpack's usage line, as it prints it on standard error.

#include <string>

inline const std::string trackpack_usage =
    "usage: trackpack [-r N] <input> <packed track>\n"
    "       trackpack -tune [-once] [-clock HZ] [-clock-to HZ] <YM file> <directory>\n"
    "       trackpack -tap [-once] [-clock HZ] <YM file> <tape>\n"
    "       trackpack -prg [-once] [-clock HZ] <YM file> <program>\n"
    "       trackpack -ay [-clock HZ] <YM file> <.ay file>\n"
    "       trackpack -ay-cpc [-clock HZ] <YM file> <.ay file>\n"
    "       trackpack -sndh [-clock HZ] <YM file> <SNDH file>\n"
    "       trackpack -msx-rom [-once] [-clock HZ] <YM file> <cartridge>\n"
    "       trackpack -kss [-once] [-clock HZ] <YM file> <KSS file>\n";
