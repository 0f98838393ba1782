/*
 * Hands the arguments and trackpack_main to platform::run_main, whose result becomes the exit
 * status.
 */
#include "platform.hpp"
#include "trackpack_cli.hpp"

int main(int argc, char** argv) {
    return platform::run_main(argc, argv, trackpack_main);
}
