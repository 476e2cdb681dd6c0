// zucollect on the machine itself and on fixture roots, with the framework's live
// answers, and run without root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zu/zu_json.h"
#include "host_virtualization.h"
#include "zucollect_run_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------
// The machine itself, with the framework's live answers.

std::string firstLine(const std::string& text) {
    // Output without any line gives an empty string instead of an index into an empty vector.
    const std::vector<std::string> all = lines(text);
    return all.empty() ? std::string() : all[0];
}

// KEY=value or KEY="value" from /etc/os-release.
std::string osReleaseValue(const std::string& key) {
    // The key must stand at the start of the line and be followed by "=", so NAME does not match
    // PRETTY_NAME= and VERSION does not match VERSION_ID=. The first match wins, and an absent key
    // gives an empty string.
    for (const std::string& line : lines(readFile("/etc/os-release"))) {
        if (line.rfind(key + "=", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            // Quotes go only as a matching pair: "12" with its quotes has four characters, and
            // substr(1, 2) leaves 12. The size check keeps a lone quote from counting as both
            // ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::string();
}

std::wstring wide(const std::string& ascii) {
    // Widens each byte by itself, which is right for ASCII only; a multi-byte UTF-8 character
    // would become several wide ones.
    return std::wstring(ascii.begin(), ascii.end());
}

// Compares the report with sources read independently of zucollect: /etc/os-release, uname, id
// and, where installed, systemd-detect-virt.
TEST_F(ZucollectTest, SystemInfoAgreesWithTheMachine) {
    const ChildRun run = runZucollect({"--no-detection"}, std::nullopt, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ZuJson systemInfo;
    stdoutDocument(run.out).dotGet(L"result.system_info", systemInfo);

    std::wstring name;
    std::wstring version;
    std::wstring architecture;
    std::wstring user;
    systemInfo.dotGet(L"os.name", name);
    systemInfo.dotGet(L"os.version", version);
    systemInfo.dotGet(L"os.architecture", architecture);
    systemInfo.dotGet(L"username", user);
    EXPECT_EQ(name, wide(osReleaseValue("NAME")));
    EXPECT_EQ(version, wide(osReleaseValue("VERSION_ID")));
    utsname machine{};
    ASSERT_EQ(uname(&machine), 0);
    EXPECT_EQ(architecture, wide(machine.machine));
    const ChildRun id = runCommand("id -un");
    ASSERT_EQ(id.status, 0);
    EXPECT_EQ(user, wide(firstLine(id.out)));

    // The exit status is not checked, because systemd-detect-virt also exits non-zero when it
    // prints "none". Empty output is what tells that the tool is absent, as && then never starts
    // it.
    const ChildRun virt =
        runCommand("command -v systemd-detect-virt >/dev/null && systemd-detect-virt");
    if (virt.out.empty()) {
        GTEST_SKIP() << "systemd-detect-virt is not installed";
    }
    const std::string technology = firstLine(virt.out);
    // With "kvm" this starts false and must be read as true; with "none" it starts true and must
    // be read as false. A value missing from the report therefore cannot pass by chance.
    bool isVirtual = technology == "none";  // the opposite of what must be read
    systemInfo.dotGet(L"virtualization.is_virtual", isVirtual);
    // Skips only in one direction: the tool saw virtualization, the report did not, and the host
    // check explains the difference. A report of virtualization where the tool says "none" still
    // fails below.
    if (technology != "none" && !isVirtual && zu_test_host::hypervisorVisibleOnlyToHostCpuid()) {
        GTEST_SKIP() << "systemd-detect-virt saw " << technology << " through the host processor's CPUID";
    }
    EXPECT_EQ(isVirtual, technology != "none");
    if (technology != "none") {
        std::wstring reported;
        systemInfo.dotGet(L"virtualization.details.technology", reported);
        EXPECT_EQ(reported, wide(technology));
    }
}


// The catalog's products whose packages the package database reports installed.
std::vector<std::wstring> installedCatalogProducts() {
    ZuJson catalog = parseUtf8(readFile(std::string(ZU_TEST_SOURCE_DIR) + "/../../data/catalog.json"));
    ZuJson products;
    catalog.get(L"products", products);
    std::vector<std::wstring> installed;
    for (unsigned long index = 0; index < products.size(); ++index) {
        std::wstring name;
        ZuJson packages;
        products[index].get(L"sig_name", name);
        products[index].get(L"packages", packages);
        for (unsigned long p = 0; p < packages.size(); ++p) {
            const std::wstring package = packages[p].toText();
            // The single quotes keep the shell from expanding ${db:Status-Status}, which is a
            // field of dpkg-query's own format. The format ends without a newline, so the output
            // can be compared as it stands.
            const ChildRun status = runCommand("dpkg-query -W -f='${db:Status-Status}' '" +
                                               std::string(package.begin(), package.end()) +
                                               "' 2>/dev/null");
            // A package that was removed but left its configuration behind reads "config-files"
            // and does not count. Without dpkg the output is empty, so no product counts as
            // installed and the detection test skips itself.
            if (status.out == "installed") {
                installed.push_back(name);
                // One installed package is enough; going on could list the same product twice.
                break;
            }
        }
    }
    return installed;
}

// Takes the package database as the reference: what it reports installed must be detected.
// Products detected beyond that are no failure, since a product need not come from a package.
TEST_F(ZucollectTest, InstalledProductsAreDetectedWithTheirMethods) {
    const std::vector<std::wstring> installed = installedCatalogProducts();
    if (installed.empty()) {
        GTEST_SKIP() << "no product of the catalog is installed on this machine";
    }
    const ChildRun run = runZucollect({"--no-system-info"}, std::nullopt, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ZuJson detected;
    stdoutDocument(run.out).dotGet(L"result.detected_products", detected);
    // A detection that failed stands here as an object holding an error, so the type is checked
    // before the entries are searched.
    ASSERT_TRUE(detected.isType(JSON_ARRAY_TYPE)) << detected.toString();
    for (const std::wstring& name : installed) {
        bool found = false;
        for (unsigned long index = 0; index < detected.size(); ++index) {
            std::wstring detectedName;
            detected[index].get(L"sig_name", detectedName);
            if (detectedName != name) continue;
            found = true;
            // The always-run methods come first, each output named after its method.
            ZuJson methods;
            detected[index].get(L"methods", methods);
            // The loop below reads indexes 0 to 4 and the version check reads index 0, so a
            // shorter list must stop the test here.
            ASSERT_GE(methods.size(), 5u) << methods.toString();
            const wchar_t* alwaysRun[] = {L"GetProductVersion", L"GetInstallLocation",
                                          L"GetRunningState", L"GetEnabledState", L"GetVendorInfo"};
            for (unsigned long m = 0; m < 5; ++m) {
                std::wstring methodName;
                methods[m].get(L"method_name", methodName);
                EXPECT_EQ(methodName, alwaysRun[m]);
            }
            ZuJson version;
            // Only the presence of a version is checked, as its value depends on the machine.
            EXPECT_EQ(methods[0].dotGet(L"result.version", version), ZU_JSON_OK)
                << methods[0].toString();
        }
        EXPECT_TRUE(found) << std::string(name.begin(), name.end()) << " is installed but not detected";
    }
}

// ---------------------------------------------------------------------------------------
// Agents on fixture roots, answered live: what their methods read reaches the report.

struct AgentReportCase {
    const char* name;
    const char* fixture;     // below tests/live/fixtures
    int signature;
    const wchar_t* methodName;
    const wchar_t* path;     // in that method's output
    const char* expected;    // JSON text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AgentReportCase. Failures then show the case's name instead of the struct's raw bytes.
void PrintTo(const AgentReportCase& c, std::ostream* os) { *os << c.name; }

// The expected values are JSON, so a string keeps its quotes inside the raw literal: "connected"
// is parsed as a string and true as a boolean. The path "result" compares a method's whole result,
// while a longer path such as "result.protected" compares one value.
const AgentReportCase kAgentReportCases[] = {
    {"sophos_version_file", "rhel-agents", 12018, L"GetProductVersion", L"result",
     R"({"version": "1.2.6.91", "source": "/opt/sophos-spl/base/VERSION.ini", "key": "PRODUCT_VERSION",)"
     R"( "details": {"BUILD_DATE": "2024-04-18"}, "components": [{"name": "av", "version": "1.1.5.2",)"
     R"( "source": "/opt/sophos-spl/plugins/av/VERSION.ini"}]})"},
    {"sophos_protection", "rhel-agents", 12018, L"GetProtectionState", L"result.protected", "true"},
    {"defender_onboarded", "debian-agents", 12015, L"GetProtectionState", L"result.onboarded", "true"},
    {"wazuh_connection", "debian-agents", 12025, L"GetProtectionState", L"result.connection.status",
     R"("connected")"},
    {"wazuh_package_version", "debian-agents", 12025, L"GetProductVersion", L"result.source", R"("dpkg")"},
};

class ZucollectAgentTest : public ZucollectTest, public ::testing::WithParamInterface<AgentReportCase> {};

TEST_P(ZucollectAgentTest, TheReportHoldsTheAgentsAnswer) {
    const AgentReportCase& c = GetParam();
    const std::string config = dir.file("config.json");
    // Points the run at a fixture tree instead of the machine's own files, so the answers do not
    // depend on what is installed here.
    writeFile(config, "{\"system_root\": \"" + std::string(ZU_TEST_SOURCE_DIR) + "/../live/fixtures/" + c.fixture +
                          "\"}");
    const ChildRun run = runZucollect({"--no-system-info"}, config, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ZuJson detected;
    stdoutDocument(run.out).dotGet(L"result.detected_products", detected);
    for (unsigned long index = 0; index < detected.size(); ++index) {
        int signature = 0;
        detected[index].get(L"signature", signature);
        // Finds the product by signature, then the method by name, and returns at the first match.
        // The two FAIL lines are reached only when a search ends empty, and tell a missing method
        // from a missing product.
        if (signature != c.signature) continue;
        ZuJson methods;
        detected[index].get(L"methods", methods);
        for (unsigned long m = 0; m < methods.size(); ++m) {
            std::wstring methodName;
            methods[m].get(L"method_name", methodName);
            if (methodName != c.methodName) continue;
            ZuJson actual;
            methods[m].dotGet(c.path, actual);
            EXPECT_EQ(actual, parseUtf8(c.expected)) << methods[m].toString();
            return;
        }
        FAIL() << "no output of the method: " << methods.toString();
    }
    FAIL() << "product " << c.signature << " not in the report: " << run.out;
}

INSTANTIATE_TEST_SUITE_P(Agents, ZucollectAgentTest, ::testing::ValuesIn(kAgentReportCases), CaseName());

// A "system_root" that is no directory is refused by every method alike, and zucollect
// says why in one line instead of one per failed part, and prints no report of empty
// values, in any view of the report.
TEST_F(ZucollectTest, ARootThatIsNoDirectoryIsOneLine) {
    writeFile(dir.file("plain"), "not a directory\n");
    // Two bad roots, one never created and one a regular file, each in two views: four runs in
    // all. The empty argument list stands for the full report.
    for (const std::string& root : {dir.file("missing"), dir.file("plain")}) {
        const std::string config = dir.file("config.json");
        writeFile(config, "{\"system_root\": \"" + root + "\"}");
        const std::string why = root == dir.file("missing") ? " does not exist" : " is not a directory";
        for (const std::vector<std::string>& view : {std::vector<std::string>{}, {"--summary"}}) {
            const ChildRun run = runZucollect(view, config, dir);
            EXPECT_EQ(run.status, 3) << run.err;
            // Compares the whole of stderr, so a second line from another failed part would fail
            // the test.
            EXPECT_EQ(run.err, "zucollect: result 3: \"system_root\" " + root + why + "\n");
            EXPECT_EQ(run.out, "") << (view.empty() ? "the report" : view[0]);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Without root, one line on stderr names the facts whose files only root may read.

TEST_F(ZucollectTest, WithoutRootOneLineNamesTheFactsThatNeedRoot) {
    // A fixture root in which two files the readers need exist but only root may read them,
    // and one is missing, which is no missing privilege's fault.
    namespace fs = std::filesystem;
    const std::string root = dir.file("root");
    // Works on a copy, because the permissions are changed below and the source tree must stay as
    // it is. Symbolic links are copied as links, not as the files they lead to.
    fs::copy(std::string(ZU_TEST_SOURCE_DIR) + "/../live/fixtures/ubuntu-laptop", root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The missing file. The line expected below says nothing of it, because running as root would
    // not bring it back.
    fs::remove(root + "/etc/ufw/ufw.conf");
    // Others may enter and read, never write: the framework refuses settings reached
    // through a directory that others could change.
    for (const std::string& entry : {root, dir.path()}) {
        // The temporary directory itself is included: a user without access to it could not reach
        // the root inside. The add option leaves the other permission bits alone.
        fs::permissions(entry, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // fs::permissions follows symbolic links, so a link would have its target changed, which
        // may lie outside the copy or not exist.
        if (!entry.is_symlink()) {
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
        }
    }
    // Must come after the loop, which would otherwise give others their read access back. Clearing
    // all bits shuts out the owner too, so the test also works when run by an ordinary user.
    fs::permissions(root + "/etc/crypttab", fs::perms::none);
    fs::permissions(root + "/var/lib/clamav/daily.cld", fs::perms::none);
    const std::string config = dir.file("settings.json");
    writeFile(config, "{\"system_root\": \"" + root + "\"}");
    // The settings file is written after the loop over the root and lies outside it, so it needs
    // its own read permission.
    fs::permissions(config, fs::perms::others_read, fs::perm_options::add);

    // Root reads every file; it runs zucollect as nobody to see what a user sees.
    const std::string program = std::string(ZU_TEST_EMULATOR) + " " + ZU_TEST_BIN_DIR + "/zucollect";
    // Stays empty for an ordinary user, who already lacks root's access; the commands below then
    // run without a prefix.
    std::string user;
    if (geteuid() == 0) {
        // Drops the supplementary groups along with the user and group ids, as root's groups could
        // still open files to the process.
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The build directory may lie below a directory closed to others. Without this probe that
        // would look like a failure of zucollect.
        if (runCommand(user + "test -x " + ZU_TEST_BIN_DIR + "/zucollect").status != 0) {
            GTEST_SKIP() << "the user nobody cannot run " << ZU_TEST_BIN_DIR << "/zucollect";
        }
    }
    const auto stderrOf = [&](const std::string& prefix, const std::string& args) {
        // The order of the redirections matters: stderr first takes over the captured stdout, and
        // only then is stdout discarded. The other way round both would be lost. ZU_CONFIG is set
        // in front of the prefix and passes through setpriv to the program.
        const ChildRun run = runCommand("env ZU_CONFIG='" + config + "' " + prefix + program + " " +
                                        args + " 2>&1 >/dev/null");
        EXPECT_EQ(run.status, 0) << run.out;
        return run.out;
    };
    // Both unreadable files appear in one line, each with its product, its method and its path
    // including the root.
    EXPECT_EQ(stderrOf(user, "--no-system-info"),
              "zucollect: not run as root; these facts need root and are missing: ClamAV "
              "GetDefinitionsState (" + root + "/var/lib/clamav/daily.cld), cryptsetup (LUKS) "
              "GetEncryptionState (" + root + "/etc/crypttab)\n");
    EXPECT_EQ(stderrOf(user, "--no-system-info --quiet"), "");
    EXPECT_EQ(stderrOf(user, "--no-system-info --summary -q"), "");
    // A monitoring plugin's stderr stays quiet without being asked (ClamAV's protection is
    // off in this root: CRITICAL).
    const ChildRun check = runCommand("env ZU_CONFIG='" + config + "' " + user + program +
                                      " --no-system-info --check 2>&1 >/dev/null");
    // 2 is the exit status for CRITICAL among monitoring plugins. This run does not use stderrOf,
    // which expects status 0.
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.out, "");
    // Root reads files whatever their permission bits say, so the same tree gives no line. An
    // ordinary user cannot make this comparison.
    if (geteuid() == 0) {
        EXPECT_EQ(stderrOf("", "--no-system-info"), "") << "root reads them all";
    }
}

}  // namespace
