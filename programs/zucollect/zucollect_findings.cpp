/*
 * Judges the facts of one collection by five rules and words the outcome as a single status line.
 * zcFindings runs the rules in the order of kZcFindingKinds; a finding carries a pointer into that
 * array, which supplies the status in zcWorstStatus and the count in performanceData. zcCheckLine
 * then joins status, finding texts and performance data, and must be given the findings of the
 * same ZcJudged. The judged facts pointer must be set before either call.
 */
#include "zucollect_findings.h"

#include <cstdio>

namespace {

constexpr const char* kCategoryAntimalware = "antimalware";
constexpr const char* kCategoryFirewall = "firewall";
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr const char* kCheckName = "ZUCOLLECTOR";

// Indexes into kZcFindingKinds, so the two must keep the same order: kNotRunning is 2 and must
// meet "not_running".
enum FindingIndex { kCollectionFailed, kProtectionOff, kNotRunning, kDefinitionsOld, kFirewallOff };

const ZcFindingKind& kind(FindingIndex index) {
    return kZcFindingKinds[index];
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string text;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        text += (index > 0 ? separator : "") + texts[index];
    }
    return text;
}

// Yields at most one finding however many failures there are; without failure texts the result
// code stands in, as in "collection failed: result 5".
void collectionFindings(const ZcJudged& judged, std::vector<ZcFinding>& findings) {
    if (judged.resultCode != 0) {
        const std::string why = judged.failures.empty()
                                    ? "result " + std::to_string(judged.resultCode)
                                    : joined(judged.failures, "; ");
        findings.push_back(ZcFinding{&kind(kCollectionFailed), "collection failed: " + why});
    }
}

// Handles one rule per call, which groups the findings by kind rather than by product. A fact that
// is absent does not compare equal to false, so it raises nothing.
void productFindings(const ZcJudged& judged, FindingIndex index, std::vector<ZcFinding>& findings) {
    const std::int64_t limit = judged.maxDefinitionsAgeDays * kSecondsPerDay;
    for (const ZcProductFacts& product : judged.facts->products) {
        std::string found;
        switch (index) {
        case kProtectionOff:
            // Firewall products are left to firewallFindings. A product the catalog does not list
            // has an empty category: it is judged here, but not by the antimalware rule below.
            if (product.protection == false && product.category != kCategoryFirewall) {
                found = "protection off";
            }
            break;
        case kNotRunning:
            if (product.running == false && product.category == kCategoryAntimalware) {
                found = "not running";
            }
            break;
        case kDefinitionsOld:
            if (const std::optional<std::int64_t> age =
                    product.definitionsAgeSeconds(judged.collectedAt)) {
                // Seconds are compared, days are printed: with a limit of 7, an age of 604800
                // passes, while 604801 is reported as 7 days old.
                if (*age > limit) {
                    found = "definitions " + std::to_string(*age / kSecondsPerDay) +
                            " days old (limit " + std::to_string(judged.maxDefinitionsAgeDays) +
                            ")";
                }
            }
            break;
        default: break;
        }
        if (!found.empty()) {
            findings.push_back(ZcFinding{&kind(index), product.name + ": " + found});
        }
    }
}

// One firewall known to be on settles the matter for the whole machine. With none on, those known
// to be off are named in one finding; with no firewall fact at all there is no finding.
void firewallFindings(const ZcJudged& judged, std::vector<ZcFinding>& findings) {
    std::vector<std::string> firewalls;
    for (const ZcProductFacts& product : judged.facts->products) {
        if (product.firewall == true) {
            return;
        }
        if (product.firewall == false) {
            firewalls.push_back(product.name);
        }
    }
    if (!firewalls.empty()) {
        findings.push_back(
            ZcFinding{&kind(kFirewallOff), "no firewall on (" + joined(firewalls, ", ") + ")"});
    }
}

// A text on the single status line: no line breaks, and no '|', which starts the
// performance data.
std::string oneLine(std::string text) {
    for (char& c : text) {
        // The cast keeps UTF-8 text intact: where char is signed, bytes from 0x80 up would be
        // negative and count as below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '|') {
            c = '?';
        }
    }
    return text;
}

// A performance data label, quoted unless it is a plain word.
std::string perfLabel(const std::string& label) {
    if (label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
        std::string::npos) {
        return label;
    }
    std::string quoted = "'";
    for (const char c : label) {
        // A quote inside is doubled, so it's becomes 'it''s'.
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return oneLine(quoted + "'");
}

std::string seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Each finding's count, with 0 as the threshold of its status (more than 0 is a WARNING
// or a CRITICAL), the product count, each product's definitions age with the limit as
// the warning threshold, and the collection's duration.
std::string performanceData(const ZcJudged& judged, const std::vector<ZcFinding>& findings) {
    std::vector<std::string> items;
    for (const ZcFindingKind& entry : kZcFindingKinds) {
        std::size_t count = 0;
        for (const ZcFinding& finding : findings) {
            // Compares addresses, so a finding must point into kZcFindingKinds itself, not to a
            // copy.
            count += finding.kind == &entry ? 1 : 0;
        }
        const bool warning = entry.status == ZcStatus::warning;
        // The fields after the value are warning, critical and minimum: two products with
        // protection off give protection_off=2;;0;0.
        items.push_back(std::string(entry.key) + "=" + std::to_string(count) +
                        (warning ? ";0;;0" : ";;0;0"));
    }
    items.push_back("products=" + std::to_string(judged.facts->products.size()) + ";;;0");
    const std::int64_t limit = judged.maxDefinitionsAgeDays * kSecondsPerDay;
    for (const ZcProductFacts& product : judged.facts->products) {
        // A product of unknown age gets no item, since 0 would read as fresh definitions. Three
        // days against a limit of 7 give 259200s;604800;;0.
        if (const std::optional<std::int64_t> age =
                product.definitionsAgeSeconds(judged.collectedAt)) {
            items.push_back(perfLabel("definitions_age_" + product.key()) + "=" +
                            std::to_string(*age) + "s;" + std::to_string(limit) + ";;0");
        }
    }
    items.push_back("duration=" + seconds(judged.duration) + "s;;;0");
    return joined(items, " ");
}

}  // namespace

const ZcFindingKind kZcFindingKinds[5] = {
    {"collection_failed", ZcStatus::warning},
    {"protection_off", ZcStatus::critical},
    {"not_running", ZcStatus::critical},
    {"definitions_old", ZcStatus::warning},
    {"firewall_off", ZcStatus::critical},
};

const char* zcStatusName(ZcStatus status) {
    switch (status) {
    case ZcStatus::ok: return "OK";
    case ZcStatus::warning: return "WARNING";
    case ZcStatus::critical: return "CRITICAL";
    default: return "UNKNOWN";
    }
}

std::vector<ZcFinding> zcFindings(const ZcJudged& judged) {
    std::vector<ZcFinding> findings;
    collectionFindings(judged, findings);
    productFindings(judged, kProtectionOff, findings);
    productFindings(judged, kNotRunning, findings);
    productFindings(judged, kDefinitionsOld, findings);
    firewallFindings(judged, findings);
    return findings;
}

ZcStatus zcWorstStatus(const std::vector<ZcFinding>& findings) {
    ZcStatus worst = ZcStatus::ok;
    for (const ZcFinding& finding : findings) {
        // Relies on the numbers of ZcStatus rising with severity; an empty list leaves ok.
        if (static_cast<int>(finding.kind->status) > static_cast<int>(worst)) {
            worst = finding.kind->status;
        }
    }
    return worst;
}

std::string zcCheckLine(const ZcJudged& judged, const std::vector<ZcFinding>& findings) {
    std::string summary;
    if (findings.empty()) {
        const std::size_t products = judged.facts->products.size();
        summary = std::to_string(products) + (products == 1 ? " product" : " products") +
                  ", no findings";
    } else {
        std::vector<std::string> texts;
        for (const ZcFinding& finding : findings) {
            texts.push_back(finding.text);
        }
        summary = std::to_string(findings.size()) +
                  (findings.size() == 1 ? " finding: " : " findings: ") + joined(texts, "; ");
    }
    // Only the summary goes through oneLine; the '|' after it must survive, as it starts the
    // performance data, whose product labels perfLabel has already filtered.
    return std::string(kCheckName) + " " + zcStatusName(zcWorstStatus(findings)) + " - " +
           oneLine(summary) + " | " + performanceData(judged, findings) + "\n";
}

std::string zcCheckUnknownLine(const std::string& reason) {
    return std::string(kCheckName) + " " + zcStatusName(ZcStatus::unknown) + " - " +
           oneLine(reason) + "\n";
}
