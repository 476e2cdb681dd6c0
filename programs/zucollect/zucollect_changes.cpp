/*
 * Turns two judged reports into a list of events, and loads the earlier report they are compared
 * with. zcChanges works in two stages: an EventList first collects the differences in failing
 * methods and products, then the findings that appeared or vanished are folded into those events.
 * A finding that matches no collected fact change becomes an event of its own, appended at the
 * end. The order matters, since folding can only find events that were added before it. An earlier
 * report is read, parsed and matched against the schema before the caller's object is assigned.
 * The helpers return pointers into the facts they are given, so both postures must outlive the
 * call.
 */
#include "zucollect_changes.h"

#include <map>
#include <optional>

#include "zucollect_file.h"
#include "zucollect_json_file.h"
#include "zucollect_report_keys.h"
#include "zucollect_report_schema.h"
#include "zucollect_text.h"

namespace {

// The members of the events' values.
constexpr const wchar_t* kKeyName = L"name";
constexpr const wchar_t* kKeyCode = L"code";
constexpr const wchar_t* kKeyMessage = L"message";
constexpr const wchar_t* kKeyMethod = L"method";
constexpr const wchar_t* kKeyProducts = L"products";

constexpr std::int32_t kResultPartial = 3;

constexpr const char* kCategoryFirewall = "firewall";
constexpr const char* kCategoryAntimalware = "antimalware";


// A text of a report or a message in an event, escaped as every text zucollect writes out.
ZuJson text(const std::string& value) {
    // Escaping comes first, on the UTF-8 bytes, and only the escaped text is widened for ZuJson.
    std::wstring wide;
    zcUtf8ToWide(zcForTerminal(value), wide);
    return ZuJson::fromString(wide);
}

// The overload decides the JSON type, so a fact must arrive as std::string or bool. A plain string
// literal would pick the bool overload, because pointer to bool is a standard conversion and wins
// over building a std::string.
ZuJson value(const std::string& fact) { return text(fact); }
ZuJson value(bool fact) { return ZuJson(fact); }

// An empty optional gives a default ZuJson and not false, which keeps a fact nobody could tell
// apart from one known to be off.
template <typename Fact>
ZuJson optionalValue(const std::optional<Fact>& fact) {
    return fact ? value(*fact) : ZuJson();
}

// A fact as the message of its event says it (the message is escaped where it is written).
std::string shown(const std::string& fact) { return fact; }
// Pairs with the string overload above so that EventList::compare can build its message for either
// type of fact.
std::string shown(bool fact) { return fact ? "true" : "false"; }

ZuJson productValue(const ZcProductFacts& product) {
    ZuJson entry = ZuJson::emptyObject();
    const int signature = product.signature;
    entry.put(kKeySignature, ZuJson(signature));
    entry.put(kKeyName, text(product.name));
    entry.put(kKeyVersion, optionalValue(product.version));
    return entry;
}

ZuJson failureValue(const ZcMethodFailure& failure) {
    ZuJson entry = ZuJson::emptyObject();
    const int method = failure.method;
    entry.put(kKeyMethod, ZuJson(method));
    entry.put(kKeyCode, failure.code ? ZuJson::fromInt64(*failure.code) : ZuJson());
    entry.put(kKeyMessage, text(failure.message));
    return entry;
}

// Returns the first product with the signature, or nullptr. The pointer goes into the caller's
// vector and is valid only while that vector is unchanged.
const ZcProductFacts* find(const std::vector<ZcProductFacts>& products, std::int32_t signature) {
    for (const ZcProductFacts& product : products) {
        if (product.signature == signature) {
            return &product;
        }
    }
    return nullptr;
}

// Findings and events name a product by its key, not by its signature, so looking up a finding's
// product needs this second search.
const ZcProductFacts* findByKey(const ZcFacts& facts, const std::string& key) {
    for (const ZcProductFacts& product : facts.products) {
        if (product.key() == key) {
            return &product;
        }
    }
    return nullptr;
}

// Whether both reports can tell the products: detection ran and succeeded in both.
bool productsComparable(const ZcFacts& before, const ZcFacts& after) {
    // If one side's detection had failed or not run, products missing from its list could be taken
    // for removed or newly installed ones, so a doubt on either side rules out the whole
    // comparison.
    return before.detectionRan && after.detectionRan && !zcDetectionFailed(before) &&
           !zcDetectionFailed(after);
}

// The collection's own methods, limited to the parts that both reports hold.
std::vector<ZcMethodFailure> comparableFailures(const ZcFacts& facts, const ZcFacts& other) {
    // Called once for each side with the arguments swapped. Example: the old report ran no
    // detection and the new one has a failing detection method; the failure is dropped, because
    // the old report cannot say whether the method failed then too, and no "failing" event
    // results.
    std::vector<ZcMethodFailure> failures;
    for (const ZcMethodFailure& failure : facts.systemFailures) {
        const bool detection = failure.method == ZC_METHOD_DETECTION;
        // The detection method depends on the other report having run detection, every other
        // system method on it having system facts.
        if (detection ? other.detectionRan : other.system.has_value()) {
            failures.push_back(failure);
        }
    }
    return failures;
}

// The value of a finding's fact in one report, for an event of a finding raised or cleared
// without a change of its fact: the product's fact, or the machine's.
ZuJson findingFactValue(const ZcFindingKind& kind, const std::string& productKey,
                        const ZcPosture& posture) {
    // The collection's value is answered before detection is looked at, as the result code exists
    // even when detection failed. All other facts come from the product list and are null without
    // a usable detection.
    const ZcFacts& facts = *posture.facts;
    const std::string fact = kind.fact;
    if (fact == ZC_FACT_COLLECTION) {
        return ZuJson(static_cast<int>(posture.resultCode));
    }
    if (!facts.detectionRan || zcDetectionFailed(facts)) {
        return ZuJson();
    }
    // An empty key means the machine. For the firewall, products that do not tell their state are
    // passed over: states of unknown, off and on give true, unknown and off give false, and
    // unknown alone leaves the optional empty, hence null.
    if (productKey.empty()) {
        std::optional<bool> any;
        for (const ZcProductFacts& product : facts.products) {
            if (fact == ZC_FACT_FIREWALL && product.firewall) {
                any = any.value_or(false) || *product.firewall;
            } else if (fact == ZC_FACT_ANTIMALWARE) {
                any = any.value_or(false) || product.category == kCategoryAntimalware;
            }
        }
        // With an empty product list the antimalware loop sets nothing; the answer is then false
        // if the catalog was read, and null if it was not.
        return fact == ZC_FACT_ANTIMALWARE && facts.catalogRead ? ZuJson(any.value_or(false))
                                                                : optionalValue(any);
    }
    const ZcProductFacts* product = findByKey(facts, productKey);
    // The product can be absent from one of the two reports, for instance when it was installed in
    // between; that side's value is null.
    if (product == nullptr) return ZuJson();
    if (fact == ZC_FACT_PROTECTION) return optionalValue(product->protection);
    if (fact == ZC_FACT_RUNNING) return optionalValue(product->running);
    if (fact == ZC_FACT_DEFINITIONS) return optionalValue(product->definitionsBuilt);
    if (fact == ZC_FACT_FIREWALL) return optionalValue(product->firewall);
    if (fact == ZC_FACT_UPDATES_AUTOMATIC) return optionalValue(product->updatesAutomatic);
    return ZuJson();
}

// Collects events in the order they are added. Events start without a finding, and fold later
// attaches at most one finding to each.
class EventList {
public:
    void add(ZcEvent event) { events_.push_back(std::move(event)); }

    // A fact that both sides hold and that differs.
    template <typename Fact>
    void compare(const ZcProductFacts& product, const char* fact, const std::optional<Fact>& before,
                 const std::optional<Fact>& after) {
        // A fact held by one side only gives no event, so a value that becomes known or unknown is
        // not reported as a change. The action keeps its default "changed" until fold replaces it.
        // Example: version 1.0 then 1.1 gives the message "name: version changed from 1.0 to 1.1".
        if (before && after && *before != *after) {
            ZcEvent event;
            event.product = product.key();
            event.fact = fact;
            event.before = value(*before);
            event.after = value(*after);
            event.message = product.name + ": " + fact + " changed from " + shown(*before) +
                            " to " + shown(*after);
            add(std::move(event));
        }
    }

    // Methods that started or stopped failing, of `product` (nullptr: the system's).
    void compareFailures(const ZcProductFacts* product, const std::vector<ZcMethodFailure>& before,
                         const std::vector<ZcMethodFailure>& after) {
        // Only the method numbers are compared. Example: 2 and 5 failing before, 5 and 7 after,
        // gives "7 failing" and then "2 recovered"; 5 gives nothing, even if its code or message
        // differs. The maps hold pointers into the two vectors, which must live until this call
        // returns, and they make the order ascending by method within each loop.
        const std::string prefix = product != nullptr ? product->name + ": method " : "method ";
        const std::map<std::int32_t, const ZcMethodFailure*> was = byMethod(before);
        const std::map<std::int32_t, const ZcMethodFailure*> is = byMethod(after);
        for (const auto& [method, failure] : is) {
            if (was.count(method) == 0) {
                add(methodEvent(product, ZC_ACTION_ADDED, ZuJson(), failureValue(*failure),
                                prefix + std::to_string(method) + " failing: " + failure->message));
            }
        }
        for (const auto& [method, failure] : was) {
            if (is.count(method) == 0) {
                add(methodEvent(product, ZC_ACTION_REMOVED, failureValue(*failure), ZuJson(),
                                prefix + std::to_string(method) + " recovered"));
            }
        }
    }

    // Folds a finding raised or cleared into the change of its fact, where there is one:
    // the same product's, or any product's for a finding of the machine.
    bool fold(const ZcFinding& finding, const char* action, const std::string& message) {
        // Takes the first match in the order of adding. An event that already has a finding is
        // skipped, so a second finding on the same fact is left for the caller to report alone. A
        // machine finding has no product and accepts any product's event of its fact; that event
        // keeps its own product and its old and new values, and only action, finding, severity and
        // message are replaced.
        for (ZcEvent& event : events_) {
            if (event.finding == nullptr && event.fact == finding.kind->fact &&
                (finding.product.empty() || event.product == finding.product)) {
                event.action = action;
                event.finding = finding.kind;
                event.severity = zcSeverityName(finding.severity);
                event.message = message;
                return true;
            }
        }
        return false;
    }

    // Moves the list out, so it must come after the last add and fold.
    std::vector<ZcEvent> take() { return std::move(events_); }

private:
    static std::map<std::int32_t, const ZcMethodFailure*> byMethod(
        const std::vector<ZcMethodFailure>& failures) {
        std::map<std::int32_t, const ZcMethodFailure*> map;
        for (const ZcMethodFailure& failure : failures) {
            // emplace does not overwrite, so when a method is listed twice its first failure is
            // the one reported.
            map.emplace(failure.method, &failure);
        }
        return map;
    }

    static ZcEvent methodEvent(const ZcProductFacts* product, const char* action, ZuJson before,
                               ZuJson after, const std::string& message) {
        ZcEvent event;
        event.action = action;
        event.product = product != nullptr ? product->key() : std::string();
        event.fact = ZC_FACT_METHOD;
        event.before = std::move(before);
        event.after = std::move(after);
        event.message = message;
        return event;
    }

    std::vector<ZcEvent> events_;
};

// The order of these calls is the order of the events, and so also the order in which fold
// searches them. Name and key come from the newer report, which is why `after` is passed as the
// product.
void compareProduct(const ZcProductFacts& before, const ZcProductFacts& after, EventList& events) {
    events.compare(after, ZC_FACT_VERSION, before.version, after.version);
    events.compare(after, ZC_FACT_RUNNING, before.running, after.running);
    events.compare(after, ZC_FACT_ENABLED, before.enabled, after.enabled);
    // A firewall's protection is its firewall's state: one change, one event.
    if (after.category != kCategoryFirewall) {
        events.compare(after, ZC_FACT_PROTECTION, before.protection, after.protection);
    }
    events.compare(after, ZC_FACT_FIREWALL, before.firewall, after.firewall);
    events.compare(after, ZC_FACT_ENCRYPTED, before.encrypted, after.encrypted);
    events.compare(after, ZC_FACT_DEFINITIONS, before.definitionsBuilt, after.definitionsBuilt);
    events.compare(after, ZC_FACT_UPDATES_AUTOMATIC, before.updatesAutomatic, after.updatesAutomatic);
    events.compareFailures(&after, before.failures, after.failures);
}

// Fills one side only: `after` for an installation, `before` for a removal. The other stays a
// default ZuJson.
ZcEvent installEvent(const ZcProductFacts& product, bool installed) {
    ZcEvent event;
    event.action = installed ? ZC_ACTION_ADDED : ZC_ACTION_REMOVED;
    event.product = product.key();
    event.fact = ZC_FACT_PRODUCT;
    (installed ? event.after : event.before) = productValue(product);
    event.message = product.name + (installed ? " installed" : " removed");
    return event;
}

// Identity is the kind's address and the product's key, so both judgements must point at the same
// kind objects. Text and severity are left out: a finding that is only worded or rated differently
// in the newer report counts as the same one and causes no event.
bool sameFinding(const ZcFinding& one, const ZcFinding& other) {
    return one.kind == other.kind && one.product == other.product;
}

bool holds(const std::vector<ZcFinding>& findings, const ZcFinding& finding) {
    for (const ZcFinding& each : findings) {
        if (sameFinding(each, finding)) return true;
    }
    return false;
}

// A finding raised or cleared without a change of its fact.
ZcEvent findingEvent(const ZcFinding& finding, const char* action, const std::string& message,
                     const ZcPosture& before, const ZcPosture& after) {
    ZcEvent event;
    event.action = action;
    event.finding = finding.kind;
    event.severity = zcSeverityName(finding.severity);
    event.product = finding.product;
    event.fact = finding.kind->fact;
    // Each side is read from its own posture, so the two values can be equal, as with definitions
    // that did not change but grew too old.
    event.before = findingFactValue(*finding.kind, finding.product, before);
    event.after = findingFactValue(*finding.kind, finding.product, after);
    event.message = message;
    return event;
}

}  // namespace

// `report` is assigned only in the last step, so on each failure the caller's object stays as it
// was and `error` says which step refused the file.
bool zcLoadOldReport(const std::string& path, ZuJson& report, std::string& error) {
    std::string bytes;
    std::string reason;
    int ignored = 0;
    if (!zcReadRegularFile(path, ZC_MAX_OLD_REPORT_BYTES, bytes, reason, ignored)) {
        error = "cannot read '" + path + "': " + reason;
        return false;
    }
    ZuJson document;
    const int parsed = ZuJsonFactory::createFromUtf8(bytes, document);
    if (parsed != ZU_JSON_OK) {
        error = "'" + path + "' is not UTF-8 JSON: " + zcJsonFault(bytes, parsed);
        return false;
    }
    std::string mismatch;
    // The schema is matched against the raw bytes, before the response wrapper is taken off, so a
    // wrapped report is checked together with its wrapper.
    if (!zcMatchesReportSchema(bytes, mismatch)) {
        error = "'" + path + "' does not match the report's schema: " + mismatch;
        return false;
    }
    ZuJson inner;
    // A result member that is not an object is not unwrapped; the whole document is then taken as
    // the report.
    if (document.get(kKeyResult, inner) == ZU_JSON_OK && inner.isType(JSON_OBJECT_TYPE)) {
        document = std::move(inner);
    }
    report = std::move(document);
    return true;
}

std::int32_t zcReportResultCode(const ZuJson& report) {
    // A missing member counts as a part that was not collected, not as a failure. Detection shows
    // its failure by an object in place of the product list. Example: no system info and a list of
    // products gives 0; system info without an OS entry gives 3.
    const ZuJson* systemInfo = report.member(kKeySystemInfo);
    const ZuJson* detected = report.member(kKeyDetectedProducts);
    const bool osFailed = systemInfo != nullptr && !systemInfo->contains(kKeyOs);
    const bool detectionFailed = detected != nullptr && detected->isType(JSON_OBJECT_TYPE);
    return osFailed || detectionFailed ? kResultPartial : 0;
}

std::vector<ZcEvent> zcChanges(const ZcPosture& before, const ZcPosture& after) {
    const ZcFacts& was = *before.facts;
    const ZcFacts& is = *after.facts;
    EventList events;
    // The method events go in first and do not depend on the products being comparable.
    events.compareFailures(nullptr, comparableFailures(was, is), comparableFailures(is, was));
    if (productsComparable(was, is)) {
        for (const ZcProductFacts& product : is.products) {
            // Products are paired by signature, so a changed name or version is still the same
            // product and not a removal with an installation.
            if (const ZcProductFacts* old = find(was.products, product.signature)) {
                compareProduct(*old, product, events);
            } else {
                events.add(installEvent(product, true));
            }
        }
        for (const ZcProductFacts& product : was.products) {
            if (find(is.products, product.signature) == nullptr) {
                events.add(installEvent(product, false));
            }
        }
    }
    std::vector<ZcEvent> alone;
    // Raised findings are folded before cleared ones. If one of each fits the same single event,
    // the raised finding takes it and the cleared one is reported alone.
    for (const ZcFinding& finding : after.judgement->findings) {
        // fold changes the event it finds, so the test for a finding present on both sides must
        // stand first and stop the evaluation.
        if (!holds(before.judgement->findings, finding) &&
            !events.fold(finding, ZC_ACTION_ADDED, finding.text)) {
            alone.push_back(findingEvent(finding, ZC_ACTION_ADDED, finding.text, before, after));
        }
    }
    // The mirror of the loop above: the finding, with its text and severity, comes from the older
    // judgement, because the newer one no longer has it.
    for (const ZcFinding& finding : before.judgement->findings) {
        const std::string cleared = "cleared: " + finding.text;
        if (!holds(after.judgement->findings, finding) &&
            !events.fold(finding, ZC_ACTION_REMOVED, cleared)) {
            alone.push_back(findingEvent(finding, ZC_ACTION_REMOVED, cleared, before, after));
        }
    }
    std::vector<ZcEvent> all = events.take();
    all.insert(all.end(), alone.begin(), alone.end());
    return all;
}

std::vector<ZcEvent> zcBaselineEvents(const ZcPosture& first) {
    std::vector<ZcEvent> events;
    ZcEvent baseline;
    baseline.action = ZC_ACTION_BASELINE;
    baseline.fact = ZC_FACT_REPORT;
    ZuJson products = ZuJson::emptyArray();
    for (const ZcProductFacts& product : first.facts->products) {
        products.add(text(product.key()));
    }
    baseline.after = ZuJson(ZuJson::ObjectConstructor{{kKeyProducts, products}});
    baseline.message = "first report: " + std::to_string(first.facts->products.size()) +
                       " products, " + std::to_string(first.judgement->findings.size()) + " findings";
    events.push_back(std::move(baseline));
    // findingEvent needs two postures, so the first report stands in on both sides. The old value
    // this yields is replaced by null below, since there is no earlier report to have held it.
    const ZcPosture none{first.facts, first.judgement, first.resultCode};
    for (const ZcFinding& finding : first.judgement->findings) {
        ZcEvent event = findingEvent(finding, ZC_ACTION_ADDED, finding.text, none, first);
        event.before = ZuJson();
        events.push_back(std::move(event));
    }
    return events;
}
