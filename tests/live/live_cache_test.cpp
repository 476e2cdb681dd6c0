// Values kept while their files stay unchanged.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "zu_live_cache.h"

using zu_live::FileCache;
using zu_live::FileIdentity;

namespace {

// Checks that a cached value is handed back while the file identities behind it stay equal and is
// read again once they differ. A counting reader returns 1, 2, 3 and so on, so a repeated number
// means reuse and a higher one a new read. The identities are built in memory and no real file is
// touched; their times decide whether a value may be kept at all.
constexpr std::time_t kLongAgo = 1700000000;

FileIdentity settledFile() {
    FileIdentity file;
    file.present = true;
    file.device = 1;
    file.inode = 2;
    file.size = 3;
    file.modified.tv_sec = kLongAgo;
    file.changed.tv_sec = kLongAgo;
    return file;
}

struct Change {
    const char* name;
    void (*apply)(FileIdentity& file);
};

// Each entry alters one field. The two time changes move kLongAgo by a nanosecond or a second, so
// the file still counts as settled and the new value can be kept.
const Change kChanges[] = {
    {"gone", [](FileIdentity& file) { file.present = false; }},
    {"other_device", [](FileIdentity& file) { ++file.device; }},
    {"replaced", [](FileIdentity& file) { ++file.inode; }},
    {"resized", [](FileIdentity& file) { ++file.size; }},
    {"modified", [](FileIdentity& file) { ++file.modified.tv_nsec; }},
    {"changed", [](FileIdentity& file) { ++file.changed.tv_sec; }},
};

class CacheChangeTest : public ::testing::TestWithParam<Change> {};

TEST_P(CacheChangeTest, AnyChangeOfAFileReadsTheValueAgain) {
    FileCache<int> cache;
    int reads = 0;
    const auto read = [&reads]() { return std::make_shared<const int>(++reads); };
    const FileIdentity before = settledFile();
    FileIdentity after = before;
    GetParam().apply(after);
    EXPECT_EQ(*cache.get("key", {before}, read), 1);
    EXPECT_EQ(*cache.get("key", {before}, read), 1);
    // Two identities where the entry held one count as a change, so this reads 2. The single
    // identity below differs from that pair in turn and reads 3, which is then reused.
    EXPECT_EQ(*cache.get("key", {settledFile(), after}, read), 2);
    EXPECT_EQ(*cache.get("key", {after}, read), 3);
    EXPECT_EQ(*cache.get("key", {after}, read), 3);
    EXPECT_EQ(*cache.get("other key", {after}, read), 4);
}

INSTANTIATE_TEST_SUITE_P(Changes, CacheChangeTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& change) { return std::string(change.param.name); });

TEST(LiveCache, FilesThatChangedJustNowOrAValueThatFailedAreNotKept) {
    FileCache<int> cache;
    int reads = 0;
    const auto read = [&reads]() { return std::make_shared<const int>(++reads); };
    FileIdentity fresh = settledFile();
    fresh.modified.tv_sec = std::time(nullptr);
    EXPECT_EQ(*cache.get("key", {fresh}, read), 1);
    EXPECT_EQ(*cache.get("key", {fresh}, read), 2);
    // A null result reaches the caller but leaves no entry: the next call, with the same key and
    // identity, runs its own reader and moves the counter from 2 to 3.
    const auto fail = []() { return std::shared_ptr<const int>(); };
    EXPECT_EQ(cache.get("failing", {settledFile()}, fail), nullptr);
    EXPECT_EQ(*cache.get("failing", {settledFile()}, read), 3);
}

TEST(LiveCache, AFileSettlesSomeSecondsAfterItsLastChange) {
    const std::time_t now = kLongAgo + 100;
    FileIdentity file = settledFile();
    // The limit is inclusive: an age of exactly kSettleSeconds is settled, and one nanosecond less
    // is not.
    file.modified.tv_sec = now - zu_live::kSettleSeconds;
    EXPECT_TRUE(zu_live::filesSettled({file}, now));
    // A time late in a second counts as the next second.
    file.modified.tv_nsec = 1;
    EXPECT_FALSE(zu_live::filesSettled({file}, now));
    file = settledFile();
    file.changed.tv_sec = now;
    EXPECT_FALSE(zu_live::filesSettled({file}, now));
    FileIdentity absent;
    EXPECT_TRUE(zu_live::filesSettled({absent}, now));
}

}  // namespace
