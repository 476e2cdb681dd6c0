// What the live reader tests share: temporary roots, settings and environment variables
// set for one test, and calls of the live answers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "zu/zu_json.h"

namespace zu_live_test {

// A fresh directory that is removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes a file below root (directories created), with the given permission bits.
void writeFile(const std::string& root, const std::string& path, const std::string& content,
               mode_t mode = 0644);
void makeLink(const std::string& root, const std::string& path, const std::string& target);

// A setting of the process's configuration changed for one scope; the old value returns.
class SettingGuard {
public:
    SettingGuard(const wchar_t* key, const ZuJson& value);
    ~SettingGuard();
    SettingGuard(const SettingGuard&) = delete;
    SettingGuard& operator=(const SettingGuard&) = delete;

private:
    std::wstring key_;
    ZuJson saved_;
};

// "system_root" pointed at a directory for one scope.
class RootGuard : public SettingGuard {
public:
    explicit RootGuard(const std::string& root);
};

// An environment variable set (or, with null, removed) for one scope.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string saved_;
};

// A copy of the fixture tree tests/live/fixtures/NAME. When this process does not run
// as root, its passwd gets an account "tester" with this process's uid, so that the user
// method finds the effective user's name there.
class FixtureRoot {
public:
    explicit FixtureRoot(const std::string& name);
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// The name the user method gives for a fixture's account of this process.
std::string fixtureUserName();
bool runningAsRoot();
// Whether this process's account is privileged on this machine (root, or a group sudo,
// wheel or admin as id(1) lists them): the collecting account is the process's, whatever
// root it reads.
bool processIsPrivileged();

struct Answer {
    std::int32_t code = 0;
    ZuJson response;
};
Answer invoke(const ZuJson& input);
Answer invokeMethod(int method);
Answer invokeProductMethod(int method, int signature);

// The value at a path of member names and array indexes, "result.rules.0.action"; the
// empty value when it is missing.
ZuJson valueAt(const ZuJson& document, const std::string& path);
std::string textAt(const ZuJson& document, const std::string& path);
ZuJson parseJson(const std::string& text);

// Whether the answer is the error document {"error": {"code": code, "message": text}}
// with that code and a non-empty message.
bool isErrorDocument(const Answer& answer);

std::string fixtureSource(const std::string& name);
std::string readText(const std::string& path);

// Runs a shell command; its exit status (-1 when it could not run) and what it wrote to
// stdout (stderr as well when the command redirects it there).
int runCommand(const std::string& command, std::string& output);
// Whether a program of that name is on PATH.
bool haveProgram(const std::string& name);

// An empty noarch rpm package, as its recipe (.spec) for rpmbuild describes it.
struct RpmRecipe {
    const char* name;
    const char* epoch;    // "" for none
    const char* version;
    const char* release;
    const char* file;     // a file the package installs, or ""
};
std::string rpmRecipeText(const RpmRecipe& recipe);

// Whether rpmbuild and rpm are both on PATH.
bool haveRpmTools();
// A command line of rpm or rpmbuild that reads no ~/.rpmmacros of the caller: HOME points
// at a work directory instead.
std::string rpmTool(const std::string& home, const std::string& tool);
// Builds the packages into directory (rpmbuild puts them in its noarch/), working in work,
// which is HOME as well; false, with rpmbuild's output in log, when one does not build.
bool buildRpmPackages(const std::vector<RpmRecipe>& recipes, const std::string& work, const std::string& directory,
                      std::string& log);
// Records every package built into directory in the rpm database below root, as installing
// them would (rpm --justdb), without their files; false, with rpm's output in log, when rpm
// fails.
bool registerRpmPackages(const std::string& directory, const std::string& root, const std::string& home,
                         std::string& log);


// Processes this test program starts, for the readers of the process table. Each helper
// forks; the children only make system calls until they exec or end.

// What a helper returns when the system does not let it do its part (no right to chroot,
// mount or make namespaces): the text starts with this, and the test skips.
inline constexpr const char* kSkipPrefix = "skip: ";

// A process named `name` (its /proc/PID/comm) that waits until it is killed; with a
// directory, chrooted there first; with `ownNamespaces`, in a mount and PID namespace of
// its own with a procfs of that namespace at <directory>/proc (none with `mountProc`
// false). pid() is the host's pid. The destructor kills it and reaps it.
class NamedProcess {
public:
    NamedProcess(const std::string& name, const std::string& directory = std::string(), bool ownNamespaces = false,
                 bool mountProc = true);
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Why it did not start ("skip: ..." where the system did not let it); "" when it runs.
    const std::string& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    pid_t child_ = -1;  // the child forked: pid_, or the one that made the namespaces
    std::string failure_;
};

// Runs body in a forked child; what it returns comes back.
std::string inChild(const std::function<std::string()>& body);
// Makes this process the account uid; "" on success, else "skip: ...".
std::string asAccount(uid_t uid);

// Runs body in a child with a mount namespace of its own, in which <root>/proc is the
// host's procfs; as the account `uid` when it is not 0. What body returns comes back, or
// "skip: ..." where the system does not allow it.
std::string inRootWithHostProc(const std::string& root, uid_t uid, const std::function<std::string()>& body);

// Runs body in a child with mount and network namespaces of its own, in which `view` (the
// argument) is an overlay of root whose changes go to a temporary directory, gone with the
// child, with a procfs at <view>/proc: the root's own tools may change its files and the
// network namespace's ruleset. What body returns comes back, or "skip: ..." where the
// system does not allow it.
std::string inWritableView(const std::string& root, const std::function<std::string(const std::string& view)>& body);

}  // namespace zu_live_test

// Documents in test messages as their JSON text.
void PrintTo(const ZuJson& value, std::ostream* out);
