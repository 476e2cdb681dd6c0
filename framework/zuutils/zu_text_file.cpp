/*
 * Encodes 32-bit wide text as UTF-8, and reads whole files and appends single lines through raw
 * file descriptors. The three converters walk the text one wide character at a time and share
 * appendScalar for the bytes; they differ in what a value that is no scalar does: become an
 * escape, become U+FFFD or end the conversion. File errors come back as false, and the readers add
 * the system's error text. The append mutex is the one piece of changeable state that calls share.
 */
#include "zu_text_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace zu_text {
namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
constexpr std::uint32_t kSurrogateFirst = 0xD800;
constexpr std::uint32_t kSurrogateLast = 0xDFFF;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the process's umask

bool isSurrogate(std::uint32_t value) {
    return value >= kSurrogateFirst && value <= kSurrogateLast;
}

// Callers cast wchar_t to unsigned first, so a negative value such as -1 arrives as 0xFFFFFFFF and
// fails the upper bound without a test of its own.
bool isScalarValue(std::uint32_t value) {
    return value <= kMaxCodePoint && !isSurrogate(value);
}

// Expects a scalar value, since nothing is checked here. U+20AC takes the three-byte branch:
// 0xE0|0x2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
void appendScalar(std::uint32_t value, std::string& out) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

void appendEscape(std::uint32_t value, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may accept only part of the data, so the next round continues after the bytes
        // already taken.
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::mutex& appendMutex() {
    // Never destroyed: threads may still log while the process runs its exit handlers.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

}  // namespace

std::string jsonLineToUtf8(const std::wstring& jsonText) {
    std::string out;
    out.reserve(jsonText.size());
    for (wchar_t character : jsonText) {
        const auto value = static_cast<std::uint32_t>(character);
        if (isScalarValue(value)) {
            appendScalar(value, out);
        } else if (isSurrogate(value)) {
            appendEscape(value, out);
        } else {
            appendScalar(kReplacementCharacter, out);
        }
    }
    return out;
}

bool toUtf8(const std::wstring& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (wchar_t character : text) {
        const auto value = static_cast<std::uint32_t>(character);
        if (!isScalarValue(value)) return false;
        appendScalar(value, out);
    }
    return true;
}

std::string toUtf8Replacing(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t character : text) {
        const auto value = static_cast<std::uint32_t>(character);
        appendScalar(isScalarValue(value) ? value : kReplacementCharacter, out);
    }
    return out;
}

bool appendLine(const std::string& path, const std::string& line) {
    // Held until the file is closed, so a line that needs several writes is not mixed with another
    // append made through this function.
    std::lock_guard<std::mutex> lock(appendMutex());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return false;
    // One write for the line and its newline, so that a line is never split by an append
    // from elsewhere.
    const bool written = writeAll(fd, line + '\n');
    // Closed in a statement of its own, so that a failed write cannot skip it through the &&
    // below.
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

bool readFile(const std::string& path, std::string& content, std::string& fault) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fault = std::strerror(errno);
        return false;
    }
    // The fault text is taken from errno inside this call, before close can change errno.
    const bool read = readOpenFile(fd, content, fault);
    ::close(fd);
    return read;
}

bool readOpenFile(int fd, std::string& content, std::string& fault) {
    content.clear();
    char block[8192];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            fault = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        // Appended by length, so NUL bytes in the file are kept.
        content.append(block, static_cast<std::size_t>(got));
    }
}

}  // namespace zu_text
