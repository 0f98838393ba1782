#include "platform.hpp"

namespace platform {

void prepare_console() {}

int run_main(int argc, char** argv, int (*program)(int, char**)) {
    prepare_console();
    return program(argc, argv);
}

}  // namespace platform
