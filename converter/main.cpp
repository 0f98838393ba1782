/*
 * Passes the command line and tonvex_main to platform::run_main, whose result becomes the exit
 * status.
 */
#include "driver.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
    return platform::run_main(argc, argv, tonvex_main);
}
