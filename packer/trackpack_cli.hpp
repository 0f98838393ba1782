#pragma once

// The trackpack program:
//   trackpack [-r N] <input> <packed track>
//   trackpack -tune <YM file> <directory>
// Without -r the input is a raw register stream, one byte per VBL; with -r N
// (anywhere on the line, the last one counting) it is a YM file of register
// frames (or an LHA archive of one), and register N's stream is packed. The
// track is written under a temporary name beside the output and renamed into
// place, so a failure keeps any old file. -tune packs all 14 streams into
// the directory, r0.trk to r13.trk, with the include files of
// tune_include.hpp.

int trackpack_main(int argc, char** argv);
