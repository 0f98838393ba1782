#pragma once

// The lha program: "lha m -h0 -m ARCHIVE FILE" moves FILE into a new
// one-entry archive ARCHIVE. The archive is written beside ARCHIVE under a
// temporary name, read back with liblhasa and compared with FILE, synced,
// and renamed over ARCHIVE; only then is FILE removed. Any failure before
// the rename leaves FILE and an old ARCHIVE as they were.

// The whole program; returns the exit status.
int lha_main(int argc, char** argv);
