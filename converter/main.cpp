#include "driver.hpp"

int main(int argc, char** argv) {
    return tonvex_main(argc, argv);
}
