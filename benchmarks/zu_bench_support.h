// Shared pieces of the benchmark program: heap accounting, texts of realistic shape, API
// scripts that answer at no cost, the module loaded as a host loads it, and the table of
// figures and ratios printed after the runs.
//
// Everything here is used by the benchmark's own threads; the heap counters are atomic
// and count only while a benchmark asks them to (HeapCount).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zu/zu_json.h"

namespace zubench {

// ---- Heap accounting ------------------------------------------------------------------

// Bytes live on the heap (operator new and the RapidJSON allocator of the benchmark) while
// an instance exists; counting is off otherwise, so that no other benchmark pays for it.
class HeapCount {
public:
    HeapCount();
    ~HeapCount();
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;
    std::int64_t bytes() const;  // net bytes allocated since construction
};

void* countedMalloc(std::size_t size);
void* countedRealloc(void* pointer, std::size_t size);
void countedFree(void* pointer) noexcept;

// Peak resident memory since resetPeakResident(), and the current resident size, in bytes.
void resetPeakResident();
std::int64_t peakResident();
std::int64_t currentResident();

// ---- Texts and documents --------------------------------------------------------------

// A report-shaped JSON text (config, system information, products with method answers)
// of about `characters` wide characters.
std::wstring reportShapedText(std::size_t characters);

// Wide text for the converter: ASCII-heavy (JSON) or mostly non-ASCII (Cyrillic, CJK and
// characters beyond the BMP, some as surrogate pairs), about `characters` long.
std::wstring asciiHeavyText(std::size_t characters);
std::wstring nonAsciiHeavyText(std::size_t characters);

ZuJson parseOrDie(const std::wstring& text);

// ---- Scripted framework ---------------------------------------------------------------

// An API script for one collection: the setup, the four system methods, a detection
// answer with `products` products whose selected methods are 100, 101 and 108 (with the
// request's exclusion list), and one "unmatched" answer with a payload of `payloadChars`.
ZuJson collectionScript(int products, std::size_t payloadChars);

// An API script with `entries` method entries (methods 1000.. and signature 7).
ZuJson wideScript(int entries);

// The request text of method 60005 with the host's token; `outputFile` empty: no file.
std::wstring collectionRequest(const std::wstring& outputFile = std::wstring());

// The module file, loaded once with dlopen and initialised.
struct Module {
    using Entry = std::int32_t (*)(const wchar_t*, wchar_t**);
    Entry invoke = nullptr;
    std::int32_t (*release)(wchar_t*) = nullptr;
};
const Module& module();

// One request through the module; aborts the program on a failing code.
void runRequest(const std::wstring& request);

// A directory of the benchmark's files, removed at exit.
std::string scratchDirectory();
void writeFile(const std::string& path, const std::string& bytes);
std::string sourceDirectory();
// The directory of the benchmark program (build/bin, beside zucollect and zu_floor).
std::string programDirectory();
// ASCII wide text as bytes.
std::string narrowOf(const std::wstring& ascii);

// ---- Figures --------------------------------------------------------------------------

// Prints the usual console output, and remembers the median real time (ns) and the
// counters of every benchmark by its registered name and thread count.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    struct Figure {
        double nanoseconds = 0;  // the median
        double minimum = 0;      // the repetitions' least and greatest, where computed
        double maximum = 0;
        std::map<std::string, double> counters;
    };
    const Figure* find(const std::string& name, int threads = 1) const;

private:
    std::map<std::pair<std::string, int>, Figure> figures_;
    std::map<std::pair<std::string, int>, bool> fromAggregate_;
};

// Prints the table of figures and ratios that the README lists.
void printSummary(const FigureReporter& figures);

// Benchmark registration, one function per area.
void registerJsonBenchmarks();
void registerRequestBenchmarks();
void registerConverterBenchmarks();
void registerProcessBenchmarks();

// The measuring mode of the program (zu_bench --measure-child OUTPUT COMMAND [ARG...]):
// runs COMMAND with its stdout into OUTPUT and prints its peak resident memory in KiB.
inline constexpr const char* kMeasureMode = "--measure-child";
int measureChild(int argc, char** argv);

}  // namespace zubench
