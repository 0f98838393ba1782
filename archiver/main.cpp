/*
 * Runs lha_main through platform::run_main and returns its result.
 */
#include "archiver.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
    return platform::run_main(argc, argv, lha_main);
}
