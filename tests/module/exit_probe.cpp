// Sends the module one request while the process exits, and says whether it was answered
// as before.
//
// The exit handler is registered before the module is loaded, so the module's static
// objects (and the framework's, made during the first request) are destroyed before it
// runs; the handler then lets a second thread, which answered the same request before,
// send it again. Exit status 0: the same code and response; 1: they differ (both printed
// on stderr); 2: the module did not load or the first request failed.
//
// usage: module_exit_probe MODULE_FILE
#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "zu/zu_json.h"
#include "zu/zu_self_protection.h"
#include "zu_testing/zu_api_testing.h"

namespace {

using EntryPoint = std::int32_t (*)(const wchar_t*, wchar_t**);
using Release = std::int32_t (*)(wchar_t*);

// Detection finds one product whose listed method runs, so that every path the request
// reads and appends to is taken.
constexpr const wchar_t* kScript = LR"({
  "setup": {"rc": 0, "response": {"config": {"enable_pretty_print": false}}},
  "methods": [
    {"method": 4, "response": {"result": {"device_identity": "d-1"}}},
    {"method": 0, "response": {"result": {"detected_products": [
      {"signature": 7, "sig_name": "seven", "methods": {"local": [1000]}}]}}},
    {"method": 1000, "signature": 7, "response": {"result": {"protected": true}}}],
  "unmatched": {"rc": 0, "response": {"result": {}}}})";

struct Answer {
    std::int32_t rc = 0;
    std::wstring text;
    bool operator==(const Answer& other) const { return rc == other.rc && text == other.text; }
};

struct Probe {
    EntryPoint invoke = nullptr;
    Release release = nullptr;
    std::wstring request;

    std::mutex mutex;
    std::condition_variable changed;
    bool exiting = false;
    bool done = false;
    Answer before;
    Answer after;
};

Probe probe;

Answer send() {
    wchar_t* out = nullptr;
    Answer answer;
    answer.rc = probe.invoke(probe.request.c_str(), &out);
    if (out != nullptr) {
        answer.text = out;
        probe.release(out);
    }
    return answer;
}

// The second thread: one request now, the same one once the process exits.
void serve() {
    ZuJson script;
    ZuJsonFactory::create(kScript, script);
    zuApiSetThreadScript(script);
    const Answer first = send();
    std::unique_lock<std::mutex> lock(probe.mutex);
    probe.before = first;
    probe.changed.notify_all();
    probe.changed.wait(lock, [] { return probe.exiting; });
    lock.unlock();
    const Answer second = send();
    lock.lock();
    probe.after = second;
    probe.done = true;
    probe.changed.notify_all();
}

// The answer on stderr, characters outside printable ASCII as \x{...}.
void report(const char* when, const Answer& answer) {
    std::string text;
    for (const wchar_t c : answer.text) {
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else {
            text += "\\x{" + std::to_string(static_cast<unsigned long>(c)) + "}";
        }
    }
    std::fprintf(stderr, "%s: %d %s\n", when, answer.rc, text.c_str());
}

void whileExiting() {
    std::unique_lock<std::mutex> lock(probe.mutex);
    probe.exiting = true;
    probe.changed.notify_all();
    probe.changed.wait(lock, [] { return probe.done; });
    const bool same = probe.after == probe.before;
    if (!same) {
        report("before exit", probe.before);
        report("while exiting", probe.after);
    }
    std::fflush(stderr);
    _exit(same ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: module_exit_probe MODULE_FILE\n");
        return 2;
    }
    std::atexit(whileExiting);
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        _exit(2);
    }
    auto init = reinterpret_cast<EntryPoint>(dlsym(module, "zu_collector_init"));
    probe.invoke = reinterpret_cast<EntryPoint>(dlsym(module, "zu_collector_invoke"));
    probe.release = reinterpret_cast<Release>(dlsym(module, "zu_collector_free"));
    wchar_t* out = nullptr;
    if (init == nullptr || probe.invoke == nullptr || probe.release == nullptr ||
        init(L"{}", &out) != 0) {
        std::fprintf(stderr, "the module did not initialise\n");
        _exit(2);
    }
    probe.request = L"{\"security_token\": \"" + ZuSelfProtection::hostToken() +
                    L"\", \"input\": {\"method\": 60005}}";

    std::thread server(serve);
    server.detach();  // it is still serving while the process exits
    std::unique_lock<std::mutex> lock(probe.mutex);
    probe.changed.wait(lock, [] { return !probe.before.text.empty(); });
    if (probe.before.rc != 0) {
        report("before exit", probe.before);
        _exit(2);
    }
    return 0;  // exit(): the module's static objects go, then whileExiting runs
}
