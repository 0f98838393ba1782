#include "platform.hpp"
#include "platform_win32_internal.hpp"

#include <cstring>

namespace platform {

using namespace detail;

namespace {

bool ends_with_case_free(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

bool is_batch(const std::string& file) {
    return ends_with_case_free(file, ".bat") || ends_with_case_free(file, ".cmd");
}

// The folder of this program's .exe, with its separator; empty when it
// cannot be told.
std::string own_folder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0]) return std::string();
    const std::string self = narrow(path, static_cast<int>(n));
    const std::size_t slash = self.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

// The command line that starts `file`: the program name and the arguments,
// each quoted as the C runtime reads them back.
std::string command_line_of(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_argument(program);
    for (const std::string& arg : args) line += " " + quote_argument(arg);
    return line;
}

// What cmd.exe puts before a batch file's own line when it runs it.
constexpr std::size_t batch_line_prefix = sizeof "cmd.exe /c " - 1;  // characters

// Whether the program file found (by its full path) may be started with
// these arguments.
start_check check_file(const std::string& file, const std::string& program, const std::vector<std::string>& args) {
    if (file.empty()) return start_check::not_found;
    const std::size_t length = wide(command_line_of(program, args)).size();
    // cmd.exe reads a batch file's command line again, where these are syntax
    // whatever the quoting (, ; and = end a parameter), and cuts it at 8191
    // characters: the line it reads holds the batch file's full path in
    // place of the program name.
    if (is_batch(file)) {
        for (const std::string& arg : args) {
            if (arg.find_first_of("%!^&|<>()\",;=") != std::string::npos) return start_check::unsafe_for_batch;
        }
        const std::size_t batch_line = batch_line_prefix + wide(command_line_of(file, args)).size();
        if (batch_line > max_batch_command_line) return start_check::too_long;
    }
    if (length > max_command_line) return start_check::too_long;
    return start_check::ok;
}

// The program file for a bare name in the current directory only; without
// an extension, the first of .com, .exe, .bat and .cmd.
std::string program_in_current_directory(const std::string& program) {
    const path_parts parts = split_path(program);
    const bool has_directory =
        program.find_first_of("/\\") != std::string::npos || program.find(':') != std::string::npos;
    const std::string base = has_directory ? program : ".\\" + program;
    std::vector<std::string> names;
    if (parts.base.find('.') != std::string::npos) {
        names.push_back(base);
    } else {
        for (const char* extension : {".com", ".exe", ".bat", ".cmd"}) names.push_back(base + extension);
    }
    for (const std::string& name : names) {
        const DWORD attributes = GetFileAttributesW(wide(name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return name;
    }
    return std::string();
}

}  // namespace

program_start find_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& installed) {
    program_start start;
    start.file = program_in_current_directory(program);
    if (start.file.empty() && !installed.empty()) {
        // Beside tonvex.exe, as the zip lays it out: an .exe only, never a
        // batch file there.
        const std::string folder = own_folder();
        const std::string helper = folder + installed + ".exe";
        const DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide(helper).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) start.file = helper;
    }
    if (!start.file.empty()) start.file = resolved_name(start.file);
    start.check = check_file(start.file, program, args);
    return start;
}

std::string program_file_names(const std::string& program) {
    return program + ".com, " + program + ".exe, " + program + ".bat or " + program + ".cmd";
}

namespace {

// While the archiver runs, Ctrl+C and Ctrl+Break (which reach every program
// of the console) wait for it to end instead of ending this run, so that
// the run can still put the old file back.
BOOL WINAPI wait_for_the_program(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

namespace {

// A hold notes Ctrl+C and Ctrl+Break, which reach every program of the
// console, the archiver included.
volatile LONG noted_interrupt = 0;
int holds = 0;

BOOL WINAPI note_the_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&noted_interrupt, 1);
    return TRUE;
}

}  // namespace

interrupt_hold::interrupt_hold() {
    if (holds++ > 0) return;
    InterlockedExchange(&noted_interrupt, 0);
    SetConsoleCtrlHandler(note_the_interrupt, TRUE);
}

interrupt_hold::~interrupt_hold() {
    if (--holds > 0) return;
    SetConsoleCtrlHandler(note_the_interrupt, FALSE);
}

bool interrupt_hold::interrupted() const {
    return InterlockedCompareExchange(&noted_interrupt, 0, 0) != 0;
}

int32_t run_and_wait(const program_start& start, const std::string& program, const std::vector<std::string>& args) {
    if (start.check != start_check::ok) return -1;
    if (holds > 0 && InterlockedCompareExchange(&noted_interrupt, 0, 0) != 0) return -1;
    struct deferred {
        deferred() { SetConsoleCtrlHandler(wait_for_the_program, TRUE); }
        ~deferred() { SetConsoleCtrlHandler(wait_for_the_program, FALSE); }
    } const interrupts;
    const std::wstring full = wide(start.file);
    std::wstring command_line = wide(command_line_of(program, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Handles are inherited: the console's, and the lock of the directory.
    if (!CreateProcessW(full.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool got = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hProcess);
    if (!got) return -1;
    return static_cast<int32_t>(code);
}

void note_started_as(const char*) {}

}  // namespace platform
