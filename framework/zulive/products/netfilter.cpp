/*
 * Gets the kernel's nftables ruleset as JSON, turns it into tables of chains whose rules are plain
 * verdict text, and judges whether such tables turn incoming packets away. readKernelRuleset
 * drives the reading: it notes the legacy tables, has listRuleset fetch the JSON through
 * libnftables, and hands that to parseRulesetJson. The judging functions work on the tables alone,
 * so they serve rules taken from a configuration file as well as the kernel's. The loaded library
 * is kept for the life of the process, and a mutex lets one listing run at a time.
 */
#include "products/netfilter.h"

#include <dlfcn.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "zu/zu_json.h"
#include "zu_live_root.h"
#include "zu_live_text.h"

#ifdef ZU_LIVE_HAVE_NFTABLES
#include <nftables/libnftables.h>
#endif

namespace zu_live {

namespace {

constexpr const char* kInputHook = "input";
constexpr const char* kDropPolicy = "drop";
// Tables of other families, such as arp, bridge or netdev, are passed over by dropsIncoming even
// when they hold a chain hooked at input.
constexpr const char* kFilterFamilies[] = {"ip", "ip6", "inet"};
constexpr const char* kDropVerdicts[] = {"drop", "reject"};
// Both are followed alike: they differ in where evaluation returns to, which does not matter for
// whether a drop can be reached.
constexpr const char* kJumpVerdicts[] = {"jump", "goto"};

template <std::size_t N>
bool oneOf(const std::string& word, const char* const (&words)[N]) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// A rule's words without the punctuation that sticks to them in a verdict map
// ("22 : drop," "drop }"); a quoted text is no word of the rule.
std::vector<std::string> ruleWords(const std::string& rule) {
    std::vector<std::string> words;
    for (std::string word : splitFields(rule)) {
        // Only the last characters and the opening braces are stripped, so "{22" becomes "22" and
        // "drop;" becomes "drop", while a lone "}" becomes empty and is left out.
        if (word.empty() || word[0] == '"') continue;
        while (!word.empty() && (word.back() == ',' || word.back() == ';' || word.back() == '}')) word.pop_back();
        while (!word.empty() && word.front() == '{') word.erase(0, 1);
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

// The pointer points into the table's own vector, so it holds only while the chains are not added
// to or removed. Null means that no chain has the name.
const NftChain* findChain(const NftTable& table, const std::string& name) {
    for (const auto& chain : table.chains) {
        if (chain.name == name) return &chain;
    }
    return nullptr;
}

// Searches depth first through jumps within one table. A chain already in visited is either still
// being searched, which is a loop, or was searched without finding a drop, so answering false for
// it loses nothing: the first drop found ends the whole search.
bool chainDrops(const NftTable& table, const NftChain& chain, std::set<std::string>& visited) {
    if (!visited.insert(chain.name).second) return false;
    for (const auto& rule : chain.rules) {
        const std::vector<std::string> words = ruleWords(rule);
        for (std::size_t i = 0; i < words.size(); ++i) {
            // A verdict counts whatever conditions stand before it: "tcp dport 23 drop" gives the
            // words tcp, dport, 23, drop, and the fourth makes the chain one that drops.
            if (oneOf(words[i], kDropVerdicts)) return true;
            if (oneOf(words[i], kJumpVerdicts) && i + 1 < words.size()) {
                // The word after the verdict is the target's name. A name that the table does not
                // hold is skipped, and the search goes on with the next word.
                const NftChain* target = findChain(table, words[i + 1]);
                if (target != nullptr && chainDrops(table, *target, visited)) return true;
            }
        }
    }
    return false;
}

}  // namespace

bool dropsIncoming(const std::vector<NftTable>& tables) {
    for (const auto& table : tables) {
        if (!oneOf(table.family, kFilterFamilies)) continue;
        for (const auto& chain : table.chains) {
            if (chain.hook != kInputHook) continue;
            std::set<std::string> visited;
            // The policy is tested first, so the rules are walked only for a chain whose policy is
            // not drop.
            if (chain.policy == kDropPolicy || chainDrops(table, chain, visited)) return true;
        }
    }
    return false;
}

bool hasChain(const std::vector<NftTable>& tables, const std::string& chain) {
    return std::any_of(tables.begin(), tables.end(),
                       [&](const NftTable& table) { return findChain(table, chain) != nullptr; });
}

bool hasTable(const std::vector<NftTable>& tables, const std::string& name) {
    return std::any_of(tables.begin(), tables.end(), [&](const NftTable& table) { return table.name == name; });
}

namespace {

// A missing key and a value that is not a string both give "", which is how a regular chain ends
// up with an empty hook and policy.
std::string textOf(const ZuJson& object, const wchar_t* key) {
    const ZuJson* value = object.member(key);
    return value != nullptr && value->isType(JSON_STRING_TYPE) ? toUtf8(value->toText()) : std::string();
}

// The verdicts of a rule's expressions, wherever they stand in them (a verdict map holds
// them as its values).
void collectVerdicts(const ZuJson& value, std::vector<std::string>& verdicts) {
    if (value.isType(JSON_ARRAY_TYPE)) {
        for (std::size_t i = 0; i < value.size(); ++i) collectVerdicts(value[i], verdicts);
        return;
    }
    if (!value.isType(JSON_OBJECT_TYPE)) return;
    for (const auto& key : value.keys()) {
        const std::string name = toUtf8(key);
        const ZuJson& member = *value.member(key.c_str());
        if (name == "drop" || name == "reject" || name == "accept") {
            verdicts.push_back(name);
        } else if (oneOf(name, kJumpVerdicts) && member.isType(JSON_OBJECT_TYPE)) {
            verdicts.push_back(name + " " + textOf(member, L"target"));
        } else {
            collectVerdicts(member, verdicts);
        }
    }
}

// Finds the table or adds an empty one. Family and name are compared together, since ip and inet
// may each have a table called "filter". The pointer is good only until the next table is added,
// so callers use it at once and do not keep it.
NftTable* tableOf(std::vector<NftTable>& tables, const std::string& family, const std::string& name) {
    for (auto& table : tables) {
        if (table.family == family && table.name == name) return &table;
    }
    tables.push_back({family, name, {}});
    return &tables.back();
}

}  // namespace

bool parseRulesetJson(const std::string& json, std::vector<NftTable>& tables, std::string& fault) {
    ZuJson document;
    if (ZuJsonFactory::createFromUtf8(json, document) != ZU_JSON_OK) {
        fault = "the ruleset is not JSON";
        return false;
    }
    const ZuJson* items = document.member(L"nftables");
    if (items == nullptr || !items->isType(JSON_ARRAY_TYPE)) {
        fault = "the ruleset has no \"nftables\" list";
        return false;
    }
    // Cleared only once the document has proved to be a ruleset, so a failed parse leaves the
    // caller's tables as they were.
    tables.clear();
    for (std::size_t i = 0; i < items->size(); ++i) {
        const ZuJson& item = (*items)[i];
        // Items that are no table, chain or rule, such as the metainfo entry or a set, match none
        // of the branches and are ignored.
        if (const ZuJson* table = item.member(L"table")) {
            tableOf(tables, textOf(*table, L"family"), textOf(*table, L"name"));
        } else if (const ZuJson* chain = item.member(L"chain")) {
            NftTable* owner = tableOf(tables, textOf(*chain, L"family"), textOf(*chain, L"table"));
            owner->chains.push_back({textOf(*chain, L"name"), textOf(*chain, L"hook"), textOf(*chain, L"policy"), {}});
        } else if (const ZuJson* rule = item.member(L"rule")) {
            NftTable* owner = tableOf(tables, textOf(*rule, L"family"), textOf(*rule, L"table"));
            const std::string chainName = textOf(*rule, L"chain");
            auto owning = std::find_if(owner->chains.begin(), owner->chains.end(),
                                       [&](const NftChain& each) { return each.name == chainName; });
            // A rule whose chain has not been listed yet still needs a home, so a chain without
            // hook or policy is made for it. The iterator is taken anew because push_back may have
            // moved the elements.
            if (owning == owner->chains.end()) {
                owner->chains.push_back({chainName, std::string(), std::string(), {}});
                owning = owner->chains.end() - 1;
            }
            std::vector<std::string> verdicts;
            if (const ZuJson* expressions = rule->member(L"expr")) collectVerdicts(*expressions, verdicts);
            std::string text;
            // Joined with spaces so that chainDrops can split the text again: "jump web" and
            // "drop" become "jump web drop". A rule without a verdict, such as a bare counter,
            // stays in the list as "".
            for (const auto& verdict : verdicts) text += (text.empty() ? "" : " ") + verdict;
            owning->rules.push_back(text);
        }
    }
    return true;
}

namespace {

// More than this much JSON is not taken for a ruleset this reader judges.
constexpr std::size_t kMaxRulesetBytes = 16u << 20;
struct LegacyTables {
    const char* file;
    const char* tool;
};
constexpr LegacyTables kLegacyTables[] = {{"/proc/net/ip_tables_names", "iptables"},
                                          {"/proc/net/ip6_tables_names", "ip6tables"}};

#ifdef ZU_LIVE_HAVE_NFTABLES

// libnftables' functions, loaded once and kept: the library holds no state between
// contexts, and a context is made for each read.
struct Nftables {
    // Taking the types from the library's header keeps each pointer in step with its declaration,
    // and decltype does not itself call for linking against the library.
    decltype(&nft_ctx_new) ctxNew = nullptr;
    decltype(&nft_ctx_free) ctxFree = nullptr;
    decltype(&nft_ctx_output_set_flags) setOutputFlags = nullptr;
    decltype(&nft_ctx_buffer_output) bufferOutput = nullptr;
    decltype(&nft_ctx_buffer_error) bufferError = nullptr;
    decltype(&nft_ctx_get_output_buffer) outputBuffer = nullptr;
    decltype(&nft_ctx_get_error_buffer) errorBuffer = nullptr;
    decltype(&nft_run_cmd_from_buffer) run = nullptr;
    // Empty only when every pointer above is set, so it must be checked before any of them is
    // called.
    std::string fault;
};

template <typename Function>
bool loadSymbol(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The static is initialised once even when several threads arrive together. A failure is kept as
// well: later calls get the same fault and do not try to load again. The handle is left open, as
// closing it could unmap the functions.
const Nftables& nftables() {
    static const Nftables loaded = [] {
        Nftables library;
        // RTLD_NOW resolves the library's undefined functions here, so an unresolved one shows up
        // as a load failure rather than in the middle of a later call.
        void* handle = dlopen(ZU_LIVE_LIBNFTABLES_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            library.fault = std::string("libnftables could not be loaded: ") + (why != nullptr ? why : "");
            return library;
        }
        if (!loadSymbol(handle, "nft_ctx_new", library.ctxNew) || !loadSymbol(handle, "nft_ctx_free", library.ctxFree) ||
            !loadSymbol(handle, "nft_ctx_output_set_flags", library.setOutputFlags) ||
            !loadSymbol(handle, "nft_ctx_buffer_output", library.bufferOutput) ||
            !loadSymbol(handle, "nft_ctx_buffer_error", library.bufferError) ||
            !loadSymbol(handle, "nft_ctx_get_output_buffer", library.outputBuffer) ||
            !loadSymbol(handle, "nft_ctx_get_error_buffer", library.errorBuffer) ||
            !loadSymbol(handle, "nft_run_cmd_from_buffer", library.run)) {
            library.fault = "libnftables lacks a function this reader calls";
        }
        return library;
    }();
    return loaded;
}

// Whether a netfilter netlink socket opens and binds, as libnftables opens its own. The
// library ends the whole process (exit status 3, "Unable to initialize Netlink socket") when
// it cannot: where the socket family is refused (a seccomp filter, systemd's
// RestrictAddressFamilies=) or no descriptor is left, the reader must not call it.
bool netlinkOpens(std::string& fault) {
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (socket < 0) {
        fault = std::string("no netfilter netlink socket: ") + std::strerror(errno);
        return false;
    }
    // The port id stays zero, which lets the kernel pick a free one.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The message is built before the socket is closed, because close may overwrite errno.
    if (!bound) fault = std::string("the netfilter netlink socket does not bind: ") + std::strerror(errno);
    ::close(socket);
    return bound;
}

// One listing at a time: libnftables shares the netfilter libraries' state between its
// contexts.
std::mutex g_listing;

bool listRuleset(std::string& json, std::string& fault) {
    const std::lock_guard<std::mutex> lock(g_listing);
    const Nftables& library = nftables();
    if (!library.fault.empty()) {
        fault = library.fault;
        return false;
    }
    if (!netlinkOpens(fault)) return false;
    nft_ctx* context = library.ctxNew(NFT_CTX_DEFAULT);
    if (context == nullptr) {
        fault = "libnftables made no context";
        return false;
    }
    library.setOutputFlags(context, NFT_CTX_OUTPUT_JSON);
    // Without the two buffers the library would print the listing and its errors to the process's
    // own stdout and stderr.
    library.bufferOutput(context);
    library.bufferError(context);
    const bool listed = library.run(context, "list ruleset") == 0;
    const char* output = library.outputBuffer(context);
    const char* error = library.errorBuffer(context);
    if (listed && output != nullptr) {
        // The buffer belongs to the context, so its text is copied before ctxFree releases it. The
        // return value below only compares the pointer with null.
        json = output;
    } else {
        fault = "nft list ruleset failed: " + trim(error != nullptr ? error : "");
    }
    library.ctxFree(context);
    return listed && output != nullptr;
}

#else

// Same signature as the version above, so readKernelRuleset needs no condition of its own: it
// returns this fault, with the legacy tables still filled in.
bool listRuleset(std::string&, std::string& fault) {
    fault = "this build has no nftables library";
    return false;
}

#endif

std::vector<std::string> legacyTables() {
    const SystemRoot host("/");
    std::vector<std::string> names;
    for (const auto& tables : kLegacyTables) {
        std::string text;
        // A file that cannot be read adds no names and raises no fault. A line "filter" in the
        // first file becomes "iptables filter".
        if (!host.readFile(tables.file, text, 4096)) continue;
        for (const auto& line : splitLines(text)) {
            if (!trim(line).empty()) names.push_back(std::string(tables.tool) + " " + trim(line));
        }
    }
    return names;
}

}  // namespace

KernelRuleset readKernelRuleset() {
    KernelRuleset ruleset;
    // Gathered before the listing, so the names reach the caller even when the ruleset itself
    // cannot be read.
    ruleset.legacyTables = legacyTables();
    std::string json;
    if (!listRuleset(json, ruleset.fault)) return ruleset;
    // An empty ruleset lists nothing at all.
    if (trim(json).empty()) json = "{\"nftables\": []}";
    if (json.size() > kMaxRulesetBytes) {
        ruleset.fault = "the ruleset is larger than " + std::to_string(kMaxRulesetBytes) + " bytes";
        return ruleset;
    }
    // The one place where read can become true; every earlier return leaves it false with the
    // fault set.
    ruleset.read = parseRulesetJson(json, ruleset.tables, ruleset.fault);
    return ruleset;
}

}  // namespace zu_live
