#include "tune_set_writer.hpp"

#include <cstdio>

#include "platform.hpp"

namespace {

constexpr const char* new_file_prefix = ".trackpack-";
constexpr const char* old_file_prefix = ".trackpack-old-";

// Where the set stands, file by file, so that it can be undone.
struct set_progress {
    std::vector<std::string> targets;
    std::vector<std::string> temps;  // written aside, not yet renamed ("" once renamed)
    std::vector<std::string> kept;   // the old file moved aside ("" where there was none)
    std::vector<bool> placed;        // the new file stands under the name
};

set_result failure(const std::string& file, const std::string& cause) {
    set_result r;
    r.status = set_status::failed;
    r.file = file;
    r.cause = cause;
    return r;
}

// The new files go, and the old ones come back under their names, the last
// placed first. A failure to put one back is named with where it is now.
set_result undo(set_progress& p, set_result why) {
    bool missing = false;
    for (std::size_t i = p.targets.size(); i-- > 0;) {
        if (p.placed[i]) platform::remove_file(p.targets[i], missing);
        if (!p.kept[i].empty()) {
            bool occupied = false;
            if (!platform::restore_file(p.kept[i], p.targets[i], occupied)) {
                why.status = set_status::not_undone;
                why.cause += "; the old " + p.targets[i] + " could not be put back and is " + p.kept[i];
            }
        }
    }
    for (const std::string& t : p.temps)
        if (!t.empty()) platform::remove_file(t, missing);
    return why;
}

// One file written in full under a temporary name beside its target, on
// the disk, and closed.
bool write_aside(const std::string& target, const std::string& bytes, std::string& temp_path, std::string& cause) {
    platform::temp_file temp;
    if (!platform::create_temp_beside(target, new_file_prefix, temp)) {
        cause = "cannot create a file beside it: " + platform::last_error();
        return false;
    }
    temp_path = temp.path;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), temp.file) == bytes.size();
    ok = ok && platform::disk().write_through(temp.file);
    if (!ok) cause = "cannot write: " + platform::last_error();
    const bool closed = platform::disk().close(temp.file);
    if (ok && !closed) cause = "cannot write: " + platform::last_error();
    return ok && closed;
}

set_result interrupted() {
    set_result r;
    r.status = set_status::interrupted;
    return r;
}

}  // namespace

set_result write_file_set(const std::string& dir, const std::vector<output_file>& files) {
    platform::directory_lock lock;
    if (!lock.lock_directory(dir)) return failure(dir, "cannot be locked: " + platform::last_error());
    platform::interrupt_hold hold;
    set_progress p;
    for (const output_file& f : files) p.targets.push_back(platform::path_in(dir, f.name));
    p.temps.assign(files.size(), std::string());
    p.kept.assign(files.size(), std::string());
    p.placed.assign(files.size(), false);

    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string cause;
        if (!write_aside(p.targets[i], files[i].bytes, p.temps[i], cause)) return undo(p, failure(p.targets[i], cause));
        if (hold.interrupted()) return undo(p, interrupted());
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool missing = false;
        if (!platform::move_aside(p.targets[i], old_file_prefix, p.kept[i], missing) && !missing)
            return undo(p, failure(p.targets[i], "cannot be moved aside: " + platform::last_error()));
        bool synced = false;
        if (!platform::replace_file(p.temps[i], p.targets[i], synced))
            return undo(p, failure(p.targets[i], "cannot write: " + platform::last_error()));
        p.temps[i].clear();
        p.placed[i] = true;
        if (hold.interrupted()) return undo(p, interrupted());
    }
    set_result r;
    r.status = set_status::written;
    if (!platform::disk().sync_directory(dir)) {
        r.status = set_status::not_synced;
        r.file = dir;
        r.cause = "written, but it cannot be synced: " + platform::last_error();
    }
    bool missing = false;
    for (const std::string& k : p.kept)
        if (!k.empty()) platform::remove_file(k, missing);
    return r;
}
