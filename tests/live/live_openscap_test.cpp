// The reference check: OpenSCAP's own evaluation of the SCAP Security Guide's Debian
// content (Debian's ssg-debian, run by oscap-chroot on each Debian test root) against the
// live answers, for the rules that judge the same facts:
//
//   sshd_disable_root_login      PermitRootLogin no
//   sshd_disable_x11_forwarding  X11Forwarding no
//   sshd_set_max_auth_tries      MaxAuthTries at most the profile's value
//   sshd_enable_pubkey_auth      PubkeyAuthentication yes
//   selinux_state                SELINUX= the profile's state in /etc/selinux/config
//
// Debian 12's ssg-debian holds content for Debian 11 at most; its one platform check is
// taken out of a copy so that its rules are evaluated on Debian 12 and 13 roots. Each rule
// is compared by its configuration test (the OVAL test that reads the files): oscap-chroot's
// dpkg probe reads this machine's package database, not the root's, so the rules' "is the
// package installed" branches do not speak of the root. These tests check that the files
// are configured so, where the live answer gives the effective value; the answer is taken
// as "configured so" when its value complies and a line of the files set it. The roots are
// read as they stand and with the settings in sshd_config instead of its own lines, which
// must agree; with the settings before sshd_config's own contrary lines (sshd takes the
// first, the content wants every line to comply) and in a drop-in (which the Debian 11
// content does not read) the answers say what sshd uses, and the content's verdict is
// reported beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

constexpr int kOpenSsh = 12011;
constexpr int kSelinux = 12006;
constexpr const char* kContent = "/usr/share/xml/scap/ssg/content/ssg-debian11-ds.xml";
constexpr const char* kProfile = "xccdf_org.ssgproject.content_profile_anssi_np_nt28_high";
constexpr const char* kPlatform = "<xccdf-1.2:platform idref=\"cpe:/o:debian:debian_linux:11\"/>";
constexpr const char* kRulePrefix = "xccdf_org.ssgproject.content_rule_";

struct Rule {
    const char* rule;
    const char* test;  // its configuration test
};

const Rule kRules[] = {
    {"sshd_disable_root_login", "test_sshd_disable_root_login"},
    {"sshd_disable_x11_forwarding", "test_sshd_disable_x11_forwarding"},
    {"sshd_set_max_auth_tries", "test_sshd_max_auth_tries"},
    {"sshd_enable_pubkey_auth", "test_sshd_enable_pubkey_auth"},
    {"selinux_state", "test_etc_selinux_config"},
};

std::string rootsDirectory() {
    const char* configured = std::getenv("ZU_TEST_ROOTS");
    return configured != nullptr && *configured != '\0' ? configured : ZU_TEST_ROOTS_DIR;
}

// The result of the test of a rule's definition in oscap's OVAL results.
std::string testResult(const std::string& results, const Rule& rule) {
    const std::size_t definition = results.find("<definition definition_id=\"oval:ssg-" + std::string(rule.rule) + ":def:1\"");
    if (definition == std::string::npos) return "missing";
    const std::size_t end = results.find("</definition>", definition);
    const std::size_t test = results.find("test_ref=\"oval:ssg-" + std::string(rule.test) + ":tst:1\"", definition);
    if (test == std::string::npos || test > end) return "missing";
    const std::size_t result = results.find("result=\"", test);
    return results.substr(result + 8, results.find('"', result + 8) - result - 8);
}

// A profile value that oscap used ("4" for the tries), from its XCCDF results.
std::string profileValue(const std::string& results, const std::string& value) {
    const std::string mark = "idref=\"xccdf_org.ssgproject.content_value_" + value + "\">";
    const std::size_t at = results.find(mark);
    return at == std::string::npos ? std::string() : results.substr(at + mark.size(), results.find('<', at) - at - mark.size());
}

// Whether the live answer says the files configure the rule's fact so.
bool configuredSo(const Rule& rule, const ZuJson& sshd, const ZuJson& selinux, const std::string& maxTries) {
    const auto set = [&sshd](const char* name) { return textAt(sshd, std::string("from.") + name) != "default"; };
    const auto value = [&sshd](const char* name) { return textAt(sshd, std::string("settings.") + name); };
    const std::string name = rule.rule;
    if (name == "sshd_disable_root_login") return set("permitrootlogin") && value("permitrootlogin") == "no";
    if (name == "sshd_disable_x11_forwarding") return set("x11forwarding") && value("x11forwarding") == "no";
    if (name == "sshd_enable_pubkey_auth") return set("pubkeyauthentication") && value("pubkeyauthentication") == "yes";
    if (name == "sshd_set_max_auth_tries") {
        return set("maxauthtries") && valueAt(sshd, "settings.maxauthtries").toInt64() <= std::atoll(maxTries.c_str());
    }
    return textAt(selinux, "configured.mode") == "enforcing";
}

struct Variant {
    const char* name;
    const char* file;       // where the settings go, "" for none
    bool replaceOwnLines;   // the file's own lines of those keywords taken out first
    bool comparable;        // the content judges them as sshd does
};

// sshd takes the first value of a keyword; the content wants every line of it to comply,
// and reads only /etc/ssh/sshd_config: the last two are reported, not held to agree.
const Variant kVariants[] = {
    {"as it stands", "", false, true},
    {"the settings in sshd_config instead of its own", "/etc/ssh/sshd_config", true, true},
    {"the settings before sshd_config's own", "/etc/ssh/sshd_config", false, false},
    {"the settings in a drop-in", "/etc/ssh/sshd_config.d/50-hardening.conf", false, false},
};

const char* const kKeywords[] = {"permitrootlogin", "x11forwarding", "maxauthtries", "pubkeyauthentication"};

// The text without its lines of the keywords.
std::string withoutKeywords(const std::string& text) {
    std::string kept;
    for (const auto& line : zu_live::splitLines(text)) {
        const std::vector<std::string> words = zu_live::splitFields(line);
        const std::string keyword = words.empty() ? std::string() : zu_live::toLower(words[0]);
        if (std::find(std::begin(kKeywords), std::end(kKeywords), keyword) == std::end(kKeywords)) kept += line + "\n";
    }
    return kept;
}

const char* const kSettings = "PermitRootLogin no\nX11Forwarding no\nMaxAuthTries 3\nPubkeyAuthentication yes\n";

class OpenScapReference : public ::testing::TestWithParam<const char*> {};

TEST_P(OpenScapReference, TheRulesAgreeWithTheLiveAnswers) {
    const std::string root = rootsDirectory() + "/" + GetParam();
    if (!std::filesystem::exists(root + "/.zu-test-root")) GTEST_SKIP() << "no Debian test root at " << root;
    if (!runningAsRoot()) GTEST_SKIP() << "oscap-chroot and the writable view of the root need root";
    if (!haveProgram("oscap-chroot") || !std::filesystem::exists(kContent)) {
        GTEST_SKIP() << "oscap-chroot (openscap-utils) or Debian's content (ssg-debian) is not installed";
    }
    TempDir work;
    std::string content = readText(kContent);
    const std::size_t platform = content.find(kPlatform);
    ASSERT_NE(platform, std::string::npos) << "the content's platform check is not where it was";
    content.erase(platform, std::char_traits<char>::length(kPlatform));
    writeFile(work.path(), "/ds.xml", content);
    std::string rules;
    for (const auto& rule : kRules) rules += std::string(" --rule ") + kRulePrefix + rule.rule;
    for (const auto& variant : kVariants) {
        const std::string results = work.path() + "/" + std::to_string(&variant - kVariants);
        std::filesystem::create_directories(results);
        const std::string seen = inWritableView(root, [&](const std::string& view) {
            if (*variant.file != '\0') {
                std::string existing = std::filesystem::exists(view + variant.file) ? readText(view + variant.file) : "";
                if (variant.replaceOwnLines) existing = withoutKeywords(existing);
                writeFile(view, variant.file, kSettings + existing);
                writeFile(view, "/etc/selinux/config", "SELINUX=enforcing\nSELINUXTYPE=default\n");
            }
            std::string output;
            runCommand("cd '" + results + "' && oscap-chroot '" + view + "' xccdf eval --profile " + kProfile + rules +
                           " --results '" + results + "/xccdf.xml' --oval-results '" + work.path() + "/ds.xml' 2>&1",
                       output);
            RootGuard guard(view);
            return zu_live::toUtf8(valueAt(invokeProductMethod(2000, kOpenSsh).response, "result.sshd").toString()) + "\n" +
                   zu_live::toUtf8(valueAt(invokeProductMethod(1017, kSelinux).response, "result").toString());
        });
        if (seen.rfind(kSkipPrefix, 0) == 0) GTEST_SKIP() << seen;
        const ZuJson sshd = parseJson(seen.substr(0, seen.find('\n')));
        const ZuJson selinux = parseJson(seen.substr(seen.find('\n') + 1));
        const std::string oval = readText(results + "/ssg-debian11-oval.xml.result.xml");
        const std::string xccdf = readText(results + "/xccdf.xml");
        ASSERT_FALSE(oval.empty()) << "oscap wrote no OVAL results for " << variant.name;
        const std::string maxTries = profileValue(xccdf, "sshd_max_auth_tries_value");
        ASSERT_FALSE(maxTries.empty());
        for (const auto& rule : kRules) {
            const std::string reference = testResult(oval, rule);
            const bool ours = configuredSo(rule, sshd, selinux, maxTries);
            // The agreement, for the record: ROOT VARIANT RULE oscap=RESULT ours=VALUE.
            std::printf("%s, %s, %s: oscap %s, live %s\n", GetParam(), variant.name, rule.rule, reference.c_str(),
                        ours ? "true" : "false");
            const bool sshdRule = std::string(rule.rule).rfind("sshd_", 0) == 0;
            if (variant.comparable || !sshdRule) {
                EXPECT_EQ(reference, ours ? "true" : "false") << GetParam() << ", " << variant.name << ": " << rule.rule;
            } else {
                // sshd's effective values are the settings, whatever the content says.
                EXPECT_TRUE(ours) << GetParam() << ", " << variant.name << ": " << rule.rule;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roots, OpenScapReference, ::testing::Values("bookworm", "trixie"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
