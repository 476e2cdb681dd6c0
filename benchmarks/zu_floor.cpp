// zu_floor: the least work a collection does, as a whole process to set against a fresh
// zucollect. It reads each file of a list once, lists each directory of it once, and
// writes a report to stdout, with the C library alone (no C++ runtime to load).
//
//   zu_floor LIST REPORT
//
// LIST holds one entry a line: "f PATH" for a file, "d PATH" for a directory. An entry
// that is gone (a process that ended) is passed over. REPORT holds the bytes to write.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_buffer[1 << 16];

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
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (read(fd, g_buffer, sizeof g_buffer) > 0) {
    }
    close(fd);
}

void listOnce(const char* path) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: zu_floor LIST REPORT\n");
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
