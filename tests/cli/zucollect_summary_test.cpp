// The summary (--summary) from scripted answers.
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
#include "zucollect_findings.h"
#include "zucollect_run_fixture.h"
#include "zucollect_summary.h"

namespace {

// ---------------------------------------------------------------------------------------
// The summary, from scripted answers: a product with every protective state, one whose
// methods failed or did not run, one whose name holds an escape sequence, and one with no
// process of its own to run (not applicable rather than not running).

constexpr const char* kScriptTwoProducts =
    R"({"setup": {"rc": 0, "response": {"config": {}}},)"
    R"( "methods": [)"
    R"({"method": 4, "response": {"result": {"device_identity": "d-1"}}},)"
    R"({"method": 6, "response": {"result": {"username": "ana", "domain": "", "protected": false}}},)"
    R"({"method": 30006, "response": {"result": {"is_virtual": true,)"
    R"( "details": {"type": "vm", "technology": "kvm"}}}},)"
    R"({"method": 1, "response": {"result": {"name": "Debian GNU/Linux", "version": "12",)"
    R"( "architecture": "x86_64", "os_type": "linux",)"
    R"( "details": {"computer_type": "vm", "os_language": "en"}}}},)"
    R"({"method": 0, "response": {"result": {"detected_products": [)"
    R"({"signature": 7, "sig_name": "Guard", "methods": {"manageability": [1000, 1001, 1004, 1012]}},)"
    R"({"signature": 8, "sig_name": "Quiet"}, {"signature": 9, "sig_name": "Odd\u001b[2J"},)"
    R"( {"signature": 10, "sig_name": "Wall", "methods": {"manageability": [1004]}}]}}},)"
    R"({"method": 104, "signature": 10, "response": {"result": {"running": false,)"
    R"( "processes": [], "watched": []}}},)"
    R"({"method": 105, "signature": 10, "response": {"result": {"enabled": true}}},)"
    R"({"method": 1004, "signature": 10, "response": {"result": {"enabled": true}}},)"
    R"({"method": 100, "signature": 7, "response": {"result": {"version": "2.1"}}},)"
    R"({"method": 104, "signature": 7, "response": {"result": {"running": true}}},)"
    R"({"method": 105, "signature": 7, "response": {"result": {"enabled": false}}},)"
    R"({"method": 1000, "signature": 7, "response": {"result": {"protected": true}}},)"
    R"({"method": 1001, "signature": 7, "response": {"result": {"databases": [)"
    R"({"age_days": 12}, {"age_days": 3}, {"name": "unreadable"}]}}},)"
    R"({"method": 1004, "signature": 7, "response": {"result": {"enabled": false}}},)"
    R"({"method": 1012, "signature": 7, "response": {"result": {"encrypted": true}}},)"
    R"({"method": 100, "signature": 8, "rc": -202,)"
    R"( "response": {"error": {"code": -202, "message": "not listed"}}}],)"
    R"( "unmatched": {"rc": 0, "response": {"result": {}}}})";

// Guard has databases 12 and 3 days old and one without an age: the row shows the smallest known
// age, 3. Quiet's version call failed with -202, hence "could not read", while Odd was asked
// nothing and has "-". Wall reports running false but watches no process, hence n/a. The escape
// byte in Odd's name is spelled out as \x1b, so it cannot act on a terminal, and its four
// characters count towards the column's width.
constexpr const char* kTwoProductsSummary =
    " Device identity: d-1\n"
    "            User: ana\n"
    "          Domain: -\n"
    "       Protected: no\n"
    "  Virtualization: vm (kvm)\n"
    "Operating system: Debian GNU/Linux 12\n"
    "         OS type: linux\n"
    "    Architecture: x86_64\n"
    "   Computer type: vm\n"
    "        Language: en\n"
    "\n"
    "PRODUCT     VERSION         RUNNING  ENABLED  STATE\n"
    "Guard       2.1             yes      no       protection on, firewall off, definitions 3 days "
    "old, encrypted\n"
    "Quiet       could not read  -        -        -\n"
    "Odd\\x1b[2J  -               -        -        -\n"
    "Wall        -               n/a      yes      firewall on\n"
    "\n"
    // Wall's firewall is on; none of the products is in the catalog, so none is antimalware.
    "STATUS   FINDING\n"
    "WARNING  no antimalware product installed\n";

// The whole text is compared, so a change to a label, a column width or the order of the states
// shows up here and has to be made in the constant above.
TEST_F(ZucollectTest, SummaryShowsFactsAndOneLinePerProduct) {
    const ChildRun run = runZucollect({"--summary"}, configWith(kScriptTwoProducts), dir);
    // The failed version call for Quiet does not change the status: a single method that fails for
    // one product is told in its row, not by the exit status.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kTwoProductsSummary);
}

// The standard stream is a file here, never a terminal: no colour codes.
TEST_F(ZucollectTest, SummaryOfFailedPartsSaysSo) {
    // Detection is switched off so that the failing operating-system method is the only thing that
    // can go wrong in this run.
    const ChildRun osFailed = runZucollect({"--summary", "--no-detection"},
                                           configWith(kScriptOsFailing), dir);
    // 3 stands for a run that printed its result although a part of it failed.
    EXPECT_EQ(osFailed.status, 3);
    // The row keeps its place with the reason for the gap instead of vanishing.
    EXPECT_NE(osFailed.out.find("Operating system: could not read\n"), std::string::npos) << osFailed.out;
    EXPECT_EQ(osFailed.out.find('\033'), std::string::npos);

    // The opposite case: no system facts are asked for, and detection fails.
    const ChildRun detectionFailed = runZucollect({"--summary", "--no-system-info"},
                                                  configWith(kScriptDetectionFailing), dir);
    EXPECT_EQ(detectionFailed.status, 3);
    // With no facts and no products, neither the block of facts nor the product table is printed,
    // not even its heading. The failure leads to two findings: a WARNING that repeats the run's
    // result 3, and an UNKNOWN for the detection itself.
    EXPECT_EQ(detectionFailed.out,
              "Product detection failed: no package database (code -204)\n"
              "\n"
              "STATUS   FINDING\n"
              "WARNING  collection failed: result 3: product detection failed: code -204: "
              "no package database\n"
              "UNKNOWN  product detection failed: no package database (code -204)\n");
}

// What the framework could not read is said, never shown as "-" (which is what was not
// asked or not said) or taken for a state.
TEST_F(ZucollectTest, SummarySaysWhatItCouldNotRead) {
    // Two answers of the ClamAV script are exchanged. The running state becomes null with its
    // reason in "unknown", and the call for the definitions fails with -204. The search texts have
    // to match what clamavScript(true) writes character by character, or nothing is replaced.
    const std::string script = replaceAll(
        replaceAll(clamavScript(true),
                   R"({"method": 104, "signature": 12001, "response": {"result": {"running": false,)"
                   R"( "watched": ["clamd"]}}})",
                   R"({"method": 104, "signature": 12001, "response": {"result": {"running": null,)"
                   R"( "unknown": "no process table", "watched": ["clamd"]}}})"),
        R"({"method": 1001, "signature": 12001, "response": {"result": {"databases": [)"
        R"({"built": "2024-05-02T07:26:00Z"}]}}})",
        R"({"method": 1001, "signature": 12001, "rc": -204,)"
        R"( "response": {"error": {"code": -204, "message": "no ClamAV databases"}}})");
    // Stops early when neither text was found. If just one was missed, the expectations on the row
    // and the findings below fail instead.
    ASSERT_NE(script, clamavScript(true));
    const ChildRun run = runZucollect({"--summary"}, configWith(script), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    // Both ways of not knowing read alike in the row: a null state in the RUNNING column, and a
    // failed method within the states. The answers that were left alone still show as before.
    EXPECT_NE(run.out.find("ClamAV   1.0      could not read  yes      protection on, "
                           "definitions: could not read\n"),
              std::string::npos)
        << run.out;
    // The findings give the reasons that the row leaves out. A null state takes its text from
    // "unknown" and has no code, while a failed method gives its message and its code. The two
    // lines have to follow each other in this order.
    EXPECT_NE(run.out.find("UNKNOWN  ClamAV: running state could not be read: no process table\n"
                           "UNKNOWN  ClamAV: definitions could not be read: no ClamAV databases "
                           "(code -204)\n"),
              std::string::npos)
        << run.out;
}

// The facts operators check first stand in their products' rows: apt's pending updates,
// the kernel's restart and Secure Boot, access control, sshd's logins, the clock, the last
// run of automatic updates; what could not be read says so.
TEST(ZucollectSummaryTest, TheFactsOperatorsCheckFirst) {
    // Builds one product as it stands in a finished report, where "methods" is a list of answers.
    // In a scripted detection answer it is an object with lists of method ids instead. The caller
    // joins several answers with commas.
    const auto product = [](int signature, const char* name, const std::string& methods) {
        return "{\"signature\": " + std::to_string(signature) + ", \"sig_name\": \"" + name +
               "\", \"methods\": [" + methods + "]}";
    };
    // The result is inserted as raw JSON, without quoting or escaping, so it has to be a complete
    // value.
    const auto answer = [](const char* method, const std::string& result) {
        return "{\"result\": " + result + ", \"method_name\": \"" + method + "\"}";
    };
    const std::string report =
        "{\"detected_products\": [" +
        product(12042, "APT", answer("GetUpdateSettings", R"({"pending": 5, "security_pending": 2})")) + "," +
        product(12043, "Linux kernel",
                answer("GetUpdateSettings", R"({"restart_needed": true})") + "," +
                    answer("GetPolicyMode", R"({"secure_boot": null, "unknown": "no efivarfs"})")) +
        "," + product(12005, "AppArmor", answer("GetPolicyMode", R"({"enforcing": false})")) + "," +
        product(12011, "OpenSSH server",
                answer("GetProductDetails", R"({"sshd": {"settings": {"permitrootlogin": "no", )"
                                            R"("passwordauthentication": "yes"}}})")) +
        "," + product(12044, "systemd-timesyncd", answer("GetProductDetails", R"({"time": {"synchronized": true}})")) +
        "," +
        product(12009, "unattended-upgrades",
                answer("GetUpdateSettings", R"({"automatic": true, "last_run": {"failed": true}})")) +
        "]}";
    // The summary is made directly from the parsed report, with no child process and no script. An
    // error in the hand-built JSON is reported by parseUtf8 before the states are looked for.
    const std::string text = zcSummaryText(parseUtf8(report), ZcJudgement{}, false);
    // Pending 5 and security_pending 2 become one text, "5 updates pending, 2 security". A
    // secure_boot of null is told as unreadable, not as off. Only the presence of each text is
    // checked, not the row in which it stands.
    for (const char* state : {"5 updates pending, 2 security", "restart needed", "Secure Boot: could not read",
                              "not enforcing", "no root login, password login allowed", "clock synchronized",
                              "last run failed"}) {
        EXPECT_NE(text.find(state), std::string::npos) << state << "\n" << text;
    }
}

// A chroot or container without /dev/pts has no pseudo-terminals to give.
bool canOpenPseudoTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    // The order matters: the other side has to be granted and unlocked before it can be used, and
    // ptsname() may return null, which access() must not be given. The last check finds the case
    // where the master opens but its partner has no entry in the file system.
    const bool usable = ::grantpt(fd) == 0 && ::unlockpt(fd) == 0 && ::ptsname(fd) != nullptr &&
                        ::access(::ptsname(fd), F_OK) == 0;
    ::close(fd);
    return usable;
}

// On a terminal (a pseudo-terminal that script(1) gives zucollect) the states are
// coloured, unless NO_COLOR is set to a text that is not empty or --color says never.
TEST_F(ZucollectTest, SummaryIsColouredOnlyOnATerminalWithoutNoColor) {
    // "command -v" is built into the shell that runCommand starts, so this check needs no other
    // program to be installed.
    if (runCommand("command -v script >/dev/null").status != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    if (!canOpenPseudoTerminal()) {
        GTEST_SKIP() << "no pseudo-terminal can be opened here (is /dev/pts mounted?)";
    }
    // Joined as text for a shell, which splits it into words again. With no emulator set, the
    // leading blank does no harm.
    const std::string program = std::string(ZU_TEST_EMULATOR) + " " + ZU_TEST_BIN_DIR + "/zucollect";
    const std::string config = configWith(kScriptTwoProducts);
    // script's -e passes on the exit status of the program; without it the check of run.status
    // would say little about zucollect. -q leaves out script's own messages, and /dev/null takes
    // the typescript. The program itself writes to the pseudo-terminal, and script copies that to
    // the pipe that runCommand reads. The args go inside the quotes right after --summary, so they
    // have to begin with a blank.
    const auto onTerminal = [&](const std::string& environment, const std::string& args) {
        return runCommand("env " + environment + " ZU_CONFIG='" + config + "' TERM=xterm script -qec '" +
                          program + " --summary" + args + "' /dev/null");
    };
    struct Case {
        const char* environment;
        const char* args;
        bool coloured;
    };
    const Case cases[] = {
        {"-u NO_COLOR", "", true},
        {"NO_COLOR=", "", true},  // an empty NO_COLOR is an unset one
        {"NO_COLOR=1", "", false},
        {"-u NO_COLOR", " --color=never", false},
        {"NO_COLOR=1", " --color=always", true},  // the run's own choice wins
    };
    // The runs share one configuration and differ only in NO_COLOR and --color.
    for (const Case& c : cases) {
        const ChildRun run = onTerminal(c.environment, c.args);
        ASSERT_EQ(run.status, 0) << run.out;
        if (c.coloured) {
            // 32 is green and 31 is red, and each state is closed with its own reset, so the comma
            // between two states stays uncoloured.
            EXPECT_NE(run.out.find("\033[32mprotection on\033[0m"), std::string::npos) << c.environment << c.args;
            EXPECT_NE(run.out.find("\033[31mfirewall off\033[0m"), std::string::npos) << c.environment << c.args;
        } else {
            // The escape byte must not occur anywhere in the text, which covers headings and
            // findings as well as the states.
            EXPECT_EQ(run.out.find('\033'), std::string::npos) << c.environment << c.args;
            EXPECT_NE(run.out.find("protection on, firewall off"), std::string::npos) << run.out;
        }
    }
}

// In a pipe or a file the summary has no colours unless --color=always asks for them.
TEST_F(ZucollectTest, SummaryInAFileIsColouredOnlyWhenAskedFor) {
    const std::string config = configWith(kScriptTwoProducts);
    const ChildRun plain = runZucollect({"--summary", "--color=auto"}, config, dir);
    // --color without a value means always: the output goes to a file here, as in the first run,
    // and is coloured all the same.
    const ChildRun coloured = runZucollect({"--summary", "--color"}, config, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(coloured.status, 0) << coloured.err;
    // auto has to give the same bytes as no --color option at all.
    EXPECT_EQ(plain.out, kTwoProductsSummary);
    EXPECT_NE(coloured.out.find("\033[32mprotection on\033[0m"), std::string::npos) << coloured.out;
    // The headings are set in bold, and the padding comes after the reset.
    EXPECT_NE(coloured.out.find("\033[1mPRODUCT\033[0m"), std::string::npos) << coloured.out;
}

TEST_F(ZucollectTest, SummaryMarksTheFindings) {
    const std::string config = configWith(clamavScript(false));
    // The script's databases have a fixed build date, so their age grows with each day. The limit
    // of 36500 days, about a hundred years, keeps a finding on old definitions out of the list
    // compared below.
    const ChildRun plain = runZucollect({"--summary", "--max-definitions-age=36500"}, config, dir);
    // Critical findings do not change the exit status of a summary; it tells only whether
    // collecting worked.
    EXPECT_EQ(plain.status, 0) << plain.err;
    // The findings are the last block, so what follows the last empty line is exactly their table.
    const std::string findings = plain.out.substr(plain.out.rfind("\n\n") + 2);
    // The STATUS column is as wide as its longest entry: CRITICAL has 8 characters and two blanks
    // follow. In the tests above, where WARNING is the longest, the column is one narrower.
    EXPECT_EQ(findings, "STATUS    FINDING\n"
                        "CRITICAL  ClamAV: protection off\n"
                        "CRITICAL  ClamAV: not running\n") << plain.out;
    // Without the raised limit the old definitions turn into a warning. The text after
    // "definitions " depends on the day of the run and is left open.
    const ChildRun coloured = runZucollect({"--summary", "--color=always"}, config, dir);
    EXPECT_NE(coloured.out.find("\033[31mCRITICAL\033[0m  ClamAV: protection off\n"),
              std::string::npos) << coloured.out;
    // Colour codes do not count towards the width: WARNING has 7 visible characters and gets three
    // blanks, which makes 10, the same as CRITICAL with two.
    EXPECT_NE(coloured.out.find("\033[33mWARNING\033[0m   ClamAV: definitions "),
              std::string::npos) << coloured.out;
}

}  // namespace
