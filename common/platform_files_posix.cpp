/*
 * Answers questions about files and changes them through POSIX calls. A file is told by its device
 * and inode, so that two names, or a name and an open stream, can be compared as one file.
 * Questions about a name mostly follow symbolic links with stat; lstat serves where the link
 * itself matters. Failures show in the return value, and last_error() reads errno, so it must be
 * called before another call changes it.
 */
#include "platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

file_identity identity_from(const struct stat& info) {
    file_identity id;
    id.known = true;
    id.volume = static_cast<uint64_t>(info.st_dev);
    id.index = static_cast<uint64_t>(info.st_ino);
    return id;
}

}  // namespace

path_parts split_path(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    // A slash at the front is the root and stays: "/a" gives "/" and "a", "a/b" gives "a" and "b",
    // and "a/" gives "a" and an empty base.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string path_in(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool same_name(const std::string& a, const std::string& b) {
    return a == b;
}

std::string resolved_name(const std::string& name) {
    return name;
}

FILE* open_file(const std::string& name, const char* mode) {
    return std::fopen(name.c_str(), mode);
}

file_identity identity_of(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return {};
    return identity_from(info);
}

file_identity identity_of(FILE* open_file) {
    struct stat info {};
    if (!open_file || fstat(fileno(open_file), &info) != 0) return {};
    return identity_from(info);
}

file_kind kind_of(const std::string& name, bool own_kind) {
    struct stat info {};
    // A dangling link is `missing` through stat but `regular` through lstat.
    const int rc = own_kind ? lstat(name.c_str(), &info) : stat(name.c_str(), &info);
    // ENOTDIR means that a leading part of the path is no directory, so nothing can stand there;
    // other errors, such as a denied search, leave the kind unknown.
    if (rc != 0) return errno == ENOENT || errno == ENOTDIR ? file_kind::missing : file_kind::unknown;
    if (S_ISREG(info.st_mode) || (own_kind && S_ISLNK(info.st_mode))) return file_kind::regular;
    if (S_ISDIR(info.st_mode)) return file_kind::directory;
    return file_kind::other;
}

bool make_directory(const std::string& name) {
    return mkdir(name.c_str(), 0777) == 0;
}

bool remove_file(const std::string& name, bool& missing) {
    const bool removed = unlink(name.c_str()) == 0;
    missing = !removed && (errno == ENOENT || errno == ENOTDIR);
    return removed;
}

std::string last_error() {
    return std::strerror(errno);
}

bool sync_file(FILE* file) {
    // fsync sees only what has left the stream's buffer, so the flush comes first.
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool close_stream(FILE* file) {
    bool ok = std::fflush(file) == 0;
    ok = std::ferror(file) == 0 && ok;
    // fclose stands before `ok` so that the stream is closed even when the flush or the error test
    // has failed.
    return std::fclose(file) == 0 && ok;
}

FILE* create_fresh_file(const std::string& name) {
    // Unlinking the name leaves a linked file as it was; O_EXCL and
    // O_NOFOLLOW refuse whatever appears under the name in between.
    bool missing = false;
    struct stat info {};
    // A failed removal needs no check here: the name still stands, and O_EXCL makes the open fail.
    if (lstat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) remove_file(name, missing);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

standard_stream standard_stream_of(const std::string& name) {
    struct stat named {};
    if (stat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return standard_stream::none;
    const struct {
        int fd;
        standard_stream stream;
    } streams[] = {{STDOUT_FILENO, standard_stream::output},
                   {STDERR_FILENO, standard_stream::error},
                   {STDIN_FILENO, standard_stream::input}};
    // Output is tested first: when standard output and standard error share one file, the answer
    // is `output`.
    for (const auto& s : streams) {
        struct stat open {};
        if (fstat(s.fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino)
            return s.stream;
    }
    return standard_stream::none;
}

bool is_system_name(const std::string& name) {
    // The directory as the system resolves it, links included: /dev/stderr
    // leads to /proc/self/fd/2, and a link elsewhere may lead into /dev.
    const auto resolves_under_system = [](const std::string& path) {
        char* real = realpath(path.c_str(), nullptr);
        if (!real) return false;
        const std::string resolved = real;
        std::free(real);
        for (const char* tree : {"/dev", "/proc"}) {
            const std::size_t n = std::strlen(tree);
            // The tree must end at a component boundary: "/dev/null" matches, "/devices" does not.
            if (resolved.compare(0, n, tree) == 0 && (resolved.size() == n || resolved[n] == '/')) return true;
        }
        return false;
    };
    // realpath fails on a name that does not exist yet, so its directory is tested too; the full
    // name catches a link that leads into the trees.
    return resolves_under_system(split_path(name).directory) || resolves_under_system(name);
}

std::string file_behind(const std::string& name) {
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    char* real = realpath(name.c_str(), nullptr);
    // A dangling link cannot be resolved and gives its own name.
    if (!real) return name;
    std::string behind = real;
    std::free(real);
    return behind;
}

bool may_write(const std::string& name) {
    // A file without a write bit is read-only to root too, who could
    // otherwise replace it without a word.
    struct stat info {};
    return access(name.c_str(), W_OK) == 0 && stat(name.c_str(), &info) == 0 && (info.st_mode & 0222) != 0;
}

bool copy_permissions(FILE* file, const std::string& from) {
    struct stat info {};
    if (stat(from.c_str(), &info) != 0) return false;
    // The mask keeps the set-ID and sticky bits with the permissions and drops the file type.
    return fchmod(fileno(file), info.st_mode & 07777) == 0;
}

bool facts_of(FILE* file, file_facts& facts) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) return false;
    facts.size = static_cast<uint64_t>(info.st_size);
    facts.modified = static_cast<int64_t>(info.st_mtime);
    return true;
}

bool local_time(int64_t seconds, struct std::tm& local) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &local) != nullptr;
}

}  // namespace platform
