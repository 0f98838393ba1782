#include "test_support.hpp"

#include "platform.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
// Windows: the same helpers through std::filesystem (UTF-8 names as u8path)
// and CreateProcessW; program output turns CRLF into LF, as the tests
// compare text with LF line ends.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& utf8) {
    return platform::utf16(utf8);
}

// Drops a CR only when an LF follows it directly. A lone CR, or one at the very end, is kept, so
// "a\r\r\n" becomes "a\r\n".
std::string without_cr(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The TRUE in the security attributes makes the handle inheritable. Without it the child would not
// receive the handle, even though run_program asks CreateProcessW to pass handles on.
HANDLE inheritable(const std::wstring& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// create_directory returns false when the name already exists, so a name taken by another test
// process leads to another random number instead of a shared directory. The generator is static:
// it is seeded once per process, and later directories continue its sequence.
scoped_temp_dir::scoped_temp_dir() {
    static std::mt19937 rng(static_cast<unsigned>(GetCurrentProcessId() ^ GetTickCount()));
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("tonvex-test-" + std::to_string(rng()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            // The generic form has forward slashes, which matches the "/" that file() puts between
            // directory and name.
            path_ = candidate.generic_u8string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

// The file operations take an error_code, so a failed walk or removal does not throw out of the
// destructor.
scoped_temp_dir::~scoped_temp_dir() {
    std::error_code ec;
    // Read-only files would stop the removal.
    for (auto it = fs::recursive_directory_iterator(fs::u8path(path_), ec); !ec && it != fs::end(it); it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(fs::u8path(path_), ec);
}

// Binary mode keeps LF bytes from being turned into CRLF. One check after the write is enough to
// notice a failed open too, because the stream stays in its failed state.
void write_file(const std::string& path, const bytes& data) {
    std::ofstream f(fs::u8path(path), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// The unnamed parameter is the POSIX execute flag, which has no effect here.
void write_text(const std::string& path, const std::string& text, bool) {
    write_file(path, bytes(text.begin(), text.end()));
}

// A file that cannot be opened reads as empty, so a caller that must tell missing from empty asks
// file_exists as well.
bytes read_file(const std::string& path) {
    std::ifstream f(fs::u8path(path), std::ios::binary);
    if (!f) return {};
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// symlink_status looks at the name itself without following a link, so a link that leads nowhere
// still counts as existing.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::u8path(path), ec));
}

// The order a directory is walked in is not fixed, so sorting is what lets tests compare the
// result with a literal list. A directory that cannot be read gives an empty list.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(fs::u8path(path), ec); !ec && it != fs::end(it); it.increment(ec))
        names.push_back(it->path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

bool make_dir(const std::string& path) {
    return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

FILE* temporary_stream() {
    static unsigned counter = 0;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = base / ("tonvex-stream-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(++counter) + "-" + std::to_string(GetTickCount()));
        // CREATE_NEW fails if the name exists, and the loop then tries the next counter value.
        // FILE_FLAG_DELETE_ON_CLOSE makes Windows remove the file when the handle closes, so no
        // caller has to.
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        // Ownership moves from the handle to the descriptor and then to the stream, so the
        // caller's fclose releases all three. Until this call succeeds, the handle has to be
        // closed by hand.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return nullptr;
        }
        return _fdopen(fd, "w+b");
    }
    return nullptr;
}

bool make_symlink(const std::string&, const std::string&) {
    return false;  // wine makes none
}

bool is_symlink(const std::string&) {
    return false;
}

// CreateHardLinkW takes the new name first, the reverse of the order of these parameters.
bool make_hard_link(const std::string& existing, const std::string& link) {
    return CreateHardLinkW(wide(link).c_str(), wide(existing).c_str(), nullptr) != 0;
}

// Two places are set: the process environment, from which run_program copies the child's
// variables, and the C runtime's copy, which getenv reads.
void set_env(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    _putenv_s(name.c_str(), value.c_str());
}

void unset_env(const std::string& name) {
    SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    // For _putenv_s an empty value means removal, so the variable is gone here too rather than set
    // to nothing.
    _putenv_s(name.c_str(), "");
}

// Start the program by the returned name, not by `name`: for "lha" the file made is "lha.exe". The
// result is a bare name inside `directory`, not a path.
std::string place_program(const std::string& program, const std::string& directory, const std::string& name) {
    const std::string placed = name + ".exe";
    std::error_code ec;
    fs::copy_file(fs::u8path(program), fs::u8path(directory + "/" + placed), fs::copy_options::overwrite_existing, ec);
    return placed;
}

// The tests' own quoting, a rule of their own rather than the product's, so
// that a fault in the product's cannot also break how the tests start the
// programs: every argument in quotes, each quote escaped with a backslash
// and the backslashes before a quote or before the closing one doubled.
// The product's rule is held by its own table (platform_test.cpp) and by
// the archiver's arguments arriving whole (archive_step_windows_test.cpp).
std::string quoted_for_test(const std::string& arg) {
    std::string out = "\"";
    // Backslashes are counted and held back, because how many must be written depends on the
    // character that follows the run.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run before a quote is doubled and gets one more to escape the quote: one backslash and
        // a quote become three backslashes and a quote. Before another character the run is
        // written as it was, so C:\x stays C:\x.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Doubling a run at the end keeps it from escaping the closing quote: an argument ending in
    // one backslash is written with two.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// The child writes to files, not pipes, so it cannot block on a full pipe while this function
// waits for it to end.
run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& extra_env, int timeout_seconds) {
    scoped_temp_dir capture;
    const std::wstring out_path = wide(capture.file("stdout"));
    const std::wstring err_path = wide(capture.file("stderr"));
    std::string utf8_line = quoted_for_test(program);
    for (const std::string& a : args) utf8_line += " " + quoted_for_test(a);
    // This must be a writable string, since CreateProcessW may modify the command line it is
    // given.
    std::wstring command_line = wide(utf8_line);
    // The environment: this process's, then the extra entries.
    std::wstring environment;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a row of NUL-terminated entries closed by an empty one, so stepping by the
        // length plus one reaches the next entry and a NUL there ends the loop.
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) environment.append(e).push_back(L'\0');
        FreeEnvironmentStringsW(block);
    }
    for (const std::string& e : extra_env) environment.append(wide(e)).push_back(L'\0');
    // The last entry has its own NUL, and this second one marks the end of the block.
    environment.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    const std::wstring directory = wide(cwd);
    // wine refuses a start now and then when many tests start programs at
    // once; a few tries, a moment apart, tell that from a program that
    // cannot be started.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        // With no application name given, Windows takes the program from the first quoted part of
        // the command line. CREATE_UNICODE_ENVIRONMENT is needed because the block holds UTF-16.
        started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                 environment.data(), directory.c_str(), &startup, &process) != 0;
    }
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    run_result result;
    if (!started) {
        // The same status the POSIX branch gives when execve fails; both outputs stay empty.
        result.status = 127;
        return result;
    }
    // A timeout of zero or less waits without limit.
    const DWORD limit = timeout_seconds > 0 ? static_cast<DWORD>(timeout_seconds) * 1000 : INFINITE;
    if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 128 + 14);  // as a POSIX alarm would end it
        // TerminateProcess returns before the process has ended, so this wait comes before the
        // exit code and output files are read. The status is then 142.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.status = static_cast<int>(code);
    result.out = without_cr(read_text(capture.file("stdout")));
    result.err = without_cr(read_text(capture.file("stderr")));
    return result;
}

// Nothing is mounted here. The non-empty reason is what tells a test to skip its full-disk part.
full_disk::full_disk(const std::string& where, const std::vector<std::pair<std::string, bytes>>&)
    : where_(where), why_not_("not on Windows: it needs a tmpfs") {}
full_disk::~full_disk() = default;

#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

scoped_temp_dir::scoped_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tonvex-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

scoped_temp_dir::~scoped_temp_dir() {
    // FTW_DEPTH visits a directory's contents before the directory, which remove could not delete
    // while it is full. FTW_PHYS keeps the walk from following symbolic links, so what they lead
    // to outside stays untouched.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text, bool executable) {
    write_file(path, bytes(text.begin(), text.end()));
    if (executable) chmod(path.c_str(), 0755);
}

// Because an unopenable file reads as empty, run_program can collect output even when the child
// stopped before creating its capture files.
bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The null-terminated array of pointers into `strings` that execve takes.
std::vector<char*> exec_vector(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& extra_env, int timeout_seconds) {
    scoped_temp_dir capture;
    const std::string out_path = capture.file("stdout");
    const std::string err_path = capture.file("stderr");

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const std::string& e : extra_env) env_store.push_back(e);
    std::vector<char*> envp = exec_vector(env_store);
    std::vector<std::string> arg_store{program};
    arg_store.insert(arg_store.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_vector(arg_store);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (timeout_seconds > 0) alarm(static_cast<unsigned>(timeout_seconds));
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    run_result result;
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

run_result run_into_unread_pipe(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, const unread_pipe_run& how) {
    scoped_temp_dir capture;
    const std::string err_path = capture.file("stderr");
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    if (how.how == unread_pipe::full) {
        // Filled without waiting, then left to wait again.
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        const char block[4096] = {};
        while (write(ends[1], block, sizeof block) > 0) {
        }
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
    } else {
        close(ends[0]);
        ends[0] = -1;
    }
    std::vector<std::string> arg_store{program};
    arg_store.insert(arg_store.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_vector(arg_store);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(ends[1], 1);
        dup2(err, 2);
        if (ends[0] >= 0) close(ends[0]);
        close(ends[1]);
        signal(SIGPIPE, how.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        alarm(60);  // a run that waits forever fails
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(ends[1]);
    if (how.how == unread_pipe::full) {
        if (how.signal_number != 0) {
            for (int i = 0; i < 2000 && access(how.ready.c_str(), F_OK) != 0; ++i) usleep(10 * 1000);
            usleep(300 * 1000);
            kill(pid, how.signal_number);
            usleep(200 * 1000);
        }
        close(ends[0]);
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    run_result result;
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
    result.err = read_text(err_path);
    return result;
}

private_dev_run run_with_private_dev(const std::string& script, const std::vector<std::string>& args,
                                     const std::string& cwd) {
    private_dev_run run;
    if (geteuid() != 0) {
        std::vector<std::string> all = {"-c", script};
        all.insert(all.end(), args.begin(), args.end());
        run.result = run_program("/bin/sh", all, cwd);
        return run;
    }
    const char* const unshare = "/usr/bin/unshare";
    if (access(unshare, X_OK) != 0) {
        run.why_not = "unshare is missing (util-linux)";
        return run;
    }
    // The devices are made, not bound, so that nothing in the namespace
    // leads to the machine's nodes but what the kernel gives every process.
    const std::string setup = "{ mount -t tmpfs -o mode=755 tonvex-test-dev /dev &&\n"
                              "  mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5 &&\n"
                              "  mknod -m 666 /dev/full c 1 7 && ln -s /proc/self/fd /dev/fd &&\n"
                              "  ln -s /proc/self/fd/0 /dev/stdin && ln -s /proc/self/fd/1 /dev/stdout &&\n"
                              "  ln -s /proc/self/fd/2 /dev/stderr && mkdir -m 1777 /dev/shm; } ||\n"
                              "  { echo 'cannot make a private /dev' >&2; exit 125; }\n"
                              "exec /bin/sh -c \"$0\" \"$@\"\n";
    std::vector<std::string> all = {"--mount", "--propagation", "private", "/bin/sh", "-c", setup, script};
    all.insert(all.end(), args.begin(), args.end());
    run.result = run_program(unshare, all, cwd);
    // unshare itself fails with 1 and its name on standard error.
    if (run.result.status == 125 || (run.result.status == 1 && run.result.err.rfind("unshare:", 0) == 0))
        run.why_not = "no mount namespace of its own: " + run.result.err;
    return run;
}

bool make_dir(const std::string& path) {
    return mkdir(path.c_str(), 0755) == 0;
}

FILE* temporary_stream() {
    return std::tmpfile();
}

bool make_symlink(const std::string& target, const std::string& link) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

bool is_symlink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool make_hard_link(const std::string& existing, const std::string& link) {
    return ::link(existing.c_str(), link.c_str()) == 0;
}

void set_env(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
    unsetenv(name.c_str());
}

// The link holds `program` as given, and a relative target is resolved from the link's own
// directory, so callers do best to pass an absolute path.
std::string place_program(const std::string& program, const std::string& directory, const std::string& name) {
    symlink(program.c_str(), (directory + "/" + name).c_str());
    return name;
}

full_disk::full_disk(const std::string& where, const std::vector<std::pair<std::string, bytes>>& first)
    : where_(where) {
    // The result is ignored because the directory may exist already; if it is really missing, the
    // mount below fails and says so.
    make_dir(where);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") != 0) {
        why_not_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
        return;
    }
    mounted_ = true;
    for (const auto& [name, data] : first) write_file(where + "/" + name, data);
    // Fill it to the last block.
    FILE* filler = std::fopen((where + "/filler").c_str(), "wb");
    const bytes block(4096, 0xAA);
    // Flushing after each block makes the lack of space show at once instead of staying in the
    // stream's buffer. With 4096-byte pages the 64k hold 16, so a first file of 40000 bytes takes
    // 10 and the filler gets 6.
    while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    if (filler) std::fclose(filler);
}

full_disk::~full_disk() {
    // MNT_DETACH takes the mount out of the tree even if something there is still open. It must
    // happen before the directory around it is removed, so declare the full_disk after its
    // scoped_temp_dir.
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}
#endif

std::string read_text(const std::string& path) {
    const bytes data = read_file(path);
    return std::string(data.begin(), data.end());
}

// Header bytes after the first six stay zero and the events start at offset 16, so a log with the
// single event 0xFF is 17 bytes long.
bytes psg_log(const bytes& events, uint8_t version, uint8_t header_freq) {
    bytes log(16 + events.size(), 0);
    const uint8_t head[] = {'P', 'S', 'G', 0x1A, version, header_freq};
    std::copy(std::begin(head), std::end(head), log.begin());
    std::copy(events.begin(), events.end(), log.begin() + 16);
    return log;
}
