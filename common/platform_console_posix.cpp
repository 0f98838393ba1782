/*
 * Notes argv[0] before the program runs and passes the arguments on unchanged.
 */
#include "platform.hpp"

namespace platform {

void prepare_console() {}

int run_main(int argc, char** argv, int (*program)(int, char**)) {
    prepare_console();
    if (argc > 0) note_started_as(argv[0]);
    return program(argc, argv);
}

}  // namespace platform
