// The firewalls: ufw, firewalld and nftables, each read from its own files, and each
// judged by one rule, as configured (what its files make it at boot) and, on the
// running system's own root, as loaded now (the kernel's ruleset, netfilter.h).
#include <algorithm>
#include <map>
#include <memory>

#include "products/netfilter.h"
#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

// ---- ufw ----

// systemctl is-enabled's word for a unit without a unit file.
constexpr const char* kUnitNotFound = "not-found";

constexpr const char* kUfwConf = "/etc/ufw/ufw.conf";
constexpr const char* kUfwUnit = "ufw.service";
// The chain whose presence in the kernel `ufw status` takes for ufw being active.
constexpr const char* kUfwLoadedChain = "ufw-user-input";
// Holds the default policies, which ufw keeps apart from the on/off switch in ufw.conf.
constexpr const char* kUfwDefaults = "/etc/default/ufw";
constexpr const char* kUfwRuleFiles[] = {"/etc/ufw/user.rules", "/etc/ufw/user6.rules"};
// ufw records each rule in a comment line above the iptables lines it generates, so the readers
// take the rule from there and never interpret iptables syntax. The trailing space is part of the
// marker, so the fields start right behind it.
constexpr const char* kUfwTupleMarker = "### tuple ### ";
// The fields every tuple has, at indexes 0 to 5. It doubles as the index of the first field whose
// meaning depends on the tuple's length.
constexpr std::size_t kUfwTupleFields = 6;
constexpr const char* kDirections[] = {"in", "out", "fwd"};

bool isDirection(const std::string& word) {
    for (const char* direction : kDirections) {
        if (word == direction) return true;
    }
    return false;
}

// ufw's rule tuples, as ufw keeps them in its rule files: "### tuple ### " and the fields.
struct UfwTuple {
    std::vector<std::string> fields;
    bool ipv6 = false;
};

// The tuples of the rule files that could be read, and those files.
std::vector<UfwTuple> readUfwTuples(const SystemRoot& root, std::vector<std::string>& sources) {
    std::vector<UfwTuple> tuples;
    for (const char* file : kUfwRuleFiles) {
        std::string text;
        if (!root.readFile(file, text)) continue;
        sources.push_back(file);
        const bool ipv6 = endsWith(file, "6.rules");
        for (const auto& line : splitLines(text)) {
            if (!startsWith(line, kUfwTupleMarker)) continue;
            std::vector<std::string> fields = splitFields(line.substr(std::char_traits<char>::length(kUfwTupleMarker)));
            if (fields.size() >= kUfwTupleFields) tuples.push_back({std::move(fields), ipv6});
        }
    }
    return tuples;
}

// A tuple's direction: the field after the source, or after the two application names.
std::string ufwDirection(const std::vector<std::string>& fields) {
    if (fields.size() > kUfwTupleFields && isDirection(fields[kUfwTupleFields])) return fields[kUfwTupleFields];
    if (fields.size() > kUfwTupleFields + 2) return fields[kUfwTupleFields + 2];
    return std::string();
}

// ufw's tuple: action protocol port destination source-port source, then either the
// direction or the destination and source application names and the direction.
ZuJson ufwRuleJson(const std::vector<std::string>& fields, bool ipv6) {
    ZuJson rule;
    rule.put(L"action", jsonText(fields[0]));
    rule.put(L"protocol", jsonText(fields[1]));
    rule.put(L"port", jsonText(fields[2]));
    rule.put(L"destination", jsonText(fields[3]));
    rule.put(L"source_port", jsonText(fields[4]));
    rule.put(key::kSource, jsonText(fields[5]));
    std::string application;
    if (!(fields.size() > kUfwTupleFields && isDirection(fields[kUfwTupleFields])) &&
        fields.size() > kUfwTupleFields + 2 && fields[kUfwTupleFields] != "-") {
        application = fields[kUfwTupleFields];
    }
    rule.put(L"direction", jsonText(ufwDirection(fields)));
    rule.put(L"application", jsonText(application));
    rule.put(L"ipv6", ZuJson(ipv6));
    return rule;
}

// ---- firewalld ----

constexpr const char* kFirewalldConf = "/etc/firewalld/firewalld.conf";
constexpr const char* kFirewalldUnit = "firewalld.service";
constexpr const char* kFirewalldProcess = "firewalld";
constexpr const char* kFirewalldZones = "/etc/firewalld/zones";
constexpr const char* kFirewalldDefaultZones = "/usr/lib/firewalld/zones";
constexpr const char* kFirewalldDefaultZone = "public";
constexpr const char* kFirewalldDefaultTarget = "default";
constexpr const char* kFirewalldAcceptTarget = "ACCEPT";
// The table firewalld's nftables backend loads its rules into.
constexpr const char* kFirewalldTable = "firewalld";

// The result of readFile is not checked because a missing configuration is no error here: without
// a DefaultZone value the built-in name is returned, so callers get a non-empty zone they can
// build a file name from.
std::string firewalldDefaultZone(const SystemRoot& root) {
    std::string text;
    root.readFile(kFirewalldConf, text);
    const std::string zone = valueOr(parseAssignments(text), "DefaultZone");
    return zone.empty() ? std::string(kFirewalldDefaultZone) : zone;
}

// The attributes of each <tag ...> element, outside rich rules (<rule>...</rule>), whose
// services and ports apply only under the rule's conditions.
std::vector<std::map<std::string, std::string>> xmlElements(std::string text, const std::string& tag) {
    // Cuts out one rule per pass and searches again from the start, until none is left. This edits
    // the text, which is why it is taken by value.
    for (std::size_t start; (start = text.find("<rule")) != std::string::npos;) {
        const std::size_t close = text.find("</rule>", start);
        const std::size_t selfClose = text.find("/>", start);
        const std::size_t openEnd = text.find('>', start);
        // The 7 is the length of "</rule>". A rule that is never closed takes the rest of the text
        // with it, so its services and ports cannot pass for the zone's own.
        std::size_t end = close == std::string::npos ? text.size() : close + 7;
        // If the first "/>" ends at the first '>', the rule tag closes itself and only the tag is
        // removed. Otherwise the "/>" belongs to an element inside the rule, and the cut must run
        // to "</rule>".
        if (selfClose != std::string::npos && selfClose + 1 == openEnd) end = openEnd + 1;
        text.erase(start, end - start);
    }
    std::vector<std::map<std::string, std::string>> elements;
    const std::string opening = "<" + tag;
    for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        const std::size_t after = at + opening.size();
        // The name must end here, or a search for "port" would also match a longer tag that begins
        // with the same letters. The size test comes first so that text[after] stays in range.
        if (after >= text.size() || (text[after] != ' ' && text[after] != '\t' && text[after] != '\n' &&
                                     text[after] != '/' && text[after] != '>')) {
            continue;
        }
        const std::size_t end = text.find('>', after);
        if (end == std::string::npos) break;
        std::map<std::string, std::string> attributes;
        const std::string body = text.substr(after, end - after);
        // Works outward from each '=': back over spaces to the name, forward to the quoted value.
        // For the body of <service name="ssh"/> the '=' is at 5, the name spans 1 to 4 and the
        // quotes are at 6 and 10, which gives name = ssh.
        for (std::size_t equals = body.find('='); equals != std::string::npos; equals = body.find('=', equals + 1)) {
            std::size_t nameEnd = equals;
            while (nameEnd > 0 && body[nameEnd - 1] == ' ') --nameEnd;
            std::size_t nameStart = nameEnd;
            while (nameStart > 0 && body[nameStart - 1] != ' ' && body[nameStart - 1] != '\t' && body[nameStart - 1] != '\n') --nameStart;
            const std::size_t quote = body.find_first_of("\"'", equals);
            if (quote == std::string::npos) break;
            // The value ends at the same kind of quote that opened it, so the other kind may
            // appear inside.
            const std::size_t quoteEnd = body.find(body[quote], quote + 1);
            if (quoteEnd == std::string::npos) break;
            attributes[body.substr(nameStart, nameEnd - nameStart)] = body.substr(quote + 1, quoteEnd - quote - 1);
            // Resuming at the closing quote keeps an '=' inside the value from being taken for
            // another attribute.
            equals = quoteEnd;
        }
        elements.push_back(std::move(attributes));
    }
    return elements;
}

// The path must end in ".xml", as both sources in firewalldRules ensure: the last four characters
// are cut off unchecked, turning "public.xml" into "public".
ZuJson firewalldZoneJson(const SystemRoot& root, const std::string& path) {
    std::string text;
    root.readFile(path, text);
    const std::string name = baseName(path);
    ZuJson zone;
    zone.put(L"zone", jsonText(name.substr(0, name.size() - 4)));
    zone.put(key::kSource, jsonText(path));
    const auto zones = xmlElements(text, "zone");
    // A zone element without a target attribute reports "default"; a text without any zone element
    // reports an empty target, so the two cases can be told apart.
    zone.put(L"target", jsonText(zones.empty() ? std::string() : valueOr(zones.front(), "target", "default")));
    std::vector<std::string> services;
    for (const auto& service : xmlElements(text, "service")) services.push_back(valueOr(service, "name"));
    std::vector<std::string> ports;
    // Port and protocol are joined into one string, such as "443/tcp".
    for (const auto& port : xmlElements(text, "port")) ports.push_back(valueOr(port, "port") + "/" + valueOr(port, "protocol"));
    zone.put(L"services", jsonTexts(services));
    zone.put(key::kPorts, jsonTexts(ports));
    return zone;
}

// ---- nftables ----

constexpr const char* kNftablesConf = "/etc/nftables.conf";
constexpr const char* kNftablesUnit = "nftables.service";

// Returns the word behind the first match, or an empty string if the keyword is absent or comes
// last. For "type filter hook input priority 0" and "hook" it gives "input". Writing the bound as
// i + 1 keeps it right for an empty list, where size() - 1 would wrap around.
std::string wordAfter(const std::vector<std::string>& words, const std::string& keyword) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == keyword) return words[i + 1];
    }
    return std::string();
}

// nft's own syntax: tables holding chains holding rules; sets, maps and other blocks are
// passed over. Statements end at a newline or ';' and may share a line with their block
// (`chain input { type filter hook input priority 0; policy drop; }`); braces inside a
// statement (an anonymous set, `tcp dport { 22, 80 } accept`) belong to it.

// nft(8): a base chain without a policy accepts.
constexpr const char* kNftDefaultPolicy = "accept";
// The statements that open a block of their own.
constexpr const char* kNftBlocks[] = {"table", "chain", "set", "map", "flowtable", "counter", "quota",
                                      "ct", "limit", "secmark", "synproxy"};

// Reads the text once, character by character. Characters gather in word_, words in words_, and a
// finished statement is stored according to the innermost entry of blocks_. When that entry is
// "chain", tables.back().chains.back() exists and is the open chain, because open() adds the table
// or chain before it pushes the block.
class NftParser {
public:
    // Two kinds of braces must be told apart. One that opens a block changes blocks_; one inside a
    // statement only changes nested_ and stays in the words. So "tcp dport { 22, 80 } accept" ends
    // up as one rule with its braces in place.
    void parse(const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                const std::size_t close = text.find('"', i + 1);
                // A quoted string goes into the word whole, quotes included, so spaces, ';', '#'
                // and braces in a comment or log prefix do not split the rule. If the quote is
                // never closed, the rest of the text is taken and the loop ends.
                word_ += text.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
                i = close == std::string::npos ? text.size() : close;
            } else if (c == '#') {
                // Stops one short of the newline so that the loop's ++i lands on it and it still
                // ends the statement. Without a newline, find gives npos, min turns that into the
                // text size, and the loop ends.
                i = std::min(text.find('\n', i), text.size()) - 1;
            } else if (c == '\n' || c == ';') {
                // Inside a statement's braces a line break only separates words, so a set spread
                // over several lines stays in one rule. A ';' there is kept as text.
                if (nested_ > 0) {
                    if (c == ';') word_ += c;
                    endWord();
                } else {
                    endStatement();
                }
            } else if (c == ' ' || c == '\t' || c == '\r') {
                endWord();
            } else if (c == '{') {
                endWord();
                // Only at depth 0 can a brace open a block; within a statement's own braces it
                // just nests deeper.
                if (nested_ == 0 && opensBlock()) {
                    open();
                } else {
                    ++nested_;
                    words_.emplace_back(1, c);
                }
            } else if (c == '}') {
                endWord();
                if (nested_ > 0) {
                    --nested_;
                    words_.emplace_back(1, c);
                } else {
                    // The last statement may stand before '}' without a ';', as in "policy drop
                    // }". It must be stored before close(), which would otherwise see no policy
                    // and fill in the default.
                    endStatement();
                    close();
                }
            } else {
                word_ += c;
            }
        }
        // Stores a last statement that has no newline after it.
        endStatement();
    }

    std::vector<NftTable> tables;
    // Paths from top-level include statements. They are only reported: the parser does not open
    // them, so rules in those files are not in tables.
    std::vector<std::string> includes;

private:
    bool opensBlock() const {
        return !words_.empty() &&
               std::find(std::begin(kNftBlocks), std::end(kNftBlocks), words_[0]) != std::end(kNftBlocks);
    }
    // The innermost open block: "table", "chain", "other", or empty at the top level.
    std::string inside() const { return blocks_.empty() ? std::string() : blocks_.back(); }

    void endWord() {
        if (!word_.empty()) words_.push_back(std::move(word_));
        // A moved-from string has no guaranteed content, so it is cleared before the next word is
        // gathered.
        word_.clear();
    }

    // Relies on opensBlock() having found words_ non-empty. Every path pushes exactly one entry,
    // which close() pops at the matching brace.
    void open() {
        if (blocks_.empty() && words_[0] == "table" && words_.size() >= 2) {
            const bool hasFamily = words_.size() >= 3;
            // "table inet filter" has three words, giving family inet and name filter; "table
            // filter" has two, so the family is ip and the name is words_[1].
            tables.push_back({hasFamily ? words_[1] : std::string("ip"), hasFamily ? words_[2] : words_[1], {}});
            blocks_.push_back("table");
        } else if (inside() == "table" && words_[0] == "chain" && words_.size() >= 2) {
            tables.back().chains.push_back({words_[1], std::string(), std::string(), {}});
            blocks_.push_back("chain");
        } else {
            // Sets, maps and the like are still pushed, so that their closing brace does not end
            // the table around them and their statements are not stored as rules.
            blocks_.push_back("other");
        }
        words_.clear();
    }

    void close() {
        if (inside() == "chain") {
            NftChain& chain = tables.back().chains.back();
            // The default can be set only now, since a policy statement may come anywhere in the
            // chain. Chains without a hook are left alone because they have no policy.
            if (!chain.hook.empty() && chain.policy.empty()) chain.policy = kNftDefaultPolicy;
        }
        // A surplus '}' at the top level finds nothing to pop and is ignored.
        if (!blocks_.empty()) blocks_.pop_back();
    }

    void endStatement() {
        // The last word may still be in word_, so it is flushed before words_ is looked at.
        endWord();
        nested_ = 0;
        if (words_.empty()) return;
        if (blocks_.empty() && words_[0] == "include" && words_.size() > 1) {
            std::string path = words_[1];
            // The parser keeps quotes in words, so they are taken off here to leave the bare path.
            path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
            includes.push_back(path);
        } else if (inside() == "chain") {
            NftChain& chain = tables.back().chains.back();
            // "type filter hook input priority 0; policy drop;" arrives as two statements: the
            // first sets hook to "input", the second sets policy to "drop". Whatever is neither of
            // these is kept as a rule.
            if (words_[0] == "type") {
                chain.hook = wordAfter(words_, "hook");
            } else if (words_[0] == "policy") {
                chain.policy = words_.size() > 1 ? words_[1] : std::string();
            } else {
                std::string rule;
                // Words are joined by single spaces, so the indentation and line breaks of the
                // source are not preserved.
                for (const auto& word : words_) rule += (rule.empty() ? "" : " ") + word;
                chain.rules.push_back(rule);
            }
        }
        words_.clear();
    }

    std::vector<std::string> blocks_;
    std::vector<std::string> words_;
    std::string word_;
    int nested_ = 0;  // braces open inside the current statement
};

// ---- one rule for the three: configured, and loaded on the running system's own root ----

// What the configuration makes a firewall at boot, and what the kernel holds now: true,
// false, or null with why.
struct FirewallState {
    ZuJson configured;
    std::string configuredUnknown;
    ZuJson active;
    std::string activeUnknown;
};

constexpr const char* kJudgedByActive = "active";
constexpr const char* kJudgedByConfigured = "configured";

// "enabled", the firewall's state that the findings and the protection answer use, is the
// loaded one where it can be read, else the configured one; "judged_by" says which.
void putFirewallState(ZuJson& result, const FirewallState& state) {
    const bool loaded = !state.active.isType(JSON_NULL_TYPE);
    result.put(kFirewallEnabledKey, loaded ? state.active : state.configured);
    result.put(L"judged_by", jsonText(loaded ? kJudgedByActive : kJudgedByConfigured));
    result.put(L"configured", state.configured);
    result.put(key::kActive, state.active);
    if (!loaded && state.configured.isType(JSON_NULL_TYPE)) result.put(key::kUnknown, jsonText(state.configuredUnknown));
    if (state.configured.isType(JSON_NULL_TYPE)) result.put(L"configured_unknown", jsonText(state.configuredUnknown));
    if (!loaded) result.put(L"active_unknown", jsonText(state.activeUnknown));
}

std::shared_ptr<const KernelRuleset> kernelRuleset(const SystemRoot& root) {
    return root.remembered<KernelRuleset>("nftables ruleset",
                                          []() { return std::make_shared<const KernelRuleset>(readKernelRuleset()); });
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const auto& each : texts) text += (text.empty() ? "" : ", ") + each;
    return text;
}

// The loaded state, by the firewall's own judgement of the kernel's ruleset; only the
// running system's own root has this process's ruleset.
template <typename Judge>
void judgeLoaded(const SystemRoot& root, FirewallState& state, const Judge& on) {
    if (!root.isHostRoot()) {
        state.activeUnknown = "the loaded ruleset is read on the running system's own root only";
        return;
    }
    const std::shared_ptr<const KernelRuleset> ruleset = kernelRuleset(root);
    if (!ruleset->read) {
        state.activeUnknown = "the kernel's ruleset could not be read: " + ruleset->fault;
        return;
    }
    const bool loaded = on(*ruleset);
    if (!loaded && !ruleset->legacyTables.empty()) {
        state.activeUnknown = "iptables' legacy tables are loaded (" + joined(ruleset->legacyTables) +
                              "), whose rules are not in the nftables ruleset";
        return;
    }
    state.active = ZuJson(loaded);
}

std::string faultOf(const SystemRoot& root, const std::string& path) {
    const std::string why = root.readFault(path);
    return why.empty() ? std::string() : ": " + why;
}

// Whether the firewall's unit starts it at boot; null with why when the root has no such
// unit (a system that starts it otherwise, as OpenRC does, is not read).
ZuJson startsAtBoot(const SystemRoot& root, const UnitState& unit, std::string& why) {
    if (unit.state == kUnitNotFound) {
        why = unit.unit + " is no unit below " + root.hostPath("/") + ": how the system starts it at boot is not read";
        return ZuJson();
    }
    if (!unit.known()) {
        why = unit.unknown;
        return ZuJson();
    }
    return ZuJson(unit.enabled());
}

bool isDroppingPolicy(const std::string& policy) {
    const std::string lower = toLower(policy);
    return lower == "drop" || lower == "reject";
}

// Whether a user rule of ufw denies, rejects or limits what comes in.
bool ufwRulesDeny(const SystemRoot& root) {
    std::vector<std::string> sources;
    for (const auto& tuple : readUfwTuples(root, sources)) {
        const std::string& action = tuple.fields[0];
        const std::string direction = ufwDirection(tuple.fields);
        if ((action == "deny" || action == "reject" || action == "limit") && (direction.empty() || direction == "in")) {
            return true;
        }
    }
    return false;
}

// The file of a firewalld zone (the administrator's, else the one firewalld ships) and
// its target; "" when there is none.
std::string firewalldZoneTarget(const SystemRoot& root, const std::string& zone, std::string& target) {
    for (const char* directory : {kFirewalldZones, kFirewalldDefaultZones}) {
        const std::string path = joinPath(directory, zone + ".xml");
        std::string text;
        if (!root.readFile(path, text)) continue;
        const auto zones = xmlElements(text, "zone");
        target = zones.empty() ? std::string(kFirewalldDefaultTarget) : valueOr(zones.front(), "target", kFirewalldDefaultTarget);
        return path;
    }
    return std::string();
}

// nft's own configuration as nftables.service loads it at boot, its includes read below
// the root as nft reads them (a relative name from nft's include path, /etc; a pattern in
// the last component, sorted), at most kMaxNftIncludeDepth deep.
constexpr const char* kNftablesConfigurations[] = {kNftablesConf, "/etc/sysconfig/nftables.conf"};
constexpr const char* kNftIncludePath = "/etc";
constexpr int kMaxNftIncludeDepth = 16;
constexpr std::size_t kMaxNftFiles = 256;

struct NftReading {
    std::vector<NftTable> tables;
    std::vector<std::string> including;
    std::size_t files = 0;
    std::string fault;
};

void readNftFile(const SystemRoot& root, const std::string& path, int depth, NftReading& reading);

void readNftInclude(const SystemRoot& root, std::string name, int depth, NftReading& reading) {
    if (name.empty()) return;
    if (name[0] != '/') name = joinPath(kNftIncludePath, name);
    const std::size_t slash = name.find_last_of('/');
    const std::string last = name.substr(slash + 1);
    if (last.find_first_of("*?[") == std::string::npos) {
        // nft refuses a file whose include is missing: its ruleset would not load at all.
        readNftFile(root, name, depth, reading);
        return;
    }
    const std::string directory = slash == 0 ? std::string("/") : name.substr(0, slash);
    for (const auto& path : matchingEntries(root, directory, last)) {
        if (!reading.fault.empty()) return;
        readNftFile(root, path, depth, reading);
    }
}

void readNftFile(const SystemRoot& root, const std::string& path, int depth, NftReading& reading) {
    if (depth > kMaxNftIncludeDepth) {
        reading.fault = root.hostPath(path) + " is included more than " + std::to_string(kMaxNftIncludeDepth) + " deep";
        return;
    }
    if (std::find(reading.including.begin(), reading.including.end(), path) != reading.including.end()) {
        reading.fault = root.hostPath(path) + " includes itself";
        return;
    }
    if (++reading.files > kMaxNftFiles) {
        reading.fault = "more than " + std::to_string(kMaxNftFiles) + " files are included";
        return;
    }
    std::string text;
    if (!root.readFile(path, text)) {
        reading.fault = root.hostPath(path) + " could not be read" + faultOf(root, path);
        return;
    }
    NftParser parser;
    parser.parse(text);
    for (auto& table : parser.tables) {
        // A table given in two files is one table.
        auto same = std::find_if(reading.tables.begin(), reading.tables.end(), [&](const NftTable& known) {
            return known.family == table.family && known.name == table.name;
        });
        if (same == reading.tables.end()) {
            reading.tables.push_back(std::move(table));
        } else {
            for (auto& chain : table.chains) same->chains.push_back(std::move(chain));
        }
    }
    reading.including.push_back(path);
    for (const auto& include : parser.includes) {
        if (!reading.fault.empty()) break;
        readNftInclude(root, include, depth + 1, reading);
    }
    reading.including.pop_back();
}

// The configured ruleset; false with fault when a file of it could not be read. No
// configuration file at all is no ruleset.
bool readNftablesConfiguration(const SystemRoot& root, std::vector<NftTable>& tables, std::string& source,
                               std::string& fault) {
    for (const char* path : kNftablesConfigurations) {
        if (!root.exists(path)) continue;
        source = path;
        NftReading reading;
        readNftFile(root, path, 0, reading);
        fault = reading.fault;
        tables = std::move(reading.tables);
        return fault.empty();
    }
    return true;
}

}  // namespace

std::int32_t readers::ufwState(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kUfwConf, text)) return unreadable(response, root, kUfwConf);
    const auto settings = parseAssignments(text);
    std::string defaultsText;
    const bool defaultsRead = root.readFile(kUfwDefaults, defaultsText);
    const auto defaults = parseAssignments(defaultsText);
    const UnitState unit = readUnitState(root, kUfwUnit);
    FirewallState state;
    std::string notStarted;
    const ZuJson atBoot = startsAtBoot(root, unit, notStarted);
    // ufw-init loads the rules at boot only while ufw.conf says ENABLED=yes.
    const bool switchedOn = toLower(valueOr(settings, "ENABLED")) == "yes";
    if (!switchedOn || atBoot == ZuJson(false)) {
        state.configured = ZuJson(false);
    } else if (atBoot.isType(JSON_NULL_TYPE)) {
        state.configuredUnknown = notStarted;
    } else if (isDroppingPolicy(valueOr(defaults, "DEFAULT_INPUT_POLICY")) || ufwRulesDeny(root)) {
        state.configured = ZuJson(true);
    } else if (!defaultsRead) {
        state.configuredUnknown = root.hostPath(kUfwDefaults) + " could not be read" + faultOf(root, kUfwDefaults);
    } else {
        state.configured = ZuJson(false);
    }
    // What `ufw status` looks for to call ufw active: its chains in the kernel.
    judgeLoaded(root, state, [](const KernelRuleset& ruleset) {
        return hasChain(ruleset.tables, kUfwLoadedChain) && dropsIncoming(ruleset.tables);
    });
    ZuJson result;
    putFirewallState(result, state);
    result.put(key::kSource, jsonText(kUfwConf));
    result.put(key::kUnit, unitAnswer(unit));
    result.put(L"logging", jsonText(valueOr(settings, "LOGLEVEL")));
    result.put(L"default_input_policy", jsonText(valueOr(defaults, "DEFAULT_INPUT_POLICY")));
    result.put(L"default_output_policy", jsonText(valueOr(defaults, "DEFAULT_OUTPUT_POLICY")));
    result.put(L"default_forward_policy", jsonText(valueOr(defaults, "DEFAULT_FORWARD_POLICY")));
    return answerResult(response, std::move(result));
}

std::int32_t readers::ufwRules(const SystemRoot& root, const Product&, ZuJson& response) {
    ZuJson rules = ZuJson::emptyArray();
    std::vector<std::string> sources;
    for (const auto& tuple : readUfwTuples(root, sources)) rules.add(ufwRuleJson(tuple.fields, tuple.ipv6));
    if (sources.empty()) return unreadable(response, root, kUfwRuleFiles[0]);
    ZuJson result;
    result.put(key::kSources, jsonTexts(sources));
    result.put(key::kRules, std::move(rules));
    return answerResult(response, std::move(result));
}

std::int32_t readers::firewalldState(const SystemRoot& root, const Product&, ZuJson& response) {
    const UnitState unit = readUnitState(root, kFirewalldUnit);
    const std::string zone = firewalldDefaultZone(root);
    FirewallState state;
    const ZuJson atBoot = startsAtBoot(root, unit, state.configuredUnknown);
    if (atBoot == ZuJson(false)) {
        state.configured = ZuJson(false);
    } else if (atBoot == ZuJson(true)) {
        std::string target;
        const std::string file = firewalldZoneTarget(root, zone, target);
        if (file.empty()) {
            state.configuredUnknown = "no zone file of the default zone " + zone + " in " +
                                      root.hostPath(kFirewalldZones) + " or " + root.hostPath(kFirewalldDefaultZones);
        } else {
            // A zone's target "default" rejects what no rule of the zone accepts.
            state.configured = ZuJson(target != kFirewalldAcceptTarget);
        }
    }
    judgeLoaded(root, state, [](const KernelRuleset& ruleset) {
        std::vector<NftTable> own;
        for (const auto& table : ruleset.tables) {
            if (table.name == kFirewalldTable) own.push_back(table);
        }
        return dropsIncoming(own);
    });
    // The daemon's state needs the process table; it is told beside the firewall's.
    const ProcessState daemon = processState(root, *readProcesses(root), {kFirewalldProcess});
    ZuJson result;
    putFirewallState(result, state);
    result.put(key::kUnit, unitAnswer(unit));
    result.put(key::kRunning, knownFlag(daemon.known(), daemon.runs()));
    if (!daemon.known()) result.put(L"running_unknown", jsonText(daemon.unknown));
    result.put(key::kDefaultZone, jsonText(zone));
    return answerResult(response, std::move(result));
}

std::int32_t readers::firewalldRules(const SystemRoot& root, const Product&, ZuJson& response) {
    const std::string defaultZone = firewalldDefaultZone(root);
    std::vector<std::string> files = matchingEntries(root, kFirewalldZones, "*.xml");
    if (files.empty()) {
        // With no zone file under /etc, only the shipped file of the default zone is tried: for
        // "public", /usr/lib/firewalld/zones/public.xml.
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

std::int32_t readers::nftablesState(const SystemRoot& root, const Product&, ZuJson& response) {
    const UnitState unit = readUnitState(root, kNftablesUnit);
    FirewallState state;
    std::string source;
    const ZuJson atBoot = startsAtBoot(root, unit, state.configuredUnknown);
    if (atBoot == ZuJson(false)) {
        state.configured = ZuJson(false);
    } else if (atBoot == ZuJson(true)) {
        std::vector<NftTable> tables;
        std::string fault;
        if (!readNftablesConfiguration(root, tables, source, fault)) state.configuredUnknown = fault;
        else state.configured = ZuJson(dropsIncoming(tables));
    }
    judgeLoaded(root, state, [](const KernelRuleset& ruleset) { return dropsIncoming(ruleset.tables); });
    ZuJson result;
    putFirewallState(result, state);
    result.put(key::kUnit, unitAnswer(unit));
    result.put(key::kSource, jsonText(source.empty() ? std::string(kNftablesConf) : source));
    return answerResult(response, std::move(result));
}

std::int32_t readers::nftablesRules(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kNftablesConf, text)) return unreadable(response, root, kNftablesConf);
    NftParser parser;
    parser.parse(text);
    // A reference into parser, which must outlive the loop below.
    const std::vector<NftTable>& tables = parser.tables;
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
    // Listed so that a reader of the answer can see the tables above may not be the whole rule
    // set.
    result.put(L"includes", jsonTexts(parser.includes));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
