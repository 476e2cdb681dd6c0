// The method invoker: the envelope it sends, what it makes of the answer, and the one-time
// creation of the default-parameter handler.
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "module_test_support.h"
#include "zu/diagnose_param_handler.h"
#include "zu_col_diagnose.h"
#include "zu_testing/zu_api_testing.h"

namespace {

using zutest::ApiLog;
using zutest::parse;
using zutest::TempDir;
using zutest::ThreadScript;

// Runs invokeMethod against scripted framework answers and checks three things: the request it
// completes, the code and document it hands back, and the text that reached the API log. The
// script belongs to the calling thread, while the log setting and the handler singleton are shared
// by the whole process. The second fixture discards the singleton before each test, so that
// creation can be observed from the start. Here dir must stay declared before log: log keeps its
// file inside that directory, and reverse destruction restores the log setting before the
// directory is removed.
class InvokerTest : public ::testing::Test {
protected:
    TempDir dir;
    ApiLog log{dir};
};

TEST_F(InvokerTest, CompletesTheRequestWithDefaultsAndSendsItInTheEnvelope) {
    const ThreadScript script(LR"({
        "defaults": [
            {"method": 100, "signature": 7, "params": {"timeout_ms": 5, "scope": "sig7"}},
            {"method": 100, "params": {"timeout_ms": 6, "scope": "any"}}
        ],
        "unmatched": {"rc": 0, "response": {"result": {}}}
    })");
    struct Case {
        const char* name;
        ZuJson request;
        std::wstring sent;
    };
    // Method 100 shows how a default is chosen: without a signature it gets the entry that has
    // none (timeout_ms 6, scope "any"), with signature 7 the entry for 7 (timeout_ms 5, scope
    // "sig7"). In the last case method 4 keeps its own timeout_ms of 1 instead of the 30000 it
    // would otherwise get.
    const std::vector<Case> cases = {
        {"bare id", ZuJson(30006), LR"({"method": 30006, "timeout_ms": 30000})"},
        {"bare detection id", ZuJson(0), LR"({"method": 0, "timeout_ms": 120000})"},
        {"object without signature asks for signature 0", parse(LR"({"method": 100})"),
         LR"({"method": 100, "timeout_ms": 6, "scope": "any"})"},
        {"method and signature kept", parse(LR"({"method": 100, "signature": 7})"),
         LR"({"method": 100, "signature": 7, "timeout_ms": 5, "scope": "sig7"})"},
        {"the request's own member wins", parse(LR"({"method": 4, "timeout_ms": 1, "x": true})"),
         LR"({"method": 4, "timeout_ms": 1, "x": true})"},
    };
    std::vector<ZuJson> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy because invokeMethod rewrites its argument: a bare 30006 comes back as
        // an object with method and timeout_ms.
        ZuJson request = c.request;
        ZuJson output;
        EXPECT_EQ(invokeMethod(request, output), 0);
        expected.push_back(parse(c.sent));
        EXPECT_EQ(request, expected.back()) << "the request is completed in place";
    }
    const std::vector<zutest::ApiCall> calls = log.calls();
    // Stops the test on a mismatch, since the loop below uses one index for calls, cases and
    // expected.
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(calls[i].call, L"invoke");
        // The envelope goes out as compact text.
        EXPECT_EQ(calls[i].text, ZuJson(L"input", expected[i]).toString());
    }
}

TEST_F(InvokerTest, ReturnsTheFrameworkCodeWithItsAnswerParsed) {
    const ThreadScript script(LR"({"methods": [
        {"method": 4, "rc": -7, "response": {"error": {"code": -7, "message": "no identity"}}},
        {"method": 6, "rc": 2, "response": {"result": {"username": "root"}}},
        {"method": 30006, "rc": 0, "text": "{not json"},
        {"method": 1, "rc": -3}
    ]})");
    struct Case {
        const char* name;
        int method;
        std::int32_t rc;
        ZuJson output;
    };
    // A recognisable starting value tells two outcomes apart: a malformed answer replaces the
    // output with the empty value, while a missing answer leaves this text in place.
    const ZuJson untouched(L"caller's value");
    const std::vector<Case> cases = {
        {"failing call still parsed", 4, -7,
         parse(LR"({"error": {"code": -7, "message": "no identity"}})")},
        {"positive code", 6, 2, parse(LR"({"result": {"username": "root"}})")},
        {"malformed answer", 30006, 0, ZuJson()},
        {"no answer leaves the output", 1, -3, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZuJson request(c.method);
        ZuJson output = untouched;
        EXPECT_EQ(invokeMethod(request, output), c.rc);
        EXPECT_EQ(output, c.output);
    }
}

// ---- default-parameter handler -----------------------------------------------------------

class ParamHandlerTest : public InvokerTest {
protected:
    // The singleton outlives a test, so without this a handler made by an earlier test would be
    // found and no creation would take place.
    void SetUp() override { startOver(); }

    // Starts over as in a fresh process. No other thread uses the handler meanwhile, so
    // the one made earlier can go.
    static void startOver() { delete Singleton<DiagnoseParamHandler>::m_instance.exchange(nullptr); }

    static std::int32_t invokeBare(int method) {
        ZuJson request(method);
        ZuJson output;
        return invokeMethod(request, output);
    }

    // Kept as a document rather than an installed script, because a ThreadScript serves only the
    // thread that builds it; each worker installs its own from this.
    const ZuJson answerAll = parse(LR"({"unmatched": {"rc": 0, "response": {"result": {}}}})");
};

TEST_F(ParamHandlerTest, ConcurrentFirstCallsCreateAndInitialiseOneHandler) {
    // The counters run on for the whole process, so the test compares differences: a count of 3
    // here must be 4 at the end.
    const int constructed = zuParamHandlerConstructedCount();
    const int initialised = zuParamHandlerInitialisedCount();
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    {
        // Holding the creation mutex makes every first call find no handler and queue up
        // on the mutex, so that each of them reaches the second check.
        std::lock_guard<std::mutex> creation(Singleton<DiagnoseParamHandler>::m_CS);
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                const ThreadScript script(answerAll);
                ++ready;
                if (invokeBare(4) == 0) {
                    ++answered;
                }
            });
        }
        // Waits until all 16 threads have installed their scripts and are about to call; ready is
        // raised just before invokeBare.
        while (ready.load() < kThreads) {
            std::this_thread::yield();
        }
        // Give the threads the moment they need to reach the mutex; correctness of the
        // check below does not depend on it, only how many threads wait at the mutex.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Read while the creation mutex is still held, so no waiting thread can have published a
        // handler yet.
        EXPECT_EQ(Singleton<DiagnoseParamHandler>::m_instance.load(), nullptr);
    }
    // Joining has to come after the block above has released the mutex; otherwise the workers
    // would wait for it forever. It also ensures that all the calls are finished before the log is
    // read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered.load(), kThreads);
    EXPECT_EQ(zuParamHandlerConstructedCount() - constructed, 1);
    EXPECT_EQ(zuParamHandlerInitialisedCount() - initialised, 1);
    const DiagnoseParamHandler* handler = Singleton<DiagnoseParamHandler>::m_instance.load();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->m_initResult, 0);
    // Every call was completed with the defaults.
    const std::vector<ZuJson> inputs = log.invokedInputs();
    EXPECT_EQ(inputs.size(), static_cast<std::size_t>(kThreads));
    // The order in which threads were logged doesn't matter, since every input must be the same.
    for (const ZuJson& input : inputs) {
        EXPECT_EQ(input, parse(LR"({"method": 4, "timeout_ms": 30000})"));
    }
}

TEST_F(ParamHandlerTest, FailedCreationPublishesNothingAndTheNextCallRetries) {
    const ThreadScript script(answerAll);
    for (const auto failure :
         {ZuParamHandlerFailure::construct, ZuParamHandlerFailure::init}) {
        SCOPED_TRACE(failure == ZuParamHandlerFailure::construct ? "construct" : "init");
        // Needed again inside the loop: the successful retry of the first round leaves a handler
        // behind, and the second round would then never reach the armed failure.
        startOver();
        // The log grows across rounds, so it is measured from here: the first round goes from 0 to
        // 1 entries, the second from 1 to 2.
        const std::size_t sent = log.calls().size();
        zuParamHandlerFailNext(failure);
        EXPECT_ANY_THROW(invokeBare(4));
        EXPECT_EQ(Singleton<DiagnoseParamHandler>::m_instance.load(), nullptr);
        EXPECT_EQ(log.calls().size(), sent) << "nothing is sent without defaults";

        // The mutex was released: the next call builds a handler, runs its init() and
        // goes through.
        const int constructed = zuParamHandlerConstructedCount();
        const int initialised = zuParamHandlerInitialisedCount();
        EXPECT_EQ(invokeBare(4), 0);
        EXPECT_NE(Singleton<DiagnoseParamHandler>::m_instance.load(), nullptr);
        EXPECT_EQ(zuParamHandlerConstructedCount() - constructed, 1);
        EXPECT_EQ(zuParamHandlerInitialisedCount() - initialised, 1);
        EXPECT_EQ(log.calls().size(), sent + 1);
    }
}

}  // namespace
