// Time synchronization: whether systemd-timesyncd or chrony starts at boot, the servers
// each is configured with, and, on the running system's own root, whether the kernel's
// clock is synchronized, against timedatectl where systemd's timedated answers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "live_test_support.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// Passed as the signature to invokeProductMethod, so the number picks which product's time
// settings the answer describes.
constexpr int kTimesyncd = 12044;
constexpr int kChrony = 12045;

std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

TEST(TimeSynchronization, ConfiguredServersAndTheUnitAtBoot) {
    // In the drop-in case 20-site.conf is written before 10-early.conf, yet time1 and time2 are
    // expected: the file names' order decides, not the order of writing. In the chrony case
    // old.example.org stands in a comment line and must stay out of the list.
    const struct {
        const char* name;
        int signature;
        std::vector<std::pair<std::string, std::string>> files;
        const char* unit;
        bool enabled;
        const char* servers;
    } cases[] = {
        {"timesyncd's fallback servers while NTP= names none", kTimesyncd,
         {{"/etc/systemd/timesyncd.conf", "[Time]\n#NTP=\nFallbackNTP=0.debian.pool.ntp.org 1.debian.pool.ntp.org\n"}},
         "systemd-timesyncd.service", true, "[\"0.debian.pool.ntp.org\",\"1.debian.pool.ntp.org\"]"},
        {"timesyncd's drop-ins, later ones winning", kTimesyncd,
         {{"/etc/systemd/timesyncd.conf", "[Time]\nNTP=ntp.example.org\n"},
          {"/etc/systemd/timesyncd.conf.d/20-site.conf", "[Time]\nNTP=time1.example.net time2.example.net\n"},
          {"/etc/systemd/timesyncd.conf.d/10-early.conf", "[Time]\nNTP=ignored.example.org\n"}},
         "systemd-timesyncd.service", false, "[\"time1.example.net\",\"time2.example.net\"]"},
        {"chrony's pools and the sources of its sourcedir", kChrony,
         {{"/etc/chrony/chrony.conf", "pool 2.debian.pool.ntp.org iburst\n# server old.example.org\n"
                                      "sourcedir /etc/chrony/sources.d\nconfdir /etc/chrony/conf.d\n"},
          {"/etc/chrony/sources.d/local.sources", "server ntp.corp.example iburst\n"},
          {"/etc/chrony/conf.d/peers.conf", "peer 192.0.2.4\n"}},
         "chrony.service", true, "[\"2.debian.pool.ntp.org\",\"ntp.corp.example\",\"192.0.2.4\"]"},
    };
    for (const auto& c : cases) {
        // Each case gets its own root, so no file or link of an earlier case can leak into the
        // next.
        TempDir root;
        for (const auto& [path, text] : c.files) writeFile(root.path(), path, text);
        // The unit is written in every case, so enabled_at_boot being false comes from the absent
        // link below and not from an absent unit.
        writeFile(root.path(), std::string("/lib/systemd/system/") + c.unit, "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=sysinit.target\n");
        if (c.enabled) {
            // The directory matches the unit's WantedBy=sysinit.target.
            makeLink(root.path(), std::string("/etc/systemd/system/sysinit.target.wants/") + c.unit,
                     std::string("/lib/systemd/system/") + c.unit);
        }
        // Declared after root and so destroyed first: the setting is restored before the directory
        // it names is removed.
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(2000, c.signature);
        ASSERT_EQ(answer.code, 0) << show(answer);
        EXPECT_EQ(valueAt(answer.response, "result.time.servers"), parseJson(c.servers)) << c.name << ": " << show(answer);
        EXPECT_EQ(valueAt(answer.response, "result.time.enabled_at_boot"), ZuJson(c.enabled)) << c.name;
        // Below an image the clock is not this one's.
        EXPECT_EQ(valueAt(answer.response, "result.time.synchronized"), ZuJson()) << c.name;
        // valueAt gives the empty value for a missing member too, so this text is what shows that
        // the answer explains the absent clock state.
        EXPECT_EQ(textAt(answer.response, "result.time.synchronized_unknown"),
                  "the clock is read on the running system's own root only");
        EXPECT_FALSE(textAt(answer.response, "result.description").empty());
    }
}

// On this machine the kernel's clock is synchronized as systemd judges it.
TEST(TimeSynchronization, TheRunningClockAgreesWithTimedatectl) {
    RootGuard guard("/");
    const Answer answer = invokeProductMethod(2000, kTimesyncd);
    ASSERT_EQ(answer.code, 0) << show(answer);
    const ZuJson synchronized = valueAt(answer.response, "result.time.synchronized");
    // A missing value ends the test here, before any skip, so the answer's form is checked even
    // where timedatectl cannot be asked.
    ASSERT_TRUE(synchronized.isType(JSON_BOOL_TYPE)) << show(answer);
    std::string output;
    if (!haveProgram("timedatectl") ||
        runCommand("timedatectl show --property=NTPSynchronized --value 2>/dev/null", output) != 0) {
        GTEST_SKIP() << "timedatectl cannot ask systemd-timedated here (no systemd or D-Bus) to compare with";
    }
    // The output ends in a newline, so "yes\n" has to be trimmed before it equals "yes"; any other
    // word counts as not synchronized.
    EXPECT_EQ(synchronized, ZuJson(zu_live::trim(output) == "yes")) << show(answer);
}

}  // namespace
