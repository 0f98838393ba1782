/*
 * Keeps one process-wide pointer to the disk calls in use; scoped replacements nest, each
 * restoring what it found, so they must end in reverse order.
 */
#include "platform.hpp"

namespace platform {

namespace {

disk_calls real_calls;
disk_calls* in_use = &real_calls;

}  // namespace

disk_calls& disk() {
    return *in_use;
}

scoped_disk_calls::scoped_disk_calls(disk_calls& calls) : before_(in_use) {
    in_use = &calls;
}

scoped_disk_calls::~scoped_disk_calls() {
    in_use = before_;
}

bool disk_calls::write_through(FILE* file) {
    return sync_file(file);
}

bool disk_calls::close(FILE* file) {
    return close_stream(file);
}

}  // namespace platform
