/*
 * Ends a temporary file's life: its contents replace the target, or it is closed and removed.
 */
#include "platform.hpp"

namespace platform {

commit_status commit_temp_file(temp_file& temp, const std::string& target, std::string& error) {
    bool written = disk().write_through(temp.file);
    if (!written) error = last_error();
    // The close runs even after a failed write, but error keeps the first failure's cause.
    if (!disk().close(temp.file) && written) {
        written = false;
        error = last_error();
    }
    temp.file = nullptr;
    bool synced = false;
    const bool replaced = written && replace_file(temp.path, target, synced);
    if (written && !replaced) error = last_error();
    // The target is already replaced here, so error accompanies not_synced, not failed.
    if (replaced && !synced) error = last_error();
    bool missing = false;
    if (!replaced) remove_file(temp.path, missing);
    forget_interrupt_file();
    if (!replaced) return commit_status::failed;
    return synced ? commit_status::replaced : commit_status::not_synced;
}

void discard_temp_file(temp_file& temp) {
    // Closed before removal, since Windows can refuse to delete an open file.
    if (temp.file) std::fclose(temp.file);
    temp.file = nullptr;
    bool missing = false;
    remove_file(temp.path, missing);
    forget_interrupt_file();
}

}  // namespace platform
