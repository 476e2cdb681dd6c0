// The module's request against its floor, per-call cost, thread scaling, the stand-in's
// per-call cost against its script's size, the report file against its floor, the peak
// memory of one request, and a live request on a fixture root against reading its files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zu/zu_api.h"
#include "zu/zu_configurations.h"
#include "zu_bench_support.h"
#include "zu_col_diagnose.h"
#include "zu_testing/zu_api_testing.h"
#include "zu_utf8.h"

namespace zubench {
namespace {

// Times the module's collection request against a floor that replays the same framework calls with
// the least work around them. Each collection size is built once: its script is generated, one
// request runs with the API log on, and the logged texts and the response become the floor's
// input. The script then reaches the framework either per thread or through the shared api_script
// setting, so a benchmark fetches its collection first and selects the script after, since
// building one clears the thread script. The report file, peak memory and live fixture runs rest
// on the same shared settings and cached collections.
constexpr std::size_t kPayloadChars = 64;
// 1 000 products whose three method answers carry 3 300 characters each: a ~10 MB report.
constexpr std::size_t kLargeReportPayloadChars = 3300;
constexpr int kLargeReportProducts = 1000;
// The summary's heading names 100 products in plain text, so the two change together. With the
// default payload this is also one of the sizes of the request benchmarks, and the cached
// collection is shared with them.
constexpr int kThroughputProducts = 100;
constexpr const char* kLiveFixture = "debian-kvm";

// With thread, the script is installed for the calling thread alone; with file, the shared
// api_script setting names a file that holds the same script.
enum class ScriptMode { thread, file };

// These words become part of the benchmark names, and the summary looks figures up by the same
// words; a change here alone would leave its ratios at "-".
const char* modeName(ScriptMode mode) { return mode == ScriptMode::thread ? "thread_script" : "script_file"; }

// Writes to the shared configuration instance, so a value outlives the benchmark that set it until
// another call replaces it. An empty ZuJson is what the callers pass to take a setting back.
void setSetting(const wchar_t* key, const ZuJson& value) {
    ZuConfigurations::instance()->setValue(key, value);
}

// One collection size: its script (as a document and as a file) and what the floor needs.
struct Collection {
    ZuJson script;
    // Path of the same script serialised below the scratch directory, for ScriptMode::file.
    std::string scriptFile;
    struct Call {
        // Picks the entry point on replay: zu_api_setup when true, zu_api_invoke otherwise.
        bool setup = false;
        std::wstring text;
    };
    std::vector<Call> calls;  // the texts the module hands the framework, in order
    // The floor serialises this whole document, while the report file and memory benchmarks use
    // only its "result" member.
    ZuJson response;          // the module's response document
    std::size_t responseChars = 0;
};

// Makes the calling thread answer from `c` in the given mode.
void useScript(const Collection& c, ScriptMode mode) {
    // Each branch clears the other source before setting its own, so a script left by an earlier
    // benchmark cannot answer in place of the chosen one.
    if (mode == ScriptMode::thread) {
        setSetting(L"api_script", ZuJson());
        zuApiSetThreadScript(c.script);
    } else {
        zuApiClearThreadScript();
        // Widens the path byte by byte, which keeps it unchanged as long as it is ASCII.
        setSetting(L"api_script", ZuJson::fromString(std::wstring(c.scriptFile.begin(), c.scriptFile.end())));
    }
}

// Runs one request with the API log on, and keeps the texts the framework received.
void recordCalls(Collection& c) {
    const std::string log = scratchDirectory() + "/api.log";
    // The log path is the same for every collection, so the old file goes first; entries of
    // another size could otherwise be read back as calls of this one.
    std::filesystem::remove(log);
    setSetting(L"api_log", ZuJson::fromString(std::wstring(log.begin(), log.end())));
    const std::wstring request = collectionRequest();
    wchar_t* response = nullptr;
    module().invoke(request.c_str(), &response);
    // Logging ends right after this one request, so the timed runs do not pay for it.
    setSetting(L"api_log", ZuJson());
    // The response buffer belongs to the module, so it is parsed and measured before release gives
    // it back.
    c.response = parseOrDie(response);
    c.responseChars = std::wcslen(response);
    module().release(response);

    std::ifstream in(log, std::ios::binary);
    std::string line;
    // Each log line is one JSON object. Its "call" member tells a setup from an invoke, and "text"
    // is the argument passed; reading from top to bottom keeps the order that the floor replays.
    while (std::getline(in, line)) {
        ZuJson entry;
        ZuJsonFactory::createFromUtf8(line, entry);
        Collection::Call call;
        std::wstring kind;
        entry.get(L"call", kind);
        call.setup = kind == L"setup";
        entry.get(L"text", call.text);
        c.calls.push_back(std::move(call));
    }
}

// Builds a collection on first use and returns the kept one afterwards, keyed by both numbers:
// 1000 products with 64 characters and 1000 with 3300 are two entries. The reference stays valid
// as the map grows, because each entry is held by pointer. A first call runs a whole request and
// ends with no thread script and no api_script setting, so it belongs before the timed loop and
// before useScript.
Collection& collection(int products, std::size_t payload = kPayloadChars) {
    static std::map<std::pair<int, std::size_t>, std::unique_ptr<Collection>> built;
    std::unique_ptr<Collection>& slot = built[{products, payload}];
    if (!slot) {
        slot = std::make_unique<Collection>();
        slot->script = collectionScript(products, payload);
        slot->scriptFile = scratchDirectory() + "/script-" + std::to_string(products) + "-" +
                           std::to_string(payload) + ".json";
        writeFile(slot->scriptFile, narrowOf(slot->script.toString()));
        // The calls are recorded once, in thread mode, and serve as the floor for both modes.
        useScript(*slot, ScriptMode::thread);
        recordCalls(*slot);
        zuApiClearThreadScript();
    }
    return *slot;
}

void request(benchmark::State& state, int products, ScriptMode mode) {
    Collection& c = collection(products);
    // Must follow collection(), which clears the thread script when it has to build.
    useScript(c, mode);
    const std::wstring text = collectionRequest();
    for (auto _ : state) {
        runRequest(text);
    }
    zuApiClearThreadScript();
    // The summary divides the request's time by this number to get the cost per call.
    state.counters["calls"] = static_cast<double>(c.calls.size());
}

// The same framework calls made directly, one parse of each answer and one serialisation
// of the final response.
void floor(benchmark::State& state, int products, ScriptMode mode) {
    Collection& c = collection(products);
    useScript(c, mode);
    for (auto _ : state) {
        for (const Collection::Call& call : c.calls) {
            wchar_t* answer = nullptr;
            if (call.setup) {
                zu_api_setup(call.text.c_str(), &answer);
            } else {
                zu_api_invoke(call.text.c_str(), &answer);
            }
            // Declared inside the loop so that freeing the parsed tree is timed with each answer,
            // as well as parsing it.
            ZuJson parsed;
            ZuJsonFactory::create(answer, parsed);
            zu_api_free(answer);
        }
        wchar_t* buffer = nullptr;
        // The final response was parsed beforehand, so only its serialisation is timed. This
        // buffer is freed with delete[], whereas the answers above go back through zu_api_free.
        ZuConfigurations::instance()->toBuffer(c.response, &buffer, 0);
        delete[] buffer;
    }
    zuApiClearThreadScript();
    state.counters["calls"] = static_cast<double>(c.calls.size());
}

void throughput(benchmark::State& state, ScriptMode mode) {
    Collection& c = collection(kThroughputProducts);
    // The body runs in every benchmark thread, and a thread script counts for its own thread only,
    // so it is set here. The file mode's shared setting is written once in the Setup callback
    // instead.
    if (mode == ScriptMode::thread) {
        zuApiSetThreadScript(c.script);  // each thread its own
    }
    const std::wstring text = collectionRequest();
    for (auto _ : state) {
        runRequest(text);
    }
    zuApiClearThreadScript();
    // The count is this thread's own; the library adds the threads together, so items_per_second
    // is the rate of all of them.
    state.SetItemsProcessed(state.iterations());
}

// zu_api_invoke answered by the last entry of a script of `entries` entries.
void apiCall(benchmark::State& state, int entries) {
    zuApiSetThreadScript(wideScript(entries));
    // The method number selects the last entry: 1009 for 10 entries, 10999 for 10 000. A lookup
    // that walked the script from its start would show up as a much higher time for the larger
    // script.
    const std::wstring text =
        L"{\"input\":{\"method\":" + std::to_wstring(1000 + entries - 1) + L",\"signature\":7}}";
    for (auto _ : state) {
        wchar_t* answer = nullptr;
        zu_api_invoke(text.c_str(), &answer);
        zu_api_free(answer);
    }
    zuApiClearThreadScript();
}

// The first call builds the large collection, which includes running its request, so both users
// fetch the report before their timed loop. Later calls return the same document.
const ZuJson& largeReport() {
    static const ZuJson report =
        collection(kLargeReportProducts, kLargeReportPayloadChars).response.get(L"result");
    return report;
}

void reportFile(benchmark::State& state) {
    const ZuJson& report = largeReport();
    const std::string directory = scratchDirectory();
    const std::wstring path = std::wstring(directory.begin(), directory.end()) + L"/report.json";
    for (auto _ : state) {
        // A result other than 0 is a failure. SkipWithError does not leave the loop by itself,
        // hence the break.
        if (writeReportFile(path, L"json", report) != 0) {
            state.SkipWithError("writeReportFile failed");
            break;
        }
    }
}

// One serialisation, one UTF-8 conversion and one write().
void reportFileFloor(benchmark::State& state) {
    const ZuJson& report = largeReport();
    const std::string path = scratchDirectory() + "/report-floor.json";
    std::size_t bytesWritten = 0;
    for (auto _ : state) {
        std::string bytes;
        convertToUtf8(report.toString(), bytes);
        // O_TRUNC makes every iteration write the file anew from length zero.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bytesWritten = static_cast<std::size_t>(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
    }
    state.counters["report_bytes"] = static_cast<double>(bytesWritten);
}

// The peak resident memory of one request against its report's UTF-8 size: a report of
// long answers (`products` products with `payload` characters in each answer) or of many
// short ones.
void peakMemory(benchmark::State& state, int products, std::size_t payload) {
    Collection& c = collection(products, payload);
    // Converted before the loop, so this string is already resident when the baseline is read and
    // does not count towards the request's peak.
    std::string reportBytes;
    convertToUtf8(c.response.get(L"result").toString(), reportBytes);
    useScript(c, ScriptMode::thread);
    const std::wstring text = collectionRequest();
    std::int64_t peak = 0;
    for (auto _ : state) {
        // The peak is reset first because building the collection may have reached a higher one,
        // which would hide the request's. Subtracting the resident size before the request leaves
        // its own growth: 400 MB before and a peak of 440 MB give 40 MB.
        resetPeakResident();
        const std::int64_t before = currentResident();
        runRequest(text);
        peak = peakResident() - before;
    }
    zuApiClearThreadScript();
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["report_utf8_bytes"] = static_cast<double>(reportBytes.size());
}

std::string fixtureRoot() { return sourceDirectory() + "/tests/live/fixtures/" + kLiveFixture; }
std::string catalogFile() { return sourceDirectory() + "/data/catalog.json"; }

void useLiveFixture() {
    // Both script sources are cleared, as a file mode run leaves api_script set and the request
    // has to read the fixture root instead.
    zuApiClearThreadScript();
    setSetting(L"api_script", ZuJson());
    const std::string root = fixtureRoot();
    const std::string catalog = catalogFile();
    setSetting(L"system_root", ZuJson::fromString(std::wstring(root.begin(), root.end())));
    setSetting(L"product_catalog", ZuJson::fromString(std::wstring(catalog.begin(), catalog.end())));
}

void liveRequest(benchmark::State& state) {
    useLiveFixture();
    const std::wstring text = collectionRequest();
    for (auto _ : state) {
        wchar_t* response = nullptr;
        module().invoke(text.c_str(), &response);
        module().release(response);
    }
    // Puts the root back to "/" and drops the catalog setting, so that later requests do not read
    // the fixture.
    setSetting(L"system_root", ZuJson(L"/"));
    setSetting(L"product_catalog", ZuJson());
}

// Every regular file of the fixture root and the catalog, each read once.
void liveFilesOnce(benchmark::State& state) {
    // The list is made before timing, so the directory walk is left out of the figure and only
    // open, read and close are measured.
    std::vector<std::string> files{catalogFile()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtureRoot())) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().string());
        }
    }
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        for (const std::string& file : files) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            // Reads until 0 at the end of the file or a negative result. A file of 100 000 bytes
            // takes three calls with the 65 536-byte buffer: 65 536, 34 464 and 0.
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
        }
    }
    state.counters["files"] = static_cast<double>(files.size());
}

}  // namespace

void registerRequestBenchmarks() {
    for (ScriptMode mode : {ScriptMode::thread, ScriptMode::file}) {
        // The summary asks for these same four sizes by name.
        for (int products : {10, 100, 1000, 10000}) {
            const std::string suffix = std::string(modeName(mode)) + "/" + std::to_string(products);
            benchmark::RegisterBenchmark(("request/" + suffix).c_str(), request, products, mode)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("floor/" + suffix).c_str(), floor, products, mode)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
    for (ScriptMode mode : {ScriptMode::thread, ScriptMode::file}) {
        auto* family = benchmark::RegisterBenchmark(
            (std::string("throughput/") + modeName(mode)).c_str(), throughput, mode);
        // The range doubles from 1 to 8, giving the 1, 2, 4 and 8 threads that the summary looks
        // up. Real time is needed here because a rate over several threads is meaningful only
        // against the wall clock.
        family->Unit(benchmark::kMicrosecond)->UseRealTime()->ThreadRange(1, 8);
        if (mode == ScriptMode::file) {
            // Setup runs once before the threads of a run start, so a single thread builds the
            // collection and writes the shared setting.
            family->Setup([](const benchmark::State&) {
                useScript(collection(kThroughputProducts), ScriptMode::file);
            });
        } else {
            // Removes a script file named by an earlier run; the threads then install their own
            // scripts in the body.
            family->Setup([](const benchmark::State&) { setSetting(L"api_script", ZuJson()); });
        }
    }
    for (int entries : {10, 10000}) {
        benchmark::RegisterBenchmark(("api_call/entries/" + std::to_string(entries)).c_str(),
                                     apiCall, entries)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("report_file/write", reportFile)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("report_file/floor", reportFileFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
    // One iteration and one repetition, as the figure is a single reading of memory and not a time
    // to be averaged.
    benchmark::RegisterBenchmark("peak_memory/request_10MB", peakMemory, kLargeReportProducts, kLargeReportPayloadChars)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(1);
    // The counterpart with many small answers: 10 000 products with three answers of 64 characters
    // hold under 2 million payload characters, so the structure around them weighs more than in
    // the 10 MB report.
    benchmark::RegisterBenchmark("peak_memory/request_10000", peakMemory, 10000, kPayloadChars)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(1);
    benchmark::RegisterBenchmark("live/request", liveRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("live/read_files_once", liveFilesOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace zubench
