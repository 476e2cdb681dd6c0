#include "zucollect_summary.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zu/zu_static_db.h"
#include "zucollect_report_keys.h"
#include "zucollect_text.h"

namespace {

constexpr const char* kNone = "-";
constexpr const char* kNotApplicable = "n/a";
// A fact whose method failed, or that its answer could not tell.
constexpr const char* kUnreadable = "could not read";

constexpr const char* kGreen = "\033[32m";
constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kMagenta = "\033[35m";
constexpr const char* kBold = "\033[1m";
constexpr const char* kReset = "\033[0m";

// One cell of text with the colour it gets on a terminal (none: nullptr). Widths count
// the text only.
struct Cell {
    std::string text;
    const char* colour = nullptr;
};

// A yes/no state whose "on" reading is the one that protects.
Cell stateCell(const std::string& onText, const std::string& offText, bool on) {
    return Cell{on ? onText : offText, on ? kGreen : kRed};
}

std::string paint(const Cell& cell, bool colour) {
    if (!colour || cell.colour == nullptr) {
        return cell.text;
    }
    return cell.colour + cell.text + kReset;
}

// Display columns of a UTF-8 text, counting each character as one column (the texts here
// are names and versions, mostly ASCII).
std::size_t columns(const std::string& text) {
    std::size_t count = 0;
    for (const unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// A text of the report as it may go to a terminal (an escape sequence in a package's
// version, say, is shown, not acted on).
std::string utf8(const std::wstring& text) {
    return zcForTerminal(zcWideToUtf8Lossy(text));
}

// A value as a person reads it: texts as they are, numbers in decimal, booleans as yes or
// no, nothing as "-", anything else as its JSON text.
std::string valueText(const ZuJson& value) {
    switch (value.getType()) {
    case JSON_STRING_TYPE: return value.toText().empty() ? kNone : utf8(value.toText());
    case JSON_INT_TYPE: return std::to_string(value.toInt64());
    case JSON_BOOL_TYPE: return value.toBool() ? "yes" : "no";
    case JSON_NULL_TYPE: return kNone;
    default: return utf8(value.toString());
    }
}

ZuJson member(const ZuJson& document, const std::wstring& path) {
    ZuJson value;
    document.dotGet(path, value);
    return value;
}

// ---------------------------------------------------------------------------------------
// The system facts.

std::string virtualizationText(const ZuJson& systemInfo) {
    ZuJson virtualization;
    if (systemInfo.get(kKeyVirtualization, virtualization) != ZU_JSON_OK) {
        return kUnreadable;
    }
    if (!member(virtualization, kKeyIsVirtual).toBool()) {
        return "none";
    }
    const ZuJson type = member(virtualization, kPathVirtualizationType);
    const ZuJson technology = member(virtualization, kPathVirtualizationTechnology);
    if (type.isType(JSON_NULL_TYPE) && technology.isType(JSON_NULL_TYPE)) {
        return "yes";
    }
    return valueText(type) + " (" + valueText(technology) + ")";
}

// A text that is empty only when its method failed (the device identity, the user name).
std::string failedWhenEmpty(const ZuJson& value) {
    return value.isType(JSON_STRING_TYPE) && value.toText().empty() ? kUnreadable : valueText(value);
}

std::vector<std::pair<std::string, std::string>> systemFacts(const ZuJson& systemInfo) {
    std::vector<std::pair<std::string, std::string>> facts = {
        {"Device identity", failedWhenEmpty(member(systemInfo, kKeyDeviceIdentity))},
        {"User", failedWhenEmpty(member(systemInfo, kKeyUsername))},
        {"Domain", valueText(member(systemInfo, kKeyDomain))},
        {"Protected", valueText(member(systemInfo, kKeyProtected))},
        {"Virtualization", virtualizationText(systemInfo)},
    };
    ZuJson os;
    if (systemInfo.get(kKeyOs, os) != ZU_JSON_OK) {
        facts.emplace_back("Operating system", kUnreadable);
        return facts;
    }
    std::string system = valueText(member(os, kKeyOsName));
    const ZuJson version = member(os, kKeyOsVersion);
    if (!version.isType(JSON_NULL_TYPE)) {
        system += " " + valueText(version);
    }
    facts.emplace_back("Operating system", system);
    facts.emplace_back("OS type", valueText(member(os, kKeyOsType)));
    facts.emplace_back("Architecture", valueText(member(os, kKeyOsArchitecture)));
    facts.emplace_back("Computer type", valueText(member(os, kKeyOsComputerType)));
    facts.emplace_back("Language", valueText(member(os, kKeyOsLanguage)));
    return facts;
}

// Names right-aligned on the colon, as hostnamectl prints them.
std::string factLines(const std::vector<std::pair<std::string, std::string>>& facts,
                      bool colour) {
    std::size_t width = 0;
    for (const auto& fact : facts) {
        width = std::max(width, fact.first.size());
    }
    std::string text;
    for (const auto& fact : facts) {
        text += std::string(width - fact.first.size(), ' ') + paint(Cell{fact.first, kBold}, colour) +
                ": " + fact.second + "\n";
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// The products.

// The product's answer to `methodId`, found by the method's name: none when the method did
// not run for the product, an error answer (could not be read), or its "result".
struct Answer {
    bool failed = false;
    std::optional<ZuJson> result;

    bool ran() const { return failed || result.has_value(); }
};

Answer methodAnswer(const ZuJson& methods, std::int32_t methodId) {
    const ZuStaticDb::MethodRecord* record = ZuStaticDb::Method::getMethod(methodId);
    if (record == nullptr || record->name == nullptr) {
        return Answer{};
    }
    for (unsigned long index = 0; index < methods.size(); ++index) {
        std::wstring name;
        methods[index].get(kKeyMethodName, name);
        if (name == record->name) {
            ZuJson result;
            if (methods[index].get(kKeyResult, result) != ZU_JSON_OK) {
                return Answer{methods[index].contains(kKeyError), std::nullopt};
            }
            return Answer{false, result};
        }
    }
    return Answer{};
}

// Whether the member `key` of an answer could not be read: the method failed, or the member
// is null with "unknown" beside it.
bool unreadableMember(const Answer& answer, const wchar_t* key) {
    return answer.failed ||
           (answer.result && member(*answer.result, key).isType(JSON_NULL_TYPE) &&
            answer.result->contains(key) && answer.result->contains(kKeyUnknown));
}

// A boolean member of a method's result as a state cell; "-" when the method did not run
// or did not say, "could not read" (prefixed with `fact` when given) when it could not
// tell.
Cell flagCell(const ZuJson& methods, std::int32_t methodId, const wchar_t* key,
              const std::string& onText, const std::string& offText, const char* fact = nullptr) {
    const Answer answer = methodAnswer(methods, methodId);
    if (unreadableMember(answer, key)) {
        return Cell{fact != nullptr ? std::string(fact) + ": " + kUnreadable : kUnreadable, kMagenta};
    }
    if (!answer.result) {
        return Cell{kNone};
    }
    const ZuJson flag = member(*answer.result, key);
    if (!flag.isType(JSON_BOOL_TYPE)) {
        return Cell{kNone};
    }
    return stateCell(onText, offText, flag.toBool());
}

// The age of the newest definitions: the smallest "age_days" of the answer itself or of
// its "databases".
std::optional<std::int64_t> definitionsAge(const ZuJson& result) {
    std::optional<std::int64_t> age;
    const auto consider = [&age](const ZuJson& value) {
        if (value.isType(JSON_INT_TYPE) && (!age || value.toInt64() < *age)) {
            age = value.toInt64();
        }
    };
    consider(member(result, kKeyAgeDays));
    const ZuJson databases = member(result, kKeyDatabases);
    for (unsigned long index = 0; index < databases.size(); ++index) {
        consider(member(databases[index], kKeyAgeDays));
    }
    return age;
}

// The facts operators check first, where the product's answers hold them: apt's pending
// updates, the kernel's restart and Secure Boot, access control, sshd's logins, the
// clock, the last run of automatic updates.
void addPostureStates(const ZuJson& methods, std::vector<Cell>& states) {
    const auto add = [&states](const Cell& cell) {
        if (cell.text != kNone) states.push_back(cell);
    };
    const Answer updates = methodAnswer(methods, kMethodUpdates);
    if (updates.result && updates.result->contains(kKeyPending)) {
        if (unreadableMember(updates, kKeyPending)) {
            states.push_back(Cell{std::string("pending updates: ") + kUnreadable, kMagenta});
        } else {
            const std::int64_t pending = member(*updates.result, kKeyPending).toInt64();
            const std::int64_t security = member(*updates.result, kKeySecurityPending).toInt64();
            states.push_back(Cell{std::to_string(pending) + " updates pending, " + std::to_string(security) + " security",
                                  security > 0 ? kRed : pending > 0 ? nullptr : kGreen});
        }
    } else if (updates.result && updates.result->contains(kKeyRestartNeeded)) {
        add(flagCell(methods, kMethodUpdates, kKeyRestartNeeded, "restart needed", "no restart needed", "restart"));
        if (!states.empty() && states.back().text == "restart needed") states.back().colour = kRed;
        if (!states.empty() && states.back().text == "no restart needed") states.back().colour = kGreen;
    } else if (updates.result && member(*updates.result, kKeyLastRun).isType(JSON_OBJECT_TYPE)) {
        const bool failed = member(*updates.result, std::wstring(kKeyLastRun) + L"." + kKeyFailed).toBool();
        states.push_back(stateCell("last run ok", "last run failed", !failed));
    }
    const Answer policy = methodAnswer(methods, kMethodPolicy);
    if (policy.result && policy.result->contains(kKeySecureBoot)) {
        add(flagCell(methods, kMethodPolicy, kKeySecureBoot, "Secure Boot on", "Secure Boot off", "Secure Boot"));
    } else {
        add(flagCell(methods, kMethodPolicy, kKeyEnforcing, "enforcing", "not enforcing", "access control"));
    }
    const Answer details = methodAnswer(methods, kMethodDetails);
    if (details.result && details.result->contains(kKeySshd)) {
        if (unreadableMember(details, kKeySshd)) {
            states.push_back(Cell{std::string("sshd settings: ") + kUnreadable, kMagenta});
        } else {
            const ZuJson settings = member(*details.result, std::wstring(kKeySshd) + L"." + kKeySettings);
            states.push_back(stateCell("no root login", "root login allowed",
                                       member(settings, L"permitrootlogin").toText() == L"no"));
            const bool passwords = member(settings, L"passwordauthentication").toText() == L"yes" ||
                                   member(settings, L"kbdinteractiveauthentication").toText() == L"yes";
            states.push_back(stateCell("no password login", "password login allowed", !passwords));
        }
    }
    if (details.result && details.result->contains(kKeyTime)) {
        const ZuJson synchronized = member(*details.result, std::wstring(kKeyTime) + L"." + kKeySynchronized);
        if (synchronized.isType(JSON_BOOL_TYPE)) {
            states.push_back(stateCell("clock synchronized", "clock not synchronized", synchronized.toBool()));
        }
    }
}

// The main protective state: each state the product's methods answered, in a fixed order.
std::vector<Cell> protectiveState(const ZuJson& methods) {
    std::vector<Cell> states;
    const auto add = [&states](const Cell& cell) {
        if (cell.text != kNone) {
            states.push_back(cell);
        }
    };
    add(flagCell(methods, kMethodProtection, kKeyProtectedState, "protection on", "protection off",
                 "protection"));
    add(flagCell(methods, kMethodFirewall, kKeyEnabled, "firewall on", "firewall off", "firewall"));
    const Answer definitions = methodAnswer(methods, kMethodDefinitions);
    const std::optional<std::int64_t> age =
        definitions.result ? definitionsAge(*definitions.result) : std::nullopt;
    if (age) {
        states.push_back(Cell{"definitions " + std::to_string(*age) + " days old"});
    } else if (definitions.ran()) {
        // An answer that gives no database's age tells nothing of the definitions.
        states.push_back(Cell{std::string("definitions: ") + kUnreadable, kMagenta});
    }
    add(flagCell(methods, kMethodEncryption, kKeyEncrypted, "encrypted", "not encrypted",
                 "encryption"));
    addPostureStates(methods, states);
    return states;
}

// Whether the product runs. One that has no process of its own to run (its answer watches
// no process names: a firewall's rules, a kernel policy, disk encryption) is neither
// running nor stopped: not applicable, and not marked as a fault.
Cell runningCell(const ZuJson& methods) {
    const Answer answer = methodAnswer(methods, kMethodRunning);
    if (answer.result) {
        const ZuJson watched = member(*answer.result, kKeyWatched);
        const ZuJson units = member(*answer.result, kKeyWatchedUnits);
        if (watched.isType(JSON_ARRAY_TYPE) && watched.size() == 0 && units.size() == 0 &&
            !member(*answer.result, kKeyRunning).isType(JSON_NULL_TYPE)) {
            return Cell{kNotApplicable};
        }
    }
    return flagCell(methods, kMethodRunning, kKeyRunning, "yes", "no");
}

using Row = std::vector<Cell>;

Row productRow(const ZuJson& product) {
    ZuJson methods;
    product.get(kKeyMethods, methods);
    Cell version{kNone};
    const Answer versionAnswer = methodAnswer(methods, kMethodVersion);
    if (unreadableMember(versionAnswer, kKeyVersion)) {
        version = Cell{kUnreadable, kMagenta};
    } else if (versionAnswer.result) {
        version.text = valueText(member(*versionAnswer.result, kKeyVersion));
    }
    Row row = {Cell{valueText(member(product, kKeySigName))}, version,
               runningCell(methods),
               flagCell(methods, kMethodEnabled, kKeyEnabled, "yes", "no")};
    const std::vector<Cell> states = protectiveState(methods);
    if (states.empty()) {
        row.push_back(Cell{kNone});
    }
    row.insert(row.end(), states.begin(), states.end());
    return row;
}

// Columns padded to their widest cell; the protective states, from the fifth cell on, are
// joined with commas.
std::string tableLines(const std::vector<Row>& rows, bool colour) {
    constexpr std::size_t kColumns = 4;
    std::vector<std::size_t> widths(kColumns, 0);
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < kColumns; ++column) {
            widths[column] = std::max(widths[column], columns(row[column].text));
        }
    }
    std::string text;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        const bool heading = index == 0;
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            Cell cell = row[column];
            if (heading) {
                cell.colour = kBold;
            }
            if (column < kColumns) {
                line += paint(cell, colour) +
                        std::string(widths[column] - columns(cell.text) + 2, ' ');
            } else {
                line += (column > kColumns ? ", " : "") + paint(cell, colour);
            }
        }
        text += line + "\n";
    }
    return text;
}

std::string productLines(const ZuJson& detected, bool colour) {
    if (detected.isType(JSON_OBJECT_TYPE)) {
        return "Product detection failed: " + valueText(member(detected, kPathErrorMessage)) +
               " (code " + valueText(member(detected, kPathErrorCode)) + ")\n";
    }
    if (detected.size() == 0) {
        return "No product detected.\n";
    }
    std::vector<Row> rows = {
        {Cell{"PRODUCT"}, Cell{"VERSION"}, Cell{"RUNNING"}, Cell{"ENABLED"}, Cell{"STATE"}}};
    for (unsigned long index = 0; index < detected.size(); ++index) {
        rows.push_back(productRow(detected[index]));
    }
    return tableLines(rows, colour);
}

// ---------------------------------------------------------------------------------------
// The findings and what could not be seen: one line each, its status first.

std::string findingLines(const ZcJudgement& judgement, bool colour) {
    if (judgement.findings.empty() && judgement.unknowns.empty()) {
        return "No findings.\n";
    }
    std::vector<Row> rows = {{Cell{"STATUS"}, Cell{"FINDING"}}};
    for (const ZcFinding& finding : judgement.findings) {
        const ZcStatus status = zcSeverityStatus(finding.severity);
        rows.push_back({Cell{zcStatusName(status), status == ZcStatus::critical ? kRed : kYellow},
                        Cell{zcForTerminal(finding.text)}});
    }
    for (const ZcUnknown& unknown : judgement.unknowns) {
        rows.push_back({Cell{zcStatusName(ZcStatus::unknown), kMagenta}, Cell{zcForTerminal(unknown.text)}});
    }
    std::size_t width = 0;
    for (const Row& row : rows) {
        width = std::max(width, columns(row[0].text));
    }
    std::string text;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        Cell status = rows[index][0];
        Cell what = rows[index][1];
        if (index == 0) {
            status.colour = kBold;
            what.colour = kBold;
        }
        text += paint(status, colour) + std::string(width - columns(status.text) + 2, ' ') +
                paint(what, colour) + "\n";
    }
    return text;
}

}  // namespace

std::string zcSummaryText(const ZuJson& report, const ZcJudgement& judgement, bool colour) {
    std::string text;
    ZuJson systemInfo;
    if (report.get(kKeySystemInfo, systemInfo) == ZU_JSON_OK) {
        text += factLines(systemFacts(systemInfo), colour);
    }
    ZuJson detected;
    if (report.get(kKeyDetectedProducts, detected) == ZU_JSON_OK) {
        if (!text.empty()) {
            text += "\n";
        }
        text += productLines(detected, colour);
    }
    if (!text.empty()) {
        text += "\n";
    }
    return text + findingLines(judgement, colour);
}
