#pragma once

// The trackpack program:
//   trackpack [-r N] <input> <packed track>
//   trackpack -tune <YM file> <directory>, and each output of the table
// Without -r the input is a raw register stream, one byte per VBL; with -r N
// (anywhere on the line, the last one counting) it is a YM file of register
// frames (or an LHA archive of one), and register N's stream is packed. The
// track is written under a temporary name beside the output and renamed into
// place, so a failure keeps any old file. The outputs (-tune, -tap, -prg
// and the others of outputs/output_table.hpp) pack all 14 streams and make
// of them the files or the program of their row: -tune writes r0.trk to
// r13.trk into the directory, with the include files of tune_include.hpp.

int trackpack_main(int argc, char** argv);
