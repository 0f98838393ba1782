#include "pack_cli.hpp"

int main(int argc, char** argv) {
    return pack_main(argc, argv);
}
