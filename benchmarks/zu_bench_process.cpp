// Whole-process figures: zucollect started afresh for each run, as a timer or a fleet runs
// it (loading its libraries, reading the catalog and the package database anew), against
// zu_floor, which reads the files that zucollect opened once each, lists the directories
// that it listed once each, and writes the same report; and against the secure floor,
// zu_floor --below ROOT, which reaches them as the collector must below a root that may
// belong to someone else (openat2 with RESOLVE_IN_ROOT, a look before the open).
//
// What zucollect opened and listed is recorded with strace (-y gives each descriptor's
// path): the files and directories of the report, not the libraries the loader maps. Its
// system calls are counted with strace -c. On this machine's own root, on roots made by
// the benchmark (zu_bench_roots.h) with a dpkg status of 1 000 and 10 000 packages, a
// table of 10 000 processes, and ten catalog products installed, and on the Debian 12
// root that scripts/make-test-roots makes by debootstrap (build/test-roots/bookworm),
// where it exists.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zu_bench_roots.h"
#include "zu_bench_support.h"

extern char** environ;

namespace zubench {
namespace {

constexpr const char* kStrace = "strace";
constexpr std::size_t kScriptPayloadChars = 64;
constexpr int kScriptProducts = 10000;
constexpr double kMinSecondsPerRepetition = 0.3;
// The live readers keep a package database only once its files have not changed for two
// seconds (zu_live_cache.h); the roots are made just before the runs, and a real
// machine's database is older than that.
constexpr unsigned kSettleSeconds = 3;
constexpr const char* kStatusPath = "/var/lib/dpkg/status";

// Where a scenario's root comes from.
enum class RootKind {
    host,      // this machine's own root
    made,      // made by the benchmark (zu_bench_roots.h)
    testRoot,  // a test root of the build (build/test-roots/NAME), when it exists
};

struct Scenario {
    const char* name;
    RootKind kind;
    RootShape shape;      // for a made root
    const char* testRoot;  // for a test root
};

const Scenario kScenarios[] = {
    {"host", RootKind::host, {}, nullptr},
    {"dpkg_1000", RootKind::made, {1000, 0, 0}, nullptr},
    {"dpkg_10000", RootKind::made, {10000, 0, 0}, nullptr},
    {"proc_10000", RootKind::made, {1000, 10000, 0}, nullptr},
    {"ten_products", RootKind::made, {1000, 200, 10}, nullptr},
    {"debian12", RootKind::testRoot, {}, "bookworm"},
};

// The test root's path without links or "..", as strace names what is opened below it;
// "" when the build has none.
std::string testRootPath(const char* name) {
    const std::string path = programDirectory() + "/../test-roots/" + name;
    struct stat info {};
    char resolved[PATH_MAX];
    if (::stat((path + "/var/lib/dpkg/status").c_str(), &info) != 0 || ::realpath(path.c_str(), resolved) == nullptr) {
        return std::string();
    }
    return resolved;
}

struct Exit {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;  // the exit status, -1 when it did not exit normally
};

// Runs argv with env, its stdout into the file `out`, its stderr into /dev/null.
Exit run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& var : env) vars.push_back(const_cast<char*>(var.c_str()));
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Exit exit;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "zu_bench: cannot start %s: %s\n", args[0], std::strerror(failed));
        return exit;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    exit.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    exit.peakKiB = usage.ru_maxrss;
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit;
}

bool haveStrace() {
    static const bool found = run({kStrace, "-V"}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}, "/dev/null").status == 0;
    return found;
}

std::string zucollect() { return programDirectory() + "/zucollect"; }
std::string floorProgram() { return programDirectory() + "/zu_floor"; }
constexpr const char* kBelowOption = "--below";

// This process's environment with ZU_CONFIG naming the given settings file.
std::vector<std::string> environmentWith(const std::string& config) {
    std::vector<std::string> env;
    for (char** var = environ; *var != nullptr; ++var) {
        if (std::strncmp(*var, "ZU_CONFIG=", 10) != 0) env.emplace_back(*var);
    }
    env.push_back("ZU_CONFIG=" + config);
    return env;
}

std::string quoted(const std::string& text) { return narrowOf(ZuJson::fromString(std::wstring(text.begin(), text.end())).toString()); }

bool isElf(const std::string& path) {
    char magic[4] = {};
    std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
    return std::memcmp(magic, "\177ELF", 4) == 0;
}

// What one zucollect request opened and listed, from strace's record.
struct Record {
    std::vector<std::string> files;        // regular files opened, each once, in order
    std::vector<std::string> directories;  // directories listed to their end, each once
    int opens = 0;                         // successful opens of regular files
    int listings = 0;                      // complete listings
    int processListings = 0;               // complete listings of <root>/proc
    int statusReads = 0;                   // opens of the dpkg status
};

// The path strace -y shows for a descriptor: "3</path>".
bool descriptorPath(const std::string& text, std::size_t from, std::string& path) {
    const std::size_t open = text.find('<', from);
    const std::size_t close = text.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close <= open) return false;
    path = text.substr(open + 1, close - open - 1);
    return true;
}

Record readRecord(const std::string& log, const std::string& root) {
    Record record;
    std::set<std::string> files;
    std::set<std::string> directories;
    std::ifstream in(log);
    std::string line;
    const std::string hostRoot = root == "/" ? std::string() : root;
    const std::string procDirectory = hostRoot + "/proc";
    const std::string statusFile = hostRoot + kStatusPath;
    while (std::getline(in, line)) {
        std::string path;
        if (line.find("getdents64(") != std::string::npos) {
            // The call that returns 0 ends one listing.
            const std::size_t call = line.find("getdents64(");
            const std::size_t end = line.find(',', call);
            if (line.size() < 4 || line.compare(line.size() - 4, 4, " = 0") != 0 || end == std::string::npos) continue;
            if (!descriptorPath(line.substr(0, end), call, path)) continue;
            ++record.listings;
            if (path == procDirectory) ++record.processListings;
            if (directories.insert(path).second) record.directories.push_back(path);
            continue;
        }
        const std::size_t result = line.rfind(") = ");
        if (result == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[result + 4]))) continue;
        if (!descriptorPath(line, result + 4, path)) continue;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || path == "/etc/ld.so.cache" || isElf(path)) {
            continue;
        }
        ++record.opens;
        if (path == statusFile) ++record.statusReads;
        if (files.insert(path).second) record.files.push_back(path);
    }
    return record;
}

// A scenario made ready once: its settings, what zucollect read for it, the floor's list
// and the report to write.
struct Prepared {
    std::string root;
    std::vector<std::string> env;
    std::string list;
    std::string report;
    Record record;
};

// Every scenario's root, made once and then left to settle.
const std::map<std::string, std::string>& roots() {
    static const std::map<std::string, std::string> made = [] {
        std::map<std::string, std::string> paths;
        for (const Scenario& scenario : kScenarios) {
            switch (scenario.kind) {
            case RootKind::host: paths[scenario.name] = "/"; break;
            case RootKind::made: paths[scenario.name] = makeRoot(scenario.name, scenario.shape); break;
            case RootKind::testRoot: paths[scenario.name] = testRootPath(scenario.testRoot); break;
            }
        }
        ::sleep(kSettleSeconds);
        return paths;
    }();
    return made;
}

const Prepared& prepare(const Scenario& scenario) {
    static std::map<std::string, Prepared> prepared;
    Prepared& p = prepared[scenario.name];
    if (!p.env.empty()) return p;
    p.root = roots().at(scenario.name);
    p.env = environmentWith("/dev/null");
    if (p.root.empty()) return p;  // a test root that this build lacks
    const std::string base = scratchDirectory() + "/process-" + scenario.name;
    writeFile(base + ".config.json", "{\"system_root\": " + quoted(p.root) + "}");
    p.env = environmentWith(base + ".config.json");
    p.report = base + ".report.json";
    run({zucollect()}, p.env, p.report);
    if (haveStrace()) {
        run({kStrace, "-f", "-qq", "-y", "-e", "trace=open,openat,openat2,getdents64", "-o", base + ".strace",
             zucollect()},
            p.env, "/dev/null");
        p.record = readRecord(base + ".strace", p.root);
    }
    std::string list;
    for (const auto& directory : p.record.directories) list += "d " + directory + "\n";
    for (const auto& file : p.record.files) list += "f " + file + "\n";
    p.list = base + ".list";
    writeFile(p.list, list);
    return p;
}

// Runs the command once per iteration, each a fresh process, timing it from start to exit.
void timeProcesses(benchmark::State& state, const std::vector<std::string>& argv, const Prepared& p) {
    if (p.root.empty()) {
        state.SkipWithError("no such test root in this build (scripts/make-test-roots makes them)");
        return;
    }
    if (!haveStrace()) {
        state.SkipWithError("strace is not installed: the floor's files cannot be recorded");
        return;
    }
    for (auto _ : state) {
        const Exit exit = run(argv, p.env, "/dev/null");
        if (exit.status != 0 && exit.status != 3) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(exit.seconds);
    }
    state.counters["files"] = static_cast<double>(p.record.files.size());
    state.counters["directories"] = static_cast<double>(p.record.directories.size());
}

void zucollectProcess(benchmark::State& state, const Scenario* scenario) {
    const Prepared& p = prepare(*scenario);
    timeProcesses(state, {zucollect()}, p);
    state.counters["opens"] = p.record.opens;
    state.counters["listings"] = p.record.listings;
    state.counters["proc_listings"] = p.record.processListings;
    state.counters["status_reads"] = p.record.statusReads;
}

void floorProcess(benchmark::State& state, const Scenario* scenario) {
    const Prepared& p = prepare(*scenario);
    timeProcesses(state, {floorProgram(), p.list, p.report}, p);
}

void secureFloorProcess(benchmark::State& state, const Scenario* scenario) {
    const Prepared& p = prepare(*scenario);
    timeProcesses(state, {floorProgram(), kBelowOption, p.root, p.list, p.report}, p);
}

// The system calls of one run, from the "total" line of strace -c.
double systemCalls(const std::vector<std::string>& argv, const Prepared& p, const std::string& log) {
    std::vector<std::string> traced = {kStrace, "-f", "-c", "-o", log};
    traced.insert(traced.end(), argv.begin(), argv.end());
    run(traced, p.env, "/dev/null");
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() >= 5 && words.back() == "total") return std::stod(words[3]);
    }
    return 0;
}

void systemCallCounts(benchmark::State& state, const Scenario* scenario) {
    const Prepared& p = prepare(*scenario);
    if (p.root.empty()) {
        state.SkipWithError("no such test root in this build (scripts/make-test-roots makes them)");
        return;
    }
    if (!haveStrace()) {
        state.SkipWithError("strace is not installed");
        return;
    }
    const std::string base = scratchDirectory() + "/syscalls-" + scenario->name;
    double module = 0;
    double floor = 0;
    for (auto _ : state) {
        module = systemCalls({zucollect()}, p, base + ".zucollect");
        floor = systemCalls({floorProgram(), p.list, p.report}, p, base + ".floor");
    }
    state.counters["zucollect_calls"] = module;
    state.counters["floor_calls"] = floor;
}

// The peak resident memory of a fresh zucollect whose framework answers from a script of
// 10 000 products, against the size of the report it prints.
//
// A process started straight from this one would report this process's peak if that is
// the larger: the kernel keeps the peak of the memory a process had before its exec, and a
// spawned process has this one's until then. So zucollect is started by this program
// anew in its measuring mode (measureChild), which forks it from its own small memory.
void scriptedPeakMemory(benchmark::State& state) {
    const std::string base = scratchDirectory() + "/peak-" + std::to_string(kScriptProducts);
    writeFile(base + ".script.json", narrowOf(collectionScript(kScriptProducts, kScriptPayloadChars).toString()));
    writeFile(base + ".config.json", "{\"api_script\": " + quoted(base + ".script.json") + "}");
    const std::vector<std::string> env = environmentWith(base + ".config.json");
    const std::string report = base + ".report.json";
    const std::string peak = base + ".peak";
    Exit exit;
    for (auto _ : state) exit = run({programDirectory() + "/zu_bench", kMeasureMode, report, zucollect()}, env, peak);
    struct stat reportFile {};
    ::stat(report.c_str(), &reportFile);
    long peakKiB = 0;
    std::ifstream(peak) >> peakKiB;
    if (exit.status != 0 || reportFile.st_size == 0 || peakKiB == 0) {
        state.SkipWithError("the scripted request failed");
        return;
    }
    state.counters["peak_bytes"] = static_cast<double>(peakKiB) * 1024;
    state.counters["report_bytes"] = static_cast<double>(reportFile.st_size);
}

}  // namespace

int measureChild(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zu_bench %s OUTPUT COMMAND [ARG...]\n", kMeasureMode);
        return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open(argv[0], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void registerProcessBenchmarks() {
    using Runner = void (*)(benchmark::State&, const Scenario*);
    const std::pair<const char*, Runner> programs[] = {
        {"zucollect", zucollectProcess}, {"floor", floorProcess}, {"secure_floor", secureFloorProcess}};
    for (const Scenario& scenario : kScenarios) {
        const std::string name = scenario.name;
        for (const auto& [program, runner] : programs) {
            benchmark::RegisterBenchmark(("process/" + std::string(program) + "/" + name).c_str(), runner, &scenario)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->MinTime(kMinSecondsPerRepetition)
                ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
                ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
        }
        if (name == "ten_products" || name == "host" || name == "debian12") {
            benchmark::RegisterBenchmark(("process/syscalls/" + name).c_str(), systemCallCounts, &scenario)
                ->Iterations(1)
                ->Repetitions(1);
        }
    }
    benchmark::RegisterBenchmark("process/peak_memory/script_10000", scriptedPeakMemory)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(1);
}

}  // namespace zubench
