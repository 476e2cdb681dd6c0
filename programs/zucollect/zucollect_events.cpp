/*
 * Turns change events into one-line JSON objects for a log pipeline, and picks the journal id and
 * priority that go with each. An event's strings pass through zcForTerminal and are widened for
 * ZuJson; its old and new values go in as the JSON they already are. The finished object is
 * serialized and narrowed to UTF-8. Id and priority are worked out apart from the line, from the
 * action and from whether the event has a finding.
 */
#include "zucollect_events.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "zucollect_text.h"

namespace {

constexpr const wchar_t* kKeyTime = L"time";
constexpr const wchar_t* kKeyHost = L"host";
constexpr const wchar_t* kKeyAction = L"action";
constexpr const wchar_t* kKeySeverity = L"severity";
constexpr const wchar_t* kKeyFinding = L"finding";
constexpr const wchar_t* kKeyProduct = L"product";
constexpr const wchar_t* kKeyFact = L"fact";
constexpr const wchar_t* kKeyOld = L"old";
constexpr const wchar_t* kKeyNew = L"new";
constexpr const wchar_t* kKeyMessage = L"message";

constexpr const char* kUnknownHost = "unknown";

// The kinds' message ids, fixed for good: a log pipeline may select by them.
constexpr const char* kIdBaseline = "9826489bfdfc40f89b9d485d01415739";
constexpr const char* kIdFindingAdded = "949b4fdf5cba482b870091763ef84ceb";
constexpr const char* kIdFindingRemoved = "65d004ffe78e48b3b79c0ebfd9ab298f";
constexpr const char* kIdFactChanged = "2b0c33d7370f445d9487f7cfa4659ff5";
constexpr const char* kIdFactAdded = "4b1b435665574768bbdfdda21bf3bf24";
constexpr const char* kIdFactRemoved = "5044ce0ca6d54630b96b0af05bc9fd86";

// syslog(3)'s levels.
constexpr int kPriorityCritical = 2;
constexpr int kPriorityWarning = 4;
constexpr int kPriorityNotice = 5;
constexpr int kPriorityInfo = 6;

ZuJson text(const std::string& value) {
    std::wstring wide;
    zcUtf8ToWide(zcForTerminal(value), wide);
    return ZuJson::fromString(wide);
}

// Null tells a consumer that there is no product. The other texts stay strings even when empty.
ZuJson textOrNull(const std::string& value) {
    return value.empty() ? ZuJson() : text(value);
}

// Compares the characters, since equal action names need not share an address. Neither pointer may
// be null.
bool is(const char* action, const char* other) {
    return std::strcmp(action, other) == 0;
}

}  // namespace

std::string zcHostName() {
    struct utsname name {};
    if (::uname(&name) != 0 || name.nodename[0] == '\0') {
        return kUnknownHost;
    }
    return name.nodename;
}

std::string zcRfc3339(double secondsSinceEpoch) {
    // A plain cast would round towards zero: -0.5 must become -1 (23:59:59 on the last day of
    // 1969), not 0.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(secondsSinceEpoch));
    std::tm fields{};
    char written[32] = "";
    if (gmtime_r(&seconds, &fields) == nullptr ||
        std::strftime(written, sizeof written, "%Y-%m-%dT%H:%M:%SZ", &fields) == 0) {
        // On failure the line still carries "time", as an empty string.
        return std::string();
    }
    return written;
}

std::string zcEventLine(const ZcEvent& event, const ZcEventSource& source) {
    const ZuJson line(ZuJson::ObjectConstructor{
        {kKeyTime, text(zcRfc3339(source.time))},
        {kKeyHost, text(source.host)},
        {kKeyAction, text(event.action)},
        {kKeySeverity, text(event.severity)},
        {kKeyFinding, event.finding != nullptr ? text(event.finding->key) : ZuJson()},
        {kKeyProduct, textOrNull(event.product)},
        {kKeyFact, text(event.fact)},
        {kKeyOld, event.before},
        {kKeyNew, event.after},
        {kKeyMessage, text(event.message)}});
    return zcWideToUtf8Lossy(line.toString());
}

std::string zcEventLines(const std::vector<ZcEvent>& events, const ZcEventSource& source) {
    std::string lines;
    for (const ZcEvent& event : events) {
        lines += zcEventLine(event, source) + "\n";
    }
    return lines;
}

const char* zcEventMessageId(const ZcEvent& event) {
    // Tested before the finding, so that a baseline event keeps its own id whatever else it
    // carries.
    if (is(event.action, ZC_ACTION_BASELINE)) return kIdBaseline;
    if (event.finding != nullptr) {
        // With a finding, every action but "removed" takes the id of a finding raised.
        return is(event.action, ZC_ACTION_REMOVED) ? kIdFindingRemoved : kIdFindingAdded;
    }
    if (is(event.action, ZC_ACTION_ADDED)) return kIdFactAdded;
    if (is(event.action, ZC_ACTION_REMOVED)) return kIdFactRemoved;
    return kIdFactChanged;
}

int zcEventPriority(const ZcEvent& event) {
    if (is(event.action, ZC_ACTION_BASELINE)) return kPriorityNotice;
    // A plain fact is informational whatever its severity says; severity counts only for a finding
    // raised.
    if (event.finding == nullptr) return kPriorityInfo;
    if (is(event.action, ZC_ACTION_REMOVED)) return kPriorityNotice;
    return event.severity == zcSeverityName(ZcSeverity::critical) ? kPriorityCritical
                                                                   : kPriorityWarning;
}
