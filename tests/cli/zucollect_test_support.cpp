/*
 * Runs programs as child processes for the command-line tests and collects what they leave behind.
 * runProgram builds the argument list and the environment, sends the child's streams to files in a
 * scratch directory, waits for it, and reads the files back into a ChildRun. runCommand does the
 * simpler job for a shell command through a pipe. The rest are helpers for temporary directories,
 * whole files, lines and JSON.
 */
#include "zucollect_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

constexpr const char* kConfigVariable = "ZU_CONFIG";

// Splits at blanks only, without regard to quotes. Empty words are dropped, so double blanks do no
// harm, and with no emulator set the list is empty and the program itself becomes argv[0].
std::vector<std::string> emulatorWords() {
    std::vector<std::string> words;
    std::stringstream joined(ZU_TEST_EMULATOR);
    std::string word;
    while (std::getline(joined, word, ' ')) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

// Copies this process's environment without its ZU_CONFIG, so a value set in the developer's shell
// never reaches the child. Without config the variable stays unset, which differs from being
// empty.
std::vector<std::string> childEnvironment(const std::optional<std::string>& config) {
    std::vector<std::string> variables;
    // The "=" belongs to the comparison: a variable whose name merely begins with ZU_CONFIG is
    // kept.
    const std::string prefix = std::string(kConfigVariable) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            variables.emplace_back(*entry);
        }
    }
    if (config) {
        variables.push_back(prefix + *config);
    }
    return variables;
}

// The pointers lead into the strings of words, which have to outlive the result and stay unchanged
// while it is used.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (std::string& word : words) {
        result.push_back(word.data());
    }
    // posix_spawn finds the end of both lists by this null pointer.
    result.push_back(nullptr);
    return result;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zucollect-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code does not throw for a file that cannot be removed, which in a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

ChildRun runZucollect(const std::vector<std::string>& args, const std::optional<std::string>& config,
                      const TempDir& scratch, const std::string& stdinPath,
                      const std::string& stdoutPath) {
    return runProgram("zucollect", args, config, scratch, stdinPath, stdoutPath);
}

ChildRun runProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& config, const TempDir& scratch,
                    const std::string& stdinPath, const std::string& stdoutPath) {
    std::vector<std::string> argv = emulatorWords();
    argv.push_back(std::string(ZU_TEST_BIN_DIR) + "/" + program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = childEnvironment(config);
    // The child's stdout is captured only when the caller gives no path of its own.
    const std::string outPath = stdoutPath.empty() ? scratch.file(".child-stdout") : stdoutPath;
    const std::string errPath = scratch.file(".child-stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> environmentPointers = pointers(environment);
    pid_t child = -1;
    // The p variant looks up an emulator given without a slash in PATH. The error is the return
    // value, not errno, hence strerror(spawned) below.
    const int spawned = posix_spawnp(&child, argvPointers[0], &actions, nullptr,
                                     argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    int waitStatus = 0;
    // A signal can interrupt the wait; without the retry the status would be read before the child
    // has ended.
    while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    ChildRun run;
    // -1 marks a child that a signal ended, which no exit status can equal.
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    run.err = readFile(errPath);
    if (stdoutPath.empty()) {
        run.out = readFile(outPath);
        std::remove(outPath.c_str());
    }
    std::remove(errPath.c_str());
    return run;
}

// Only stdout is captured; stderr goes wherever the test's own goes, and run.err stays empty.
ChildRun runCommand(const std::string& commandLine) {
    ChildRun run;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.out.append(buffer, count);
    }
    // pclose waits for the shell, so all output has to be read first: a child blocked on a full
    // pipe would never end.
    const int waitStatus = pclose(pipe);
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    return run;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream stream(text);
    std::string line;
    // A final newline adds no empty line: "a\nb\n" gives two lines. Empty lines in between are
    // kept.
    while (std::getline(stream, line)) {
        result.push_back(line);
    }
    return result;
}

ZuJson parseUtf8(const std::string& text) {
    ZuJson document;
    // A fatal assertion cannot be used in a function that returns a value, so after a parse error
    // the test goes on with whatever document holds.
    EXPECT_EQ(ZuJsonFactory::createFromUtf8(text, document), ZU_JSON_OK) << text;
    return document;
}
