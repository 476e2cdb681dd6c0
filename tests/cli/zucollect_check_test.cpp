// The monitoring plugin's check (--check): its options, the findings, the status line,
// and zucollect run for it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "killed_writer.h"
#include "zu/zu_json.h"
#include "zucollect_changes.h"
#include "zucollect_facts.h"
#include "zucollect_file.h"
#include "zucollect_findings.h"
#include "zucollect_metrics.h"
#include "zucollect_options.h"
#include "zucollect_report_fixture.h"
#include "zucollect_run_fixture.h"

namespace {

// The returned pointers borrow the strings of args, so args has to outlive the vector. In parse()
// and in the lambda that calls asksForCheck() the argument list lives until the call returns,
// which is long enough. The program name comes first, as in a real argv, and the caller takes argc
// from the vector's size: {"--check"} gives argc 2.
std::vector<const char*> argvOf(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"zucollect"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return argv;
}

// options and error are handed through without being reset here. A test that parses several
// command lines into one CliOptions has to clear it itself, or values of the line before would
// still stand and satisfy a later expectation.
bool parse(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    const std::vector<const char*> argv = argvOf(args);
    return parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// ---------------------------------------------------------------------------------------
// The monitoring options.

TEST(ZucollectMonitoringOptionsTest, ValuesAreTaken) {
    CliOptions options;
    std::string error;
    // Two ways of giving a value are mixed on purpose: after '=' and as the next argument. Both
    // have to end in the same kind of field.
    ASSERT_TRUE(parse({"--metrics=m.prom", "--changes-since", "old.json", "--output", "r.json"},
                      options, error))
        << error;
    // --metrics means two things. With '=FILE' it names a file and leaves the flag false; on its
    // own it sets the flag. The flag is what makes it a view that competes with --check or
    // --summary, so it must not be set by the file form.
    EXPECT_FALSE(options.metrics);
    EXPECT_EQ(options.metricsFile, "m.prom");
    EXPECT_EQ(options.changesSince, "old.json");
    // The assignment inside the argument list clears options before the call and yields a
    // reference to that same object, so parse() fills the variable the next lines look at. Both
    // forms of --metrics on one line do not override each other.
    ASSERT_TRUE(parse({"--metrics", "--metrics=m.prom"}, options = CliOptions(), error)) << error;
    EXPECT_TRUE(options.metrics);
    EXPECT_EQ(options.metricsFile, "m.prom");
    // Long options may be shortened as far as they stay unique. "--che" can only be --check, while
    // "--ch" would fit --changes-since too and is refused in the table below. A new option
    // starting with the same letters can therefore break a shortened one.
    ASSERT_TRUE(parse({"--che", "--max-def=30"}, options = CliOptions(), error)) << error;
    EXPECT_TRUE(options.check);
    EXPECT_EQ(options.maxDefinitionsAgeDays, 30);
    ASSERT_TRUE(parse({"--summary", "--max-definitions-age", "1"}, options = CliOptions(), error))
        << error;
    EXPECT_EQ(options.maxDefinitionsAgeDays, 1);
    // One line covers the short forms with the value attached (-w30) and apart (-t 5), and a
    // shortened long option whose value starts with '@'.
    ASSERT_TRUE(parse({"--check", "-w30", "--crit=@60:90", "-t", "5", "--from-report=r.json",
                       "--policy", "p"},
                      options = CliOptions(), error))
        << error;
    // This one is an ASSERT because the next lines dereference both ranges. With an EXPECT, a
    // range that was not taken would crash the test instead of failing it.
    ASSERT_TRUE(options.warningAge && options.criticalAge);
    EXPECT_EQ(options.warningAge->text, "30");
    // The leading '@' turns the range round: the alert is raised by values within 60 to 90, not
    // outside them.
    EXPECT_TRUE(options.criticalAge->inside);
    EXPECT_EQ(options.timeoutSeconds, 5);
    EXPECT_EQ(options.fromReport, "r.json");
    EXPECT_EQ(options.policyPath, "p");
    // --journal on its own means always. Its value is optional and can therefore only be given
    // after '='. Both lines carry --changes-since, because --journal is refused without it.
    ASSERT_TRUE(parse({"--changes-since=r", "--journal"}, options = CliOptions(), error)) << error;
    EXPECT_EQ(options.journal, CliJournal::always);
    ASSERT_TRUE(parse({"--changes-since=r", "--journal=never"}, options = CliOptions(), error)) << error;
    EXPECT_EQ(options.journal, CliJournal::never);
    // A metrics file leaves stdout to any view; a report file gives --pretty its JSON.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--summary", "--metrics=m.prom"},
          {"--check", "--metrics=m.prom", "--output", "r.json", "--pretty"},
          {"--changes-since=r.json", "--metrics=m.prom", "--request", "q.json", "--pretty"},
          {"--metrics", "--quiet", "--trail"},
          {"--metrics", "--max-definitions-age", "7", "--policy", "p"},
          {"--changes-since=r", "--journal"},
          {"--check", "-w", "~:30", "-c", "@60:90", "-t", "10", "--from-report", "r.json"}}) {
        // Only acceptance is checked here, so a broken combination shows up with its first
        // argument and the refusal it got. options is cleared for each line, as a view left over
        // from the previous one might look like a conflict.
        EXPECT_TRUE(parse(args, options = CliOptions(), error)) << args.front() << ": " << error;
    }
}

// A command line that has to be refused, with the sentence it is refused with. The arguments leave
// out the program name, which argvOf() puts in front.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    // Compared as a whole, so a changed word in a message fails the test. It has neither the
    // "zucollect: " in front nor the hint to --help behind; zucollect adds those when it prints
    // the refusal to stderr.
    const char* error;
};

// GoogleTest finds this function by the type of its argument and prints the case's name with it.
// Without it, a failing test would show the parameter as raw bytes. It has to stay in the
// namespace of the type.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// In a refused pair the order of the names comes from the parser, not from the command line: "-q
// --check" and "--check --trail" both name --check first, while "--check --summary" names
// --summary first. The day counts 0 and 36501 lie just outside the permitted 1 to 36500, so they
// pin both ends of that range.
const RefusedCase kRefusedCases[] = {
    {"metrics_file_empty", {"--metrics="}, "--metrics needs a file name after '='"},
    // The file goes after '=': on its own it is an argument too many.
    {"metrics_file_apart", {"--metrics", "m.prom"}, "unexpected argument 'm.prom'"},
    {"changes_since_empty", {"--changes-since="},
     "--changes-since needs the file name of an earlier report"},
    {"changes_since_missing", {"--changes-since"}, "option '--changes-since' requires an argument"},
    {"days_zero", {"--check", "--max-definitions-age", "0"},
     "--max-definitions-age: '0' is not a number of days (1 to 36500)"},
    {"days_too_many", {"--check", "--max-definitions-age=36501"},
     "--max-definitions-age: '36501' is not a number of days (1 to 36500)"},
    {"days_not_a_number", {"--check", "--max-definitions-age=7d"},
     "--max-definitions-age: '7d' is not a number of days (1 to 36500)"},
    {"days_alone", {"--max-definitions-age", "7"},
     "--max-definitions-age needs --check, --summary, --metrics or --changes-since"},
    {"policy_alone", {"--policy", "p"}, "--policy needs --check, --summary, --metrics or --changes-since"},
    {"policy_empty", {"--check", "--policy="}, "--policy needs a file name"},
    {"journal_without_changes", {"--metrics", "--journal"}, "--journal needs --changes-since"},
    {"journal_bad_when", {"--changes-since=r", "--journal=sometimes"},
     "--journal: 'sometimes' is not auto, always or never"},
    {"warning_without_check", {"--summary", "-w", "10"}, "--warning needs --check"},
    {"timeout_without_check", {"--timeout=10"}, "--timeout needs --check"},
    {"timeout_missing", {"--check", "-t"}, "option requires an argument -- 't'"},
    {"from_report_without_check", {"--from-report", "r.json"}, "--from-report needs --check"},
    {"from_report_with_module", {"--check", "--from-report=r.json", "--module", "m.so"},
     "--from-report cannot be combined with --module"},
    {"from_report_with_metrics", {"--check", "--from-report=r.json", "--metrics=m.prom"},
     "--from-report cannot be combined with --metrics"},
    {"summary_and_metrics", {"--summary", "--metrics"}, "--summary cannot be combined with --metrics"},
    {"metrics_and_changes", {"--metrics", "--changes-since", "r.json"},
     "--metrics cannot be combined with --changes-since"},
    {"changes_and_check", {"--check", "--changes-since=r.json"},
     "--changes-since cannot be combined with --check"},
    {"summary_and_check", {"--check", "--summary"}, "--summary cannot be combined with --check"},
    {"metrics_and_check", {"--check", "--metrics"}, "--metrics cannot be combined with --check"},
    // The plugin's stderr is quiet: no trail to print, no note to leave out.
    {"check_with_trail", {"--check", "--trail"}, "--check cannot be combined with --trail"},
    {"check_with_quiet", {"-q", "--check"}, "--check cannot be combined with --quiet"},
    {"check_with_color", {"--check", "--color"}, "--color needs --summary"},
    // No JSON on stdout to indent, and no report file either.
    {"pretty_with_check", {"--check", "--pretty"},
     "--pretty cannot be combined with --check without --output or --request"},
    {"pretty_with_metrics", {"--pretty", "--metrics"},
     "--pretty cannot be combined with --metrics without --output or --request"},
    {"pretty_with_changes", {"--pretty", "--changes-since=r.json"},
     "--pretty cannot be combined with --changes-since without --output or --request"},
    // The monitoring options ask for a collection, not for a list or a version.
    {"check_with_list", {"--check", "--list-products"},
     "--list-products cannot be combined with --check"},
    {"changes_with_list", {"--list-methods", "--changes-since=r.json"},
     "--list-methods cannot be combined with --changes-since"},
    {"metrics_file_with_version", {"--version", "--metrics=m.prom"},
     "--version cannot be combined with --metrics"},
    {"days_with_version", {"--version", "--summary", "--max-definitions-age=3"},
     "--version cannot be combined with --summary"},
    {"check_with_value", {"--check=yes"}, "option '--check' doesn't allow an argument"},
    {"ambiguous_ch", {"--ch"}, "option '--ch' is ambiguous; possibilities: '--changes-since' '--check'"},
};

// The fixture adds nothing of its own. It gives the table a suite name apart from the plain option
// tests.
class ZucollectMonitoringRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ZucollectMonitoringRefusedTest, RefusedWithOneSentence) {
    CliOptions options;
    std::string error;
    // Each case starts from a fresh CliOptions. What options holds after a refusal is not looked
    // at, so callers should not count on it; only the return value and the sentence are settled.
    EXPECT_FALSE(parse(GetParam().args, options, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectMonitoringRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         CaseName());

// A plugin answers any command line that asks for --check with UNKNOWN, also one that
// does not parse.
TEST(ZucollectMonitoringOptionsTest, AsksForCheckAlsoWhenTheRestIsBad) {
    // Builds the argument vector the way parse() does, but asks only the one question. The answer
    // has to come without a successful parse, because it decides how a failed parse is reported:
    // as the plugin's status line with exit 3, or as a plain refusal with exit 2.
    const auto asks = [](const std::vector<std::string>& args) {
        const std::vector<const char*> argv = argvOf(args);
        return asksForCheck(static_cast<int>(argv.size()), argv.data());
    };
    EXPECT_TRUE(asks({"--check"}));
    // An unknown option in front does not end the search, and a shortened --check counts too.
    EXPECT_TRUE(asks({"--bogus", "--che"}));
    // A value that --check does not take makes the line unparseable, yet the caller clearly wanted
    // the plugin and has to get a plugin's answer.
    EXPECT_TRUE(asks({"--check=yes"}));
    EXPECT_FALSE(asks({"--ch"}));  // ambiguous: --changes-since too
    EXPECT_FALSE(asks({"--summary"}));
    // What follows "--" is an operand, even if it looks like an option.
    EXPECT_FALSE(asks({"--", "--check"}));
    EXPECT_FALSE(asks({"check"}));
}

// ---------------------------------------------------------------------------------------
// The findings.

struct FindingsCase {
    const char* name;
    // Zero is a complete collection. A value other than zero, like the 3 used in the table, leads
    // to collection_failed beside whatever the products give.
    std::int32_t resultCode;
    // JSON objects joined by commas, without the brackets around them; factsOf() adds those.
    std::string products;               // the products of the report
    // A finding about the host as a whole has no product, and its place stays empty: "firewall_off
    // critical : no firewall on (ufw)", with a blank before the colon.
    std::vector<std::string> findings;  // "KEY SEVERITY PRODUCT: TEXT"
    std::vector<std::string> unknowns;  // "FACT PRODUCT: TEXT"
};

void PrintTo(const FindingsCase& c, std::ostream* os) { *os << c.name; }

// The parts are joined without escaping, so name has to be the inside of a JSON string already.
// The status line test makes use of it: "\\n" in the C++ source reaches the JSON as the escape \n
// and is read as a real line break in the product's name.
std::string product(std::int32_t signature, const std::string& name, const std::string& methods) {
    return R"({"signature": )" + std::to_string(signature) + R"(, "sig_name": ")" + name +
           R"(", "methods": [)" + methods + "]}";
}

// result goes in as raw JSON, so a caller can pass an object with null in it. That is how the
// table writes a method that did answer but could not tell the state, next to failed() for one
// that gave an error.
std::string answer(const char* method, const std::string& result) {
    return R"({"result": )" + result + R"(, "method_name": ")" + method + R"("})";
}

// The code is the same for each failure, so the expected texts built from it end in "(code -204)".
// An answer with "unknown" in it carries no code, and its text ends with the reason alone.
std::string failed(const char* method, const char* message) {
    return R"({"error": {"code": -204, "message": ")" + std::string(message) +
           R"("}, "method_name": ")" + method + R"("})";
}

// The collection's time: 2024-05-11T07:26:00Z, nine days after ClamAV's definitions were
// built.
constexpr double kCollectedAt = 1714634760.0 + 9 * 86400;

// Signature to product key and category. The category decides which findings a product can raise:
// a stopped Fail2Ban is no finding because it is "intrusion prevention", while a stopped ClamAV is
// one. The key is what the findings name as their product, and what a performance label such as
// definitions_age_clamav ends in.
const ZcCatalogIndex kFindingsCatalog = {{12001, {"clamav", "antimalware"}},
                                         {12002, {"ufw", "firewall"}},
                                         {12004, {"nftables", "firewall"}},
                                         {12008, {"fail2ban", "intrusion prevention"}},
                                         {12009, {"unattended-upgrades", "patch management"}},
                                         {12005, {"apparmor", "mandatory access control"}},
                                         {12006, {"selinux", "mandatory access control"}},
                                         {12011, {"openssh-server", "remote access"}},
                                         {12042, {"apt", "patch management"}},
                                         {12043, {"linux-kernel", "kernel and boot"}}};

// sshd's effective settings as the OpenSSH server's details give them.
std::string sshdDetails(const char* rootLogin, const char* password, const std::string& matches = "[]") {
    // matches is a raw JSON array of Match blocks, empty by default. Keyboard-interactive login
    // stays "no" in each use, so whether a password is taken depends on the password argument and
    // on the blocks alone.
    return answer("GetProductDetails", std::string(R"({"sshd": {"settings": {"permitrootlogin": ")") + rootLogin +
                                           R"(", "passwordauthentication": ")" + password +
                                           R"(", "kbdinteractiveauthentication": "no"}, "match_blocks": )" + matches + "}}");
}

// With kCollectedAt this is an age of exactly 9 * 86400 = 777600 seconds. The tests below build on
// that number: "9 days old" in the texts, 777600s in the performance data, and the limit of 9 days
// that is just not passed.
const std::string kOldDefinitions =
    answer("GetDefinitionsState", R"({"databases": [{"built": "2024-05-02T07:26:00Z"}]})");
// An antimalware product with its protection on. Cases about other things include it so that
// neither no_antimalware nor protection_off turns up among the findings they expect.
const std::string kProtectedClamav =
    product(12001, "ClamAV", answer("GetProtectionState", R"({"protected": true})"));

// Findings and unknowns are compared as whole lists, so one too many fails a case as surely as a
// missing one. A method that a product does not list at all is passed over in silence:
// kProtectedClamav has no running state, and no case reports that. Only a method that failed, or
// an answer that leaves its value open, becomes an unknown.
const FindingsCase kFindingsCases[] = {
    {"none", 0,
     kProtectedClamav + "," + product(12002, "ufw", answer("GetFirewallState", R"({"enabled": true})")),
     {}, {}},
    {"collection_partly_failed", 3, kProtectedClamav,
     {"collection_failed warning : collection failed: result 3: why"}, {}},
    {"protection_off_but_firewalls_apart", 0,
     product(12001, "ClamAV", answer("GetProtectionState", R"({"protected": false})")) + "," +
         product(12002, "ufw", answer("GetProtectionState", R"({"protected": false})") + "," +
                                   answer("GetFirewallState", R"({"enabled": true})")),
     {"protection_off critical clamav: ClamAV: protection off"}, {}},
    {"not_running_only_for_protection_products", 0,
     product(12001, "ClamAV", answer("GetRunningState", R"({"running": false, "watched": ["clamd"]})")) +
         "," + product(12008, "Fail2Ban", answer("GetRunningState", R"({"running": false})")),
     {"not_running critical clamav: ClamAV: not running"}, {}},
    {"definitions_over_the_limit", 0, product(12001, "ClamAV", kOldDefinitions),
     {"definitions_old warning clamav: ClamAV: definitions 9 days old (limit 7)"}, {}},
    // A host without any antimalware product, and with every firewall off.
    {"every_firewall_off", 0,
     product(12002, "ufw", answer("GetFirewallState", R"({"enabled": false})")) + "," +
         product(12004, "nftables", answer("GetFirewallState", R"({"enabled": false})")),
     {"firewall_off critical : no firewall on (ufw, nftables)",
      "no_antimalware warning : no antimalware product installed"},
     {}},
    {"one_firewall_on_is_enough", 0,
     kProtectedClamav + "," +
         product(12002, "ufw", answer("GetFirewallState", R"({"enabled": false})")) + "," +
         product(12004, "nftables", answer("GetFirewallState", R"({"enabled": true})")),
     {}, {}},
    {"updates_not_automatic", 0,
     product(12001, "ClamAV", answer("GetUpdateSettings", R"({"automatic": false})")) + "," +
         product(12009, "unattended-upgrades", answer("GetUpdateSettings", R"({"automatic": true})")),
     {"updates_not_automatic warning clamav: ClamAV: automatic updates off"}, {}},
    // What the findings need and could not read is said, never taken for a state.
    {"facts_not_read", 0,
     product(12001, "ClamAV",
             failed("GetProtectionState", "no process table") + "," +
                 answer("GetRunningState", R"({"running": null, "unknown": "no process table"})") +
                 "," + failed("GetDefinitionsState", "no ClamAV databases") + "," +
                 answer("GetUpdateSettings", R"({"automatic": null, "unknown": "apt.conf unreadable"})")) +
         "," + product(12002, "ufw", failed("GetFirewallState", "ufw.conf could not be read")),
     {},
     {"protection clamav: ClamAV: protection could not be read: no process table (code -204)",
      "running clamav: ClamAV: running state could not be read: no process table",
      "definitions clamav: ClamAV: definitions could not be read: no ClamAV databases (code -204)",
      "firewall ufw: ufw: firewall could not be read: ufw.conf could not be read (code -204)",
      "updates_automatic clamav: ClamAV: automatic updates could not be read: apt.conf unreadable"}},
    // Databases none of which could be read tell no age.
    {"no_definitions_read", 0,
     product(12001, "ClamAV",
             answer("GetDefinitionsState", R"({"databases": [{"name": "main", "readable": false}]})")),
     {},
     {"definitions clamav: ClamAV: definitions could not be read: no build time or age of any "
      "database could be read"}},
    // A firewall whose state could not be read may be the one that is on; one that is on
    // settles it.
    {"firewall_unknown_and_others_off", 0,
     kProtectedClamav + "," + product(12002, "ufw", failed("GetFirewallState", "unreadable")) + "," +
         product(12004, "nftables", answer("GetFirewallState", R"({"enabled": false})")),
     {}, {"firewall ufw: ufw: firewall could not be read: unreadable (code -204)"}},
    {"firewall_unknown_but_one_on", 0,
     kProtectedClamav + "," + product(12002, "ufw", failed("GetFirewallState", "unreadable")) + "," +
         product(12004, "nftables", answer("GetFirewallState", R"({"enabled": true})")),
     {}, {}},
    // sshd's effective settings: root with keys is root too; a password taken in a Match
    // block is a password taken.
    {"sshd_lets_root_and_passwords_in", 0,
     kProtectedClamav + "," + product(12011, "OpenSSH server", sshdDetails("without-password", "yes")),
     {"root_login_allowed warning openssh-server: OpenSSH server: root may log in",
      "password_login_allowed warning openssh-server: OpenSSH server: password login allowed for every login"},
     {}},
    {"sshd_takes_passwords_in_a_match_block", 0,
     kProtectedClamav + "," +
         product(12011, "OpenSSH server",
                 sshdDetails("no", "no",
                             R"([{"criteria": "User backup", "settings": {"passwordauthentication": "yes"}}])")),
     {"password_login_allowed warning openssh-server: OpenSSH server: password login allowed for Match User backup"},
     {}},
    {"sshd_settings_unknown", 0,
     kProtectedClamav + "," +
         product(12011, "OpenSSH server",
                 answer("GetProductDetails", R"({"sshd": null, "unknown": "sshd_config includes itself"})")),
     {},
     {"sshd_settings openssh-server: OpenSSH server: sshd's settings could not be read: sshd_config includes "
      "itself"}},
    // apt's pending security updates count at once by default; whether apt's 1011 is no
    // update settings' answer, updates_not_automatic does not ask.
    {"security_updates_pending", 0,
     kProtectedClamav + "," +
         product(12042, "APT",
                 answer("GetUpdateSettings", R"({"pending": 3, "security_pending": 2, "lists": [{"date": )"
                                             R"("2024-05-10T09:00:00Z", "security": true}]})")),
     {"security_updates_pending warning apt: APT: 2 security updates pending"}, {}},
    {"pending_updates_unknown", 0,
     kProtectedClamav + "," +
         product(12042, "APT", answer("GetUpdateSettings", R"({"pending": null, "security_pending": null, )"
                                                           R"("unknown": "no package lists"})")),
     {}, {"security_updates apt: APT: pending updates could not be read: no package lists"}},
    // A restart needed for 10 days is past the default limit of 7; one of 2 days is not.
    {"restart_needed_for_longer", 0,
     kProtectedClamav + "," +
         product(12043, "Linux kernel", answer("GetUpdateSettings", R"({"restart_needed": true, )"
                                                                    R"("restart_needed_since": "2024-05-01T07:26:00Z"})")),
     {"reboot_required warning linux-kernel: Linux kernel: restart needed for 10 days (limit 7)"}, {}},
    {"restart_needed_lately", 0,
     kProtectedClamav + "," +
         product(12043, "Linux kernel", answer("GetUpdateSettings", R"({"restart_needed": true, )"
                                                                    R"("restart_needed_since": "2024-05-09T07:26:00Z"})")),
     {}, {}},
    // AppArmor that only complains is no access control; SELinux enforcing settles it; one
    // whose state could not be read may be the one that enforces.
    {"access_control_off", 0,
     kProtectedClamav + "," + product(12005, "AppArmor", answer("GetPolicyMode", R"({"enforcing": false})")),
     {"access_control_off warning : no mandatory access control enforced (AppArmor)"}, {}},
    {"access_control_on", 0,
     kProtectedClamav + "," + product(12005, "AppArmor", answer("GetPolicyMode", R"({"enforcing": false})")) +
         "," + product(12006, "SELinux tools", answer("GetPolicyMode", R"({"enforcing": true})")),
     {}, {}},
    {"access_control_unknown", 0,
     kProtectedClamav + "," +
         product(12005, "AppArmor",
                 answer("GetPolicyMode", R"({"enforcing": null, "unknown": "apparmor.service is no unit"})")),
     {}, {"access_control apparmor: AppArmor: access control could not be read: apparmor.service is no unit"}},
    // In the order of the kinds, then of the report.
    {"ordered_by_kind", 3,
     product(12001, "ClamAV", answer("GetProtectionState", R"({"protected": false})") + "," +
                                  answer("GetRunningState", R"({"running": false})") + "," +
                                  kOldDefinitions) +
         "," + product(12002, "ufw", answer("GetFirewallState", R"({"enabled": false})")),
     {"collection_failed warning : collection failed: result 3: why",
      "protection_off critical clamav: ClamAV: protection off",
      "not_running critical clamav: ClamAV: not running",
      "definitions_old warning clamav: ClamAV: definitions 9 days old (limit 7)",
      "firewall_off critical : no firewall on (ufw)"},
     {}},
};

// Flattens the findings to one line each, in the order zcJudge() gave them. The order is part of
// what the tests check, so nothing is sorted here.
std::vector<std::string> foundTexts(const ZcJudgement& judgement) {
    std::vector<std::string> found;
    for (const ZcFinding& finding : judgement.findings) {
        found.push_back(std::string(finding.kind->key) + " " + zcSeverityName(finding.severity) + " " +
                        finding.product + ": " + finding.text);
    }
    return found;
}

// The counterpart for what could not be seen. An unknown has no severity, so the line is made of
// the fact, the product and the text. "catalog : ..." and "detection : ..." are the ones that
// belong to no product.
std::vector<std::string> unknownTexts(const ZcJudgement& judgement) {
    std::vector<std::string> unknown;
    for (const ZcUnknown& each : judgement.unknowns) {
        unknown.push_back(each.fact + " " + each.product + ": " + each.text);
    }
    return unknown;
}

// An empty string gives an empty list of products, which is not the same as a report without the
// list. The first says that detection ran and found nothing, and leads to no_antimalware; the
// second leaves the products unjudged.
ZcFacts factsOf(const std::string& products) {
    return zcReadFacts(parseUtf8(R"({"detected_products": [)" + products + "]}"), kFindingsCatalog);
}

class ZucollectFindingsTest : public ::testing::TestWithParam<FindingsCase> {};

TEST_P(ZucollectFindingsTest, FindsWhatToActOnAndSaysWhatItCouldNotSee) {
    // Kept in a variable of its own because ZcJudged holds only a pointer to the facts. They have
    // to live until zcJudge() has returned.
    const ZcFacts facts = factsOf(GetParam().products);
    ZcJudged judged;
    judged.resultCode = GetParam().resultCode;
    // Set for each case, but used only where the result code is not zero. The cases with code 0
    // show that a reason alone makes no finding.
    judged.failures = {"result 3: why"};
    judged.facts = &facts;
    // Ages are counted up to this moment and not up to the clock, which keeps "9 days old" true on
    // whatever day the test runs. No policy is set, so the default limits apply, 7 days among
    // them.
    judged.collectedAt = kCollectedAt;
    const ZcJudgement judgement = zcJudge(judged);
    EXPECT_EQ(foundTexts(judgement), GetParam().findings);
    EXPECT_EQ(unknownTexts(judgement), GetParam().unknowns);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectFindingsTest, ::testing::ValuesIn(kFindingsCases),
                         CaseName());

// A failed detection leaves every finding of the products unjudged: one unknown says why,
// and no product finding (no_antimalware least of all) is made up.
TEST(ZucollectFindingsPartsTest, FailedDetectionIsOneUnknown) {
    // When detection fails, an object with the error stands where the list of products would be.
    // Reading it as an empty list would report a host without antimalware, which nobody has seen.
    const ZcFacts facts = zcReadFacts(
        parseUtf8(R"({"detected_products": {"error": {"code": -204, "message": "/var/lib/dpkg/status )"
                  R"(could not be read: it is a FIFO, not a regular file"}}})"),
        kFindingsCatalog);
    ZcJudged judged;
    judged.resultCode = 3;
    judged.failures = {"result 3: product detection failed"};
    judged.facts = &facts;
    const ZcJudgement judgement = zcJudge(judged);
    EXPECT_EQ(foundTexts(judgement),
              std::vector<std::string>{"collection_failed warning : collection failed: result 3: "
                                       "product detection failed"});
    EXPECT_EQ(unknownTexts(judgement),
              std::vector<std::string>{"detection : product detection failed: /var/lib/dpkg/status "
                                       "could not be read: it is a FIFO, not a regular file (code -204)"});
    // The only finding is a warning, and an unknown outweighs a warning. So the status is unknown
    // even though there is something to report.
    EXPECT_EQ(zcWorstStatus(judgement), ZcStatus::unknown);

    // Without detection nothing of the products is judged, and nothing is missed.
    const ZcFacts none = zcReadFacts(parseUtf8(R"({"config": {}})"), kFindingsCatalog);
    // The failure text from above stays in judged. With the result code back at 0 it must not show
    // up as a finding.
    judged.resultCode = 0;
    judged.facts = &none;
    EXPECT_TRUE(zcJudge(judged).findings.empty());
    EXPECT_TRUE(zcJudge(judged).unknowns.empty());
}

// Without the catalog no product has a category: which is a protection product or a
// firewall is not known, so those findings are one unknown, while the others still judge.
TEST(ZucollectFindingsPartsTest, WithoutTheCatalogCategoriesAreUnknown) {
    // Read with an empty catalog, so the product has neither a key nor a category. That is why the
    // expected finding names it by its signature, 12001.
    ZcFacts facts = zcReadFacts(
        parseUtf8(R"({"detected_products": [)" +
                  product(12001, "ClamAV", answer("GetProtectionState", R"({"protected": false})") +
                                               "," + kOldDefinitions) +
                  "]}"),
        ZcCatalogIndex());
    // zcReadFacts() is given just the index and the test says separately that the catalog failed.
    // The flag is what turns a missing category into the "catalog" unknown.
    facts.catalogRead = false;
    ZcJudged judged;
    judged.facts = &facts;
    judged.collectedAt = kCollectedAt;
    const ZcJudgement judgement = zcJudge(judged);
    // Protection is off in this report, yet that is no finding: without its category, ClamAV is
    // not known to be a protection product. The age of the definitions needs no category and is
    // judged as usual.
    EXPECT_EQ(foundTexts(judgement),
              std::vector<std::string>{"definitions_old warning 12001: ClamAV: definitions 9 days old (limit 7)"});
    EXPECT_EQ(unknownTexts(judgement),
              std::vector<std::string>{"catalog : product categories could not be read: the product "
                                       "catalog could not be read"});

    // No product at all is no antimalware product, catalog or not.
    ZcFacts none = factsOf("");
    // An empty list needs no categories to be judged, so the unreadable catalog causes no unknown
    // here.
    none.catalogRead = false;
    judged.facts = &none;
    EXPECT_EQ(foundTexts(zcJudge(judged)),
              std::vector<std::string>{"no_antimalware warning : no antimalware product installed"});
    EXPECT_TRUE(zcJudge(judged).unknowns.empty());
}

// Status: a critical finding is never hidden by what could not be seen; what could not be
// seen is never OK, and outweighs a warning.
TEST(ZucollectFindingsPartsTest, WorstStatus) {
    // The status depends on severities and on whether there are unknowns, not on the kind of a
    // finding, so one kind serves all the cases.
    const ZcFindingKind& kind = zcFindingKinds().front();
    const ZcFinding warning{&kind, ZcSeverity::warning, "", "w"};
    const ZcFinding critical{&kind, ZcSeverity::critical, "", "c"};
    const ZcUnknown unknown{"protection", "clamav", "u"};
    struct Case {
        std::vector<ZcFinding> findings;
        std::vector<ZcUnknown> unknowns;
        ZcStatus status;
    };
    // The last two cases with a finding and an unknown differ in one critical finding, and that
    // alone moves the status from unknown to critical. Together the cases fix the order ok,
    // warning, unknown, critical, which is not the numeric order of the exit statuses 0 to 3.
    const Case cases[] = {
        {{}, {}, ZcStatus::ok},
        {{warning}, {}, ZcStatus::warning},
        {{warning}, {unknown}, ZcStatus::unknown},
        {{}, {unknown}, ZcStatus::unknown},
        {{warning, critical}, {unknown}, ZcStatus::critical},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zcWorstStatus(ZcJudgement{c.findings, c.unknowns}), c.status)
            << c.findings.size() << " findings, " << c.unknowns.size() << " unknowns";
    }
}

// The limit is in whole days: exactly at it is not past it.
TEST(ZucollectFindingsLimitTest, DefinitionsAtTheLimitAreNoFinding) {
    const ZcFacts facts = factsOf(product(12001, "ClamAV", kOldDefinitions));
    ZcPolicy policy = zcDefaultPolicy();
    // Set to the age itself: 9 days are 777600 seconds, exactly what the definitions have. judged
    // keeps a pointer to this policy, so later changes to the variable would count as well.
    policy.maxDefinitionsAgeDays = 9;
    ZcJudged judged;
    judged.facts = &facts;
    judged.collectedAt = kCollectedAt;
    judged.policy = &policy;
    EXPECT_TRUE(zcJudge(judged).findings.empty());
    // One second more, 777601, is past the limit, although it is still nine days when counted in
    // whole days. The comparison must therefore not be made on the rounded number that the text
    // shows.
    judged.collectedAt += 1;
    EXPECT_EQ(zcJudge(judged).findings.size(), 1u);
}

// ---------------------------------------------------------------------------------------
// The plugin's ranges (-w, -c), in the monitoring-plugins syntax.

struct RangeCase {
    const char* name;
    const char* text;
    // Values at both ends of a range are listed beside values outside, because the ends belong to
    // the range: 10 and 20 raise no alert for "10:20", and both raise one for "@10:20".
    std::vector<std::pair<double, bool>> alerts;  // value, whether it raises the alert
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// A plain "10" stands for 0 to 10, so -1 alerts as well as 10.5. Leaving out the end, as in "10:",
// means no upper bound, and '~' means no lower one. '@' swaps the sides: the alert is raised
// within the range and not outside it.
const RangeCase kRangeCases[] = {
    {"end_only", "10", {{-1, true}, {0, false}, {10, false}, {10.5, true}}},
    {"start_only", "10:", {{9.9, true}, {10, false}, {1e9, false}}},
    {"no_start", "~:10", {{-1e9, false}, {10, false}, {11, true}}},
    {"between", "10:20", {{9, true}, {10, false}, {20, false}, {21, true}}},
    {"inside", "@10:20", {{9, false}, {10, true}, {20, true}, {21, false}}},
    {"fractions", "0.5:1.5", {{0.4, true}, {1, false}, {1.6, true}}},
};

class ZucollectRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ZucollectRangeTest, AlertsAsMonitoringPluginsDo) {
    ZcRange range;
    std::string error;
    // If the text were refused, range would hold nothing worth judging, and each value below would
    // fail for the wrong reason. So the test stops here with the message.
    ASSERT_TRUE(zcParseRange(GetParam().text, range, error)) << error;
    for (const auto& [value, alerts] : GetParam().alerts) {
        EXPECT_EQ(zcRangeAlerts(range, value), alerts) << GetParam().text << " at " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectRangeTest, ::testing::ValuesIn(kRangeCases), CaseName());

// A plain TEST beside the parameterized ones of the same name. Those run under the name
// Cases/ZucollectRangeTest, so the two suites do not mix; GetParam() is not available here.
TEST(ZucollectRangeTest, RefusedAndScaled) {
    for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
             {"", "'' is not a range: '' is not a number"},
             {"x", "'x' is not a range: 'x' is not a number"},
             {"20:10", "'20:10' is not a range: its start is above its end"},
             {"1e3", "'1e3' is not a range: '1e3' is not a number"},
             {"10:2x", "'10:2x' is not a range: '2x' is not a number"}}) {
        ZcRange range;
        std::string said;
        // The message quotes the whole text first and then the part that was wrong: "10:2x" fails
        // because of "2x". Exponents are refused although fractions are read, so "1e3" is no way
        // to write 1000.
        EXPECT_FALSE(zcParseRange(text, range, said)) << text;
        EXPECT_EQ(said, error);
    }
    // In performance data the thresholds are in the value's unit (seconds for days).
    for (const auto& [text, scaled] : std::vector<std::pair<std::string, std::string>>{
             {"10", "864000"}, {"10:", "864000:"}, {"~:10", "~:864000"}, {"@1:2", "@86400:172800"}}) {
        ZcRange range;
        std::string error;
        ASSERT_TRUE(zcParseRange(text, range, error)) << error;
        // Bounds are multiplied and the marks stay as they are: with 86400, "@1:2" becomes
        // "@86400:172800", and "~:10" keeps its '~'. A range that lost a mark here would tell the
        // monitoring system a different threshold from the one judged by.
        EXPECT_EQ(zcScaledRange(range, 86400), scaled) << text;
    }
}

// -w and -c judge the definitions' age in days; -c wins where both alert.
TEST(ZucollectRangeTest, RangesJudgeTheDefinitionsAge) {
    const ZcFacts facts = factsOf(product(12001, "ClamAV", kOldDefinitions));  // 9 days old
    ZcJudged judged;
    judged.facts = &facts;
    judged.collectedAt = kCollectedAt;
    ZcRange warning;
    ZcRange critical;
    std::string error;
    // Judges the same facts with a new pair of ranges; nullptr leaves a range unset. judged is
    // captured by reference and keeps the ranges after the call, which the lines about
    // zcCheckLine() at the end of this test rely on.
    const auto judgedWith = [&](const char* w, const char* c) {
        // Both are cleared first, because judged is shared between the calls. Otherwise the "-w 5"
        // of one call would still be there in the next one that passes nullptr.
        judged.warningAge.reset();
        judged.criticalAge.reset();
        if (w != nullptr && zcParseRange(w, warning, error)) judged.warningAge = warning;
        if (c != nullptr && zcParseRange(c, critical, error)) judged.criticalAge = critical;
        return foundTexts(zcJudge(judged));
    };
    // The age of 9 days is past the default limit of 7, and still there is no finding. Ranges
    // given on the command line replace that limit; they are not applied in addition to it.
    EXPECT_EQ(judgedWith("30", "60"), std::vector<std::string>{});
    EXPECT_EQ(judgedWith("5", "60"),
              std::vector<std::string>{"definitions_old warning clamav: ClamAV: definitions 9 days old (-w 5)"});
    // Nine is above 5 and above 8, so both ranges alert. The result is a single critical finding,
    // and its text names the range that decided.
    EXPECT_EQ(judgedWith("5", "8"),
              std::vector<std::string>{"definitions_old critical clamav: ClamAV: definitions 9 days old (-c 8)"});
    // Nine lies within 8 to 10, and the '@' makes that the alert. Without it the same range would
    // find nothing to report.
    EXPECT_EQ(judgedWith(nullptr, "@8:10"),
              std::vector<std::string>{"definitions_old critical clamav: ClamAV: definitions 9 days old (-c @8:10)"});
    // These lines see the ranges of the last judgedWith() call: no warning range, and "@8:10" as
    // the critical one. The 35 characters end with the first letter of the product's name.
    EXPECT_EQ(zcCheckLine(judged, zcJudge(judged)).substr(0, 35), "ZUCOLLECTOR CRITICAL - 1 finding: C");
    // The performance data give seconds: 9 * 86400 = 777600 for the age, and 8 * 86400 = 691200 to
    // 10 * 86400 = 864000 for the range. The warning field stays empty as no -w is set.
    EXPECT_NE(zcCheckLine(judged, zcJudge(judged)).find(" definitions_age_clamav=777600s;;@691200:864000;0 "),
              std::string::npos);
}

TEST(ZucollectCheckLineTest, StatusFindingsAndPerformanceData) {
    const ZcFacts facts =
        factsOf(product(12001, "Clam|AV\\n", answer("GetProtectionState", R"({"protected": false})") +
                                                   "," + kOldDefinitions));
    ZcJudged judged;
    judged.facts = &facts;
    judged.collectedAt = kCollectedAt;
    // Printed with six digits as duration=0.012500s. A binary fraction that short is fixed here so
    // that the whole line can be compared.
    judged.duration = 0.0125;
    const ZcJudgement judgement = zcJudge(judged);
    // Protection off is critical and old definitions are a warning; the worse one sets the word on
    // the line. In the performance data a kind has its threshold 0 in the field of its severity:
    // "protection_off=1;;0;0" in the critical one, "definitions_old=1;0;;0" in the warning one.
    EXPECT_EQ(zcWorstStatus(judgement), ZcStatus::critical);
    // The product's name can neither end the line (shown by the one rule: \x0a) nor start
    // the performance data.
    EXPECT_EQ(zcCheckLine(judged, judgement),
              "ZUCOLLECTOR CRITICAL - 2 findings: Clam?AV\\x0a: protection off; Clam?AV\\x0a: definitions "
              "9 days old (limit 7) | collection_failed=0;0;;0 protection_off=1;;0;0 "
              "not_running=0;;0;0 definitions_old=1;0;;0 firewall_off=0;;0;0 no_antimalware=0;0;;0 "
              "updates_not_automatic=0;0;;0 root_login_allowed=0;0;;0 password_login_allowed=0;0;;0 "
              "security_updates_pending=0;0;;0 reboot_required=0;0;;0 access_control_off=0;0;;0 "
              "unknown=0;;;0 products=1;;;0 "
              "definitions_age_clamav=777600s;604800;;0 duration=0.012500s;;;0\n");

    // What could not be seen comes first, and makes the line UNKNOWN.
    const ZcFacts blind = factsOf(product(12001, "ClamAV", failed("GetDefinitionsState", "no databases")));
    // judged is used again, with its time and duration unchanged. An age that is not known leaves
    // out the definitions_age field altogether; a zero there would look like fresh definitions.
    // "unknown=1" is where a graph shows the gap.
    judged.facts = &blind;
    EXPECT_EQ(zcCheckLine(judged, zcJudge(judged)),
              "ZUCOLLECTOR UNKNOWN - 1 fact not seen: ClamAV: definitions could not be read: no "
              "databases (code -204) | collection_failed=0;0;;0 protection_off=0;;0;0 "
              "not_running=0;;0;0 definitions_old=0;0;;0 firewall_off=0;;0;0 no_antimalware=0;0;;0 "
              "updates_not_automatic=0;0;;0 root_login_allowed=0;0;;0 password_login_allowed=0;0;;0 "
              "security_updates_pending=0;0;;0 reboot_required=0;0;;0 access_control_off=0;0;;0 "
              "unknown=1;;;0 products=1;;;0 duration=0.012500s;;;0\n");

    // A finding the policy turns off is no finding, and has no performance data.
    ZcPolicy policy = zcDefaultPolicy();
    // The table of the policy is indexed by the kind of finding. no_antimalware is chosen because
    // a report without products would otherwise raise it, so the OK below can only come from this
    // line.
    policy.findings[ZC_FINDING_NO_ANTIMALWARE].severity = ZcSeverity::off;
    const ZcFacts none = factsOf("");
    judged.facts = &none;
    judged.policy = &policy;
    // The no_antimalware field is gone from the performance data, while the kinds that are on but
    // found nothing stay with 0. Facts and policy are still reached through the pointers set
    // above.
    EXPECT_EQ(zcCheckLine(judged, zcJudge(judged)),
              "ZUCOLLECTOR OK - 0 products, no findings | collection_failed=0;0;;0 "
              "protection_off=0;;0;0 not_running=0;;0;0 definitions_old=0;0;;0 firewall_off=0;;0;0 "
              "updates_not_automatic=0;0;;0 root_login_allowed=0;0;;0 password_login_allowed=0;0;;0 "
              "security_updates_pending=0;0;;0 reboot_required=0;0;;0 access_control_off=0;0;;0 "
              "unknown=0;;;0 products=0;;;0 duration=0.012500s;;;0\n");
    // A line for a check that never came to a judgement. There are no numbers to give, so it has
    // no '|' and no performance data.
    EXPECT_EQ(zcCheckUnknownLine("result -10: security token refused"),
              "ZUCOLLECTOR UNKNOWN - result -10: security token refused\n");
}

struct CheckCase {
    const char* name;
    std::vector<std::string> args;  // {dir} is filled in
    // Chooses between the two answers of the scripted ClamAV. Either way it is not running and its
    // definitions are old; a case that wants fewer findings has to exclude methods.
    bool protectionOn;
    // The exit status a monitoring system reads: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
    int status;
    // Only the start is compared, because these runs use the real clock: the age of the
    // definitions grows from day to day, so the prefixes stop right before the number.
    const char* linePrefix;  // the status line starts with it
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// "--exclude 104" removes the not-running finding and leaves the definitions as the only one;
// excluding 1000 and 1001 as well leaves nothing to judge. The OK with a limit of 36500 days works
// because that is about a hundred years. Bad options and a metrics file that cannot be written end
// in status 3 with a status line, not in the exit 2 of an ordinary refusal.
const CheckCase kCheckCases[] = {
    {"critical", {"--check"}, false, 2,
     "ZUCOLLECTOR CRITICAL - 3 findings: ClamAV: protection off; ClamAV: not running; ClamAV: "
     "definitions "},
    {"warning", {"--check", "--exclude", "104"}, true, 1,
     "ZUCOLLECTOR WARNING - 1 finding: ClamAV: definitions "},
    {"ok_within_a_longer_limit", {"--check", "--exclude", "104", "--max-definitions-age", "36500"},
     true, 0, "ZUCOLLECTOR OK - 1 product, no findings | collection_failed=0;0;;0 "},
    {"nothing_to_judge", {"--check", "--exclude", "104,1000,1001"}, true, 0,
     "ZUCOLLECTOR OK - 1 product, no findings"},
    {"refused_token", {"--check", "--token", "wrong"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - result -10: security token refused\n"},
    {"bad_command_line", {"--check", "--bogus"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - unrecognized option '--bogus'\n"},
    {"bad_command_line_before_check", {"--exclude", "x", "--che"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --exclude: 'x' is not a method id\n"},
    {"metrics_not_written", {"--check", "--metrics={dir}/missing/m.prom"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --metrics: cannot write {dir}/missing/m.prom: No such file or "
     "directory\n"},
    {"no_module", {"--check", "--module", "{dir}/none.so"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - cannot load module {dir}/none.so: "},
    // The definitions were built in May 2024: older than 60 days whenever this runs.
    {"ranges_and_timeout", {"--check", "-w", "30", "-c", "60", "-t", "10", "--exclude", "104"},
     true, 2, "ZUCOLLECTOR CRITICAL - 1 finding: ClamAV: definitions "},
    {"warning_range_only", {"--check", "--warning=~:30", "--exclude", "104"}, true, 1,
     "ZUCOLLECTOR WARNING - 1 finding: ClamAV: definitions "},
    {"bad_range", {"--check", "-w", "30:10"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --warning: '30:10' is not a range: its start is above its end\n"},
    {"bad_timeout", {"--check", "-t", "0"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --timeout: '0' is not a number of seconds (1 to 86400)\n"},
    {"ranges_and_limit", {"--check", "-c", "60", "--max-definitions-age", "7"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - --max-definitions-age cannot be combined with --critical\n"},
    {"unusable_policy", {"--check", "--policy", "{dir}"}, true, 3,
     "ZUCOLLECTOR UNKNOWN - cannot read policy file '{dir}': not a regular file\n"},
};

// Joins the fixture that runs zucollect with a parameter. TestWithParam cannot be used for that,
// as it would bring in a second ::testing::Test base; WithParamInterface adds the parameter alone.
class ZucollectCheckTest : public ZucollectTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ZucollectCheckTest, OneStatusLineAndThePluginsStatus) {
    const CheckCase& c = GetParam();
    // Both the arguments and the expected prefix go through substitute(), so that a path in a
    // message is compared with the very directory this run was given.
    const ChildRun run = runZucollect(substitute(c.args), configWith(clamavScript(c.protectionOn)), dir);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // A second line on stdout would be taken by monitoring systems as more output of the plugin.
    // It is an ASSERT, since comparing the start of the text says little once the number of lines
    // is wrong.
    ASSERT_EQ(lines(run.out).size(), 1u) << run.out;
    EXPECT_EQ(run.out.rfind(substitute(c.linePrefix), 0), 0u) << run.out;
    // The cases with status 3 end before anything is judged, so their lines have no performance
    // data. The other statuses come from a judgement and have to show it.
    if (c.status != 3) {
        EXPECT_NE(run.out.find(" | collection_failed="), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZucollectCheckTest, ::testing::ValuesIn(kCheckCases), CaseName());

// Where --check is asked for, a refused combination is the plugin's UNKNOWN: stdout has its
// line, stderr the refusal naming both options as ever.
TEST_F(ZucollectTest, CheckWithARefusedOptionIsUnknown) {
    // The options stand in the opposite order to the table's summary_and_check, and the sentence
    // is still the same.
    const ChildRun run = runZucollect({"--summary", "--check"}, configWith(clamavScript(true)), dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "ZUCOLLECTOR UNKNOWN - --summary cannot be combined with --check\n");
    // The person at the terminal gets the usual refusal with its hint, while the monitoring system
    // reads only stdout. Both have to carry the same sentence.
    EXPECT_EQ(run.err, "zucollect: --summary cannot be combined with --check\n"
                       "Try 'zucollect --help' for more information.\n");
    // Without --check the same refusal is exit 2, and stdout stays empty.
    const ChildRun plain = runZucollect({"--summary", "--metrics"}, configWith(clamavScript(true)), dir);
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.out, "");
}

TEST_F(ZucollectTest, CheckWithAnUnusableSettingsFileIsUnknown) {
    const std::string missing = dir.file("none.json");
    // The settings file is handed over by its path and was never written. The failure comes before
    // a module could collect anything, and even so it must not end as OK or with an empty stdout.
    const ChildRun run = runZucollect({"--check"}, missing, dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "ZUCOLLECTOR UNKNOWN - cannot open settings file '" + missing +
                           "' (ZU_CONFIG): No such file or directory\n");
}

TEST_F(ZucollectTest, CheckOfAPartialCollectionWarnsQuietly) {
    // Without detection no product is judged, so the failed operating-system method is the only
    // thing left to report. The report is partial, but it exists; that makes it a warning and not
    // UNKNOWN.
    const ChildRun run = runZucollect({"--check", "--no-detection"}, configWith(kScriptOsFailing), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("ZUCOLLECTOR WARNING - 1 finding: collection failed: result 3: the "
                            "operating-system method (1) failed: ",
                            0),
              0u)
        << run.out;
    // The reason is already in the status line. A plugin that repeated it on stderr would fail
    // this.
    EXPECT_EQ(run.err, "");
}

// A check that does not end in time is UNKNOWN at the timeout: the module here never
// answers (its invoke waits for a signal), and the child that runs it is killed.
TEST_F(ZucollectTest, CheckPastItsTimeoutIsUnknown) {
    // One second is the shortest timeout the option takes, which keeps the test short. The stuck
    // module would otherwise hold the run for good, so a broken timeout shows as a test that
    // hangs.
    const ChildRun run = runZucollect({"--check", "-t", "1", "--module", ZU_TEST_STUCK_MODULE},
                                      configWith(clamavScript(true)), dir);
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_EQ(run.out, "ZUCOLLECTOR UNKNOWN - the check did not end within 1 second\n");
    EXPECT_EQ(run.err, "");
}

// --from-report judges a report file without the module: the service's last report, read
// by a user who may not collect.
TEST_F(ZucollectTest, CheckFromAReportFile) {
    const std::string report = dir.file("report.json");
    ASSERT_EQ(runZucollect({"--output", report}, configWith(clamavScript(false)), dir).status, 0);
    const std::string settings = configWith(clamavScript(false));
    // The run that wrote the report has used the framework and may have left this log. It is
    // removed so that its absence after the check can only be due to the check itself.
    std::filesystem::remove(apiLogPath());
    const ChildRun run = runZucollect({"--check", "--from-report", report}, settings, dir);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out.rfind("ZUCOLLECTOR CRITICAL - 3 findings: ClamAV: protection off; ClamAV: not "
                            "running; ClamAV: definitions ",
                            0),
              0u)
        << run.out;
    // The age of the report takes the place of the duration: nothing was collected in this run, so
    // there is no collection time to give.
    EXPECT_NE(run.out.find(" report_age="), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(" duration="), std::string::npos) << run.out;
    // No module was loaded: the framework's API was never set up, so it logged nothing.
    EXPECT_FALSE(std::filesystem::exists(apiLogPath()));

    // A report older than the policy allows is no view of the machine now.
    writeFile(dir.file("policy"), "report_max_age_minutes = 5\n");
    // Sets the file's times back by an hour and leaves its content alone. The 60 minutes in the
    // expected text thus show that the age is taken from the file. An hour is well past the 5
    // minutes of the policy.
    const struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, report.c_str(), times, 0), 0);
    const ChildRun stale =
        runZucollect({"--check", "--from-report", report, "--policy", dir.file("policy")}, settings, dir);
    // The old report counts as a fact not seen, which alone would be status 3. Its critical
    // findings outweigh that, so the status stays 2 and the line names both, the unseen fact
    // first.
    EXPECT_EQ(stale.status, 2) << stale.out;  // its critical findings still stand
    EXPECT_NE(stale.out.find(" - 1 fact not seen: the report '" + report +
                             "' is 60 minutes old (limit 5): the collections since failed or did "
                             "not run; 3 findings: "),
              std::string::npos)
        << stale.out;

    struct Case {
        const char* content;  // nullptr: no file
        std::string line;
    };
    // Built inside the test because the expected lines contain the path of this run's report.
    const Case refused[] = {
        {nullptr, "ZUCOLLECTOR UNKNOWN - --from-report: cannot read '" + report +
                      "': No such file or directory\n"},
        {R"({"config": {}, "detected_products": "garbage"})",
         "ZUCOLLECTOR UNKNOWN - --from-report: '" + report + "' does not match the report's "
         "schema: #/detected_products fails \"anyOf\" of #/$defs/detected_products\n"},
    };
    for (const Case& c : refused) {
        // Removed at the start of each round, so the case without content really finds no file.
        // Removing a file that is already gone is no error for std::filesystem::remove().
        std::filesystem::remove(report);
        if (c.content != nullptr) writeFile(report, c.content);
        const ChildRun bad = runZucollect({"--check", "--from-report", report}, settings, dir);
        EXPECT_EQ(bad.status, 3);
        EXPECT_EQ(bad.out, c.line);
    }
}

TEST_F(ZucollectTest, CheckWhoseLineIsLostIsUnknown) {
    // Writing to /dev/full fails with "No space left on device", so the status line never arrives.
    // The findings of this run would give status 2, but a status without its line explains nothing
    // to the reader; the check answers 3 and gives the reason on stderr.
    const ChildRun run = runZucollect({"--check"}, configWith(clamavScript(true)), dir,
                                      "/dev/null", "/dev/full");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "zucollect: write error: No space left on device\n");
}

}  // namespace
