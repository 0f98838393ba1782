#include <cstdio>

#include "decoder.hpp"

int main(int argc, char** argv) {
    const int status = decode_main(argc, argv);
    std::fflush(stdout);
    return status;
}
