/*
 * Answers product detection and the product methods by matching the catalog's products with what
 * lies under a SystemRoot: packages, executables, processes, units and files. Control enters at
 * answerDetection or answerProductMethod, and both load the catalog anew, so no state is kept
 * between calls. For a method, findReader chooses a reader for the product, and that reader fills
 * the response through answerResult or answerError, whose code travels back to the caller
 * unchanged. Detection calls no reader; it shares the package and executable lookups with the
 * version and location readers.
 */
#include "zu_live_products.h"

#include <fnmatch.h>

#include <algorithm>

#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_catalog.h"
#include "zu_live_facts.h"
#include "zu_live_keys.h"
#include "zu_live_system.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

// The first three are read from the input, though detection also writes the signature into its
// entries; the last one names the list in detection's answer.
constexpr const wchar_t* kCategoryKey = L"category";
constexpr const wchar_t* kAddProductMethodsKey = L"add_product_methods";
constexpr const wchar_t* kSignatureKey = L"signature";
constexpr const wchar_t* kDetectedProductsKey = L"detected_products";

// These run for a product even when its catalog entry does not list them. Each has a row in
// kCommonReaders, so findReader never returns null for one of them.
constexpr std::int32_t kAlwaysRunMethods[] = {method::kProductVersion, method::kInstallLocation,
                                              method::kRunningState, method::kEnabledState,
                                              method::kVendorInfo};
// These need to be listed in the product's catalog entry before answerProductMethod runs them.
// Seven have a common reader below; the rest, such as kQuarantine, are answered only where
// findParticularReader knows the product. A new method belongs in one of these two tables, or
// isProductMethod does not recognise it.
constexpr std::int32_t kCategoryMethods[] = {
    method::kProtectionState, method::kDefinitionsState, method::kLastScanTime, method::kThreatHistory,
    method::kFirewallState,   method::kQuarantine,       method::kScanSchedule, method::kFirewallRules,
    method::kServiceUnit,     method::kConfigFiles,      method::kLogLocation,  method::kUpdateSettings,
    method::kEncryptionState, method::kBannedHosts,      method::kPolicyMode,   method::kListeningPorts,
    method::kAuditRules,      method::kProductDetails,
};

// The rules that protectionState tells apart. The same words go out as the answer's rule member,
// so renaming one changes both what a catalog must say and what a caller reads.
constexpr const char* kRuleProcess = "process";
constexpr const char* kRuleFirewall = "firewall";
constexpr const char* kRulePolicy = "policy";

bool isAlwaysRun(std::int32_t id) {
    return std::find(std::begin(kAlwaysRunMethods), std::end(kAlwaysRunMethods), id) != std::end(kAlwaysRunMethods);
}

// The order follows product.packages, not the database, and productVersion relies on that when it
// takes the first entry. Names that the database lacks are skipped, so the result may be empty.
// The pointers come from the database, so it has to outlive the returned vector.
std::vector<const InstalledPackage*> installedPackages(const PackageDatabase& database, const Product& product) {
    std::vector<const InstalledPackage*> installed;
    for (const auto& name : product.packages) {
        if (const InstalledPackage* package = database.find(name)) installed.push_back(package);
    }
    return installed;
}

// Shared by the readers that need processes, so that an unreadable process table is reported as an
// error and not as "nothing is running".
std::int32_t noProcessTable(ZuJson& response, const SystemRoot& root) {
    return answerError(response, ZU_API_E_UNAVAILABLE, "no process table in " + root.hostPath("/proc"));
}

// A file's facts: where it is, whether it is there, its kind, size and change time, and a
// directory's entries.
ZuJson fileFacts(const SystemRoot& root, const std::string& path) {
    ZuJson facts;
    facts.put(key::kPath, jsonText(path));
    struct stat info {};
    const bool present = root.statFile(path, info);
    facts.put(L"exists", ZuJson(present));
    // A missing path is still an answer: it carries only the path and exists = false, without
    // type, change time, size or entries.
    if (!present) return facts;
    const bool directory = S_ISDIR(info.st_mode);
    // Anything that is neither a directory nor a regular file, such as a socket or a device,
    // becomes "other" but still gets a change time and a size.
    facts.put(key::kType, jsonText(directory ? "directory" : S_ISREG(info.st_mode) ? "file" : "other"));
    facts.put(L"modified", jsonText(isoTimeUtc(static_cast<std::int64_t>(info.st_mtime))));
    if (directory) facts.put(L"entries", jsonTexts(root.list(path)));
    else facts.put(L"size", jsonInt(static_cast<std::int64_t>(info.st_size)));
    return facts;
}

// The facts of each path; a '*' or '?' in the last component matches entries of its
// directory (a pattern that matches nothing is reported as one missing path).
ZuJson filesFacts(const SystemRoot& root, const std::vector<std::string>& paths) {
    ZuJson files = ZuJson::emptyArray();
    for (const auto& path : paths) {
        const std::size_t slash = path.find_last_of('/');
        const std::string name = path.substr(slash + 1);
        // Only '*' and '?' in the last component start a directory search. A path without a slash
        // is taken literally even if it holds one, since it names no directory to list; wildcards
        // in earlier components are literal too.
        if (slash == std::string::npos || name.find_first_of("*?") == std::string::npos) {
            files.add(fileFacts(root, path));
            continue;
        }
        const std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
        bool matched = false;
        for (const auto& entry : root.list(directory)) {
            // fnmatch returns 0 on a match. With no flags set, '*' also matches a leading dot, so
            // "*" takes in an entry like ".hidden".
            if (fnmatch(name.c_str(), entry.c_str(), 0) != 0) continue;
            files.add(fileFacts(root, joinPath(directory, entry)));
            matched = true;
        }
        if (!matched) files.add(fileFacts(root, path));
    }
    return files;
}

// ---- the always-run methods ----

std::int32_t productVersion(const SystemRoot& root, const Product& product, ZuJson& response) {
    const PackageDatabase database = PackageDatabase::read(root);
    const std::vector<const InstalledPackage*> installed = installedPackages(database, product);
    if (installed.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "no package of " + product.sigName + " is installed per the package database under " +
                               root.hostPath("/"));
    }
    ZuJson packages = ZuJson::emptyArray();
    for (const InstalledPackage* package : installed) {
        ZuJson entry;
        entry.put(key::kName, jsonText(package->name));
        entry.put(key::kVersion, jsonText(package->version));
        entry.put(L"database", jsonText(package->database));
        packages.add(std::move(entry));
    }
    ZuJson result;
    // The product's version is that of the first installed package in catalog order. If the
    // catalog names a and b, a's version is given when both are installed, and b's when only b is.
    result.put(key::kVersion, jsonText(installed.front()->version));
    result.put(L"package", jsonText(installed.front()->name));
    result.put(key::kPackages, std::move(packages));
    return answerResult(response, std::move(result));
}

// A package or an executable is enough to answer; the error is given only when both are lacking.
std::int32_t installLocation(const SystemRoot& root, const Product& product, ZuJson& response) {
    const std::vector<std::string> executables = findExecutables(root, product.executables);
    const PackageDatabase database = PackageDatabase::read(root);
    const std::vector<const InstalledPackage*> installed = installedPackages(database, product);
    if (executables.empty() && installed.empty()) {
        return answerError(response, ZU_API_E_UNAVAILABLE,
                           "neither a package nor an executable of " + product.sigName + " is under " +
                               root.hostPath("/"));
    }
    ZuJson packages = ZuJson::emptyArray();
    for (const InstalledPackage* package : installed) {
        ZuJson entry;
        entry.put(key::kName, jsonText(package->name));
        entry.put(key::kFiles, jsonTexts(dpkgPackageFiles(root, *package)));
        packages.add(std::move(entry));
    }
    ZuJson result;
    // The path is the first executable found, and an empty string when only a package shows that
    // the product is there.
    result.put(key::kPath, jsonText(executables.empty() ? std::string() : executables.front()));
    result.put(key::kExecutables, jsonTexts(executables));
    result.put(key::kPackages, std::move(packages));
    return answerResult(response, std::move(result));
}

// No matching process is a successful answer with running = false; only an unreadable process
// table is an error. The watched names are returned too, so a caller can see what the answer rests
// on.
std::int32_t runningState(const SystemRoot& root, const Product& product, ZuJson& response) {
    std::vector<RunningProcess> table;
    if (!readProcesses(root, table)) return noProcessTable(response, root);
    ZuJson processes = ZuJson::emptyArray();
    const std::vector<RunningProcess> matched = matchProcesses(table, product.processes);
    for (const auto& process : matched) {
        ZuJson entry;
        entry.put(key::kName, jsonText(process.name));
        entry.put(L"pid", jsonInt(process.pid));
        processes.add(std::move(entry));
    }
    ZuJson result;
    result.put(key::kRunning, ZuJson(!matched.empty()));
    result.put(L"processes", std::move(processes));
    result.put(L"watched", jsonTexts(product.processes));
    return answerResult(response, std::move(result));
}

// One enabled unit makes the product enabled. The loop still goes through the remaining units,
// because each one's state is reported. A product without units answers false with an empty list.
std::int32_t enabledState(const SystemRoot& root, const Product& product, ZuJson& response) {
    bool enabled = false;
    ZuJson units = ZuJson::emptyArray();
    for (const auto& name : product.units) {
        const UnitState unit = readUnitState(root, name);
        enabled = enabled || unit.enabled();
        units.add(unitAnswer(unit));
    }
    ZuJson result;
    result.put(L"enabled", ZuJson(enabled));
    result.put(key::kUnits, std::move(units));
    return answerResult(response, std::move(result));
}

// Drawn from the catalog alone, which is why the root is unnamed: the answer is the same whether
// or not the product is installed.
std::int32_t vendorInfo(const SystemRoot&, const Product& product, ZuJson& response) {
    ZuJson result;
    result.put(key::kVendor, jsonText(product.vendor));
    result.put(key::kHomepage, jsonText(product.homepage));
    return answerResult(response, std::move(result));
}

// ---- category methods read from the catalog's facts ----

// The answer of another method of the same product, read back for one boolean.
std::int32_t protectionFromMethod(const SystemRoot& root, const Product& product, std::int32_t source,
                                  const wchar_t* member, ZuJson& response) {
    // This asks findParticularReader and not findReader, so a product whose rule points to a
    // method without a particular reader gets the "no reader" answer, and the common readers are
    // not tried.
    const ProductReader reader = findParticularReader(source, product.key);
    if (reader == nullptr) {
        return answerError(response, ZU_API_E_UNANSWERED,
                           "the catalog's protection rule of " + product.sigName + " has no reader");
    }
    ZuJson answer;
    const std::int32_t code = reader(root, product, answer);
    // The source method's error answer is handed over whole, so the caller sees its reason and
    // code and not a protection state guessed from a failed read.
    if (code < 0) {
        response = std::move(answer);
        return code;
    }
    bool on = false;
    // Readers put their members under "result", so kFirewallEnabledKey is looked up here as
    // "result.enabled".
    answer.dotGet(L"result." + std::wstring(member), on);
    ZuJson result;
    result.put(key::kProtected, ZuJson(on));
    // The two callers pass kFirewallState or kPolicyMode, so whatever is not the firewall is
    // labelled policy. A third source would need its own label here.
    result.put(key::kRule, jsonText(source == method::kFirewallState ? kRuleFirewall : kRulePolicy));
    return answerResult(response, std::move(result));
}

// Firewall and policy products are judged by the answer of another method; process products are
// judged by the process table below.
std::int32_t protectionState(const SystemRoot& root, const Product& product, ZuJson& response) {
    if (product.protectionRule == kRuleFirewall) {
        return protectionFromMethod(root, product, method::kFirewallState, kFirewallEnabledKey, response);
    }
    if (product.protectionRule == kRulePolicy) {
        return protectionFromMethod(root, product, method::kPolicyMode, kPolicyEnforcingKey, response);
    }
    // An empty or unknown rule ends here as unanswered; past this point the rule is "process".
    if (product.protectionRule != kRuleProcess) {
        return answerError(response, ZU_API_E_UNANSWERED, "the catalog gives " + product.sigName + " no protection rule");
    }
    std::vector<RunningProcess> table;
    if (!readProcesses(root, table)) return noProcessTable(response, root);
    std::vector<std::string> running;
    // This matches protectionProcesses, while runningState matches processes, so a product can be
    // reported as running and still not as protected.
    for (const auto& process : matchProcesses(table, product.protectionProcesses)) running.push_back(process.name);
    ZuJson result;
    result.put(key::kProtected, ZuJson(!running.empty()));
    result.put(key::kRule, jsonText(kRuleProcess));
    result.put(key::kRunning, jsonTexts(running));
    return answerResult(response, std::move(result));
}

// Without a lastScanKey the file's change time stands for the scan and is given as ISO time in
// UTC. With a key, the value is given as the file writes it, trimmed but not converted, so the two
// forms can differ in format.
std::int32_t lastScanTime(const SystemRoot& root, const Product& product, ZuJson& response) {
    const std::string& file = product.lastScanFile;
    if (product.lastScanKey.empty()) {
        struct stat info {};
        if (!root.statFile(file, info)) {
            return answerError(response, ZU_API_E_UNAVAILABLE, root.hostPath(file) + " does not exist");
        }
        ZuJson result;
        result.put(key::kLastScan, jsonText(isoTimeUtc(static_cast<std::int64_t>(info.st_mtime))));
        result.put(key::kSource, jsonText(file));
        return answerResult(response, std::move(result));
    }
    std::string text;
    if (!root.readFile(file, text)) {
        return answerError(response, ZU_API_E_UNAVAILABLE, root.hostPath(file) + " could not be read");
    }
    // Report files of this kind hold raw KEY=VALUE lines; the value runs to the line's end.
    const std::string prefix = product.lastScanKey + "=";
    std::string value;
    // Kept apart from value so that a line "KEY=" counts as found and answers with an empty text,
    // while a file without the key is an error.
    bool found = false;
    // The loop does not stop at a match, so the last one wins: "KEY=1" followed by "KEY=2" gives
    // "2".
    for (const auto& line : splitLines(text)) {
        // The prefix includes '=', so KEY does not match a line "KEY_OLD=1". The line must begin
        // with the key; an indented one is passed over.
        if (!startsWith(line, prefix)) continue;
        value = trim(line.substr(prefix.size()));
        found = true;
    }
    if (!found) {
        return answerError(response, ZU_API_E_UNAVAILABLE, root.hostPath(file) + " has no " + product.lastScanKey);
    }
    ZuJson result;
    result.put(key::kLastScan, jsonText(value));
    result.put(key::kSource, jsonText(file));
    return answerResult(response, std::move(result));
}

// This reader has no error answer of its own: missing cron files show exists = false, and an
// unreadable settings file leaves settings empty.
std::int32_t scanSchedule(const SystemRoot& root, const Product& product, ZuJson& response) {
    ZuJson timers = ZuJson::emptyArray();
    for (const auto& name : product.timers) timers.add(unitAnswer(readUnitState(root, name)));
    std::string text;
    ZuJson settings = ZuJson::emptyObject();
    if (!product.scheduleSettings.empty() && root.readFile(product.scheduleSettings, text)) {
        // The wide string from toWide is a temporary that lasts until the end of this statement,
        // so its c_str() is valid during put but must not be kept in a pointer for later.
        for (const auto& entry : parseAssignments(text)) settings.put(toWide(entry.first).c_str(), jsonText(entry.second));
    }
    ZuJson result;
    result.put(L"cron", filesFacts(root, product.cronJobs));
    result.put(L"timers", std::move(timers));
    // The path is reported even when the file could not be read, so a source with empty settings
    // can mean an unreadable file as well as one without assignments.
    result.put(L"settings_source", jsonText(product.scheduleSettings));
    result.put(key::kSettings, std::move(settings));
    return answerResult(response, std::move(result));
}

std::int32_t serviceUnit(const SystemRoot& root, const Product& product, ZuJson& response) {
    ZuJson units = ZuJson::emptyArray();
    for (const auto& name : product.units) {
        const UnitState unit = readUnitState(root, name);
        // Extends the shared unit answer with path and description. A member added in unitAnswer
        // would also appear in enabledState and scanSchedule.
        ZuJson entry = unitAnswer(unit);
        entry.put(key::kPath, jsonText(unit.path));
        entry.put(key::kDescription, jsonText(unit.description));
        units.add(std::move(entry));
    }
    ZuJson result;
    result.put(key::kUnits, std::move(units));
    return answerResult(response, std::move(result));
}

// Configured files that are missing are listed with exists = false and do not turn the answer into
// an error.
std::int32_t configFiles(const SystemRoot& root, const Product& product, ZuJson& response) {
    ZuJson result;
    result.put(key::kFiles, filesFacts(root, product.configFiles));
    return answerResult(response, std::move(result));
}

std::int32_t logLocation(const SystemRoot& root, const Product& product, ZuJson& response) {
    ZuJson result;
    result.put(key::kFiles, filesFacts(root, product.logFiles));
    // Units also log to the journal.
    result.put(L"journal_units", jsonTexts(product.units));
    return answerResult(response, std::move(result));
}

// The packages, executables and units here are the names the catalog knows, not what is installed;
// productVersion and installLocation report what was found.
std::int32_t productDetails(const SystemRoot&, const Product& product, ZuJson& response) {
    ZuJson result;
    result.put(key::kSigName, jsonText(product.sigName));
    result.put(key::kDescription, jsonText(product.description));
    result.put(key::kVendor, jsonText(product.vendor));
    result.put(key::kHomepage, jsonText(product.homepage));
    result.put(key::kCategory, jsonText(product.categoryName));
    result.put(key::kPackages, jsonTexts(product.packages));
    result.put(key::kExecutables, jsonTexts(product.executables));
    result.put(key::kUnits, jsonTexts(product.units));
    return answerResult(response, std::move(result));
}

struct CommonReader {
    std::int32_t method;
    ProductReader reader;
};

// Readers that work for any product from its catalog facts. A row here does not make a category
// method available by itself, as the product must also list it.
const CommonReader kCommonReaders[] = {
    {method::kProductVersion, productVersion},   {method::kInstallLocation, installLocation},
    {method::kRunningState, runningState},       {method::kEnabledState, enabledState},
    {method::kVendorInfo, vendorInfo},           {method::kProtectionState, protectionState},
    {method::kLastScanTime, lastScanTime},       {method::kScanSchedule, scanSchedule},
    {method::kServiceUnit, serviceUnit},         {method::kConfigFiles, configFiles},
    {method::kLogLocation, logLocation},         {method::kProductDetails, productDetails},
};

// The particular reader is asked first, so it can replace a common one for a single product. Null
// means that neither source has a reader for the method.
ProductReader findReader(std::int32_t id, const Product& product) {
    if (const ProductReader particular = findParticularReader(id, product.key)) return particular;
    for (const auto& entry : kCommonReaders) {
        if (entry.method == id) return entry.reader;
    }
    return nullptr;
}

std::int32_t catalogUnavailable(ZuJson& response, const std::string& failure) {
    return answerError(response, ZU_API_E_UNAVAILABLE, failure);
}

// ---- detection ----

ZuJson detectedEntry(const Product& product, const std::vector<const InstalledPackage*>& packages,
                     const std::vector<std::string>& executables, bool withMethods) {
    std::vector<std::string> packageNames;
    for (const InstalledPackage* package : packages) packageNames.push_back(package->name);
    ZuJson detectedBy;
    detectedBy.put(key::kPackages, jsonTexts(packageNames));
    detectedBy.put(key::kExecutables, jsonTexts(executables));
    ZuJson entry;
    // This is the number a caller passes back as "signature" to run a method on the detected
    // product.
    entry.put(kSignatureKey, ZuJson(static_cast<int>(product.signature)));
    entry.put(key::kSigName, jsonText(product.sigName));
    // When methods are not wanted the member is left out altogether, not given as an empty list.
    if (withMethods) entry.put(L"methods", product.methods);
    entry.put(L"detected_by", std::move(detectedBy));
    return entry;
}

}  // namespace

// True means only that the id belongs to one of the two tables; answerProductMethod can still
// reply that a given product has no answer for it.
bool isProductMethod(std::int32_t id) {
    return isAlwaysRun(id) ||
           std::find(std::begin(kCategoryMethods), std::end(kCategoryMethods), id) != std::end(kCategoryMethods);
}

std::int32_t answerDetection(const SystemRoot& root, const ZuJson& input, ZuJson& response) {
    Catalog catalog;
    std::string failure;
    if (!loadCatalog(catalogPath(), catalog, failure)) return catalogUnavailable(response, failure);
    int category = 0;
    input.get(kCategoryKey, category);
    bool withMethods = true;
    input.get(kAddProductMethodsKey, withMethods);
    // Read once before the loop, so the products are compared with the same package list and the
    // pointers in packages stay valid through each pass.
    const PackageDatabase database = PackageDatabase::read(root);
    ZuJson detected = ZuJson::emptyArray();
    for (const auto& product : catalog.products) {
        // Category 0 stands for all categories; any other number keeps only the products of that
        // category.
        if (category != 0 && product.category != category) continue;
        const std::vector<const InstalledPackage*> packages = installedPackages(database, product);
        const std::vector<std::string> executables = findExecutables(root, product.executables);
        // Either a package or an executable counts as detection, so a program installed without a
        // package is found too. If nothing is found, the answer is a success with an empty list.
        if (packages.empty() && executables.empty()) continue;
        detected.add(detectedEntry(product, packages, executables, withMethods));
    }
    ZuJson result;
    result.put(kDetectedProductsKey, std::move(detected));
    return answerResult(response, std::move(result));
}

// The checks run from the request to the product to the method, and the codes keep them apart:
// ZU_API_E_REQUEST for a missing or unknown signature, ZU_API_E_UNANSWERED for a method the
// product does not have. Later errors come from the reader itself.
std::int32_t answerProductMethod(const SystemRoot& root, std::int32_t id, const ZuJson& input, ZuJson& response) {
    Catalog catalog;
    std::string failure;
    if (!loadCatalog(catalogPath(), catalog, failure)) return catalogUnavailable(response, failure);
    int signature = 0;
    if (input.get(kSignatureKey, signature) != ZU_JSON_OK) {
        return answerError(response, ZU_API_E_REQUEST,
                           "method " + std::to_string(id) + " needs an integer \"signature\"");
    }
    // The product pointer comes from the local catalog, so neither it nor a reference to it may be
    // kept beyond this call.
    const Product* product = catalog.find(signature);
    if (product == nullptr) {
        return answerError(response, ZU_API_E_REQUEST,
                           "no product with signature " + std::to_string(signature) + " in " + catalog.path);
    }
    const ProductReader reader = findReader(id, *product);
    // Having a reader is not enough for a category method. If a product does not list
    // kLogLocation, the request is refused although logLocation exists, whereas kVendorInfo is
    // answered without being listed.
    if (reader == nullptr || (!isAlwaysRun(id) && product->listedMethods.count(id) == 0)) {
        return answerError(response, ZU_API_E_UNANSWERED,
                           "method " + std::to_string(id) + " has no answer for " + product->sigName);
    }
    return reader(root, *product, response);
}

}  // namespace zu_live
