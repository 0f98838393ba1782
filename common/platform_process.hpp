#pragma once

// Finding a program, starting it with this process's console and waiting
// for its end. platform_process_posix.cpp and platform_process_win32.cpp
// give it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// --- programs ---

enum class start_check {
    ok,
    not_found,         // no program file under that name
    unsafe_for_batch,  // a batch file, and an argument that its command interpreter would read as syntax
    too_long,          // a command line longer than the program can receive whole
    not_runnable,      // ./program is there, but a directory or without the permission to run
};

// The program file that run_and_wait starts, and whether it may be started
// with the arguments it was found for.
struct program_start {
    start_check check = start_check::not_found;
    std::string file;
    std::string cause;  // with not_runnable: why, as "a directory"
};

// Keeps the name this program was started by (argv[0]), from which the
// installed helper is found too: run_main calls it. POSIX only.
void note_started_as(const char* argv0);

// Finds the program file for `program`. A name without a directory part is
// looked for in the current directory only, never on the search path; on
// Windows a name without an extension is completed with .com, .exe, .bat
// and .cmd, in that order. When none is there and `installed` is given, the
// program installed with this one is taken: on POSIX lib/tonvex/`installed`
// beside the bin directory this program was started from (as typed, or as
// found on PATH, where that is this very program, links not resolved: a
// prefix whose bin is a link elsewhere still finds its lib), then beside
// the bin directory of this program's own file (links resolved); on
// Windows `installed`.exe in the folder of this program's .exe (never a
// batch file there). ./`program` that is there but cannot be run is
// refused with its cause.
program_start find_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& installed = "");

// The file names a user may give `program` in the current directory, for a
// message: "lha", or on Windows "lha.com, lha.exe, lha.bat or lha.cmd".
std::string program_file_names(const std::string& program);

// One argument of a Windows command line, quoted so that the C runtime's
// parser (CommandLineToArgvW) reads it back whole: quotes around an empty
// argument or one with blanks or quotes; inside them each quote escaped with
// a backslash, and the backslashes before a quote, or before the closing
// quote, doubled. (Plain text on every platform, so that it can be tested
// anywhere.)
std::string quote_argument(const std::string& arg);

// The longest command lines Windows passes whole, in characters: what
// CreateProcessW takes, and what cmd.exe reads of a batch file's line.
constexpr std::size_t max_command_line = 32767;
constexpr std::size_t max_batch_command_line = 8191;

// Held from the moment a run moves a file of the user's aside until it is
// back or gone, so that nothing the run could hold ends it in between: an
// interrupt (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C and Ctrl+Break)
// does not end the program but is noted, and passed on to the program that
// run_and_wait runs meanwhile (which a signal to this process alone would
// not reach); SIGPIPE is ignored, so that a write to a pipe nobody reads
// fails instead. A signal the program was started with ignored stays
// ignored. The started program gets the default handling of each. One hold
// at a time.
class interrupt_hold {
  public:
    interrupt_hold();
    ~interrupt_hold();
    interrupt_hold(const interrupt_hold&) = delete;
    interrupt_hold& operator=(const interrupt_hold&) = delete;
    // Whether an interrupt came since the hold began.
    bool interrupted() const;
};

// Starts the program file found with argv[0] = `program` and then `args`,
// with this process's console, standard handles and working directory (and
// the lock of the working directory, which it holds until it ends), and
// waits for its end. Returns its exit status, 128 + the signal that ended it
// (on Windows the exception code, such as 0xC0000005), or -1 when it cannot
// be started, or when a hold is noted an interrupt before the start.
int32_t run_and_wait(const program_start& start, const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
