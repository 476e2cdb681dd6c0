// ClamAV: its signature databases, the detections clamd logs and freshclam's updates.
#include <algorithm>
#include <ctime>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr const char* kClamdConf = "/etc/clamav/clamd.conf";
constexpr const char* kFreshclamConf = "/etc/clamav/freshclam.conf";
// The fallback only: a DatabaseDirectory line in freshclam.conf takes its place, as a LogFile line
// in clamd.conf does for the log path below.
constexpr const char* kClamAvDatabaseDirectory = "/var/lib/clamav";
constexpr const char* kClamdLog = "/var/log/clamav/clamav.log";
constexpr const char* kFreshclamUnit = "clamav-freshclam.service";
constexpr const char* kFreshclamProcess = "freshclam";
constexpr const char* kClamAvHeaderMagic = "ClamAV-VDB";
constexpr std::size_t kClamAvHeaderBytes = 512;
// freshclam.conf(5): "Checks" defaults to 12 a day.
constexpr std::int64_t kFreshclamDefaultChecks = 12;
// The leading space belongs to the suffix, so that cutting it off leaves "path: threat" with
// nothing trailing, and a line ending in "NOTFOUND" does not match.
constexpr const char* kFoundSuffix = " FOUND";
constexpr const char* kClamdTimeSeparator = " -> ";

// A setting of clamd.conf or freshclam.conf, `otherwise` where the file or the key is
// missing. A file that is there but cannot be read leaves the setting unknown: false, with
// why in unknown.
bool clamAvSetting(const SystemRoot& root, const char* file, const std::string& key, const std::string& otherwise,
                   std::string& value, std::string& unknown) {
    std::string text;
    const ReadStatus read = root.read(file, text);
    if (read != ReadStatus::kRead && read != ReadStatus::kMissing) {
        unknown = couldNotRead(root, file) + ", which may set " + key;
        return false;
    }
    value = lastValue(parseKeyValueLines(text), key);
    // A key that is there with an empty value falls back to the default too, just like a missing
    // one.
    if (value.empty()) value = otherwise;
    return true;
}

// Gives an entry for every path, so a broken database still shows in the answer. A file that
// cannot be read has readable false and a reason; one that was read but has a malformed header has
// readable false alone. The header's fields appear only after a successful parse.
ZuJson clamAvDatabaseJson(const SystemRoot& root, const std::string& path, std::int64_t now) {
    ZuJson entry;
    entry.put(L"file", jsonText(path));
    std::string name = baseName(path);
    // Cut at the first dot, so "daily.cvd" and "daily.cld" both give "daily".
    entry.put(key::kName, jsonText(name.substr(0, name.find('.'))));
    std::string header;
    ClamAvDatabaseHeader parsed;
    // The header sits at the start of the file, so the signatures behind it, which can be very
    // large, need not be loaded.
    const bool read = root.readHead(path, header, kClamAvHeaderBytes) == ReadStatus::kRead;
    const bool readable = read && parseClamAvHeader(header, parsed);
    entry.put(L"readable", ZuJson(readable));
    if (!read) entry.put(key::kUnknown, jsonText(couldNotRead(root, path)));
    if (!readable) return entry;
    entry.put(key::kVersion, jsonInt(parsed.version));
    entry.put(L"signatures", jsonInt(parsed.signatures));
    entry.put(L"functionality_level", jsonInt(parsed.functionalityLevel));
    entry.put(L"build_time", jsonText(parsed.buildTime));
    entry.put(L"builder", jsonText(parsed.builder));
    // A negative builtAt means the header gave no usable time; both fields are then left out
    // rather than computed from -1.
    if (parsed.builtAt >= 0) {
        entry.put(L"built", jsonText(isoTimeUtc(parsed.builtAt)));
        // Whole days, rounded toward zero: a database built 129600 seconds ago (36 hours) is 1 day
        // old. A build time more than a day ahead of this machine's clock gives a negative age.
        entry.put(L"age_days", jsonInt((now - parsed.builtAt) / kSecondsPerDay));
    }
    return entry;
}

}  // namespace

std::int32_t readers::clamAvDefinitions(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string directory;
    std::string unknown;
    if (!clamAvSetting(root, kFreshclamConf, "DatabaseDirectory", kClamAvDatabaseDirectory, directory, unknown)) {
        return answerError(response, ZU_API_E_UNAVAILABLE, unknown);
    }
    std::vector<std::string> files;
    std::vector<std::string> cld;
    std::string fault;
    const ReadStatus listed = matchingEntries(root, directory, "*.cvd", files, fault);
    // A missing directory is let through here and ends in the "no ClamAV databases" error below.
    if (listed != ReadStatus::kRead && listed != ReadStatus::kMissing) {
        return answerError(response, ZU_API_E_UNAVAILABLE, fault);
    }
    matchingEntries(root, directory, "*.cld", cld, fault);
    files.insert(files.end(), cld.begin(), cld.end());
    // Each listing covers one extension; sorting the joined list puts "daily.cld" before
    // "main.cvd" whichever listing it came from.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "no ClamAV databases (*.cvd, *.cld) in " + root.hostPath(directory));
    }
    // Taken once, so that all ages in one answer are measured from the same moment.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    ZuJson databases = ZuJson::emptyArray();
    for (const auto& path : files) databases.add(clamAvDatabaseJson(root, path, now));
    ZuJson result;
    result.put(L"directory", jsonText(directory));
    result.put(L"databases", std::move(databases));
    return answerResult(response, std::move(result));
}

// clamd logs a detection as "[time -> ]path: threat FOUND".
std::int32_t readers::clamAvThreats(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string log;
    std::string unknown;
    if (!clamAvSetting(root, kClamdConf, "LogFile", kClamdLog, log, unknown)) {
        return answerError(response, ZU_API_E_UNAVAILABLE, unknown);
    }
    std::string text;
    // A log that cannot be read ends the call here, so an empty threats list comes only from a log
    // that was read.
    if (!root.readFile(log, text, kMaxFileBytes, true)) return unreadable(response, root, log);
    ZuJson threats = ZuJson::emptyArray();
    for (const auto& raw : splitLines(text)) {
        std::string line = trim(raw);
        // Tested on the trimmed line, since trailing whitespace would hide the suffix.
        if (!endsWith(line, kFoundSuffix)) continue;
        line.resize(line.size() - std::char_traits<char>::length(kFoundSuffix));
        std::string time;
        // Without a separator the whole line is the detection and time stays "".
        const std::size_t arrow = line.find(kClamdTimeSeparator);
        if (arrow != std::string::npos) {
            time = line.substr(0, arrow);
            line = line.substr(arrow + std::char_traits<char>::length(kClamdTimeSeparator));
        }
        // The last ": " is the divider because a path may hold one itself: "/tmp/a: b: Eicar"
        // gives the path "/tmp/a: b" and the threat "Eicar".
        const std::size_t colon = line.rfind(": ");
        if (colon == std::string::npos) continue;
        ZuJson threat;
        threat.put(L"time", jsonText(time));
        threat.put(key::kPath, jsonText(line.substr(0, colon)));
        threat.put(L"threat", jsonText(line.substr(colon + 2)));
        threats.add(std::move(threat));
    }
    ZuJson result;
    result.put(key::kSource, jsonText(log));
    result.put(L"threats", std::move(threats));
    return answerResult(response, std::move(result));
}

// Unlike clamAvDefinitions, which falls back to a default when freshclam.conf is missing, this
// needs the file and ends with an error without it.
std::int32_t readers::clamAvUpdates(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kFreshclamConf, text)) return unreadable(response, root, kFreshclamConf);
    const KeyValues settings = parseKeyValueLines(text);
    std::int64_t checks = kFreshclamDefaultChecks;
    parseInt64(lastValue(settings, "Checks"), checks);
    const UnitState unit = readUnitState(root, kFreshclamUnit);
    // The daemon's state alone needs the process table: an enabled updater is automatic
    // whatever runs now.
    const ProcessState daemon = processState(root, *readProcesses(root), {kFreshclamProcess});
    ZuJson updater = unitAnswer(unit);
    updater.put(key::kRunning, knownFlag(daemon.known(), daemon.runs()));
    ZuJson result;
    result.put(key::kSource, jsonText(kFreshclamConf));
    const bool automatic = unit.enabled() || daemon.runs();
    // Either sign is enough for true, but false needs both states known: a unit that is not
    // enabled beside an unreadable process table leaves the answer unknown.
    result.put(key::kAutomatic, automatic ? ZuJson(true) : knownFlag(daemon.known() && unit.known(), false));
    putUnknown(result, daemon);
    // The unit's reason is added only when the daemon's state is known, so it cannot replace the
    // reason putUnknown gives for the daemon.
    if (!automatic && daemon.known() && !unit.known()) result.put(key::kUnknown, jsonText(unit.unknown));
    result.put(L"checks_per_day", jsonInt(checks));
    result.put(L"mirrors", jsonTexts(allValues(settings, "DatabaseMirror")));
    result.put(L"updater", std::move(updater));
    return answerResult(response, std::move(result));
}

// Splits a header such as "ClamAV-VDB:T:27:100:90:x:y:bob:1000" into build time "T", version 27,
// 100 signatures, level 90, builder "bob" and builtAt 1000; fields 5 and 6 are skipped. On false,
// parsed may already be partly filled, so callers must not use it.
bool parseClamAvHeader(const std::string& header, ClamAvDatabaseHeader& parsed) {
    const std::string text = trim(header.substr(0, header.find('\0')));
    const std::vector<std::string> fields = split(text, ':');
    // Eight fields are the minimum because index 7, the builder, is read below.
    if (fields.size() < 8 || fields[0] != kClamAvHeaderMagic) return false;
    parsed.buildTime = fields[1];
    if (!parseInt64(fields[2], parsed.version) || !parseInt64(fields[3], parsed.signatures) ||
        !parseInt64(fields[4], parsed.functionalityLevel)) {
        return false;
    }
    parsed.builder = fields[7];
    std::int64_t builtAt = -1;
    // The ninth field is optional: when it is absent or not a number, builtAt is -1 and the header
    // still counts as valid.
    parsed.builtAt = fields.size() > 8 && parseInt64(fields[8], builtAt) ? builtAt : -1;
    return true;
}

}  // namespace zu_live
