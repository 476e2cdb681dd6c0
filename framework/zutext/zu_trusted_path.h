// The way to a file that the framework reads its settings from or appends a log to, checked
// as ssh checks the path of a key: the file's settings may name the root that is read and
// hold a token, its logs hold what the framework received, and both are read and written
// as root. Every directory from "/" down to the file's own must belong to root or to this
// process's user, and neither its group nor others may write it unless it is sticky (in a
// sticky directory such as /tmp, others may add names but cannot rename or remove the
// ones root or the user made, and what they add is met by the checks of the next step). A
// symbolic link on the way is followed only when it belongs to root or to this process's
// user, and the directories it leads to are checked alike; ".." goes to the directory
// reached before, never to one that was not checked. A relative path starts in the
// working directory, whose own way from "/" is checked too.
//
// The environment variable ZU_CONFIG_STRICT_MODES=no turns these checks off, and those of
// the files themselves, as sshd's StrictModes does: for setups that share the files on
// purpose. It is no setting of a file, since a file that others may write cannot vouch for
// itself.
//
// The directory that holds the file is handed back open, so that the file is then opened
// from it by its name: what was checked is what is opened, however the names change
// meanwhile. The file itself is the caller's to check once opened (fstat).
//
// Plain functions; any thread.
#pragma once

#include <string>

namespace zu_text {

inline constexpr const char* kStrictModesVariable = "ZU_CONFIG_STRICT_MODES";

// Whether the checks apply: ZU_CONFIG_STRICT_MODES is not "no".
bool strictModes();

// The directory that holds a checked path's last component, open (O_PATH), and that
// component. Owns the descriptor.
class TrustedDirectory {
public:
    TrustedDirectory() = default;
    TrustedDirectory(const TrustedDirectory&) = delete;
    TrustedDirectory& operator=(const TrustedDirectory&) = delete;
    ~TrustedDirectory();

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Whether the name is one of this process's descriptors in /proc (/dev/stdin,
    // /dev/fd/N: a pipe from the shell), which only the kernel can follow: it is opened
    // following the link, all else with O_NOFOLLOW.
    bool descriptorLink() const { return descriptorLink_; }

private:
    friend bool openTrustedDirectory(const std::string&, bool, TrustedDirectory&, std::string&);
    int fd_ = -1;
    std::string name_;
    bool descriptorLink_ = false;
};

// Opens the directory that holds `path`'s last component after checking the way there.
// With `followLastLink`, a last component that is a symbolic link is followed by the same
// rules (for a settings file that a link names), else it is left for the caller to refuse
// (O_NOFOLLOW). False with `fault` when the way is not trusted or cannot be walked:
// "the directory /srv/zu may be written by its group or others (mode 0777)", "the
// directory /home/u belongs to uid 1000, neither root nor this process's user", "the link
// /tmp/l belongs to uid 1000, ...", "/x does not exist: No such file or directory", "it
// names a directory".
bool openTrustedDirectory(const std::string& path, bool followLastLink, TrustedDirectory& directory,
                          std::string& fault);

// The owner rule of the checks: root or this process's effective user.
bool trustedOwner(unsigned owner);

// A mode as octal text, "0666".
std::string octalMode(unsigned mode);

}  // namespace zu_text
