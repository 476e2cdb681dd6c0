// A module whose request never ends: its invoke waits for a signal that never comes. The
// monitoring plugin's timeout is tested with it (a module stuck in the framework, or in a
// read that no signal interrupts, looks the same from outside).
#include <unistd.h>

#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) std::int32_t zu_collector_init(const wchar_t*, wchar_t** out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}

__attribute__((visibility("default"))) std::int32_t zu_collector_invoke(const wchar_t*, wchar_t** out) {
    if (out != nullptr) *out = nullptr;
    while (true) {
        pause();
    }
}

__attribute__((visibility("default"))) std::int32_t zu_collector_teardown() { return 0; }

__attribute__((visibility("default"))) std::int32_t zu_collector_free(wchar_t*) { return 0; }

}
