// The static database of method records, with the API script's "method_names" overrides.
#include "zu/zu_static_db.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "zu/zu_json.h"
#include "zu_api_request.h"

namespace ZuStaticDb {
namespace {

constexpr const wchar_t* kScriptMethodNames = L"method_names";
constexpr const wchar_t* kOverrideDescription = L"A method named by the API script";

// The rows are not in order of id (1003 comes after 2000), so a lookup must scan them and cannot
// use a binary search. Each id stands here once; with a repeated id the scan would give the first
// row.
const MethodRecord kMethods[] = {
    {L"DetectProducts", 0, L"Detects the installed products and their method lists"},
    {L"GetOperatingSystem", 1, L"Reports the operating system's name, version and language"},
    {L"GetDeviceIdentity", 4, L"Reports the identity of the device"},
    {L"GetUser", 6, L"Reports the current user"},
    {L"GetVirtualization", 30006, L"Reports whether the machine runs virtualised"},
    {L"GetProductVersion", 100, L"Reports the product's version"},
    {L"GetInstallLocation", 101, L"Reports where the product is installed"},
    {L"GetRunningState", 104, L"Reports whether the product is running"},
    {L"GetEnabledState", 105, L"Reports whether the product is enabled"},
    {L"GetVendorInfo", 108, L"Reports the product's vendor"},
    {L"GetProtectionState", 1000, L"Reports whether the product's real-time protection is on"},
    {L"GetDefinitionsState", 1001, L"Reports the state of the product's definitions"},
    {L"GetLastScanTime", 1002, L"Reports when the product last scanned"},
    {L"GetFirewallState", 1004, L"Reports whether the firewall is on"},
    {L"GetFirewallRules", 1007, L"Lists the firewall's rules"},
    {L"GetServiceUnit", 1008, L"Reports the product's service unit"},
    {L"GetConfigFiles", 1009, L"Lists the product's configuration files"},
    {L"GetLogLocation", 1010, L"Reports where the product writes its logs"},
    {L"GetUpdateSettings", 1011, L"Reports the product's update settings"},
    {L"GetEncryptionState", 1012, L"Reports the state of disk encryption"},
    {L"GetPolicyMode", 1017, L"Reports the product's policy mode"},
    {L"GetListeningPorts", 1022, L"Lists the product's listening ports"},
    {L"GetProductDetails", 2000, L"Reports the product's details"},
    {L"GetThreatHistory", 1003, L"Lists the threats the product found"},
    {L"GetQuarantine", 1005, L"Lists the items the product quarantined"},
    {L"GetScanSchedule", 1006, L"Reports the product's scan schedule"},
    {L"GetBannedHosts", 1013, L"Lists the hosts the product banned"},
    {L"GetAuditRules", 1023, L"Lists the audit rules in effect"},
};

const MethodRecord* builtInRecord(std::int32_t id) {
    for (const MethodRecord& record : kMethods) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

// Records made for overridden names. Each (id, name) is made once and kept until the
// process ends, so that callers may hold the pointers; map nodes never move.
class OverridePool {
public:
    // Gives the same pointer for the same id and name on every call. Another name for the id makes
    // another record and leaves the earlier one as it was. The lock covers the filling too, so no
    // thread gets a record that is still empty.
    const MethodRecord* intern(std::int32_t id, const std::wstring& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = records_.find({id, name});
        if (found == records_.end()) {
            found = records_.emplace(std::make_pair(id, name), MethodRecord{}).first;
            const MethodRecord* builtIn = builtInRecord(id);
            // The node must exist before this line, because the record's name points into the
            // node's own key and not into the caller's string. With id 1004 the description is the
            // built-in one for the firewall state; an id without a built-in record gets the
            // general text.
            found->second = MethodRecord{found->first.second.c_str(), id,
                                         builtIn ? builtIn->description : kOverrideDescription};
        }
        return &found->second;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::int32_t, std::wstring>, MethodRecord> records_;
};

OverridePool& overrides() {
    static OverridePool* const pool = new OverridePool;  // never freed, see above
    return *pool;
}

}  // namespace

// Looks the id up in the script in decimal, so 1004 is the member "1004" of "method_names". A
// string there renames the method, or names one that has no built-in record; a null hides the
// method even if it is built in. No member, or one of another kind such as a number, leaves the
// built-in record, which is null for an unknown id.
const MethodRecord* Method::getMethod(std::int32_t id) {
    // The reference holds only until this thread's next script lookup, so nothing below may make
    // one before it is done with names and name.
    const ZuApiScript& script = zuApiRequestScript();
    const ZuJson* names = script.entry(kScriptMethodNames);
    const ZuJson* name = nullptr;
    if (names != nullptr) name = names->member(std::to_wstring(id).c_str());
    if (name != nullptr) {
        if (name->isType(JSON_NULL_TYPE)) return nullptr;
        if (name->isType(JSON_STRING_TYPE)) return overrides().intern(id, name->toText());
    }
    return builtInRecord(id);
}

}  // namespace ZuStaticDb
