/*
 * Rebuilds the arguments as UTF-8 from the wide command line, ignoring those passed in, and runs
 * the program on them.
 */
#include "platform.hpp"
#include "platform_win32_internal.hpp"

#include <shellapi.h>

namespace platform {

using namespace detail;

void prepare_console() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR) SetConsoleOutputCP(CP_UTF8);
}

int run_main(int, char**, int (*program)(int, char**)) {
    prepare_console();
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide_args && i < count; ++i) args.push_back(narrow(wide_args[i]));
    if (wide_args) LocalFree(wide_args);
    std::vector<char*> argv;
    // These pointers lead into `args`, which must not change from here on; the closing null is not
    // counted in argc.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return program(static_cast<int>(args.size()), argv.data());
}

}  // namespace platform
