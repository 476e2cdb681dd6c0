// The live readers over generated roots. The input describes a tree, as segments separated
// by a line "====": each segment's first line is "KIND PATH", the rest its content:
//   F PATH   a regular file holding the content
//   X PATH   the same, executable
//   L PATH   a symbolic link whose target is the content's first line
//   D PATH   a directory
//   P PATH   a FIFO
// PATH is below the root ("/var/lib/dpkg/status"); a path with a ".." component, or one
// whose directories would go through a link already made, is passed over, so the tree
// stays inside its scratch directory. Beside the root lies a directory "outside" whose
// files hold a marker; links may point there ("../outside/canary", "/../outside").
//
// Every system method, detection and the product methods of the catalog's commonest
// readers (versions, package files, processes, units, sshd with its includes, version and
// state files, logs) run on that root, once resolving through openat2 and once one
// component at a time.
//
// Faults: crashes, sanitizer reports, leaks and time-outs (a FIFO or a loop that blocks);
// an answer that is neither a result with code 0 nor an error document; an answer holding
// the marker of the outside files; the two resolutions answering differently.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct Call {
    int method;
    int signature;  // 0: a system method
};

// OpenSSH, Fail2Ban, ClamAV, ufw, Sophos, Wazuh, OSSEC, Microsoft Defender.
const Call kCalls[] = {
    {1, 0},          {4, 0},         {6, 0},          {30006, 0},     {0, 0},         {100, 12011},
    {101, 12011},    {104, 12011},   {105, 12011},    {1008, 12011},  {1009, 12011},  {1022, 12011},
    {1010, 12008},   {1013, 12008},  {1001, 12001},   {1003, 12001},  {1011, 12001},  {1004, 12002},
    {1007, 12002},   {100, 12018},   {1000, 12025},   {100, 12026},   {1000, 12015},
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

void makeEntry(const std::filesystem::path& root, const std::string& segment) {
    const std::size_t lineEnd = segment.find('\n');
    const std::string header = segment.substr(0, lineEnd);
    const std::string content = lineEnd == std::string::npos ? std::string() : segment.substr(lineEnd + 1);
    std::string relative;
    if (header.size() < 3 || header[1] != ' ' || !safeRelative(header.substr(2), relative) ||
        !makeParents(root, relative)) {
        return;
    }
    const std::filesystem::path path = root / relative;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) return;  // the first entry of a path wins
    switch (header[0]) {
    case 'F':
    case 'X': {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, header[0] == 'X' ? 0755 : 0644);
        if (fd < 0) return;
        if (write(fd, content.data(), content.size()) < 0) std::perror("write");
        close(fd);
        break;
    }
    case 'L': {
        const std::string target = content.substr(0, content.find('\n'));
        if (target.find('\0') == std::string::npos && symlink(target.c_str(), path.c_str()) != 0) return;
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

// The answers of one request: every call through one snapshot, as a request of the
// framework API makes them, so that the calls share what they read.
std::vector<std::string> answers(const std::filesystem::path& root) {
    std::vector<std::string> texts;
    ZuConfigurations::instance()->setValue(L"system_root", ZuJson::fromString(root.wstring()));
    const zu_live::RequestSnapshot snapshot;
    for (const Call& c : kCalls) {
        ZuJson input;
        input.put(L"method", ZuJson(c.method));
        if (c.signature != 0) input.put(L"signature", ZuJson(c.signature));
        ZuJson response;
        const std::int32_t code = zuLiveInvoke(input, response, &snapshot);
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
    for (std::size_t entries = 0; start <= input.size() && entries < kMaxEntries; ++entries) {
        std::size_t end = input.find(kSeparator, start);
        if (end == std::string::npos) end = input.size();
        makeEntry(root, input.substr(start, end - start));
        start = end + std::char_traits<char>::length(kSeparator);
    }
    zu_live::SystemRoot::useComponentWalk(false);
    const std::vector<std::string> kernel = answers(root);
    zu_live::SystemRoot::useComponentWalk(true);
    const std::vector<std::string> walked = answers(root);
    zu_live::SystemRoot::useComponentWalk(false);
    for (std::size_t i = 0; i < kernel.size(); ++i) {
        if (kernel[i] != walked[i]) fail("the resolutions disagree", kernel[i] + "\n    " + walked[i]);
    }
    std::filesystem::remove_all(root, ignored);
    return 0;
}
