// The built lha end to end: what it writes, what it refuses, and that no
// failure ever loses FILE or an old ARCHIVE or leaves a temporary file.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "failure_report.hpp"
#include "test_support.hpp"

namespace {

// Runs the built binary as a child process, with a fresh temporary directory for each case or
// test, and judges it from outside by exit status, output and the files left behind. The refusal
// table compares directory snapshots taken before and after a run, while the success cases read
// the archive's header bytes and unpack it with lhasa where that is installed. Rows and tests
// about directory rights go through setpriv to become `nobody`, because root is not held back by
// permission bits. What a machine cannot provide, such as setpriv or a tmpfs mount, leads to a
// skip and not to a failure.
const std::string usage = "usage: lha m -h0 -m ARCHIVE FILE\n";

run_result lha(const std::vector<std::string>& args, const std::string& cwd) {
    return run_program(LHA_BINARY, args, cwd);
}

// The size is also the seed, so equal sizes give equal bytes. Tests rely on this: they call
// some_data(1000) again to get the expected content instead of keeping a copy.
bytes some_data(std::size_t size) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 16);  // compressible, not trivially
    return data;
}

bool is_char_device(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

// Every file below `dir`, with its bytes, so that a run can be shown to
// have changed nothing at all.
std::map<std::string, bytes> snapshot(const std::string& dir) {
    std::map<std::string, bytes> files;
    for (const std::string& name : list_dir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            for (const auto& inner : snapshot(path)) files[name + "/" + inner.first] = inner.second;
            files[name + "/"] = {};
        } else if (S_ISREG(info.st_mode)) {
            files[name] = read_file(path);
        } else if (S_ISFIFO(info.st_mode)) {
            files[name] = {'|'};
        } else {
            files[name] = {'?'};
        }
    }
    return files;
}

// A run that must fail changes nothing: FILE and the old ARCHIVE keep their
// bytes, and no temporary file stays behind.
struct refusal_case {
    const char* what;
    std::vector<std::string> args;
    // 2 for arguments that do not fit the usage line, empty names included; 1 for a well-formed
    // command that cannot be carried out.
    int status;
    // Prepares the directory; returns a reason to skip the row, or "".
    std::function<std::string(const scoped_temp_dir&)> setup;
    bool as_nobody = false;
};

// For rows that need no more than the data.bin and old.lzh which the loop writes for every row.
std::string nothing(const scoped_temp_dir&) {
    return "";
}

// Mounting needs privileges, so a refusal comes back as the reason to skip the row. After a
// success the caller has to unmount `where`.
std::string mount_tmpfs(const std::string& where, const char* options) {
    make_dir(where);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, options) != 0)
        return std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    return "";
}

TEST(LhaCli, FailuresChangeNothing) {
    const std::string long_name(234, 'n');
    const refusal_case cases[] = {
        {"another command", {"a", "-h0", "-m", "old.lzh", "data.bin"}, 2, nothing},
        {"too few arguments", {"m", "-h0", "-m", "old.lzh"}, 2, nothing},
        {"too many arguments", {"m", "-h0", "-m", "old.lzh", "data.bin", "x"}, 2, nothing},
        {"options in another order", {"m", "-m", "-h0", "old.lzh", "data.bin"}, 2, nothing},
        {"an empty ARCHIVE", {"m", "-h0", "-m", "", "data.bin"}, 2, nothing},
        {"an empty FILE", {"m", "-h0", "-m", "old.lzh", ""}, 2, nothing},
        {"FILE missing", {"m", "-h0", "-m", "old.lzh", "nothing.bin"}, 1, nothing},
        {"FILE a directory",
         {"m", "-h0", "-m", "old.lzh", "sub"},
         1,
         [](const scoped_temp_dir& d) { return make_dir(d.file("sub")) ? "" : "mkdir"; }},
        // A device under /dev itself: SystemNamesAndStandardStreamsAreRefused.
        {"FILE a link to a device",
         {"m", "-h0", "-m", "old.lzh", "null.bin"},
         1,
         [](const scoped_temp_dir& d) {
             return symlink("/dev/null", d.file("null.bin").c_str()) == 0 ? "" : "symlink";
         }},
        {"ARCHIVE a directory",
         {"m", "-h0", "-m", "sub", "data.bin"},
         1,
         [](const scoped_temp_dir& d) { return make_dir(d.file("sub")) ? "" : "mkdir"; }},
        {"ARCHIVE a link to a device",
         {"m", "-h0", "-m", "null.lzh", "data.bin"},
         1,
         [](const scoped_temp_dir& d) {
             return symlink("/dev/null", d.file("null.lzh").c_str()) == 0 ? "" : "symlink";
         }},
        // Told by lstat, never opened: reading a FIFO nobody writes would
        // wait forever (the run has a time limit), and a rename would put a
        // file in its place.
        {"ARCHIVE a FIFO that exists",
         {"m", "-h0", "-m", "fifo.lzh", "data.bin"},
         1,
         [](const scoped_temp_dir& d) { return mkfifo(d.file("fifo.lzh").c_str(), 0644) == 0 ? "" : "mkfifo"; }},
        {"ARCHIVE the same file as FILE", {"m", "-h0", "-m", "data.bin", "data.bin"}, 1, nothing},
        {"ARCHIVE a hard link to FILE",
         {"m", "-h0", "-m", "link.bin", "data.bin"},
         1,
         [](const scoped_temp_dir& d) {
             return link(d.file("data.bin").c_str(), d.file("link.bin").c_str()) == 0 ? "" : "link";
         }},
        {"a directory that is missing", {"m", "-h0", "-m", "no/song.lzh", "data.bin"}, 1, nothing},
        {"a path through a regular file", {"m", "-h0", "-m", "data.bin/song.lzh", "data.bin"}, 1, nothing},
        {"a base name of 234 bytes",
         {"m", "-h0", "-m", "old.lzh", long_name},
         1,
         [&](const scoped_temp_dir& d) {
             write_file(d.file(long_name), some_data(100));
             return "";
         }},
        {"a directory without write rights",
         {"m", "-h0", "-m", "ro/song.lzh", "data.bin"},
         1,
         [](const scoped_temp_dir& d) -> std::string {
             if (access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is missing (util-linux)";
             chmod(d.path().c_str(), 0777);
             mkdir(d.file("ro").c_str(), 0555);
             chmod(d.file("data.bin").c_str(), 0666);
             chmod(d.file("old.lzh").c_str(), 0666);
             return "";
         },
         true},
        {"a full disk",
         {"m", "-h0", "-m", "full/song.lzh", "data.bin"},
         1,
         [](const scoped_temp_dir& d) -> std::string {
             const std::string why = mount_tmpfs(d.file("full"), "size=64k");
             if (!why.empty()) return why;
             // Fill it to the last block.
             FILE* filler = std::fopen(d.file("full/filler").c_str(), "wb");
             const bytes block(4096, 0xAA);
             while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
                    std::fflush(filler) == 0) {
             }
             if (filler) std::fclose(filler);
             return "";
         }},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_file(dir.file("data.bin"), some_data(200000));
        write_text(dir.file("old.lzh"), "an old archive");
        const std::string skip = c.setup(dir);
        if (!skip.empty()) {
            std::fprintf(stderr, "row \"%s\" skipped: %s\n", c.what, skip.c_str());
            continue;
        }
        const auto before = snapshot(dir.path());
        run_result r;
        if (c.as_nobody) {
            std::vector<std::string> args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", LHA_BINARY};
            args.insert(args.end(), c.args.begin(), c.args.end());
            r = run_program("/usr/bin/setpriv", args, dir.path(), {}, 60);
        } else {
            r = run_program(LHA_BINARY, c.args, dir.path(), {}, 60);
        }
        expect_failure_report(r, c.status, 2, usage, "lha");
        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_TRUE(is_char_device("/dev/null"));
        if (file_exists(dir.file("full/filler"))) umount(dir.file("full").c_str());
    }
}

void expect_archive_of(const std::string& archive, const std::string& name, const bytes& data) {
    const bytes a = read_file(archive);
    // Guards the iterator ranges below: the name starts at offset 22, so "data.bin" takes bytes 22
    // to 29. A failed ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_GT(a.size(), 24u + name.size());
    EXPECT_EQ(std::string(a.begin() + 2, a.begin() + 7), "-lh5-");
    EXPECT_EQ(std::string(a.begin() + 22, a.begin() + 22 + static_cast<long>(name.size())), name);
    if (access("/usr/bin/lhasa", X_OK) != 0) return;
    scoped_temp_dir out;
    // Unpacks in a directory of its own, so the caller can still list the archive's directory and
    // find nothing extra. `archive` must therefore be a path that also holds from there.
    const run_result r = run_program("/usr/bin/lhasa", {"xq", archive}, out.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out.file(name)), data);
}

TEST(LhaCli, MovesFileIntoArchive) {
    const struct {
        const char* what;
        std::string archive;
        std::string file;
        bool old_archive;
    } cases[] = {
        {"a new archive", "song.ym", "tonvex.bin", false},
        {"an old archive is replaced", "song.ym", "tonvex.bin", true},
        {"a blank and a leading dash in ARCHIVE", "-my song.ym", "tonvex.bin", false},
        {"FILE in another directory: the entry holds its base name", "song.ym", "sub/tune.bin", false},
        {"a base name of 233 bytes fits", "song.ym", std::string(233, 'n'), false},
        {"an empty FILE is an entry too", "empty.ym", "empty.bin", false},
    };
    // The mask belongs to the process and is inherited by the child. With 027, 0666 becomes 0640,
    // which tells a mode derived from the umask apart from a fixed 0600 or 0644. It is put back
    // after the loop.
    const mode_t old_mask = umask(027);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        make_dir(dir.file("sub"));
        const bytes data = c.file == "empty.bin" ? bytes{} : some_data(30000);
        write_file(dir.file(c.file), data);
        if (c.old_archive) write_text(dir.file(c.archive), "an old archive");
        // No shell is involved, so "-my song.ym" arrives as a single argument and has to be taken
        // as ARCHIVE by its position.
        const run_result r = lha({"m", "-h0", "-m", c.archive, c.file}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(file_exists(dir.file(c.file)));
        // Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole name.
        // For "sub/tune.bin" it returns 3, and substr(4) gives "tune.bin".
        const std::string base = c.file.substr(c.file.rfind('/') + 1);
        expect_archive_of(dir.file(c.archive), base, data);
        struct stat info {};
        ASSERT_EQ(stat(dir.file(c.archive).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);  // 0666 less the umask
        // The complete expected listing: a leftover temporary file would make the comparison below
        // fail.
        std::vector<std::string> left = {c.archive, "sub"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(list_dir(dir.path()), left);
    }
    umask(old_mask);
}

// No name of the system's is ever renamed over or removed, and no archive
// goes where a standard stream goes: /dev/stderr and /dev/stdin stay the
// system's links, /dev/null its device, and the data stay in FILE. The runs
// see a /dev of their own, so that a build that fails these rows damages
// nothing of the machine's; each says whether its /dev was still whole.
TEST(LhaCli, SystemNamesAndStandardStreamsAreRefused) {
    const char* const commands[] = {
        "\"$1\" m -h0 -m /dev/stderr data.bin 2>> err.txt; echo $?",
        "\"$1\" m -h0 -m /dev/stdin data.bin < err.txt 2> /dev/null; echo $?",
        "\"$1\" m -h0 -m err.txt data.bin < err.txt 2> /dev/null; echo $?",
        "\"$1\" m -h0 -m a.lzh /dev/stdin < data.bin 2> /dev/null; echo $?",
        "\"$1\" m -h0 -m /dev/null data.bin 2> /dev/null; echo $?",
        "\"$1\" m -h0 -m a.lzh /dev/null 2> /dev/null; echo $?",
        "cd /dev/shm && \"$1\" m -h0 -m a.lzh \"$OLDPWD/data.bin\" 2> /dev/null; echo $?",
    };
    const std::string dev_check = "\n[ -L /dev/stderr ] && [ -L /dev/stdin ] && [ -c /dev/null ] && "
                                  "[ -z \"$(ls -A /dev/shm)\" ] || echo 'the private /dev was changed'\n";
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        scoped_temp_dir dir;
        const bytes data = some_data(3000);
        write_file(dir.file("data.bin"), data);
        write_text(dir.file("err.txt"), "earlier\n");
        const private_dev_run run = run_with_private_dev(command + dev_check, {"_", LHA_BINARY}, dir.path());
        if (!run.why_not.empty()) GTEST_SKIP() << run.why_not;
        const run_result& r = run.result;
        EXPECT_EQ(r.out, "1\n");
        EXPECT_EQ(read_file(dir.file("data.bin")), data);
        EXPECT_EQ(read_text(dir.file("err.txt")).substr(0, 8), "earlier\n");
        EXPECT_FALSE(file_exists(dir.file("a.lzh")));
    }
}

TEST(LhaCli, FileThatCannotBeRemovedIsReported) {
    // The archive is written and renamed, then FILE's directory refuses the
    // removal: both stay, and the status says so.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing (util-linux)";
    scoped_temp_dir dir;
    chmod(dir.path().c_str(), 0777);
    // Removing a file needs write permission on its directory, not on the file, so 0555 here
    // blocks the removal while `nobody` can still read data.bin.
    mkdir(dir.file("locked").c_str(), 0555);
    write_file(dir.file("data.bin"), some_data(1000));
    // Moving the file into a 0555 directory takes root's rights, so the assertion stops the test
    // early for a user without them.
    ASSERT_EQ(rename(dir.file("data.bin").c_str(), dir.file("locked/data.bin").c_str()), 0);
    chmod(dir.file("locked/data.bin").c_str(), 0644);
    const run_result r = run_program("/usr/bin/setpriv",
                                     {"--reuid=nobody", "--regid=nogroup", "--clear-groups", LHA_BINARY, "m", "-h0",
                                      "-m", "a.lzh", "locked/data.bin"},
                                     dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("locked/data.bin"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("locked/data.bin")), some_data(1000));
    expect_archive_of(dir.file("a.lzh"), "data.bin", some_data(1000));
}

TEST(LhaCli, TerminationLeavesNoTemporaryFile) {
    // Long enough to be stopped half way: 32 MiB of random bytes.
    scoped_temp_dir dir;
    std::mt19937 rng(1);
    bytes data(32u << 20);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    write_file(dir.file("data.bin"), data);
    write_text(dir.file("old.lzh"), "an old archive");
    // All three signals share one directory. That works because each stopped run has to leave
    // data.bin and old.lzh as they were for the next.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves with _exit so that it does not run the test program's exit handlers
            // or flush its copied buffers. 120 and 121 differ from each status expected below:
            // 143, 130 and 129.
            if (chdir(dir.path().c_str()) != 0) _exit(120);
            execl(LHA_BINARY, "lha", "m", "-h0", "-m", "old.lzh", "data.bin", static_cast<char*>(nullptr));
            _exit(121);
        }
        // Gives the child time to get into its work. A run that had already finished would exit
        // with 0 instead of 128 plus the signal number, and the check below would fail.
        usleep(300 * 1000);
        kill(pid, signal_number);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, without cleaning up";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"data.bin", "old.lzh"}));
        EXPECT_EQ(read_text(dir.file("old.lzh")), "an old archive");
    }
    EXPECT_EQ(read_file(dir.file("data.bin")), data);
}

// A directory that cannot be synced after the rename (one without read
// rights, for a user other than root): the archive is in place, but not
// known to be durable, so lha says so, ends with 1 and keeps FILE.
TEST(LhaCli, DirectoryThatCannotBeSyncedKeepsTheFile) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing (util-linux)";
    scoped_temp_dir dir;
    chmod(dir.path().c_str(), 0777);
    write_file(dir.file("data.bin"), some_data(5000));
    chmod(dir.file("data.bin").c_str(), 0666);
    mkdir(dir.file("box").c_str(), 0333);
    // mkdir's mode is cut by the umask, with 022 for example to 0311, so chmod sets it exactly.
    // Write and search rights let `nobody` create and rename inside, but without read rights the
    // directory cannot be opened for fsync.
    chmod(dir.file("box").c_str(), 0333);
    const run_result r = run_program(
        "/usr/bin/setpriv",
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", LHA_BINARY, "m", "-h0", "-m", "box/a.lzh", "data.bin"},
        dir.path());
    expect_failure_report(r, 1, 2, usage, "lha");
    EXPECT_NE(r.err.find("cannot be synced"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("data.bin")), some_data(5000));
    // Gives the owner read rights again, so that the directory can be listed and emptied when
    // `dir` is cleaned up.
    chmod(dir.file("box").c_str(), 0755);
}

}  // namespace
