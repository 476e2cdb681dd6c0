// zucollect when memory runs out: one allocation of a run (counted from main) made to fail,
// at points spread over the run, through the failing allocator preloaded into the process.
// At every point zucollect either ends as the whole run does (the failure met something
// that copes without it) or exits 1 with its one line "zucollect: out of memory" (with
// --check: UNKNOWN, 3), with nothing of the report on stdout; never by a signal. The files
// it writes hold their old bytes or the whole new ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "name_service.h"
#include "sweep_fixture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr bool kEmulated = sizeof(ZU_TEST_EMULATOR) > 1;
// Points per view: each is a whole process.
constexpr std::uint64_t kPoints = kEmulated ? 30 : kSanitized ? 60 : 400;

// A point's run that has not ended by then is hung; the child's alarm ends it.
constexpr unsigned kRunSeconds = 60;

constexpr const char* kOutOfMemoryLine = "zucollect: out of memory\n";
constexpr const char* kModuleNotLoaded = "zucollect: cannot load module ";
constexpr const char* kOldBytes = "old bytes\n";
constexpr int kExitFailure = 1;
constexpr int kCheckUnknown = 3;

std::string readBytes(const fs::path& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return bytes;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::vector<std::string> emulatorWords() {
    std::vector<std::string> words;
    std::istringstream joined(ZU_TEST_EMULATOR);
    for (std::string word; joined >> word;) words.push_back(word);
    return words;
}

const std::string kShim = std::string(ZU_TEST_LIB_DIR) + "/libzu_failing_allocator_preload.so";

// AddressSanitizer's options for a preloaded run: the runtime must otherwise come first
// among the libraries, and the preloaded allocator comes before it. Leaks are not looked
// for: the process ends, and LeakSanitizer takes the dynamic loader's blocks, which it
// knows by their caller, for leaks once the allocator stands between them (the module's
// sweep looks for leaks in a process that goes on).
std::string sanitizerOptions() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(inherited != nullptr ? inherited : "") +
           ":verify_asan_link_order=0:detect_leaks=0";
}

struct ProcessRun {
    int status = -1;  // the exit status; -1 when the process did not exit
    int signal = 0;   // the signal that ended it
    std::string out;
    std::string err;
};

// Runs zucollect with `args`, the allocator preloaded and `variables` added to its
// environment, stdout and stderr captured in dir. The process is ours alone: started,
// waited for and, past its time, killed by its PID.
ProcessRun runZucollect(const std::vector<std::string>& args, const std::vector<std::string>& variables,
                 const fs::path& dir) {
    std::vector<std::string> words = emulatorWords();
    std::vector<std::string> environment(variables);
    // An emulator passes its own environment on; the preloaded library is for the program
    // it runs (qemu's -E), not for the emulator itself.
    if (words.empty()) {
        environment.push_back("LD_PRELOAD=" + kShim);
    } else {
        words.insert(words.end(), {"-E", "LD_PRELOAD=" + kShim});
    }
    words.push_back(std::string(ZU_TEST_BIN_DIR) + "/zucollect");
    words.insert(words.end(), args.begin(), args.end());
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("ZU_CONFIG=", 0) == 0 || variable.rfind("LD_PRELOAD=", 0) == 0) continue;
        if (variable.rfind("ASAN_OPTIONS=", 0) == 0) continue;
        environment.push_back(variable);
    }
    if (kSanitized) environment.push_back(sanitizerOptions());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const fs::path outPath = dir / "stdout";
    const fs::path errPath = dir / "stderr";
    const pid_t child = fork();
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        alarm(kRunSeconds);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        // The emulator (a cross build) is found on PATH, as a shell finds it.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ProcessRun run;
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = readBytes(outPath);
    run.err = readBytes(errPath);
    return run;
}

// A run's output with each number as 0: the check line and the metrics carry the run's
// time and duration, which differ from run to run.
std::string withoutNumbers(const std::string& text) {
    std::string masked;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (!digit) {
            masked.push_back(text[i]);
            continue;
        }
        masked.push_back('0');
        while (i + 1 < text.size() && ((text[i + 1] >= '0' && text[i + 1] <= '9') || text[i + 1] == '.')) ++i;
    }
    return masked;
}

std::string lastLine(const std::string& text) {
    if (text.empty()) return text;
    const std::size_t start = text.rfind('\n', text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

// One view of zucollect to sweep on the fixture root: its arguments (in which OUT,
// METRICS, OLD and REQUEST stand for files in the sweep's directory), and whether it is
// the monitoring plugin. (The machine's own root is not swept: there the C library's
// name service, which the user method asks, crashes itself when an allocation fails.)
struct ViewCase {
    const char* name;
    std::vector<std::string> args;
    bool check;
};

void PrintTo(const ViewCase& view, std::ostream* out) { *out << view.name; }

const ViewCase kViews[] = {
    {"report_and_report_file", {"-q", "--output", "OUT"}, false},
    {"summary", {"-q", "--summary"}, false},
    {"check", {"--check"}, true},
    {"check_in_a_child_process", {"--check", "-t", "60"}, true},
    {"check_of_a_report_file", {"--check", "--from-report", "OLD"}, true},
    {"metrics_file_and_changes", {"-q", "--metrics=METRICS", "--changes-since", "OLD"}, false},
    {"request_file", {"-q", "--request", "REQUEST"}, false},
};

class ZucollectOutOfMemory : public ::testing::TestWithParam<ViewCase> {
protected:
    void SetUp() override {
        if (*zu_oom::liveSweepSkipReason() != '\0') GTEST_SKIP() << zu_oom::liveSweepSkipReason();
        char pattern[] = "/tmp/zu-oom-zucollect-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const fs::path root = zu_oom::settledFixture("debian-kvm");
        writeBytes(dir_ / "settings.json", "{\"system_root\": \"" + root.string() + "\"}");
        writeBytes(dir_ / "REQUEST", "{\"input\": {\"method\": 60005, \"inclusion_list\": [1003]}}");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::vector<std::string> argsOf(const ViewCase& view) const {
        std::vector<std::string> args;
        for (const std::string& arg : view.args) {
            std::string expanded = arg;
            for (const char* name : {"OUT", "METRICS", "OLD", "REQUEST"}) {
                const std::size_t at = expanded.find(name);
                if (at != std::string::npos) expanded.replace(at, std::strlen(name), (dir_ / name).string());
            }
            args.push_back(expanded);
        }
        return args;
    }

    // The files a run writes, each reset to old bytes before it.
    void resetFiles() const {
        writeBytes(dir_ / "OUT", kOldBytes);
        writeBytes(dir_ / "METRICS", kOldBytes);
    }
    std::map<std::string, std::string> writtenFiles() const {
        return {{"OUT", readBytes(dir_ / "OUT")}, {"METRICS", readBytes(dir_ / "METRICS")}};
    }

    ProcessRun runAt(const ViewCase& view, std::uint64_t point, bool count) const {
        resetFiles();
        std::vector<std::string> variables{"ZU_CONFIG=" + (dir_ / "settings.json").string()};
        if (count) {
            fs::remove(dir_ / "count");
            variables.push_back("ZU_OOM_COUNT_FILE=" + (dir_ / "count").string());
        }
        if (point > 0) variables.push_back("ZU_OOM_FAIL_AT=" + std::to_string(point));
        return runZucollect(argsOf(view), variables, dir_);
    }

    fs::path dir_;
};

TEST_P(ZucollectOutOfMemory, EachPointEndsLikeTheWholeRunOrWithItsLine) {
    const ViewCase& view = GetParam();
    // The earlier report of --changes-since: this root's own report.
    const ProcessRun report = runAt(kViews[0], 0, false);
    ASSERT_EQ(report.status, 0) << report.err;
    writeBytes(dir_ / "OLD", report.out);

    // A whole run: a report (0, 3), or with --check any of the plugin's statuses.
    const ProcessRun whole = runAt(view, 0, true);
    ASSERT_TRUE(whole.signal == 0 && (whole.status == 0 || whole.status == 3 || (view.check && whole.status >= 0 && whole.status <= 3)))
        << whole.status << " " << whole.err;
    const std::map<std::string, std::string> wholeFiles = writtenFiles();
    // Each process of the run adds its count; a child that does the work counts on from
    // the fork, so the largest count spans the run.
    std::uint64_t count = 0;
    std::istringstream counts(readBytes(dir_ / "count"));
    for (std::uint64_t processCount = 0; counts >> processCount;) count = std::max(count, processCount);
    ASSERT_GT(count, 0u);

    zu_oom::SweepResult result;
    for (const std::uint64_t point : zu_oom::spreadPoints(count, kPoints)) {
        const ProcessRun run = runAt(view, point, false);
        ++result.points;
        std::string fault;
        const bool likeWhole = run.status == whole.status && withoutNumbers(run.out) == withoutNumbers(whole.out);
        const bool outOfMemory = run.status == (view.check ? kCheckUnknown : kExitFailure) &&
                                 lastLine(run.err) == kOutOfMemoryLine &&
                                 (run.out.empty() || (view.check && run.out.find(" UNKNOWN - out of memory") != std::string::npos &&
                                                      lastLine(run.out) == run.out));
        // The dynamic loader says in its own words why the module did not load, and not
        // always that memory ran out (glibc's loader reports a failed copy of the path as
        // a missing file): a failure while the module loads ends with that line.
        // (The plugin says it on stdout, as its UNKNOWN.)
        const bool moduleNotLoaded =
            view.check ? run.status == kCheckUnknown && lastLine(run.out) == run.out &&
                             run.out.find(" UNKNOWN - cannot load module ") != std::string::npos
                       : run.status == kExitFailure && run.out.empty() && lastLine(run.err).rfind(kModuleNotLoaded, 0) == 0;
        std::string said = lastLine(run.err);
        if (!said.empty() && said.back() == '\n') said.pop_back();
        if (run.signal != 0) {
            fault = "killed by signal " + std::to_string(run.signal) + " (" + said + ")";
        } else if (!likeWhole && !outOfMemory && !moduleNotLoaded) {
            fault = "exit " + std::to_string(run.status) + ", " + std::to_string(run.out.size()) +
                    " bytes on stdout, stderr ends \"" + said + "\"";
        }
        for (const auto& [name, bytes] : writtenFiles()) {
            if (fault.empty() && bytes != kOldBytes && withoutNumbers(bytes) != withoutNumbers(wholeFiles.at(name))) {
                fault = name + " is torn";
            }
        }
        if (!fault.empty()) result.faults.push_back("allocation " + std::to_string(point) + ": " + fault);
    }
    EXPECT_TRUE(result.faults.empty()) << zu_oom::describe(result);
    std::printf("%llu allocations, %llu points swept\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(result.points));
}

INSTANTIATE_TEST_SUITE_P(Views, ZucollectOutOfMemory, ::testing::ValuesIn(kViews),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
