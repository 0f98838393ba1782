#include "trackpack_cli.hpp"

int main(int argc, char** argv) {
    return trackpack_main(argc, argv);
}
