// Every system reader and detection against each fixture root: a Debian server in KVM,
// an Ubuntu laptop on bare metal, Alpine in a container, an Arm guest whose only
// hypervisor trace is its device tree, an Arm board without DMI or hypervisor, and three
// machines with commercial agents and hardening tools (Debian with .deb packages, Debian
// hardened with open-source tools, RHEL with vendors' installers and rpm-only agents).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "zu/zu_api.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

struct RootCase {
    const char* fixture;
    const char* identity;  // nullptr: the machine id is missing or malformed
    const char* domain;
    const char* virtualization;  // "" for none, "?" for unknown, else "type/technology"
    const char* osName;
    const char* osVersion;
    const char* architecture;
    const char* computerType;
    const char* language;       // from the root's own locale setting
    std::vector<int> detected;  // signatures, in catalog order
};

// The identities are systemd's sd_id128_get_machine_app_specific() of the fixtures'
// machine ids for this application.
const RootCase kRoots[] = {
    {"debian-kvm", "8ab2c61d066c443b9e49d16acc925a32", "example.org", "vm/kvm", "Debian GNU/Linux", "12",
     "x86_64", "vm", "de-DE", {12008, 12011}},
    {"ubuntu-laptop", "6342769b6a7c445997cee89d1146b3d1", "", "", "Ubuntu", "22.04", "x86_64", "laptop", "en",
     {12001, 12002, 12005, 12009, 12010}},
    {"alpine-container", nullptr, "", "container/docker", "Alpine Linux", "3.19.1", "x86_64", "container", "en",
     {12004}},
    {"arm-kvm", "6342769b6a7c445997cee89d1146b3d1", "lab.example.net", "vm/kvm", "Debian GNU/Linux", "12",
     "aarch64", "vm", "en", {}},
    {"arm-board", nullptr, "", "", "Debian GNU/Linux", "12 (bookworm)", "aarch64", "unknown", "en", {}},
    {"debian-agents", nullptr, "", "?", "Debian GNU/Linux", "12", "x86_64", "unknown", "en",
     {12015, 12016, 12017, 12019, 12021, 12022, 12024, 12025, 12027, 12028, 12029, 12031, 12034, 12035, 12036}},
    {"debian-hardened", nullptr, "", "?", "Debian GNU/Linux", "12", "x86_64", "unknown", "en",
     {12013, 12037, 12038, 12039, 12040, 12041}},
    {"rhel-agents", nullptr, "", "?", "Red Hat Enterprise Linux", "9.4", "x86_64", "unknown", "en-US",
     {12018, 12020, 12023, 12026, 12030, 12032, 12033}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RootCase. Without it a failure would show the row as raw bytes instead of the fixture's name.
void PrintTo(const RootCase& root, std::ostream* out) { *out << root.fixture; }

class FixtureRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(FixtureRootTest, DeviceIdentity) {
    const RootCase& expected = GetParam();
    FixtureRoot root(expected.fixture);
    // The guard is declared after the fixture whose path it takes. Locals are destroyed in reverse
    // order, so the guard ends first, while the fixture still exists.
    RootGuard guard(root.path());
    const Answer answer = invokeMethod(4);
    // A row without an identity expects the unavailable code together with an error document. The
    // early return also keeps the null pointer out of the string built below.
    if (expected.identity == nullptr) {
        EXPECT_EQ(answer.code, ZU_API_E_UNAVAILABLE);
        EXPECT_TRUE(isErrorDocument(answer)) << zu_live::toUtf8(answer.response.toString());
        return;
    }
    ASSERT_EQ(answer.code, 0);
    EXPECT_EQ(answer.response, parseJson(std::string("{\"result\":{\"device_identity\":\"") + expected.identity + "\"}}"));
}

TEST_P(FixtureRootTest, User) {
    const RootCase& expected = GetParam();
    FixtureRoot root(expected.fixture);
    RootGuard guard(root.path());
    const Answer answer = invokeMethod(6);
    ASSERT_EQ(answer.code, 0) << zu_live::toUtf8(answer.response.toString());
    const bool privileged = processIsPrivileged();
    EXPECT_EQ(answer.response, parseJson("{\"result\":{\"username\":\"" + fixtureUserName() + "\",\"domain\":\"" +
                                         expected.domain + "\",\"protected\":" + (privileged ? "true" : "false") + "}}"));
}

TEST_P(FixtureRootTest, Virtualization) {
    const RootCase& expected = GetParam();
    FixtureRoot root(expected.fixture);
    RootGuard guard(root.path());
    const Answer answer = invokeMethod(30006);
    ASSERT_EQ(answer.code, 0);
    const std::string virtualization = expected.virtualization;
    // Captured without the kernel's views, the root says nothing of the machine.
    if (virtualization == "?") {
        EXPECT_EQ(valueAt(answer.response, "result.is_virtual"), ZuJson());
        EXPECT_EQ(textAt(answer.response, "result.details.unknown"), textAt(answer.response, "result.unknown"));
        EXPECT_EQ(textAt(answer.response, "result.unknown").rfind("nothing below " + root.path() + " says how it runs", 0),
                  0u) << zu_live::toUtf8(answer.response.toString());
        return;
    }
    if (virtualization.empty()) {
        EXPECT_EQ(answer.response, parseJson("{\"result\":{\"is_virtual\":false}}"));
        return;
    }
    const std::size_t slash = virtualization.find('/');
    EXPECT_EQ(answer.response, parseJson("{\"result\":{\"is_virtual\":true,\"details\":{\"type\":\"" +
                                         virtualization.substr(0, slash) + "\",\"technology\":\"" +
                                         virtualization.substr(slash + 1) + "\"}}}"));
}

TEST_P(FixtureRootTest, OperatingSystem) {
    const RootCase& expected = GetParam();
    FixtureRoot root(expected.fixture);
    RootGuard guard(root.path());
    // Below a root the caller's locale says nothing of the machine.
    EnvGuard language("LC_ALL", "fr_CA.UTF-8");
    const Answer answer = invokeMethod(1);
    ASSERT_EQ(answer.code, 0) << zu_live::toUtf8(answer.response.toString());
    EXPECT_EQ(answer.response,
              parseJson(std::string("{\"result\":{\"name\":\"") + expected.osName + "\",\"version\":\"" +
                        expected.osVersion + "\",\"architecture\":\"" + expected.architecture +
                        "\",\"os_type\":\"linux\",\"details\":{\"computer_type\":\"" + expected.computerType +
                        "\",\"os_language\":\"" + expected.language + "\"}}}"));
}

TEST_P(FixtureRootTest, Detection) {
    const RootCase& expected = GetParam();
    FixtureRoot root(expected.fixture);
    RootGuard guard(root.path());
    const Answer answer = invoke(parseJson("{\"method\":0,\"category\":0,\"add_product_methods\":true}"));
    ASSERT_EQ(answer.code, 0) << zu_live::toUtf8(answer.response.toString());
    const ZuJson products = valueAt(answer.response, "result.detected_products");
    // This must hold for arm-kvm and arm-board too, where nothing is detected: the list has to be
    // an empty array, since a missing one would also have size 0 and slip through the loop.
    ASSERT_TRUE(products.isType(JSON_ARRAY_TYPE));
    std::vector<int> signatures;
    for (std::size_t i = 0; i < products.size(); ++i) {
        signatures.push_back(valueAt(products[i], "signature").toInt());
        EXPECT_FALSE(valueAt(products[i], "sig_name").toText().empty());
        // The request sets add_product_methods, so each product must carry these three lists. Only
        // their type is checked, so an empty list passes.
        for (const char* category : {"manageability", "3rdparty", "local"}) {
            EXPECT_TRUE(valueAt(products[i], std::string("methods.") + category).isType(JSON_ARRAY_TYPE))
                << "product " << signatures.back() << " lacks " << category;
        }
    }
    // Comparing vectors checks order and repeats as well as membership, so the signatures in a row
    // must follow catalog order.
    EXPECT_EQ(signatures, expected.detected);
}

INSTANTIATE_TEST_SUITE_P(Roots, FixtureRootTest, ::testing::ValuesIn(kRoots),
                         [](const ::testing::TestParamInfo<RootCase>& param) {
                             std::string name = param.param.fixture;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "debian-kvm" becomes "debian_kvm".
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
