/*
 * Supplies what the benchmarks share: memory measurement, generated texts and scripts, access to
 * the collector module, a scratch directory and the store of figures. The replaced allocation
 * operators and the counted functions add heap bytes to one process-wide total, but only while a
 * HeapCount is alive. Requests go through module(), which loads the library on first use and keeps
 * it. FigureReporter reduces the runs to one figure for each name and thread count, to be looked
 * up afterwards. Failing to load the module, parse a generated text or get a response aborts the
 * program.
 */
#include "zu_bench_support.h"

#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "zu/zu_self_protection.h"

// ---- Heap accounting ------------------------------------------------------------------
//
// The program replaces the global operator new and delete, so that every allocation made
// by the framework libraries and the module (which call the program's operators) can be
// counted; the RapidJSON documents of the comparisons use an allocator that counts alike.

namespace {

// Number of HeapCount objects alive. A count rather than a flag, so that when objects of several
// threads overlap, counting goes on until the last one ends.
std::atomic<int> g_counters{0};
// Only differences of this total mean anything. It is signed because freeing a block from before
// counting began subtracts bytes that were never added, which can take it below zero.
std::atomic<std::int64_t> g_liveBytes{0};

void* allocate(std::size_t size) {
    // A size of 0 still takes one byte, because operator new must not return null.
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    if (g_counters.load(std::memory_order_relaxed) != 0) {
        // The usable size is counted because release can get the same number from the pointer
        // alone. It can exceed the request: with 64-bit glibc, 20 bytes count as 24.
        g_liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                              std::memory_order_relaxed);
    }
    return pointer;
}

void release(void* pointer) noexcept {
    if (pointer != nullptr && g_counters.load(std::memory_order_relaxed) != 0) {
        // The size has to be read before free, after which the block is gone.
        g_liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                              std::memory_order_relaxed);
    }
    std::free(pointer);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Reports failure as a null pointer, so the bad_alloc from allocate is caught here; leaving a
// noexcept function, it would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
// The size passed in is not needed, since release asks the block itself.
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

namespace zubench {

namespace {
// One start for each thread, shared by the HeapCount objects of that thread, so a thread should
// have only one alive at a time.
thread_local std::int64_t t_countStart = 0;
}

HeapCount::HeapCount() {
    g_counters.fetch_add(1);
    t_countStart = g_liveBytes.load();
}

HeapCount::~HeapCount() { g_counters.fetch_sub(1); }

// Bytes gained since construction by all threads together, not only the caller's: 5000 allocated
// and 2000 freed gives 3000. More freed than allocated gives a negative value.
std::int64_t HeapCount::bytes() const { return g_liveBytes.load() - t_countStart; }

void* countedMalloc(std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    void* pointer = std::malloc(size);
    if (pointer != nullptr && g_counters.load(std::memory_order_relaxed) != 0) {
        g_liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)));
    }
    return pointer;
}

void* countedRealloc(void* pointer, std::size_t size) {
    // Read once, so that the old size is subtracted exactly when the new one is added, even if
    // counting starts or stops meanwhile.
    const bool counting = g_counters.load(std::memory_order_relaxed) != 0;
    if (size == 0) {
        countedFree(pointer);
        return nullptr;
    }
    // Asked before realloc, which may free the old block. Growing from 1000 to 3000 usable bytes
    // adds 2000. If realloc fails, the old block stays valid and the total unchanged.
    const std::int64_t before = counting && pointer != nullptr
                                    ? static_cast<std::int64_t>(malloc_usable_size(pointer))
                                    : 0;
    void* moved = std::realloc(pointer, size);
    if (moved != nullptr && counting) {
        g_liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(moved)) - before);
    }
    return moved;
}

void countedFree(void* pointer) noexcept {
    if (pointer != nullptr && g_counters.load(std::memory_order_relaxed) != 0) {
        g_liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)));
    }
    std::free(pointer);
}

namespace {

// From a line such as "VmRSS: 2048 kB" it gives 2048 * 1024 = 2097152 bytes; stoll skips the
// blanks and stops at the unit. A field that is not found gives 0.
std::int64_t statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::stoll(line.substr(prefix.size())) * 1024;  // kB
        }
    }
    return 0;
}

}  // namespace

void resetPeakResident() {
    // Hands free heap memory back to the system first; otherwise leftovers of earlier work would
    // still be resident and raise the new peak.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
}

std::int64_t peakResident() { return statusField("VmHWM"); }
std::int64_t currentResident() { return statusField("VmRSS"); }

// ---- Texts and documents --------------------------------------------------------------

std::wstring reportShapedText(std::size_t characters) {
    std::wstring text =
        L"{\"config\":{\"enable_pretty_print\":false,\"system_root\":\"/\"},"
        L"\"system_info\":{\"device_identity\":\"5f0c2a9e-1d4b-4c8e-9a7f-3b2e1c0d9f8a\","
        L"\"username\":\"operator\",\"domain\":\"corp.example\",\"protected\":false,"
        L"\"os\":{\"name\":\"Debian GNU/Linux\",\"version\":\"12 (bookworm)\","
        L"\"architecture\":\"x86_64\",\"os_type\":\"linux\"}},\"detected_products\":[";
    static const wchar_t* const kNames[] = {L"GetProductVersion", L"GetInstallLocation",
                                            L"GetVendorInfo", L"GetRunningState"};
    // Adds whole products until the length is reached and then closes the brackets, so the JSON is
    // complete and the text longer than asked. With 0 characters the product list is empty.
    for (int product = 0; text.size() < characters; ++product) {
        if (product > 0) {
            text += L',';
        }
        const std::wstring id = std::to_wstring(product);
        text += L"{\"signature\":" + std::to_wstring(1000 + product) +
                L",\"sig_name\":\"Endpoint Agent " + id + L"\",\"methods\":[";
        for (int method = 0; method < 4; ++method) {
            if (method > 0) {
                text += L',';
            }
            text += L"{\"result\":{\"version\":\"4.3." + id +
                    L".0\",\"path\":\"/opt/vendor/agent-" + id +
                    L"/bin\",\"running\":true,\"enabled\":false,\"pid\":" +
                    std::to_wstring(4000 + product) + L",\"load\":0.25,\"tags\":[\"edr\",\"av\"," +
                    std::to_wstring(method) + L"]},\"method_name\":\"" + kNames[method] + L"\"}";
        }
        text += L"]}";
    }
    text += L"]}";
    return text;
}

std::wstring asciiHeavyText(std::size_t characters) {
    std::wstring text = reportShapedText(characters);
    // Cuts to exactly the length asked, which leaves incomplete JSON: usable for conversion, not
    // for parseOrDie.
    text.resize(characters);
    return text;
}

std::wstring nonAsciiHeavyText(std::size_t characters) {
    // Cyrillic (2 bytes), CJK (3 bytes), an emoji in one character and as a surrogate pair
    // (4 bytes), and a little ASCII.
    static const std::wstring kPiece = std::wstring(L"Привет мир 日本語のテキスト ") +
                                       wchar_t(0x1F600) + wchar_t(0xD83D) + wchar_t(0xDE00) +
                                       L" ok ";
    std::wstring text;
    text.reserve(characters + kPiece.size());
    // Appends whole pieces, so the surrogate pair is never split. The result can run over by less
    // than one piece, which the reserve allows for.
    while (text.size() < characters) {
        text += kPiece;
    }
    return text;
}

ZuJson parseOrDie(const std::wstring& text) {
    ZuJson value;
    if (ZuJsonFactory::create(text.c_str(), value) != ZU_JSON_OK) {
        std::fprintf(stderr, "zu_bench: a generated text does not parse\n");
        std::abort();
    }
    return value;
}

// ---- Scripted framework ---------------------------------------------------------------

namespace {

ZuJson answer(int method, const ZuJson& result) {
    return ZuJson(ZuJson::ObjectConstructor{{L"method", ZuJson(method)},
                                            {L"rc", ZuJson(0)},
                                            {L"response", ZuJson(L"result", result)}});
}

// Product 2 gets signature 1002 and the name Endpoint Agent 2; each product lists the same three
// local method ids.
ZuJson detectionAnswer(int products) {
    ZuJson list = ZuJson::emptyArray();
    for (int i = 0; i < products; ++i) {
        const std::wstring name = L"Endpoint Agent " + std::to_wstring(i);
        ZuJson local = ZuJson::emptyArray();
        for (int id : {100, 101, 108}) {
            local.add(ZuJson(id));
        }
        list.add(ZuJson(ZuJson::ObjectConstructor{{L"signature", ZuJson(1000 + i)},
                                                  {L"sig_name", ZuJson(name.c_str())},
                                                  {L"methods", ZuJson(L"local", local)}}));
    }
    return answer(0, ZuJson(L"detected_products", list));
}

}  // namespace

// The methods part holds answers for fixed method numbers; the ids 100, 101 and 108 that
// detectionAnswer lists have no entry there. payloadChars sets the length of the text in the
// unmatched part.
ZuJson collectionScript(int products, std::size_t payloadChars) {
    ZuJson methods = ZuJson::emptyArray();
    methods.add(detectionAnswer(products));
    methods.add(answer(4, ZuJson(L"device_identity", ZuJson(L"5f0c2a9e-1d4b-4c8e-9a7f"))));
    methods.add(answer(6, ZuJson(ZuJson::ObjectConstructor{{L"username", ZuJson(L"operator")},
                                                           {L"domain", ZuJson(L"corp")},
                                                           {L"protected", ZuJson(false)}})));
    methods.add(answer(30006, ZuJson(ZuJson::ObjectConstructor{
                                  {L"is_virtual", ZuJson(true)},
                                  {L"details", ZuJson(L"hypervisor", ZuJson(L"kvm"))}})));
    methods.add(answer(1, ZuJson(ZuJson::ObjectConstructor{
                              {L"name", ZuJson(L"Debian GNU/Linux")},
                              {L"version", ZuJson(L"12")},
                              {L"architecture", ZuJson(L"x86_64")},
                              {L"os_type", ZuJson(L"linux")},
                              {L"details", ZuJson(ZuJson::ObjectConstructor{
                                               {L"computer_type", ZuJson(L"server")},
                                               {L"os_language", ZuJson(L"en")}})}})));
    const std::wstring payload(payloadChars, L'x');
    const ZuJson unmatched(ZuJson::ObjectConstructor{
        {L"rc", ZuJson(0)},
        {L"response",
         ZuJson(L"result", ZuJson(ZuJson::ObjectConstructor{{L"value", ZuJson(payload.c_str())},
                                                             {L"state", ZuJson(1)},
                                                             {L"ok", ZuJson(true)}}))}});
    const ZuJson setup(ZuJson::ObjectConstructor{
        {L"rc", ZuJson(0)},
        {L"response", ZuJson(L"config", ZuJson(L"enable_pretty_print", ZuJson(false)))}});
    return ZuJson(ZuJson::ObjectConstructor{
        {L"setup", setup}, {L"methods", methods}, {L"unmatched", unmatched}});
}

// Entries carry the method numbers 1000, 1001 and so on, and all have signature 7.
ZuJson wideScript(int entries) {
    ZuJson methods = ZuJson::emptyArray();
    for (int i = 0; i < entries; ++i) {
        ZuJson entry = answer(1000 + i, ZuJson(L"value", ZuJson(i)));
        entry.put(L"signature", ZuJson(7));
        methods.add(std::move(entry));
    }
    return ZuJson(L"methods", methods);
}

std::wstring collectionRequest(const std::wstring& outputFile) {
    std::wstring input = L"{\"method\": 60005, \"exclusion_list\": [104, 105]";
    // An empty path leaves the key out. The path is encoded by ZuJson so that quotes and
    // backslashes in it are escaped; the token below is pasted in as it is, so it must not need
    // escaping.
    if (!outputFile.empty()) {
        input += L", \"output_file\": " + ZuJson::fromString(outputFile).toString();
    }
    input += L"}";
    return L"{\"security_token\": \"" + ZuSelfProtection::hostToken() + L"\", \"input\": " +
           input + L"}";
}

std::string narrowOf(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

std::string programDirectory() {
    char path[4096];
    // readlink adds no terminator, hence the spare byte and the zero set below. The link gives the
    // program's own path, whatever the working directory.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    path[length] = '\0';
    return std::filesystem::path(path).parent_path().string();
}

namespace {

template <typename F>
F symbolOf(void* handle, const char* name) {
    // F has to be the real type of the exported function; the cast cannot check it.
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        std::fprintf(stderr, "zu_bench: %s missing in the module\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(address);
}

Module loadModule() {
    const std::string path = programDirectory() + "/../lib/libzucollector.so.4";
    // RTLD_NOW resolves the library's undefined functions here, so a missing one shows at loading
    // and not in a timed run. The handle is not closed, which keeps the pointers in Module valid.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "zu_bench: %s\n", dlerror());
        std::abort();
    }
    Module loaded;
    loaded.invoke = symbolOf<Module::Entry>(handle, "zu_collector_invoke");
    loaded.release = symbolOf<std::int32_t (*)(wchar_t*)>(handle, "zu_collector_free");
    wchar_t* out = nullptr;
    if (symbolOf<Module::Entry>(handle, "zu_collector_init")(L"{}", &out) < 0) {
        std::fprintf(stderr, "zu_bench: the module does not initialise\n");
        std::abort();
    }
    return loaded;
}

}  // namespace

const Module& module() {
    // Initialised once, on the first call, even if several threads arrive together.
    static const Module loaded = loadModule();
    return loaded;
}

void runRequest(const std::wstring& request) {
    wchar_t* response = nullptr;
    const std::int32_t rc = module().invoke(request.c_str(), &response);
    if (rc < 0 || response == nullptr) {
        std::fprintf(stderr, "zu_bench: the request failed with %d\n", rc);
        std::abort();
    }
    // The response goes back through the module's own function, not through this program's free.
    module().release(response);
}

std::string scratchDirectory() {
    static const std::string directory = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zu-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("zu_bench: mkdtemp");
            std::abort();
        }
        // The exit handler is a lambda without captures, so it needs a static. As the string is
        // built before atexit is called, it is destroyed only after the handler has run. abort
        // skips the handler, so the directory stays after a fatal error.
        static const std::string removed = pattern;
        std::atexit([] {
            // With an error code remove_all reports failures without throwing; an exception
            // leaving an exit handler would terminate the program.
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return pattern;
    }();
    return directory;
}

// Replaces an existing file; the directory has to exist already.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string sourceDirectory() { return ZU_BENCH_SOURCE_DIR; }

// ---- Figures --------------------------------------------------------------------------

namespace {

double toNanoseconds(double value, benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond:
        return value;
    case benchmark::kMicrosecond:
        return value * 1e3;
    case benchmark::kMillisecond:
        return value * 1e6;
    case benchmark::kSecond:
        return value * 1e9;
    }
    return value;
}

}  // namespace

void FigureReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        const bool aggregate = run.run_type == Run::RT_Aggregate;
        // function_name lacks the library's suffixes for arguments and repetitions, so benchmarks
        // that differ only in arguments would share one figure.
        const auto key = std::make_pair(run.run_name.function_name, static_cast<int>(run.threads));
        if (aggregate && (run.aggregate_name == "min" || run.aggregate_name == "max")) {
            const double value = toNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
            (run.aggregate_name == "min" ? figures_[key].minimum : figures_[key].maximum) = value;
            continue;
        }
        if (aggregate && run.aggregate_name != "median") {
            continue;
        }
        // Once a median is stored, single runs no longer replace it. Without repetitions no median
        // comes, and the last single run is the figure.
        if (!aggregate && fromAggregate_[key]) {
            continue;
        }
        Figure& figure = figures_[key];
        figure.nanoseconds = toNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
        // Drops counters of an earlier run that this one may not have.
        figure.counters.clear();
        for (const auto& [name, counter] : run.counters) {
            figure.counters[name] = counter.value;
        }
        fromAggregate_[key] = aggregate;
    }
}

// Null when the benchmark did not run or ended in an error. The pointer leads into the reporter,
// so it must not outlive it.
const FigureReporter::Figure* FigureReporter::find(const std::string& name, int threads) const {
    const auto found = figures_.find(std::make_pair(name, threads));
    return found == figures_.end() ? nullptr : &found->second;
}

}  // namespace zubench
