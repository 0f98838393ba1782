#pragma once

// A program's own start: its console and its arguments.
// platform_console_posix.cpp and platform_console_win32.cpp give it.

namespace platform {

// --- the program's own start ---

// Sets up standard output for UTF-8 text (on Windows, a console's output
// code page).
void prepare_console();

// A program's entry: prepares the console and calls `program` with the
// arguments as UTF-8 (on Windows taken from the UTF-16 command line, so
// that names outside the ANSI code page arrive whole).
int run_main(int argc, char** argv, int (*program)(int, char**));

}  // namespace platform
