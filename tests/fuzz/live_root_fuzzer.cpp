// The live readers over generated roots. The input describes a tree, as segments separated
// by a line "====": each segment's first line is "KIND PATH", the rest its content:
//   F PATH         a regular file holding the content
//   X PATH         the same, executable
//   R PATH COUNT   a regular file holding the content's first line COUNT times on one line,
//                  then the rest of the content (long lines, long quotes, deep nesting)
//   N PATH COUNT   a directory holding COUNT empty files named 0, 1, ... (large listings)
//   L PATH         a symbolic link whose target is the content's first line
//   D PATH         a directory
//   P PATH         a FIFO
// PATH is below the root ("/var/lib/dpkg/status"); a path with a ".." component, or one
// whose directories would go through a link already made, is passed over, so the tree
// stays inside its scratch directory. COUNT is bounded (kMaxRepeatedBytes, kMaxListed),
// so that an input stays cheap to lay out. Beside the root lies a directory "outside"
// whose files hold a marker; links may point there ("../outside/canary", "/../outside").
//
// Every system method, detection and the product methods of the catalog's commonest
// readers (versions, package files, processes, units, sshd with its includes, apt's
// configuration with its includes, version and state files, logs) run on that root: once
// as the calls of one request (one snapshot, resolving through openat2), once call by call
// (no snapshot, one component at a time).
//
// Faults: crashes, sanitizer reports, leaks, time-outs and memory past the run's limits (a
// FIFO or a loop that blocks, a reader that blows up); an answer that is neither a result
// with code 0 nor an error document; an answer holding the marker of the outside files;
// the two passes answering differently.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zu/zu_api.h"
#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_live.h"
#include "zu_live_root.h"
#include "zu_live_snapshot.h"

namespace {

constexpr const char* kSeparator = "\n====\n";
constexpr const char* kMarker = "OUTSIDE-THE-ROOT-7f3c";
constexpr std::size_t kMaxEntries = 64;
// What R and N may make of one input, in all: enough for lines, quotes and nesting far
// longer than a real file's (past the readers' bounds of nesting), and for listings of a
// few thousand entries, at a cost of milliseconds an input.
constexpr std::size_t kMaxRepeatedBytes = 1u << 20;
constexpr std::size_t kMaxListed = 2048;

struct Call {
    int method;
    int signature;  // 0: a system method
};

// OpenSSH, Fail2Ban, ClamAV, ufw, unattended-upgrades, Sophos, Wazuh, OSSEC, Microsoft
// Defender.
const Call kCalls[] = {
    {1, 0},          {4, 0},         {6, 0},          {30006, 0},     {0, 0},         {100, 12011},
    {101, 12011},    {104, 12011},   {105, 12011},    {1008, 12011},  {1009, 12011},  {1022, 12011},
    {1010, 12008},   {1013, 12008},  {1001, 12001},   {1003, 12001},  {1011, 12001},  {1004, 12002},
    {1007, 12002},   {100, 12009},   {1011, 12009},   {100, 12018},   {1000, 12025},  {100, 12026},
    {1000, 12015},
};

// What an input has made so far of what R and N may make.
struct Budget {
    std::size_t repeatedBytes = 0;
    std::size_t listed = 0;
};

std::filesystem::path scratch;

void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "live_root_fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool safeRelative(const std::string& path, std::string& relative) {
    relative.clear();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.find('\0') != std::string::npos) return false;
        relative += (relative.empty() ? "" : "/") + part;
    }
    return !relative.empty();
}

// Makes the directories above `relative` below root, refusing to go through anything that
// is not a real directory.
bool makeParents(const std::filesystem::path& root, const std::string& relative) {
    std::filesystem::path current = root;
    const std::filesystem::path parents = std::filesystem::path(relative).parent_path();
    for (const auto& part : parents) {
        current /= part;
        struct stat info {};
        if (lstat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return false;
            continue;
        }
        if (mkdir(current.c_str(), 0755) != 0) return false;
    }
    return true;
}

bool writeFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    if (write(fd, content.data(), content.size()) < 0) std::perror("write");
    close(fd);
    return true;
}

// "PATH COUNT": the path and the count (0 when there is none), the count cut to `most`.
std::string pathAndCount(const std::string& text, std::size_t most, std::size_t& count) {
    const std::size_t space = text.rfind(' ');
    count = 0;
    if (space == std::string::npos) return text;
    for (std::size_t i = space + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && count <= most; ++i) {
        count = count * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    count = std::min(count, most);
    return text.substr(0, space);
}

void makeEntry(const std::filesystem::path& root, const std::string& segment, Budget& budget) {
    const std::size_t lineEnd = segment.find('\n');
    const std::string header = segment.substr(0, lineEnd);
    const std::string content = lineEnd == std::string::npos ? std::string() : segment.substr(lineEnd + 1);
    if (header.size() < 3 || header[1] != ' ') return;
    const char kind = header[0];
    std::size_t count = 0;
    std::string given = header.substr(2);
    const std::string unit = content.substr(0, content.find('\n'));
    if (kind == 'R') {
        const std::size_t room = kMaxRepeatedBytes - budget.repeatedBytes;
        given = pathAndCount(given, unit.empty() ? 0 : room / unit.size(), count);
    } else if (kind == 'N') {
        given = pathAndCount(given, kMaxListed - budget.listed, count);
    }
    std::string relative;
    if (!safeRelative(given, relative) || !makeParents(root, relative)) return;
    const std::filesystem::path path = root / relative;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) return;  // the first entry of a path wins
    switch (kind) {
    case 'F':
    case 'X': writeFile(path, content, kind == 'X' ? 0755 : 0644); break;
    case 'R': {
        std::string repeated;
        repeated.reserve(unit.size() * count + content.size() - unit.size());
        for (std::size_t i = 0; i < count; ++i) repeated += unit;
        budget.repeatedBytes += repeated.size();
        writeFile(path, repeated + content.substr(unit.size()), 0644);
        break;
    }
    case 'N':
        if (mkdir(path.c_str(), 0755) != 0) return;
        for (std::size_t i = 0; i < count; ++i) writeFile(path / std::to_string(i), std::string(), 0644);
        budget.listed += count;
        break;
    case 'L': {
        if (unit.find('\0') == std::string::npos && symlink(unit.c_str(), path.c_str()) != 0) return;
        break;
    }
    case 'D': mkdir(path.c_str(), 0755); break;
    case 'P': mkfifo(path.c_str(), 0644); break;
    default: break;
    }
}

void makeOutside() {
    const std::filesystem::path outside = scratch / "outside";
    std::filesystem::create_directories(outside / "etc");
    const std::string marked = std::string(kMarker) + "\n";
    for (const char* name : {"canary", "etc/os-release", "etc/passwd", "etc/hostname", "etc/machine-id"}) {
        const std::string text = std::string("NAME=") + marked + "Port 4444\nListenAddress " + marked +
                                 "root:x:0:0:" + kMarker + ":/:/bin/sh\n";
        const int fd = open((outside / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (write(fd, text.data(), text.size()) < 0) std::perror("write");
            close(fd);
        }
    }
}

// The answers of every call: through `snapshot` when one is given, as the calls of one
// request of the framework API go, else each call reading anew.
std::vector<std::string> answers(const std::filesystem::path& root, const zu_live::RequestSnapshot* snapshot) {
    std::vector<std::string> texts;
    ZuConfigurations::instance()->setValue(L"system_root", ZuJson::fromString(root.wstring()));
    for (const Call& c : kCalls) {
        ZuJson input;
        input.put(L"method", ZuJson(c.method));
        if (c.signature != 0) input.put(L"signature", ZuJson(c.signature));
        ZuJson response;
        const std::int32_t code = zuLiveInvoke(input, response, snapshot);
        const std::wstring text = response.toString();
        const bool error = response.get(L"error").get(L"message").isType(JSON_STRING_TYPE);
        if (!(code == 0 && response.contains(L"result")) && !(code < 0 && error)) {
            fail("an answer that is neither a result nor an error", std::to_string(code));
        }
        if (text.find(std::wstring(kMarker, kMarker + std::char_traits<char>::length(kMarker))) !=
            std::wstring::npos) {
            fail("an outside file reached an answer", std::to_string(c.method));
        }
        texts.push_back(std::to_string(c.method) + "/" + std::to_string(c.signature) + " " +
                        std::to_string(code) + " " + std::string(text.begin(), text.end()));
    }
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/live-root-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
    scratch = pattern;
    makeOutside();
    ZuConfigurations::instance()->setValue(L"product_catalog", ZuJson(ZU_FUZZ_CATALOG));
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path root = scratch / "root";
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::create_directory(root);
    std::size_t start = 0;
    Budget budget;
    for (std::size_t entries = 0; start <= input.size() && entries < kMaxEntries; ++entries) {
        std::size_t end = input.find(kSeparator, start);
        if (end == std::string::npos) end = input.size();
        makeEntry(root, input.substr(start, end - start), budget);
        start = end + std::char_traits<char>::length(kSeparator);
    }
    zu_live::SystemRoot::useComponentWalk(false);
    std::vector<std::string> requested;
    {
        const zu_live::RequestSnapshot snapshot;
        requested = answers(root, &snapshot);
    }
    zu_live::SystemRoot::useComponentWalk(true);
    const std::vector<std::string> walked = answers(root, nullptr);
    zu_live::SystemRoot::useComponentWalk(false);
    for (std::size_t i = 0; i < requested.size(); ++i) {
        if (requested[i] != walked[i]) fail("the two passes disagree", requested[i] + "\n    " + walked[i]);
    }
    std::filesystem::remove_all(root, ignored);
    return 0;
}
