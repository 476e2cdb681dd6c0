// sshd's configuration as sshd reads it, on small roots: the first value wins, Include in
// place and in sorted order, Match blocks named and not merged, the defaults of the
// installed OpenSSH, and what sshd cannot read is an error of the answer, never passed
// over. The same is held against the real `sshd -T` of Debian's roots in
// live_debian_roots_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "live_test_support.h"
#include "zu/zu_api.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// Checks the effective sshd settings that the product call returns for small file trees. A test
// writes the configuration files, and where it matters a dpkg status naming the package version,
// into a temporary directory, puts that root in force with a guard and then asks method 2000 about
// this product. The table-driven test compares the whole settings object, while the single tests
// look at where values come from, Match blocks, defaults by version and files that cannot be read.
// The last one also asks method 1022, which reports the same faults as an error instead of a
// detail.
constexpr int kOpenSsh = 12011;

// Streamed behind the assertions, so that a failing case prints the whole answer and not just the
// one value that differed.
std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

// The third word of Status has to be "installed", or the package does not count as present and its
// version is lost. The empty line at the end closes the stanza.
std::string dpkgStanza(const std::string& version) {
    return "Package: openssh-server\nStatus: install ok installed\nArchitecture: amd64\nVersion: " + version + "\n\n";
}

// One root and the settings expected from it. The name is only for failure messages; the test's
// own name is made from the index.
struct EffectiveCase {
    const char* name;
    // Pairs of a path inside the root, starting with '/', and the text of that file.
    std::vector<std::pair<std::string, std::string>> files;
    const char* settings;  // the expected "sshd.settings"
};

const EffectiveCase kEffective[] = {
    {"the defaults of OpenSSH 9.2",
     {{"/etc/ssh/sshd_config", "# nothing set\n"}},
     "{\"permitrootlogin\":\"without-password\",\"passwordauthentication\":\"yes\",\"kbdinteractiveauthentication\":"
     "\"yes\",\"pubkeyauthentication\":\"yes\",\"x11forwarding\":\"no\",\"maxauthtries\":6,\"port\":[22]}"},
    {"a drop-in included first wins over the main file's later line",
     {{"/etc/ssh/sshd_config", "Include /etc/ssh/sshd_config.d/*.conf\nPasswordAuthentication yes\nPermitRootLogin no\n"},
      {"/etc/ssh/sshd_config.d/50-cloud-init.conf", "PasswordAuthentication no\n"}},
     "{\"permitrootlogin\":\"no\",\"passwordauthentication\":\"no\",\"kbdinteractiveauthentication\":\"yes\","
     "\"pubkeyauthentication\":\"yes\",\"x11forwarding\":\"no\",\"maxauthtries\":6,\"port\":[22]}"},
    {"drop-ins in sorted order, a relative pattern from /etc/ssh",
     {{"/etc/ssh/sshd_config", "Include sshd_config.d/*.conf\n"},
      {"/etc/ssh/sshd_config.d/9-late.conf", "X11Forwarding no\nMaxAuthTries 9\n"},
      {"/etc/ssh/sshd_config.d/10-early.conf", "X11Forwarding yes\n"}},
     "{\"permitrootlogin\":\"without-password\",\"passwordauthentication\":\"yes\",\"kbdinteractiveauthentication\":"
     "\"yes\",\"pubkeyauthentication\":\"yes\",\"x11forwarding\":\"yes\",\"maxauthtries\":9,\"port\":[22]}"},
    {"a Match block sets nothing global, Match all ends it",
     {{"/etc/ssh/sshd_config", "Match User backup\n  PasswordAuthentication no\n  X11Forwarding yes\n"
                               "Match all\nPubkeyAuthentication no\n"}},
     "{\"permitrootlogin\":\"without-password\",\"passwordauthentication\":\"yes\",\"kbdinteractiveauthentication\":"
     "\"yes\",\"pubkeyauthentication\":\"no\",\"x11forwarding\":\"no\",\"maxauthtries\":6,\"port\":[22]}"},
    {"a Match block ends with the file that holds it",
     {{"/etc/ssh/sshd_config", "Include /etc/ssh/sshd_config.d/*.conf\nPasswordAuthentication no\n"},
      {"/etc/ssh/sshd_config.d/50-sftp.conf", "Match Group sftp\n  PasswordAuthentication yes\n"}},
     "{\"permitrootlogin\":\"without-password\",\"passwordauthentication\":\"no\",\"kbdinteractiveauthentication\":"
     "\"yes\",\"pubkeyauthentication\":\"yes\",\"x11forwarding\":\"no\",\"maxauthtries\":6,\"port\":[22]}"},
    {"keywords in any case, '=' and quotes, the old name of keyboard-interactive",
     {{"/etc/ssh/sshd_config", "permitrootlogin=prohibit-password\nMAXAUTHTRIES = 3\nX11Forwarding \"yes\"\n"
                               "ChallengeResponseAuthentication no\nKbdInteractiveAuthentication yes\nPort 2222\nPort 22\n"}},
     "{\"permitrootlogin\":\"without-password\",\"passwordauthentication\":\"yes\",\"kbdinteractiveauthentication\":"
     "\"no\",\"pubkeyauthentication\":\"yes\",\"x11forwarding\":\"yes\",\"maxauthtries\":3,\"port\":[2222,22]}"},
};

// Holds no state: the root is a local of the test body, so no case sees the files of another.
class SshdEffectiveTest : public ::testing::TestWithParam<EffectiveCase> {};

TEST_P(SshdEffectiveTest, TheValuesSshdUses) {
    const EffectiveCase& c = GetParam();
    TempDir root;
    // This version selects the defaults for whatever the case's files leave unset. The epoch "1:"
    // and the Debian revision are part of it and have to come back unchanged below.
    writeFile(root.path(), "/var/lib/dpkg/status", dpkgStanza("1:9.2p1-2+deb12u3"));
    for (const auto& [path, text] : c.files) writeFile(root.path(), path, text);
    // Declared after the directory and therefore destroyed before it, so the guard never outlives
    // the root it names.
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(2000, kOpenSsh);
    ASSERT_EQ(answer.code, 0) << show(answer);
    // Both sides are compared as parsed JSON, so the layout of the expected text does not matter.
    EXPECT_EQ(valueAt(answer.response, "result.sshd.settings"), parseJson(c.settings)) << c.name << ": " << show(answer);
    EXPECT_EQ(textAt(answer.response, "result.sshd.openssh_version"), "1:9.2p1-2+deb12u3");
    EXPECT_EQ(textAt(answer.response, "result.sig_name"), "OpenSSH server");
}

INSTANTIATE_TEST_SUITE_P(Cases, SshdEffectiveTest, ::testing::ValuesIn(kEffective),
                         [](const ::testing::TestParamInfo<EffectiveCase>& param) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names. The cases' own names hold blanks and quotes, so the index is
                             // used: case0, case1 and so on.
                             return "case" + std::to_string(param.index);
                         });

// Where each value comes from, and the Match blocks named with what they set.
TEST(SshdEffective, SourcesAndMatchBlocksAreNamed) {
    TempDir root;
    writeFile(root.path(), "/etc/ssh/sshd_config",
              "Include /etc/ssh/sshd_config.d/*.conf\nPermitRootLogin no\n\nMatch User anoncvs Address 192.0.2.0/24\n"
              "  X11Forwarding no\n  PasswordAuthentication yes\n  PasswordAuthentication no\n");
    writeFile(root.path(), "/etc/ssh/sshd_config.d/10-keys.conf", "# keys only\nPasswordAuthentication no\n");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(2000, kOpenSsh);
    ASSERT_EQ(answer.code, 0) << show(answer);
    // A source is the path as seen inside the root, without the temporary directory, then a colon
    // and the line counted from 1 in that file.
    EXPECT_EQ(textAt(answer.response, "result.sshd.from.passwordauthentication"), "/etc/ssh/sshd_config.d/10-keys.conf:2");
    EXPECT_EQ(textAt(answer.response, "result.sshd.from.permitrootlogin"), "/etc/ssh/sshd_config:2");
    // The Match block sets X11Forwarding to the same "no" as the default. The source still has to
    // be "default", since a block's line gives no global value.
    EXPECT_EQ(textAt(answer.response, "result.sshd.from.x11forwarding"), "default");
    // The first value wins inside a block too: "yes" stands before "no". The block keeps its "yes"
    // although the global value from the drop-in is "no", as the two are not merged.
    EXPECT_EQ(valueAt(answer.response, "result.sshd.match_blocks"),
              parseJson("[{\"criteria\":\"User anoncvs Address 192.0.2.0/24\",\"source\":\"/etc/ssh/sshd_config:4\","
                        "\"settings\":{\"passwordauthentication\":\"yes\",\"x11forwarding\":\"no\"}}]"));
    // Files are listed in the order they are opened, the including file before the included one.
    EXPECT_EQ(valueAt(answer.response, "result.sshd.sources"),
              parseJson("[\"/etc/ssh/sshd_config\",\"/etc/ssh/sshd_config.d/10-keys.conf\"]"));
    // Without a package the version is not known, and the answer says whose defaults it gives.
    EXPECT_EQ(valueAt(answer.response, "result.sshd.openssh_version"), ZuJson());
    // Only the presence of the explanation is checked, so its wording can change freely.
    EXPECT_FALSE(textAt(answer.response, "result.sshd.version_unknown").empty());
}

// The defaults follow the installed OpenSSH: before 7.0 root could log in with a password.
TEST(SshdEffective, TheDefaultsAreThoseOfTheInstalledVersion) {
    // The version has to be compared by number: as text "10.0" would sort before "7.0" and give
    // the old "yes". The last version has no epoch and an RPM-style release, and both must be
    // tolerated.
    for (const auto& [version, rootLogin] : std::vector<std::pair<std::string, std::string>>{
             {"1:6.7p1-5+deb8u8", "yes"}, {"1:7.4p1-10+deb9u7", "without-password"}, {"1:10.0p1-7", "without-password"},
             {"8.7p1-38.el9", "without-password"}}) {
        TempDir root;
        writeFile(root.path(), "/var/lib/dpkg/status", dpkgStanza(version));
        // Says nothing about PermitRootLogin, so the value in the answer can only be a default.
        writeFile(root.path(), "/etc/ssh/sshd_config", "UsePAM yes\n");
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(2000, kOpenSsh);
        EXPECT_EQ(textAt(answer.response, "result.sshd.settings.permitrootlogin"), rootLogin) << version;
    }
}

// What sshd itself cannot read makes sshd refuse to start: the answers say so, never a
// configuration without that file. 2000 keeps the product's details and says why the
// settings are unknown; 1022, all of whose answer is the configuration, is an error.
TEST(SshdEffective, WhatSshdCannotReadIsAnErrorNotPassedOver) {
    const struct {
        const char* name;
        // Zero selects the other kind of case, with a single drop-in that cannot be read.
        int levels;             // of nested includes, when that is the case
        bool fifo;              // an included file that is a FIFO
        bool huge;              // an included file past the file bound
        // A null pointer marks the case that has to succeed with both methods.
        const char* fault;      // in the message
    } cases[] = {
        {"16 levels of includes, as deep as sshd reads", 16, false, false, nullptr},
        {"17 levels of includes", 17, false, false, "is included more than 16 levels deep"},
        {"an included FIFO", 0, true, false, "could not be read: it is a FIFO, not a regular file"},
        {"an included file past the bound", 0, false, true, "could not be read: it is larger than 4194304 bytes"},
    };
    for (const auto& c : cases) {
        TempDir root;
        if (c.levels > 0) {
            writeFile(root.path(), "/etc/ssh/sshd_config", "Include d/1.conf\n");
            // Builds a chain in which file n includes file n + 1. With levels = 16 the main file
            // includes 1.conf and the chain goes on to 16.conf; 17 adds one step past the limit.
            for (int level = 1; level < c.levels; ++level) {
                writeFile(root.path(), "/etc/ssh/d/" + std::to_string(level) + ".conf",
                          "Include d/" + std::to_string(level + 1) + ".conf\n");
            }
            // The only setting stands in the deepest file, so "no" in the answer proves that the
            // whole chain was read.
            writeFile(root.path(), "/etc/ssh/d/" + std::to_string(c.levels) + ".conf", "PermitRootLogin no\n");
        } else {
            writeFile(root.path(), "/etc/ssh/sshd_config", "Include sshd_config.d/*.conf\n");
            const std::string included = root.path() + "/etc/ssh/sshd_config.d/50-x.conf";
            // Creates the directory, which mkfifo does not do by itself. The name does not match
            // *.conf, so this file is not included.
            writeFile(root.path(), "/etc/ssh/sshd_config.d/.keep", "");
            if (c.fifo) {
                // Nobody ever writes to this FIFO, so a reader that simply opened it and waited
                // would hang the test.
                ASSERT_EQ(mkfifo(included.c_str(), 0644), 0);
            }
            // 5 << 20 is 5242880 bytes, above the bound of 4194304. The content is one long
            // comment, so nothing but the size can be the reason for the fault.
            if (c.huge) writeFile(root.path(), "/etc/ssh/sshd_config.d/50-x.conf", std::string(5u << 20, '#'));
        }
        RootGuard guard(root.path());
        const Answer details = invokeProductMethod(2000, kOpenSsh);
        const Answer ports = invokeProductMethod(1022, kOpenSsh);
        // Method 2000 succeeds even in the fault cases; the fault is reported inside its result.
        ASSERT_EQ(details.code, 0) << c.name << ": " << show(details);
        if (c.fault == nullptr) {
            EXPECT_EQ(textAt(details.response, "result.sshd.settings.permitrootlogin"), "no") << c.name << show(details);
            EXPECT_EQ(ports.code, 0) << c.name;
            continue;
        }
        // No partial settings may appear: the whole sshd part is empty once one file is
        // unreadable.
        EXPECT_EQ(valueAt(details.response, "result.sshd"), ZuJson()) << c.name;
        EXPECT_NE(textAt(details.response, "result.unknown").find(c.fault), std::string::npos) << c.name << show(details);
        EXPECT_EQ(ports.code, ZU_API_E_UNAVAILABLE) << c.name;
        // The same fault text is expected from both methods, here inside the error message and
        // above in the "unknown" field.
        EXPECT_NE(textAt(ports.response, "error.message").find(c.fault), std::string::npos) << c.name << show(ports);
    }
}

}  // namespace
