// SystemRoot: the file-system root that the live readers read below.
//
// The root comes from the setting "system_root" (default "/"); tests point it at fixture
// trees. Paths handed to a SystemRoot are absolute paths as the system below the root
// sees them ("/etc/os-release"); symbolic links are followed as that system would follow
// them, so an absolute link target and ".." stay below the root. Nothing outside the root
// is read.
//
// A SystemRoot is a small value; copies may be used on any thread. A remembering root
// (remembering()) also keeps what it learnt about the files (whether each path is there,
// its kind, where a link points, a directory's entries) for as long as it or a copy lives,
// shared by those copies: the readers of one call then resolve each path and list each
// directory once. Such a root takes the files below it not to change while it lives, so it
// is made for one call and dropped after it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zu_live {

// Files are read up to this size; readers of growing logs take the end of the file.
inline constexpr std::size_t kMaxFileBytes = 4u << 20;

class SystemRoot {
public:
    // The root named by the setting "system_root"; an absent or empty setting is "/".
    static SystemRoot fromSettings();
    explicit SystemRoot(const std::string& root);
    // A copy of this root that remembers what it learns of the files, see above.
    SystemRoot remembering() const;

    // Whether the root is the running system's own "/": only then may a reader ask the
    // kernel about this process (uname, CPUID, the user database).
    bool isHostRoot() const { return root_.empty(); }
    // The root as given, without a trailing '/'; "" for "/".
    const std::string& root() const { return root_; }
    // The host path of a target path without following links: for messages and lstat.
    std::string hostPath(const std::string& path) const;
    // The host path with every link on the way resolved below the root.
    std::string resolve(const std::string& path) const;

    // The file's content: at most limit bytes; with fromEnd the whole lines among the
    // last limit bytes.
    bool readFile(const std::string& path, std::string& content,
                  std::size_t limit = kMaxFileBytes, bool fromEnd = false) const;
    bool exists(const std::string& path) const;
    bool isDirectory(const std::string& path) const;
    bool isRegularFile(const std::string& path) const;
    bool isExecutableFile(const std::string& path) const;
    bool statFile(const std::string& path, struct stat& info) const;
    // Whether the path itself is a symbolic link (not followed), and where it points.
    bool isSymlink(const std::string& path) const;
    bool readLink(const std::string& path, std::string& target) const;
    // Entry names of a directory, sorted, without "." and "..".
    std::vector<std::string> list(const std::string& path) const;
    // A descriptor of the directory at path (O_RDONLY | O_DIRECTORY | O_CLOEXEC), which
    // the caller closes; -1 with errno set when it is no directory or cannot be opened.
    // For the kernel's own views below it, such as the magic links of a procfs, that a
    // path walk below the root cannot follow.
    int openDirectory(const std::string& path) const;

private:
    struct Memory;

    std::string resolveComponents(const std::string& path, bool followLast) const;
    // The host path with the links on the way resolved, but not a link at the end.
    std::string resolveUnfollowed(const std::string& path) const;
    // lstat(2) of a host path; with kindOnly the file type bits of st_mode may be all it
    // fills in (as a directory listing gave them).
    bool lstatHost(const std::string& host, struct stat& info, bool kindOnly) const;
    bool readLinkHost(const std::string& host, std::string& target) const;
    std::vector<std::string> listHost(const std::string& host) const;

    std::string root_;
    std::shared_ptr<Memory> memory_;  // null unless remembering
};

// A target path joined from a directory and a name.
std::string joinPath(const std::string& directory, const std::string& name);
// The last component of a path.
std::string baseName(const std::string& path);

}  // namespace zu_live
