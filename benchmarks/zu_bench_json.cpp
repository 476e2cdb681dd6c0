// ZuJson against RapidJSON's GenericDocument<UTF32<wchar_t>> on the same wide texts of a
// report's shape: parsing, compact and indented writing, deep copy and tree memory.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "zu_bench_support.h"

namespace zubench {
namespace {

// RapidJSON's heap, counted like operator new.
struct CountingBase {
    // Tells RapidJSON that blocks from this allocator must be handed back through Free.
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) { return countedMalloc(size); }
    void* Realloc(void* pointer, std::size_t, std::size_t size) {
        // RapidJSON also passes the old size; the counted realloc works without it.
        return countedRealloc(pointer, size);
    }
    // Static because RapidJSON calls Free on the allocator type, without an instance.
    static void Free(void* pointer) { countedFree(pointer); }
};

using WideEncoding = rapidjson::UTF32<wchar_t>;
using RapidAllocator = rapidjson::MemoryPoolAllocator<CountingBase>;
using RapidDocument = rapidjson::GenericDocument<WideEncoding, RapidAllocator, CountingBase>;
using RapidBuffer = rapidjson::GenericStringBuffer<WideEncoding, CountingBase>;

// One size of text with its parsed forms, built on first use and kept for the run.
struct Corpus {
    std::wstring text;
    ZuJson tree;
    RapidDocument rapid;
    std::int64_t zuTreeBytes = 0;
    std::int64_t rapidTreeBytes = 0;
};

// Parsing happens on the first request for a size; later calls return the same object, and the
// reference holds until the process ends. The benchmarks call this before their loops, so building
// is not timed. They share the trees and must leave them unchanged.
Corpus& corpus(int megabytes) {
    static std::map<int, std::unique_ptr<Corpus>> built;
    std::unique_ptr<Corpus>& slot = built[megabytes];
    if (!slot) {
        slot = std::make_unique<Corpus>();
        // The shift turns 1 into 1 048 576 and 50 into 52 428 800.
        slot->text = reportShapedText(static_cast<std::size_t>(megabytes) << 20);
        {
            // Each parse has its own HeapCount in its own scope, read straight after the parse
            // while the tree is still alive, so the two libraries' figures do not mix.
            HeapCount count;
            slot->tree = parseOrDie(slot->text);
            slot->zuTreeBytes = count.bytes();
        }
        {
            HeapCount count;
            slot->rapid.Parse(slot->text.c_str());
            slot->rapidTreeBytes = count.bytes();
        }
        // RapidJSON records a parse error in the document instead of throwing, so it has to be
        // asked. Without a valid tree the later comparisons would mean nothing, and the run stops.
        if (slot->rapid.HasParseError()) {
            std::fprintf(stderr, "zu_bench: RapidJSON refuses the generated text\n");
            std::abort();
        }
    }
    return *slot;
}

// The tree size comes from the one parse done while building the corpus, not from the timed
// passes.
void setTreeCounters(benchmark::State& state, std::int64_t treeBytes, const Corpus& c) {
    state.counters["tree_bytes"] = static_cast<double>(treeBytes);
    state.counters["text_chars"] = static_cast<double>(c.text.size());
    // Counts one byte per character, without the factor sizeof(wchar_t), so the reported byte rate
    // reads as characters per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(c.text.size()));
}

void zuParse(benchmark::State& state, int megabytes) {
    Corpus& c = corpus(megabytes);
    for (auto _ : state) {
        // Declared inside the loop, so destroying the tree is timed along with parsing it.
        ZuJson parsed;
        benchmark::DoNotOptimize(ZuJsonFactory::create(c.text.c_str(), parsed));
    }
    setTreeCounters(state, c.zuTreeBytes, c);
}

void rapidParse(benchmark::State& state, int megabytes) {
    Corpus& c = corpus(megabytes);
    for (auto _ : state) {
        // A new document brings its own memory pool, so no pass profits from blocks left by the
        // one before, and freeing the pool is timed.
        RapidDocument parsed;
        parsed.Parse(c.text.c_str());
        benchmark::DoNotOptimize(parsed.HasParseError());
    }
    setTreeCounters(state, c.rapidTreeBytes, c);
}

void zuWriteCompact(benchmark::State& state, int megabytes) {
    Corpus& c = corpus(megabytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.tree.toString());
    }
}

void zuWritePretty(benchmark::State& state, int megabytes) {
    Corpus& c = corpus(megabytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.tree.toPrettyString());
    }
}

using RapidCompactWriter = rapidjson::Writer<RapidBuffer, WideEncoding, WideEncoding, CountingBase>;
using RapidPrettyWriter =
    rapidjson::PrettyWriter<RapidBuffer, WideEncoding, WideEncoding, CountingBase>;

// Serves both the compact and the indented writer. Accept walks the tree and sends each value to
// the writer as an event, and the writer appends text to the buffer. The buffer is declared first
// because the writer refers to it and must be destroyed before it.
template <typename Writer>
void rapidWrite(benchmark::State& state, int megabytes) {
    Corpus& c = corpus(megabytes);
    for (auto _ : state) {
        RapidBuffer buffer;
        Writer writer(buffer);
        c.rapid.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
}

void zuCopy(benchmark::State& state, int megabytes) {
    Corpus& c = corpus(megabytes);
    for (auto _ : state) {
        ZuJson copied(c.tree);
        benchmark::DoNotOptimize(copied.size());
    }
}

void rapidCopy(benchmark::State& state, int megabytes) {
    Corpus& c = corpus(megabytes);
    for (auto _ : state) {
        RapidDocument copied;
        // Copied values are allocated from the target's own pool, so the copy does not depend on
        // the memory of the source document.
        copied.CopyFrom(c.rapid, copied.GetAllocator());
        benchmark::DoNotOptimize(copied.Size());
    }
}

}  // namespace

void registerJsonBenchmarks() {
    using Function = void (*)(benchmark::State&, int);
    // The common signature lets plain functions and instances of the rapidWrite template share one
    // table.
    const std::pair<const char*, Function> cases[] = {
        {"json/parse/zu", zuParse},
        {"json/parse/rapidjson", rapidParse},
        {"json/write_compact/zu", zuWriteCompact},
        {"json/write_compact/rapidjson", rapidWrite<RapidCompactWriter>},
        {"json/write_pretty/zu", zuWritePretty},
        {"json/write_pretty/rapidjson", rapidWrite<RapidPrettyWriter>},
        {"json/copy/zu", zuCopy},
        {"json/copy/rapidjson", rapidCopy},
    };
    // The 1 MB cases are registered before the 50 MB ones, with names such as "json/parse/zu/1MB".
    // A corpus is built when the first benchmark of its size runs, not here.
    for (int megabytes : {1, 50}) {
        for (const auto& [name, function] : cases) {
            const std::string full = std::string(name) + "/" + std::to_string(megabytes) + "MB";
            benchmark::RegisterBenchmark(full.c_str(), function, megabytes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

}  // namespace zubench
