/*
 * Turns the facts of one collection into findings and unknowns, and prints them as one monitoring
 * status line. zcJudge walks the table of kinds and hands each judge a ZcFindingSink, which drops
 * what the policy does not count before it reaches the ZcJudgement. A judge reports what is wrong,
 * or which fact could not be read, so that a failed method is not taken for a good answer.
 * zcCheckLine then draws status, text and performance data from that judgement and the same
 * ZcJudged, whose `facts` must be set: it is dereferenced without a test.
 */
#include "zucollect_findings.h"

#include <cstdio>

#include "zucollect_report_keys.h"
#include "zucollect_text.h"

namespace {

constexpr const char* kCategoryAntimalware = "antimalware";
constexpr const char* kCategoryFirewall = "firewall";
// The catalog's products whose answers some findings judge.
constexpr const char* kIdApt = "apt";
constexpr const char* kIdKernel = "linux-kernel";
constexpr const char* kIdOpenSsh = "openssh-server";
constexpr const char* kIdAppArmor = "apparmor";
constexpr const char* kIdSelinux = "selinux";
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr const char* kCheckName = "ZUCOLLECTOR";

// The separator goes before each text but the first, so an empty list gives an empty text and a
// single text stands alone.
std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string text;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        text += (index > 0 ? separator : "") + texts[index];
    }
    return text;
}

const ZcPolicy& defaultPolicy() {
    // Built on first use and kept until the program ends, so the reference that policyOf hands out
    // stays valid.
    static const ZcPolicy policy = zcDefaultPolicy();
    return policy;
}

const ZcPolicy& policyOf(const ZcJudged& judged) {
    return judged.policy != nullptr ? *judged.policy : defaultPolicy();
}

// "ClamAV: protection could not be read: REASON"
std::string unreadableText(const ZcProductFacts& product, const char* what, const std::string& why) {
    return product.name + ": " + what + " could not be read: " + why;
}

// The reason a product's method could not be read, when it could not.
const std::string* unreadable(const ZcProductFacts& product, std::int32_t method) {
    // The pointer returned looks into the product's own map, so it must not be kept longer than
    // the facts.
    const auto found = product.unreadable.find(method);
    return found == product.unreadable.end() ? nullptr : &found->second;
}

// Without the catalog no product has a category: what depends on one cannot be judged.
bool categoriesKnown(const ZcJudged& judged, ZcFindingSink& sink) {
    if (judged.facts->catalogRead) {
        return true;
    }
    // With no products there is no missing category to report, so no unknown is raised, yet the
    // answer is still false. The judges that ask here name the same fact for the machine, so the
    // sink keeps a single catalog unknown however many of them ask.
    if (!judged.facts->products.empty()) {
        sink.unknown(nullptr, ZC_FACT_CATALOG,
                     "product categories could not be read: the product catalog could not be read");
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The judges, one per finding.

void collectionFailed(const ZcJudged& judged, ZcFindingSink& sink) {
    // The result code alone decides: failures listed beside a result of 0 give no finding. When
    // none is listed the text falls back to the code, as in "collection failed: result 5".
    if (judged.resultCode != 0) {
        const std::string why = judged.failures.empty()
                                    ? "result " + std::to_string(judged.resultCode)
                                    : joined(judged.failures, "; ");
        sink.found(nullptr, "collection failed: " + why);
    }
}

void protectionOff(const ZcJudged& judged, ZcFindingSink& sink) {
    // A firewall's protection is its firewall's state, judged by firewall_off.
    if (!categoriesKnown(judged, sink)) {
        return;
    }
    for (const ZcProductFacts& product : judged.facts->products) {
        if (product.category == kCategoryFirewall) {
            continue;
        }
        // The reason is looked up before the value, so a failed method gives an unknown and its
        // value is not judged. A product with no reason, and a value other than false, is passed
        // over in silence.
        if (const std::string* why = unreadable(product, kMethodProtection)) {
            sink.unknown(&product, ZC_FACT_PROTECTION, unreadableText(product, "protection", *why));
        } else if (product.protection == false) {
            sink.found(&product, product.name + ": protection off");
        }
    }
}

void notRunning(const ZcJudged& judged, ZcFindingSink& sink) {
    if (!categoriesKnown(judged, sink)) {
        return;
    }
    for (const ZcProductFacts& product : judged.facts->products) {
        // This test is why the catalog has to be known first: without categories each product
        // would be skipped here, and a stopped one would go unreported.
        if (product.category != kCategoryAntimalware) {
            continue;
        }
        if (const std::string* why = unreadable(product, kMethodRunning)) {
            sink.unknown(&product, ZC_FACT_RUNNING, unreadableText(product, "running state", *why));
        } else if (product.running == false) {
            sink.found(&product, product.name + ": not running");
        }
    }
}

// The definitions' age against the plugin's ranges (in days) where given, else against the
// policy's limit.
void definitionsOld(const ZcJudged& judged, ZcFindingSink& sink) {
    const std::int64_t limitDays = policyOf(judged).maxDefinitionsAgeDays;
    for (const ZcProductFacts& product : judged.facts->products) {
        const std::optional<std::int64_t> age = product.definitionsAgeSeconds(judged.collectedAt);
        // An age wins over a failed method: the reason is looked up only when no age can be worked
        // out. With neither, the product is passed over.
        if (!age) {
            if (const std::string* why = unreadable(product, kMethodDefinitions)) {
                sink.unknown(&product, ZC_FACT_DEFINITIONS, unreadableText(product, "definitions", *why));
            }
            continue;
        }
        const std::string old =
            product.name + ": definitions " + std::to_string(*age / kSecondsPerDay) + " days old";
        if (judged.warningAge || judged.criticalAge) {
            // The ranges are tested against the fraction while the text shows whole days: 907200
            // seconds are tested as 10.5 and shown as 10. Once either range is given the policy's
            // limit plays no part, even for an age that neither range alerts on.
            const double days = static_cast<double>(*age) / kSecondsPerDay;
            // Critical is tried first, so an age that both ranges alert on gives one finding, not
            // two. The severity passed along takes the place of the policy's.
            if (judged.criticalAge && zcRangeAlerts(*judged.criticalAge, days)) {
                sink.found(&product, old + " (-c " + judged.criticalAge->text + ")", ZcSeverity::critical);
            } else if (judged.warningAge && zcRangeAlerts(*judged.warningAge, days)) {
                sink.found(&product, old + " (-w " + judged.warningAge->text + ")", ZcSeverity::warning);
            }
        } else if (*age > limitDays * kSecondsPerDay) {
            // Compared in seconds, not in whole days: with a limit of 7 the finding starts at
            // 604801 seconds, which the text still shows as 7 days.
            sink.found(&product, old + " (limit " + std::to_string(limitDays) + ")");
        }
    }
}

// No firewall on among those whose state is known; one whose state could not be read may
// be the one that is on.
void firewallOff(const ZcJudged& judged, ZcFindingSink& sink) {
    std::vector<std::string> off;
    std::vector<const ZcProductFacts*> unknown;
    for (const ZcProductFacts& product : judged.facts->products) {
        // What the policy does not count is left out before its state is looked at, so an exempt
        // firewall that is on does not silence the finding for the others.
        if (!sink.counts(&product)) {
            continue;
        }
        // One firewall that is on settles it for the machine: both lists gathered so far are
        // dropped unreported, unreadable states included.
        if (product.firewall == true) {
            return;
        }
        if (unreadable(product, kMethodFirewall) != nullptr) {
            unknown.push_back(&product);
        } else if (product.firewall == false) {
            off.push_back(product.name);
        }
    }
    // Reported only after the whole walk, since a later product may be the one that is on. The
    // lookup cannot give null here: only products with a recorded reason were added to the list.
    for (const ZcProductFacts* product : unknown) {
        sink.unknown(product, ZC_FACT_FIREWALL,
                     unreadableText(*product, "firewall", *unreadable(*product, kMethodFirewall)));
    }
    // A single unreadable firewall holds the finding back, even when others are known to be off.
    // With both lists empty no counted product has a firewall state, and nothing is said.
    if (unknown.empty() && !off.empty()) {
        sink.found(nullptr, "no firewall on (" + joined(off, ", ") + ")");
    }
}

// No product at all is no antimalware product, whether the catalog could be read or not.
void noAntimalware(const ZcJudged& judged, ZcFindingSink& sink) {
    // The empty list is tested first because categoriesKnown answers false for it when the catalog
    // was not read; a machine without products would then return here and the finding would be
    // lost.
    if (!judged.facts->products.empty() && !categoriesKnown(judged, sink)) {
        return;
    }
    for (const ZcProductFacts& product : judged.facts->products) {
        if (product.category == kCategoryAntimalware) {
            return;
        }
    }
    sink.found(nullptr, "no antimalware product installed");
}

void updatesNotAutomatic(const ZcJudged& judged, ZcFindingSink& sink) {
    for (const ZcProductFacts& product : judged.facts->products) {
        // APT's and the kernel's 1011 are their pending updates and restart, judged apart.
        if (product.id == kIdApt || product.id == kIdKernel) {
            continue;
        }
        if (const std::string* why = unreadable(product, kMethodUpdates)) {
            sink.unknown(&product, ZC_FACT_UPDATES_AUTOMATIC,
                         unreadableText(product, "automatic updates", *why));
        } else if (product.updatesAutomatic == false) {
            sink.found(&product, product.name + ": automatic updates off");
        }
    }
}

// sshd's effective settings, of the OpenSSH server's details (2000).
template <typename Judge>
void sshdFinding(const ZcJudged& judged, ZcFindingSink& sink, const Judge& judge) {
    // Both login findings come through here and name the same fact for the same product, so when
    // the details cannot be read the sink keeps one unknown for the two. `judge` sees only
    // products whose details have no failure recorded.
    for (const ZcProductFacts& product : judged.facts->products) {
        if (product.id != kIdOpenSsh) {
            continue;
        }
        if (const std::string* why = unreadable(product, kMethodDetails)) {
            sink.unknown(&product, ZC_FACT_SSHD_SETTINGS, unreadableText(product, "sshd's settings", *why));
        } else {
            judge(product);
        }
    }
}

void rootLoginAllowed(const ZcJudged& judged, ZcFindingSink& sink) {
    sshdFinding(judged, sink, [&sink](const ZcProductFacts& product) {
        if (product.rootLoginAllowed == true) sink.found(&product, product.name + ": root may log in");
    });
}

void passwordLoginAllowed(const ZcJudged& judged, ZcFindingSink& sink) {
    sshdFinding(judged, sink, [&sink](const ZcProductFacts& product) {
        if (product.passwordLoginAllowed == true) {
            sink.found(&product, product.name + ": password login allowed " + product.passwordLoginWhere);
        }
    });
}

// Days since a time, whole.
std::int64_t daysSince(double now, std::int64_t since) {
    // `now` loses its fraction, then the division cuts to whole days: 700000 seconds give 8. A
    // `since` later than `now` gives zero or less.
    return (static_cast<std::int64_t>(now) - since) / kSecondsPerDay;
}

// Security updates pending; with a grace period, only those offered for longer: since the
// oldest Date of the security archives' lists, which they are at least as old as.
void securityUpdatesPending(const ZcJudged& judged, ZcFindingSink& sink) {
    const std::int64_t grace = policyOf(judged).maxSecurityUpdatesAgeDays;
    for (const ZcProductFacts& product : judged.facts->products) {
        if (product.id != kIdApt) {
            continue;
        }
        if (const std::string* why = unreadable(product, kMethodUpdates)) {
            sink.unknown(&product, ZC_FACT_SECURITY_UPDATES, unreadableText(product, "pending updates", *why));
            continue;
        }
        // No count and a count of 0 are treated alike: no finding and no unknown.
        if (!product.securityUpdatesPending || *product.securityUpdatesPending == 0) {
            continue;
        }
        const std::string pending = product.name + ": " + std::to_string(*product.securityUpdatesPending) +
                                    " security updates pending";
        // Without a grace period the date plays no part, so lists that give none matter only when
        // the policy allows some days.
        if (grace == 0) {
            sink.found(&product, pending);
        } else if (!product.securityListsSince) {
            sink.unknown(&product, ZC_FACT_SECURITY_UPDATES,
                         unreadableText(product, "the security lists' date", "their Release files give none"));
        } else if (const std::int64_t days = daysSince(judged.collectedAt, *product.securityListsSince); days > grace) {
            // The days were cut to whole ones before the comparison, so with a grace of 7 the
            // finding starts at 8 full days, 691200 seconds.
            sink.found(&product, pending + ", offered for at least " + std::to_string(days) + " days (limit " +
                                     std::to_string(grace) + ")");
        }
    }
}

// A restart needed for longer than the policy's days.
void rebootRequired(const ZcJudged& judged, ZcFindingSink& sink) {
    const std::int64_t grace = policyOf(judged).maxRebootRequiredDays;
    for (const ZcProductFacts& product : judged.facts->products) {
        if (product.id != kIdKernel) {
            continue;
        }
        if (const std::string* why = unreadable(product, kMethodUpdates)) {
            sink.unknown(&product, ZC_FACT_RESTART, unreadableText(product, "whether a restart is needed", *why));
            continue;
        }
        if (product.restartNeeded != true) {
            continue;
        }
        // The 0 for a missing time takes effect only with a grace of 0, where it passes `days >=
        // grace`. With a grace above 0 the next branch takes the product first and reports the
        // time as unknown.
        const std::int64_t days = product.restartNeededSince ? daysSince(judged.collectedAt, *product.restartNeededSince) : 0;
        if (!product.restartNeededSince && grace > 0) {
            sink.unknown(&product, ZC_FACT_RESTART, unreadableText(product, "since when a restart is needed", "no time is known"));
        } else if (days >= grace) {
            // Found from the grace on: with 7, a restart needed for 604800 seconds counts 7 days
            // and is reported, while one needed for 604799 counts 6 and is not.
            sink.found(&product, product.name + ": restart needed for " + std::to_string(days) + " days (limit " +
                                     std::to_string(grace) + ")");
        }
    }
}

// Mandatory access control installed and enforced by none of AppArmor and SELinux; one
// whose state could not be read may be the one that enforces. A machine with neither is
// not judged: its access control is what no product of the catalog says.
void accessControlOff(const ZcJudged& judged, ZcFindingSink& sink) {
    if (!categoriesKnown(judged, sink)) {
        return;
    }
    std::vector<std::string> off;
    std::vector<const ZcProductFacts*> unknown;
    for (const ZcProductFacts& product : judged.facts->products) {
        if (product.id != kIdAppArmor && product.id != kIdSelinux) {
            continue;
        }
        // Enforcement by either product ends the judging, and an unreadable state noted earlier in
        // the walk is dropped with it.
        if (product.accessControlEnforcing == true) {
            return;
        }
        if (unreadable(product, kMethodPolicy) != nullptr) {
            unknown.push_back(&product);
        } else {
            // Whatever is not enforcing and has no failure recorded counts as off.
            off.push_back(product.name);
        }
    }
    for (const ZcProductFacts* product : unknown) {
        sink.unknown(product, ZC_FACT_ACCESS_CONTROL,
                     unreadableText(*product, "access control", *unreadable(*product, kMethodPolicy)));
    }
    if (unknown.empty() && !off.empty()) {
        sink.found(nullptr, "no mandatory access control enforced (" + joined(off, ", ") + ")");
    }
}

// A finding whose judge reads the detected products: the fact detection gives is needed.
bool judgesProducts(const ZcFindingKind& kind) {
    // Compares the judge's function pointer, so every other row, a new one included, is taken to
    // read the products and is held back when detection failed or did not run.
    return kind.judge != collectionFailed;
}

// The one table of findings. A new finding is one row (see zucollect_findings.h).
const std::vector<ZcFindingKind> kFindingKinds = {
    {ZC_FINDING_COLLECTION_FAILED, ZcSeverity::warning, ZC_FACT_COLLECTION, collectionFailed},
    {ZC_FINDING_PROTECTION_OFF, ZcSeverity::critical, ZC_FACT_PROTECTION, protectionOff},
    {ZC_FINDING_NOT_RUNNING, ZcSeverity::critical, ZC_FACT_RUNNING, notRunning},
    {ZC_FINDING_DEFINITIONS_OLD, ZcSeverity::warning, ZC_FACT_DEFINITIONS, definitionsOld},
    {ZC_FINDING_FIREWALL_OFF, ZcSeverity::critical, ZC_FACT_FIREWALL, firewallOff},
    {ZC_FINDING_NO_ANTIMALWARE, ZcSeverity::warning, ZC_FACT_ANTIMALWARE, noAntimalware},
    {ZC_FINDING_UPDATES_NOT_AUTOMATIC, ZcSeverity::warning, ZC_FACT_UPDATES_AUTOMATIC,
     updatesNotAutomatic},
    {ZC_FINDING_ROOT_LOGIN_ALLOWED, ZcSeverity::warning, ZC_FACT_SSHD_SETTINGS, rootLoginAllowed},
    {ZC_FINDING_PASSWORD_LOGIN_ALLOWED, ZcSeverity::warning, ZC_FACT_SSHD_SETTINGS, passwordLoginAllowed},
    {ZC_FINDING_SECURITY_UPDATES_PENDING, ZcSeverity::warning, ZC_FACT_SECURITY_UPDATES,
     securityUpdatesPending},
    {ZC_FINDING_REBOOT_REQUIRED, ZcSeverity::warning, ZC_FACT_RESTART, rebootRequired},
    {ZC_FINDING_ACCESS_CONTROL_OFF, ZcSeverity::warning, ZC_FACT_ACCESS_CONTROL, accessControlOff},
};

// ---------------------------------------------------------------------------------------
// The status line.

// A text on the single status line: shown by the one rule for text from elsewhere (so no
// line break, control or override, and cut when long), and no '|', which starts the
// performance data.
std::string oneLine(const std::string& text) {
    // The bar is replaced last and one character for one, so the length that zcForTerminal left
    // does not change.
    std::string shown = zcForTerminal(text);
    for (char& c : shown) {
        if (c == '|') {
            c = '?';
        }
    }
    return shown;
}

// A performance data label, quoted unless it is a plain word.
std::string perfLabel(const std::string& label) {
    if (label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
        std::string::npos) {
        return label;
    }
    // Inside the quotes a quote is doubled: it's becomes 'it''s'. Without that the label would end
    // at the inner quote and the rest would be read as something else.
    std::string quoted = "'";
    for (const char c : label) {
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return oneLine(quoted + "'");
}

std::string seconds(double value) {
    char text[64];
    // Fixed notation with six decimals and no exponent: 1.5 gives 1.500000. A number too long for
    // the buffer is cut by snprintf, not written past its end.
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The warning and critical thresholds of a product's definitions age in seconds: the
// plugin's ranges, else the policy's limit at the finding's severity.
std::string ageThresholds(const ZcJudged& judged) {
    if (judged.warningAge || judged.criticalAge) {
        // Warning stands before the semicolon and critical after it, and a side without a range
        // stays empty. The semicolon is needed even then, or the fields that the caller adds
        // behind it would move up one place.
        return (judged.warningAge ? zcScaledRange(*judged.warningAge, kSecondsPerDay) : "") + ";" +
               (judged.criticalAge ? zcScaledRange(*judged.criticalAge, kSecondsPerDay) : "");
    }
    const ZcPolicy& policy = policyOf(judged);
    const std::string limit = std::to_string(policy.maxDefinitionsAgeDays * kSecondsPerDay);
    // With a limit of 7 days the number is 604800: a warning gives "604800;", a critical
    // ";604800", and a finding turned off leaves both sides empty.
    switch (policy.severity(ZC_FINDING_DEFINITIONS_OLD)) {
    case ZcSeverity::warning: return limit + ";";
    case ZcSeverity::critical: return ";" + limit;
    default: return ";";
    }
}

// Each finding's count, with 0 as the threshold of its severity (more than 0 is a WARNING
// or a CRITICAL), the unknowns and the products counted, each product's definitions age
// and the collection's duration.
std::string performanceData(const ZcJudged& judged, const ZcJudgement& judgement) {
    const ZcPolicy& policy = policyOf(judged);
    std::vector<std::string> items;
    for (const ZcFindingKind& kind : kFindingKinds) {
        const ZcSeverity severity = policy.severity(kind.key);
        if (severity == ZcSeverity::off) {
            continue;
        }
        std::size_t count = 0;
        for (const ZcFinding& finding : judgement.findings) {
            // Kinds are told apart by address, not by key, so a finding has to point into
            // kFindingKinds itself; one that pointed into a copy of the table would not be
            // counted.
            count += finding.kind == &kind ? 1 : 0;
        }
        // The fields are value, warning, critical and minimum: two findings read
        // protection_off=2;0;;0 at warning severity and protection_off=2;;0;0 at critical. The
        // threshold follows the policy's severity for the kind, even where a judge gave its
        // finding another one.
        items.push_back(std::string(kind.key) + "=" + std::to_string(count) +
                        (severity == ZcSeverity::warning ? ";0;;0" : ";;0;0"));
    }
    items.push_back("unknown=" + std::to_string(judgement.unknowns.size()) + ";;;0");
    items.push_back("products=" + std::to_string(judged.facts->products.size()) + ";;;0");
    for (const ZcProductFacts& product : judged.facts->products) {
        if (const std::optional<std::int64_t> age = product.definitionsAgeSeconds(judged.collectedAt)) {
            // A product without an age gets no item. An age of 90000 seconds against a warning
            // limit of 7 days ends in =90000s;604800;;0.
            items.push_back(perfLabel("definitions_age_" + product.key()) + "=" +
                            std::to_string(*age) + "s;" + ageThresholds(judged) + ";0");
        }
    }
    items.push_back(judged.reportAge ? "report_age=" + seconds(*judged.reportAge) + "s;;;0"
                                     : "duration=" + seconds(judged.duration) + "s;;;0");
    return joined(items, " ");
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

const char* zcStatusName(ZcStatus status) {
    switch (status) {
    case ZcStatus::ok: return "OK";
    case ZcStatus::warning: return "WARNING";
    case ZcStatus::critical: return "CRITICAL";
    default: return "UNKNOWN";
    }
}

ZcStatus zcSeverityStatus(ZcSeverity severity) {
    switch (severity) {
    case ZcSeverity::warning: return ZcStatus::warning;
    case ZcSeverity::critical: return ZcStatus::critical;
    default: return ZcStatus::ok;
    }
}

const std::vector<ZcFindingKind>& zcFindingKinds() {
    return kFindingKinds;
}

const ZcFindingKind* zcFindingKind(const std::string& key) {
    for (const ZcFindingKind& kind : kFindingKinds) {
        if (key == kind.key) {
            // Points into the table, so the result can be compared with the `kind` of a finding
            // and does not have to be released.
            return &kind;
        }
    }
    return nullptr;
}

// Only references are kept: the kind, the policy and the judgement must outlive the sink, which
// zcJudge makes anew for each row.
ZcFindingSink::ZcFindingSink(const ZcFindingKind& kind, const ZcPolicy& policy,
                             ZcJudgement& judgement)
    : kind_(kind), policy_(policy), judgement_(judgement) {}

bool ZcFindingSink::counts(const ZcProductFacts* product) const {
    return policy_.counts(kind_.key, product != nullptr ? product->key() : std::string());
}

void ZcFindingSink::found(const ZcProductFacts* product, const std::string& text,
                          std::optional<ZcSeverity> severity) {
    // The policy is asked here for each finding, so a judge need not ask first unless, like
    // firewallOff, its answer depends on which products count.
    if (counts(product)) {
        judgement_.findings.push_back(ZcFinding{&kind_, severity.value_or(policy_.severity(kind_.key)),
                                                product != nullptr ? product->key() : std::string(),
                                                text});
    }
}

void ZcFindingSink::unknown(const ZcProductFacts* product, const char* fact, const std::string& what) {
    if (!counts(product)) {
        return;
    }
    const std::string key = product != nullptr ? product->key() : std::string();
    // The first text for a fact and product stays and later ones are dropped. Several judges may
    // miss the same fact, and without this walk the status line would name and count it once for
    // each of them.
    for (const ZcUnknown& known : judgement_.unknowns) {
        if (known.fact == fact && known.product == key) {
            return;
        }
    }
    judgement_.unknowns.push_back(ZcUnknown{fact, key, what});
}

ZcJudgement zcJudge(const ZcJudged& judged) {
    const ZcPolicy& policy = policyOf(judged);
    ZcJudgement judgement;
    const ZcMethodFailure* detection = nullptr;
    for (const ZcMethodFailure& failure : judged.facts->systemFailures) {
        // Should several entries name detection, the last one is used.
        if (failure.method == ZC_METHOD_DETECTION) detection = &failure;
    }
    for (const ZcFindingKind& kind : kFindingKinds) {
        ZcFindingSink sink(kind, policy, judgement);
        if (judgesProducts(kind) && !judged.facts->detectionRan) {
            continue;  // not asked for: nothing to judge, nothing missed
        }
        if (judgesProducts(kind) && detection != nullptr) {
            std::string why = detection->message.empty() ? "the method failed" : detection->message;
            if (detection->code) why += " (code " + std::to_string(*detection->code) + ")";
            // Reached for each row that reads products, yet kept once, as fact and product are the
            // same each time. It goes through the sink so that rows the policy does not count
            // raise nothing. The judge itself is skipped: on a product list left empty by the
            // failure, noAntimalware would report a lack that nobody has seen.
            sink.unknown(nullptr, ZC_FACT_DETECTION, "product detection failed: " + why);
            continue;
        }
        kind.judge(judged, sink);
    }
    return judgement;
}

ZcStatus zcWorstStatus(const ZcJudgement& judgement) {
    ZcStatus findings = ZcStatus::ok;
    for (const ZcFinding& finding : judgement.findings) {
        if (zcSeverityStatus(finding.severity) == ZcStatus::critical) {
            // A critical finding ends the search at once, while unknowns are looked at only after
            // the loop. That order is what puts them above warnings but below critical findings.
            return ZcStatus::critical;
        }
        if (zcSeverityStatus(finding.severity) == ZcStatus::warning) {
            findings = ZcStatus::warning;
        }
    }
    return judgement.unknowns.empty() ? findings : ZcStatus::unknown;
}

std::string zcCheckLine(const ZcJudged& judged, const ZcJudgement& judgement) {
    std::vector<std::string> parts;
    if (!judgement.unknowns.empty()) {
        std::vector<std::string> texts;
        for (const ZcUnknown& unknown : judgement.unknowns) texts.push_back(unknown.text);
        parts.push_back(counted(texts.size(), "fact", "facts") + " not seen: " + joined(texts, "; "));
    }
    if (!judgement.findings.empty()) {
        std::vector<std::string> texts;
        for (const ZcFinding& finding : judgement.findings) texts.push_back(finding.text);
        parts.push_back(counted(texts.size(), "finding", "findings") + ": " + joined(texts, "; "));
    }
    // Without unknowns or findings nothing would stand after the dash, so the number of products
    // is named instead, as in "1 product, no findings".
    if (parts.empty()) {
        parts.push_back(counted(judged.facts->products.size(), "product", "products") + ", no findings");
    }
    // Only the text for people goes through oneLine, and it does so before the performance data is
    // joined on; run over the whole line, it would turn the separating bar into a question mark.
    return std::string(kCheckName) + " " + zcStatusName(zcWorstStatus(judgement)) + " - " +
           oneLine(joined(parts, "; ")) + " | " + performanceData(judged, judgement) + "\n";
}

std::string zcCheckUnknownLine(const std::string& reason) {
    // There is no judgement to count here, so the line carries no bar and no performance data.
    return std::string(kCheckName) + " " + zcStatusName(ZcStatus::unknown) + " - " +
           oneLine(reason) + "\n";
}
