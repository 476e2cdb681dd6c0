// A fixture root of tests/live/fixtures for a sweep, read where it lies (the sweeps write
// nothing below it). The live readers keep what they read only once its files have not
// changed for a while, so the root is let settle first when it changed a moment ago (a
// fresh checkout): then every point of a sweep finds the caches in the same state.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

namespace zu_oom {

// The last change below root, by the files' modification and status-change times.
inline std::time_t lastChange(const std::filesystem::path& root) {
    std::time_t last = 0;
    struct stat info {};
    if (lstat(root.c_str(), &info) == 0) last = std::max(info.st_mtime, info.st_ctime);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (lstat(entry.path().c_str(), &info) == 0) last = std::max({last, info.st_mtime, info.st_ctime});
    }
    return last;
}

inline std::filesystem::path settledFixture(const std::string& name) {
    const std::filesystem::path root =
        (std::filesystem::path(ZU_TEST_SOURCE_DIR) / ".." / "live" / "fixtures" / name).lexically_normal();
    // The readers' settling time (kSettleSeconds) and a second for the clock's tick.
    const std::time_t settled = lastChange(root) + 3;
    while (std::time(nullptr) <= settled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return root;
}

}  // namespace zu_oom
