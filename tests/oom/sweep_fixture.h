// A fixture root of tests/live/fixtures copied for a sweep and left to settle: the live
// readers keep what they read only once its files have not changed for a while, so a
// root that has settled is read the same way at every point of a sweep.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

namespace zu_oom {

inline std::filesystem::path settledFixture(const std::string& name, const std::filesystem::path& dir) {
    const std::filesystem::path root = dir / "root";
    std::filesystem::copy(std::string(ZU_TEST_SOURCE_DIR) + "/../live/fixtures/" + name, root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    // The readers' settling time (kSettleSeconds) and a second for the clock's tick.
    const std::time_t copied = std::time(nullptr);
    while (std::time(nullptr) <= copied + 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return root;
}

}  // namespace zu_oom
