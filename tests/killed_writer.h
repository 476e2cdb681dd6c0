// Killing a process at a random moment while it replaces a file, for the tests that prove
// a killed writer leaves the old file or the new one and no temporary after the next
// write. Header only; call it from the test's own thread.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace zu_test_writer {

// Forks a child that calls writeOnce forever, waits until `file` first exists (at most
// ten seconds), lets it write on for 0 to 8 ms, kills it with SIGKILL and reaps it. The
// child is killed whatever happens. Gives its wait status, or -1 when it could not be
// started, killed or reaped.
template <typename Write>
int killWhileWriting(const std::string& file, std::mt19937& random, const Write& writeOnce) {
    std::uniform_int_distribution<int> delay(0, 8000);  // microseconds
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        for (;;) writeOnce();
    }
    // Killed while it writes again: once a file is there, at any moment of the next.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    if (::kill(child, SIGKILL) != 0) return -1;
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

}  // namespace zu_test_writer
