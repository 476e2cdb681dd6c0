// The product catalog: the security products that detection knows, how each is found on
// a system (packages, executables) and what its product methods read.
//
// The catalog is a UTF-8 JSON file shipped with the framework: the file the setting
// "product_catalog" names, else share/zucollector/catalog.json of the installed data
// directory, found relative to the directory of the library that holds this code. It is
// read from the running system, not from below "system_root": it describes products, not
// the system inspected. It is read once and shared until the file changes
// (zu_live_cache.h), straight into the structures below: its text is read with the rules
// of the framework's JSON values, but it is not made into a tree of them.
//
// Any thread may call these functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zu/zu_json.h"
#include "zu_live_root.h"

namespace zu_live {

// The category keys of a product's method lists, in the order detection gives them.
inline constexpr const wchar_t* kMethodCategories[] = {L"manageability", L"3rdparty", L"local"};

struct Product {
    std::int32_t signature = 0;
    std::string key;        // stable text id: "clamav", "ufw", ...
    std::string sigName;
    std::string vendor;
    std::string homepage;
    std::string description;
    std::int32_t category = 0;
    std::string categoryName;
    std::vector<std::string> packages;
    std::vector<std::string> executables;  // names looked for in the system paths, or absolute paths
    std::vector<std::string> processes;    // process names (as in /proc/PID/comm)
    // When given, a process of those names is the product's only when its executable is
    // one of these paths: other agents embed programs of the same name.
    std::vector<std::string> processExecutables;
    std::vector<std::string> units;        // systemd units
    std::vector<std::string> configFiles;  // paths; a '*' in the last component is a pattern
    std::vector<std::string> logFiles;
    ZuJson methods;                        // {"manageability": [...], "3rdparty": [...], "local": [...]}
    std::set<std::int32_t> listedMethods;  // every id in the three lists

    // Method 1000: what makes the product protect the system: "process" (one of
    // protectionProcesses runs), "firewall" (its firewall is on) or "policy" (its policy
    // is enforced).
    std::string protectionRule;
    std::vector<std::string> protectionProcesses;
    // Method 1002: the file whose modification time is the last scan, or the file and
    // the KEY=VALUE key whose value is.
    std::string lastScanFile;
    std::string lastScanKey;
    // Method 1006: cron jobs and timer units that run the product, and a file of
    // shell-style settings that switch them.
    std::vector<std::string> cronJobs;
    std::vector<std::string> timers;
    std::string scheduleSettings;
    // Method 100 without a package: the product's own file and the KEY=VALUE key that
    // holds its version, for products installed by their vendor's installer.
    std::string versionFile;
    std::string versionKey;
    // More keys of that file that the version answer reports (Sophos's BUILD_DATE,
    // OSSEC's TYPE), and a pattern of the version files of the product's components
    // (Sophos's plugins: /opt/sophos-spl/plugins/*/VERSION.ini), each read for versionKey.
    std::vector<std::string> versionDetails;
    std::string componentVersionFiles;
};

struct Catalog {
    std::string path;
    std::vector<Product> products;
    // Every product's packages: what the package databases need to be read for.
    std::set<std::string, std::less<>> packageNames;

    const Product* find(std::int32_t signature) const;
};

// The catalog's path per the rule above.
std::string catalogPath();
// Reads and checks the catalog; on failure says why in failure.
bool loadCatalog(const std::string& path, Catalog& catalog, std::string& failure);
// The same, shared while the file stays unchanged; null on failure (a failure is not kept).
std::shared_ptr<const Catalog> sharedCatalog(const std::string& path, std::string& failure);
// The catalog in use (catalogPath()) for the readers of a root: read once while a
// remembering root lives (SystemRoot::remembered), its failure too; else as above.
std::shared_ptr<const Catalog> sharedCatalog(const SystemRoot& root, std::string& failure);
// Reads a catalog's text; on failure fault says what is wrong with it ("is not valid JSON",
// "is not usable: WHY").
bool parseCatalog(std::string text, Catalog& catalog, std::string& fault);

}  // namespace zu_live
