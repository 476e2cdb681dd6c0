// The metrics (--metrics): the text format from a report, the metrics file on the file
// system, and zucollect run for them.
#include <gtest/gtest.h>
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

// ---------------------------------------------------------------------------------------
// The metrics text.

ZcMetricsInput metricsOf(const ZcFacts& facts, std::int32_t resultCode, double startedAt,
                         double duration, const ZcJudgement* judgement = nullptr) {
    // The input keeps pointers to the facts and the judgement, so both must outlive the
    // zcMetricsText call that reads them. The tests meet this by holding them in named locals. A
    // null judgement is allowed and goes with a text that has no finding and no unknown families.
    ZcMetricsInput input;
    input.facts = &facts;
    input.resultCode = resultCode;
    input.startedAt = startedAt;
    input.duration = duration;
    input.judgement = judgement;
    // A fixed value, so that the module_version label of zucollector_build_info can be compared
    // literally. The version label beside it is not set here and does not come from this input.
    input.moduleVersion = "4.3.4125.0";
    return input;
}

// Compares the whole text, so the order of the families, their help sentences, the order of the
// samples and every left-out label are fixed together. A product lacking a fact has no sample in
// that family: nftables shows no version label, and signature 7, which gets no catalog name, is
// labelled by its signature alone.
TEST(ZucollectMetricsTest, TheReportAsTextFormat) {
    // The facts are not const because one version is overwritten below. That has to happen before
    // the judgement and the text are made, since both work from this same object.
    ZcFacts facts = zcReadFacts(parseUtf8(kReport), kCatalog);
    // Label values are shown by zucollect's rule for text from elsewhere (a line feed as
    // \x0a, a backslash doubled), then escaped as the format wants.
    facts.products[0].version = "1.0 \"beta\" \\ \nnext";
    // The judgement is given the same result code and start time as the metrics input further
    // down, so the two describe one collection. Code 3 is what puts the finding collection_failed,
    // with severity warning, ahead of the findings about products.
    ZcJudged judged;
    judged.resultCode = 3;
    // This sentence must not reach the metrics: the expected text carries only the finding's key,
    // product and severity.
    judged.failures = {"result 3: why"};
    judged.facts = &facts;
    judged.collectedAt = 1714634850.5;
    const ZcJudgement judgement = zcJudge(judged);
    // Both fractions are exact in binary, so the printed digits need no rounding: the start
    // becomes 1714634850.500 with three decimals and the duration 0.250000 with six.
    const std::string text = zcMetricsText(metricsOf(facts, 3, 1714634850.5, 0.25, &judgement));
    // The version label shows both steps of escaping. Its single backslash is doubled by the first
    // rule and doubled again by the format, giving four; the line feed becomes \x0a and then
    // \\x0a; the quotes are only escaped by the format. The clamav samples also agree with each
    // other: definitions built at 1714634760 are 90 seconds old at the whole second 1714634850.
    EXPECT_EQ(text,
              "# HELP zucollector_collection_timestamp_seconds When the last collection started, "
              "in seconds since the Unix epoch.\n"
              "# TYPE zucollector_collection_timestamp_seconds gauge\n"
              "zucollector_collection_timestamp_seconds 1714634850.500\n"
              "# HELP zucollector_collection_duration_seconds How long the last collection took.\n"
              "# TYPE zucollector_collection_duration_seconds gauge\n"
              "zucollector_collection_duration_seconds 0.250000\n"
              "# HELP zucollector_collection_result_code The collector module's result code of "
              "the last collection: 0 success, 3 report produced but the operating-system method "
              "or product detection failed, negative failed. While it is not 0 the findings are "
              "those of the last good collection, which may be old, and the other facts are what "
              "this collection got as far as it went.\n"
              "# TYPE zucollector_collection_result_code gauge\n"
              "zucollector_collection_result_code 3\n"
              "# HELP zucollector_build_info The versions of zucollect and of the collector module "
              "it loaded, as labels; always 1.\n"
              "# TYPE zucollector_build_info gauge\n"
              "zucollector_build_info{version=\"4.3.4125.0\",module_version=\"4.3.4125.0\"} 1\n"
              "# HELP zucollector_finding 1 for each finding that this machine's policy counts: "
              "its key, the product's catalog id (empty for the machine) and its severity. After "
              "a failed collection, the findings of the last good report.\n"
              "# TYPE zucollector_finding gauge\n"
              "zucollector_finding{finding=\"collection_failed\",product=\"\",severity=\"warning\"} 1\n"
              "zucollector_finding{finding=\"protection_off\",product=\"clamav\",severity=\"critical\"} 1\n"
              "zucollector_finding{finding=\"not_running\",product=\"clamav\",severity=\"critical\"} 1\n"
              "zucollector_finding{finding=\"firewall_off\",product=\"\",severity=\"critical\"} 1\n"
              "zucollector_finding{finding=\"updates_not_automatic\",product=\"clamav\","
              "severity=\"warning\"} 1\n"
              "# HELP zucollector_unknown 1 for each fact that a finding needs and that the last "
              "collection could not read: the fact, and the product's catalog id (empty for the "
              "machine).\n"
              "# TYPE zucollector_unknown gauge\n"
              "zucollector_unknown{fact=\"protection\",product=\"7\"} 1\n"
              "# HELP zucollector_method_failed 1 for each method of the last collection that "
              "failed: detection is method 0, the system's methods have no product labels.\n"
              "# TYPE zucollector_method_failed gauge\n"
              "zucollector_method_failed{method=\"4\"} 1\n"
              "zucollector_method_failed{method=\"1010\",product=\"clamav\",signature=\"12001\"} 1\n"
              "# HELP zucollector_system_info The system's facts, as labels; always 1.\n"
              "# TYPE zucollector_system_info gauge\n"
              "zucollector_system_info{os_name=\"Debian GNU/Linux\",os_version=\"12\","
              "architecture=\"x86_64\",computer_type=\"vm\",virtualization=\"kvm\"} 1\n"
              "# HELP zucollector_collector_privileged Whether the account that collected is "
              "privileged (1) or not (0): root, or a member of sudo, wheel or admin.\n"
              "# TYPE zucollector_collector_privileged gauge\n"
              "zucollector_collector_privileged 1\n"
              "# HELP zucollector_product_info A detected product, its version and catalog "
              "category as labels; always 1.\n"
              "# TYPE zucollector_product_info gauge\n"
              "zucollector_product_info{product=\"clamav\",signature=\"12001\","
              "version=\"1.0 \\\"beta\\\" \\\\\\\\ \\\\x0anext\",category=\"antimalware\"} 1\n"
              "zucollector_product_info{product=\"nftables\",signature=\"12004\","
              "category=\"firewall\"} 1\n"
              "zucollector_product_info{signature=\"7\"} 1\n"
              "# HELP zucollector_product_running Whether a process of the product runs (1) or "
              "not (0).\n"
              "# TYPE zucollector_product_running gauge\n"
              "zucollector_product_running{product=\"clamav\",signature=\"12001\"} 0\n"
              "# HELP zucollector_product_enabled Whether a unit of the product is enabled (1) "
              "or not (0).\n"
              "# TYPE zucollector_product_enabled gauge\n"
              "zucollector_product_enabled{product=\"clamav\",signature=\"12001\"} 1\n"
              "# HELP zucollector_product_protection_on Whether the product's protection is on "
              "(1) or off (0).\n"
              "# TYPE zucollector_product_protection_on gauge\n"
              "zucollector_product_protection_on{product=\"clamav\",signature=\"12001\"} 0\n"
              "# HELP zucollector_product_firewall_on Whether the product's firewall is on (1) "
              "or off (0).\n"
              "# TYPE zucollector_product_firewall_on gauge\n"
              "zucollector_product_firewall_on{product=\"nftables\",signature=\"12004\"} 0\n"
              "# HELP zucollector_product_definitions_age_seconds Age of the product's newest "
              "definitions when collected.\n"
              "# TYPE zucollector_product_definitions_age_seconds gauge\n"
              "zucollector_product_definitions_age_seconds{product=\"clamav\",signature=\"12001\"} 90\n"
              "zucollector_product_definitions_age_seconds{signature=\"7\"} 259200\n"
              "# HELP zucollector_product_definitions_built_timestamp_seconds When the product's "
              "newest definitions were built, in seconds since the Unix epoch.\n"
              "# TYPE zucollector_product_definitions_built_timestamp_seconds gauge\n"
              "zucollector_product_definitions_built_timestamp_seconds{product=\"clamav\","
              "signature=\"12001\"} 1714634760\n"
              "# HELP zucollector_product_updates_automatic Whether the product's updates are "
              "installed automatically (1) or not (0).\n"
              "# TYPE zucollector_product_updates_automatic gauge\n"
              "zucollector_product_updates_automatic{product=\"clamav\",signature=\"12001\"} 0\n"
              "# HELP zucollector_product_last_scan_timestamp_seconds When the product last "
              "scanned, in seconds since the Unix epoch.\n"
              "# TYPE zucollector_product_last_scan_timestamp_seconds gauge\n"
              "zucollector_product_last_scan_timestamp_seconds{product=\"clamav\","
              "signature=\"12001\"} 1714521600\n");
}

// A failed request still says when it ran and how it ended; what it did not collect is
// absent.
TEST(ZucollectMetricsTest, AFailedCollectionHasOnlyItsOwnFamilies) {
    // Facts as they are before anything was read, with a negative result code and no judgement:
    // the state of a request that failed before it had a report.
    const ZcFacts none;
    const std::string text = zcMetricsText(metricsOf(none, -10, 100, 0.5));
    // The line feed in front ties the match to the start of a line, so the sample itself is found
    // and not the help or type line, where the name follows other words.
    EXPECT_NE(text.find("\nzucollector_collection_result_code -10\n"), std::string::npos) << text;
    for (const char* absent : {"zucollector_system_info", "zucollector_collector_privileged",
                               "zucollector_product_", "zucollector_method_failed",
                               "zucollector_finding", "zucollector_unknown"}) {
        // The names are searched in the whole text, so a family without samples may not leave its
        // help or type line behind either. The prefix zucollector_product_ covers all families
        // about products at once.
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
}

// The facts operators check first, from their products' answers, each as its own gauge:
// apt's pending updates and lists, the kernel's restart and Secure Boot, access control,
// sshd's logins, the clock and unattended-upgrades' last run. A fact that is null is no
// series.
TEST(ZucollectMetricsTest, TheFactsOperatorsCheckFirst) {
    // Builds one detected product. The methods go in as raw JSON, so the caller writes the commas
    // between several answers, as the kernel's two answers below do.
    const auto product = [](int signature, const char* name, const std::string& methods) {
        return "{\"signature\": " + std::to_string(signature) + ", \"sig_name\": \"" + name +
               "\", \"methods\": [" + methods + "]}";
    };
    // Builds one method's answer, with the result inserted as raw JSON. The answer is told apart
    // by its method name alone; no numeric method id is given.
    const auto answer = [](const char* method, const std::string& result) {
        return "{\"result\": " + result + ", \"method_name\": \"" + method + "\"}";
    };
    // Six products, each with just the answers that hold the facts under test. The kernel's
    // secure_boot is null with a reason beside it, which is the case of a fact that could not be
    // read.
    const std::string report =
        "{\"detected_products\": [" +
        product(12042, "APT",
                answer("GetUpdateSettings", R"({"pending": 5, "security_pending": 2, "lists_date": "2024-05-02T07:26:00Z"})")) +
        "," +
        product(12043, "Linux kernel",
                answer("GetUpdateSettings", R"({"restart_needed": true, "restart_needed_since": "2024-05-01T00:00:00Z"})") +
                    "," + answer("GetPolicyMode", R"({"efi": true, "secure_boot": null, "unknown": "no efivarfs"})")) +
        "," + product(12005, "AppArmor", answer("GetPolicyMode", R"({"enforcing": true})")) + "," +
        product(12011, "OpenSSH server",
                answer("GetProductDetails", R"({"sshd": {"settings": {"permitrootlogin": "no", )"
                                            R"("passwordauthentication": "yes"}, "match_blocks": []}})")) +
        "," + product(12044, "systemd-timesyncd", answer("GetProductDetails", R"({"time": {"synchronized": false}})")) +
        "," +
        product(12009, "unattended-upgrades",
                answer("GetUpdateSettings", R"({"automatic": true, "last_run": {"failed": true}})")) +
        "]}";
    // The catalog is empty, so the samples below are labelled by signature only, and the names
    // given in the report do not turn into product labels.
    const ZcFacts facts = zcReadFacts(parseUtf8(report), {});
    const std::string text = zcMetricsText(metricsOf(facts, 0, 1714634850.5, 0.25));
    // Each line ends in a line feed so that the value is matched to its end: a value of 50 would
    // not pass for 5. The dates become Unix seconds: 2024-05-01T00:00:00Z is 1714521600, and 07:26
    // on the next day is 86400 + 26760 seconds later, 1714634760. The sshd words become numbers,
    // "no" 0 and "yes" 1.
    for (const char* line : {
             "zucollector_product_updates_pending{signature=\"12042\"} 5\n",
             "zucollector_product_security_updates_pending{signature=\"12042\"} 2\n",
             "zucollector_product_package_lists_timestamp_seconds{signature=\"12042\"} 1714634760\n",
             "zucollector_product_restart_needed{signature=\"12043\"} 1\n",
             "zucollector_product_restart_needed_since_timestamp_seconds{signature=\"12043\"} 1714521600\n",
             "zucollector_product_access_control_enforcing{signature=\"12005\"} 1\n",
             "zucollector_product_root_login_allowed{signature=\"12011\"} 0\n",
             "zucollector_product_password_login_allowed{signature=\"12011\"} 1\n",
             "zucollector_product_time_synchronized{signature=\"12044\"} 0\n",
             "zucollector_product_last_run_failed{signature=\"12009\"} 1\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    // Only the name is searched, so neither a sample nor a heading may exist for the null fact.
    // The search after it stops at signature 1204, which covers 12042 to 12044 and leaves out
    // 12009, whose answer does say automatic.
    EXPECT_EQ(text.find("zucollector_product_secure_boot"), std::string::npos) << text;
    // The restart's and the updates' 1011 answers are no update settings.
    EXPECT_EQ(text.find("zucollector_product_updates_automatic{signature=\"1204"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------
// The metrics file and the earlier report, on the file system.

mode_t modeOf(const std::string& path) {
    // lstat looks at the entry itself, so a link would not be mistaken for the file it points to.
    // The mask drops the file type but keeps the set-id and sticky bits, which a mask of 0777
    // would hide. If lstat fails, the test is marked as failed and the zeroed structure gives mode
    // 0.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Nothing but the expected entries is left in the directory (no replacement file).
std::vector<std::string> entries(const TempDir& dir) {
    // The directory iterator has no defined order, so the names are sorted before they are
    // compared with a fixed list. Links are listed by their own names, dangling ones too.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZucollectMetricsFileTest, NewFileIsReadableByAllWhateverTheUmask) {
    TempDir dir;
    // With this mask a plain creation with mode 0644 would end as 0600, so the expected 0644 shows
    // that the rights are set regardless of it.
    const mode_t old = ::umask(077);
    std::string error;
    // The outcome is stored and not asserted at once, because the mask belongs to the whole
    // process: a failed assertion would leave the test before the old mask is back and affect the
    // tests after it.
    const bool written = zcWriteFileWhole(dir.file("m.prom"), "a 1\n", 0644, error);
    ::umask(old);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(readFile(dir.file("m.prom")), "a 1\n");
    EXPECT_EQ(modeOf(dir.file("m.prom")), 0644u);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"m.prom"});
}

// The mode argument counts for a new file only. Here the existing file has 04640 and the call
// passes 0644; the result must be 0640, which is the old rights with the set-user-id bit gone.
TEST(ZucollectMetricsFileTest, ReplacedFileKeepsItsRightsWithoutSetIdBits) {
    TempDir dir;
    writeFile(dir.file("m.prom"), "old\n");
    ASSERT_EQ(::chmod(dir.file("m.prom").c_str(), 04640), 0);
    std::string error;
    ASSERT_TRUE(zcWriteFileWhole(dir.file("m.prom"), "new\n", 0644, error)) << error;
    EXPECT_EQ(readFile(dir.file("m.prom")), "new\n");
    EXPECT_EQ(modeOf(dir.file("m.prom")), 0640u);
}

// Four kinds of entry stand where the file should go, and each must be refused with the same
// sentence before anything is changed. The FIFO has no reader, so an ordinary blocking open for
// writing would hang here instead of failing.
TEST(ZucollectMetricsFileTest, OnlyARegularFileOrNothingIsWritten) {
    TempDir dir;
    writeFile(dir.file("target"), "kept\n");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
    for (const char* name : {"link", "dangling", "fifo", "directory"}) {
        std::string error;
        EXPECT_FALSE(zcWriteFileWhole(dir.file(name), "new\n", 0644, error)) << name;
        EXPECT_EQ(error, dir.file(name) + ": not a regular file");
    }
    EXPECT_EQ(readFile(dir.file("target")), "kept\n");
    // exists follows links, so this would also notice a file created through the dangling link.
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
    std::string error;
    // A parent directory that does not exist is not created; the system's own reason is passed on
    // behind the path.
    EXPECT_FALSE(zcWriteFileWhole(dir.file("missing/m.prom"), "new\n", 0644, error));
    EXPECT_EQ(error, dir.file("missing/m.prom") + ": No such file or directory");
    // The list is in sorted order, as entries returns it. An extra name would be a temporary left
    // by one of the refused writes.
    EXPECT_EQ(entries(dir),
              (std::vector<std::string>{"dangling", "directory", "fifo", "link", "target"}));
}

// A zucollect killed at any moment while it replaces the metrics file leaves the old file
// whole; a temporary it leaves (killed between naming and renaming it) is gone after the
// next write.
TEST(ZucollectMetricsFileTest, KilledWritersLeaveNoTemporaryAfterTheNextWrite) {
    constexpr int kKills = 30;
    TempDir dir;
    const std::string file = dir.file("m.prom");
    // One mebibyte, so that a write takes long enough for a kill to land in the middle of it.
    const std::string metrics(1u << 20, 'm');
    // Seeded anew on each run, so the moments of the kills differ between runs and more of them
    // are covered over time.
    std::mt19937 random(std::random_device{}());
    for (int kill = 0; kill < kKills; ++kill) {
        // Removed before each round, so the file found after the kill must come from this round's
        // writer. On the first round there is nothing to remove, which is no error.
        std::filesystem::remove(file);
        const int status = zu_test_writer::killWhileWriting(file, random, [&]() {
            // The error is dropped because the writer is meant to die; the rounds are judged by
            // the file that remains.
            std::string ignored;
            zcWriteFileWhole(file, metrics, 0644, ignored);
        });
        // Checked first, since -1 is no wait status that WIFSIGNALED could be asked about.
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFSIGNALED(status));
        // The file is there with its full length, so at least one write was completed in this
        // round and the kill did not leave a partly written text under the final name.
        EXPECT_EQ(readFile(file), metrics);
    }
    std::string error;
    // One undisturbed write has to clear whatever temporaries all 30 rounds left, which the
    // directory listing below then confirms.
    ASSERT_TRUE(zcWriteFileWhole(file, "a 1\n", 0644, error)) << error;
    EXPECT_EQ(readFile(file), "a 1\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"m.prom"});
}

TEST_F(ZucollectTest, MetricsOnStdoutOrInTheirOwnFile) {
    const std::string config = configWith(clamavScript(false));
    const ChildRun printed = runZucollect({"--metrics"}, config, dir);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.err, "");
    EXPECT_TRUE(holdsLine(printed.out, kProtectionOffSample)) << printed.out;
    EXPECT_TRUE(holdsLine(printed.out, "zucollector_collection_result_code 0"));
    // The metrics have braces of their own around their labels, so the search for a brace starts
    // at the word "result" of a report. Without that word the start is npos, and the search finds
    // nothing, as it should.
    EXPECT_EQ(printed.out.find('{', printed.out.find("\"result\"")), std::string::npos);

    // With a file, stdout is the report as ever, and the file the same metrics.
    const ChildRun filed = runZucollect({"--metrics=" + dir.file("m.prom")}, config, dir);
    ASSERT_EQ(filed.status, 0) << filed.err;
    EXPECT_TRUE(stdoutDocument(filed.out).contains(L"result"));
    // This is a second collection with its own start time and duration, so the file is checked for
    // a known sample and not compared with the first run's text.
    const std::string file = readFile(dir.file("m.prom"));
    EXPECT_TRUE(holdsLine(file, kProtectionOffSample)) << file;
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("m.prom").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The report cannot be written because the directory of its output file does not exist. The run
// then ends with status 1, while the metrics still go to stdout with the result code -22 and the
// facts that were collected.
TEST_F(ZucollectTest, MetricsOfAFailedRequestSayItFailed) {
    const ChildRun run = runZucollect({"--metrics", "--output", dir.file("missing/r.json")},
                                      configWith(clamavScript(false)), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(holdsLine(run.out, "zucollector_collection_result_code -22")) << run.out;
    // The report was complete: its facts are there.
    EXPECT_TRUE(holdsLine(run.out, kProtectionOffSample)) << run.out;
    EXPECT_EQ(lines(run.err),
              std::vector<std::string>{"zucollect: result -22: Failed to open " +
                                       dir.file("missing/r.json") + ": No such file or directory"});
}

// A link at the metrics path is refused and neither followed nor replaced. The run ends with
// status 1 although the collection worked, and the report is still printed, so a failed metrics
// file does not cost the caller the report.
TEST_F(ZucollectTest, MetricsFileNeverGoesThroughALink) {
    writeFile(dir.file("target"), "kept\n");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("m.prom").c_str()), 0);
    const ChildRun run =
        runZucollect({"--metrics=" + dir.file("m.prom")}, configWith(clamavScript(false)), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zucollect: --metrics: cannot write " + dir.file("m.prom") +
                           ": not a regular file\n");
    EXPECT_TRUE(stdoutDocument(run.out).contains(L"result"));
    EXPECT_EQ(readFile(dir.file("target")), "kept\n");
}

// Without a catalog, products are named by their signatures, and one line says why.
TEST_F(ZucollectTest, MetricsWithoutACatalogNameProductsBySignature) {
    // A path in the fresh temporary directory that nothing creates, so opening the catalog fails
    // for certain.
    const std::string missing = dir.file("none.json");
    const ChildRun run = runZucollect(
        {"--metrics"}, configWith(clamavScript(false), ", \"product_catalog\": \"" + missing + "\""),
        dir);
    // A catalog that cannot be opened is only a warning: the status stays 0, and the product
    // sample merely lacks its product and category labels.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "zucollect: cannot open the product catalog '" + missing +
                           "'; products are named by their signatures\n");
    EXPECT_TRUE(holdsLine(run.out, R"(zucollector_product_info{signature="12001",version="1.0"} 1)"))
        << run.out;
}

}  // namespace
