#pragma once

// A new file in the place of an old one, and the work files that lead to
// it: a temporary file beside the target, the one step that puts it in
// place, the old file moved aside and back, and the removal of a work file
// on an interrupt. platform_replace_posix.cpp and platform_replace_win32.cpp
// give it.

#include <cstdio>
#include <string>

namespace platform {

// A new file beside `target`, named from `prefix` and a unique suffix, with
// the mode (POSIX) a new file would get, open for reading and writing. With
// `remove_if_interrupted` an interrupt from the moment it exists on removes
// it (see remove_on_interrupt).
struct temp_file {
    std::string path;
    FILE* file = nullptr;
};
bool create_temp_beside(const std::string& target, const char* prefix, temp_file& temp,
                        bool remove_if_interrupted = false);

// Replaces `target` by `temp` in one step (the old target, if any, is gone
// only once the new one is in place), and makes the change durable.
// `synced` is false when the rename happened but its directory could not be
// synced.
bool replace_file(const std::string& temp, const std::string& target, bool& synced);

// What became of a temporary file handed to commit_temp_file.
enum class commit_status {
    replaced,    // it stands under the target's name, durably
    failed,      // it could not be written through or renamed: it is gone, the target as it was
    not_synced,  // renamed over the target, but its directory could not be synced
};

// The one way a program puts a new file in the place of an old one: the
// temporary file from create_temp_beside, written in full, is flushed,
// written through to the disk and closed, then renamed over `target` in one
// step, and the directory synced. Until the rename the target stays as it
// was; on a failure before it the temporary file is removed. Either way it
// is no longer removed on an interrupt. `error` says what failed.
commit_status commit_temp_file(temp_file& temp, const std::string& target, std::string& error);

// Closes and removes a temporary file that is not to replace anything.
void discard_temp_file(temp_file& temp);

// An interrupt (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break and
// closing the console) removes the registered file and ends the program with
// 128 + the signal (1 on Windows). Registering and forgetting are safe
// against an interrupt in between.
void remove_on_interrupt(const std::string& path);
void forget_interrupt_file();

// Moves the file under `name` aside, to a new name beside it made from
// `prefix`, which `kept` receives. False when it cannot be moved (on Windows
// also when it is read-only, which a move would defeat); `missing` tells
// whether there was nothing under the name.
bool move_aside(const std::string& name, const char* prefix, std::string& kept, bool& missing);

// Puts a file that move_aside kept back under `name`, durably, and never
// over something that stands there now: another run may have written it,
// and its file is as precious as the old one. False when it cannot; then
// `occupied` tells whether something stands under the name.
bool restore_file(const std::string& kept, const std::string& name, bool& occupied);

}  // namespace platform
