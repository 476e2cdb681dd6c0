// The readers under failing system calls: zucollect reads a copy of the ubuntu-laptop
// fixture under strace, and for each system call of one kind below the root, one run after
// another, the Nth call fails (EIO, EACCES and ENOMEM in turn). Whatever fails, the report
// never states a fact that the root does not hold and never reads as absent or OK where it
// could not see: each answer of the readers held to it is the full run's answer, or says
// that it could not tell (an error document, or a fact null with "unknown" beside it);
// a run that fails prints nothing on stdout and says why on stderr in its own words, and
// never dies of a signal.
//
// Held to it: detection and the product methods whose readers follow the rule of
// docs/live-answers.md ("There, not there, or could not tell"), listed in kHeldMethods.
// "system_info" is not: the module's report keeps a failed system method's preset values.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "live_test_support.h"
#include "zu/zu_json.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

constexpr const char* kZucollect = ZU_TEST_BIN_DIR "/zucollect";
constexpr const char* kErrors[] = {"EIO", "EACCES", "ENOMEM"};
// The optional methods that read files where their products list them.
constexpr const char* kIncluded = "1003,1006";
// A run that no failure should slow this much; a hang fails the case.
constexpr int kRunSeconds = 20;

// The answers whose readers say what they could not tell: by method name, for every
// product, or for one product's signature only.
struct HeldMethod {
    const char* name;
    int signature;  // 0: every product
};
const HeldMethod kHeldMethods[] = {
    {"GetProductVersion", 0}, {"GetInstallLocation", 0}, {"GetVendorInfo", 0},
    {"GetDefinitionsState", 0}, {"GetThreatHistory", 0}, {"GetScanSchedule", 0},
    {"GetConfigFiles", 0}, {"GetLogLocation", 0}, {"GetProductDetails", 0},
    // unattended-upgrades' is apt's configuration; ClamAV's reads units and processes.
    {"GetUpdateSettings", 12009},
};

bool isHeld(const std::string& name, int signature) {
    for (const auto& held : kHeldMethods) {
        if (name == held.name && (held.signature == 0 || held.signature == signature)) return true;
    }
    return false;
}

std::string narrow(const std::wstring& text) { return zu_live::toUtf8(text); }

bool isErrorDocument(const ZuJson& value) { return value.isType(JSON_OBJECT_TYPE) && value.contains(L"error"); }

// Whether the injected run's value says no more than the full run's: the same value, an
// error document where the full run had an answer, or, in an object that says "unknown",
// members left out or null (and "readable" false) where they could not be told, or one
// member null with "MEMBER_unknown" beside it. Each
// difference otherwise is a fault, by path.
void compare(const ZuJson& injected, const ZuJson& full, const std::string& path, std::vector<std::string>& faults) {
    if (isErrorDocument(injected) && !isErrorDocument(full)) return;
    if (full.isType(JSON_OBJECT_TYPE)) {
        if (!injected.isType(JSON_OBJECT_TYPE)) {
            faults.push_back(path + ": " + narrow(injected.toString()) + " instead of " + narrow(full.toString()));
            return;
        }
        const bool said = injected.contains(L"unknown") && !full.contains(L"unknown");
        for (const auto& key : full.keys()) {
            const std::string at = path + "." + narrow(key);
            const ZuJson* value = injected.member(key.c_str());
            // One fact of several said on its own: null with "FACT_unknown" beside it.
            const bool factSaid = injected.contains((key + L"_unknown").c_str()) && !full.contains((key + L"_unknown").c_str());
            if (value == nullptr || ((said || factSaid) && value->isType(JSON_NULL_TYPE))) {
                if (!said && !factSaid) faults.push_back(at + ": missing, without a word");
                continue;
            }
            if (said && key == L"readable" && value->isType(JSON_BOOL_TYPE) && !value->toBool()) continue;
            compare(*value, *full.member(key.c_str()), at, faults);
        }
        for (const auto& key : injected.keys()) {
            const bool saysWhy = key == L"unknown" ||
                                 (key.size() > 8 && key.compare(key.size() - 8, 8, L"_unknown") == 0 &&
                                  full.contains(key.substr(0, key.size() - 8).c_str()));
            if (!saysWhy && !full.contains(key.c_str())) faults.push_back(path + "." + narrow(key) + ": added");
        }
        return;
    }
    if (full.isType(JSON_ARRAY_TYPE)) {
        if (!injected.isType(JSON_ARRAY_TYPE) || injected.size() != full.size()) {
            faults.push_back(path + ": " + narrow(injected.toString()) + " instead of " + narrow(full.toString()));
            return;
        }
        for (std::size_t i = 0; i < full.size(); ++i) compare(injected[i], full[i], path + "." + std::to_string(i), faults);
        return;
    }
    if (!(injected == full)) {
        faults.push_back(path + ": " + narrow(injected.toString()) + " instead of " + narrow(full.toString()));
    }
}

// The held answers of a report's products against the full run's: the same products, and
// for each the answers of kHeldMethods.
void compareProducts(const ZuJson& injected, const ZuJson& full, std::vector<std::string>& faults) {
    if (isErrorDocument(injected)) return;
    if (!injected.isType(JSON_ARRAY_TYPE) || injected.size() != full.size()) {
        faults.push_back("detected_products: " + narrow(injected.toString()).substr(0, 300));
        return;
    }
    for (std::size_t i = 0; i < full.size(); ++i) {
        const int signature = full[i].get(L"signature").toInt();
        if (injected[i].get(L"signature").toInt() != signature) {
            faults.push_back("detected_products." + std::to_string(i) + ": another product");
            continue;
        }
        const ZuJson fullMethods = full[i].get(L"methods");
        const ZuJson methods = injected[i].get(L"methods");
        if (methods.size() != fullMethods.size()) {
            faults.push_back("detected_products." + std::to_string(i) + ".methods: other methods ran");
            continue;
        }
        for (std::size_t m = 0; m < fullMethods.size(); ++m) {
            const std::string name = narrow(fullMethods[m].get(L"method_name").toText());
            if (!isHeld(name, signature)) continue;
            compare(methods[m], fullMethods[m], std::to_string(signature) + "." + name, faults);
        }
    }
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class FaultsTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(ZU_TEST_EMULATOR).size() > 0) GTEST_SKIP() << "strace does not trace a program under an emulator";
        if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
        root_ = std::make_unique<FixtureRoot>("ubuntu-laptop");
        writeFile(work_.path(), "/settings.json", "{\"system_root\": \"" + root_->path() + "\"}");
    }

    // zucollect under the tracer that `strace` starts ("" for none).
    Outcome run(const std::string& strace) const {
        const std::string out = work_.path() + "/out";
        const std::string err = work_.path() + "/err";
        Outcome result;
        std::string ignored;
        // LeakSanitizer cannot work under a tracer; in a sanitizer build the other checks
        // still run.
        result.status = runCommand("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ZU_CONFIG='" +
                                       work_.path() + "/settings.json' timeout " + std::to_string(kRunSeconds) +
                                       " " + strace + " '" + kZucollect + "' --include " + kIncluded + " > '" + out +
                                       "' 2> '" + err + "'",
                                   ignored);
        result.out = readText(out);
        result.err = readText(err);
        return result;
    }

    // The calls of that kind in a traced run: the number of the first one made below the
    // root (after the first openat2, which only the readers make) and of the last one.
    bool countCalls(const std::string& call, int& first, int& last, std::string& why) const {
        const std::string trace = work_.path() + "/trace";
        const Outcome traced = run("strace -f -qq -o '" + trace + "' -e trace=openat2," + call);
        if (traced.status != 0) {
            why = "zucollect does not run under strace: " + traced.err.substr(0, 300);
            return false;
        }
        std::istringstream lines(readText(trace));
        int seen = 0;
        first = 0;
        for (std::string line; std::getline(lines, line);) {
            if (first == 0 && line.find(" openat2(") != std::string::npos) first = seen + 1;
            if (line.find(" " + call + "(") != std::string::npos) ++seen;
        }
        last = seen;
        why = "no " + call + " below the root";
        return first > 0 && first <= last;
    }

    std::unique_ptr<FixtureRoot> root_;
    TempDir work_;
};

TEST_P(FaultsTest, AFailingCallIsSaidNeverReadAsAbsent) {
    const std::string call = GetParam();
    const Outcome full = run("");
    ASSERT_EQ(full.status, 0) << full.err;
    ZuJson fullReport;
    ASSERT_EQ(ZuJsonFactory::createFromUtf8(full.out, fullReport), ZU_JSON_OK) << full.out.substr(0, 300);
    const ZuJson fullProducts = fullReport.get(L"result").get(L"detected_products");
    ASSERT_TRUE(fullProducts.isType(JSON_ARRAY_TYPE) && fullProducts.size() > 0) << full.out.substr(0, 300);

    int first = 0;
    int last = 0;
    std::string why;
    if (!countCalls(call, first, last, why)) GTEST_SKIP() << why;
    int reports = 0;
    for (int n = first; n <= last; ++n) {
        const std::string error = kErrors[n % 3];
        const std::string where = call + " number " + std::to_string(n) + " failing with " + error;
        const Outcome injected = run("strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" + call + ":error=" + error +
                                 ":when=" + std::to_string(n));
        // A root that cannot be read at all is refused: exit 3 with its one line and no
        // report, since a report of empty values would pass for the machine's.
        const bool refusedRoot = injected.status == 3 && injected.out.empty();
        if ((injected.status != 0 && injected.status != 3) || refusedRoot) {
            // A failed run prints nothing on stdout and says why; it ends by itself.
            EXPECT_TRUE(injected.status == 1 || injected.status == 2 || refusedRoot)
                << where << ": exit " << injected.status << ": " << injected.err;
            EXPECT_TRUE(injected.out.empty()) << where;
            EXPECT_EQ(injected.err.rfind("zucollect: ", 0), 0u) << where << ": " << injected.err;
            continue;
        }
        ZuJson report;
        ASSERT_EQ(ZuJsonFactory::createFromUtf8(injected.out, report), ZU_JSON_OK) << where << ": " << injected.out;
        ++reports;
        std::vector<std::string> faults;
        compareProducts(report.get(L"result").get(L"detected_products"), fullProducts, faults);
        for (const auto& fault : faults) ADD_FAILURE() << where << ": " << fault;
    }
    EXPECT_GT(reports, 0) << "no run below the root gave a report";
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultsTest, ::testing::Values("openat2", "read", "getdents64", "newfstatat"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
