// Many threads invoking method 60005 through the loaded module while others run init and
// teardown in a loop. Invoke reads the initialised flag once at its entry, so each call
// must answer wholly for one state: -5 with its one record and nothing stored, or the
// collection's own code, response and records for that thread's request. The threads'
// first calls meet at a gate, racing for the default-parameter handler, which must still
// be created and initialised once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loaded_module.h"
#include "module_test_support.h"
#include "zu/diagnose_param_handler.h"
#include "zu_testing/zu_api_testing.h"

namespace {

using zutest::ExpectedRecord;
using zutest::Response;

constexpr int kInvokers = 6;
constexpr int kCyclers = 2;
// Long enough for every thread to see both states many times; the run goes on past it
// (up to kLongestRun) only while one state has not been seen yet.
constexpr auto kShortestRun = std::chrono::seconds(2);
constexpr auto kLongestRun = std::chrono::seconds(20);

const std::wstring kEntryFile = L"zu_diagnostic.cpp";
const std::wstring kCollectionFile = L"zu_col_diagnose.cpp";

ExpectedRecord notInitialisedRecord() { return {173, kEntryFile, L"-5", L"", -5}; }
ExpectedRecord requestRecord(std::int32_t rc) { return {113, kEntryFile, L"rc", L"", rc}; }

// One invoking thread's script and its two requests: a whole report (0), and one whose
// report file cannot open (-22), whose record names a path of this thread only.
class Invoker {
public:
    Invoker(int index, const zutest::TempDir& dir)
        : index_(std::to_wstring(index)),
          device_(L"device-" + index_),
          missingFile_((dir / "missing" / ("thread-" + std::to_string(index))).wstring()) {}

    std::wstring script() const {
        return LR"({"setup": {"rc": 0, "response": {"thread": )" + index_ +
               LR"(}}, "methods": [{"method": 4, "rc": 0, "response": {"result": {"device_identity": ")" +
               device_ + LR"("}}}], "unmatched": {"rc": 0, "response": {"result": {}}}})";
    }

    std::wstring reportRequest() const {
        return zutest::hostRequest(LR"({"method": 60005, "run_detection": false})");
    }

    std::wstring fileRequest() const {
        return zutest::hostRequest(
            LR"({"method": 60005, "collect_system_info": false, "run_detection": false, "output_file": ")" +
            missingFile_ + L"\"}");
    }

    // Whether the answer to the report request is this thread's whole report.
    bool isOwnReport(const Response& response) const {
        int thread = -1;
        std::wstring device;
        response.document.dotGet(L"result.config.thread", thread);
        response.document.dotGet(L"result.system_info.device_identity", device);
        return response.stored && response.parses && response.document.keys().size() == 1 &&
               std::to_wstring(thread) == index_ && device == device_;
    }

    // Whether the answer to the file request is this thread's unwrapped "config".
    bool isOwnConfig(const Response& response) const {
        return response.stored && response.parses &&
               response.document == zutest::parse(L"{\"config\": {\"thread\": " + index_ + L"}}");
    }

    std::vector<ExpectedRecord> fileRecords() const {
        return {{45, kCollectionFile, L"-22", L"Failed to open " + missingFile_, -22},
                requestRecord(-22)};
    }

private:
    std::wstring index_;
    std::wstring device_;
    std::wstring missingFile_;
};

// What the threads saw, summed up once they have finished.
struct Tally {
    std::atomic<long> notInitialised{0};
    std::atomic<long> served{0};
    std::atomic<long> wrong{0};
    std::atomic<long> cycles{0};
};

// The calling thread's trail holds exactly `expected`; it is emptied for the next call.
bool trailIs(const std::vector<ExpectedRecord>& expected) {
    const std::vector<ZuTrailRecord> records = zutest::trail();
    zutest::clearTrail();
    if (records.size() != expected.size()) return false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ZuTrailRecord& r = records[i];
        const ExpectedRecord& e = expected[i];
        if (r.line != e.line || r.file != e.file || r.code != e.code || r.message != e.message ||
            r.result != e.result || !r.finished) {
            return false;
        }
    }
    return true;
}

// Judges one call by the state it saw at entry: -5 is the not-initialised answer, any
// other code must be the collection's answer to this request.
bool judge(const Response& response, std::int32_t servedCode, bool servedAnswer,
           const std::vector<ExpectedRecord>& servedRecords, Tally& tally) {
    if (response.rc == -5) {
        ++tally.notInitialised;
        return !response.stored && trailIs({notInitialisedRecord()});
    }
    ++tally.served;
    return response.rc == servedCode && servedAnswer && trailIs(servedRecords);
}

class StressTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.loaded());
        ASSERT_EQ(Singleton<DiagnoseParamHandler>::m_instance.load(), nullptr)
            << "the handler must not exist yet, so that the threads race to create it";
        constructed = zuParamHandlerConstructedCount();
        initialised = zuParamHandlerInitialisedCount();
    }

    bool keepGoing() const {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const bool bothSeen = tally.notInitialised > 0 && tally.served > 0;
        return elapsed < kShortestRun || (!bothSeen && elapsed < kLongestRun);
    }

    void invokeLoop(int index) {
        const Invoker invoker(index, dir);
        const zutest::ThreadScript script(invoker.script());
        zutest::clearTrail();
        ++waiting;
        while (waiting < kInvokers + kCyclers) {
            std::this_thread::yield();
        }
        do {
            const Response report = module.call(invoker.reportRequest());
            if (!judge(report, 0, invoker.isOwnReport(report), {requestRecord(0)}, tally))
                ++tally.wrong;
            const Response file = module.call(invoker.fileRequest());
            if (!judge(file, -22, invoker.isOwnConfig(file), invoker.fileRecords(), tally))
                ++tally.wrong;
        } while (keepGoing());
        ++done;  // one atomic step: two invokers may finish at once
    }

    void cycleLoop() {
        zutest::clearTrail();
        ++waiting;
        while (waiting < kInvokers + kCyclers) {
            std::this_thread::yield();
        }
        while (done < kInvokers) {
            wchar_t* out = zutest::sentinel();
            const std::int32_t initCode = module.init(L"{}", &out);
            const bool initRight =
                initCode == 0 && out == nullptr && trailIs({{69, kEntryFile, L"rc", L"", 0}});
            // Another cycler may have torn down first.
            const std::int32_t teardownCode = module.teardown();
            const bool teardownRight =
                (teardownCode == 0 || teardownCode == -5) && zutest::trail().empty();
            if (!initRight || !teardownRight) ++tally.wrong;
            ++tally.cycles;
        }
    }

    zutest::LoadedModule module;
    zutest::TempDir dir;
    Tally tally;
    std::atomic<int> waiting{0};
    std::atomic<int> done{0};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int constructed = 0;
    int initialised = 0;
};

TEST_F(StressTest, ConcurrentInvokesDuringInitAndTeardownAnswerForTheStateTheySaw) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kInvokers; ++i) {
        threads.emplace_back([this, i] { invokeLoop(i); });
    }
    for (int i = 0; i < kCyclers; ++i) {
        threads.emplace_back([this] { cycleLoop(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tally.wrong.load(), 0)
        << "calls whose answer fits neither state, or whose trail was not their own";
    EXPECT_GT(tally.notInitialised.load(), 0) << "no invoke saw the module not initialised";
    EXPECT_GT(tally.served.load(), 0) << "no invoke saw the module initialised";
    EXPECT_GT(tally.cycles.load(), 0);
    EXPECT_EQ(zuParamHandlerConstructedCount() - constructed, 1);
    EXPECT_EQ(zuParamHandlerInitialisedCount() - initialised, 1);
    EXPECT_TRUE(zutest::trail().empty()) << "nothing was recorded on the test's own thread";
}

}  // namespace
