// The table of figures and ratios printed after the runs; a figure whose benchmarks were
// filtered out shows as "-".
#include <cmath>
#include <cstdio>
#include <string>

#include "zu_bench_support.h"

namespace zubench {
namespace {

// Turns the figures gathered by the reporter into a printed table of times, ratios and goals, and
// holds the program's main. Each section finds its figures by benchmark name, so the names built
// here have to match those used at registration. Small helpers turn an absent figure or counter
// into 0, which the ratio printer takes as nothing to compare. Goals are only printed beside the
// ratios and do not affect the exit status. main registers all benchmarks, runs them with the
// reporter and then prints, unless it was started in measuring mode, which runs one command and
// exits.
double seconds(const FigureReporter::Figure* figure) {
    return figure != nullptr ? figure->nanoseconds / 1e9 : 0.0;
}

// Gives 0 both for an absent figure and for a figure without that counter, so callers can pass the
// result of find straight in.
double counter(const FigureReporter::Figure* figure, const char* name) {
    if (figure == nullptr) {
        return 0.0;
    }
    const auto found = figure->counters.find(name);
    return found == figure->counters.end() ? 0.0 : found->second;
}

void printRatio(const char* label, double numerator, double denominator, const char* goal) {
    if (numerator <= 0.0 || denominator <= 0.0) {
        std::printf("  %-52s %10s   (goal %s)\n", label, "-", goal);
        return;
    }
    std::printf("  %-52s %10.2f   (goal %s)\n", label, numerator / denominator, goal);
}

void moduleOverhead(const FigureReporter& f) {
    std::printf("Module overhead: request / floor, and per-call cost\n");
    for (const char* mode : {"thread_script", "script_file"}) {
        const char* goal = "<= 1.3";
        double perCallSmallest = 0.0;
        double perCallLargest = 0.0;
        // The order of the sizes matters: 10 fills perCallSmallest and each later size overwrites
        // perCallLargest, so the value of 10 000 is the one left after the loop.
        for (int products : {10, 100, 1000, 10000}) {
            const std::string suffix = std::string(mode) + "/" + std::to_string(products);
            const auto* request = f.find("request/" + suffix);
            const auto* floor = f.find("floor/" + suffix);
            const double calls = counter(request, "calls");
            // Seconds per request over its framework calls, in microseconds: 200 us over 40 calls
            // gives 5.00. Without a call count it stays 0, and the ratio below then shows "-".
            const double perCall = calls > 0 ? seconds(request) / calls * 1e6 : 0.0;
            std::printf("  %-24s request %12.1f us  floor %12.1f us  per call %7.2f us\n",
                        suffix.c_str(), seconds(request) * 1e6, seconds(floor) * 1e6, perCall);
            printRatio(("overhead " + suffix).c_str(), seconds(request), seconds(floor), goal);
            (products == 10 ? perCallSmallest : perCallLargest) = perCall;
        }
        // A ratio near 1 means that the cost of a call does not grow with the size of the
        // collection.
        printRatio((std::string("per-call cost 10000 / 10 products, ") + mode).c_str(),
                   perCallLargest, perCallSmallest, "<= 1.2");
    }
}

void threadScaling(const FigureReporter& f) {
    std::printf("Throughput (100 products), requests/s and efficiency\n");
    for (const char* mode : {"thread_script", "script_file"}) {
        const std::string name = std::string("throughput/") + mode;
        // The rate with one thread is the base for every efficiency below; without it they all
        // print "-".
        const double single = counter(f.find(name, 1), "items_per_second");
        for (int threads : {1, 2, 4, 8}) {
            const double rate = counter(f.find(name, threads), "items_per_second");
            std::printf("  %-24s %d threads %12.1f requests/s\n", mode, threads, rate);
            // Efficiency is the measured rate over perfect scaling: 1000 requests/s with one
            // thread and 7600 with eight give 7600 / 8000 = 0.95. With one thread it is 1.00 by
            // definition.
            printRatio((std::string("efficiency ") + mode + " " + std::to_string(threads) + " threads").c_str(),
                       rate, single * threads, threads == 8 ? ">= 0.95 (script file)" : "-");
        }
    }
}

void jsonLayer(const FigureReporter& f) {
    std::printf("ZuJson / RapidJSON\n");
    for (const char* size : {"1MB", "50MB"}) {
        for (const char* operation : {"parse", "write_compact", "write_pretty", "copy"}) {
            const std::string base = std::string("json/") + operation;
            const auto* zu = f.find(base + "/zu/" + size);
            const auto* rapid = f.find(base + "/rapidjson/" + size);
            std::printf("  %-6s %-14s zu %10.2f ms  rapidjson %10.2f ms\n", size, operation,
                        seconds(zu) * 1e3, seconds(rapid) * 1e3);
            // Parsing and copying have goals of their own; the compact and the pretty writer share
            // the last one.
            const char* goal = std::string(operation) == "parse"  ? "<= 1.5"
                               : std::string(operation) == "copy" ? "<= 2"
                                                                  : "<= 1.2";
            printRatio((std::string(operation) + " " + size).c_str(), seconds(zu), seconds(rapid), goal);
        }
        // The tree's memory is a counter of the parse benchmarks, so it needs no run of its own.
        const double zuBytes = counter(f.find(std::string("json/parse/zu/") + size), "tree_bytes");
        const double rapidBytes = counter(f.find(std::string("json/parse/rapidjson/") + size), "tree_bytes");
        std::printf("  %-6s tree memory    zu %10.1f MB  rapidjson %10.1f MB\n", size, zuBytes / 1e6,
                    rapidBytes / 1e6);
        printRatio((std::string("tree memory ") + size).c_str(), zuBytes, rapidBytes, "<= 1.5");
    }
}

void theRest(const FigureReporter& f) {
    std::printf("Stand-in, report file, converter, memory, live\n");
    const auto* small = f.find("api_call/entries/10");
    const auto* large = f.find("api_call/entries/10000");
    std::printf("  zu_api_invoke per call: 10 entries %.2f us, 10000 entries %.2f us\n",
                seconds(small) * 1e6, seconds(large) * 1e6);
    // Both benchmarks ask for the last entry of their script, so a ratio near 1 shows a lookup
    // that does not depend on the script's length.
    printRatio("stand-in per call, 10000 / 10 entries", seconds(large), seconds(small), "~ 1");
    printRatio("report file / floor", seconds(f.find("report_file/write")),
               seconds(f.find("report_file/floor")), "<= 1.2");
    for (const char* kind : {"ascii_heavy", "non_ascii_heavy"}) {
        const std::string suffix = std::string("/") + kind;
        const double module = seconds(f.find("utf8/module" + suffix));
        // A speed ratio, so the module's time is the denominator, the reverse of the overhead
        // ratios: iconv at 10 ms and the module at 4 ms print 2.50, and larger is better.
        printRatio(("converter speed vs iconv, " + std::string(kind)).c_str(),
                   seconds(f.find("utf8/iconv" + suffix)), module, ">= 2.5");
        printRatio(("converter speed vs scalar loop, " + std::string(kind)).c_str(),
                   seconds(f.find("utf8/scalar_loop" + suffix)), module, ">= 1");
    }
    const auto* peak = f.find("peak_memory/request_10MB");
    std::printf("  peak memory of one request: %.1f MB for a %.1f MB report (UTF-8)\n",
                counter(peak, "peak_bytes") / 1e6, counter(peak, "report_utf8_bytes") / 1e6);
    // Compares memory in bytes with the report's UTF-8 size: a peak of 50 MB for a 10 MB report
    // prints 5.00.
    printRatio("peak memory / report UTF-8 size", counter(peak, "peak_bytes"),
               counter(peak, "report_utf8_bytes"), "<= 6");
    const auto* many = f.find("peak_memory/request_10000");
    std::printf("  peak memory of one request of 10 000 products: %.1f MB for a %.1f MB report (UTF-8)\n",
                counter(many, "peak_bytes") / 1e6, counter(many, "report_utf8_bytes") / 1e6);
    printRatio("peak memory / report UTF-8 size, 10 000 products", counter(many, "peak_bytes"),
               counter(many, "report_utf8_bytes"), "<= 6");
    std::printf("  warm live request (in process, catalog and package database kept) %.2f ms, its files read once %.3f ms\n",
                seconds(f.find("live/request")) * 1e3, seconds(f.find("live/read_files_once")) * 1e3);
    printRatio("warm live request / reading its files once", seconds(f.find("live/request")),
               seconds(f.find("live/read_files_once")), "<= 3");
}

// Milliseconds of a whole-process figure: the median and the repetitions' range.
std::string processTime(const FigureReporter::Figure* figure) {
    if (figure == nullptr) return "-";
    char text[96];
    // All three values are nanoseconds shown as milliseconds: 12 340 000 with a range of 11 900
    // 000 to 13 050 000 becomes "12.34 ms [11.90-13.05]".
    std::snprintf(text, sizeof text, "%.2f ms [%.2f-%.2f]", figure->nanoseconds / 1e6, figure->minimum / 1e6,
                  figure->maximum / 1e6);
    return text;
}

// How zucollect's time grows between two roots: the time it adds against the time the
// floor adds, and the exponent of its growth against the growth of the input (1: linear).
void printGrowth(const FigureReporter& f, const char* what, const char* small, const char* large, double inputs) {
    const auto time = [&f](const char* program, const char* scenario) {
        return seconds(f.find(std::string("process/") + program + "/" + scenario));
    };
    // Taking the difference of two roots cancels the costs they share, such as starting the
    // process, and leaves what the additional input costs.
    const double added = time("zucollect", large) - time("zucollect", small);
    const double floorAdded = time("floor", large) - time("floor", small);
    std::printf("  growth %-30s zucollect +%.2f ms, floor +%.2f ms\n", what, added * 1e3, floorAdded * 1e3);
    printRatio((std::string("added time zucollect / floor, ") + what).c_str(), added, floorAdded, "-");
    const double small_ = time("zucollect", small);
    const double large_ = time("zucollect", large);
    // Both times must be positive, since the logarithm of their ratio is not finite otherwise. The
    // factor in inputs must differ from 1, whose logarithm is 0.
    if (small_ > 0 && large_ > 0) {
        // The exponent is log(time ratio) / log(input ratio). With ten times the input, ten times
        // the time gives 1.00, while going from 20 ms to 50 ms gives log(2.5) / log(10), about
        // 0.40. A fixed start-up cost in both times pulls it below 1.
        std::printf("  %-52s %10.2f   (goal <= 1)\n", (std::string("growth exponent, ") + what).c_str(),
                    std::log(large_ / small_) / std::log(inputs));
    }
}

void wholeProcess(const FigureReporter& f) {
    std::printf("Whole process, a fresh zucollect each run / the floor and the secure floor "
                "(median [least-greatest repetition])\n");
    // These names repeat the scenario table of the process benchmarks; a scenario added there
    // appears here only when it is listed too.
    for (const char* scenario : {"host", "dpkg_1000", "dpkg_10000", "proc_10000", "ten_products", "debian12"}) {
        const auto* module = f.find(std::string("process/zucollect/") + scenario);
        const auto* floor = f.find(std::string("process/floor/") + scenario);
        const auto* secure = f.find(std::string("process/secure_floor/") + scenario);
        std::printf("  %-14s zucollect %-26s floor %-26s secure floor %-26s\n", scenario,
                    processTime(module).c_str(), processTime(floor).c_str(), processTime(secure).c_str());
        // The counters come from the recorded zucollect run. Files and directories are counted
        // once each, opens and listings every time, so 40 files opened 44 times means four
        // repeated opens.
        std::printf("  %-14s files %.0f, directories %.0f; zucollect opened files %.0f times (the dpkg status %.0f), "
                    "listed directories %.0f times (/proc %.0f)\n",
                    "", counter(module, "files"), counter(module, "directories"), counter(module, "opens"),
                    counter(module, "status_reads"), counter(module, "listings"), counter(module, "proc_listings"));
        // Only these three scenarios carry a goal, and only against the secure floor; the ratio to
        // the plain floor is printed for information.
        const bool goal = std::string(scenario) == "host" || std::string(scenario) == "ten_products" ||
                          std::string(scenario) == "debian12";
        printRatio((std::string("fresh zucollect / floor, ") + scenario).c_str(), seconds(module), seconds(floor),
                   "-");
        printRatio((std::string("fresh zucollect / secure floor, ") + scenario).c_str(), seconds(module),
                   seconds(secure), goal ? "<= 3" : "-");
    }
    // The last argument is the factor by which the input grows, here 10 000 / 1 000.
    printGrowth(f, "1 000 to 10 000 packages", "dpkg_1000", "dpkg_10000", 10.0);
    // Both roots have 1 000 packages, so only the process table differs. It grows by a factor of
    // about 3333, and a doubled time would give an exponent of only about 0.09. The 3 in the label
    // and in the divisor stands for the smaller root's own processes, so both change with that
    // root.
    printGrowth(f, "3 to 10 000 processes", "dpkg_1000", "proc_10000", 10000.0 / 3);
    // System calls are counted for these three scenarios only, as registered with the process
    // benchmarks.
    for (const char* scenario : {"host", "ten_products", "debian12"}) {
        const auto* calls = f.find(std::string("process/syscalls/") + scenario);
        std::printf("  system calls, %-12s zucollect %.0f, floor %.0f\n", scenario, counter(calls, "zucollect_calls"),
                    counter(calls, "floor_calls"));
        printRatio((std::string("system calls zucollect / floor, ") + scenario).c_str(),
                   counter(calls, "zucollect_calls"), counter(calls, "floor_calls"),
                   std::string(scenario) == "ten_products" ? "<= 2" : "-");
    }
    // This peak is that of a separate zucollect process, unlike the in-process growth printed
    // earlier, so it includes the program and its libraries.
    const auto* peak = f.find("process/peak_memory/script_10000");
    std::printf("  peak memory of a fresh zucollect, 10 000 scripted products: %.1f MB for a %.1f MB report\n",
                counter(peak, "peak_bytes") / 1e6, counter(peak, "report_bytes") / 1e6);
    printRatio("peak memory / report, zucollect 10 000 products", counter(peak, "peak_bytes"),
               counter(peak, "report_bytes"), "<= 6");
}

}  // namespace

// Only reads the reporter, so it has to come after the benchmarks have run; the sections do not
// depend on each other.
void printSummary(const FigureReporter& figures) {
    std::printf("\n==== Figures (medians) ====\n");
    moduleOverhead(figures);
    threadScaling(figures);
    jsonLayer(figures);
    theRest(figures);
    wholeProcess(figures);
}

}  // namespace zubench

int main(int argc, char** argv) {
    // Checked before the benchmark library and the module are touched. The measured command is
    // forked from this process, and whatever memory it held by then could count towards the peak
    // that is reported.
    if (argc > 1 && std::string(argv[1]) == zubench::kMeasureMode) {
        // Drops the program name and the mode word, so measureChild sees the output file as its
        // first argument and the command after it.
        return zubench::measureChild(argc - 2, argv + 2);
    }
    // Takes the library's own flags out of argc and argv, so whatever is left at the next check is
    // unknown and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    zubench::module();  // loaded and initialised before any run is timed
    // Benchmarks run in the order they are registered, so the in-process requests come before the
    // whole-process runs.
    zubench::registerRequestBenchmarks();
    zubench::registerJsonBenchmarks();
    zubench::registerConverterBenchmarks();
    zubench::registerProcessBenchmarks();
    // Passed as the display reporter, it receives every run and keeps the figures that
    // printSummary looks up by name.
    zubench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zubench::printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
