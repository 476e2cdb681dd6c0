// Commercial and hardening agents: the readers of facts particular to one agent.
//
// - Microsoft Defender for Endpoint is onboarded to its organisation while its onboarding
//   file /etc/opt/microsoft/mdatp/mdatp_onboard.json is there.
// - The Wazuh agent keeps the state of its connection to its manager in
//   /var/ossec/var/run/wazuh-agentd.state, shell-style lines status='pending' |
//   'connected' | 'disconnected', last_keepalive='...' and last_ack='...'.
//
// Both answer the protection method: the catalog's process rule (one of the agent's
// protection processes runs) decides "protected", and the agent's own state stands beside
// it, since an agent that runs but was never onboarded, or lost its manager, reports to
// no one.
#include <map>
#include <string>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kMdatpOnboardingFile = "/etc/opt/microsoft/mdatp/mdatp_onboard.json";

constexpr const char* kWazuhStateFile = "/var/ossec/var/run/wazuh-agentd.state";
constexpr const char* kWazuhStatusKey = "status";
constexpr const char* kWazuhStateKeys[] = {kWazuhStatusKey, "last_keepalive", "last_ack"};
constexpr const char* kWazuhConnected = "connected";

// {"source", "readable"[, "connected", "status", "last_keepalive", "last_ack"]}; a key the
// file lacks reads "".
ZuJson wazuhConnection(const SystemRoot& root) {
    ZuJson connection;
    connection.put(key::kSource, jsonText(kWazuhStateFile));
    std::string text;
    const bool readable = root.readFile(kWazuhStateFile, text);
    connection.put(L"readable", ZuJson(readable));
    if (!readable) return connection;
    const std::map<std::string, std::string> state = parseAssignments(text);
    connection.put(L"connected", ZuJson(valueOr(state, kWazuhStatusKey) == kWazuhConnected));
    for (const char* name : kWazuhStateKeys) connection.put(toWide(name).c_str(), jsonText(valueOr(state, name)));
    return connection;
}

}  // namespace

std::int32_t readers::mdatpProtection(const SystemRoot& root, const Product& product, ZuJson& response) {
    const std::int32_t code = protectionState(root, product, response);
    if (code < 0) return code;
    response.dotPut(L"result.onboarded", ZuJson(root.isRegularFile(kMdatpOnboardingFile)));
    response.dotPut(L"result.onboarding_file", jsonText(kMdatpOnboardingFile));
    return code;
}

std::int32_t readers::wazuhProtection(const SystemRoot& root, const Product& product, ZuJson& response) {
    const std::int32_t code = protectionState(root, product, response);
    if (code < 0) return code;
    response.dotPut(L"result.connection", wazuhConnection(root));
    return code;
}

}  // namespace zu_live
