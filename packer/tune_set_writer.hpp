#pragma once

// The files of a tune's directory put in all at once, or not at all.
//
// Runs that write one directory take turns: the directory is locked (as
// tonvex -c locks its own) from before the first file is written to after
// the last is in place, so what stands at the end is one run's whole set.
// Each new file is written in full under a temporary name beside its
// place and flushed to the disk; only then are the names taken over, one
// after another: an old file of the name is moved aside, and the new one
// renamed into its place. Should a rename fail, or an interrupt come (it
// is held from the first file written to the last rename, and SIGPIPE
// ignored), the new files go and the old ones are put back under their
// names, so that the directory holds the old set whole, as before the run.
// The files moved aside go once the new set stands.

#include <string>
#include <vector>

#include "output_tune.hpp"

enum class set_status {
    written,      // the new set stands, every file of it
    failed,       // nothing changed: the old set as it was; `file` and `cause` say why
    not_synced,   // the new set stands, but the directory could not be synced
    not_undone,   // a failure part way, and an old file could not be put back: `cause` says where it is
    interrupted,  // an interrupt came, and the old set is back
};

struct set_result {
    set_status status = set_status::failed;
    std::string file;   // the file the failure concerns
    std::string cause;  // in the words of trackpack's failure lines
};

// Writes `files` into the directory `dir`, which exists, under their names.
set_result write_file_set(const std::string& dir, const std::vector<output_file>& files);
