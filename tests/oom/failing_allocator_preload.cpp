// The failing allocator as a library to preload (LD_PRELOAD) into a program that a test
// starts, armed by the program's environment:
//   ZU_OOM_FAIL_AT=N       the N-th allocation from the start of main fails;
//   ZU_OOM_PERSISTENT=1    and every one after it;
//   ZU_OOM_COUNT_FILE=PATH the number of allocations from the start of main is added to
//                          PATH as a line when the process ends (exit or _exit); a child
//                          that the program forks adds its own, counted on from the fork
//                          (a run with no failure armed tells a sweep how many points there
//                          are: the largest line).
// Allocations before main (the dynamic loader's, the C and C++ libraries' start-up, the
// static objects of the program and its libraries) are counted apart and never failed:
// the sweep is of what the program does; so is the first use of the C library's name
// service (name_service.h). Built for the tests only.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "failing_allocator.h"
#include "name_service.h"

namespace {

std::uint64_t g_atMain = 0;
const char* g_countFile = nullptr;

std::uint64_t parseCount(const char* text) {
    std::uint64_t value = 0;
    for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    return value;
}

// Runs after everything else of the process (the preloaded library is finished last), so
// that the count holds the allocations of the program's exit too; and from _exit.
__attribute__((destructor)) void writeCount() {
    if (g_countFile == nullptr) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%llu\n",
                                     static_cast<unsigned long long>(zu_oom::allocationCount() - g_atMain));
    const int fd = open(g_countFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, text, static_cast<std::size_t>(length)) != length) {
        // The test finds the count missing or short and fails there.
    }
    close(fd);
}

using Main = int (*)(int, char**, char**);
using StartMain = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

Main g_main = nullptr;

// Arms the allocator as the environment says when main starts, and counts from there.
int armedMain(int argc, char** argv, char** envp) {
    g_countFile = std::getenv("ZU_OOM_COUNT_FILE");
    const std::uint64_t failAt = parseCount(std::getenv("ZU_OOM_FAIL_AT"));
    const char* persistent = std::getenv("ZU_OOM_PERSISTENT");
    zu_oom::useNameServiceOnce();
    g_atMain = zu_oom::allocationCount();
    if (failAt > 0) zu_oom::failAllocation(failAt, persistent != nullptr && persistent[0] == '1');
    return g_main(argc, argv, envp);
}

}  // namespace

// A process that ends without exit's handlers (a forked child) adds its count too.
extern "C" [[noreturn]] void _exit(int status) {
    writeCount();
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

// The C library's start of a program, through which main is reached.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void* stackEnd) {
    const auto real = reinterpret_cast<StartMain>(dlsym(RTLD_NEXT, "__libc_start_main"));
    g_main = main;
    return real(armedMain, argc, argv, init, fini, rtldFini, stackEnd);
}
