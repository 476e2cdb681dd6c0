/*
 * Reads a report's JSON into plain facts that later code can compare without knowing the report's
 * layout. zcReadFacts takes the system part first, then has productFacts walk each detected
 * product: every answer's method name is mapped to an id, and readAnswer passes the result to the
 * code for that method. These readers fill one ZcProductFacts, leave a fact empty when its member
 * is missing or of the wrong kind, and note under the method's id why a fact was unreadable. The
 * catalog index has to be built beforehand with zcCatalogIndex, because products take their id and
 * category from it during the walk.
 */
#include "zucollect_facts.h"

#include <cctype>
#include <ctime>
#include <map>
#include <set>

#include "zu/zu_static_db.h"
#include "zu_method_sets.h"
#include "zucollect_lists.h"
#include "zucollect_report_keys.h"
#include "zucollect_text.h"

namespace {

// The catalog's members.
constexpr const wchar_t* kKeyProducts = L"products";
constexpr const wchar_t* kKeyId = L"id";

constexpr const char* kNotVirtual = "none";
constexpr const char* kUnknownVirtualization = "unknown";
constexpr std::int64_t kSecondsPerDay = 86400;

std::string utf8(const std::wstring& text) {
    return zcWideToUtf8Lossy(text);
}

// A text fact: a non-empty string, or a number written in decimal (the report keeps the
// kinds the framework gave).
std::optional<std::string> textFact(const ZuJson& value) {
    if (value.isType(JSON_STRING_TYPE) && !value.toText().empty()) {
        return utf8(value.toText());
    }
    if (value.isType(JSON_INT_TYPE)) {
        return std::to_string(value.toInt64());
    }
    // Null, a boolean, an empty string or a container gives no fact.
    return std::nullopt;
}

// Accepts a JSON boolean alone: the string "true" or the number 1 gives an empty fact, so that an
// unexpected kind is not taken for false.
std::optional<bool> flagFact(const ZuJson& result, const wchar_t* key) {
    const ZuJson* value = result.member(key);
    if (value == nullptr || !value->isType(JSON_BOOL_TYPE)) {
        return std::nullopt;
    }
    return value->toBool();
}

// The reason beside a fact the answer could not tell: the member `key` is null and
// "unknown" says why.
std::optional<std::string> unknownReason(const ZuJson& result, const wchar_t* key) {
    const ZuJson* value = result.member(key);
    const ZuJson* why = result.member(kKeyUnknown);
    // The member has to be present and null. A missing member gives no reason even with "unknown"
    // in the answer, since the answer then says nothing about that fact.
    if (value == nullptr || !value->isType(JSON_NULL_TYPE) || why == nullptr) {
        return std::nullopt;
    }
    // A reason that is not a string, such as an object, is kept as its JSON text.
    return why->isType(JSON_STRING_TYPE) ? utf8(why->toText()) : utf8(why->toString());
}

// A flag fact of a method's answer, or why it could not be read.
std::optional<bool> flagOrUnknown(std::int32_t method, const ZuJson& result, const wchar_t* key,
                                  ZcProductFacts& product) {
    // A reason exists only where the member is null, and flagFact gives nothing for null, so one
    // call never yields both a value and a reason. An "unknown" beside a true or false is ignored.
    if (const std::optional<std::string> why = unknownReason(result, key)) {
        product.unreadable[method] = *why;
    }
    return flagFact(result, key);
}

// The product methods whose answers a report may hold, by the method name the module puts
// beside each answer (the framework's static method database).
using MethodIds = std::map<std::wstring, std::int32_t>;

MethodIds methodIdsByName() {
    MethodIds ids;
    const auto add = [&ids](std::int32_t id) {
        const ZuStaticDb::MethodRecord* record = ZuStaticDb::Method::getMethod(id);
        if (record != nullptr && record->name != nullptr) {
            // emplace keeps the first id stored for a name, so where two ids share a name, the
            // default methods win over the optional ones added after them.
            ids.emplace(record->name, id);
        }
    };
    for (const std::int32_t id : zu_default_method_ids) add(id);
    for (const std::int32_t id : zu_optional_method_ids) add(id);
    return ids;
}

// Code -5 with the message "access denied" gives "access denied (code -5)"; with neither, the text
// is "the method failed".
std::string failureText(const ZcMethodFailure& failure) {
    std::string text = failure.message.empty() ? "the method failed" : failure.message;
    return failure.code ? text + " (code " + std::to_string(*failure.code) + ")" : text;
}

ZcMethodFailure failureOf(std::int32_t method, const ZuJson& error) {
    ZcMethodFailure failure;
    failure.method = method;
    const ZuJson* code = error.member(kKeyErrorCode);
    // A code that is missing or no integer stays empty, and failureText then leaves out the
    // parenthesis.
    if (code != nullptr && code->isType(JSON_INT_TYPE)) {
        failure.code = code->toInt64();
    }
    const ZuJson* message = error.member(kKeyErrorMessage);
    if (message != nullptr) {
        failure.message = utf8(message->toText());
    }
    return failure;
}

// Whether the product runs. A product none of whose process names is known runs by its
// units where it has some ("watched_units"); one that watches nothing at all says nothing
// with a "running": false.
std::optional<bool> runningFact(const ZuJson& result, ZcProductFacts& product) {
    const ZuJson* watched = result.member(kKeyWatched);
    const ZuJson* units = result.member(kKeyWatchedUnits);
    // "watched" has to be present and empty: an answer without that list is not taken as watching
    // nothing, and its "running" counts.
    const bool watchesNothing = watched != nullptr && watched->isType(JSON_ARRAY_TYPE) && watched->size() == 0 &&
                                (units == nullptr || units->size() == 0);
    // A null "running" goes on to flagOrUnknown even here, so that the reason beside it is still
    // recorded.
    if (watchesNothing && !result.get(kKeyRunning).isType(JSON_NULL_TYPE)) {
        return std::nullopt;
    }
    return flagOrUnknown(kMethodRunning, result, kKeyRunning, product);
}

// The newest definitions: the latest build time among the answer itself and its
// databases, and the smallest age in days.
void readDefinitions(const ZuJson& result, ZcProductFacts& product) {
    // Weighs one entry against the best so far. Build time and age are compared separately, so
    // they can come from different entries: one built on 1 May with no age and one with only an
    // age of 8 days give 1 May and 8.
    const auto consider = [&product](const ZuJson& entry) {
        const ZuJson* built = entry.member(kKeyBuilt);
        if (built != nullptr && built->isType(JSON_STRING_TYPE)) {
            const std::string text = utf8(built->toText());
            const std::optional<std::int64_t> at = zcParseTime(text);
            // The text and its seconds change together, so definitionsBuilt is the spelling of
            // definitionsBuiltAt. A time that zcParseTime rejects is passed over, and of two equal
            // times the first stays.
            if (at && (!product.definitionsBuiltAt || *at > *product.definitionsBuiltAt)) {
                product.definitionsBuiltAt = at;
                product.definitionsBuilt = text;
            }
        }
        const ZuJson* age = entry.member(kKeyAgeDays);
        if (age != nullptr && age->isType(JSON_INT_TYPE) &&
            (!product.definitionsAgeDays || age->toInt64() < *product.definitionsAgeDays)) {
            product.definitionsAgeDays = age->toInt64();
        }
    };
    consider(result);
    const ZuJson* databases = result.member(kKeyDatabases);
    if (databases != nullptr) {
        for (unsigned long index = 0; index < databases->size(); ++index) {
            consider((*databases)[index]);
        }
    }
    // An answer that names no time at all (every database unreadable) tells nothing of the
    // definitions' age: it could not be read.
    if (!product.definitionsBuiltAt && !product.definitionsAgeDays) {
        // Only the answer's own "unknown" is used here; a reason inside a single database entry is
        // not looked up.
        const std::optional<std::string> why = unknownReason(result, kKeyBuilt);
        product.unreadable[kMethodDefinitions] =
            why ? *why : "no build time or age of any database could be read";
    }
}

// A count fact of an answer, or why it could not be read.
std::optional<std::int64_t> countOrUnknown(std::int32_t method, const ZuJson& result, const wchar_t* key,
                                           ZcProductFacts& product) {
    // Works as flagOrUnknown does, for integers: a null count stores its reason and returns empty,
    // so that "not known" is not read as zero pending.
    if (const std::optional<std::string> why = unknownReason(result, key)) {
        product.unreadable[method] = *why;
    }
    const ZuJson* value = result.member(key);
    return value != nullptr && value->isType(JSON_INT_TYPE) ? std::optional<std::int64_t>(value->toInt64())
                                                            : std::nullopt;
}

// Empty when the member is missing, is no string or does not parse as a time.
std::optional<std::int64_t> timeFact(const ZuJson& result, const wchar_t* key) {
    const ZuJson* value = result.member(key);
    return value != nullptr && value->isType(JSON_STRING_TYPE) ? zcParseTime(utf8(value->toText())) : std::nullopt;
}

// APT's pending updates and the security archives' dates.
void readPendingUpdates(const ZuJson& result, ZcProductFacts& product) {
    // Both counts store their reason under the same method id. They read it from the same
    // "unknown" member, so the second store cannot change the text.
    product.updatesPending = countOrUnknown(kMethodUpdates, result, kKeyPending, product);
    product.securityUpdatesPending = countOrUnknown(kMethodUpdates, result, kKeySecurityPending, product);
    product.listsDate = timeFact(result, kKeyListsDate);
    const ZuJson* lists = result.member(kKeyLists);
    for (unsigned long index = 0; lists != nullptr && index < lists->size(); ++index) {
        const ZuJson& list = (*lists)[index];
        const std::optional<std::int64_t> date = timeFact(list, kKeyDate);
        // A list without a readable date is skipped, and the smallest date wins: security lists
        // dated 1 May and 8 May give 1 May, while an older list not marked as security has no
        // effect.
        if (list.get(kKeySecurity).toBool() && date &&
            (!product.securityListsSince || *date < *product.securityListsSince)) {
            product.securityListsSince = date;
        }
    }
}

// The 1011 answers that are no update settings: APT's pending updates and the kernel's
// restart.
void readUpdates(const ZuJson& result, ZcProductFacts& product) {
    // The members present decide which kind of answer this is, because all of them arrive under
    // one method id. "pending" is tested first and the update settings are the fallback, so a new
    // kind of answer needs its own test before the last branch.
    if (result.contains(kKeyPending)) {
        readPendingUpdates(result, product);
    } else if (result.contains(kKeyRestartNeeded)) {
        product.restartNeeded = flagOrUnknown(kMethodUpdates, result, kKeyRestartNeeded, product);
        product.restartNeededSince = timeFact(result, kKeyRestartNeededSince);
    } else {
        product.updatesAutomatic = flagOrUnknown(kMethodUpdates, result, kKeyAutomatic, product);
        const ZuJson* lastRun = result.member(kKeyLastRun);
        // The failed flag sits inside the "last_run" object; without such an object the fact stays
        // empty and does not count as a success.
        if (lastRun != nullptr && lastRun->isType(JSON_OBJECT_TYPE)) product.lastRunFailed = flagFact(*lastRun, kKeyFailed);
    }
}

// sshd's effective settings: root may log in unless PermitRootLogin is no; a password is
// taken when password or keyboard-interactive authentication is on globally or in a
// Match block.
void readSshd(const ZuJson& result, ZcProductFacts& product) {
    // A null "sshd" with a reason marks the details as unreadable and ends here, so the login
    // facts stay empty.
    if (const std::optional<std::string> why = unknownReason(result, kKeySshd)) {
        product.unreadable[kMethodDetails] = *why;
        return;
    }
    const ZuJson* sshd = result.member(kKeySshd);
    // Other products answer the same method without an "sshd" member; they leave here with no
    // login facts set.
    if (sshd == nullptr || !sshd->isType(JSON_OBJECT_TYPE)) return;
    const ZuJson settings = sshd->get(kKeySettings);
    // Either setting is enough, and only the exact text "yes" counts as on.
    const auto on = [](const ZuJson& values) {
        return values.get(L"passwordauthentication").toText() == L"yes" ||
               values.get(L"kbdinteractiveauthentication").toText() == L"yes";
    };
    // Any value but "no" counts as allowed, "prohibit-password" included, since root can then
    // still log in with a key.
    product.rootLoginAllowed = settings.get(L"permitrootlogin").toText() != L"no";
    product.passwordLoginAllowed = on(settings);
    if (*product.passwordLoginAllowed) product.passwordLoginWhere = "for every login";
    const ZuJson* matches = sshd->member(kKeyMatchBlocks);
    for (unsigned long index = 0; matches != nullptr && index < matches->size(); ++index) {
        // Stops when the global settings already allow passwords, and after the first Match block
        // that does. With passwords off globally and on in a block whose criteria are "User
        // backup", passwordLoginWhere becomes "for Match User backup"; later blocks are not named.
        if (*product.passwordLoginAllowed) break;
        if (on((*matches)[index].get(kKeySettings))) {
            product.passwordLoginAllowed = true;
            product.passwordLoginWhere = "for Match " + utf8((*matches)[index].get(L"criteria").toText());
        }
    }
}

// Called once for each answer that has a result and no error. One method id can carry different
// members for different products, so some cases look at what the result contains before they
// choose a fact.
void readAnswer(std::int32_t method, const ZuJson& result, ZcProductFacts& product) {
    switch (method) {
    case kMethodVersion: product.version = textFact(result.get(kKeyVersion)); break;
    case kMethodRunning: product.running = runningFact(result, product); break;
    case kMethodEnabled: product.enabled = flagOrUnknown(method, result, kKeyEnabled, product); break;
    case kMethodProtection:
        product.protection = flagOrUnknown(method, result, kKeyProtectedState, product);
        break;
    case kMethodFirewall: product.firewall = flagOrUnknown(method, result, kKeyEnabled, product); break;
    case kMethodEncryption:
        product.encrypted = flagOrUnknown(method, result, kKeyEncrypted, product);
        break;
    case kMethodUpdates: readUpdates(result, product); break;
    case kMethodPolicy:
        // An answer with the secure boot member sets that fact alone; any other policy answer is
        // read for "enforcing".
        if (result.contains(kKeySecureBoot)) product.secureBoot = flagOrUnknown(method, result, kKeySecureBoot, product);
        else product.accessControlEnforcing = flagOrUnknown(method, result, kKeyEnforcing, product);
        break;
    case kMethodDetails:
        // Both readers try every details answer, and each leaves its facts alone when its own
        // member is missing.
        readSshd(result, product);
        if (const ZuJson* time = result.member(kKeyTime)) product.timeSynchronized = flagFact(*time, kKeySynchronized);
        break;
    case kMethodDefinitions: readDefinitions(result, product); break;
    case kMethodLastScan: {
        const ZuJson* scan = result.member(kKeyLastScan);
        if (scan != nullptr && scan->isType(JSON_STRING_TYPE)) {
            product.lastScanAt = zcParseTime(utf8(scan->toText()));
        }
        break;
    }
    // A method without a case here adds no fact, though its error would still be recorded by
    // productFacts.
    default: break;
    }
}

ZcProductFacts productFacts(const ZuJson& entry, const ZcCatalogIndex& catalog,
                            const MethodIds& methodIds) {
    ZcProductFacts product;
    product.signature = entry.get(kKeySignature).toInt();
    product.name = utf8(entry.get(kKeySigName).toText());
    // A signature the catalog does not list leaves id and category empty; the facts are read all
    // the same, and key() falls back to the signature.
    const auto known = catalog.find(product.signature);
    if (known != catalog.end()) {
        product.id = known->second.id;
        product.category = known->second.category;
    }
    const ZuJson* methods = entry.member(kKeyMethods);
    if (methods == nullptr) {
        return product;
    }
    for (unsigned long index = 0; index < methods->size(); ++index) {
        const ZuJson& answer = (*methods)[index];
        const auto named = methodIds.find(answer.get(kKeyMethodName).toText());
        // An answer whose method name is in neither id list is skipped whole, its error included.
        if (named == methodIds.end()) {
            continue;
        }
        const std::int32_t method = named->second;
        // The error is looked at first, so an answer with both members counts as failed and its
        // result is not read.
        if (const ZuJson* error = answer.member(kKeyError)) {
            product.failures.push_back(failureOf(method, *error));
            product.unreadable[method] = failureText(product.failures.back());
        } else if (const ZuJson* result = answer.member(kKeyResult)) {
            readAnswer(method, *result, product);
        }
    }
    return product;
}

std::optional<std::string> virtualizationFact(const ZuJson& systemInfo) {
    const ZuJson* virtualization = systemInfo.member(kKeyVirtualization);
    if (virtualization == nullptr) {
        return std::nullopt;
    }
    // The report keeps only "is_virtual" and "details": where it cannot be known, the
    // details say why.
    ZuJson unknown;
    // Has to come before the "is_virtual" test: a false there would otherwise be reported as
    // "none" although the answer could not be known.
    if (virtualization->dotGet(kPathVirtualizationUnknown, unknown) == ZU_JSON_OK) {
        return std::string(kUnknownVirtualization);
    }
    if (!virtualization->get(kKeyIsVirtual).toBool()) {
        return std::string(kNotVirtual);
    }
    ZuJson technology;
    virtualization->dotGet(kPathVirtualizationTechnology, technology);
    // A virtual system whose technology is neither an integer nor a non-empty string gets an empty
    // fact, not "none".
    return textFact(technology);
}

// The system facts, and the system methods that failed, as the report shows a failure:
// an empty device identity or user name, a missing virtualization or operating system.
ZcSystemFacts systemFacts(const ZuJson& systemInfo, std::vector<ZcMethodFailure>& failures) {
    ZcSystemFacts system;
    system.privileged = flagFact(systemInfo, kKeyProtected);
    // These failures have no code: they are inferred from what the report lacks, and the message
    // says what that was.
    if (systemInfo.get(kKeyDeviceIdentity).toText().empty()) {
        failures.push_back(ZcMethodFailure{ZC_METHOD_DEVICE_IDENTITY, std::nullopt,
                                           "the report's \"device_identity\" is empty"});
    }
    if (systemInfo.get(kKeyUsername).toText().empty()) {
        failures.push_back(
            ZcMethodFailure{ZC_METHOD_USER, std::nullopt, "the report's \"username\" is empty"});
    }
    system.virtualization = virtualizationFact(systemInfo);
    // Tests for the member, not for the fact read above: a "virtualization" that is present but
    // names no technology leaves the fact empty without counting as a failure.
    if (!systemInfo.contains(kKeyVirtualization)) {
        failures.push_back(ZcMethodFailure{ZC_METHOD_VIRTUALIZATION, std::nullopt,
                                           "the report's \"system_info\" has no \"virtualization\""});
    }
    if (const ZuJson* os = systemInfo.member(kKeyOs)) {
        system.osName = textFact(os->get(kKeyOsName));
        system.osVersion = textFact(os->get(kKeyOsVersion));
        system.architecture = textFact(os->get(kKeyOsArchitecture));
        system.computerType = textFact(os->get(kKeyOsComputerType));
    } else {
        failures.push_back(ZcMethodFailure{ZC_METHOD_OS, std::nullopt,
                                           "the report's \"system_info\" has no \"os\""});
    }
    return system;
}

// Reads `count` decimal digits at `at`.
bool digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t index = at; index < at + count; ++index) {
        // The cast matters because isdigit is undefined for a negative char, which a UTF-8 byte
        // can be.
        if (!std::isdigit(static_cast<unsigned char>(text[index]))) {
            return false;
        }
        value = value * 10 + (text[index] - '0');
    }
    return true;
}

// The zone after the time: "Z", "+HH:MM", "-HHMM" or nothing (local time). False for
// anything else.
bool zoneOffset(const std::string& zone, std::optional<int>& offset) {
    if (zone.empty()) {
        offset.reset();
        return true;
    }
    if (zone == "Z") {
        offset = 0;
        return true;
    }
    const bool withColon = zone.size() == 6;
    // The length is settled before zone[3] is read, and the empty zone has already returned, so
    // zone[0] exists.
    if ((zone[0] != '+' && zone[0] != '-') || (zone.size() != 5 && !withColon) ||
        (withColon && zone[3] != ':')) {
        return false;
    }
    int hours = 0;
    int minutes = 0;
    if (!digits(zone, 1, 2, hours) || !digits(zone, withColon ? 4 : 3, 2, minutes)) {
        return false;
    }
    // Seconds east of UTC: "+02:00" gives 7200 and "-0530" gives -(18000 + 1800) = -19800.
    offset = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
}

}  // namespace

std::string ZcProductFacts::key() const {
    return id.empty() ? std::to_string(signature) : id;
}

// The build time is preferred because it gives the age at `now`, to the second; days are the
// coarser fallback, 3 of them giving 259200. The result is negative when the build time lies after
// `now`.
std::optional<std::int64_t> ZcProductFacts::definitionsAgeSeconds(double now) const {
    if (definitionsBuiltAt) {
        return static_cast<std::int64_t>(now) - *definitionsBuiltAt;
    }
    if (definitionsAgeDays) {
        return *definitionsAgeDays * kSecondsPerDay;
    }
    return std::nullopt;
}

ZcCatalogIndex zcCatalogIndex(const ZuJson& catalog) {
    ZcCatalogIndex index;
    const ZuJson* products = catalog.member(kKeyProducts);
    if (products == nullptr) {
        return index;
    }
    for (unsigned long at = 0; at < products->size(); ++at) {
        const ZuJson& product = (*products)[at];
        // emplace leaves an existing entry alone, so the first product listed under a signature is
        // the one that counts.
        index.emplace(product.get(kKeySignature).toInt(),
                      ZcCatalogEntry{utf8(product.get(kKeyId).toText()),
                                     utf8(zcCategoryName(catalog, product).toText())});
    }
    return index;
}

ZcFacts zcReadFacts(const ZuJson& report, const ZcCatalogIndex& catalog) {
    ZcFacts facts;
    if (const ZuJson* systemInfo = report.member(kKeySystemInfo)) {
        facts.system = systemFacts(*systemInfo, facts.systemFailures);
    }
    const ZuJson* detected = report.member(kKeyDetectedProducts);
    // True for a failed detection as well; zcDetectionFailed tells the two apart.
    facts.detectionRan = detected != nullptr;
    if (detected == nullptr) {
        return facts;
    }
    // Products come as an array; an object here is detection's error answer. It is recorded under
    // ZC_METHOD_DETECTION, the id zcDetectionFailed searches for, and the product list stays
    // empty.
    if (detected->isType(JSON_OBJECT_TYPE)) {
        ZuJson error;
        detected->get(kKeyError, error);
        facts.systemFailures.push_back(failureOf(ZC_METHOD_DETECTION, error));
        return facts;
    }
    // Built once for the whole report, since each product's answers are looked up in the same
    // table.
    const MethodIds methodIds = methodIdsByName();
    std::set<std::int32_t> seen;
    for (unsigned long index = 0; index < detected->size(); ++index) {
        ZcProductFacts product = productFacts((*detected)[index], catalog, methodIds);
        // insert reports false for a signature seen before. The repeated product is then dropped
        // whole, with its failures and reasons, and nothing of it is merged into the first.
        if (seen.insert(product.signature).second) {
            facts.products.push_back(std::move(product));
        }
    }
    return facts;
}

// Also false when detection did not run at all, so a caller that needs to know has to look at
// detectionRan too.
bool zcDetectionFailed(const ZcFacts& facts) {
    for (const ZcMethodFailure& failure : facts.systemFailures) {
        if (failure.method == ZC_METHOD_DETECTION) {
            return true;
        }
    }
    return false;
}

std::optional<std::int64_t> zcParseTime(const std::string& text) {
    // YYYY-MM-DD, 'T' or ' ', HH:MM:SS, optional fraction, optional zone.
    std::tm fields{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test comes first and guards the fixed positions read after it, up to index 18.
    // Second 60 is let through for a leap second.
    if (text.size() < 19 || !digits(text, 0, 4, year) || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != ' ') || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second) ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    // The fraction is dropped, not rounded: 07:26:00.9 counts as 07:26:00.
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
    }
    std::optional<int> offset;
    // All that is left of the text must be a zone, so trailing characters, even a space, make the
    // whole time unreadable.
    if (!zoneOffset(text.substr(at), offset)) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    if (!offset) {
        // -1 has mktime work out whether daylight saving time applied on that date; the 0 set at
        // the start would claim that it did not.
        fields.tm_isdst = -1;
        const std::time_t local = std::mktime(&fields);
        // mktime returns -1 on failure, so the one real time with that value, a second before the
        // epoch, is given up as unreadable too.
        return local == static_cast<std::time_t>(-1) ? std::nullopt
                                                     : std::optional<std::int64_t>(local);
    }
    // timegm takes the fields as UTC, so the offset is subtracted: 09:26:00+02:00 becomes 07:26:00
    // UTC.
    return static_cast<std::int64_t>(timegm(&fields)) - *offset;
}
