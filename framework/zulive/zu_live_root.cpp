/*
 * Looks at, lists and reads paths below one root directory, starting from a descriptor of that
 * root opened when the object is made. statBelow() tells what a path is, openBelow() gives a
 * descriptor, and openForReading() puts the two together so that the file read is the file looked
 * at. When memory_ is set, the stat, readlink, list, resolve and small-file paths ask it first, go
 * to the kernel on a miss and store what came back, failures included. statBelow() and the opening
 * helpers leave the reason for a failure in errno, so it has to be read before another call can
 * change it.
 */
#include "zu_live_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "zu/zu_configurations.h"
#include "zu_live_resolve.h"
#include "zu_live_seams.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const wchar_t* kSystemRootSetting = L"system_root";

}  // namespace

// The root's directory, opened once per SystemRoot and its copies, and which directory it
// is.
struct SystemRoot::Directory {
    // The open's errno is saved at once, because openBelow() may need to report it much later,
    // after many other calls have changed errno.
    explicit Directory(const std::string& path) : fd(openRootDirectory(path)), error(fd < 0 ? errno : 0) {
        // Device and inode in info count as the root's identity only while opened is true.
        opened = fd >= 0 && fstat(fd, &info) == 0;
    }
    ~Directory() {
        if (fd >= 0) close(fd);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Members are initialised in the order they are declared, so fd must stay ahead of error,
    // whose initialiser reads it.
    const int fd;
    const int error;
    bool opened = false;
    struct stat info {};
};

SystemRoot SystemRoot::fromSettings() {
    std::wstring root;
    ZuConfigurations::instance()->getString(kSystemRootSetting, root);
    return SystemRoot(toUtf8(root));
}

// Trailing slashes go before the directory is opened, so "/srv/tree//" becomes "/srv/tree" and "/"
// becomes the empty string, which is what isHostRoot() tests for.
SystemRoot::SystemRoot(const std::string& root) : root_(root) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
    directory_ = std::make_shared<const Directory>(root_);
}

// The copy shares the open directory but always starts with an empty memory, even when this root
// already remembers.
SystemRoot SystemRoot::remembering() const {
    SystemRoot copy(*this);
    copy.memory_ = std::make_shared<RootMemory>();
    return copy;
}

SystemRoot::Kept SystemRoot::kept() const {
    return Kept{root_, memory_, directory_->opened, directory_->info.st_dev, directory_->info.st_ino};
}

// The path is opened afresh and then compared with the directory seen before. Both opens must have
// succeeded: after two failed opens device and inode are zero on both sides and would look like a
// match.
SystemRoot::SystemRoot(const Kept& kept) : SystemRoot(kept.root) {
    const bool same = kept.opened && directory_->opened && directory_->info.st_dev == kept.device &&
                      directory_->info.st_ino == kept.inode;
    memory_ = same && kept.memory != nullptr ? kept.memory : std::make_shared<RootMemory>();
}

// When the root itself could not be opened, each call fails with the error of that first open, so
// callers see the real reason and not a bad descriptor.
int SystemRoot::openBelow(const std::string& path, int flags) const {
    if (directory_->fd < 0) {
        errno = directory_->error;
        return -1;
    }
    return zu_live::openBelow(directory_->fd, path, flags);
}

void SystemRoot::count(const char* what, const std::string& key) const {
    if (memory_ != nullptr) countQuestion(*memory_, what, key, true);
}

std::shared_ptr<const void> SystemRoot::rememberedValue(const char* type, const std::string& key,
                                                        const std::function<std::shared_ptr<const void>()>& make) const {
    if (memory_ == nullptr) return make();
    // The type name is part of the entry, so two Value types under the same key stay apart; the
    // cast in remembered() depends on this. The NUL between them cannot occur in a type name, so
    // the two parts cannot run together.
    const std::string entry = std::string(type) + '\0' + key;
    if (std::shared_ptr<const void> known = memory_->value(entry)) return known;
    countQuestion(*memory_, "make", key, false);
    // The kept pointer is returned and not the one just made, since another thread may have stored
    // its value first.
    return memory_->keepValue(entry, make());
}

// fstat of the path opened with flags (O_PATH, maybe O_NOFOLLOW): nothing is opened for
// reading, so a FIFO or a device is only looked at.
int SystemRoot::fdStat(const std::string& path, int flags, struct stat& info) const {
    count((flags & O_NOFOLLOW) != 0 ? "lstat" : "stat", relativePath(path));
    const Fd fd(openBelow(path, flags));
    if (!fd || fstat(fd.get(), &info) != 0) {
        // A failed look leaves nothing half filled for the caller or for the memory that
        // statBelow() stores it in.
        info = {};
        return -1;
    }
    return 0;
}

// The kernel is asked outside the memory's lock; two threads asking for the same path at
// once may both ask it, and either answer is kept.
bool SystemRoot::statBelow(const std::string& path, bool followed, bool kindOnly, struct stat& info) const {
    const std::string key = relativePath(path);
    if (memory_ != nullptr) {
        if (const auto known = memory_->kind(key, followed, kindOnly)) {
            info = known->info;
            // The remembered errno is put back as well, because openForReading() and readFault()
            // turn it into a status or words and must get the same answer as on the first look.
            errno = known->error;
            return known->present;
        }
    }
    const bool present = fdStat(path, followed ? O_PATH : O_PATH | O_NOFOLLOW, info) == 0;
    // Copied now because storing the answer may change errno; it is set again before returning, to
    // 0 on success.
    const int error = present ? 0 : errno;
    // A missing path is stored like a present one, so asking for it again costs no system call.
    if (memory_ != nullptr) memory_->keepKind(key, followed, RootMemory::Kind{present, true, error, info});
    errno = error;
    return present;
}

bool SystemRoot::readLinkBelow(const std::string& path, std::string& target) const {
    const std::string key = relativePath(path);
    if (memory_ != nullptr) {
        if (const auto known = memory_->link(key)) {
            target = known->target;
            return known->readable;
        }
    }
    count("readlink", key);
    // O_PATH with O_NOFOLLOW gives a descriptor of the link itself, so the text read belongs to
    // this link and not to whatever it points to.
    const Fd fd(openBelow(path, O_PATH | O_NOFOLLOW));
    const bool readable = fd && readLinkAt(fd.get(), "", target);
    // A path that is no link, or cannot be read, gives an empty target, both to the caller and in
    // the memory.
    if (!readable) target.clear();
    if (memory_ != nullptr) memory_->keepLink(key, RootMemory::Link{readable, target});
    return readable;
}

namespace {

std::string listingFaultWords(ReadStatus status, int error, std::size_t limit, mode_t mode) {
    switch (status) {
    case ReadStatus::kRead: return std::string();
    case ReadStatus::kMissing: return "it does not exist";
    case ReadStatus::kNotRegular: return std::string("it is ") + zu_text::fileKindName(mode) + ", not a directory";
    case ReadStatus::kTooLarge: return "it has more than " + std::to_string(limit) + " entries";
    case ReadStatus::kFailed: break;
    }
    return std::strerror(error);
}

}  // namespace

// The entries are read in the directory's order and sorted once they are all there; a
// directory past the bound is left after its first limit + 1 entries. A remembering root
// keeps each listing as it ended, and each entry's kind as the directory gives it.
ReadStatus SystemRoot::listBelow(const std::string& path, std::size_t limit, std::vector<std::string>& names,
                                 std::string* fault) const {
    names.clear();
    const std::string key = relativePath(path);
    RootMemory::Listing listing;
    std::optional<RootMemory::Listing> known;
    if (memory_ != nullptr) known = memory_->listing(key);
    // A listing kept is the answer unless it stopped at a smaller bound than this one.
    const bool usable = known && (known->status != ReadStatus::kTooLarge || known->bound >= limit);
    // For example, a listing that stopped at a bound of 100 still answers a limit of 50 (too large
    // either way), but a limit of 500 needs the directory read again.
    if (usable) {
        listing = std::move(*known);
    } else {
        count("list", key);
        std::vector<std::pair<std::string, mode_t>> kinds;
        const Fd fd(openBelow(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
        if (!fd) {
            listing.error = errno;
            struct stat info {};
            // ENOTDIR also comes when a component on the way is a file, as in "/etc/hostname/x".
            // Only a path that exists and is itself no directory is reported as kNotRegular;
            // otherwise the status follows from the error.
            const bool present = listing.error == ENOTDIR && statBelow(path, true, false, info);
            listing.status = present && !S_ISDIR(info.st_mode) ? ReadStatus::kNotRegular : statusOf(listing.error);
        } else {
            // Entry keys must have the form that statBelow() looks up: "etc" directly below the
            // root, not "./etc", and "etc/passwd" below "etc".
            const std::string prefix = key == "." ? std::string() : key + "/";
            listing.error = readEntries(fd.get(), [&](const char* name, unsigned char type) {
                // Tested before adding, so with a limit of 2 a directory of exactly 2 entries is
                // still kRead, and a third entry turns it into kTooLarge.
                if (listing.names.size() == limit) {
                    listing.status = ReadStatus::kTooLarge;
                    return false;
                }
                listing.names.emplace_back(name);
                // Some file systems do not tell an entry's type. Such an entry is left out, so a
                // later look asks the kernel.
                if (type != DT_UNKNOWN) kinds.emplace_back(prefix + name, DTTOIF(type));
                return true;
            });
            // A read error wins over the other outcomes, and the names gathered so far are dropped
            // below.
            if (listing.error != 0) listing.status = ReadStatus::kFailed;
            if (listing.status == ReadStatus::kRead) {
                std::sort(listing.names.begin(), listing.names.end());
            } else {
                listing.names.clear();
                listing.bound = limit;
            }
        }
        // Stored on failure too, together with the kinds already seen, so a remembering root does
        // not try a failed listing again.
        if (memory_ != nullptr) memory_->keepListing(key, listing, kinds);
    }
    ReadStatus status = listing.status;
    // A complete listing from the memory may have been read under a larger limit. With 500 names
    // kept and a limit of 100, the caller gets kTooLarge, just as a fresh read would give.
    if (status == ReadStatus::kRead && listing.names.size() > limit) status = ReadStatus::kTooLarge;
    if (status == ReadStatus::kRead) {
        names = std::move(listing.names);
        return status;
    }
    if (fault != nullptr) {
        struct stat info {};
        // The listing does not carry the file's mode, so the path is looked at again to name its
        // kind in the message.
        if (status == ReadStatus::kNotRegular) statBelow(path, true, false, info);
        *fault = listingFaultWords(status, listing.error, limit, info.st_mode);
    }
    return status;
}

// The root "/" is held as an empty string, so joining it with no components gives nothing, and "/"
// is returned instead.
std::string SystemRoot::hostPath(const std::string& path) const {
    std::string joined = root_;
    for (const auto& part : components(path)) joined += "/" + part;
    return joined.empty() ? std::string("/") : joined;
}

// Gives an empty string when the root could not be opened. The walk runs only when the memory has
// no answer.
std::string SystemRoot::resolve(const std::string& path) const {
    const auto walk = [this, &path]() {
        return directory_->fd < 0 ? std::string() : resolveBelow(directory_->fd, root_, path);
    };
    if (memory_ == nullptr) return walk();
    const std::string key = relativePath(path);
    if (auto known = memory_->resolved(key)) return std::move(*known);
    count("resolve", key);
    return memory_->keepResolved(key, walk());
}

// ---- reading ----

// Looked at first without opening it for reading: opening a device can act on it, and
// opening a FIFO waits for a writer.
ReadStatus SystemRoot::openForReading(const std::string& path, int& fd, struct stat& info, std::string* fault) const {
    // Every early return leaves -1 here, so the caller has a descriptor to close only on kRead.
    fd = -1;
    const auto failed = [fault](ReadStatus status, std::string why) {
        if (fault != nullptr) *fault = std::move(why);
        return status;
    };
    struct stat seen {};
    // On a remembering root this look may come from the memory, so the comparison after the open
    // also catches a file replaced since the root first saw it.
    if (!statBelow(path, true, false, seen)) {
        const int error = errno;
        const ReadStatus status = statusOf(error);
        return failed(status, status == ReadStatus::kMissing ? std::string("it does not exist") : std::strerror(error));
    }
    if (!S_ISREG(seen.st_mode)) return failed(ReadStatus::kNotRegular, notRegular(seen.st_mode));
    count("read", relativePath(path));
    // The path may have changed since the look: O_NONBLOCK keeps a FIFO put there from hanging the
    // open, and O_NOCTTY keeps a terminal from becoming the controlling one.
    Fd opened(openBelow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!opened || fstat(opened.get(), &info) != 0) {
        const int error = errno;
        return failed(statusOf(error), std::strerror(error));
    }
    // Replaced since it was looked at: read it is not.
    if (!S_ISREG(info.st_mode) || info.st_dev != seen.st_dev || info.st_ino != seen.st_ino) {
        return failed(ReadStatus::kFailed, "it was replaced while it was opened");
    }
    // Ownership passes to the caller, which has to wrap the descriptor in an Fd at once, as the
    // readers below do.
    fd = opened.release();
    return ReadStatus::kRead;
}

ReadStatus SystemRoot::readChunks(const std::string& path, std::size_t limit,
                                  const std::function<void(std::string_view)>& visit, std::string* fault) const {
    int opened = -1;
    struct stat info {};
    const ReadStatus status = openForReading(path, opened, info, fault);
    if (status != ReadStatus::kRead) return status;
    const Fd fd(opened);
    const ReadStatus read = readOpenChunks(fd.get(), info, limit, visit);
    // Saved before the fault texts are built, since building them may change errno. Failures
    // before this point had their fault set by openForReading().
    const int error = errno;
    if (fault != nullptr && read == ReadStatus::kTooLarge) *fault = tooLarge(limit);
    if (fault != nullptr && read == ReadStatus::kFailed) *fault = std::strerror(error);
    return read;
}

// Null means that the caller must do the plain read. A non-null result is final even if its status
// is not kRead, since a failed open of a small file is kept too.
std::shared_ptr<const SystemRoot::Content> SystemRoot::rememberedContent(const std::string& path) const {
    if (memory_ == nullptr) return nullptr;
    const std::string key = relativePath(path);
    if (auto known = memory_->content(key)) return known;
    // Anything but a small regular file is left to the plain read, which remembers the
    // file's kind; a procfs or sysfs file may hold more than its size says.
    struct stat seen {};
    if (!statBelow(path, true, false, seen) || !S_ISREG(seen.st_mode) ||
        static_cast<std::size_t>(seen.st_size) > kMaxRememberedBytes) {
        return nullptr;
    }
    auto content = std::make_shared<Content>();
    int opened = -1;
    struct stat info {};
    content->status = openForReading(path, opened, info);
    if (content->status == ReadStatus::kRead) {
        const Fd fd(opened);
        content->status = readOpenFile(fd.get(), info, kMaxRememberedBytes, false, content->text);
        // It grew past what is kept while it was read: the plain read takes it.
        if (content->status == ReadStatus::kTooLarge) return nullptr;
    }
    return memory_->keepContent(key, std::move(content));
}

ReadStatus SystemRoot::readHead(const std::string& path, std::string& content, std::size_t bytes) const {
    content.clear();
    if (const auto known = rememberedContent(path)) {
        // Small files are kept whole even when only the head is wanted, so a later read() needs no
        // second open. If bytes is more than the text holds, assign() takes all of it.
        if (known->status == ReadStatus::kRead) content.assign(known->text, 0, bytes);
        return known->status;
    }
    int opened = -1;
    struct stat info {};
    const ReadStatus status = openForReading(path, opened, info);
    if (status != ReadStatus::kRead) return status;
    const Fd fd(opened);
    return readOpenHead(fd.get(), info, bytes, content);
}

ReadStatus SystemRoot::read(const std::string& path, std::string& content, std::size_t limit, bool fromEnd) const {
    content.clear();
    if (const auto known = rememberedContent(path)) {
        // The kept text was read with kMaxRememberedBytes as its bound, so the caller's own limit
        // and fromEnd are applied to it here, on each call.
        return known->status == ReadStatus::kRead ? readOfWhole(known->text, limit, fromEnd, content) : known->status;
    }
    int opened = -1;
    struct stat info {};
    const ReadStatus status = openForReading(path, opened, info);
    if (status != ReadStatus::kRead) return status;
    const Fd fd(opened);
    return readOpenFile(fd.get(), info, limit, fromEnd, content);
}

std::string SystemRoot::readFault(const std::string& path, std::size_t limit) const {
    struct stat info {};
    if (!statBelow(path, true, false, info)) return errno == ENOENT ? std::string("it does not exist") : std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
    if (static_cast<std::size_t>(info.st_size) > limit) return tooLarge(limit);
    // Kind and size are fine by now; opening the file brings out what a stat cannot show, such as
    // missing permission. The descriptor is closed on return.
    const Fd fd(openRegular(path));
    return fd ? std::string() : std::string(std::strerror(errno));
}

ReadStatus SystemRoot::readListed(int directory, const std::string& directoryPath, const std::string& relative,
                                  bool kernelFiles, std::string& content, std::size_t limit) const {
    content.clear();
    const std::string path = joinPath(directoryPath, relative);
    const std::size_t slash = relative.find('/');
    const std::string listed = joinPath(directoryPath, relative.substr(0, slash));
    struct stat kind {};
    // For "/proc" and "1234/comm" the path checked is "/proc/1234". Only its type is needed, so a
    // remembering root can answer from the listing without a system call. A name without a slash
    // has no directory to check and goes to read().
    if (!kernelResolution() || slash == std::string::npos ||
        !statBelow(listed, false, true, kind) || !S_ISDIR(kind.st_mode)) {
        return read(path, content, limit);
    }
    // The listing showed no link on the way; should one be put there meanwhile, the look
    // may follow it, but the open that follows never does, and finds another file.
    struct stat seen {};
    if (!kernelFiles) {
        if (fstatat(directory, relative.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return statusOf(errno);
        // A link is followed below the root, as read() follows it.
        if (S_ISLNK(seen.st_mode)) return read(path, content, limit);
        if (!S_ISREG(seen.st_mode)) return ReadStatus::kNotRegular;
    }
    count("read", relativePath(path));
    // These flags make the kernel refuse a path that leaves the directory, passes through any link
    // or crosses a mount point, so the whole relative path can be opened in one call.
    const Fd fd(openat2With(directory, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                            RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV));
    if (!fd) {
        // An ordinary error, such as a process that has ended, is the answer itself. A refusal of
        // openat2 falls back to read(), and a lasting one also turns kernel resolution off so that
        // later calls do not try it again.
        const Openat2Refusal refusal = openat2Refusal(errno);
        if (refusal == Openat2Refusal::kNone) return statusOf(errno);
        if (refusal == Openat2Refusal::kForGood) setKernelResolution(false);
        return read(path, content, limit);
    }
    struct stat info {};
    // For kernelFiles neither stat is made, so info goes into readOpenFile() all zero, with no
    // size to go by.
    if (!kernelFiles && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != seen.st_dev ||
                         info.st_ino != seen.st_ino)) {
        return ReadStatus::kFailed;
    }
    return readOpenFile(fd.get(), info, limit, false, content);
}

// Makes the same look, open and comparison as openForReading(), but reports through errno: EINVAL
// for anything but a regular file, EAGAIN for a file replaced in between.
int SystemRoot::openRegular(const std::string& path) const {
    struct stat seen {};
    if (!statBelow(path, true, false, seen)) return -1;
    if (!S_ISREG(seen.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    count("read", relativePath(path));
    Fd fd(openBelow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode) || info.st_dev != seen.st_dev || info.st_ino != seen.st_ino) {
        errno = EAGAIN;
        return -1;
    }
    return fd.release();
}

int SystemRoot::openDirectory(const std::string& path) const {
    count("directory", relativePath(path));
    // An O_PATH descriptor cannot list or read; it serves as the starting point for calls such as
    // the fstatat() and openat2 in readListed().
    return openBelow(path, O_PATH | O_DIRECTORY);
}

bool SystemRoot::statFile(const std::string& path, struct stat& info) const {
    return statBelow(path, true, false, info);
}

// Links are followed, so a link whose target is missing counts as not existing; isSymlink() still
// finds it.
bool SystemRoot::exists(const std::string& path) const {
    struct stat info {};
    return statFile(path, info);
}

bool SystemRoot::isDirectory(const std::string& path) const {
    struct stat info {};
    return statFile(path, info) && S_ISDIR(info.st_mode);
}

bool SystemRoot::isRegularFile(const std::string& path) const {
    struct stat info {};
    return statFile(path, info) && S_ISREG(info.st_mode);
}

bool SystemRoot::isExecutableFile(const std::string& path) const {
    struct stat info {};
    // Any one of the owner, group or other execute bits is enough; this does not say whether the
    // current process may run the file.
    return statFile(path, info) && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

bool SystemRoot::isSymlink(const std::string& path) const {
    struct stat info {};
    // Only the file type is used, so the kind a directory listing gave is enough and kindOnly can
    // be true.
    return statBelow(path, false, true, info) && S_ISLNK(info.st_mode);
}

bool SystemRoot::readLink(const std::string& path, std::string& target) const {
    return readLinkBelow(path, target);
}

std::vector<std::string> SystemRoot::list(const std::string& path) const {
    std::vector<std::string> names;
    // With the largest possible limit no directory is too large. The status can be dropped because
    // listBelow() clears names first and fills them only on kRead.
    listBelow(path, std::numeric_limits<std::size_t>::max(), names, nullptr);
    return names;
}

ReadStatus SystemRoot::listing(const std::string& path, std::vector<std::string>& names, std::size_t limit,
                               std::string* fault) const {
    return listBelow(path, limit, names, fault);
}

// Built in one allocation: the unit readers join every entry of the directories they scan.
std::string joinPath(const std::string& directory, const std::string& name) {
    // No slash is added after an empty directory or one that already ends in '/': "/" and "etc"
    // give "/etc", "/proc" and "1234" give "/proc/1234", and an empty directory gives the name
    // alone.
    const bool slash = !directory.empty() && directory.back() != '/';
    std::string joined;
    joined.reserve(directory.size() + (slash ? 1 : 0) + name.size());
    joined += directory;
    if (slash) joined += '/';
    joined += name;
    return joined;
}

// "/etc/os-release" gives "os-release", a path without a slash comes back whole, and one ending in
// '/' gives an empty string.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zu_live
