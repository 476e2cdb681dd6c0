// zu_floor: the least work a collection does, as a whole process to set against a fresh
// zucollect. It reads each file of a list once, lists each directory of it once, and
// writes a report to stdout, with the C library alone (no C++ runtime to load).
//
//   zu_floor [--below ROOT] LIST REPORT
//
// LIST holds one entry a line: "f PATH" for a file, "d PATH" for a directory. An entry
// that is gone (a process that ended) is passed over. REPORT holds the bytes to write.
//
// With --below, the paths below ROOT are reached as a collector must reach them below a
// root that may belong to someone else (the secure floor): from a descriptor of ROOT,
// through openat2(2) with RESOLVE_IN_ROOT and RESOLVE_NO_MAGICLINKS, a file looked at
// first (an O_PATH open and fstat, so that a FIFO or a device is never opened), then
// opened without blocking and checked to be the same file. Other paths are read plainly.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_buffer[1 << 16];

// The root of --below: its descriptor and its path with no trailing '/' ("" for "/").
int g_root = -1;
const char* g_rootPath = nullptr;
size_t g_rootLength = 0;

// The path relative to the root when it lies below it ("." for the root itself), else null.
const char* belowRoot(const char* path) {
    if (g_root < 0 || std::strncmp(path, g_rootPath, g_rootLength) != 0 || path[g_rootLength] != '/') {
        return nullptr;
    }
    const char* relative = path + g_rootLength + 1;
    return *relative == '\0' ? "." : relative;
}

int openBelow(const char* relative, int flags) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, g_root, relative, &how, sizeof how));
}

// A file of the list as the collector opens it: plainly, or below the root once looked at.
int openFile(const char* path) {
    const char* relative = belowRoot(path);
    if (relative == nullptr) return open(path, O_RDONLY | O_CLOEXEC);
    const int look = openBelow(relative, O_PATH);
    if (look < 0) return -1;
    struct stat seen {};
    const bool regular = fstat(look, &seen) == 0 && S_ISREG(seen.st_mode);
    close(look);
    if (!regular) return -1;
    const int fd = openBelow(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat opened {};
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev)) {
        close(fd);
        return -1;
    }
    return fd;
}

int openDirectory(const char* path) {
    const char* relative = belowRoot(path);
    if (relative == nullptr) return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return openBelow(relative, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
}

// Reads the whole file into a buffer of its own size; false when it does not open.
char* slurp(const char* path, size_t& length) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t capacity = sizeof g_buffer;
    char* bytes = static_cast<char*>(std::malloc(capacity));
    length = 0;
    for (;;) {
        if (length == capacity) {
            capacity *= 2;
            bytes = static_cast<char*>(std::realloc(bytes, capacity));
        }
        const ssize_t got = read(fd, bytes + length, capacity - length);
        if (got <= 0) break;
        length += static_cast<size_t>(got);
    }
    close(fd);
    return bytes;
}

void readOnce(const char* path) {
    const int fd = openFile(path);
    if (fd < 0) return;
    while (read(fd, g_buffer, sizeof g_buffer) > 0) {
    }
    close(fd);
}

void listOnce(const char* path) {
    const int fd = openDirectory(path);
    if (fd < 0) return;
    while (syscall(SYS_getdents64, fd, g_buffer, sizeof g_buffer) > 0) {
    }
    close(fd);
}

bool writeAll(const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, length);
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--below") == 0) {
        g_rootPath = argv[2];
        g_rootLength = std::strlen(g_rootPath);
        while (g_rootLength > 0 && g_rootPath[g_rootLength - 1] == '/') --g_rootLength;
        g_root = open(argv[2], O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (g_root < 0) {
            std::fprintf(stderr, "zu_floor: cannot open %s\n", argv[2]);
            return 1;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: zu_floor [--below ROOT] LIST REPORT\n");
        return 2;
    }
    size_t listLength = 0;
    char* list = slurp(argv[1], listLength);
    if (list == nullptr) {
        std::fprintf(stderr, "zu_floor: cannot read %s\n", argv[1]);
        return 1;
    }
    for (char* line = list; line < list + listLength;) {
        char* end = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(list + listLength - line)));
        if (end == nullptr) end = list + listLength;
        *end = '\0';
        if (end - line > 2 && line[1] == ' ') {
            if (line[0] == 'd') listOnce(line + 2);
            if (line[0] == 'f') readOnce(line + 2);
        }
        line = end + 1;
    }
    size_t reportLength = 0;
    char* report = slurp(argv[2], reportLength);
    if (report == nullptr) {
        std::fprintf(stderr, "zu_floor: cannot read %s\n", argv[2]);
        return 1;
    }
    return writeAll(report, reportLength) ? 0 : 1;
}
