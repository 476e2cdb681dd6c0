// The per-thread result trail. Each thread owns its trail through a holder in a thread
// slot, whose destructor drops it when the thread ends; a registry keyed by thread id lets
// other threads find a trail while its thread lives.
#include "zu/zu_call_tree.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "zu/zu_configurations.h"
#include "zu/zu_json.h"
#include "zu_text_file.h"
#include "zu_text_utf8.h"
#include "zu_thread_slot.h"

namespace {

constexpr const wchar_t* kTrailLogSetting = L"trail_log";

// Members of a trail_log line, in the order written.
constexpr const wchar_t* kLineThread = L"thread";
constexpr const wchar_t* kLineLine = L"line";
constexpr const wchar_t* kLineFile = L"file";
constexpr const wchar_t* kLineCode = L"code";
constexpr const wchar_t* kLineMessage = L"message";
constexpr const wchar_t* kLineResult = L"result";

std::wstring threadText(const std::thread::id& thread) {
    std::ostringstream text;
    text << thread;
    const std::string narrow = text.str();
    return std::wstring(narrow.begin(), narrow.end());
}

class TrailRegistry {
public:
    void add(const std::thread::id& thread, ZuCallTree* trail) {
        std::lock_guard<std::mutex> lock(mutex_);
        trails_[thread] = trail;
    }
    void remove(const std::thread::id& thread) {
        std::lock_guard<std::mutex> lock(mutex_);
        trails_.erase(thread);
    }
    ZuCallTree* find(const std::thread::id& thread) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = trails_.find(thread);
        return found == trails_.end() ? nullptr : found->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::thread::id, ZuCallTree*> trails_;
};

TrailRegistry& registry() {
    // Never destroyed: threads may end after the process's static objects are gone.
    static TrailRegistry* const trails = new TrailRegistry;
    return *trails;
}

// The calling thread's trail. The holder is destroyed when the thread ends; its
// destructor unregisters the trail and deletes it. A use after that, by another
// destructor of the thread's end, makes a holder again, which goes in the next round.
struct TrailHolder {
    ZuCallTree* trail = nullptr;
    std::thread::id thread;
    ~TrailHolder();
};

zu_text::ThreadSlot<TrailHolder>& trailHolders() {
    static zu_text::ThreadSlot<TrailHolder> holders;
    return holders;
}

void appendToTrailLog(const ZuTrailRecord& record, const std::thread::id& thread) {
    std::wstring path;
    if (ZuConfigurations::instance()->getString(kTrailLogSetting, path) != ZU_JSON_OK) return;
    std::string narrowPath;
    if (path.empty() || !zu_text::toUtf8(path, narrowPath)) return;
    const ZuJson line(ZuJson::ObjectConstructor{
        {kLineThread, ZuJson::fromString(threadText(thread))},
        {kLineLine, ZuJson(record.line)},
        {kLineFile, ZuJson::fromString(record.file)},
        {kLineCode, ZuJson::fromString(record.code)},
        {kLineMessage, ZuJson::fromString(record.message)},
        {kLineResult, ZuJson(record.result)}});
    // A trail that cannot be logged still serves its callers; the fault is not reported
    // on every record.
    zu_text::appendLine(narrowPath, zu_text::jsonLineToUtf8(line.toString()));
}

}  // namespace

struct __attribute__((visibility("hidden"))) ZuCallTree::State {
    std::thread::id thread = std::this_thread::get_id();
    mutable std::mutex mutex;
    std::deque<ZuTrailRecord> records;
    std::int32_t lastResult = 0;

    // Gives the last record its result; returns it when this finished it.
    std::optional<ZuTrailRecord> finishLast(std::int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        lastResult = code;
        if (records.empty() || records.back().finished) return std::nullopt;
        records.back().result = code;
        records.back().finished = true;
        return records.back();
    }
};

namespace {

// ZuCallTree's constructor is for the trail component only.
class ThreadTrail final : public ZuCallTree {
public:
    ThreadTrail() = default;
};

ZuCallTree* callingThreadTrail() {
    TrailHolder& holder = trailHolders().get();
    if (holder.trail == nullptr) {
        // Registered before it is held, so that a trail is never held unregistered.
        std::unique_ptr<ZuCallTree> trail(new ThreadTrail);
        const std::thread::id thread = std::this_thread::get_id();
        registry().add(thread, trail.get());
        holder.thread = thread;
        holder.trail = trail.release();
    }
    return holder.trail;
}

TrailHolder::~TrailHolder() {
    if (trail == nullptr) return;
    registry().remove(thread);
    delete trail;
    trail = nullptr;
}

}  // namespace

ZuCallTree::ZuCallTree() : state_(new State) {}

ZuCallTree::~ZuCallTree() {
    delete state_;
}

ZuCallTree* ZuCallTree::instance(const std::thread::id& thread) {
    if (thread == std::this_thread::get_id()) return callingThreadTrail();
    return registry().find(thread);
}

std::int32_t ZuCallTree::evaluateResult(std::int32_t code) {
    ZuCallTree* trail = callingThreadTrail();
    const std::optional<ZuTrailRecord> finished = trail->state_->finishLast(code);
    if (finished) appendToTrailLog(*finished, trail->state_->thread);
    return code;
}

std::int32_t ZuCallTree::addRecord(std::int32_t line, const std::wstring& file,
                                   const std::wstring& code, const std::wstring& message) {
    ZuTrailRecord record;
    record.line = line;
    record.file = file;
    record.code = code;
    record.message = message.substr(0, ZU_TRAIL_MESSAGE_KEEP);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.push_back(std::move(record));
    while (state_->records.size() > ZU_TRAIL_KEEP) state_->records.pop_front();
    return 0;
}

std::int32_t ZuCallTree::finish(std::int32_t) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lastResult;
}

std::vector<ZuTrailRecord> ZuCallTree::records() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return std::vector<ZuTrailRecord>(state_->records.begin(), state_->records.end());
}

void ZuCallTree::clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.clear();
}
