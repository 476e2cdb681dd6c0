/*
 * Runs each allocation-failure point in a forked child and turns what comes back over a pipe into
 * an outcome. sweep() hands each point to runPoint(), which calls runChild(); the child runs the
 * subject through runHere() and writes one verdict line, then the fault text, empty when the point
 * held. countAllocations() sends point 0 down the same path and comes before a sweep, since its
 * count bounds the points and its record() keeps what the checks compare with. Children work on
 * their own copy of memory, so the caller's subject stays as it was from point to point.
 */
#include "allocation_sweep.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "failing_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zu_oom {
namespace {

// A point that takes longer than this is hung; the parent waits a little longer still
// before it kills the child.
constexpr unsigned kPointSeconds = 60;
constexpr int kParentGraceMilliseconds = 30 * 1000;

// The parent tells the cases apart by these prefixes alone, so none may be the start of another.
constexpr const char* kCame = "came\n";
constexpr const char* kNone = "none\n";
constexpr const char* kCount = "count ";

// A pipe may take only part of the text, so the rest is sent from where the last write stopped. An
// error ends it silently; the parent judges by what arrived.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

std::string leakReport() {
#if defined(__SANITIZE_ADDRESS__)
    // The recoverable check returns instead of ending the process, so the finding still reaches
    // the parent as an ordinary fault.
    if (__lsan_do_recoverable_leak_check() != 0) return "LeakSanitizer found leaks";
#endif
    return std::string();
}

// One point in the calling process: what the child writes to its parent. n == 0 runs
// unarmed and reports the count.
std::string runHere(Subject& subject, std::uint64_t n, bool persistent) {
    subject.prepare();
    bool threw = false;
    bool otherException = false;
    const std::uint64_t start = allocationCount();
    failAllocation(n, persistent);
    try {
        subject.run();
    } catch (const std::bad_alloc&) {
        threw = true;
    } catch (...) {
        otherException = true;
    }
    // Read before the disarming call below, which clears the flag. The counting run has no failure
    // to meet and passes as come, which also takes it to the leak check.
    const bool came = n == 0 || failureCame();
    // Disarmed before the subject is judged and any text is built: under a persistent failure
    // those allocations would fail too.
    failAllocation(0);
    const std::uint64_t made = allocationCount() - start;
    std::string fault;
    if (otherException) {
        fault = "an exception other than std::bad_alloc left the request";
    } else if (n == 0) {
        fault = threw ? "std::bad_alloc without an allocation failure" : subject.record();
    } else if (came) {
        fault = subject.check(threw);
    }
    if (fault.empty() && came) fault = leakReport();
    if (n == 0) return kCount + std::to_string(made) + "\n" + fault;
    return (came ? kCame : kNone) + fault;
}

[[noreturn]] void childMain(Subject& subject, std::uint64_t n, bool persistent, int out) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    alarm(kPointSeconds);
    writeAll(out, runHere(subject, n, persistent));
    // Skips the exit handlers and static destructors inherited from the parent.
    _exit(0);
}

std::string signalText(int signal) {
    const char* name = sigabbrev_np(signal);
    return "killed by signal " + std::to_string(signal) + (name != nullptr ? std::string(" (SIG") + name + ")" : "");
}

// Forks the child of point n and gives what it wrote, or the reason it gave nothing sound.
bool runChild(Subject& subject, std::uint64_t n, bool persistent, std::string& text, std::string& fault) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fault = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Output still buffered at the fork would be copied into the child and could appear twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        fault = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        childMain(subject, n, persistent, fds[1]);
    }
    // While the parent holds a write end, read() never reports the end of the text.
    close(fds[1]);
    bool hung = false;
    char buffer[4096];
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        // 30 000 + 60 * 1000 gives 90 s for each wait, so the child's own alarm normally fires
        // first.
        const int polled = poll(&ready, 1, kParentGraceMilliseconds + static_cast<int>(kPointSeconds) * 1000);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            hung = true;
            kill(child, SIGKILL);
            break;
        }
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested first, since the parent's own SIGKILL would otherwise be reported as the child's
    // signal.
    if (hung) {
        fault = "did not end";
    } else if (WIFSIGNALED(status)) {
        fault = WTERMSIG(status) == SIGALRM ? "did not end within " + std::to_string(kPointSeconds) + " s"
                                            : signalText(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fault = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return fault.empty();
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::int64_t countAllocations(Subject& subject, std::string& fault) {
    std::string text;
    if (!runChild(subject, 0, false, text, fault)) return -1;
    if (!startsWith(text, kCount)) {
        fault = "the counting run wrote nothing";
        return -1;
    }
    const std::size_t end = text.find('\n');
    fault = text.substr(end + 1);
    if (!fault.empty()) return -1;
    // For "count 812\n" the prefix is 6 long and the newline stands at 9, which leaves the 3
    // characters "812".
    return std::stoll(text.substr(std::strlen(kCount), end - std::strlen(kCount)));
}

PointOutcome runPoint(Subject& subject, std::uint64_t n, bool persistent) {
    PointOutcome outcome;
    std::string text;
    if (!runChild(subject, n, persistent, text, outcome.detail)) {
        outcome.kind = PointOutcome::Kind::fault;
    } else if (startsWith(text, kNone)) {
        outcome.kind = PointOutcome::Kind::noFailure;
    } else if (!startsWith(text, kCame)) {
        outcome.kind = PointOutcome::Kind::fault;
        outcome.detail = "the child wrote nothing";
    } else {
        outcome.detail = text.substr(std::strlen(kCame));
        outcome.kind = outcome.detail.empty() ? PointOutcome::Kind::sound : PointOutcome::Kind::fault;
    }
    return outcome;
}

SweepResult sweep(Subject& subject, const std::vector<std::uint64_t>& points, bool persistent) {
    SweepResult result;
    // ZU_OOM_POINT=N runs point N alone in this process, where a debugger sees it.
    if (const char* only = std::getenv("ZU_OOM_POINT")) {
        const std::string text = runHere(subject, std::stoull(only), persistent);
        result.points = 1;
        // Here a point that met no failure is listed as a fault, with the text "none", and not
        // counted in `missed`.
        if (text != kCame) result.faults.push_back("allocation " + std::string(only) + ": " + text);
        return result;
    }
    for (const std::uint64_t n : points) {
        const PointOutcome outcome = runPoint(subject, n, persistent);
        ++result.points;
        if (outcome.kind == PointOutcome::Kind::noFailure) ++result.missed;
        if (outcome.kind == PointOutcome::Kind::fault) {
            result.faults.push_back("allocation " + std::to_string(n) + ": " + outcome.detail);
        }
    }
    return result;
}

std::vector<std::uint64_t> everyPoint(std::uint64_t count) {
    std::vector<std::uint64_t> points;
    for (std::uint64_t n = 1; n <= count; ++n) points.push_back(n);
    return points;
}

std::vector<std::uint64_t> spreadPoints(std::uint64_t count, std::uint64_t samples) {
    if (count <= samples) return everyPoint(count);
    std::vector<std::uint64_t> points;
    // 1000 allocations and 4 samples give 250, 500, 750 and 1000. As count exceeds samples here,
    // the points are distinct, none is 0 and the last is count itself.
    for (std::uint64_t i = 1; i <= samples; ++i) points.push_back(i * count / samples);
    return points;
}

std::string describe(const SweepResult& result) {
    constexpr std::size_t kShown = 20;
    std::string text = std::to_string(result.faults.size()) + " of " + std::to_string(result.points) +
                       " points failed";
    // The same fault at many points is one fault: each distinct text once, with its count.
    std::map<std::string, std::size_t> byText;
    // Cuts "allocation 12: did not end" to "did not end", so that the point's number does not keep
    // equal faults apart.
    for (const std::string& fault : result.faults) ++byText[fault.substr(fault.find(": ") + 2)];
    std::size_t shown = 0;
    for (const std::string& fault : result.faults) {
        const std::string what = fault.substr(fault.find(": ") + 2);
        const auto found = byText.find(what);
        // Already shown: its entry was erased when its first point was printed.
        if (found == byText.end()) continue;
        text += "\n  " + fault + (found->second > 1 ? " (and " + std::to_string(found->second - 1) + " more points)" : "");
        byText.erase(found);
        if (++shown == kShown) break;
    }
    return text;
}

}  // namespace zu_oom
