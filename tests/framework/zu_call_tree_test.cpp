/*
 * Checks how ZuCallTree records steps for each thread and hands back the code evaluated last. Most
 * tests go through one sequence: addRecord opens a record, the static evaluateResult finishes it
 * with a result, and finish returns that result. The trail belongs to the thread, so tests on the
 * main thread share one, which the fixture clears before and after each of them, while worker
 * threads get their own. Setting trail_log to a path makes each finished record a line of JSON in
 * that file, which some tests read back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zu/zu_call_tree.h"
#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_test_support.h"

namespace {

// Looks the trail up by the calling thread's id each time, so the same helper called inside a
// worker reaches the worker's trail and not that of the main thread.
ZuCallTree* trail() {
    return ZuCallTree::instance(std::this_thread::get_id());
}

// One recording site, as the module records a failing step.
std::int32_t record(std::int32_t line, const std::wstring& code, std::int32_t result,
                    const std::wstring& message = L"") {
    // The order matters: evaluateResult takes no record and finishes the one just added, and
    // finish then returns the code evaluated, not the 0 passed to it. With result -20 this returns
    // -20.
    trail()->addRecord(line, L"zu_col_diagnose.cpp", code, message);
    ZuCallTree::evaluateResult(result);
    return trail()->finish(0);
}

// A thread id can be turned into text only by streaming it; the result is compared with the thread
// field of the log line.
std::string threadText(std::thread::id thread) {
    std::ostringstream text;
    text << thread;
    return text.str();
}

class CallTreeTest : public ::testing::Test {
protected:
    void SetUp() override { trail()->clear(); }
    void TearDown() override {
        // A null value removes the setting. The temporary directory of a test body is gone by now,
        // so later tests must not go on logging to a path in it.
        ZuConfigurations::instance()->setValue(L"trail_log", ZuJson());
        trail()->clear();
    }
};

TEST_F(CallTreeTest, FinishGivesTheCodeJustEvaluatedAndTheRecordKeepsIt) {
    struct Case {
        std::int32_t line;
        const wchar_t* code;
        std::int32_t result;
    };
    // Zero and a positive code follow negative ones, so a trail that held on to the first failure
    // would show: after -10 the second case must give 0.
    const Case cases[] = {{181, L"-10", -10}, {69, L"rc", 0}, {352, L"-20", -20}, {113, L"rc", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(record(c.line, c.code, c.result, L"a message"), c.result);
        const std::vector<ZuTrailRecord> records = trail()->records();
        // An empty trail must stop the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(records.empty());
        const ZuTrailRecord& last = records.back();
        EXPECT_EQ(last.line, c.line);
        EXPECT_EQ(last.file, L"zu_col_diagnose.cpp");
        EXPECT_EQ(last.code, c.code);
        EXPECT_EQ(last.message, L"a message");
        EXPECT_EQ(last.result, c.result);
        EXPECT_TRUE(last.finished);
    }
    EXPECT_EQ(trail()->records().size(), std::size(cases));
}

TEST_F(CallTreeTest, ARecordIsUnfinishedUntilEvaluatedAndClearKeepsTheLastCode) {
    EXPECT_EQ(record(22, L"-20", -20), -20);
    // Added but not evaluated, so it stays unfinished and leaves the last code as it was.
    trail()->addRecord(29, L"zu_col_diagnose.cpp", L"-20", L"");
    ASSERT_EQ(trail()->records().size(), 2u);
    EXPECT_FALSE(trail()->records().back().finished);
    trail()->clear();
    EXPECT_TRUE(trail()->records().empty());
    // Clearing drops the records but not the last code, so the fixture's clear() does not bring a
    // thread back to 0 either.
    EXPECT_EQ(trail()->finish(0), -20);
}

TEST_F(CallTreeTest, AFreshThreadFinishesWithZeroAndItsTrailEndsWithIt) {
    // Starts at a value other than 0, so that the 0 expected below can only come from finish in
    // the worker.
    std::int32_t finished = -1;
    std::thread::id id;
    std::thread worker([&] {
        id = std::this_thread::get_id();
        finished = trail()->finish(0);
    });
    // After the join both captured variables may be read, and the worker's trail must have gone
    // with its thread.
    worker.join();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(ZuCallTree::instance(id), nullptr);
}

TEST_F(CallTreeTest, KeepsOnlyTheMostRecentRecords) {
    const std::size_t extra = 5;
    for (std::size_t i = 0; i < ZU_TRAIL_KEEP + extra; ++i) {
        record(static_cast<std::int32_t>(i), L"rc", 0);
    }
    const std::vector<ZuTrailRecord> records = trail()->records();
    ASSERT_EQ(records.size(), ZU_TRAIL_KEEP);
    EXPECT_EQ(records.front().line, static_cast<std::int32_t>(extra));
    EXPECT_EQ(records.back().line, static_cast<std::int32_t>(ZU_TRAIL_KEEP + extra - 1));
}

// A message ending in a value from a request is cut to its first ZU_TRAIL_MESSAGE_KEEP
// characters, in the kept record and in the trail_log line alike.
TEST_F(CallTreeTest, KeepsAtMostTheBoundOfAMessage) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string log = dir.file("trail.log");
    ZuConfigurations::instance()->setValue(L"trail_log", ZuJson(zu_test::wide(log).c_str()));
    // Each message gets three more characters, "end", so the cut falls at different places: with
    // ZU_TRAIL_MESSAGE_KEEP - 1 only the "e" survives, with ZU_TRAIL_MESSAGE_KEEP nothing of "end"
    // does.
    const std::size_t lengths[] = {0, ZU_TRAIL_MESSAGE_KEEP - 1, ZU_TRAIL_MESSAGE_KEEP,
                                   ZU_TRAIL_MESSAGE_KEEP + 1, 1000000};
    std::vector<std::wstring> kept;
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::wstring message = std::wstring(length, L'p') + L"end";
        record(45, L"-22", -22, message);
        kept.push_back(message.substr(0, ZU_TRAIL_MESSAGE_KEEP));
        EXPECT_EQ(trail()->records().back().message, kept.back());
    }

    const std::vector<std::string> written = zu_test::lines(zu_test::readFile(log));
    // One line per record, in the order recorded, is what lets written[i] be compared with
    // kept[i].
    ASSERT_EQ(written.size(), std::size(lengths));
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(lengths[i]);
        ZuJson parsed;
        ASSERT_EQ(ZuJsonFactory::createFromUtf8(written[i], parsed), ZU_JSON_OK);
        std::wstring message;
        ASSERT_EQ(parsed.get(L"message", message), ZU_JSON_OK);
        EXPECT_EQ(message, kept[i]);
    }
}

// Threads that record at the same time each get back their own codes and keep their own
// records; another thread sees a living thread's trail through its id.
TEST_F(CallTreeTest, ConcurrentlyRecordingThreadsKeepTheirOwnTrails) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    // Workers wait until all four have started, so that their recording overlaps.
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    // Each worker writes only the element at its own index, so these vectors need no lock; they
    // are sized beforehand and never grow.
    std::vector<int> wrongFinishes(kThreads, 0);
    std::vector<std::vector<ZuTrailRecord>> kept(kThreads);
    std::vector<std::thread::id> ids(kThreads);
    std::atomic<int> finishedThreads{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            ids[t] = std::this_thread::get_id();
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Codes differ between threads as long as kRounds stays below 1000: thread 2 in
                // round 5 uses -2005.
                const std::int32_t code = -(t * 1000 + round);
                if (record(t, std::to_wstring(code), code) != code) ++wrongFinishes[t];
            }
            kept[t] = trail()->records();
            ++finishedThreads;
            while (!done.load()) std::this_thread::yield();  // stay alive to be looked at
        });
    }
    while (finishedThreads.load() < kThreads) std::this_thread::yield();
    // All workers have finished recording but still spin on done, so their trails exist and no
    // longer change while they are looked at.
    for (int t = 0; t < kThreads; ++t) {
        ZuCallTree* other = ZuCallTree::instance(ids[t]);
        ASSERT_NE(other, nullptr);
        // The code of the last round: for thread 3 it is -3199.
        EXPECT_EQ(other->finish(0), -(t * 1000 + kRounds - 1));
        // Holds only while kRounds is not above ZU_TRAIL_KEEP; otherwise the oldest records would
        // be dropped.
        EXPECT_EQ(other->records().size(), static_cast<std::size_t>(kRounds));
    }
    done = true;
    for (std::thread& worker : workers) worker.join();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(wrongFinishes[t], 0);
        ASSERT_EQ(kept[t].size(), static_cast<std::size_t>(kRounds));
        for (const ZuTrailRecord& r : kept[t]) EXPECT_EQ(r.line, t);
        EXPECT_EQ(ZuCallTree::instance(ids[t]), nullptr);
    }
    // The main thread recorded nothing itself, so nothing from the workers may turn up in its
    // trail.
    EXPECT_TRUE(trail()->records().empty());
}

TEST_F(CallTreeTest, TrailLogGetsOneUtf8LinePerFinishedRecord) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string log = dir.file("trail.log");
    ZuConfigurations::instance()->setValue(L"trail_log", ZuJson(zu_test::wide(log).c_str()));

    record(22, L"-20", -20, L"Output file path is not a valid");
    trail()->addRecord(45, L"zu_col_diagnose.cpp", L"-22", L"Failed to open /tmp/caf\u00e9\U0001F600");
    ZuCallTree::evaluateResult(-22);
    ZuCallTree::evaluateResult(-1);  // the record is finished already: no second line
    trail()->addRecord(50, L"zu_col_diagnose.cpp", L"-1", std::wstring(L"q\"\\") +
                       static_cast<wchar_t>(0xD800) + static_cast<wchar_t>(0x110000));
    ZuCallTree::evaluateResult(-1);
    trail()->addRecord(51, L"zu_col_diagnose.cpp", L"rc", L"");  // never finished: not logged

    const std::string thread = threadText(std::this_thread::get_id());
    const std::string expected =
        "{\"thread\":\"" + thread + "\",\"line\":22,\"file\":\"zu_col_diagnose.cpp\","
        "\"code\":\"-20\",\"message\":\"Output file path is not a valid\",\"result\":-20}\n"
        "{\"thread\":\"" + thread + "\",\"line\":45,\"file\":\"zu_col_diagnose.cpp\","
        "\"code\":\"-22\",\"message\":\"Failed to open /tmp/caf\xC3\xA9\xF0\x9F\x98\x80\","
        "\"result\":-22}\n"
        "{\"thread\":\"" + thread + "\",\"line\":50,\"file\":\"zu_col_diagnose.cpp\","
        "\"code\":\"-1\",\"message\":\"q\\\"\\\\\\ud800\xEF\xBF\xBD\",\"result\":-1}\n";
    EXPECT_EQ(zu_test::readFile(log), expected);
}

TEST_F(CallTreeTest, ConcurrentThreadsWriteWholeTrailLogLines) {
    zu_test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string log = dir.file("trail.log");
    ZuConfigurations::instance()->setValue(L"trail_log", ZuJson(zu_test::wide(log).c_str()));
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t] {
            // The thread's index goes in as the line and the round as the result, so each log line
            // tells who wrote it and when in that thread's sequence.
            for (int round = 0; round < kRounds; ++round) record(t, L"rc", round);
        });
    }
    for (std::thread& worker : workers) worker.join();

    const std::vector<std::string> written = zu_test::lines(zu_test::readFile(log));
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kThreads * kRounds));
    // Holds the result expected next from each thread. Lines of different threads may mix in the
    // file, but those of one thread must count 0, 1, 2 and so on without a gap.
    std::vector<int> perThread(kThreads, 0);
    for (const std::string& line : written) {
        ZuJson parsed;
        ASSERT_EQ(ZuJsonFactory::createFromUtf8(line, parsed), ZU_JSON_OK) << line;
        int lineNumber = -1;
        ASSERT_EQ(parsed.get(L"line", lineNumber), ZU_JSON_OK);
        // The number indexes perThread below, so a value out of range must end the test first.
        ASSERT_GE(lineNumber, 0);
        ASSERT_LT(lineNumber, kThreads);
        EXPECT_EQ(parsed.get(L"result").toInt(), perThread[lineNumber]) << line;
        ++perThread[lineNumber];
    }
}

}  // namespace
