#include "live_test_support.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "zu/zu_configurations.h"
#include "zu_live.h"
#include "zu_live_text.h"

namespace fs = std::filesystem;

namespace zu_live_test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X in place, so the pattern has
    // to be a writable string.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zu-live-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code does not report a failed removal by throwing, which would
    // end the program from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void writeFile(const std::string& root, const std::string& path, const std::string& content, mode_t mode) {
    // relative_path drops the leading slash; joining an absolute path would discard the root.
    // "/tmp/r" and "/etc/os-release" give "/tmp/r/etc/os-release".
    const fs::path target = fs::path(root) / fs::path(path).relative_path();
    fs::create_directories(target.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written before the
    // mode, possibly a read-only one, is set. Setting it explicitly also makes it independent of
    // the umask.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(target, static_cast<fs::perms>(mode));
}

void makeLink(const std::string& root, const std::string& path, const std::string& target) {
    const fs::path link = fs::path(root) / fs::path(path).relative_path();
    fs::create_directories(link.parent_path());
    // The target is stored as given, without the root in front, and need not exist.
    fs::create_symlink(target, link);
}

SettingGuard::SettingGuard(const wchar_t* key, const ZuJson& value) : key_(key) {
    saved_ = ZuConfigurations::instance()->getValue(key);
    ZuConfigurations::instance()->setValue(key, value);
}

SettingGuard::~SettingGuard() { ZuConfigurations::instance()->setValue(key_.c_str(), saved_); }

RootGuard::RootGuard(const std::string& root)
    : SettingGuard(L"system_root", ZuJson::fromString(zu_live::toWide(root))) {}

EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    // hadValue_ keeps a variable that was set but empty apart from one that was not set.
    const char* old = std::getenv(name);
    hadValue_ = old != nullptr;
    if (hadValue_) saved_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (hadValue_) setenv(name_.c_str(), saved_.c_str(), 1);
    else unsetenv(name_.c_str());
}

bool runningAsRoot() { return geteuid() == 0; }

// Must agree with FixtureRoot, which adds a "tester" account for the current uid only when the
// tests do not run as root.
std::string fixtureUserName() { return runningAsRoot() ? "root" : "tester"; }

bool processIsPrivileged() {
    if (runningAsRoot()) return true;
    std::string groups;
    runCommand("id -Gn", groups);
    for (const auto& name : zu_live::splitFields(zu_live::trim(groups))) {
        if (name == "sudo" || name == "wheel" || name == "admin") return true;
    }
    return false;
}

std::string fixtureSource(const std::string& name) { return std::string(ZU_TEST_SOURCE_DIR) + "/fixtures/" + name; }

FixtureRoot::FixtureRoot(const std::string& name) {
    fs::copy(fixtureSource(name), dir_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (runningAsRoot()) return;
    // The fixture's own account of this uid, if it has one, makes way for "tester".
    const fs::path passwd = fs::path(dir_.path()) / "etc/passwd";
    const std::string uidField = ":" + std::to_string(geteuid()) + ":";
    std::string kept;
    for (const auto& line : zu_live::splitLines(readText(passwd.string()))) {
        const std::size_t first = line.find(':');
        // The uid is the third field, so the comparison starts at the second colon. For uid 1000,
        // "alice:x:1000:1000:" has that colon at 7, where ":1000:" matches and the line is
        // dropped; the closing colon keeps uid 10001 from matching. Lines with fewer than two
        // colons are kept.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos || line.compare(second, uidField.size(), uidField) != 0) kept += line + "\n";
    }
    std::ofstream(passwd, std::ios::trunc) << kept << "tester:x:" << geteuid() << ":" << getegid()
                                           << "::/home/tester:/bin/sh\n";
}

// Collects standard output only, so callers that want error text add 2>&1. Returns the exit
// status, or -1 if the shell could not be started or did not exit normally. Earlier output is
// discarded, so a log shared by several commands holds the last one's text.
int runCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const std::string& name) {
    std::string ignored;
    return runCommand("command -v " + name + " >/dev/null 2>&1", ignored) == 0;
}

std::string rpmRecipeText(const RpmRecipe& recipe) {
    std::string text = std::string("Name: ") + recipe.name + "\nVersion: " + recipe.version + "\nRelease: " +
                       recipe.release + "\n";
    if (*recipe.epoch != '\0') text += std::string("Epoch: ") + recipe.epoch + "\n";
    text += "Summary: fixture\nLicense: MIT\nBuildArch: noarch\n%description\nfixture\n";
    // An empty %files section is still needed: without one rpmbuild makes no binary package.
    if (*recipe.file == '\0') return text + "%files\n";
    // rpmbuild rejects a listed file that is absent from the build root, so %install creates it
    // empty.
    return text + "%install\nmkdir -p %{buildroot}" + fs::path(recipe.file).parent_path().string() +
           "\ntouch %{buildroot}" + recipe.file + "\n%files\n" + recipe.file + "\n";
}

bool haveRpmTools() { return haveProgram("rpmbuild") && haveProgram("rpm"); }

// A HOME of its own keeps the account's ~/.rpmmacros out of the result. The path stands in single
// quotes and must not contain one.
std::string rpmTool(const std::string& home, const std::string& tool) { return "HOME='" + home + "' " + tool; }

bool buildRpmPackages(const std::vector<RpmRecipe>& recipes, const std::string& work, const std::string& directory,
                      std::string& log) {
    for (const RpmRecipe& recipe : recipes) {
        const std::string recipeFile = work + "/" + recipe.name + ".spec";
        // The root is "/" because work is already a full path.
        writeFile("/", recipeFile, rpmRecipeText(recipe));
        // The packages hold no binaries, so the scripts that would strip and compress them
        // are left out.
        const std::string command = rpmTool(work, "rpmbuild") + " --define '_topdir " + work +
                                    "/top' --define '_rpmdir " + directory +
                                    "' --define '__os_install_post %{nil}' -bb '" + recipeFile + "' 2>&1";
        // Stops at the first failure, so the log holds the output of the recipe that failed.
        if (runCommand(command, log) != 0) return false;
    }
    return true;
}

bool registerRpmPackages(const std::string& directory, const std::string& root, const std::string& home,
                         std::string& log) {
    // The wildcard stays outside the quotes for the shell to expand. The noarch directory follows
    // from the BuildArch line of the recipes.
    return runCommand(rpmTool(home, "rpm") + " --root '" + root +
                          "' --dbpath /var/lib/rpm -i --justdb --nodeps --noscripts '" + directory +
                          "'/noarch/*.rpm 2>&1",
                      log) == 0;
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

namespace {

std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

void writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// Reads until every write end of the pipe is closed. A caller must first close its own copy, or
// the read never ends.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

constexpr const char* kReady = "ready ";

// In the child: chroot, take the name, say "ready PID" and wait.
[[noreturn]] void becomeProcess(const std::string& name, const std::string& directory, int ready) {
    // chroot leaves the working directory where it was, outside the new root, hence the chdir.
    if (!directory.empty() && (chroot(directory.c_str()) != 0 || chdir("/") != 0)) {
        writeAll(ready, kSkipPrefix + lastError("chroot " + directory));
        _exit(1);
    }
    // Linux keeps 15 bytes of the name and cuts the rest.
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    // Sent only after the root and name are in place, so whoever reads it can look for the process
    // at once. Closing the pipe next ends the reader's readAll, as this process itself never
    // exits.
    writeAll(ready, kReady + std::to_string(getpid()));
    close(ready);
    for (;;) pause();
}

// In the child: new namespaces; the first process of the new PID namespace mounts its
// procfs (with mountProc) and becomes the named process, and the child passes on its host
// pid and reaps it.
[[noreturn]] void runInNamespaces(const std::string& name, const std::string& directory, bool mountProc, int ready) {
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        writeAll(ready, kSkipPrefix + lastError("unshare"));
        _exit(1);
    }
    int inner[2];
    if (pipe(inner) != 0) _exit(1);
    const pid_t first = fork();
    if (first == 0) {
        close(inner[0]);
        close(ready);
        if (mountProc && mount("proc", (directory + "/proc").c_str(), "proc", 0, nullptr) != 0) {
            writeAll(inner[1], kSkipPrefix + lastError("mount proc"));
            _exit(1);
        }
        becomeProcess(name, directory, inner[1]);
    }
    close(inner[1]);
    const std::string answer = readAll(inner[0]);
    writeAll(ready, answer.rfind(kReady, 0) == 0 ? kReady + std::to_string(first) : answer);
    close(ready);
    waitpid(first, nullptr, 0);
    _exit(0);
}

}  // namespace

NamedProcess::NamedProcess(const std::string& name, const std::string& directory, bool ownNamespaces,
                           bool mountProc) {
    int ready[2];
    if (pipe(ready) != 0) {
        failure_ = lastError("pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (ownNamespaces) runInNamespaces(name, directory, mountProc, ready[1]);
        becomeProcess(name, directory, ready[1]);
    }
    close(ready[1]);
    const std::string answer = readAll(ready[0]);
    close(ready[0]);
    if (child < 0) {
        failure_ = lastError("fork");
        return;
    }
    child_ = child;
    pid_ = child;
    if (answer.rfind(kReady, 0) == 0) pid_ = std::stoi(answer.substr(std::char_traits<char>::length(kReady)));
    else failure_ = answer.empty() ? "the process did not start" : answer;
}

// The process in namespaces is reaped by the child that made them, which then ends.
NamedProcess::~NamedProcess() {
    if (child_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(child_, nullptr, 0);
}

// Runs the body in a forked child and returns its text. Only that text comes back: variables the
// body changes, and test failures it records, stay in the child.
std::string inChild(const std::function<std::string()>& body) {
    int result[2];
    if (pipe(result) != 0) return kSkipPrefix + lastError("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        writeAll(result[1], body());
        _exit(0);
    }
    close(result[1]);
    // Reading comes before waiting: a child whose text exceeds the pipe's capacity would block in
    // write while the parent waited for its exit.
    const std::string text = readAll(result[0]);
    close(result[0]);
    waitpid(child, nullptr, 0);
    return text;
}

std::string asAccount(uid_t uid) {
    // The group changes first, since after setuid the process may no longer have the right to
    // change it. An empty string means success.
    return setgid(uid) == 0 && setuid(uid) == 0 ? std::string() : kSkipPrefix + lastError("setuid");
}

std::string inRootWithHostProc(const std::string& root, uid_t uid, const std::function<std::string()>& body) {
    return inChild([&]() {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return kSkipPrefix + lastError("unshare");
        }
        // Bound while still privileged, before the change of account. The mount lives in the
        // child's private namespace and vanishes with it; the root must already have a proc
        // directory.
        if (mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return kSkipPrefix + lastError("mount --bind /proc");
        }
        const std::string refused = uid == 0 ? std::string() : asAccount(uid);
        return refused.empty() ? body() : refused;
    });
}

std::string inWritableView(const std::string& root, const std::function<std::string(const std::string&)>& body) {
    const TempDir work;
    const std::string upper = work.path() + "/upper", scratch = work.path() + "/work", view = work.path() + "/view";
    for (const auto& directory : {upper, scratch, view}) mkdir(directory.c_str(), 0755);
    return inChild([&]() {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return kSkipPrefix + lastError("unshare");
        }
        const std::string options = "lowerdir=" + root + ",upperdir=" + upper + ",workdir=" + scratch;
        if (mount("overlay", view.c_str(), "overlay", 0, options.c_str()) != 0) return kSkipPrefix + lastError("mount overlay");
        if (mount("proc", (view + "/proc").c_str(), "proc", 0, nullptr) != 0) return kSkipPrefix + lastError("mount proc");
        return body(view);
    });
}

Answer invoke(const ZuJson& input) {
    Answer answer;
    answer.code = zuLiveInvoke(input, answer.response);
    return answer;
}

Answer invokeMethod(int method) { return invoke(ZuJson(L"method", ZuJson(method))); }

Answer invokeProductMethod(int method, int signature) {
    return invoke(ZuJson(ZuJson::ObjectConstructor{{L"method", ZuJson(method)}, {L"signature", ZuJson(signature)}}));
}

// Follows a dotted path, as in "result.packages.0.files", where a part met at an array must be a
// decimal index. A missing key or an index past the end gives a default ZuJson.
ZuJson valueAt(const ZuJson& document, const std::string& path) {
    ZuJson current = document;
    for (const auto& part : zu_live::split(path, '.')) {
        if (current.isType(JSON_ARRAY_TYPE)) {
            const unsigned long index = std::stoul(part);
            if (index >= current.size()) return ZuJson();
            // Taken into a local first, so current is not assigned from a part of itself.
            ZuJson element = current[index];
            current = std::move(element);
        } else {
            if (!current.contains(zu_live::toWide(part).c_str())) return ZuJson();
            current = current.get(zu_live::toWide(part).c_str());
        }
    }
    return current;
}

std::string textAt(const ZuJson& document, const std::string& path) {
    return zu_live::toUtf8(valueAt(document, path).toText());
}

ZuJson parseJson(const std::string& text) {
    ZuJson parsed;
    EXPECT_EQ(ZuJsonFactory::createFromUtf8(text, parsed), ZU_JSON_OK) << text;
    return parsed;
}

// Requires a negative code and "error" as the sole top-level member, holding just a code equal to
// the returned one and a message that is not empty. A "result" beside the error makes it fail.
bool isErrorDocument(const Answer& answer) {
    const ZuJson error = valueAt(answer.response, "error");
    return answer.code < 0 && answer.response.size() == 1 && error.size() == 2 &&
           valueAt(error, "code") == ZuJson(static_cast<int>(answer.code)) &&
           !valueAt(error, "message").toText().empty();
}

}  // namespace zu_live_test

// GoogleTest finds this by argument-dependent lookup, so it sits outside the namespace, next to
// ZuJson; failed comparisons then print JSON.
void PrintTo(const ZuJson& value, std::ostream* out) { *out << zu_live::toUtf8(value.toString()); }
