#pragma once

// trackpack's usage line, as it prints it on standard error.

#include <string>

inline const std::string trackpack_usage =
    "usage: trackpack [-fast] [-r N] <input> <packed track>\n"
    "       trackpack -tune [-once] [-fast] [-clock HZ] [-clock-to HZ] <YM file> <directory>\n"
    "       trackpack -tap [-once] [-fast] [-clock HZ] <YM file> <tape>\n"
    "       trackpack -prg [-once] [-fast] [-clock HZ] <YM file> <program>\n"
    "       trackpack -ay [-fast] [-clock HZ] <YM file> <.ay file>\n"
    "       trackpack -ay-cpc [-fast] [-clock HZ] <YM file> <.ay file>\n"
    "       trackpack -sndh [-fast] [-clock HZ] <YM file> <SNDH file>\n"
    "       trackpack -msx-rom [-once] [-fast] [-clock HZ] <YM file> <cartridge>\n"
    "       trackpack -kss [-once] [-fast] [-clock HZ] <YM file> <KSS file>\n";
