#include "zucollect_changes.h"

#include <map>
#include <optional>

#include "zucollect_json_file.h"
#include "zucollect_report_keys.h"
#include "zucollect_text.h"

namespace {

// What happened to a fact.
constexpr const char* kInstalled = "installed";
constexpr const char* kRemoved = "removed";
constexpr const char* kChanged = "changed";
constexpr const char* kFailing = "failing";
constexpr const char* kRecovered = "recovered";

// The members of a change line and of its values.
constexpr const wchar_t* kKeyChange = L"change";
constexpr const wchar_t* kKeyPath = L"path";
constexpr const wchar_t* kKeyOld = L"old";
constexpr const wchar_t* kKeyNew = L"new";
constexpr const wchar_t* kKeyName = L"name";
constexpr const wchar_t* kKeyCode = L"code";
constexpr const wchar_t* kKeyMessage = L"message";
constexpr const wchar_t* kKeyConfig = L"config";

constexpr const char* kPathProducts = "products.";
constexpr const char* kPathMethods = "methods.";

ZuJson text(const std::string& value) {
    std::wstring wide;
    zcUtf8ToWide(value, wide);
    return ZuJson::fromString(wide);
}

ZuJson value(const std::string& fact) { return text(fact); }
ZuJson value(bool fact) { return ZuJson(fact); }

ZuJson productValue(const ZcProductFacts& product) {
    ZuJson entry = ZuJson::emptyObject();
    const int signature = product.signature;
    entry.put(kKeySignature, ZuJson(signature));
    entry.put(kKeyName, text(product.name));
    if (product.version) {
        entry.put(kKeyVersion, text(*product.version));
    }
    return entry;
}

ZuJson failureValue(const ZcMethodFailure& failure) {
    ZuJson entry = ZuJson::emptyObject();
    if (failure.code) {
        entry.put(kKeyCode, ZuJson::fromInt64(*failure.code));
    }
    if (!failure.message.empty()) {
        entry.put(kKeyMessage, text(failure.message));
    }
    return entry;
}

class ChangeList {
public:
    void add(const char* change, const std::string& path, ZuJson before, ZuJson after) {
        changes_.push_back(ZcChange{change, path, std::move(before), std::move(after)});
    }

    // A fact that both sides hold and that differs.
    template <typename Fact>
    void compare(const std::string& path, const std::optional<Fact>& before,
                 const std::optional<Fact>& after) {
        if (before && after && *before != *after) {
            add(kChanged, path, value(*before), value(*after));
        }
    }

    // Methods that started or stopped failing.
    void compareFailures(const std::string& prefix, const std::vector<ZcMethodFailure>& before,
                         const std::vector<ZcMethodFailure>& after) {
        const std::map<std::int32_t, const ZcMethodFailure*> was = byMethod(before);
        const std::map<std::int32_t, const ZcMethodFailure*> is = byMethod(after);
        for (const auto& [method, failure] : is) {
            if (was.count(method) == 0) {
                add(kFailing, prefix + std::to_string(method), ZuJson(), failureValue(*failure));
            }
        }
        for (const auto& [method, failure] : was) {
            if (is.count(method) == 0) {
                add(kRecovered, prefix + std::to_string(method), failureValue(*failure), ZuJson());
            }
        }
    }

    std::vector<ZcChange> take() { return std::move(changes_); }

private:
    static std::map<std::int32_t, const ZcMethodFailure*> byMethod(
        const std::vector<ZcMethodFailure>& failures) {
        std::map<std::int32_t, const ZcMethodFailure*> map;
        for (const ZcMethodFailure& failure : failures) {
            map.emplace(failure.method, &failure);
        }
        return map;
    }

    std::vector<ZcChange> changes_;
};

void compareProduct(const ZcProductFacts& before, const ZcProductFacts& after,
                    ChangeList& changes) {
    const std::string path = kPathProducts + after.key();
    changes.compare(path + ".version", before.version, after.version);
    changes.compare(path + ".running", before.running, after.running);
    changes.compare(path + ".enabled", before.enabled, after.enabled);
    changes.compare(path + ".protection", before.protection, after.protection);
    changes.compare(path + ".firewall", before.firewall, after.firewall);
    changes.compare(path + ".encrypted", before.encrypted, after.encrypted);
    changes.compare(path + ".definitions", before.definitionsBuilt, after.definitionsBuilt);
    changes.compareFailures(path + "." + kPathMethods, before.failures, after.failures);
}

const ZcProductFacts* find(const std::vector<ZcProductFacts>& products, std::int32_t signature) {
    for (const ZcProductFacts& product : products) {
        if (product.signature == signature) {
            return &product;
        }
    }
    return nullptr;
}

bool detectionFailed(const ZcFacts& facts) {
    for (const ZcMethodFailure& failure : facts.systemFailures) {
        if (failure.method == ZC_METHOD_DETECTION) {
            return true;
        }
    }
    return false;
}

// The collection's own methods, limited to the parts that both reports hold.
std::vector<ZcMethodFailure> comparableFailures(const ZcFacts& facts, const ZcFacts& other) {
    std::vector<ZcMethodFailure> failures;
    for (const ZcMethodFailure& failure : facts.systemFailures) {
        const bool detection = failure.method == ZC_METHOD_DETECTION;
        if (detection ? other.detectionRan : other.system.has_value()) {
            failures.push_back(failure);
        }
    }
    return failures;
}

}  // namespace

bool zcLoadOldReport(const std::string& path, ZuJson& report, std::string& error) {
    std::string bytes;
    std::string reason;
    if (!zcReadRegularFile(path, ZC_MAX_OLD_REPORT_BYTES, bytes, reason)) {
        error = "cannot read '" + path + "': " + reason;
        return false;
    }
    ZuJson document;
    const int parsed = ZuJsonFactory::createFromUtf8(bytes, document);
    if (parsed != ZU_JSON_OK) {
        error = "'" + path + "' is not UTF-8 JSON: " + zcJsonFault(bytes, parsed);
        return false;
    }
    ZuJson inner;
    if (document.get(kKeyResult, inner) == ZU_JSON_OK && inner.isType(JSON_OBJECT_TYPE)) {
        document = std::move(inner);
    }
    if (!document.isType(JSON_OBJECT_TYPE) ||
        !(document.contains(kKeyConfig) || document.contains(kKeySystemInfo) ||
          document.contains(kKeyDetectedProducts))) {
        error = "'" + path + "' holds no report";
        return false;
    }
    report = std::move(document);
    return true;
}

std::vector<ZcChange> zcChanges(const ZcFacts& before, const ZcFacts& after) {
    ChangeList changes;
    changes.compareFailures(kPathMethods, comparableFailures(before, after),
                            comparableFailures(after, before));
    if (!before.detectionRan || !after.detectionRan || detectionFailed(before) ||
        detectionFailed(after)) {
        return changes.take();
    }
    for (const ZcProductFacts& product : after.products) {
        if (const ZcProductFacts* was = find(before.products, product.signature)) {
            compareProduct(*was, product, changes);
        } else {
            changes.add(kInstalled, kPathProducts + product.key(), ZuJson(), productValue(product));
        }
    }
    for (const ZcProductFacts& product : before.products) {
        if (find(after.products, product.signature) == nullptr) {
            changes.add(kRemoved, kPathProducts + product.key(), productValue(product), ZuJson());
        }
    }
    return changes.take();
}

std::string zcChangeLines(const std::vector<ZcChange>& changes) {
    std::string lines;
    for (const ZcChange& change : changes) {
        const ZuJson line(ZuJson::ObjectConstructor{{kKeyChange, text(change.change)},
                                                    {kKeyPath, text(change.path)},
                                                    {kKeyOld, change.before},
                                                    {kKeyNew, change.after}});
        lines += zcWideToUtf8Lossy(line.toString()) + "\n";
    }
    return lines;
}
