// The API scripts: the script document with the indexes of its lists, and the script that
// the setting "api_script" names, read as the file is now. Which script answers a call is
// the framework API's business (zu_api_request.h in zuapi/).
//
// The file is read as UTF-8 JSON; a file that cannot be read or is not a JSON object
// makes the script faulty, and every API call it answers then fails naming the file. A
// read file is kept, for every thread, while its identity, modification time and size
// stay the same, so that reading it "as it is now" costs one stat() and no lock; a file
// rewritten in place with the same size within one tick of the file system's clock
// shows as unchanged.
//
// The script is one object; every member is optional:
//   "setup":        {"rc": N, "response": document} or {"rc": N, "text": raw text}: the
//                   answer of zu_api_setup; neither: no text. Absent: answered live.
//   "register":     {"rc": N}: what ZuSelfProtection::registerModule returns.
//   "methods":      [{"method": id, "signature": id, "rc": N, "response"/"text": ...}]:
//                   the first entry matching the request answers it.
//   "unmatched":    {"rc": N, "response"/"text": ...}: the answer when no entry matches;
//                   absent: ZU_API_E_UNANSWERED.
//   "defaults":     [{"method": id, "signature": id, "params": document}]: what
//                   DiagnoseParamHandler::getParams gives.
//   "method_names": {"100": "name", "42": null}: names of ZuStaticDb records; null
//                   removes the id.
// "rc" defaults to 0; "text" wins over "response" when an entry gives both.
//
// Threads: any thread may call any function. A script document is shared read-only
// between the threads that use it.
//
// Cost: an answer is found through an index of the "methods" and "defaults" entries built
// once per script, so it does not depend on the script's size; entries are handed out by
// reference, never copied. Checking an unchanged file costs one stat() and no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "zu/zu_json.h"

// The first entry of a "methods" or "defaults" list that answers each method and
// signature (see zuScriptEntryMatches).
class ZuScriptEntryIndex {
public:
    ZuScriptEntryIndex() = default;
    explicit ZuScriptEntryIndex(const ZuJson& entries);
    // The position of the first matching entry, or -1.
    std::int64_t find(std::int32_t method, std::int32_t signature) const;

private:
    static std::uint64_t key(std::int32_t method, std::int32_t signature);
    std::unordered_map<std::uint64_t, std::size_t> bySignature_;  // entries that give one
    std::unordered_map<std::int32_t, std::size_t> anySignature_;  // entries that give none
};

// A script document with the indexes of its lists; built once, then only read.
struct ZuScriptData {
    explicit ZuScriptData(ZuJson script);
    ZuJson document;
    ZuScriptEntryIndex methods;
    ZuScriptEntryIndex defaults;
};

struct ZuApiScript {
    enum class State { none, ready, faulty };
    State state = State::none;
    std::shared_ptr<const ZuScriptData> data;  // ready: the script object
    std::wstring fault;                        // faulty: what is wrong, naming the file

    // The script's member key when it is an object, else null (also when there is no
    // script or it is faulty). Valid while this ZuApiScript lives.
    const ZuJson* entry(const wchar_t* key) const;
    // The first "methods" (or "defaults") entry answering the method and signature, or
    // null; a request without a method (nullopt) matches none.
    const ZuJson* method(std::optional<std::int32_t> method, std::int32_t signature) const;
    const ZuJson* defaults(std::int32_t method, std::int32_t signature) const;
};

// The script that the setting "api_script" names, as the file is now; none (State::none)
// when the setting is not set.
ZuApiScript zuScriptFromSettings();

// Whether a "methods" or "defaults" entry answers the given method and signature: its
// "method" is the method, and its "signature", when it gives one, is the signature. A
// request without a method (nullopt) matches no entry.
bool zuScriptEntryMatches(const ZuJson& entry, std::optional<std::int32_t> method,
                          std::int32_t signature);
