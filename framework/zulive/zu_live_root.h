// SystemRoot: the file-system root that the live readers read below.
//
// The root comes from the setting "system_root" (default "/"); tests point it at fixture
// trees. Paths handed to a SystemRoot are absolute paths as the system below the root
// sees them ("/etc/os-release"); symbolic links are followed as that system would follow
// them, so an absolute link target and ".." stay below the root. Nothing outside the root
// is read.
//
// The tree below the root may belong to someone else and change while it is read, so no
// path below the root is ever opened through the kernel's own path resolution (the one
// look of readListed() is a stat, which the confined open after it checks). The root is
// held as a directory descriptor, and every open, listing, stat and readlink goes from it:
// through openat2(2) with RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS, or where the kernel
// lacks openat2, one component at a time from directory descriptors with O_NOFOLLOW, each
// link's text resolved here within the root. A link that points out of the root is
// resolved inside it, as the root's own processes would see it; a magic link of procfs
// (/proc/PID/root, /proc/PID/fd/N) is never followed. Files are opened only when they are
// regular (looked at first without opening them for reading, so a FIFO, a device or a
// socket is never opened), without blocking, and read up to a bound that the reader
// states; a file past its bound is not read at all.
//
// A SystemRoot is a small value; copies share the root's descriptor, which closes with the
// last of them, and may be used on any thread. A remembering root (remembering()) also
// keeps what it learnt about the files (whether each path is there, its kind, where a
// link points, a directory's entries, the content of each file of at most
// kMaxRememberedBytes) and what the readers
// made of them (remembered(): the process table, a unit's state, the package database)
// for as long as it or a copy lives, shared by those copies: the readers of one request
// then look at each path, list each directory, read each file and make each value once.
// Such a root takes the files below it not to change while it lives, so it is made for one
// request (zu_live_snapshot.h) or one call and dropped after it; what it remembers only
// saves work, every file it reads is opened from the root. A request keeps its memory
// between its calls without the descriptor (kept()), and opens the root again for each
// call, so that nothing below the root stays open while the host idles.
//
// The work is shared out by concern: path resolution below the root in zu_live_resolve.h,
// the bounded reads of an opened file and the words of their faults in zu_live_read.h,
// what a remembering root keeps and counts in zu_live_memory.h.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "zu_live_bounds.h"
#include "zu_live_memory.h"
#include "zu_live_read.h"

namespace zu_live {

// Files are read up to kMaxFileBytes (zu_live_bounds.h) unless a reader states another
// bound; readers of growing logs take the end of the file.

// A remembering root keeps the content of the files it read up to this size; a reader of
// larger ones (a package database) keeps what it makes of them instead.
inline constexpr std::size_t kMaxRememberedBytes = 256u << 10;

class SystemRoot {
public:
    // The root named by the setting "system_root"; an absent or empty setting is "/".
    static SystemRoot fromSettings();
    explicit SystemRoot(const std::string& root);
    // A copy of this root that remembers what it learns of the files, see above.
    SystemRoot remembering() const;

    // What a remembering root hands on from one call of a request to the next, holding
    // nothing below the root open: the root's path, its memory, and the directory (device
    // and inode) that the root was when it was opened.
    struct Kept {
        std::string root;
        std::shared_ptr<RootMemory> memory;
        bool opened = false;
        dev_t device = 0;
        ino_t inode = 0;
    };
    Kept kept() const;
    // The root of `kept` opened again, remembering with kept's memory when it is still the
    // same directory; with a memory of its own when it is not (the root was replaced,
    // unmounted or mounted over meanwhile: what was learnt is of another tree).
    explicit SystemRoot(const Kept& kept);

    // Whether the root is the running system's own "/": only then may a reader ask the
    // kernel about this process (uname, CPUID, the user database).
    bool isHostRoot() const { return root_.empty(); }
    // The root as given, without a trailing '/'; "" for "/".
    const std::string& root() const { return root_; }
    // The host path of a target path without following links: for messages only.
    std::string hostPath(const std::string& path) const;
    // The host path with every link on the way resolved below the root (a missing
    // component ends the resolution, the rest is appended as it stands): for comparing
    // and naming paths only, never to be opened.
    std::string resolve(const std::string& path) const;

    // The whole content of a regular file of at most limit bytes; with fromEnd the whole
    // lines among its last limit bytes (a longer file is then not an error). A file past
    // the bound, or anything but a regular file, is not read.
    ReadStatus read(const std::string& path, std::string& content, std::size_t limit = kMaxFileBytes,
                    bool fromEnd = false) const;
    bool readFile(const std::string& path, std::string& content, std::size_t limit = kMaxFileBytes,
                  bool fromEnd = false) const {
        return read(path, content, limit, fromEnd) == ReadStatus::kRead;
    }
    // The first `bytes` bytes of a regular file of any length (all of a shorter one): for
    // readers that need only a file's head, such as a header or the first lines of a
    // kernel table. Anything but a regular file is not read.
    ReadStatus readHead(const std::string& path, std::string& content, std::size_t bytes) const;
    // Why a read of the file with that bound would not give it, as the file is now: "it
    // does not exist", "it is a FIFO, not a regular file", "it is larger than 4194304
    // bytes", the system's reason; "" when nothing is seen to be wrong. It looks at the
    // file without reading it, for the messages of answers.
    std::string readFault(const std::string& path, std::size_t limit = kMaxFileBytes) const;

    // The whole content of a regular file of at most limit bytes below a directory that
    // this root opened (openDirectory: `directory`, at `directoryPath`) and listed: a
    // process's file in <root>/proc, `relative` "1234/comm". No link and no mount point may
    // be on the way. In a procfs (kernelFiles) such a file is the kernel's own and is
    // opened at once; elsewhere it is looked at first, as read() looks, but from the
    // directory's descriptor: one system call instead of an open, a stat and a close.
    // Where the kernel lacks openat2, or the listing did not show the first component to
    // be a directory, it is read as read() reads it.
    ReadStatus readListed(int directory, const std::string& directoryPath, const std::string& relative,
                          bool kernelFiles, std::string& content, std::size_t limit) const;
    // A descriptor (O_RDONLY, close-on-exec) of the regular file at path, for the readers
    // that hand a file to a library; -1 with errno set otherwise. The caller closes it.
    int openRegular(const std::string& path) const;
    // A descriptor (O_PATH, close-on-exec) of the directory at path, which the caller
    // closes; -1 with errno set when it is no directory or cannot be opened. For the
    // kernel's own views below it, such as the magic links of a procfs, that a path walk
    // below the root does not follow.
    int openDirectory(const std::string& path) const;

    bool exists(const std::string& path) const;
    bool isDirectory(const std::string& path) const;
    bool isRegularFile(const std::string& path) const;
    bool isExecutableFile(const std::string& path) const;
    // stat(2) of the path, links followed below the root.
    bool statFile(const std::string& path, struct stat& info) const;
    // Whether the path itself is a symbolic link (not followed), and where it points.
    bool isSymlink(const std::string& path) const;
    bool readLink(const std::string& path, std::string& target) const;
    // Entry names of a directory, sorted, without "." and ".."; none when it cannot be
    // listed, however many it holds. Readers that must tell an empty directory from one
    // that could not be listed use listing().
    std::vector<std::string> list(const std::string& path) const;
    // The entries of the directory at path, sorted, without "." and "..", read until more
    // than limit come: kRead with them; kMissing when nothing is at the path; kNotRegular
    // when it is no directory; kTooLarge when it holds more than limit entries (none are
    // given then); kFailed when it cannot be opened, or a read fails part way. With fault,
    // why it is not kRead: "it does not exist", "it is a regular file, not a directory",
    // "it has more than 65536 entries", the system's reason.
    ReadStatus listing(const std::string& path, std::vector<std::string>& names,
                       std::size_t limit = kMaxListedEntries, std::string* fault = nullptr) const;
    // The regular file at path read in chunks, each handed to visit in order and not kept:
    // for the files that a real machine makes large (package databases), whose readers
    // keep only what they need. A file of more than limit bytes is kTooLarge: told by its
    // size before anything is read where the size is the content's, else when byte
    // limit + 1 comes (visit has then seen part of it, which its reader drops). Other
    // statuses and fault as read() and listing() give them.
    ReadStatus readChunks(const std::string& path, std::size_t limit, const std::function<void(std::string_view)>& visit,
                          std::string* fault = nullptr) const;

    // The value under key that make() gives (a std::shared_ptr<const Value>): made once and
    // kept while a remembering root lives, made on every call by a root that does not
    // remember. make() runs outside any lock and may ask the root for other values; two
    // threads asking for the same key at once may both make it, and the first kept is
    // the one both get.
    template <typename Value, typename Make>
    std::shared_ptr<const Value> remembered(const std::string& key, const Make& make) const {
        return std::static_pointer_cast<const Value>(rememberedValue(
            typeid(Value).name(), key, [&make]() -> std::shared_ptr<const void> { return make(); }));
    }

    // What a remembering root asked the kernel, and what it made, each with how many times:
    // "stat PATH" (links followed), "lstat PATH", "readlink PATH", "resolve PATH", "list
    // PATH", "read PATH" (opened for reading) and "make KEY" (remembered()); empty for a
    // root that does not remember. For tests of what one request reads: defined, and
    // counted, in the test build only (zulive_testing, zu_live_seams.h).
    std::map<std::string, std::uint64_t> reads() const;

    // Test build only: resolve one component at a time even where the kernel has openat2,
    // so that the fallback is tested on every kernel. Process-wide.
    static void useComponentWalk(bool walk);

private:
    struct Directory;
    using Content = RootMemory::Content;

    std::shared_ptr<const void> rememberedValue(const char* type, const std::string& key,
                                                const std::function<std::shared_ptr<const void>()>& make) const;
    void count(const char* what, const std::string& key) const;
    // The content of the file as a remembering root keeps it: read whole once, when it is a
    // regular file of at most kMaxRememberedBytes; null otherwise.
    std::shared_ptr<const Content> rememberedContent(const std::string& path) const;

    // A descriptor of the path below the root opened with flags (O_NOFOLLOW: a link at
    // the end is not followed); -1 with errno set.
    int openBelow(const std::string& path, int flags) const;
    int fdStat(const std::string& path, int flags, struct stat& info) const;
    // stat(2) below the root, or with followed false lstat(2); with kindOnly the file type
    // bits of st_mode may be all it fills in (as a directory listing gave them).
    bool statBelow(const std::string& path, bool followed, bool kindOnly, struct stat& info) const;
    bool readLinkBelow(const std::string& path, std::string& target) const;
    // The listing of at most limit entries (SIZE_MAX: all of them), as listing() gives it.
    ReadStatus listBelow(const std::string& path, std::size_t limit, std::vector<std::string>& names,
                         std::string* fault) const;
    // Opens the path for reading when it is a regular file, looked at before it is opened
    // and the same file after; its fstat in info; with fault, why not.
    ReadStatus openForReading(const std::string& path, int& fd, struct stat& info, std::string* fault = nullptr) const;

    std::string root_;
    std::shared_ptr<const Directory> directory_;
    std::shared_ptr<RootMemory> memory_;  // null unless remembering
};

// A target path joined from a directory and a name.
std::string joinPath(const std::string& directory, const std::string& name);
// The last component of a path.
std::string baseName(const std::string& path);

}  // namespace zu_live
