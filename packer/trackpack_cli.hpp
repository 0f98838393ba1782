#pragma once

// The trackpack program:
//   trackpack [-r N] <input> <packed track>
// Without -r the input is a raw register stream, one byte per VBL; with -r N
// (anywhere on the line, the last one counting) it is a YM file of register
// frames (or an LHA archive of one), and register N's stream is packed. The track is written under a temporary name
// beside the output and renamed into place, so a failure keeps any old file.

int trackpack_main(int argc, char** argv);
