#pragma once

#include <cstdio>

#include "conversion_settings.hpp"
#include "log_header.hpp"
#include "psg_log.hpp"

// The banner that opens every run.
void print_banner();

// Runs one conversion from opening the log to "Done." and returns the exit
// status. `settings` must hold both file names.
int run_conversion(conversion_settings& settings);

// Reads and tests the header of a freshly opened log, prints its console
// lines and settles settings.interrupt_freq, as every run does before any
// file is created, and says how the log's events are read. Returns
// status_ok, or the status that ends the run; the caller closes the log
// either way.
int check_log_header(FILE* psg, const char* psg_name, conversion_settings& settings, psg_event_layout& layout);

// The middle of a conversion on two open streams: analysis, report, header,
// every register stream and the YM5 trailer, with their console lines. The
// driver and the fuzzers share it. Returns status_ok, status_read_error or
// status_psg_too_long; the caller closes both streams.
int convert_log(FILE* psg, FILE* out, const conversion_settings& settings, const psg_event_layout& layout,
                const char* psg_name, tune_analysis& analysis);

// The whole program: banner, command line, conversion.
int tonvex_main(int argc, char** argv);
