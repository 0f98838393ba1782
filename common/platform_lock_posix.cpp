#include "platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

bool directory_lock::lock_directory(const std::string& directory) {
    unlock();
    // Not closed on exec: the archiver inherits the descriptor, and with it
    // the lock, which then lasts until the archiver ends too.
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

void directory_lock::unlock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));  // closing the descriptor drops the lock
    handle_ = -1;
}

}  // namespace platform
