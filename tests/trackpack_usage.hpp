#pragma once

// trackpack's usage line, as it prints it on standard error.

#include <string>

inline const std::string trackpack_usage = "usage: trackpack [-r N] <input> <packed track>\n"
                                           "       trackpack -tune <YM file> <directory>\n"
                                           "       trackpack -tap <YM file> <tape>\n"
                                           "       trackpack -prg <YM file> <program>\n"
                                           "       trackpack -sndh <YM file> <SNDH file>\n";
