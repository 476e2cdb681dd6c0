// Fail2Ban: the addresses banned now, replayed from its log.
#include <algorithm>

#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kFail2banLog = "/var/log/fail2ban.log";
constexpr const char* kNoticeMarker = " NOTICE ";

}  // namespace

// Replays "[jail] Ban ADDRESS", "[jail] Restore Ban ADDRESS" and "[jail] Unban ADDRESS"
// notices in log order; what is left banned is banned now, as far as the log (its last
// kMaxFileBytes) tells.
std::int32_t readers::fail2banBanned(const SystemRoot& root, const Product&, ZuJson& response) {
    std::string text;
    if (!root.readFile(kFail2banLog, text, kMaxFileBytes, true)) return unreadable(response, root, kFail2banLog);
    std::vector<std::pair<std::string, std::vector<std::string>>> jails;
    // Finds a jail's list by linear search, adding an empty one at first sight, so jails come out
    // in the order the log names them. The reference holds only until the next call, since
    // emplace_back may move the elements; the loop fetches it anew for each notice.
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
        // For "NOTICE  [sshd] Ban ADDRESS" the marker takes one space after the word and trim the
        // rest, so close is 5, the jail is substr(1, 4) = "sshd" and words are "Ban" and
        // "ADDRESS".
        const std::string message = trim(line.substr(notice + std::char_traits<char>::length(kNoticeMarker)));
        const std::size_t close = message.find(']');
        if (message.empty() || message[0] != '[' || close == std::string::npos) continue;
        std::vector<std::string> words = splitFields(message.substr(close + 1));
        // Dropping "Restore" leaves "Ban ADDRESS", so a restored ban goes through the same path as
        // a new one.
        if (!words.empty() && words[0] == "Restore") words.erase(words.begin());
        if (words.size() < 2 || (words[0] != "Ban" && words[0] != "Unban")) continue;
        std::vector<std::string>& banned = jailNamed(message.substr(1, close - 1));
        const auto found = std::find(banned.begin(), banned.end(), words[1]);
        // A repeated ban is not added twice, so a single Unban clears it. push_back may invalidate
        // found, but the next line then fails on words[0] before using it.
        if (words[0] == "Ban" && found == banned.end()) banned.push_back(words[1]);
        if (words[0] == "Unban" && found != banned.end()) banned.erase(found);
    }
    ZuJson jailsJson = ZuJson::emptyArray();
    // A jail whose bans were all lifted is still listed, with an empty array.
    for (const auto& jail : jails) {
        ZuJson entry;
        entry.put(L"jail", jsonText(jail.first));
        entry.put(L"banned", jsonTexts(jail.second));
        jailsJson.add(std::move(entry));
    }
    ZuJson result;
    result.put(key::kSource, jsonText(kFail2banLog));
    result.put(L"jails", std::move(jailsJson));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
