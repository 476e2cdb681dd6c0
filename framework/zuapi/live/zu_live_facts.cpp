/*
 * Turns the files of single security products into JSON answers. findParticularReader() picks a
 * reader by method id and product key; the reader takes a SystemRoot, reads configuration, logs or
 * kernel files through it, parses them with the small line parsers here and fills the response
 * through answerResult() or answerError(). Nothing is kept between calls, so each answer is made
 * from the files as they stand. Where the source a reader depends on is missing, it answers
 * ZU_API_E_UNAVAILABLE; a file that only adds detail may be missing without failing the answer.
 */
#include "zu_live_facts.h"

#include <fnmatch.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_system.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kSecondsPerDay = 86400;

// Fills the response and returns the code in one step, so a reader can leave with it directly. An
// absent file and one that cannot be opened give the same answer.
std::int32_t unreadable(ZuJson& response, const SystemRoot& root, const std::string& path) {
    return answerError(response, ZU_API_E_UNAVAILABLE, root.hostPath(path) + " could not be read");
}

// For readers that report whether a process runs: without the table "not running" would be a
// guess, so they answer with an error instead of false.
std::int32_t noProcessTable(ZuJson& response, const SystemRoot& root) {
    return answerError(response, ZU_API_E_UNAVAILABLE, "no process table in " + root.hostPath("/proc"));
}

// "Key value" lines, as ClamAV's and sshd's configuration files have them.
KeyValues parseKeyValueLines(const std::string& text) {
    KeyValues values;
    for (const auto& raw : splitLines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // The key ends at the first blank, tab or '=', so "Port 22", "Port=22" and "Port = 22" all
        // give {"Port", "22"}. In the last form the blank ends the key and the value still begins
        // with '=', which is cut below. A key alone on its line gets an empty value.
        const std::size_t blank = line.find_first_of(" \t=");
        const std::string key = line.substr(0, blank);
        std::string value = blank == std::string::npos ? std::string() : trim(line.substr(blank + 1));
        if (!value.empty() && value[0] == '=') value = trim(value.substr(1));
        // Repeated keys stay separate entries in file order; lastValue(), allValues() and the sshd
        // reader all depend on that.
        values.emplace_back(key, value);
    }
    return values;
}

// Empty both when the key is missing and when its last entry has no value; clamAvSetting() treats
// the two alike.
std::string lastValue(const KeyValues& values, const std::string& key) {
    std::string found;
    for (const auto& entry : values) {
        if (entry.first == key) found = entry.second;
    }
    return found;
}

// For settings that are repeated to give several values, such as DatabaseMirror; the file's order
// is kept and duplicates stay.
std::vector<std::string> allValues(const KeyValues& values, const std::string& key) {
    std::vector<std::string> found;
    for (const auto& entry : values) {
        if (entry.first == key) found.push_back(entry.second);
    }
    return found;
}

// The fallback stands in only for a missing key. A key that is there with an empty value returns
// that empty value, which is why firewalldDefaultZone() tests for empty itself.
std::string valueOr(const std::map<std::string, std::string>& values, const std::string& key,
                    const std::string& otherwise = std::string()) {
    const auto found = values.find(key);
    return found == values.end() ? otherwise : found->second;
}

// Names in a directory that match a shell pattern.
std::vector<std::string> matchingEntries(const SystemRoot& root, const std::string& directory,
                                         const std::string& pattern) {
    // The pattern is matched against the bare name, and the full path is returned. With no flags
    // given, '*' also matches names that begin with a dot. The order is that of root.list(); a
    // caller that needs another one sorts the result.
    std::vector<std::string> paths;
    for (const auto& name : root.list(directory)) {
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) paths.push_back(joinPath(directory, name));
    }
    return paths;
}

bool anyProcessRunning(const std::vector<RunningProcess>& processes, const std::string& name) {
    return !matchProcesses(processes, {name}).empty();
}

// ---- ClamAV ----

constexpr const char* kClamdConf = "/etc/clamav/clamd.conf";
constexpr const char* kFreshclamConf = "/etc/clamav/freshclam.conf";
constexpr const char* kClamAvDatabaseDirectory = "/var/lib/clamav";
constexpr const char* kClamdLog = "/var/log/clamav/clamav.log";
constexpr const char* kFreshclamUnit = "clamav-freshclam.service";
constexpr const char* kFreshclamProcess = "freshclam";
constexpr const char* kClamAvHeaderMagic = "ClamAV-VDB";
// The header stands at the start of a database file, so only this much is read and the signatures
// behind it, which can be large, are left alone.
constexpr std::size_t kClamAvHeaderBytes = 512;
// freshclam.conf(5): "Checks" defaults to 12 a day.
constexpr std::int64_t kFreshclamDefaultChecks = 12;
// The leading blank is part of the suffix: it is cut off with the word, and a line whose last word
// merely ends in FOUND does not match.
constexpr const char* kFoundSuffix = " FOUND";
constexpr const char* kClamdTimeSeparator = " -> ";

// The fallback is used in three cases: the file cannot be read, the key is missing, or its last
// value is empty. An installation that sets nothing is therefore looked for in its usual places.
std::string clamAvSetting(const SystemRoot& root, const char* file, const std::string& key,
                          const std::string& otherwise) {
    std::string text;
    if (!root.readFile(file, text)) return otherwise;
    const std::string value = lastValue(parseKeyValueLines(text), key);
    return value.empty() ? otherwise : value;
}

ZuJson clamAvDatabaseJson(const SystemRoot& root, const std::string& path, std::int64_t now) {
    ZuJson entry;
    entry.put(L"file", jsonText(path));
    std::string name = baseName(path);
    // The name runs up to the first dot, so daily.cvd and daily.cld both give "daily"; the file
    // field tells them apart.
    entry.put(key::kName, jsonText(name.substr(0, name.find('.'))));
    std::string header;
    ClamAvDatabaseHeader parsed;
    // A file that cannot be read or has no valid header stays in the list with readable set to
    // false and without the header fields, so a damaged database is visible in the answer instead
    // of missing from it.
    const bool readable = root.readFile(path, header, kClamAvHeaderBytes) && parseClamAvHeader(header, parsed);
    entry.put(L"readable", ZuJson(readable));
    if (!readable) return entry;
    entry.put(key::kVersion, jsonInt(parsed.version));
    entry.put(L"signatures", jsonInt(parsed.signatures));
    entry.put(L"functionality_level", jsonInt(parsed.functionalityLevel));
    entry.put(L"build_time", jsonText(parsed.buildTime));
    entry.put(L"builder", jsonText(parsed.builder));
    // parseClamAvHeader() sets -1 when the header has no usable timestamp. An age counted from
    // that would be meaningless, so both fields are left out.
    if (parsed.builtAt >= 0) {
        entry.put(L"built", jsonText(isoTimeUtc(parsed.builtAt)));
        // Whole days, with the rest cut off: a database built 200000 seconds ago gives 200000 /
        // 86400 = 2.
        entry.put(L"age_days", jsonInt((now - parsed.builtAt) / kSecondsPerDay));
    }
    return entry;
}

std::int32_t clamAvDefinitions(const SystemRoot& root, const Product&, ZuJson& response) {
    // freshclam's own setting decides where to look, so databases kept in another directory are
    // found as well.
    const std::string directory = clamAvSetting(root, kFreshclamConf, "DatabaseDirectory", kClamAvDatabaseDirectory);
    std::vector<std::string> files = matchingEntries(root, directory, "*.cvd");
    for (auto& path : matchingEntries(root, directory, "*.cld")) files.push_back(std::move(path));
    // Sorted once both patterns are collected, which makes the order independent of the directory
    // listing: daily.cld comes before main.cvd although the *.cvd files were gathered first.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "no ClamAV databases (*.cvd, *.cld) in " + root.hostPath(directory));
    }
    // Taken once for the whole answer, so the ages of all databases count from the same moment.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    ZuJson databases = ZuJson::emptyArray();
    for (const auto& path : files) databases.add(clamAvDatabaseJson(root, path, now));
    ZuJson result;
    result.put(L"directory", jsonText(directory));
    result.put(L"databases", std::move(databases));
    return answerResult(response, std::move(result));
}

// clamd logs a detection as "[time -> ]path: threat FOUND".
std::int32_t clamAvThreats(const SystemRoot& root, const Product&, ZuJson& response) {
    const std::string log = clamAvSetting(root, kClamdConf, "LogFile", kClamdLog);
    std::string text;
    // The last argument asks for the end of the file, so a log longer than kMaxFileBytes still
    // gives its newest detections.
    if (!root.readFile(log, text, kMaxFileBytes, true)) return unreadable(response, root, log);
    ZuJson threats = ZuJson::emptyArray();
    for (const auto& raw : splitLines(text)) {
        std::string line = trim(raw);
        if (!endsWith(line, kFoundSuffix)) continue;
        // endsWith() has just shown that the suffix is there, so the subtraction cannot go below
        // zero.
        line.resize(line.size() - std::char_traits<char>::length(kFoundSuffix));
        std::string time;
        // The time is optional in the log. Without the separator the time stays empty and the
        // whole line is taken as path and threat.
        const std::size_t arrow = line.find(kClamdTimeSeparator);
        if (arrow != std::string::npos) {
            time = line.substr(0, arrow);
            line = line.substr(arrow + std::char_traits<char>::length(kClamdTimeSeparator));
        }
        // The last ": " is the one that counts, because a path may hold one itself: "/tmp/a: b:
        // Eicar" gives the path "/tmp/a: b" and the threat "Eicar". A line without any is no
        // detection and is skipped.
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

// Needs both freshclam's configuration and the process table and answers with an error when either
// is missing, so checks_per_day and running are never given one without the other.
std::int32_t clamAvUpdates(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kFreshclamConf, text)) return unreadable(response, root, kFreshclamConf);
    std::vector<RunningProcess> processes;
    if (!readProcesses(root, processes)) return noProcessTable(response, root);
    const KeyValues settings = parseKeyValueLines(text);
    std::int64_t checks = kFreshclamDefaultChecks;
    parseInt64(lastValue(settings, "Checks"), checks);
    const UnitState unit = readUnitState(root, kFreshclamUnit);
    const bool running = anyProcessRunning(processes, kFreshclamProcess);
    ZuJson updater = unitAnswer(unit);
    updater.put(key::kRunning, ZuJson(running));
    ZuJson result;
    result.put(key::kSource, jsonText(kFreshclamConf));
    // Either sign is enough: an enabled unit counts although no process is seen at this moment,
    // and a running freshclam counts although something other than the unit started it.
    result.put(key::kAutomatic, ZuJson(unit.enabled() || running));
    result.put(L"checks_per_day", jsonInt(checks));
    result.put(L"mirrors", jsonTexts(allValues(settings, "DatabaseMirror")));
    result.put(L"updater", std::move(updater));
    return answerResult(response, std::move(result));
}

// ---- ufw ----

constexpr const char* kUfwConf = "/etc/ufw/ufw.conf";
constexpr const char* kUfwDefaults = "/etc/default/ufw";
constexpr const char* kUfwRuleFiles[] = {"/etc/ufw/user.rules", "/etc/ufw/user6.rules"};
// The trailing blank belongs to the marker, so what follows it begins with the first field of the
// tuple.
constexpr const char* kUfwTupleMarker = "### tuple ### ";
// The number of fields that every tuple must have, and so also the index of the first optional
// one, which is how ufwRuleJson() uses it.
constexpr std::size_t kUfwTupleFields = 6;
constexpr const char* kDirections[] = {"in", "out", "fwd"};

std::int32_t ufwState(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kUfwConf, text)) return unreadable(response, root, kUfwConf);
    const auto settings = parseAssignments(text);
    std::string defaultsText;
    // The result is left unchecked because this file only adds the default policies; whether ufw
    // is enabled has already been read from ufw.conf.
    root.readFile(kUfwDefaults, defaultsText);
    const auto defaults = parseAssignments(defaultsText);
    ZuJson result;
    // Compared in lower case, so "YES" counts too, and a missing key counts as not enabled. This
    // is the state that the configuration asks for; the rules loaded in the kernel are not looked
    // at.
    result.put(kFirewallEnabledKey, ZuJson(toLower(valueOr(settings, "ENABLED")) == "yes"));
    result.put(key::kSource, jsonText(kUfwConf));
    result.put(L"logging", jsonText(valueOr(settings, "LOGLEVEL")));
    result.put(L"default_input_policy", jsonText(valueOr(defaults, "DEFAULT_INPUT_POLICY")));
    result.put(L"default_output_policy", jsonText(valueOr(defaults, "DEFAULT_OUTPUT_POLICY")));
    result.put(L"default_forward_policy", jsonText(valueOr(defaults, "DEFAULT_FORWARD_POLICY")));
    return answerResult(response, std::move(result));
}

bool isDirection(const std::string& word) {
    for (const char* direction : kDirections) {
        if (word == direction) return true;
    }
    return false;
}

// ufw's tuple: action protocol port destination source-port source, then either the
// direction or the destination and source application names and the direction.
ZuJson ufwRuleJson(const std::vector<std::string>& fields, bool ipv6) {
    // The caller passes at least kUfwTupleFields fields, so indexes 0 to 5 are valid here; the
    // size checks below guard only what may follow them.
    ZuJson rule;
    rule.put(L"action", jsonText(fields[0]));
    rule.put(L"protocol", jsonText(fields[1]));
    rule.put(L"port", jsonText(fields[2]));
    rule.put(L"destination", jsonText(fields[3]));
    rule.put(L"source_port", jsonText(fields[4]));
    rule.put(key::kSource, jsonText(fields[5]));
    std::string direction;
    std::string application;
    // With seven fields the direction is at index 6, as in a tuple ending in "in". With nine, as
    // in one ending in "Apache - in", index 6 is the destination's application, 7 the source's and
    // 8 the direction, hence the test for more than 6 + 2 fields.
    if (fields.size() > kUfwTupleFields && isDirection(fields[kUfwTupleFields])) {
        direction = fields[kUfwTupleFields];
    } else if (fields.size() > kUfwTupleFields + 2) {
        // A dash stands for "no application" and becomes an empty string. Only the destination's
        // application is reported.
        application = fields[kUfwTupleFields] == "-" ? std::string() : fields[kUfwTupleFields];
        direction = fields[kUfwTupleFields + 2];
    }
    rule.put(L"direction", jsonText(direction));
    rule.put(L"application", jsonText(application));
    rule.put(L"ipv6", ZuJson(ipv6));
    return rule;
}

std::int32_t ufwRules(const SystemRoot& root, const Product&, ZuJson& response) {
    ZuJson rules = ZuJson::emptyArray();
    std::vector<std::string> sources;
    for (const char* file : kUfwRuleFiles) {
        std::string text;
        // One of the two files is enough for an answer. Only when neither can be read does the
        // reader give an error, which then names the first of them.
        if (!root.readFile(file, text)) continue;
        sources.push_back(file);
        // True for user6.rules and false for user.rules; the rules of both files go into one list,
        // so each needs this flag to show where it belongs.
        const bool ipv6 = endsWith(file, "6.rules");
        for (const auto& line : splitLines(text)) {
            // ufw writes one such comment line for each of its rules. Reading those alone gives
            // the rules in ufw's own terms and spares parsing the iptables lines around them.
            if (!startsWith(line, kUfwTupleMarker)) continue;
            const std::vector<std::string> fields = splitFields(line.substr(std::char_traits<char>::length(kUfwTupleMarker)));
            // A tuple with fewer fields is dropped here, because ufwRuleJson() indexes the first
            // six without a check.
            if (fields.size() >= kUfwTupleFields) rules.add(ufwRuleJson(fields, ipv6));
        }
    }
    if (sources.empty()) return unreadable(response, root, kUfwRuleFiles[0]);
    ZuJson result;
    result.put(key::kSources, jsonTexts(sources));
    result.put(key::kRules, std::move(rules));
    return answerResult(response, std::move(result));
}

// ---- firewalld ----

constexpr const char* kFirewalldConf = "/etc/firewalld/firewalld.conf";
constexpr const char* kFirewalldUnit = "firewalld.service";
constexpr const char* kFirewalldProcess = "firewalld";
constexpr const char* kFirewalldZones = "/etc/firewalld/zones";
constexpr const char* kFirewalldDefaultZones = "/usr/lib/firewalld/zones";
constexpr const char* kFirewalldDefaultZone = "public";

std::string firewalldDefaultZone(const SystemRoot& root) {
    std::string text;
    root.readFile(kFirewalldConf, text);
    const std::string zone = valueOr(parseAssignments(text), "DefaultZone");
    // Covers a missing key as well as a key without a value; both leave firewalld at its built-in
    // zone.
    return zone.empty() ? std::string(kFirewalldDefaultZone) : zone;
}

std::int32_t firewalldState(const SystemRoot& root, const Product&, ZuJson& response) {
    std::vector<RunningProcess> processes;
    if (!readProcesses(root, processes)) return noProcessTable(response, root);
    const UnitState unit = readUnitState(root, kFirewalldUnit);
    const bool running = anyProcessRunning(processes, kFirewalldProcess);
    ZuJson result;
    // Both are needed: an enabled unit without a process gives false, and so does a process whose
    // unit is not enabled. The unit and running fields are reported beside it, so a caller can see
    // which half is missing.
    result.put(kFirewallEnabledKey, ZuJson(unit.enabled() && running));
    result.put(key::kUnit, unitAnswer(unit));
    result.put(key::kRunning, ZuJson(running));
    result.put(key::kDefaultZone, jsonText(firewalldDefaultZone(root)));
    return answerResult(response, std::move(result));
}

// The attributes of each <tag ...> element, outside rich rules (<rule>...</rule>), whose
// services and ports apply only under the rule's conditions.
std::vector<std::map<std::string, std::string>> xmlElements(std::string text, const std::string& tag) {
    // Works on its own copy of the text, passed by value, so the rules can simply be cut out
    // before the search begins. Each turn erases the "<rule" it found, so the loop comes to an
    // end.
    for (std::size_t start; (start = text.find("<rule")) != std::string::npos;) {
        const std::size_t close = text.find("</rule>", start);
        const std::size_t selfClose = text.find("/>", start);
        const std::size_t openEnd = text.find('>', start);
        // 7 is the length of "</rule>". A rule that is never closed takes the rest of the text
        // with it, so none of its inner elements is mistaken for one of the whole zone.
        std::size_t end = close == std::string::npos ? text.size() : close + 7;
        // When the first '>' after the start belongs to "/>", the rule closes itself and has no
        // "</rule>" of its own. The one found above would then be a later rule's, and the elements
        // between the two would be lost.
        if (selfClose != std::string::npos && selfClose + 1 == openEnd) end = openEnd + 1;
        text.erase(start, end - start);
    }
    std::vector<std::map<std::string, std::string>> elements;
    const std::string opening = "<" + tag;
    for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        const std::size_t after = at + opening.size();
        // The character behind the name must end it, or "<port" would also match longer tag names
        // that begin the same way. "<source-port" cannot match in any case, as the search includes
        // the '<'.
        if (after >= text.size() || (text[after] != ' ' && text[after] != '\t' && text[after] != '\n' &&
                                     text[after] != '/' && text[after] != '>')) {
            continue;
        }
        const std::size_t end = text.find('>', after);
        if (end == std::string::npos) break;
        std::map<std::string, std::string> attributes;
        const std::string body = text.substr(after, end - after);
        // Goes from one '=' to the next, with the name to its left and the quoted value to its
        // right. In the body of <port protocol="tcp" port="80"/> the first '=' is at 9, the name
        // covers 1 to 8, the quotes are at 10 and 14, and the value is the 14 - 10 - 1 = 3
        // characters "tcp".
        for (std::size_t equals = body.find('='); equals != std::string::npos; equals = body.find('=', equals + 1)) {
            std::size_t nameEnd = equals;
            while (nameEnd > 0 && body[nameEnd - 1] == ' ') --nameEnd;
            std::size_t nameStart = nameEnd;
            while (nameStart > 0 && body[nameStart - 1] != ' ' && body[nameStart - 1] != '\t' && body[nameStart - 1] != '\n') --nameStart;
            const std::size_t quote = body.find_first_of("\"'", equals);
            if (quote == std::string::npos) break;
            const std::size_t quoteEnd = body.find(body[quote], quote + 1);
            if (quoteEnd == std::string::npos) break;
            attributes[body.substr(nameStart, nameEnd - nameStart)] = body.substr(quote + 1, quoteEnd - quote - 1);
            // The search goes on behind the closing quote, so an '=' inside a value is not taken
            // for another attribute.
            equals = quoteEnd;
        }
        // An element without attributes is added too, as an empty map. An empty result therefore
        // means that there is no such element, a difference that firewalldZoneJson() relies on for
        // the target.
        elements.push_back(std::move(attributes));
    }
    return elements;
}

ZuJson firewalldZoneJson(const SystemRoot& root, const std::string& path) {
    std::string text;
    root.readFile(path, text);
    const std::string name = baseName(path);
    ZuJson zone;
    // Cuts off ".xml". firewalldRules() passes only paths with that ending, found by the pattern
    // "*.xml" or built with it, so the size is at least 4.
    zone.put(L"zone", jsonText(name.substr(0, name.size() - 4)));
    zone.put(key::kSource, jsonText(path));
    const auto zones = xmlElements(text, "zone");
    // A zone element without a target attribute has firewalld's "default" target; an empty target
    // means that the file gave no zone element at all.
    zone.put(L"target", jsonText(zones.empty() ? std::string() : valueOr(zones.front(), "target", "default")));
    std::vector<std::string> services;
    for (const auto& service : xmlElements(text, "service")) services.push_back(valueOr(service, "name"));
    std::vector<std::string> ports;
    // Written as firewall-cmd shows ports, for example "80/tcp"; a range in the port attribute is
    // passed on as it stands.
    for (const auto& port : xmlElements(text, "port")) ports.push_back(valueOr(port, "port") + "/" + valueOr(port, "protocol"));
    zone.put(L"services", jsonTexts(services));
    zone.put(key::kPorts, jsonTexts(ports));
    return zone;
}

std::int32_t firewalldRules(const SystemRoot& root, const Product&, ZuJson& response) {
    const std::string defaultZone = firewalldDefaultZone(root);
    std::vector<std::string> files = matchingEntries(root, kFirewalldZones, "*.xml");
    if (files.empty()) {
        // The shipped directory holds firewalld's stock zones, of which only the default one is of
        // interest here. It is looked up only when the directory in /etc gives no zone file.
        const std::string shipped = joinPath(kFirewalldDefaultZones, defaultZone + ".xml");
        if (root.isRegularFile(shipped)) files.push_back(shipped);
    }
    if (files.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "no firewalld zone files in " + root.hostPath(kFirewalldZones) + " or " +
                               root.hostPath(kFirewalldDefaultZones));
    }
    ZuJson zones = ZuJson::emptyArray();
    for (const auto& path : files) zones.add(firewalldZoneJson(root, path));
    ZuJson result;
    result.put(key::kDefaultZone, jsonText(defaultZone));
    result.put(L"zones", std::move(zones));
    return answerResult(response, std::move(result));
}

// ---- nftables ----

constexpr const char* kNftablesConf = "/etc/nftables.conf";
constexpr const char* kNftablesUnit = "nftables.service";

std::int32_t nftablesState(const SystemRoot& root, const Product&, ZuJson& response) {
    const UnitState unit = readUnitState(root, kNftablesUnit);
    ZuJson result;
    // nftables has no daemon: its unit loads the rules into the kernel and ends. The unit's active
    // flag therefore takes the place of the process check that firewalldState() makes.
    result.put(kFirewallEnabledKey, ZuJson(unit.enabled() && unit.active));
    result.put(key::kUnit, unitAnswer(unit));
    result.put(key::kSource, jsonText(kNftablesConf));
    result.put(L"configured", ZuJson(root.isRegularFile(kNftablesConf)));
    return answerResult(response, std::move(result));
}

// Gives the word behind the first occurrence of the keyword, without trailing semicolons. In "type
// filter hook input priority 0; policy accept;" the keyword "hook" gives "input" and "policy"
// gives "accept". When the keyword is missing or is the last word, the result is empty.
std::string wordAfter(const std::string& text, const std::string& keyword) {
    const std::vector<std::string> words = splitFields(text);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == keyword) {
            std::string word = words[i + 1];
            while (!word.empty() && word.back() == ';') word.pop_back();
            return word;
        }
    }
    return std::string();
}

// nft's own syntax, one statement a line: tables holding chains holding rules; sets, maps
// and other blocks are passed over.
struct NftChain {
    // A chain without a hook is a regular one, entered only by a jump or goto from another chain;
    // its hook and policy stay empty.
    std::string name, hook, policy;
    std::vector<std::string> rules;
};
struct NftTable {
    std::string family, name;
    std::vector<NftChain> chains;
};

// The line must be trimmed and not empty, since its last character and first word are read without
// a check. blocks is the stack of open blocks, carried from line to line, and its top decides how
// a line is read. "table" is pushed only together with a new table and "chain" only with a new
// chain, so the back() calls below always have an element to return.
void parseNftLine(const std::string& line, std::vector<NftTable>& tables, std::vector<std::string>& blocks,
                  std::vector<std::string>& includes) {
    const std::vector<std::string> words = splitFields(line);
    const bool opens = line.back() == '{';
    if (line == "}") {
        if (!blocks.empty()) blocks.pop_back();
        return;
    }
    const std::string inside = blocks.empty() ? std::string() : blocks.back();
    if (blocks.empty() && words[0] == "include" && words.size() > 1) {
        std::string path = words[1];
        path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
        includes.push_back(path);
    } else if (blocks.empty() && words[0] == "table" && opens && words.size() >= 3) {
        // "table inet filter {" has four words, so the family is "inet" and the name "filter".
        // "table filter {" has three, and nft then takes "ip" as the family.
        const bool hasFamily = words.size() >= 4;
        tables.push_back({hasFamily ? words[1] : std::string("ip"), hasFamily ? words[2] : words[1], {}});
        blocks.push_back("table");
    } else if (inside == "table" && words[0] == "chain" && opens && words.size() >= 3) {
        tables.back().chains.push_back({words[1], std::string(), std::string(), {}});
        blocks.push_back("chain");
    } else if (opens) {
        // Sets, maps and other blocks are pushed as well, so that their closing brace takes off
        // their own entry and not that of the table around them. Lines inside them match no branch
        // and are dropped.
        blocks.push_back("other");
    } else if (inside == "chain") {
        NftChain& chain = tables.back().chains.back();
        if (words[0] == "type") {
            // The type line of a base chain carries the hook and often the policy too. A policy on
            // a line of its own is picked up by the next branch.
            chain.hook = wordAfter(line, "hook");
            chain.policy = wordAfter(line, "policy");
        } else if (words[0] == "policy") {
            chain.policy = wordAfter(line, "policy");
        } else {
            std::string rule = line;
            while (!rule.empty() && rule.back() == ';') rule.pop_back();
            // Any other line of a chain counts as a rule and is kept as written, without its
            // trailing semicolons.
            chain.rules.push_back(trim(rule));
        }
    }
}

std::int32_t nftablesRules(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kNftablesConf, text)) return unreadable(response, root, kNftablesConf);
    std::vector<NftTable> tables;
    std::vector<std::string> blocks;
    std::vector<std::string> includes;
    for (const auto& raw : splitLines(text)) {
        // The comment is removed before the trim, so a line that holds nothing else becomes empty
        // and is skipped, as parseNftLine() needs.
        const std::string line = trim(stripComment(raw));
        if (!line.empty()) parseNftLine(line, tables, blocks, includes);
    }
    ZuJson tablesJson = ZuJson::emptyArray();
    for (const auto& table : tables) {
        ZuJson chains = ZuJson::emptyArray();
        for (const auto& chain : table.chains) {
            ZuJson chainJson;
            chainJson.put(key::kName, jsonText(chain.name));
            chainJson.put(L"hook", jsonText(chain.hook));
            chainJson.put(key::kPolicy, jsonText(chain.policy));
            chainJson.put(key::kRules, jsonTexts(chain.rules));
            chains.add(std::move(chainJson));
        }
        ZuJson tableJson;
        tableJson.put(L"family", jsonText(table.family));
        tableJson.put(key::kName, jsonText(table.name));
        tableJson.put(L"chains", std::move(chains));
        tablesJson.add(std::move(tableJson));
    }
    ZuJson result;
    result.put(key::kSource, jsonText(kNftablesConf));
    result.put(L"tables", std::move(tablesJson));
    // Included files are named but not opened, so their rules are missing from the tables; the
    // list lets a caller see that there are more.
    result.put(L"includes", jsonTexts(includes));
    return answerResult(response, std::move(result));
}

// ---- AppArmor and SELinux ----

constexpr const char* kAppArmorEnabled = "/sys/module/apparmor/parameters/enabled";
constexpr const char* kAppArmorProfiles = "/sys/kernel/security/apparmor/profiles";
constexpr const char* kSelinuxEnforce = "/sys/fs/selinux/enforce";
constexpr const char* kSelinuxConfig = "/etc/selinux/config";
constexpr const char* kModeDisabled = "disabled";

std::int32_t appArmorPolicy(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string flag;
    // The kernel's flag ends in a newline, hence the trim. Without the file, as on a kernel
    // without the module, AppArmor counts as disabled.
    const bool enabled = root.readFile(kAppArmorEnabled, flag, 64) && trim(flag) == "Y";
    std::string text;
    // Kept apart from enabled, because the list can be unreadable while the module is on. The
    // profiles field is then left out, where an empty object would claim that none are loaded.
    const bool profilesReadable = enabled && root.readFile(kAppArmorProfiles, text);
    // Each line is "name (mode)".
    std::map<std::string, std::int64_t> modes;
    for (const auto& line : splitLines(text)) {
        const std::size_t open = line.rfind(" (");
        // rfind, because a profile's name may hold " (" itself. For "/usr/bin/man (enforce)" open
        // is 12 and the size 22, so the 22 - 12 - 3 = 7 characters from index 14 give "enforce",
        // whose count goes up by one.
        if (open != std::string::npos && line.back() == ')') ++modes[line.substr(open + 2, line.size() - open - 3)];
    }
    std::string mode = kModeDisabled;
    // One enforcing profile is enough for "enforce", even when others only complain. "enabled" is
    // left for a module that is on with no profile in either mode, or whose list could not be
    // read.
    if (enabled) mode = modes.count("enforce") ? "enforce" : modes.count("complain") ? "complain" : "enabled";
    ZuJson result;
    result.put(L"enabled", ZuJson(enabled));
    result.put(key::kMode, jsonText(mode));
    result.put(kPolicyEnforcingKey, ZuJson(mode == "enforce"));
    if (profilesReadable) {
        ZuJson counts = ZuJson::emptyObject();
        for (const auto& entry : modes) counts.put(toWide(entry.first).c_str(), jsonInt(entry.second));
        result.put(L"profiles", std::move(counts));
    }
    return answerResult(response, std::move(result));
}

std::int32_t selinuxPolicy(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string flag;
    std::string mode = kModeDisabled;
    // The file is there only while SELinux is on and its file system is mounted, so the mode stays
    // "disabled" without it.
    if (root.readFile(kSelinuxEnforce, flag, 64)) mode = trim(flag) == "1" ? "enforcing" : "permissive";
    std::string text;
    root.readFile(kSelinuxConfig, text);
    const auto config = parseAssignments(text);
    ZuJson result;
    result.put(key::kMode, jsonText(mode));
    result.put(kPolicyEnforcingKey, ZuJson(mode == "enforcing"));
    // The mode asked for at boot, which can differ from the running one: after "setenforce 0" this
    // still says "enforcing" while mode says "permissive".
    result.put(L"configured_mode", jsonText(valueOr(config, "SELINUX")));
    result.put(key::kPolicy, jsonText(valueOr(config, "SELINUXTYPE")));
    return answerResult(response, std::move(result));
}

// ---- cryptsetup ----

constexpr const char* kCrypttab = "/etc/crypttab";
constexpr const char* kCryptTypes[] = {"luks", "plain", "tcrypt", "bitlk"};

ZuJson crypttabEntryJson(const std::vector<std::string>& fields) {
    // The third field is optional, and "none" and "-" both say that there is no key file; all
    // three cases give an empty string.
    const std::string keyFile = fields.size() > 2 && fields[2] != "none" && fields[2] != "-" ? fields[2] : "";
    const std::vector<std::string> options =
        fields.size() > 3 ? split(fields[3], ',') : std::vector<std::string>();
    // Without a type option the device is probed: LUKS when it has a LUKS header.
    std::string type = "auto";
    // "luks,discard" gives the type "luks", and both words stay in the options. When several types
    // are named, the last one counts.
    for (const auto& option : options) {
        for (const char* known : kCryptTypes) {
            if (option == known) type = known;
        }
    }
    ZuJson entry;
    entry.put(key::kName, jsonText(fields[0]));
    entry.put(L"device", jsonText(fields[1]));
    entry.put(L"key_file", jsonText(keyFile));
    entry.put(key::kType, jsonText(type));
    entry.put(L"options", jsonTexts(options));
    return entry;
}

std::int32_t cryptsetupVolumes(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kCrypttab, text)) return unreadable(response, root, kCrypttab);
    ZuJson volumes = ZuJson::emptyArray();
    for (const auto& line : splitLines(text)) {
        const std::vector<std::string> fields = splitFields(trim(line));
        // The size is tested first because a blank line has no fields[0] to look at.
        if (fields.size() < 2 || fields[0][0] == '#') continue;
        volumes.add(crypttabEntryJson(fields));
    }
    ZuJson result;
    result.put(key::kSource, jsonText(kCrypttab));
    // Has to come before the next line, which moves volumes away. It says that crypttab lists a
    // volume, not that one is open.
    result.put(L"encrypted", ZuJson(volumes.size() > 0));
    result.put(L"volumes", std::move(volumes));
    return answerResult(response, std::move(result));
}

// ---- OpenSSH server ----

constexpr const char* kSshdConfig = "/etc/ssh/sshd_config";
constexpr const char* kSshDirectory = "/etc/ssh";
constexpr std::int64_t kSshDefaultPort = 22;
// Files at depths 0 to 8 are read and deeper ones passed over, which ends the recursion when a
// file includes itself.
constexpr int kMaxIncludeDepth = 8;

// Filled by one recursion over the main file and its includes. An empty ports list means that no
// usable Port line was found, which sshdPorts() turns into the default.
struct SshdSettings {
    std::vector<std::string> sources;
    std::vector<std::int64_t> ports;
    std::vector<std::string> listenAddresses;
};

// Declared ahead because the two functions call each other: this one for each Include line,
// includeSshdConfigs() for each file that matches.
void readSshdConfig(const SystemRoot& root, const std::string& path, int depth, SshdSettings& settings);

void includeSshdConfigs(const SystemRoot& root, const std::string& patterns, int depth, SshdSettings& settings) {
    for (std::string pattern : splitFields(patterns)) {
        // sshd takes relative patterns from /etc/ssh, not from the directory of the file that
        // includes them.
        if (pattern[0] != '/') pattern = joinPath(kSshDirectory, pattern);
        const std::size_t slash = pattern.find_last_of('/');
        const std::string directory = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        for (const auto& path : matchingEntries(root, directory, pattern.substr(slash + 1))) {
            readSshdConfig(root, path, depth + 1, settings);
        }
    }
}

// Port and ListenAddress may be given many times and all count; Match blocks cannot set
// them, so a Match ends what is read of the file.
void readSshdConfig(const SystemRoot& root, const std::string& path, int depth, SshdSettings& settings) {
    std::string text;
    if (depth > kMaxIncludeDepth || !root.readFile(path, text)) return;
    // Added only once the file has been read, so sources names no file that was skipped for its
    // depth or could not be opened.
    settings.sources.push_back(path);
    for (const auto& entry : parseKeyValueLines(text)) {
        // sshd's keywords are not case-sensitive, so "port" and "Port" have to count as the same.
        const std::string keyword = toLower(entry.first);
        // Ends this file only: when it was included, the file that includes it is read on behind
        // its Include line.
        if (keyword == "match") return;
        std::int64_t port = 0;
        // A port that is no number, lies outside 1 to 65535 or is already listed is passed over.
        // Such a line goes on to the other branches, which do not match it either.
        if (keyword == "port" && parseInt64(entry.second, port) && port > 0 && port < 65536 &&
            std::find(settings.ports.begin(), settings.ports.end(), port) == settings.ports.end()) {
            settings.ports.push_back(port);
        } else if (keyword == "listenaddress") {
            settings.listenAddresses.push_back(entry.second);
        } else if (keyword == "include") {
            includeSshdConfigs(root, entry.second, depth, settings);
        }
    }
}

std::int32_t sshdPorts(const SystemRoot& root, const Product&, ZuJson& response) {
    if (!root.isRegularFile(kSshdConfig)) return unreadable(response, root, kSshdConfig);
    SshdSettings settings;
    readSshdConfig(root, kSshdConfig, 0, settings);
    // Noted before the default is added, since the list is never empty afterwards; default_port
    // tells the caller that 22 was not read from a file.
    const bool defaultPort = settings.ports.empty();
    if (defaultPort) settings.ports.push_back(kSshDefaultPort);
    ZuJson ports = ZuJson::emptyArray();
    for (const std::int64_t port : settings.ports) ports.add(jsonInt(port));
    ZuJson result;
    result.put(key::kPorts, std::move(ports));
    result.put(L"default_port", ZuJson(defaultPort));
    result.put(L"listen_addresses", jsonTexts(settings.listenAddresses));
    result.put(key::kSources, jsonTexts(settings.sources));
    return answerResult(response, std::move(result));
}

// ---- auditd ----

constexpr const char* kAuditRulesDirectory = "/etc/audit/rules.d";
constexpr const char* kAuditRulesFile = "/etc/audit/audit.rules";

std::int32_t auditRules(const SystemRoot& root, const Product&, ZuJson& response) {
    std::vector<std::string> files = matchingEntries(root, kAuditRulesDirectory, "*.rules");
    // augenrules builds audit.rules from the files in rules.d, so reading both would give those
    // rules twice. The built file is used only when the directory has none.
    if (files.empty() && root.isRegularFile(kAuditRulesFile)) files.push_back(kAuditRulesFile);
    if (files.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "no audit rules in " + root.hostPath(kAuditRulesDirectory) + " or " +
                               root.hostPath(kAuditRulesFile));
    }
    ZuJson filesJson = ZuJson::emptyArray();
    for (const auto& path : files) {
        std::string text;
        root.readFile(path, text);
        std::vector<std::string> rules;
        for (const auto& raw : splitLines(text)) {
            const std::string line = trim(raw);
            // Rules are kept as written and in file order, which matters to audit because the
            // first rule that matches decides.
            if (!line.empty() && line[0] != '#') rules.push_back(line);
        }
        ZuJson file;
        file.put(key::kPath, jsonText(path));
        file.put(key::kRules, jsonTexts(rules));
        filesJson.add(std::move(file));
    }
    ZuJson result;
    result.put(key::kFiles, std::move(filesJson));
    return answerResult(response, std::move(result));
}

// ---- fail2ban ----

constexpr const char* kFail2banLog = "/var/log/fail2ban.log";
constexpr const char* kNoticeMarker = " NOTICE ";

// Replays "[jail] Ban ADDRESS", "[jail] Restore Ban ADDRESS" and "[jail] Unban ADDRESS"
// notices in log order; what is left banned is banned now, as far as the log (its last
// kMaxFileBytes) tells.
std::int32_t fail2banBanned(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kFail2banLog, text, kMaxFileBytes, true)) return unreadable(response, root, kFail2banLog);
    std::vector<std::pair<std::string, std::vector<std::string>>> jails;
    // Finds the jail or adds it, keeping the jails in the order of their first mention. The
    // reference holds only until another jail is added, so it is fetched anew for each line.
    const auto jailNamed = [&](const std::string& name) -> std::vector<std::string>& {
        for (auto& jail : jails) {
            if (jail.first == name) return jail.second;
        }
        jails.emplace_back(name, std::vector<std::string>());
        return jails.back().second;
    };
    for (const auto& line : splitLines(text)) {
        const std::size_t notice = line.find(kNoticeMarker);
        if (notice == std::string::npos) continue;
        // The log pads its columns, so blanks can stand between the level and the bracket; without
        // the trim the test for '[' at index 0 would fail.
        const std::string message = trim(line.substr(notice + std::char_traits<char>::length(kNoticeMarker)));
        const std::size_t close = message.find(']');
        if (message.empty() || message[0] != '[' || close == std::string::npos) continue;
        std::vector<std::string> words = splitFields(message.substr(close + 1));
        // fail2ban logs this form when it puts stored bans back after a restart. With the first
        // word gone, it is handled like any other Ban.
        if (!words.empty() && words[0] == "Restore") words.erase(words.begin());
        if (words.size() < 2 || (words[0] != "Ban" && words[0] != "Unban")) continue;
        // In "[sshd] Ban ADDRESS" the bracket closes at 5, so the 4 characters from index 1 give
        // "sshd".
        std::vector<std::string>& banned = jailNamed(message.substr(1, close - 1));
        const auto found = std::find(banned.begin(), banned.end(), words[1]);
        // A repeated Ban adds nothing, and an Unban without a Ban is ignored, since its Ban may
        // lie before the part of the log that was read. Only one of the two lines can act, so
        // found is not used after push_back has made it invalid.
        if (words[0] == "Ban" && found == banned.end()) banned.push_back(words[1]);
        if (words[0] == "Unban" && found != banned.end()) banned.erase(found);
    }
    ZuJson jailsJson = ZuJson::emptyArray();
    for (const auto& jail : jails) {
        ZuJson entry;
        entry.put(L"jail", jsonText(jail.first));
        // A jail whose bans have all been lifted stays in the answer with an empty list.
        entry.put(L"banned", jsonTexts(jail.second));
        jailsJson.add(std::move(entry));
    }
    ZuJson result;
    result.put(key::kSource, jsonText(kFail2banLog));
    result.put(L"jails", std::move(jailsJson));
    return answerResult(response, std::move(result));
}

// ---- unattended-upgrades ----

constexpr const char* kAutoUpgrades = "/etc/apt/apt.conf.d/20auto-upgrades";
constexpr const char* kUpdateListsKey = "APT::Periodic::Update-Package-Lists";
constexpr const char* kUnattendedUpgradeKey = "APT::Periodic::Unattended-Upgrade";

// apt.conf(5) in its one-line form: Name "value"; (nested blocks are not read).
std::map<std::string, std::string> parseAptConfig(const std::string& text) {
    std::map<std::string, std::string> values;
    for (const auto& raw : splitLines(text)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || startsWith(line, "//")) continue;
        const std::size_t quote = line.find('"');
        // Without a first quote the second is npos as well, so the one test below covers both.
        const std::size_t quoteEnd = quote == std::string::npos ? quote : line.find('"', quote + 1);
        if (quoteEnd == std::string::npos) continue;
        // A line such as APT::Periodic::Unattended-Upgrade "1"; gives the trimmed text before the
        // quote as the key and 1 as the value; what follows the closing quote is ignored. A later
        // line with the same key replaces the earlier one, as in apt itself.
        values[trim(line.substr(0, quote))] = line.substr(quote + 1, quoteEnd - quote - 1);
    }
    return values;
}

std::int32_t unattendedUpgradeSettings(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kAutoUpgrades, text)) return unreadable(response, root, kAutoUpgrades);
    const auto settings = parseAptConfig(text);
    const std::string upgrade = valueOr(settings, kUnattendedUpgradeKey);
    ZuJson all = ZuJson::emptyObject();
    // The wide string is a temporary that lives until the end of the statement, so its pointer
    // stays valid throughout put().
    for (const auto& entry : settings) all.put(toWide(entry.first).c_str(), jsonText(entry.second));
    ZuJson result;
    result.put(key::kSource, jsonText(kAutoUpgrades));
    // The value is an interval in days; "0" or nothing switches the upgrades off.
    result.put(key::kAutomatic, ZuJson(!upgrade.empty() && upgrade != "0"));
    result.put(L"update_package_lists", jsonText(valueOr(settings, kUpdateListsKey)));
    result.put(L"unattended_upgrade", jsonText(upgrade));
    result.put(key::kSettings, std::move(all));
    return answerResult(response, std::move(result));
}

// One row of the table: the method, the key of the product it is asked of, and the reader that
// answers. A product has one row for each method it can answer.
struct ParticularReader {
    std::int32_t method;
    const char* productKey;
    ProductReader reader;
};

// A reader is reached only through its row here. Each pair of method and product key must be
// unique, because the search stops at the first match and a second row would never be used.
const ParticularReader kParticularReaders[] = {
    {method::kDefinitionsState, "clamav", clamAvDefinitions},
    {method::kThreatHistory, "clamav", clamAvThreats},
    {method::kUpdateSettings, "clamav", clamAvUpdates},
    {method::kFirewallState, "ufw", ufwState},
    {method::kFirewallRules, "ufw", ufwRules},
    {method::kFirewallState, "firewalld", firewalldState},
    {method::kFirewallRules, "firewalld", firewalldRules},
    {method::kFirewallState, "nftables", nftablesState},
    {method::kFirewallRules, "nftables", nftablesRules},
    {method::kPolicyMode, "apparmor", appArmorPolicy},
    {method::kPolicyMode, "selinux", selinuxPolicy},
    {method::kEncryptionState, "cryptsetup", cryptsetupVolumes},
    {method::kListeningPorts, "openssh-server", sshdPorts},
    {method::kAuditRules, "auditd", auditRules},
    {method::kBannedHosts, "fail2ban", fail2banBanned},
    {method::kUpdateSettings, "unattended-upgrades", unattendedUpgradeSettings},
};

}  // namespace

// Shared by the ClamAV, firewalld and nftables readers, so a unit looks the same in each of their
// answers.
ZuJson unitAnswer(const UnitState& unit) {
    ZuJson json;
    json.put(key::kUnit, jsonText(unit.unit));
    json.put(key::kState, jsonText(unit.state));
    json.put(key::kActive, ZuJson(unit.active));
    json.put(L"wanted_by", jsonTexts(unit.wantedBy));
    // Given only for an alias, so a caller has to expect the field to be absent.
    if (!unit.aliasOf.empty()) json.put(L"alias_of", jsonText(unit.aliasOf));
    return json;
}

// Null when the table has no row for the pair, so the result must be tested before it is called.
ProductReader findParticularReader(std::int32_t methodId, const std::string& productKey) {
    for (const auto& entry : kParticularReaders) {
        if (entry.method == methodId && productKey == entry.productKey) return entry.reader;
    }
    return nullptr;
}

bool parseClamAvHeader(const std::string& header, ClamAvDatabaseHeader& parsed) {
    // The header is read at a fixed size, so padding may follow the text. It ends at the first
    // zero byte, or at the end of what was read when there is none, and the trim takes off the
    // blanks.
    const std::string text = trim(header.substr(0, header.find('\0')));
    const std::vector<std::string> fields = split(text, ':');
    // Index 7 is read below, so eight fields are the least; the ninth, the timestamp, is optional.
    if (fields.size() < 8 || fields[0] != kClamAvHeaderMagic) return false;
    parsed.buildTime = fields[1];
    // Returning false here can leave parsed partly filled, so a caller must not use it then;
    // clamAvDatabaseJson() stops before it would.
    if (!parseInt64(fields[2], parsed.version) || !parseInt64(fields[3], parsed.signatures) ||
        !parseInt64(fields[4], parsed.functionalityLevel)) {
        return false;
    }
    parsed.builder = fields[7];
    std::int64_t builtAt = -1;
    // A missing or malformed timestamp does not make the header invalid; it only gives -1, which
    // callers take as "not known".
    parsed.builtAt = fields.size() > 8 && parseInt64(fields[8], builtAt) ? builtAt : -1;
    return true;
}

}  // namespace zu_live
