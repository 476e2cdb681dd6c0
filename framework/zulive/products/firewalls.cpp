// The firewalls: ufw, firewalld and nftables, each read from its own files.
#include <algorithm>
#include <map>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

// ---- ufw ----

constexpr const char* kUfwConf = "/etc/ufw/ufw.conf";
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

// ufw's tuple: action protocol port destination source-port source, then either the
// direction or the destination and source application names and the direction.
ZuJson ufwRuleJson(const std::vector<std::string>& fields, bool ipv6) {
    // Indexes 0 to 5 are read unchecked; ufwRules passes only tuples with at least kUfwTupleFields
    // fields.
    ZuJson rule;
    rule.put(L"action", jsonText(fields[0]));
    rule.put(L"protocol", jsonText(fields[1]));
    rule.put(L"port", jsonText(fields[2]));
    rule.put(L"destination", jsonText(fields[3]));
    rule.put(L"source_port", jsonText(fields[4]));
    rule.put(key::kSource, jsonText(fields[5]));
    std::string direction;
    std::string application;
    // Field 6 decides the form. In "allow tcp 22 DEST any SRC in" it is "in", a direction, so
    // there are no application names. In "allow tcp 22 DEST any SRC OpenSSH - in" it is "OpenSSH",
    // the destination application, and the direction is field 8, hence the test for more than 8
    // fields. The source application in field 7 is not reported. With neither form, both values
    // stay empty.
    if (fields.size() > kUfwTupleFields && isDirection(fields[kUfwTupleFields])) {
        direction = fields[kUfwTupleFields];
    } else if (fields.size() > kUfwTupleFields + 2) {
        application = fields[kUfwTupleFields] == "-" ? std::string() : fields[kUfwTupleFields];
        direction = fields[kUfwTupleFields + 2];
    }
    rule.put(L"direction", jsonText(direction));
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
// The zone used when the configuration names none. This is a zone name, while
// kFirewalldDefaultZones above is the directory of the zone files shipped with the package.
constexpr const char* kFirewalldDefaultZone = "public";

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
struct NftChain {
    // A regular chain, reached only by jumps, keeps hook empty. An empty policy therefore means
    // either that or a base chain whose block has not been closed yet.
    std::string name, hook, policy;
    std::vector<std::string> rules;
};
struct NftTable {
    // Family is "ip" when the table statement names none, which is nft's own default.
    std::string family, name;
    std::vector<NftChain> chains;
};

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

}  // namespace

std::int32_t readers::ufwState(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kUfwConf, text)) return unreadable(response, root, kUfwConf);
    const auto settings = parseAssignments(text);
    std::string defaultsText;
    root.readFile(kUfwDefaults, defaultsText);
    const auto defaults = parseAssignments(defaultsText);
    ZuJson result;
    // The value is compared in lower case, so "Yes" counts as enabled; anything other than yes
    // reports disabled.
    result.put(kFirewallEnabledKey, ZuJson(toLower(valueOr(settings, "ENABLED")) == "yes"));
    result.put(key::kSource, jsonText(kUfwConf));
    result.put(L"logging", jsonText(valueOr(settings, "LOGLEVEL")));
    result.put(L"default_input_policy", jsonText(valueOr(defaults, "DEFAULT_INPUT_POLICY")));
    result.put(L"default_output_policy", jsonText(valueOr(defaults, "DEFAULT_OUTPUT_POLICY")));
    result.put(L"default_forward_policy", jsonText(valueOr(defaults, "DEFAULT_FORWARD_POLICY")));
    return answerResult(response, std::move(result));
}

std::int32_t readers::ufwRules(const SystemRoot& root, const Product&, ZuJson& response) {
    ZuJson rules = ZuJson::emptyArray();
    std::vector<std::string> sources;
    for (const char* file : kUfwRuleFiles) {
        std::string text;
        // One missing file is tolerated, and sources tells which were read. Only when neither can
        // be read does the call fail, naming the IPv4 file.
        if (!root.readFile(file, text)) continue;
        sources.push_back(file);
        // The file name is what tells the families apart: user6.rules ends in "6.rules",
        // user.rules does not.
        const bool ipv6 = endsWith(file, "6.rules");
        for (const auto& line : splitLines(text)) {
            if (!startsWith(line, kUfwTupleMarker)) continue;
            const std::vector<std::string> fields = splitFields(line.substr(std::char_traits<char>::length(kUfwTupleMarker)));
            if (fields.size() >= kUfwTupleFields) rules.add(ufwRuleJson(fields, ipv6));
        }
    }
    if (sources.empty()) return unreadable(response, root, kUfwRuleFiles[0]);
    ZuJson result;
    result.put(key::kSources, jsonTexts(sources));
    result.put(key::kRules, std::move(rules));
    return answerResult(response, std::move(result));
}

std::int32_t readers::firewalldState(const SystemRoot& root, const Product&, ZuJson& response) {
    const UnitState unit = readUnitState(root, kFirewalldUnit);
    // Only the daemon's state needs the process table: a firewall whose unit is not
    // enabled is off whatever runs now.
    const ProcessState daemon = processState(root, *readProcesses(root), {kFirewalldProcess});
    ZuJson result;
    // With the unit enabled, the answer follows the daemon, and knownFlag also receives whether
    // its state could be determined at all.
    result.put(kFirewallEnabledKey, unit.enabled() ? knownFlag(daemon.known(), daemon.runs()) : ZuJson(false));
    result.put(key::kUnit, unitAnswer(unit));
    result.put(key::kRunning, knownFlag(daemon.known(), daemon.runs()));
    putUnknown(result, daemon);
    result.put(key::kDefaultZone, jsonText(firewalldDefaultZone(root)));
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
    ZuJson result;
    // nftables filters in the kernel and has no daemon to look for, so the unit's own state
    // decides: it must be both enabled and active.
    result.put(kFirewallEnabledKey, ZuJson(unit.enabled() && unit.active));
    result.put(key::kUnit, unitAnswer(unit));
    result.put(key::kSource, jsonText(kNftablesConf));
    // Tells only that the file exists, not that it holds rules or was loaded.
    result.put(L"configured", ZuJson(root.isRegularFile(kNftablesConf)));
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
