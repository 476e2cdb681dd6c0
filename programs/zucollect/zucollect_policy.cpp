/*
 * Turns policy text into a ZcPolicy and answers which findings count, and how much. zcLoadPolicy
 * reads the bytes and hands them to zcParsePolicy, which starts from the defaults and feeds the
 * lines in order to one PolicyReader, which overwrites the defaults in place. Order matters: a
 * section line decides which finding the settings after it belong to, and nothing leads back to
 * the global settings. The first bad line ends the parse, and the caller's policy is replaced only
 * after the last line has passed.
 */
#include "zucollect_policy.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "zucollect_file.h"
#include "zucollect_findings.h"
#include "zucollect_text.h"

namespace {

// A policy is a few dozen lines; anything far larger is not one.
constexpr std::size_t kMostPolicyBytes = 64 * 1024;

constexpr const char* kSectionFinding = "finding";
constexpr const char* kSettingSeverity = "severity";
constexpr const char* kSettingExemptProducts = "exempt_products";
constexpr const char* kSettingMaxAgeDays = "max_age_days";
constexpr const char* kSettingReportMaxAge = "report_max_age_minutes";

// The largest values accepted, themselves included. The error texts print them too, so a change
// here also changes the messages.
constexpr std::int64_t kMostDays = 36500;
constexpr std::int64_t kMostMinutes = 525600;  // a year

struct Severity {
    const char* name;
    ZcSeverity severity;
};

// Serves both directions: setting() looks up the severity of a word, zcSeverityName() the word of
// a severity. A new severity needs a row here, or no policy can name it and it is printed as
// "off".
constexpr Severity kSeverities[] = {
    {"off", ZcSeverity::off},
    {"warning", ZcSeverity::warning},
    {"critical", ZcSeverity::critical},
};

// The carriage return counts as a blank, so that a file with CRLF line ends parses like any other.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A line without its comment: '#' at the start or after a blank.
std::string withoutComment(const std::string& line) {
    for (std::size_t at = 0; at < line.size(); ++at) {
        // A '#' inside a word stays: "a#b" is kept whole, while "off # x" becomes "off ".
        if (line[at] == '#' && (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t')) {
            return line.substr(0, at);
        }
    }
    return line;
}

// Splits at blanks and commas in any mixture, without empty words: "ufw, fail2ban" gives two
// words, an empty value none.
std::vector<std::string> words(const std::string& value) {
    std::vector<std::string> list;
    std::string word;
    // The added blank ends the last word, which would otherwise never be pushed.
    for (const char c : value + " ") {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!word.empty()) list.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return list;
}

// Reads a whole number from `least` to `most`, both included. `out` is written even when the
// number is out of range, so a caller must drop it on false, as zcParsePolicy does with its whole
// local policy.
bool number(const std::string& value, std::int64_t most, std::int64_t& out, std::int64_t least = 1) {
    // Nine digits at most keep std::stoll from overflowing and throwing. Signs and inner blanks
    // are refused; leading zeros pass but count towards the nine.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    out = std::stoll(value);
    return out >= least && out <= most;
}

// The reader of one file: where it stands (the section, the settings seen) and what it
// made so far.
class PolicyReader {
public:
    // Both arguments are kept by reference and must outlive the reader.
    PolicyReader(const std::string& name, ZcPolicy& policy) : name_(name), policy_(policy) {}

    bool line(std::size_t number, const std::string& raw, std::string& error) {
        line_ = number;
        // The comment goes first, so that trimming also removes the blanks that stood before the
        // '#'.
        const std::string text = trimmed(withoutComment(raw));
        if (text.empty()) {
            return true;
        }
        if (text.front() == '[') {
            return section(text, error);
        }
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) {
            return fail("'" + text + "' is neither a [section] nor NAME = VALUE", error);
        }
        // The first '=' divides the line; a later one is part of the value.
        return setting(trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)), error);
    }

private:
    bool fail(const std::string& reason, std::string& error) const {
        error = name_ + ", line " + std::to_string(line_) + ": " + reason;
        return false;
    }

    std::string where() const { return finding_ ? " in [finding " + *finding_ + "]" : std::string(); }

    bool section(const std::string& text, std::string& error) {
        // For a lone "[" the length wraps around to a huge number, substr stops at the end of the
        // text, and the missing ']' is refused below.
        const std::vector<std::string> parts = words(text.substr(1, text.size() - 2));
        if (text.back() != ']' || parts.size() != 2 || parts[0] != kSectionFinding) {
            return fail("'" + text + "' is not a section: sections are [finding KEY]", error);
        }
        if (zcFindingKind(parts[1]) == nullptr) {
            return fail("unknown finding '" + parts[1] + "'", error);
        }
        // A finding's settings must stand together: a second section for it is refused even if it
        // sets something else.
        if (!sections_.insert(parts[1]).second) {
            return fail("[finding " + parts[1] + "] comes twice", error);
        }
        finding_ = parts[1];
        return true;
    }

    bool setting(const std::string& name, const std::string& value, std::string& error) {
        // The newline keeps the two parts apart, since no line contains one. "severity" under two
        // findings thus makes two entries, and a global setting has an empty first part.
        const std::string scoped = (finding_ ? *finding_ : std::string()) + "\n" + name;
        if (!seen_.insert(scoped).second) {
            return fail("'" + name + "' is set twice" + where(), error);
        }
        // Handled before the test for a section because it is valid in both places; only the set
        // it fills differs. An empty value is accepted and exempts nothing.
        if (name == kSettingExemptProducts) {
            std::set<std::string>& exempt =
                finding_ ? policy_.findings[*finding_].exemptProducts : policy_.exemptProducts;
            for (const std::string& product : words(value)) exempt.insert(product);
            return true;
        }
        if (!finding_) {
            if (name == kSettingReportMaxAge) {
                return number(value, kMostMinutes, policy_.maxReportAgeMinutes) ||
                       fail("'" + name + "' is not a number of minutes (1 to " +
                                std::to_string(kMostMinutes) + "): '" + value + "'",
                            error);
            }
            return fail("unknown setting '" + name + "' (before any [finding KEY] section)", error);
        }
        if (name == kSettingSeverity) {
            for (const Severity& entry : kSeverities) {
                if (value == entry.name) {
                    policy_.findings[*finding_].severity = entry.severity;
                    return true;
                }
            }
            return fail("'severity' is not critical, warning or off: '" + value + "'", error);
        }
        if (name == kSettingMaxAgeDays && *finding_ == ZC_FINDING_DEFINITIONS_OLD) {
            return number(value, kMostDays, policy_.maxDefinitionsAgeDays) ||
                   fail("'" + name + "' is not a number of days (1 to " + std::to_string(kMostDays) +
                            "): '" + value + "'",
                        error);
        }
        if (name == kSettingMaxAgeDays && (*finding_ == ZC_FINDING_SECURITY_UPDATES_PENDING ||
                                           *finding_ == ZC_FINDING_REBOOT_REQUIRED)) {
            // Both limits share one range that begins at 0, unlike the definitions' limit, which
            // begins at 1.
            std::int64_t& days = *finding_ == ZC_FINDING_REBOOT_REQUIRED ? policy_.maxRebootRequiredDays
                                                                         : policy_.maxSecurityUpdatesAgeDays;
            return number(value, kMostDays, days, 0) ||
                   fail("'" + name + "' is not a number of days (0 to " + std::to_string(kMostDays) +
                            "): '" + value + "'",
                        error);
        }
        // Also reached by a known name in the wrong place, such as max_age_days under a finding
        // that has no age limit.
        return fail("unknown setting '" + name + "'" + where(), error);
    }

    const std::string& name_;
    ZcPolicy& policy_;
    std::size_t line_ = 0;
    // Empty until the first section line, and never emptied again.
    std::optional<std::string> finding_;
    std::set<std::string> sections_;
    std::set<std::string> seen_;
};

}  // namespace

const char* zcSeverityName(ZcSeverity severity) {
    for (const Severity& entry : kSeverities) {
        if (entry.severity == severity) {
            return entry.name;
        }
    }
    return "off";
}

ZcSeverity ZcPolicy::severity(const std::string& key) const {
    const auto found = findings.find(key);
    return found == findings.end() ? ZcSeverity::off : found->second.severity;
}

// One exemption is enough, whether global or the finding's own. An empty product skips both lists,
// so exempting products never silences a finding about the machine itself.
bool ZcPolicy::counts(const std::string& key, const std::string& product) const {
    const auto found = findings.find(key);
    if (found == findings.end() || found->second.severity == ZcSeverity::off) {
        return false;
    }
    return product.empty() ||
           (exemptProducts.count(product) == 0 && found->second.exemptProducts.count(product) == 0);
}

ZcPolicy zcDefaultPolicy() {
    ZcPolicy policy;
    for (const ZcFindingKind& kind : zcFindingKinds()) {
        // Creates the entry for each kind, which severity() and counts() rely on: they treat a key
        // without one as off.
        policy.findings[kind.key].severity = kind.defaultSeverity;
    }
    return policy;
}

bool zcParsePolicy(const std::string& text, const std::string& name, ZcPolicy& policy,
                   std::string& error) {
    // Only the check matters here; the converted text is dropped and the bytes are parsed.
    std::wstring ignored;
    if (!zcUtf8ToWide(text, ignored)) {
        error = name + " is not UTF-8 text";
        return false;
    }
    ZcPolicy read = zcDefaultPolicy();
    PolicyReader reader(name, read);
    std::size_t number = 0;
    std::size_t start = 0;
    // Text that ends in a newline gives one more, empty line, which the reader accepts; empty text
    // is a single such line.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!reader.line(++number, line, error)) {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    policy = std::move(read);
    return true;
}

bool zcLoadPolicy(const std::string& path, ZcPolicy& policy, std::string& error) {
    std::string bytes;
    std::string reason;
    int openError = 0;
    if (!zcReadRegularFile(path, kMostPolicyBytes, bytes, reason, openError)) {
        // Only a file that does not exist means the defaults. Any other failure is an error, so
        // that an unreadable policy is not silently replaced by them.
        if (openError == ENOENT) {
            policy = zcDefaultPolicy();
            return true;
        }
        error = "cannot read policy file '" + path + "': " + reason;
        return false;
    }
    return zcParsePolicy(bytes, "policy file '" + path + "'", policy, error);
}

std::string zcPolicyPath() {
    return ZC_POLICY_FILE;
}
