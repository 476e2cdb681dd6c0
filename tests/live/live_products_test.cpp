// Detection and the product methods on fixture roots, the errors of unknown methods and
// signatures, and the shipped catalog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "zu/zu_api.h"
#include "zu_live.h"
#include "packages/package_database.h"
#include "zu_live_catalog.h"
#include "zu_live_root.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// These ids are asked of each product in addition to the ones its catalog entry lists. Detection
// output leaves them out: the first product found on the Debian fixture lists 1000, 1009, 1010,
// 1013, 1008 and 2000, and none of these five. Tests that walk all methods of a product must
// therefore put both lists together.
constexpr int kAlwaysRun[] = {100, 101, 104, 105, 108};

// Gives the whole response as UTF-8 text for failure messages. The JSON values hold wide strings,
// which could not be streamed into a gtest message as they are.
std::string show(const Answer& answer) { return zu_live::toUtf8(answer.response.toString()); }

// Flattens the three lists under "methods" of one detected product into one, category by category.
// An entry with manageability [1000], 3rdparty [1009,1010,1013] and local [1008,2000] gives 1000,
// 1009, 1010, 1013, 1008, 2000. The input has to come from a detection that was asked with
// add_product_methods true, since otherwise the entry has no "methods" to read.
std::vector<int> listedMethods(const ZuJson& product) {
    std::vector<int> ids;
    for (const char* category : {"manageability", "3rdparty", "local"}) {
        const ZuJson list = valueAt(product, std::string("methods.") + category);
        for (std::size_t i = 0; i < list.size(); ++i) ids.push_back(list[i].toInt());
    }
    return ids;
}

// Detection comes first and its output then drives the method calls, so a method that detection
// lists but the library cannot answer on this fixture fails here. The root directory is declared
// before the guard, so the guard is destroyed first, while the directory object still exists. The
// other tests keep the same order.
TEST(LiveDetection, DebianServerDetectsItsTwoInstalledProductsAndAllTheirMethodsAnswer) {
    FixtureRoot root("debian-kvm");
    RootGuard guard(root.path());
    const Answer detection = invoke(parseJson("{\"method\":0,\"category\":0,\"add_product_methods\":true}"));
    ASSERT_EQ(detection.code, 0) << show(detection);
    const ZuJson products = valueAt(detection.response, "result.detected_products");
    // The count is asserted before entries are picked by position. A third product would be a
    // failure too, which is how the two packages that are present but not properly installed are
    // shown to be left out.
    ASSERT_EQ(products.size(), 2u) << show(detection);
    // clamav is only configured, ufw half-configured with a non-executable file: neither counts.
    EXPECT_EQ(valueAt(products, "0"),
              parseJson("{\"signature\":12008,\"sig_name\":\"Fail2Ban\",\"methods\":{\"manageability\":[1000],"
                        "\"3rdparty\":[1009,1010,1013],\"local\":[1008,2000]},\"detected_by\":{\"packages\":"
                        "[\"fail2ban\"],\"executables\":[\"/usr/bin/fail2ban-server\",\"/usr/bin/fail2ban-client\"]}}"));
    // The second entry is checked by its signature and packages only, as the first has already
    // pinned the full shape of an entry. Taking them at positions 0 and 1 also fixes their order,
    // 12008 before 12011.
    EXPECT_EQ(valueAt(products, "1.signature"), ZuJson(12011));
    EXPECT_EQ(valueAt(products, "1.detected_by.packages"), parseJson("[\"openssh-server\"]"));

    // For the product 12008 this makes eleven calls, the five common methods and the six it lists.
    // The expectations do not stop the loop, so one run reports each method that fails, with its
    // id and signature in the message.
    for (std::size_t i = 0; i < products.size(); ++i) {
        const int signature = valueAt(products[i], "signature").toInt();
        std::vector<int> methods(std::begin(kAlwaysRun), std::end(kAlwaysRun));
        for (const int id : listedMethods(products[i])) methods.push_back(id);
        for (const int id : methods) {
            const Answer answer = invokeProductMethod(id, signature);
            EXPECT_EQ(answer.code, 0) << "method " << id << " of " << signature << ": " << show(answer);
            // The type is checked as well as the code, so a call that returned 0 with a null or
            // scalar result would still fail.
            EXPECT_TRUE(valueAt(answer.response, "result").isType(JSON_OBJECT_TYPE)) << show(answer);
        }
    }
}

// The laptop fixture has products of other categories too, as the facts below read from it.
// Comparing the whole list thus checks two things at once: category 2 leaves just the firewall,
// and with add_product_methods false the entry has no "methods" member at all, not even an empty
// one.
TEST(LiveDetection, CategoryAndMethodListsFollowTheRequest) {
    FixtureRoot root("ubuntu-laptop");
    RootGuard guard(root.path());
    const Answer firewalls = invoke(parseJson("{\"method\":0,\"category\":2,\"add_product_methods\":false}"));
    ASSERT_EQ(firewalls.code, 0) << show(firewalls);
    EXPECT_EQ(valueAt(firewalls.response, "result.detected_products"),
              parseJson("[{\"signature\":12002,\"sig_name\":\"Uncomplicated Firewall (ufw)\",\"detected_by\":"
                        "{\"packages\":[\"ufw\"],\"executables\":[\"/usr/sbin/ufw\"]}}]"));
}

// Finding nothing is a success: the code is 0 and the list is present but empty. The entire
// response is compared, so a null list, a missing key or an additional member would fail.
TEST(LiveDetection, NothingInstalledGivesAnEmptyList) {
    TempDir root;
    RootGuard guard(root.path());
    const Answer answer = invoke(parseJson("{\"method\":0,\"category\":0,\"add_product_methods\":true}"));
    ASSERT_EQ(answer.code, 0);
    EXPECT_EQ(answer.response, parseJson("{\"result\":{\"detected_products\":[]}}"));
}

// One row is one call of one method on one fixture, compared at one place of the response. The
// expected value is parsed as JSON, so a string needs its own escaped quotes: "true" stands for a
// boolean, while "\"clamav\"" is a string. Where a row needs the root's path it writes ROOT, which
// the test replaces before parsing.
struct ProductFact {
    const char* fixture;
    int signature;
    int method;
    const char* path;      // in the response
    const char* expected;  // JSON text
};

// What the product methods read from each fixture's files.
const ProductFact kProductFacts[] = {
    // OpenSSH server and Fail2Ban on the Debian server.
    {"debian-kvm", 12011, 100, "result", "{\"version\":\"1:9.2p1-2+deb12u3\",\"source\":\"dpkg\",\"package\":\"openssh-server\","
                                         "\"packages\":[{\"name\":\"openssh-server\",\"version\":\"1:9.2p1-2+deb12u3\","
                                         "\"database\":\"dpkg\"}]}"},
    {"debian-kvm", 12011, 101, "result", "{\"path\":\"/usr/sbin/sshd\",\"executables\":[\"/usr/sbin/sshd\"],"
                                         "\"packages\":[{\"name\":\"openssh-server\",\"files\":[\"/etc/ssh/moduli\","
                                         "\"/lib/systemd/system/ssh.service\",\"/usr/sbin/sshd\"]}]}"},
    {"debian-kvm", 12011, 104, "result", "{\"running\":true,\"processes\":[{\"name\":\"sshd\",\"pid\":412}],"
                                         "\"unchecked\":[],\"watched\":[\"sshd\"]}"},
    {"debian-kvm", 12011, 105, "result", "{\"enabled\":true,\"units\":[{\"unit\":\"ssh.service\",\"state\":\"enabled\","
                                         "\"active\":true,\"wanted_by\":[\"multi-user.target\"]},{\"unit\":\"sshd.service\","
                                         "\"state\":\"alias\",\"active\":true,\"wanted_by\":[\"multi-user.target\"],"
                                         "\"alias_of\":\"ssh.service\"}]}"},
    {"debian-kvm", 12011, 108, "result", "{\"vendor\":\"OpenBSD project\",\"homepage\":\"https://www.openssh.com/\"}"},
    {"debian-kvm", 12011, 1008, "result.units.0.description", "\"OpenBSD Secure Shell server\""},
    {"debian-kvm", 12011, 1008, "result.units.0.path", "\"/lib/systemd/system/ssh.service\""},
    {"debian-kvm", 12011, 1009, "result.files.1.entries", "[\"10-port.conf\"]"},
    // The included file's Port counts; a Port inside a Match block does not.
    {"debian-kvm", 12011, 1022, "result", "{\"ports\":[2222],\"default_port\":false,\"listen_addresses\":[\"0.0.0.0\"],"
                                          "\"sources\":[\"/etc/ssh/sshd_config\",\"/etc/ssh/sshd_config.d/10-port.conf\"]}"},
    {"debian-kvm", 12008, 1000, "result", "{\"protected\":true,\"rule\":\"process\",\"running\":[\"fail2ban-server\"]}"},
    {"debian-kvm", 12008, 1013, "result.jails", "[{\"jail\":\"sshd\",\"banned\":[\"198.51.100.7\"]},"
                                                "{\"jail\":\"recidive\",\"banned\":[\"192.0.2.9\"]}]"},
    {"debian-kvm", 12008, 105, "result.units.0.active", "false"},
    // ufw, AppArmor, cryptsetup, unattended-upgrades and ClamAV on the laptop.
    // Below an image the configured state: ufw.conf's ENABLED=yes, its unit enabled and
    // the input policy DROP.
    {"ubuntu-laptop", 12002, 1004, "result",
     "{\"enabled\":true,\"judged_by\":\"configured\",\"configured\":true,\"active\":null,\"active_unknown\":"
     "\"the loaded ruleset is read on the running system's own root only\",\"source\":\"/etc/ufw/ufw.conf\","
     "\"unit\":{\"unit\":\"ufw.service\",\"state\":\"enabled\",\"active\":false,\"wanted_by\":[\"multi-user.target\"]},"
     "\"logging\":\"low\",\"default_input_policy\":\"DROP\",\"default_output_policy\":\"ACCEPT\","
     "\"default_forward_policy\":\"DROP\"}"},
    {"ubuntu-laptop", 12002, 1000, "result", "{\"protected\":true,\"rule\":\"firewall\"}"},
    {"ubuntu-laptop", 12002, 1007, "result.rules",
     "[{\"action\":\"allow\",\"protocol\":\"tcp\",\"port\":\"22\",\"destination\":\"0.0.0.0/0\",\"source_port\":\"any\","
     "\"source\":\"192.168.1.0/24\",\"direction\":\"in\",\"application\":\"\",\"ipv6\":false},"
     "{\"action\":\"deny\",\"protocol\":\"udp\",\"port\":\"5353\",\"destination\":\"0.0.0.0/0\",\"source_port\":\"any\","
     "\"source\":\"0.0.0.0/0\",\"direction\":\"in\",\"application\":\"\",\"ipv6\":false},"
     "{\"action\":\"allow\",\"protocol\":\"any\",\"port\":\"8080\",\"destination\":\"::/0\",\"source_port\":\"any\","
     "\"source\":\"::/0\",\"direction\":\"in\",\"application\":\"Web%20Server\",\"ipv6\":true}]"},
    // AppArmor as apparmor.service loads it at boot: cupsd with its hat and man with its
    // child enforce, lsb_release complains, firefox is disabled, a dpkg leftover is passed over.
    {"ubuntu-laptop", 12005, 1017, "result",
     "{\"enabled\":true,\"mode\":\"enforce\",\"enforcing\":true,\"judged_by\":\"configured\",\"configured\":"
     "{\"enabled\":true,\"mode\":\"enforce\",\"profiles\":{\"complain\":1,\"enforce\":4},\"disabled_profiles\":1,"
     "\"unit\":{\"unit\":\"apparmor.service\",\"state\":\"enabled\",\"active\":false,\"wanted_by\":[\"sysinit.target\"]},"
     "\"kernel_parameter\":\"\",\"sources\":[]},\"active\":null,\"active_unknown\":\"the loaded policy is read on the "
     "running system's own root only\",\"profiles\":{\"complain\":1,\"enforce\":4}}"},
    {"ubuntu-laptop", 12005, 1000, "result.protected", "true"},
    {"ubuntu-laptop", 12010, 100, "result.version", "\"2:2.4.3-1ubuntu1.2\""},
    {"ubuntu-laptop", 12010, 1012, "result",
     "{\"source\":\"/etc/crypttab\",\"encrypted\":true,\"volumes\":[{\"name\":\"nvme0n1p3_crypt\","
     "\"device\":\"UUID=4f1c2a8e-0d3b-4e6f-9a7c-5b2d1e0f3a4c\",\"key_file\":\"\",\"type\":\"luks\","
     "\"options\":[\"luks\",\"discard\"]},{\"name\":\"swap_crypt\",\"device\":\"/dev/nvme0n1p2\","
     "\"key_file\":\"/dev/urandom\",\"type\":\"plain\",\"options\":[\"swap\",\"plain\",\"cipher=aes-xts-plain64\"]}]}"},
    {"ubuntu-laptop", 12009, 1011, "result", "{\"source\":\"/etc/apt/apt.conf.d/20auto-upgrades\",\"automatic\":true,"
                                             "\"periodic_enable\":\"\",\"update_package_lists\":\"1\","
                                             "\"unattended_upgrade\":\"1\",\"settings\":"
                                             "{\"APT::Periodic::Update-Package-Lists\":\"1\","
                                             "\"APT::Periodic::Unattended-Upgrade\":\"1\"},"
                                             "\"files\":[\"/etc/apt/apt.conf.d/20auto-upgrades\"],\"faults\":[],"
                                             "\"last_run\":{\"source\":\"/var/log/unattended-upgrades/unattended-upgrades.log\","
                                             "\"started\":\"2024-05-01T06:22:40\",\"last_line\":\"2024-05-01T06:22:51\","
                                             "\"failed\":true,\"errors\":[\"Installing the upgrades failed!\","
                                             "\"error message: installArchives() failed\",\"dpkg returned an error! See "
                                             "/var/log/unattended-upgrades/unattended-upgrades-dpkg.log for details\"],"
                                             "\"upgraded\":[\"libcurl4\",\"curl\"]}}"},
    {"ubuntu-laptop", 12001, 100, "result.package", "\"clamav\""},
    {"ubuntu-laptop", 12001, 105, "result.units.0", "{\"unit\":\"clamav-daemon.service\",\"state\":\"masked\","
                                                    "\"active\":false,\"wanted_by\":[]}"},
    {"ubuntu-laptop", 12001, 1000, "result", "{\"protected\":false,\"rule\":\"process\",\"running\":[]}"},
    {"ubuntu-laptop", 12001, 1001, "result.databases.0.readable", "false"},
    {"ubuntu-laptop", 12001, 1001, "result.databases.1.name", "\"daily\""},
    {"ubuntu-laptop", 12001, 1001, "result.databases.1.version", "27263"},
    {"ubuntu-laptop", 12001, 1001, "result.databases.1.built", "\"2024-05-02T07:26:00Z\""},
    {"ubuntu-laptop", 12001, 1001, "result.databases.2", "{\"file\":\"/var/lib/clamav/main.cvd\",\"name\":\"main\","
                                                        "\"readable\":true,\"version\":62,\"signatures\":6647427,"
                                                        "\"functionality_level\":90,\"build_time\":\"16 Sep 2021 08-32 +0000\","
                                                        "\"builder\":\"sigmgr\",\"built\":\"2021-09-16T08:32:00Z\","
                                                        "\"age_days\":0}"},
    {"ubuntu-laptop", 12001, 1003, "result.threats",
     "[{\"time\":\"Thu May  2 09:15:42 2024\",\"path\":\"/home/alice/Downloads/eicar.com\","
     "\"threat\":\"Win.Test.EICAR_HDB-1\"},{\"time\":\"\",\"path\":\"/home/alice/tmp/x y.zip\","
     "\"threat\":\"Eicar-Signature\"}]"},
    {"ubuntu-laptop", 12001, 1011, "result", "{\"source\":\"/etc/clamav/freshclam.conf\",\"automatic\":true,"
                                             "\"checks_per_day\":24,\"mirrors\":[\"db.local.clamav.net\","
                                             "\"database.clamav.net\"],\"updater\":{\"unit\":\"clamav-freshclam.service\","
                                             "\"state\":\"disabled\",\"active\":false,\"wanted_by\":[],\"running\":true}}"},
    // nftables from apk and the nft executable in the container.
    {"alpine-container", 12004, 100, "result.packages", "[{\"name\":\"nftables\",\"version\":\"1.0.9-r1\","
                                                        "\"database\":\"apk\"}]"},
    // Alpine starts nftables with OpenRC, which is not read: whether it is on at boot is
    // not known.
    {"alpine-container", 12004, 1004, "result",
     "{\"enabled\":null,\"judged_by\":\"configured\",\"configured\":null,\"active\":null,\"unknown\":"
     "\"nftables.service is no unit below ROOT: how the system starts it at boot is not read\",\"configured_unknown\":"
     "\"nftables.service is no unit below ROOT: how the system starts it at boot is not read\",\"active_unknown\":"
     "\"the loaded ruleset is read on the running system's own root only\",\"unit\":{\"unit\":\"nftables.service\","
     "\"state\":\"not-found\",\"active\":false,\"wanted_by\":[]},\"source\":\"/etc/nftables.conf\"}"},
    {"alpine-container", 12004, 1000, "result.protected", "null"},
    {"alpine-container", 12004, 1007, "result",
     "{\"source\":\"/etc/nftables.conf\",\"tables\":[{\"family\":\"inet\",\"name\":\"filter\",\"chains\":["
     "{\"name\":\"input\",\"hook\":\"input\",\"policy\":\"drop\",\"rules\":[\"ct state established,related accept\","
     "\"iif \\\"lo\\\" accept\",\"tcp dport 22 accept\"]},{\"name\":\"forward\",\"hook\":\"forward\","
     "\"policy\":\"drop\",\"rules\":[]}]}],\"includes\":[\"/etc/nftables.d/*.nft\"]}"},
};

// gtest looks this up by the type of its argument, so it has to stay in the namespace of
// ProductFact. Without it a failing case would be described by the raw bytes of the struct, which
// are mostly pointers.
void PrintTo(const ProductFact& fact, std::ostream* out) {
    *out << fact.fixture << " signature " << fact.signature << " method " << fact.method << " at " << fact.path;
}

// The class adds nothing of its own. It exists to give the parameterised test its row type and a
// suite name to instantiate.
class ProductFactTest : public ::testing::TestWithParam<ProductFact> {};

// Each row gets its own root and its own call, even where several rows read the same response. A
// row can then be run alone and does not depend on what an earlier one left in the directory.
TEST_P(ProductFactTest, ReadsTheFixture) {
    const ProductFact& fact = GetParam();
    FixtureRoot root(fact.fixture);
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(fact.method, fact.signature);
    ASSERT_EQ(answer.code, 0) << show(answer);
    // The comparison covers just the part of the response at the row's path. A path may go through
    // arrays by position, so "result.databases.1.version" also depends on the order in which the
    // databases are listed.
    ZuJson actual = valueAt(answer.response, fact.path);
    // A database's age depends on today: at least its age when the fixture was made.
    if (actual.contains(L"age_days")) {
        // The bound is worked out from two fixed times in seconds: 1631781120 is the build time
        // 2021-09-16T08:32:00Z in the expected text, and 1714600000 is 2024-05-01T21:46:40Z. The
        // difference of 82818880 seconds divided by 86400 is 958 whole days. The check needs a
        // machine clock that is not set before the second time.
        const std::int64_t age = valueAt(actual, "age_days").toInt64();
        EXPECT_GE(age, (1714600000 - 1631781120) / 86400);
        // Once the bound has been checked, the age is overwritten with 0, the value the expected
        // text carries, so that the remaining members can be compared exactly. A new row that
        // picks an object with this key has to write 0 there as well.
        actual.put(L"age_days", ZuJson(0));
    }
    // "ROOT" in the expected text stands for where the fixture's copy is.
    std::string expected = fact.expected;
    // Each occurrence is replaced, since a row may hold it more than once: the firewall row of the
    // container has it in both "unknown" and "configured_unknown". The search starts from the
    // beginning again after each replacement, so it relies on the root's path not containing ROOT
    // itself. The path goes into JSON text unescaped, so it must also be free of quotes and
    // backslashes.
    for (std::size_t at; (at = expected.find("ROOT")) != std::string::npos;) expected.replace(at, 4, root.path());
    EXPECT_EQ(actual, parseJson(expected)) << show(answer);
}

// The third argument builds the name of each case from its row. The first row becomes
// debian_kvm_12011_100_0.
INSTANTIATE_TEST_SUITE_P(Facts, ProductFactTest, ::testing::ValuesIn(kProductFacts),
                         [](const ::testing::TestParamInfo<ProductFact>& param) {
                             // The index at the end keeps the names distinct, which gtest
                             // requires. Fixture, signature and method alone would not do, because
                             // several rows call the same method and differ only in the path they
                             // look at.
                             std::string name = std::string(param.param.fixture) + "_" +
                                                std::to_string(param.param.signature) + "_" +
                                                std::to_string(param.param.method) + "_" + std::to_string(param.index);
                             // gtest accepts letters, digits and underscores in the name of a
                             // case, and the fixture names contain dashes.
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// On this fixture the package of 12001 has left its configuration behind but is not installed.
// That entry must not supply a version, and the answer is that the version is unavailable, not an
// empty string with a code of 0.
TEST(LiveProductMethods, AProductThatIsNotInstalledHasNoVersion) {
    FixtureRoot root("debian-kvm");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(100, 12001);
    EXPECT_EQ(answer.code, ZU_API_E_UNAVAILABLE);
    EXPECT_TRUE(isErrorDocument(answer)) << show(answer);
}

// The only Port in the file stands in a comment, so reading 2022 would mean that comments are
// taken for settings. With no Port left the answer is 22, and default_port tells a caller that
// this number was not found in a file.
TEST(LiveProductMethods, SshdWithoutPortListensOnTheDefault) {
    TempDir root;
    writeFile(root.path(), "/etc/ssh/sshd_config", "PermitRootLogin no\n# Port 2022\n");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(1022, 12011);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.ports"), parseJson("[22]"));
    EXPECT_EQ(valueAt(answer.response, "result.default_port"), ZuJson(true));
}

// The two products show two ways to the same field. The first report has a start and an end time,
// and the end, 22:03:17, is the one expected, in the report's own notation and without a time
// zone. The second log holds no time at all, so the time the file was last changed is used and is
// written as UTC with a Z.
TEST(LiveProductMethods, LastScanTimeFromAReportKeyOrTheLogsChangeTime) {
    TempDir root;
    writeFile(root.path(), "/var/log/lynis-report.dat",
              "report_version_major=1\nreport_datetime_start=2024-05-01 22:00:01\n"
              "report_datetime_end=2024-05-01 22:03:17\n");
    writeFile(root.path(), "/var/log/rkhunter.log", "[ Rootkit Hunter version 1.4.6 ]\n");
    const std::string log = root.path() + "/var/log/rkhunter.log";
    // utimensat takes the access time first and the modification time second, and both are set to
    // the same value. 1714600000 seconds is 2024-05-01T21:46:40Z, the text expected below. This
    // has to follow the writing of the log, because a later write would move its modification time
    // to the present.
    struct timespec times[2] = {{1714600000, 0}, {1714600000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
    RootGuard guard(root.path());
    const Answer lynis = invokeProductMethod(1002, 12014);
    ASSERT_EQ(lynis.code, 0) << show(lynis);
    EXPECT_EQ(valueAt(lynis.response, "result.last_scan"), parseJson("\"2024-05-01 22:03:17\""));
    const Answer rkhunter = invokeProductMethod(1002, 12012);
    ASSERT_EQ(rkhunter.code, 0) << show(rkhunter);
    EXPECT_EQ(valueAt(rkhunter.response, "result.last_scan"), parseJson("\"2024-05-01T21:46:40Z\""));
}

// Definitions databases are hundreds of megabytes, executables megabytes: the readers that
// need only a file's head read it whatever the file's length.
TEST(LiveProductMethods, HeadersOfLargeFilesAreReadWhateverTheirLength) {
    TempDir root;
    // The fields are separated by colons, and the version expected below, 27263, follows the build
    // date. The time in that date is written 07-26 with a dash, so it does not add a separator.
    const std::string header = "ClamAV-VDB:02 May 2024 07-26 +0000:27263:2059522:90:abc:sig:raynman:1714634760";
    // The header is filled up with blanks to 512 bytes, where the body begins. 9u << 20 is
    // 9437184, so 9 MiB follow it, enough to exceed a limit of some megabytes on whole files.
    writeFile(root.path(), "/var/lib/clamav/daily.cld",
              header + std::string(512 - header.size(), ' ') + std::string(9u << 20, 'x'));
    // The literal is split after \x7f because E is a hexadecimal digit: written together, the
    // escape would run on and take it in. The two bytes after ELF say 64 bits and little-endian.
    std::string shell("\x7f" "ELF\x02\x01", 6);
    // Six bytes are there already and twelve more follow, so the next two land at offset 18, where
    // ELF keeps the machine type. Read as little-endian they give 0xb7, which is AArch64. The
    // braces make a string of exactly two characters, so the zero byte is kept.
    shell += std::string(12, '\0') + std::string{'\xb7', '\0'} + std::string(9u << 20, '\0');
    writeFile(root.path(), "/bin/sh", shell, 0755);
    writeFile(root.path(), "/etc/os-release", "NAME=Debian\nVERSION_ID=12\n");
    RootGuard guard(root.path());
    const Answer definitions = invokeProductMethod(1001, 12001);
    ASSERT_EQ(definitions.code, 0) << show(definitions);
    EXPECT_EQ(valueAt(definitions.response, "result.databases.0.version"), ZuJson(27263)) << show(definitions);
    // No other executable was written to this root, so the architecture can come only from the
    // head of /bin/sh. It is not the machine the test runs on, unless that happens to be the same
    // kind.
    const Answer os = invokeMethod(1);
    ASSERT_EQ(os.code, 0) << show(os);
    EXPECT_EQ(valueAt(os.response, "result.architecture"), ZuJson(L"aarch64")) << show(os);
}

// One of the cron jobs is present and the next is not, and both are listed, with "exists" telling
// them apart. The switches from the defaults file are handed on as the strings "true" and "false"
// without their shell quotes. They are not turned into booleans.
TEST(LiveProductMethods, ScanScheduleFromCronJobsAndTheirSwitch) {
    TempDir root;
    writeFile(root.path(), "/etc/cron.daily/rkhunter", "#!/bin/sh\n", 0755);
    writeFile(root.path(), "/etc/default/rkhunter", "CRON_DAILY_RUN=\"true\"\nCRON_DB_UPDATE=\"false\"\n");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(1006, 12012);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.cron.0.exists"), ZuJson(true));
    EXPECT_EQ(valueAt(answer.response, "result.cron.1.exists"), ZuJson(false));
    EXPECT_EQ(valueAt(answer.response, "result.settings"),
              parseJson("{\"CRON_DAILY_RUN\":\"true\",\"CRON_DB_UPDATE\":\"false\"}"));
}

// The root holds all that would normally make this firewall count as on: a unit, the link that
// enables it and a running daemon. The zone's target is then the one thing left that can turn the
// protection to false.
TEST(LiveProductMethods, FirewalldZonesAndState) {
    TempDir root;
    writeFile(root.path(), "/etc/firewalld/firewalld.conf", "DefaultZone=internal\n");
    // The zone mixes both kinds of quotes and puts protocol before port, so attributes have to be
    // found by name and not by place. The port is joined to "8443/tcp". The http service stands
    // inside a rule, which limits it to a source address, so it must not appear among the services
    // of the zone.
    writeFile(root.path(), "/usr/lib/firewalld/zones/internal.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<zone target=\"ACCEPT\">\n  <short>Internal</short>\n"
              "  <service name=\"ssh\"/>\n  <service name='mdns'/>\n  <port protocol=\"tcp\" port=\"8443\"/>\n"
              "  <rule family=\"ipv4\">\n    <source address=\"10.0.0.0/8\"/>\n    <service name=\"http\"/>\n"
              "    <accept/>\n  </rule>\n</zone>\n");
    writeFile(root.path(), "/lib/systemd/system/firewalld.service", "[Unit]\nDescription=firewalld\n[Install]\nWantedBy=multi-user.target\n");
    makeLink(root.path(), "/etc/systemd/system/multi-user.target.wants/firewalld.service",
             "/lib/systemd/system/firewalld.service");
    // A numbered directory with a comm file is enough for this root to have a process table in
    // which the daemon runs. No real process is involved.
    writeFile(root.path(), "/proc/77/comm", "firewalld\n");
    RootGuard guard(root.path());
    const Answer rules = invokeProductMethod(1007, 12003);
    ASSERT_EQ(rules.code, 0) << show(rules);
    EXPECT_EQ(valueAt(rules.response, "result"),
              parseJson("{\"default_zone\":\"internal\",\"zones\":[{\"zone\":\"internal\",\"source\":"
                        "\"/usr/lib/firewalld/zones/internal.xml\",\"target\":\"ACCEPT\",\"services\":[\"ssh\",\"mdns\"],"
                        "\"ports\":[\"8443/tcp\"]}]}"));
    // A zone whose target accepts lets everything in: firewalld is not on, however its
    // daemon runs.
    const Answer state = invokeProductMethod(1000, 12003);
    ASSERT_EQ(state.code, 0) << show(state);
    EXPECT_EQ(valueAt(state.response, "result.protected"), ZuJson(false));
}

// Files are chosen by the .rules ending, which leaves README out, and are listed in the order of
// their names. Within a file the comment and the blank line are dropped, while control lines such
// as -D and -b 8192 are kept as rules.
TEST(LiveProductMethods, AuditRulesPerFile) {
    TempDir root;
    writeFile(root.path(), "/etc/audit/rules.d/10-base.rules", "## base\n-D\n-b 8192\n");
    writeFile(root.path(), "/etc/audit/rules.d/50-identity.rules", "-w /etc/passwd -p wa -k identity\n\n");
    writeFile(root.path(), "/etc/audit/rules.d/README", "not rules\n");
    RootGuard guard(root.path());
    const Answer answer = invokeProductMethod(1023, 12007);
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.files"),
              parseJson("[{\"path\":\"/etc/audit/rules.d/10-base.rules\",\"rules\":[\"-D\",\"-b 8192\"]},"
                        "{\"path\":\"/etc/audit/rules.d/50-identity.rules\",\"rules\":"
                        "[\"-w /etc/passwd -p wa -k identity\"]}]"));
}

// The code matters as much as the failure: a request that is malformed or names an unknown
// signature is told apart from a well-formed one that has no answer.
struct BadRequest {
    const char* input;
    std::int32_t code;
};

// A missing signature, one given as a string and one that no product has all give
// ZU_API_E_REQUEST, even though method 1004 itself exists. Method 1022 is answered for the
// signature 12011 above, but 12002 does not list it. Having a reader is thus not enough: the
// product's entry decides whether the method may be asked.
const BadRequest kBadRequests[] = {
    {"{\"method\":42}", ZU_API_E_UNANSWERED},
    {"{\"method\":1004,\"signature\":99999}", ZU_API_E_REQUEST},
    {"{\"method\":1004}", ZU_API_E_REQUEST},
    {"{\"method\":100,\"signature\":\"12001\"}", ZU_API_E_REQUEST},
    // Methods that ClamAV's catalog entry does not list, one of them without any reader.
    {"{\"method\":1013,\"signature\":12001}", ZU_API_E_UNANSWERED},
    {"{\"method\":1005,\"signature\":12001}", ZU_API_E_UNANSWERED},
    {"{\"method\":1022,\"signature\":12002}", ZU_API_E_UNANSWERED},
    {"{}", ZU_API_E_REQUEST},
    {"{\"method\":\"4\"}", ZU_API_E_REQUEST},
};

// All requests run against the same root, one after the other. Each must return its code and also
// a proper error document, so that a caller who looks only at the response still learns of the
// failure.
TEST(LiveErrors, UnknownMethodsAndSignaturesAnswerWithAnErrorDocument) {
    FixtureRoot root("debian-kvm");
    RootGuard guard(root.path());
    for (const BadRequest& request : kBadRequests) {
        const Answer answer = invoke(parseJson(request.input));
        EXPECT_EQ(answer.code, request.code) << request.input;
        EXPECT_TRUE(isErrorDocument(answer)) << request.input << " -> " << show(answer);
    }
}

// On success the response is the config object itself, without a "result" around it. The refused
// setups are one without the key, one with a number, one with an array, and one that is not an
// object at the top.
TEST(LiveSetup, AnswersTheConfigObjectOrRefusesTheSetup) {
    ZuJson response;
    EXPECT_EQ(zuLiveSetup(parseJson("{\"config\":{\"enable_pretty_print\":true}}"), response), 0);
    EXPECT_EQ(response, parseJson("{\"enable_pretty_print\":true}"));
    for (const char* setup : {"{}", "{\"config\":5}", "{\"config\":[]}", "[1]"}) {
        // The setup function is called directly here, so code and response are put together by
        // hand into the form that isErrorDocument takes. A new Answer in each round keeps the
        // response of one setup from being mistaken for that of the next.
        Answer answer;
        answer.code = zuLiveSetup(parseJson(setup), answer.response);
        EXPECT_EQ(answer.code, ZU_API_E_REQUEST) << setup;
        EXPECT_TRUE(isErrorDocument(answer)) << setup << " -> " << show(answer);
    }
}

// Every method the shipped catalog lists has a reader: on a root without any of the
// products' files it answers, or says what it could not read, but never that it has no
// answer.
TEST(LiveCatalog, EveryListedMethodOfTheShippedCatalogHasAReader) {
    // This catalog serves as the list of what to ask for. It is not handed to invokeProductMethod,
    // which is given just the two numbers.
    zu_live::Catalog catalog;
    std::string failure;
    ASSERT_TRUE(zu_live::loadCatalog(std::string(ZU_TEST_SOURCE_DIR) + "/../../data/catalog.json", catalog, failure))
        << failure;
    // Without this an empty catalog would let the loop below finish with nothing checked, and the
    // test would pass.
    ASSERT_FALSE(catalog.products.empty());
    TempDir root;
    RootGuard guard(root.path());
    for (const auto& product : catalog.products) {
        std::vector<int> methods(std::begin(kAlwaysRun), std::end(kAlwaysRun));
        methods.insert(methods.end(), product.listedMethods.begin(), product.listedMethods.end());
        for (const int id : methods) {
            const Answer answer = invokeProductMethod(id, product.signature);
            // A code of 0 or more counts as an answer, whatever it says about the empty root.
            // Among the failures only ZU_API_E_UNAVAILABLE is accepted, so a listed method without
            // a reader, which gives ZU_API_E_UNANSWERED, fails here with its product and id.
            if (answer.code >= 0) continue;
            EXPECT_EQ(answer.code, ZU_API_E_UNAVAILABLE) << product.sigName << " method " << id << ": " << show(answer);
            EXPECT_TRUE(isErrorDocument(answer)) << show(answer);
        }
    }
}

TEST(LiveCatalog, TheBuildTreeCopyIsFoundBesideTheLibraries) {
    // The copy is compared with its source as text. A catalog edited in the source tree but not
    // copied again by the build would otherwise be tested in its older state.
    const std::string copy = std::string(ZU_TEST_BIN_DIR) + "/../share/zucollector/catalog.json";
    EXPECT_EQ(readText(copy), readText(std::string(ZU_TEST_SOURCE_DIR) + "/../../data/catalog.json"));
    // An empty value takes the place of a configured catalog path for the length of this test. The
    // detection below can then succeed only if the library finds a catalog by itself.
    SettingGuard noCatalog(L"product_catalog", ZuJson());
    FixtureRoot root("alpine-container");
    RootGuard guard(root.path());
    // Category and add_product_methods are both left out, so this also shows that a detection
    // request needs nothing but its method.
    const Answer answer = invoke(parseJson("{\"method\":0}"));
    ASSERT_EQ(answer.code, 0) << show(answer);
    EXPECT_EQ(valueAt(answer.response, "result.detected_products.0.signature"), ZuJson(12004));
}

// The catalog's text is read by the rules of the framework's JSON values: the last of a
// repeated key, numbers as ZuJson reads them, its limits of depth and encoding.
TEST(LiveCatalog, ItsTextIsReadByTheRulesOfTheFrameworksJson) {
    // Makes a catalog of one product, with the given text placed after the product's own members.
    // A key repeated in that text comes last and should win: a second sig_name "B" replaces "A".
    // The text must begin with a comma or be empty. Some cases cut the first or last brace off the
    // result to add members to the root object.
    const auto product = [](const std::string& members) {
        return "{\"products\":[{\"signature\":1,\"id\":\"a\",\"sig_name\":\"A\"" + members + "}]}";
    };
    // The root object, "products" and the product are three levels.
    const std::string nested997 = std::string(997, '[') + std::string(997, ']');
    // Together with the three levels around them, 997 arrays reach a depth of 1000, which is still
    // read, and 998 reach 1001, which is refused. The pair holds the limit from both sides.
    const std::string nested998 = std::string(998, '[') + std::string(998, ']');
    // 1.7976931348623157e308 written out in full: finite, but more digits than RapidJSON's
    // own conversion takes. Whether the framework's parser reads it depends on the
    // processor's rounding of RapidJSON's digit loop (it does on x86-64, not on Arm), so
    // the case only asks for the framework's answer.
    const std::string nearMaximum = "179769313486231570814527423731704356798070567525844996598917476803157260780028538760"
                                    "589558632766878171540458953514382464234321326889464182768467546703537516986049910576"
                                    "551282076245490090389328944075868508455133942304583236903222948165808559332123348274"
                                    "797826204144723168738177180919299881250404026184124858368.0";
    // The expected text of a readable case is the sig_name, the category name and the methods with
    // a blank between them, so an empty category shows as two blanks. For a refused one it is the
    // fault, which tells two stages apart: text that "is not valid JSON", and text that is valid
    // but "is not usable" as a catalog.
    const struct {
        const char* name;
        // This has to be a string that knows its length, because the "nul" case ends in a zero
        // byte. As a plain pointer it would be cut off there and look the same as the "plain"
        // case.
        std::string text;
        const char* expected;  // the sig_name, category name and methods read, or the fault;
                               // null: whatever the framework's parser says
    } cases[] = {
        {"plain", product(""), "A  {\"manageability\":[],\"3rdparty\":[],\"local\":[]}"},
        {"last_of_a_repeated_key", product(",\"sig_name\":\"B\",\"methods\":{\"local\":[1],\"local\":[2]}"),
         "B  {\"manageability\":[],\"3rdparty\":[],\"local\":[2]}"},
        {"repeated_products", "{\"products\":3," + product("").substr(1), "A  {\"manageability\":[],\"3rdparty\":[],\"local\":[]}"},
        {"categories_after_products", product(",\"category\":2").substr(0, product(",\"category\":2").size() - 1) +
                                          ",\"categories\":{\"2\":\"firewall\"}}",
         "A firewall {\"manageability\":[],\"3rdparty\":[],\"local\":[]}"},
        {"escapes", product(",\"sig_name\":\"\\u00e9\\ud83d\\ude00\""),
         "\xc3\xa9\xf0\x9f\x98\x80  {\"manageability\":[],\"3rdparty\":[],\"local\":[]}"},
        {"empty_or_scalar_method_lists", product(",\"methods\":{\"local\":{},\"3rdparty\":\"1009\",\"manageability\":7}"),
         "A  {\"manageability\":[],\"3rdparty\":[],\"local\":[]}"},
        {"object_as_method_list", product(",\"methods\":{\"local\":{\"x\":1}}"), "is not usable: a method id of A is not an integer"},
        {"real_method_id", product(",\"methods\":{\"local\":[1000.0]}"), "is not usable: a method id of A is not an integer"},
        {"real_signature", "{\"products\":[{\"signature\":1.0,\"id\":\"a\",\"sig_name\":\"A\"}]}",
         "is not usable: a product has no positive integer \"signature\""},
        {"signature_beyond_32_bits", "{\"products\":[{\"signature\":4294967297,\"id\":\"a\",\"sig_name\":\"A\"}]}",
         "is not usable: a product has no positive integer \"signature\""},
        {"long_finite_real", product(",\"size\":" + nearMaximum), nullptr},
        {"real_beyond_range", product(",\"size\":1e400"), "is not valid JSON"},
        {"depth_1000", product(",\"x\":" + nested997), "A  {\"manageability\":[],\"3rdparty\":[],\"local\":[]}"},
        {"depth_1001", product(",\"x\":" + nested998), "is not valid JSON"},
        {"nul", product("") + std::string(1, '\0'), "is not valid JSON"},
        {"encoded_surrogate", product(",\"vendor\":\"\xed\xa0\x80\""), "is not valid JSON"},
        {"overlong", product(",\"vendor\":\"\xc0\xaf\""), "is not valid JSON"},
        {"ends_inside_a_sequence", "{\"products\":[],\"x\":\"\xf0", "is not valid JSON"},
    };
    for (const auto& c : cases) {
        zu_live::Catalog catalog;
        std::string fault;
        std::string read;
        // Catalog and fault are new in each round, so what one case filled in cannot show up in
        // the next. A refused text is compared by its fault, a readable one by what was read from
        // it.
        if (zu_live::parseCatalog(c.text, catalog, fault)) {
            // The size is asserted because front() on an empty vector is undefined. This also ends
            // the whole test at that case, unlike the expectations below.
            ASSERT_EQ(catalog.products.size(), 1u) << c.name;
            const zu_live::Product& first = catalog.products.front();
            read = first.sigName + " " + first.categoryName + " " + zu_live::toUtf8(first.methods.toString());
        } else {
            read = fault;
        }
        if (c.expected != nullptr) {
            EXPECT_EQ(read, c.expected) << c.name;
        }
        ZuJson tree;
        // The same text goes to the framework's parser, and both must agree on whether it is JSON
        // at all. For "real_signature" the framework accepts the text and the fault is "is not
        // usable", so both sides are true. In the case without an expected text this is the one
        // check: either outcome passes, as long as the two are the same.
        EXPECT_EQ(ZuJsonFactory::createFromUtf8(c.text, tree) == ZU_JSON_OK, read != "is not valid JSON") << c.name;
    }
}

// The names of all products are gathered into one collection, where "q" appears once though two
// products have it. The number 7 in a list and a "packages" that is a string and no array add
// nothing, and neither makes the catalog unusable.
TEST(LiveCatalog, ItsPackageNamesAreThoseOfAllItsProducts) {
    zu_live::Catalog catalog;
    std::string fault;
    ASSERT_TRUE(zu_live::parseCatalog(
        "{\"products\":[{\"signature\":1,\"id\":\"a\",\"sig_name\":\"A\",\"packages\":[\"p\",\"q\"]},"
        "{\"signature\":2,\"id\":\"b\",\"sig_name\":\"B\",\"packages\":[\"q\",\"r\",7]},"
        "{\"signature\":3,\"id\":\"c\",\"sig_name\":\"C\",\"packages\":\"s\"}]}",
        catalog, fault))
        << fault;
    EXPECT_EQ(catalog.packageNames, (zu_live::PackageNames{"p", "q", "r"}));
}

// A package database read for some names is not taken for another set of names: what is
// kept depends on the names it was read for.
TEST(LivePackageDatabase, WhatIsReadForSomeNamesIsNotTakenForOthers) {
    // The fixture is read where it lies in the source tree and is not copied first, since this
    // test writes nothing below the root.
    const zu_live::SystemRoot root(std::string(ZU_TEST_SOURCE_DIR) + "/fixtures/debian-kvm");
    const zu_live::PackageNames ssh = {"openssh-server"};
    const zu_live::PackageNames fail2ban = {"fail2ban"};
    // The second pass is the one that matters for what has been kept. Its first request, for one
    // name, comes after the full read of the first pass, so if that full result were handed out
    // again, fail2ban would be found where it must be missing.
    for (int pass = 0; pass < 2; ++pass) {
        const auto forSsh = zu_live::PackageDatabase::read(root, &ssh);
        EXPECT_NE(forSsh->find("openssh-server"), nullptr);
        EXPECT_EQ(forSsh->find("fail2ban"), nullptr);
        const auto forFail2ban = zu_live::PackageDatabase::read(root, &fail2ban);
        EXPECT_NE(forFail2ban->find("fail2ban"), nullptr);
        EXPECT_EQ(forFail2ban->find("openssh-server"), nullptr);
        // A null pointer in place of the names means no restriction. base-files is in neither of
        // the two sets above, so finding it shows that this result was not put together from the
        // two narrower ones.
        const auto every = zu_live::PackageDatabase::read(root, nullptr);
        EXPECT_NE(every->find("fail2ban"), nullptr);
        EXPECT_NE(every->find("base-files"), nullptr);
    }
}

// The fault is searched for within the error message, so a row gives just the words that set its
// fault apart from the others.
struct BadCatalog {
    const char* text;
    const char* fault;  // part of the message
};

// One bad product is enough to refuse a catalog as a whole. In the row with the repeated signature
// the first product is complete and valid, and still nothing may be answered from it.
const BadCatalog kBadCatalogs[] = {
    {"not json", "not valid JSON"},
    {"{\"items\":[]}", "no array \"products\""},
    {"{\"products\":[{\"id\":\"a\",\"sig_name\":\"A\"}]}", "signature"},
    {"{\"products\":[{\"signature\":1,\"id\":\"a\"}]}", "sig_name"},
    {"{\"products\":[{\"signature\":1,\"id\":\"a\",\"sig_name\":\"A\"},{\"signature\":1,\"id\":\"b\",\"sig_name\":\"B\"}]}",
     "appears twice"},
    {"{\"products\":[{\"signature\":1,\"id\":\"a\",\"sig_name\":\"A\",\"methods\":{\"local\":[\"2000\"]}}]}",
     "not an integer"},
};

TEST(LiveCatalog, AnUnusableCatalogMakesDetectionAndProductMethodsUnavailable) {
    TempDir dir;
    RootGuard guard(dir.path());
    {
        // The block ends the life of this setting before the loop sets its own. The message has to
        // name the path, so that a user can see which file was looked for.
        SettingGuard missing(L"product_catalog", ZuJson(L"/nonexistent/catalog.json"));
        const Answer answer = invoke(parseJson("{\"method\":0}"));
        EXPECT_EQ(answer.code, ZU_API_E_UNAVAILABLE);
        EXPECT_NE(textAt(answer.response, "error.message").find("/nonexistent/catalog.json"), std::string::npos);
    }
    for (const BadCatalog& bad : kBadCatalogs) {
        // The same file gets new text in each round while its path stays the same. The fault
        // expected differs from row to row, so what is reported must come from the text that is in
        // the file now.
        writeFile(dir.path(), "/catalog.json", bad.text);
        SettingGuard catalog(L"product_catalog", ZuJson::fromString(zu_live::toWide(dir.path() + "/catalog.json")));
        // The second request asks for signature 1, which several of the bad catalogs do contain.
        // It must be refused for the catalog's fault and not be answered from the part that could
        // be read.
        for (const char* request : {"{\"method\":0}", "{\"method\":108,\"signature\":1}"}) {
            const Answer answer = invoke(parseJson(request));
            EXPECT_EQ(answer.code, ZU_API_E_UNAVAILABLE) << bad.text;
            EXPECT_TRUE(isErrorDocument(answer)) << show(answer);
            EXPECT_NE(textAt(answer.response, "error.message").find(bad.fault), std::string::npos)
                << bad.text << " -> " << show(answer);
        }
    }
}

// Without a process table only the daemons' running states are unknown: freshclam's
// settings and unit (1011) and firewalld's unit and zone (1004) are still answered, and an
// enabled unit decides what does not need the daemon's state.
TEST(LiveProcessTable, WithoutOneOnlyTheRunningStatesAreUnknown) {
    // The [Install] section says where the unit would be linked, but does not enable it. Without
    // the link made below, the same text gives the state "disabled".
    constexpr const char* kEnabledUnit = "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n";
    // Both rounds leave the daemons' running state unknown and differ only in whether the units
    // are linked. This shows for which answers the unit alone is enough.
    for (const bool enabled : {true, false}) {
        TempDir root;
        writeFile(root.path(), "/etc/clamav/freshclam.conf", "Checks 24\nDatabaseMirror database.clamav.net\n");
        writeFile(root.path(), "/etc/firewalld/firewalld.conf", "DefaultZone=home\n");
        writeFile(root.path(), "/lib/systemd/system/clamav-freshclam.service", kEnabledUnit);
        writeFile(root.path(), "/lib/systemd/system/firewalld.service", kEnabledUnit);
        if (enabled) {
            for (const char* unit : {"clamav-freshclam.service", "firewalld.service"}) {
                makeLink(root.path(), std::string("/etc/systemd/system/multi-user.target.wants/") + unit,
                         std::string("/lib/systemd/system/") + unit);
            }
        }
        RootGuard guard(root.path());
        // The text carries its own quotes because it is compared with a JSON string written out by
        // toString, which puts quotes around the value.
        const std::string why = "\"no process table in " + root.path() + "/proc\"";
        const Answer updates = invokeProductMethod(1011, 12001);
        ASSERT_EQ(updates.code, 0) << show(updates);
        EXPECT_EQ(valueAt(updates.response, "result.checks_per_day"), ZuJson(24));
        EXPECT_EQ(valueAt(updates.response, "result.updater.running"), ZuJson());
        // Updates are automatic if the unit is enabled or the daemon runs. An enabled unit settles
        // that as true without knowing the daemon's state. With the unit disabled everything hangs
        // on the unknown state, so the answer is null and not false.
        EXPECT_EQ(valueAt(updates.response, "result.automatic"), enabled ? ZuJson(true) : ZuJson()) << show(updates);
        EXPECT_EQ(zu_live::toUtf8(valueAt(updates.response, "result.unknown").toString()), why);
        const Answer firewall = invokeProductMethod(1004, 12003);
        ASSERT_EQ(firewall.code, 0) << show(firewall);
        EXPECT_EQ(textAt(firewall.response, "result.default_zone"), "home");
        EXPECT_EQ(textAt(firewall.response, "result.unit.state"), enabled ? "enabled" : "disabled");
        // Here it is the other way round, since the firewall needs its unit enabled and more
        // besides. A disabled unit settles the answer as false, while an enabled one leaves it
        // open as long as the daemon's state is unknown.
        EXPECT_EQ(valueAt(firewall.response, "result.enabled"), enabled ? ZuJson() : ZuJson(false)) << show(firewall);
        EXPECT_EQ(valueAt(firewall.response, "result.running"), ZuJson());
        // The protection that reads 1004 carries the same unknown.
        const Answer protection = invokeProductMethod(1000, 12003);
        // An unknown must arrive here as null. Turned into false it would report a missing
        // protection that nobody has established, and turned into true a protection that may not
        // be there.
        EXPECT_EQ(valueAt(protection.response, "result.protected"), enabled ? ZuJson() : ZuJson(false));
    }
}

}  // namespace
