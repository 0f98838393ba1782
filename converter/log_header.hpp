#pragma once

// The first step of every run, a conversion's and -info's alike: the log's
// header read and tested, and the one line that a log refused by it prints.

#include <cstdio>

#include "psg_log.hpp"

// Reads and tests the header of a freshly opened log, printing nothing.
// Returns status_ok, status_psg_unreadable, status_not_psg or
// status_version_unsupported.
int read_log_header(FILE* psg, psg_header& header);

// The one line that a log which cannot be opened or is refused by its header
// prints, for the status that read_log_header gave.
void print_header_failure(int status, const char* psg_name);
