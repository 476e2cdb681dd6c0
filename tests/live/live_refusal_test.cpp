// A system that refuses one file: a fanotify listener that denies every open of it, as a
// security agent's listener or a security module would. The refusal is that file's own
// answer, said by the answer that needed the file; the rest of the root is read as before,
// and through openat2 still.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "live_test_support.h"
#include "zu/zu_api.h"
#include "zu_live_resolve.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

constexpr int kClamAv = 12001;
constexpr int kUpdateSettings = 1011;
constexpr int kVersion = 100;

// Denies every open of one file for reading while it lives; denied() counts them.
class DeniedFile {
public:
    explicit DeniedFile(const std::string& path) {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            failure_ = std::string("fanotify_init: ") + std::strerror(errno);
            return;
        }
        if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
            failure_ = std::string("fanotify_mark: ") + std::strerror(errno);
            return;
        }
        listener_ = std::thread([this] { listen(); });
    }
    ~DeniedFile() {
        stop_ = true;
        if (listener_.joinable()) listener_.join();
        if (fd_ >= 0) close(fd_);
    }
    DeniedFile(const DeniedFile&) = delete;
    DeniedFile& operator=(const DeniedFile&) = delete;

    // Why no listener runs; "" when one does.
    const std::string& failure() const { return failure_; }
    int denied() const { return denied_; }

private:
    // Only the marked file sends events; each is answered FAN_DENY.
    void listen() {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0) continue;
                const fanotify_response response{event->fd, FAN_DENY};
                if (write(fd_, &response, sizeof response) == sizeof response) ++denied_;
                close(event->fd);
            }
        }
    }

    int fd_ = -1;
    std::string failure_;
    std::thread listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> denied_{0};
};

TEST(Refusal, AFileThatTheSystemRefusesIsSaidAndOpenat2StaysInUse) {
    if (!runningAsRoot()) GTEST_SKIP() << "a fanotify listener that denies opens needs CAP_SYS_ADMIN";
    if (!zu_live::kernelResolution()) GTEST_SKIP() << "this kernel has no openat2";
    FixtureRoot fixture("ubuntu-laptop");
    RootGuard guard(fixture.path());
    const DeniedFile denied(fixture.path() + "/etc/clamav/freshclam.conf");
    if (!denied.failure().empty()) GTEST_SKIP() << "no fanotify listener: " << denied.failure();

    const Answer refused = invokeProductMethod(kUpdateSettings, kClamAv);
    EXPECT_EQ(refused.code, ZU_API_E_UNAVAILABLE);
    EXPECT_EQ(textAt(refused.response, "error.message"),
              fixture.path() + "/etc/clamav/freshclam.conf could not be read: " + std::strerror(EPERM));
    EXPECT_GT(denied.denied(), 0);
    EXPECT_TRUE(zu_live::kernelResolution()) << "one refused file turned openat2 off for the process";

    const Answer other = invokeProductMethod(kVersion, kClamAv);
    EXPECT_EQ(other.code, 0) << zu_live::toUtf8(other.response.toString());
    EXPECT_EQ(textAt(other.response, "result.source"), "dpkg");
}

}  // namespace
