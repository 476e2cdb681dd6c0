// auditd: the audit rules the system loads.
#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kAuditRulesDirectory = "/etc/audit/rules.d";
constexpr const char* kAuditRulesFile = "/etc/audit/audit.rules";

}  // namespace

// The *.rules files of the directory come first; the single audit.rules is listed only when that
// search finds nothing, so one answer never mixes the two sources. When neither is there, the
// error names both host paths.
std::int32_t readers::auditRules(const SystemRoot& root, const Product&, ZuJson& response) {
    std::vector<std::string> files = matchingEntries(root, kAuditRulesDirectory, "*.rules");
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
            // Trimming before the tests drops indented comments and blank lines too: "  # note"
            // goes, while "  -w /etc/passwd -p wa" is kept without its indent. The empty test must
            // stay ahead of line[0]. A file with nothing but comments still gets its entry, with
            // no rules.
            const std::string line = trim(raw);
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

}  // namespace zu_live
