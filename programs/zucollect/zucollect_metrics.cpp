/*
 * Turns one collection's facts, result code and findings into Prometheus text. The main function
 * creates a family object for each metric, then walks the input once and adds samples wherever a
 * value is known, and at the end joins the families in a fixed order. Samples are held back in the
 * families because the input is read product by product while the output is grouped by metric. A
 * family that got no sample yields no text, so an unknown fact leaves no trace in the output.
 * Small helpers decide between leaving a value out and writing it, and escape label values on the
 * way.
 */
#include "zucollect_metrics.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "zucollect_text.h"

namespace {

// The families, in the order they are written.
constexpr const char* kCollectionTimestamp = "zucollector_collection_timestamp_seconds";
// Each name below is handed to one Family, which repeats it in the HELP line, the TYPE line and
// every sample. Dashboards and alerts select series by these names, so a changed name breaks them
// without any error here.
constexpr const char* kCollectionDuration = "zucollector_collection_duration_seconds";
constexpr const char* kCollectionResult = "zucollector_collection_result_code";
constexpr const char* kBuildInfo = "zucollector_build_info";
constexpr const char* kFinding = "zucollector_finding";
constexpr const char* kUnknown = "zucollector_unknown";
constexpr const char* kMethodFailed = "zucollector_method_failed";
constexpr const char* kSystemInfo = "zucollector_system_info";
constexpr const char* kPrivileged = "zucollector_collector_privileged";
constexpr const char* kProductInfo = "zucollector_product_info";
constexpr const char* kProductRunning = "zucollector_product_running";
constexpr const char* kProductEnabled = "zucollector_product_enabled";
constexpr const char* kProductProtection = "zucollector_product_protection_on";
constexpr const char* kProductFirewall = "zucollector_product_firewall_on";
constexpr const char* kProductDefinitionsAge = "zucollector_product_definitions_age_seconds";
constexpr const char* kProductDefinitionsBuilt =
    "zucollector_product_definitions_built_timestamp_seconds";
constexpr const char* kProductUpdatesAutomatic = "zucollector_product_updates_automatic";
constexpr const char* kProductEncrypted = "zucollector_product_disk_encrypted";
constexpr const char* kProductLastScan = "zucollector_product_last_scan_timestamp_seconds";
constexpr const char* kProductLastRunFailed = "zucollector_product_last_run_failed";
constexpr const char* kProductUpdatesPending = "zucollector_product_updates_pending";
constexpr const char* kProductSecurityUpdatesPending = "zucollector_product_security_updates_pending";
constexpr const char* kProductListsTimestamp = "zucollector_product_package_lists_timestamp_seconds";
constexpr const char* kProductRestartNeeded = "zucollector_product_restart_needed";
constexpr const char* kProductRestartNeededSince = "zucollector_product_restart_needed_since_timestamp_seconds";
constexpr const char* kProductSecureBoot = "zucollector_product_secure_boot";
constexpr const char* kProductAccessControl = "zucollector_product_access_control_enforcing";
constexpr const char* kProductRootLogin = "zucollector_product_root_login_allowed";
constexpr const char* kProductPasswordLogin = "zucollector_product_password_login_allowed";
constexpr const char* kProductTimeSynchronized = "zucollector_product_time_synchronized";

// Label names.
constexpr const char* kLabelMethod = "method";
// Findings, unknowns and the per-product series all use this one label name, so queries can join
// them on it.
constexpr const char* kLabelProduct = "product";
constexpr const char* kLabelSignature = "signature";
constexpr const char* kLabelVersion = "version";
constexpr const char* kLabelCategory = "category";
constexpr const char* kLabelOsName = "os_name";
constexpr const char* kLabelOsVersion = "os_version";
constexpr const char* kLabelArchitecture = "architecture";
constexpr const char* kLabelComputerType = "computer_type";
constexpr const char* kLabelVirtualization = "virtualization";
// Same text as kLabelVersion, but for the build family, where it means zucollect's own version.
// The two never meet in one sample, so the label name stays unique within each.
constexpr const char* kLabelBuildVersion = "version";
constexpr const char* kLabelModuleVersion = "module_version";
constexpr const char* kLabelFinding = "finding";
constexpr const char* kLabelSeverity = "severity";
constexpr const char* kLabelFact = "fact";

using Labels = std::vector<std::pair<const char*, std::string>>;

// A label value as the text format writes it: shown by zucollect's one rule for text from
// elsewhere (no control or bidirectional character, cut when long), then backslash, double
// quote and line feed escaped as the format wants.
std::string escaped(const std::string& value) {
    std::string text;
    // The loop goes byte by byte. The three characters it looks for are ASCII, which never occur
    // inside a multi-byte UTF-8 character, so other text passes through unchanged.
    for (const char c : zcForTerminal(value)) {
        switch (c) {
        case '\\': text += "\\\\"; break;
        case '"': text += "\\\""; break;
        case '\n': text += "\\n"; break;
        default: text += c;
        }
    }
    return text;
}

// One metric family: its help text and its samples, written together (the format wants
// a family's lines in one block), and not at all without a sample.
class Family {
public:
    // Only the pointers are kept, so both strings must outlive the object; string literals do.
    Family(const char* name, const char* help) : name_(name), help_(help) {}

    // Appends one finished sample line. With labels method=0 and value 1 it gives
    // zucollector_method_failed{method="0"} 1, and with no labels just the name and the value.
    // Labels keep the order given. The value is written as it is, so callers must pass text that
    // already reads as a number.
    void add(const Labels& labels, const std::string& value) {
        std::string line = name_;
        // Without labels the braces are left out altogether.
        if (!labels.empty()) {
            line += '{';
            for (std::size_t index = 0; index < labels.size(); ++index) {
                // The comma goes before every label but the first, so none trails. Only the value
                // is escaped; label names are constants from above.
                line += (index > 0 ? "," : "") + std::string(labels[index].first) + "=\"" +
                        escaped(labels[index].second) + "\"";
            }
            line += '}';
        }
        samples_ += line + " " + value + "\n";
    }

    // The HELP and TYPE lines must stand once and ahead of the samples, so they are put on here
    // and not in add(). The help text is not escaped, so it must hold no line feed or backslash.
    // Every family is declared a gauge.
    std::string text() const {
        if (samples_.empty()) {
            return std::string();
        }
        return std::string("# HELP ") + name_ + " " + help_ + "\n# TYPE " + name_ + " gauge\n" +
               samples_;
    }

private:
    // Not owned.
    const char* name_;
    const char* help_;
    // Finished lines in the order they were added; empty means that the family is left out.
    std::string samples_;
};

// Plain decimal notation with a set number of decimals, never an exponent: fixed(2.5, 3) gives
// "2.500". snprintf cuts what would not fit into the buffer and still ends it with a null
// character.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Sample values must be numbers, so a yes or no is written as 1 or 0.
std::string flag(bool value) {
    return value ? "1" : "0";
}

// The labels that name a product: its catalog id (when the catalog lists it) and its
// signature.
Labels productLabels(const ZcProductFacts& product) {
    Labels labels;
    if (!product.id.empty()) {
        labels.emplace_back(kLabelProduct, product.id);
    }
    labels.emplace_back(kLabelSignature, std::to_string(product.signature));
    return labels;
}

// An absent value adds no label. A present but empty string still adds one, with an empty value.
void addLabel(Labels& labels, const char* name, const std::optional<std::string>& value) {
    if (value) {
        labels.emplace_back(name, *value);
    }
}

// The test asks whether the value is known, not whether it is true: a known false writes 0, and
// only an unknown one writes nothing.
void addFlag(Family& family, const Labels& labels, const std::optional<bool>& value) {
    if (value) {
        family.add(labels, flag(*value));
    }
}

// Also serves time stamps held as whole seconds. A known 0 is written, so "no updates pending"
// stays distinct from "not known".
void addCount(Family& family, const Labels& labels, const std::optional<std::int64_t>& value) {
    if (value) {
        family.add(labels, std::to_string(*value));
    }
}

// Writes one sample per failure, with the method first and the caller's labels after it. Method 2
// of a product with signature 7 and no catalog id gives {method="2",signature="7"} 1. The method
// number is what keeps several failures of one product apart.
void addMethodFailures(Family& family, const Labels& labels,
                       const std::vector<ZcMethodFailure>& failures) {
    for (const ZcMethodFailure& failure : failures) {
        Labels withMethod = {{kLabelMethod, std::to_string(failure.method)}};
        withMethod.insert(withMethod.end(), labels.begin(), labels.end());
        family.add(withMethod, "1");
    }
}

}  // namespace

const char* zcVersion() {
    return ZC_VERSION;
}

// Runs in three stages: declare the families, fill them, join them. The filling order decides only
// the order of samples inside a family; the list at the end decides the order of the families.
std::string zcMetricsText(const ZcMetricsInput& input) {
    // Dereferenced without a test, so the caller must set the pointer and keep the facts alive
    // during the call. The judgement, by contrast, may be null.
    const ZcFacts& facts = *input.facts;
    Family timestamp(kCollectionTimestamp,
                     "When the last collection started, in seconds since the Unix epoch.");
    Family took(kCollectionDuration, "How long the last collection took.");
    Family result(kCollectionResult,
                  "The collector module's result code of the last collection: 0 success, 3 "
                  "report produced but the operating-system method or product detection "
                  "failed, negative failed. While it is not 0 the findings are those of the "
                  "last good collection, which may be old, and the other facts are what this "
                  "collection got as far as it went.");
    Family build(kBuildInfo,
                 "The versions of zucollect and of the collector module it loaded, as labels; "
                 "always 1.");
    Family finding(kFinding,
                   "1 for each finding that this machine's policy counts: its "
                   "key, the product's catalog id (empty for the machine) and its severity. "
                   "After a failed collection, the findings of the last good report.");
    Family unknown(kUnknown,
                   "1 for each fact that a finding needs and that the last collection could not "
                   "read: the fact, and the product's catalog id (empty for the machine).");
    // Filled from two places, the system's failures and each product's, so that both end up in the
    // same block.
    Family failed(kMethodFailed,
                  "1 for each method of the last collection that failed: detection is method "
                  "0, the system's methods have no product labels.");
    Family system(kSystemInfo, "The system's facts, as labels; always 1.");
    Family privileged(kPrivileged,
                      "Whether the account that collected is privileged (1) or not (0): root, or "
                      "a member of sudo, wheel or admin.");
    Family info(kProductInfo,
                "A detected product, its version and catalog category as labels; always 1.");
    Family running(kProductRunning, "Whether a process of the product runs (1) or not (0).");
    Family enabled(kProductEnabled,
                   "Whether a unit of the product is enabled (1) or not (0).");
    Family protection(kProductProtection,
                      "Whether the product's protection is on (1) or off (0).");
    Family firewall(kProductFirewall, "Whether the product's firewall is on (1) or off (0).");
    Family definitionsAge(kProductDefinitionsAge,
                          "Age of the product's newest definitions when collected.");
    Family definitionsBuilt(kProductDefinitionsBuilt,
                            "When the product's newest definitions were built, in seconds since "
                            "the Unix epoch.");
    Family updates(kProductUpdatesAutomatic,
                   "Whether the product's updates are installed automatically (1) or not (0).");
    Family encrypted(kProductEncrypted,
                     "Whether the product reports disk encryption in use (1) or not (0).");
    Family lastScan(kProductLastScan,
                    "When the product last scanned, in seconds since the Unix epoch.");
    Family lastRunFailed(kProductLastRunFailed,
                         "Whether the product's last run of automatic updates logged an error (1) or not (0).");
    Family updatesPending(kProductUpdatesPending, "Updates the package manager would install, as apt computes them.");
    Family securityPending(kProductSecurityUpdatesPending,
                           "Of those, the updates from a security archive.");
    Family listsTimestamp(kProductListsTimestamp,
                          "The date of the newest package list's Release file, in seconds since the Unix epoch.");
    Family restartNeeded(kProductRestartNeeded,
                         "Whether a reboot is asked for or a newer kernel is installed than the one running (1) or "
                         "not (0).");
    Family restartSince(kProductRestartNeededSince,
                        "Since when a restart is needed, in seconds since the Unix epoch.");
    Family secureBoot(kProductSecureBoot, "Whether the machine booted with UEFI Secure Boot on (1) or not (0).");
    Family accessControl(kProductAccessControl,
                         "Whether the product's mandatory access control enforces its policy (1) or not (0).");
    Family rootLogin(kProductRootLogin, "Whether sshd lets root log in (1) or not (0), by its effective settings.");
    Family passwordLogin(kProductPasswordLogin,
                         "Whether sshd takes passwords (1) or not (0), globally or in a Match block.");
    Family timeSynchronized(kProductTimeSynchronized,
                            "Whether the system clock is synchronized (1) or not (0), as systemd judges it.");

    // These four samples depend on no optional fact, so the result is never empty, even for a
    // collection that found nothing.
    timestamp.add({}, fixed(input.startedAt, 3));
    // Six decimals keep microseconds, so a short run doesn't round to zero; the start time above
    // needs only milliseconds.
    took.add({}, fixed(input.duration, 6));
    result.add({}, std::to_string(input.resultCode));
    build.add({{kLabelBuildVersion, zcVersion()}, {kLabelModuleVersion, input.moduleVersion}}, "1");
    // With no judgement both families stay empty and vanish from the output, which differs from a
    // judgement without findings only to the caller: the text is the same.
    if (input.judgement != nullptr) {
        for (const ZcFinding& found : input.judgement->findings) {
            // The product label is written even when empty, unlike in productLabels, so
            // machine-wide findings carry the same set of label names as the others. The finding's
            // kind must not be null.
            finding.add({{kLabelFinding, found.kind->key},
                         {kLabelProduct, found.product},
                         {kLabelSeverity, zcSeverityName(found.severity)}},
                        "1");
        }
        for (const ZcUnknown& missing : input.judgement->unknowns) {
            unknown.add({{kLabelFact, missing.fact}, {kLabelProduct, missing.product}}, "1");
        }
    }
    // Stands outside the test for system facts, because the methods that failed may be the reason
    // why there are none.
    addMethodFailures(failed, {}, facts.systemFailures);
    // Without system facts neither the info nor the privileged family appears. With them the info
    // sample is written even if no single label is known, and then has no braces.
    if (facts.system) {
        Labels labels;
        addLabel(labels, kLabelOsName, facts.system->osName);
        addLabel(labels, kLabelOsVersion, facts.system->osVersion);
        addLabel(labels, kLabelArchitecture, facts.system->architecture);
        addLabel(labels, kLabelComputerType, facts.system->computerType);
        addLabel(labels, kLabelVirtualization, facts.system->virtualization);
        system.add(labels, "1");
        addFlag(privileged, {}, facts.system->privileged);
    }
    for (const ZcProductFacts& product : facts.products) {
        // One label set for all series of this product, so they can be matched with each other.
        const Labels labels = productLabels(product);
        // A copy, so that version and category stay on the info series. On the others, each
        // product update would end the old series and begin new ones.
        Labels infoLabels = labels;
        addLabel(infoLabels, kLabelVersion, product.version);
        // The category is a plain string, where empty means none; it is turned into an optional so
        // that addLabel leaves it out.
        addLabel(infoLabels, kLabelCategory,
                 product.category.empty() ? std::nullopt : std::optional(product.category));
        info.add(infoLabels, "1");
        addFlag(running, labels, product.running);
        addFlag(enabled, labels, product.enabled);
        addFlag(protection, labels, product.protection);
        addFlag(firewall, labels, product.firewall);
        // Age is counted up to the start of the collection, not to the moment of writing. The
        // condition tests for presence, so an age of 0 seconds is still written.
        if (const std::optional<std::int64_t> age = product.definitionsAgeSeconds(input.startedAt)) {
            definitionsAge.add(labels, std::to_string(*age));
        }
        if (product.definitionsBuiltAt) {
            definitionsBuilt.add(labels, std::to_string(*product.definitionsBuiltAt));
        }
        addFlag(updates, labels, product.updatesAutomatic);
        addFlag(encrypted, labels, product.encrypted);
        if (product.lastScanAt) {
            lastScan.add(labels, std::to_string(*product.lastScanAt));
        }
        addFlag(lastRunFailed, labels, product.lastRunFailed);
        addCount(updatesPending, labels, product.updatesPending);
        addCount(securityPending, labels, product.securityUpdatesPending);
        addCount(listsTimestamp, labels, product.listsDate);
        addFlag(restartNeeded, labels, product.restartNeeded);
        addCount(restartSince, labels, product.restartNeededSince);
        addFlag(secureBoot, labels, product.secureBoot);
        addFlag(accessControl, labels, product.accessControlEnforcing);
        addFlag(rootLogin, labels, product.rootLoginAllowed);
        addFlag(passwordLogin, labels, product.passwordLoginAllowed);
        addFlag(timeSynchronized, labels, product.timeSynchronized);
        // Goes to the family that already holds the system's failures, which therefore come first
        // in the block.
        addMethodFailures(failed, labels, product.failures);
    }

    std::string text;
    // This list fixes the output order. A new family must be added here as well, or its samples
    // are gathered and never written. It holds pointers so that no family is copied.
    for (const Family* family :
         {&timestamp, &took, &result, &build, &finding, &unknown, &failed, &system, &privileged,
          &info, &running, &enabled, &protection, &firewall, &definitionsAge, &definitionsBuilt,
          &updates, &encrypted, &lastScan, &lastRunFailed, &updatesPending, &securityPending, &listsTimestamp,
          &restartNeeded, &restartSince, &secureBoot, &accessControl, &rootLogin, &passwordLogin,
          &timeSynchronized}) {
        // Families without samples add an empty string, so nothing has to be filtered here.
        text += family->text();
    }
    return text;
}
