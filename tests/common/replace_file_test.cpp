// Replacing a file whole: what may stand at the path, the rights the new file takes,
// failed steps, concurrent and killed writers, and a directory link swapped meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "killed_writer.h"
#include "zu_replace_file.h"
#include "zu_replace_testing.h"

namespace {

using zu_replace::replaceFileWhole;
using zu_replace::ReplaceResult;
using zu_replace::ReplaceStatus;
using zu_replace::useNamedReplacementFiles;

constexpr mode_t kPrivate = 0600;
constexpr uid_t kOtherUser = 65534;  // nobody

bool privileged() { return geteuid() == 0; }

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

const char* statusName(ReplaceStatus status) {
    switch (status) {
    case ReplaceStatus::replaced: return "replaced";
    case ReplaceStatus::notRegularFile: return "notRegularFile";
    case ReplaceStatus::notOpened: return "notOpened";
    case ReplaceStatus::notWritten: return "notWritten";
    }
    return "?";
}

// A result as text, so that a failure shows the status and the reason.
std::string describe(const ReplaceResult& result) {
    return std::string(statusName(result.status)) + " (" +
           (result.error == 0 ? std::string("no error") : std::string(std::strerror(result.error))) + ")";
}

// A path's kind, rights, owner, device, link target and bytes, as lstat and a read see
// them; a directory lists its entries. Two equal descriptions mean nothing was changed.
std::string describe(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return path.string() + ": absent\n";
    }
    std::string text = path.string() + ": mode " + std::to_string(info.st_mode) + " uid " +
                       std::to_string(info.st_uid) + " rdev " + std::to_string(info.st_rdev);
    if (S_ISLNK(info.st_mode)) {
        text += " -> " + std::filesystem::read_symlink(path).string();
    } else if (S_ISREG(info.st_mode)) {
        text += " bytes " + readBytes(path);
    }
    text += "\n";
    if (S_ISDIR(info.st_mode)) {
        std::vector<std::filesystem::path> entries;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            entries.push_back(entry.path());
        }
        std::sort(entries.begin(), entries.end());
        for (const std::filesystem::path& entry : entries) {
            text += describe(entry);
        }
    }
    return text;
}

// The result of a replacement made in a child process after `prepare` ran there (limits,
// another account), passed back in the child's exit status.
ReplaceResult replaceInChild(const std::filesystem::path& path, const std::string& bytes, mode_t newFileMode,
                             const std::function<void()>& prepare) {
    constexpr int kErrorSpan = 64;  // every errno the cases expect is below it
    const pid_t child = fork();
    if (child == 0) {
        prepare();
        const ReplaceResult result = replaceFileWhole(path.string(), bytes, newFileMode);
        _exit(static_cast<int>(result.status) * kErrorSpan + std::min(result.error, kErrorSpan - 1));
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "the child did not exit";
        return {ReplaceStatus::replaced, -1};
    }
    return {static_cast<ReplaceStatus>(WEXITSTATUS(status) / kErrorSpan), WEXITSTATUS(status) % kErrorSpan};
}

// Runs as nobody where the test runs as root, so that rights are checked; else as itself.
void asAnotherAccountWhereRoot() {
    if (privileged() && (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                         setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)) {
        _exit(126);
    }
}

void makeSocket(const std::filesystem::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

class ReplaceFileTest : public ::testing::Test {
protected:
    ReplaceFileTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zu-replace-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        dir = pattern;
    }
    ~ReplaceFileTest() override {
        useNamedReplacementFiles(false);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::vector<std::string> entries(const std::filesystem::path& of) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(of)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> entries() const { return entries(dir); }

    std::size_t temporaries() const {
        std::size_t count = 0;
        for (const std::string& name : entries()) count += name.rfind(".zucollector-", 0) == 0 ? 1 : 0;
        return count;
    }

    std::filesystem::path dir;
};

// ---- what may stand at the path --------------------------------------------------------

// Nothing but a regular file is replaced: every other kind of last component is refused at
// once, and nothing is written, created or removed, neither beside it nor where it points.
TEST_F(ReplaceFileTest, RefusesEveryTargetThatIsNotARegularFile) {
    const std::filesystem::path victim = dir / "victim.txt";
    writeBytes(victim, "someone else's file");
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    if (privileged()) {
        ASSERT_EQ(chown(victim.c_str(), kOtherUser, kOtherUser), 0);
    }
    std::filesystem::create_directory(dir / "subdir");
    std::filesystem::create_symlink(victim, dir / "link");
    std::filesystem::create_symlink(dir / "absent.json", dir / "dangling");
    std::filesystem::create_symlink(dir / "subdir", dir / "dirlink");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // An open read end lets a writer that wrongly opens the FIFO go on and fail the test
    // instead of blocking it; whatever it wrote would show here.
    const int fifoReader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoReader, 0);
    makeSocket(dir / "socket");

    const std::vector<std::pair<const char*, std::filesystem::path>> cases = {
        {"link to another's file", dir / "link"},
        {"dangling link", dir / "dangling"},
        {"link to a directory", dir / "dirlink"},
        {"FIFO (must not block)", dir / "fifo"},
        {"socket", dir / "socket"},
        {"directory", dir / "subdir"},
        {"directory with a trailing slash", dir / "subdir/"},
        {"regular file with a trailing slash", dir / "victim.txt/"},
        {"dot", dir / "subdir" / "."},
        {"dot dot", dir / "subdir" / ".."},
        {"null device", "/dev/null"},
        {"full device", "/dev/full"},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        const std::string before = describe(dir) + describe(path);
        const ReplaceResult result = replaceFileWhole(path.string(), "new", kPrivate);
        EXPECT_EQ(result.status, ReplaceStatus::notRegularFile) << describe(result);
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(describe(dir) + describe(path), before);
    }
    char byte = 0;
    EXPECT_EQ(read(fifoReader, &byte, 1), 0);  // no writer ever came: end of file, no bytes
    close(fifoReader);
}

// A path that cannot be replaced says why, and nothing is created or changed. The rights
// are checked as another account where the test runs as root, whom they do not stop.
TEST_F(ReplaceFileTest, RefusesAPathItCannotReplaceWithTheReason) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    writeBytes(dir / "file", "kept");
    // A directory open to all, so that only the file's own rights stop the writer.
    std::filesystem::create_directory(dir / "open");
    ASSERT_EQ(chmod((dir / "open").c_str(), 0777), 0);
    writeBytes(dir / "open" / "read-only", "kept");
    ASSERT_EQ(chmod((dir / "open" / "read-only").c_str(), 0444), 0);
    std::filesystem::create_directory(dir / "closed");
    writeBytes(dir / "closed" / "writable", "kept");
    ASSERT_EQ(chmod((dir / "closed" / "writable").c_str(), 0666), 0);
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0555), 0);

    struct Case {
        const char* name;
        std::string path;
        bool asAnotherAccount;
        int error;
    };
    const std::vector<Case> cases = {
        {"missing directory", (dir / "missing" / "f").string(), false, ENOENT},
        {"a file as a directory", (dir / "file" / "f").string(), false, ENOTDIR},
        {"name too long", (dir / std::string(300, 'n')).string(), false, ENAMETOOLONG},
        {"name holding a NUL", (dir / "file").string() + std::string(1, '\0') + "tail", false, EINVAL},
        {"a file it may not write", (dir / "open" / "read-only").string(), true, EACCES},
        {"a writable file in a directory it may not write", (dir / "closed" / "writable").string(), true,
         EACCES},
        {"a new file in a directory it may not write", (dir / "closed" / "new").string(), true, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = describe(dir);
        const ReplaceResult result =
            c.asAnotherAccount ? replaceInChild(c.path, "new", kPrivate, asAnotherAccountWhereRoot)
                               : replaceFileWhole(c.path, "new", kPrivate);
        EXPECT_EQ(result.status, ReplaceStatus::notOpened) << describe(result);
        EXPECT_EQ(result.error, c.error) << describe(result);
        EXPECT_EQ(describe(dir), before);
    }
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0755), 0);
}

// Only the last component must not be a link: directories above it may be.
TEST_F(ReplaceFileTest, ALinkToADirectoryAboveTheFileIsFollowed) {
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_symlink(dir / "real", dir / "linked");
    const ReplaceResult result = replaceFileWhole((dir / "linked" / "f").string(), "new", kPrivate);
    EXPECT_EQ(result.status, ReplaceStatus::replaced) << describe(result);
    EXPECT_EQ(readBytes(dir / "real" / "f"), "new");
    EXPECT_EQ(entries(dir / "real"), std::vector<std::string>{"f"});
}

// A name without a directory is one in the working directory.
TEST_F(ReplaceFileTest, ARelativeNameIsInTheWorkingDirectory) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const ReplaceResult result = replaceFileWhole("f", "new", kPrivate);
    std::filesystem::current_path(previous);
    EXPECT_EQ(result.status, ReplaceStatus::replaced) << describe(result);
    EXPECT_EQ(readBytes(dir / "f"), "new");
}

// ---- rights and owner ------------------------------------------------------------------

// The replacement is always the writer's own file. It keeps the rights and group of the
// writer's own file that nobody else could write; in place of another user's file, or one
// that others could write, it is a new file with the new-file mode, so that whoever made
// the file first can neither read nor rewrite what the writer puts there.
TEST_F(ReplaceFileTest, TheReplacementIsTheWritersOwnAndKeepsOnlyRightsThatWereTheWritersOwn) {
    enum Owner { writers, others };  // another user's or group's file needs root to make
    struct Case {
        const char* name;
        mode_t umask;
        mode_t newFileMode;
        bool existing;
        mode_t existingMode;
        Owner owner;
        Owner group;
        mode_t expectedMode;
        bool keepsGroup;
    };
    const std::vector<Case> cases = {
        {"new private file, umask 0", 0, 0600, false, 0, writers, writers, 0600, false},
        {"new private file, umask 0277", 0277, 0600, false, 0, writers, writers, 0600, false},
        {"new file readable by all, umask 077", 077, 0644, false, 0, writers, writers, 0644, false},
        {"new file readable by all, umask 0277", 0277, 0644, false, 0, writers, writers, 0644, false},
        {"own 0640", 022, 0644, true, 0640, writers, writers, 0640, true},
        {"own 0400", 022, 0644, true, 0400, writers, writers, 0400, true},
        {"own set-id file loses its set-id bits", 022, 0600, true, 06755, writers, writers, 0755, true},
        {"own sticky file loses its sticky bit", 022, 0600, true, 01644, writers, writers, 0644, true},
        {"own 0666 under umask 077", 077, 0600, true, 0666, writers, writers, 0600, false},
        {"own 0620", 022, 0600, true, 0620, writers, writers, 0600, false},
        {"own 0602", 022, 0644, true, 0602, writers, writers, 0644, false},
        {"own 0640 of another group", 022, 0600, true, 0640, writers, others, 0640, true},
        {"another user's 0666", 022, 0600, true, 0666, others, others, 0600, false},
        {"another user's 0600", 022, 0644, true, 0600, others, others, 0644, false},
        {"another user's 0444", 077, 0600, true, 0444, others, others, 0600, false},
    };
    const uid_t self = geteuid();
    const gid_t own = getegid();
    const std::filesystem::path file = dir / "f";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.owner == others || c.group == others) && !privileged()) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        const gid_t group = c.group == others ? kOtherUser : own;
        std::filesystem::remove(file);
        if (c.existing) {
            writeBytes(file, "old");
            ASSERT_EQ(chown(file.c_str(), c.owner == others ? kOtherUser : self, group), 0);
            ASSERT_EQ(chmod(file.c_str(), c.existingMode), 0);
        }
        const mode_t previousMask = umask(c.umask);
        const ReplaceResult result = replaceFileWhole(file.string(), "new", c.newFileMode);
        umask(previousMask);

        if (c.existing && c.owner == writers && (c.existingMode & 0200) == 0 && !privileged()) {
            // A file its owner may not write is refused, as opening it would be.
            EXPECT_EQ(result.status, ReplaceStatus::notOpened) << describe(result);
            continue;
        }
        EXPECT_EQ(result.status, ReplaceStatus::replaced) << describe(result);
        const struct stat info = statOf(file);
        EXPECT_EQ(info.st_mode & 07777, c.expectedMode);
        EXPECT_EQ(info.st_uid, self);
        EXPECT_EQ(info.st_gid, c.keepsGroup ? group : own);
        EXPECT_EQ(readBytes(file), "new");
        EXPECT_EQ(entries(), std::vector<std::string>{"f"});
    }
}

// Where the writer may not give the replacement the old file's group, the group's rights
// go with it: its own group gets none of them.
TEST_F(ReplaceFileTest, AGroupTheWriterCannotKeepTakesItsRightsAlong) {
    if (!privileged()) GTEST_SKIP() << "a file of a group the writer is not in needs root to make";
    // The user nobody replaces its own file 0640 of a group (root's) it is not in.
    const std::filesystem::path file = dir / "f";
    writeBytes(file, "old");
    ASSERT_EQ(chown(dir.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chown(file.c_str(), kOtherUser, 0), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const ReplaceResult result = replaceInChild(file, "new", 0600, asAnotherAccountWhereRoot);
    EXPECT_EQ(result.status, ReplaceStatus::replaced) << describe(result);
    const struct stat info = statOf(file);
    EXPECT_EQ(info.st_uid, kOtherUser);
    EXPECT_EQ(info.st_gid, kOtherUser);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A writer whose system calls that change an owner are refused with EPERM, as the
// service's filter refuses them: every chown call, whatever it would change.
void withoutChown() {
    const long calls[] = {SYS_fchown, SYS_fchownat,
#ifdef SYS_chown
                          SYS_chown,
#endif
#ifdef SYS_lchown
                          SYS_lchown,
#endif
    };
    std::vector<sock_filter> program = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        _exit(126);
    }
}

// A writer that may not change owners still keeps its own file's rights where the group
// needs no change: the replacement is made with the old file's group already.
TEST_F(ReplaceFileTest, AWriterThatMayNotChownKeepsItsOwnFilesRights) {
    if (std::string(ZU_TEST_EMULATOR).size() > 0) {
        GTEST_SKIP() << "a system call filter of the emulated program would judge the emulator's own calls";
    }
    const std::filesystem::path file = dir / "f.prom";
    ASSERT_EQ(replaceInChild(file, "first", 0644, withoutChown).status, ReplaceStatus::replaced);
    ASSERT_EQ(statOf(file).st_mode & 07777, 0644u);
    const ReplaceResult result = replaceInChild(file, "second", 0644, withoutChown);
    EXPECT_EQ(result.status, ReplaceStatus::replaced) << describe(result);
    EXPECT_EQ(statOf(file).st_mode & 07777, 0644u);
    EXPECT_EQ(readBytes(file), "second");
}

// The directory is synced after the rename, so that after a crash the path names the new
// file; a directory that cannot be read (and so not synced) is refused before anything is
// made.
TEST_F(ReplaceFileTest, ADirectoryThatCannotBeReadIsRefusedBeforeAnythingIsMade) {
    const std::filesystem::path inner = dir / "drop";
    std::filesystem::create_directory(inner);
    ASSERT_EQ(chmod(inner.c_str(), 0300), 0);  // write and search, no read
    if (privileged()) {
        ASSERT_EQ(chown(dir.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(chown(inner.c_str(), kOtherUser, kOtherUser), 0);
    }
    const ReplaceResult result = replaceInChild(inner / "f", "new", kPrivate, asAnotherAccountWhereRoot);
    ASSERT_EQ(chmod(inner.c_str(), 0700), 0);
    EXPECT_EQ(result.status, ReplaceStatus::notOpened) << describe(result);
    EXPECT_EQ(result.error, EACCES);
    EXPECT_TRUE(entries(inner).empty());
}

// Other hard links to the old file keep the old bytes: the name gets a new file.
TEST_F(ReplaceFileTest, AnotherHardLinkKeepsTheOldBytes) {
    writeBytes(dir / "f", std::string(4096, 'o'));
    std::filesystem::create_hard_link(dir / "f", dir / "other");
    const ReplaceResult result = replaceFileWhole((dir / "f").string(), "new", kPrivate);
    EXPECT_EQ(result.status, ReplaceStatus::replaced) << describe(result);
    EXPECT_EQ(readBytes(dir / "f"), "new");
    EXPECT_EQ(readBytes(dir / "other"), std::string(4096, 'o'));
}

// ---- failed steps ----------------------------------------------------------------------

// Bytes that do not reach the file system whole are a failure: the existing file keeps its
// exact bytes and rights, a new path gets no file, and no temporary file is left. The
// child's files may grow to the limit; SIGXFSZ is ignored, so a write beyond it fails
// (EFBIG) as on a full disk.
TEST_F(ReplaceFileTest, FailedWriteKeepsTheTargetAndLeavesNoFile) {
    const std::string large(100000, 'x');
    const std::string previous(10000, 'p');
    struct Case {
        const char* name;
        bool existing;
        rlim_t limit;
    };
    const std::vector<Case> cases = {
        {"existing file, nothing can be written", true, 0},
        {"existing file, a part is written", true, 4096},
        {"new path, nothing can be written", false, 0},
        {"new path, a part is written", false, 4096},
    };
    const std::filesystem::path file = dir / "f";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        if (c.existing) {
            writeBytes(file, previous);
            ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        }
        const std::string before = describe(dir);
        const ReplaceResult result = replaceInChild(file, large, kPrivate, [&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit sizeLimit{c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &sizeLimit);
        });
        EXPECT_EQ(result.status, ReplaceStatus::notWritten) << describe(result);
        EXPECT_EQ(result.error, EFBIG) << describe(result);
        EXPECT_EQ(describe(dir), before);
    }
}

// ---- concurrent writers ----------------------------------------------------------------

// Writers replacing one path at once, while a reader keeps reading it: every read and the
// final file are one whole text, and no temporary file stays behind.
TEST_F(ReplaceFileTest, ConcurrentWritersLeaveOneWholeFile) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 20;
    std::vector<std::string> texts;
    for (int w = 0; w < kWriters; ++w) {
        // Sizes differ, so that a mixture of two texts cannot pass for either.
        texts.emplace_back(20000 + 7000 * w, static_cast<char>('a' + w));
    }
    const std::filesystem::path file = dir / "f";
    writeBytes(file, texts[0]);
    const auto isWhole = [&](const std::string& bytes) {
        return std::find(texts.begin(), texts.end(), bytes) != texts.end();
    };

    std::atomic<bool> writing{true};
    std::atomic<int> brokenReads{0};
    std::thread reader([&] {
        while (writing.load()) {
            if (!isWhole(readBytes(file))) {
                ++brokenReads;
            }
        }
    });
    std::vector<int> failures(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                if (replaceFileWhole(file.string(), texts[w], kPrivate).status != ReplaceStatus::replaced) {
                    ++failures[w];
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    writing = false;
    reader.join();

    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    EXPECT_EQ(brokenReads.load(), 0);
    EXPECT_TRUE(isWhole(readBytes(file)));
    EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

// ---- nothing left behind ---------------------------------------------------------------

// A write removes the temporaries that nobody holds, and only those: one that a living
// writer locks (of this program or another that replaces files this way), and whatever is
// no regular file under such a name, stay.
TEST_F(ReplaceFileTest, RemovesOnlyTheTemporariesThatNobodyHolds) {
    writeBytes(dir / ".zucollector-abandoned", "left by a killed writer");
    writeBytes(dir / ".zucollector-held", "being written");
    const int held = open((dir / ".zucollector-held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::filesystem::create_directory(dir / ".zucollector-directory");
    std::filesystem::create_symlink(dir / ".zucollector-abandoned", dir / ".zucollector-link");
    writeBytes(dir / "zucollector-unhidden", "not a temporary");

    const ReplaceResult result = replaceFileWhole((dir / "f").string(), "new", kPrivate);
    EXPECT_EQ(result.status, ReplaceStatus::replaced) << describe(result);
    EXPECT_EQ(entries(), (std::vector<std::string>{".zucollector-directory", ".zucollector-held",
                                                   ".zucollector-link", "f", "zucollector-unhidden"}));
    EXPECT_EQ(readBytes(dir / ".zucollector-held"), "being written");
    close(held);
}

// A writer killed at any moment leaves the old file or the new one. The new file has no
// name while it is written; one killed in the moment between naming it and renaming it is
// removed by the next writer in the directory, as is any temporary that no living writer
// holds (the named temporaries of a file system without O_TMPFILE too).
class ReplaceFileKilledWriterTest : public ReplaceFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReplaceFileKilledWriterTest, NoTemporarySurvivesTheNextWrite) {
    useNamedReplacementFiles(GetParam());
    constexpr int kKills = 100;
    const std::string text(1u << 20, 'k');
    const std::filesystem::path file = dir / "f";
    std::mt19937 random(std::random_device{}());
    int killedWhileWriting = 0;
    std::size_t leftAfterAKill = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        std::filesystem::remove(file);
        const int status = zu_test_writer::killWhileWriting(
            file.string(), random, [&]() { replaceFileWhole(file.string(), text, kPrivate); });
        ASSERT_NE(status, -1);
        killedWhileWriting += WIFSIGNALED(status) ? 1 : 0;
        leftAfterAKill += temporaries();
        EXPECT_EQ(readBytes(file), text);
    }
    EXPECT_EQ(killedWhileWriting, kKills);
    const ReplaceResult result = replaceFileWhole(file.string(), "new", kPrivate);
    EXPECT_EQ(result.status, ReplaceStatus::replaced) << describe(result);
    EXPECT_EQ(entries(), std::vector<std::string>{"f"});
    std::printf("%d kills: %zu temporaries found right after them, none after the next write\n", kKills,
                leftAfterAKill);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, ReplaceFileKilledWriterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& named) {
                             return std::string(named.param ? "named" : "unnamed");
                         });

// A link to the directory above the file, swapped between two directories while writers
// replace the file through it: each write stays in the directory it checked, so neither
// directory keeps a temporary and every file there is whole.
class ReplaceFileSwappedDirectoryTest : public ReplaceFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReplaceFileSwappedDirectoryTest, ConcurrentSwapsOfTheDirectoryLeaveNoTemporary) {
    useNamedReplacementFiles(GetParam());
    constexpr int kWriters = 2;
    constexpr int kRounds = 300;
    const std::string text(5000, 's');
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    std::filesystem::create_symlink(dir / "a", dir / "link");
    std::atomic<bool> writing{true};
    std::thread swapper([&] {
        for (bool toB = true; writing.load(); toB = !toB) {
            std::error_code ignored;
            std::filesystem::remove(dir / "next", ignored);
            std::filesystem::create_symlink(dir / (toB ? "b" : "a"), dir / "next", ignored);
            std::filesystem::rename(dir / "next", dir / "link", ignored);
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                if (replaceFileWhole((dir / "link" / "f").string(), text, kPrivate).status !=
                    ReplaceStatus::replaced) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    writing = false;
    swapper.join();
    EXPECT_EQ(failures.load(), 0);
    for (const char* side : {"a", "b"}) {
        const std::vector<std::string> names = entries(dir / side);
        EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"f"}) << side;
        if (!names.empty()) {
            EXPECT_EQ(readBytes(dir / side / "f"), text) << side;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, ReplaceFileSwappedDirectoryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& named) {
                             return std::string(named.param ? "named" : "unnamed");
                         });

}  // namespace
