#include "zucollect_timeout.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "zucollect_findings.h"
#include "zucollect_output.h"

namespace {

int unknown(const std::string& reason, std::ostream& out) {
    out << zcCheckUnknownLine(reason);
    return static_cast<int>(ZcStatus::unknown);
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        at += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Exit statuses of a child that an exception ended, which no check gives: the parent
// raises the exception again, so that the run ends as it would have without the child.
constexpr int kChildOutOfMemory = 120;
constexpr int kChildException = 121;

// The child: the check, its output into the pipe, its status as the exit status. _exit,
// so that nothing the parent set up (stdio buffers, destructors) runs twice, also when an
// exception ends the check.
[[noreturn]] void runChild(int fd, const std::function<int(std::ostream&)>& check) {
    try {
        ZcGatheredOutput text;
        const int status = check(text);
        _exit(writeAll(fd, text.str()) ? status : static_cast<int>(ZcStatus::unknown));
    } catch (const std::bad_alloc&) {
        _exit(kChildOutOfMemory);
    } catch (...) {
        _exit(kChildException);
    }
}

}  // namespace

int zcRunWithin(int seconds, const std::function<int(std::ostream&)>& check, std::ostream& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return unknown(std::string("cannot start the check: ") + std::strerror(errno), out);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return unknown(std::string("cannot start the check: ") + std::strerror(error), out);
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        runChild(pipeFds[1], check);
    }
    ::close(pipeFds[1]);
    std::string bytes;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watched{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
        } else {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(pipeFds[0]);
    if (!ended) {
        // A child stuck in the kernel dies when it leaves it; nothing here waits for that.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, WNOHANG);
        return unknown("the check did not end within " + std::to_string(seconds) +
                           (seconds == 1 ? " second" : " seconds"),
                       out);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return unknown(std::string("cannot wait for the check: ") + std::strerror(errno), out);
        }
    }
    if (!WIFEXITED(status)) {
        return unknown("the check ended by signal " + std::to_string(WTERMSIG(status)), out);
    }
    if (WEXITSTATUS(status) == kChildOutOfMemory) throw std::bad_alloc();
    if (WEXITSTATUS(status) == kChildException) throw std::runtime_error("the check failed with an exception");
    out << bytes;
    return WEXITSTATUS(status);
}
