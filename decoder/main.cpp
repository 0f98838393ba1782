/*
 * Starts the decoder through platform::run_main.
 */
#include <cstdio>

#include "decoder.hpp"
#include "platform.hpp"

namespace {

int decode_and_flush(int argc, char** argv) {
    const int status = decode_main(argc, argv);
    // decode_main returns from several places; flushing here covers the messages of each.
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return platform::run_main(argc, argv, decode_and_flush);
}
