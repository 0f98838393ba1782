#include "archiver.hpp"

int main(int argc, char** argv) {
    return lha_main(argc, argv);
}
