// The facts of a report that a fleet watches, read once from the report for the metrics,
// the changes between two reports and the findings: the system's labels, which methods
// failed, and per detected product its catalog id and category, version, running and
// enabled states, protective state, firewall, disk encryption, definitions and last scan.
//
// A fact the report does not hold is absent (an empty optional), never false or 0: a
// method that did not run, failed, or answered without the member says nothing. A fact that
// could not be read (its method answered an error, or the fact is null with "unknown"
// beside it) is absent too, and `unreadable` says why.
//
// Plain data built by plain functions; the caller owns everything. One thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zu/zu_json.h"

// Method ids whose failure the facts record for the system: detection (0), the device
// identity (4), the user (6), virtualization (30006) and the operating system (1).
inline constexpr std::int32_t ZC_METHOD_DETECTION = 0;
inline constexpr std::int32_t ZC_METHOD_DEVICE_IDENTITY = 4;
inline constexpr std::int32_t ZC_METHOD_USER = 6;
inline constexpr std::int32_t ZC_METHOD_VIRTUALIZATION = 30006;
inline constexpr std::int32_t ZC_METHOD_OS = 1;

// A method that failed: its id, and the framework's error code and message where the
// report keeps them (a product method's error answer, a failed detection).
struct ZcMethodFailure {
    std::int32_t method = 0;
    std::optional<std::int64_t> code;
    std::string message;
};

// What the catalog says of a product: its id (the key the code uses) and the name of its
// category ("antimalware", "firewall", ...).
struct ZcCatalogEntry {
    std::string id;
    std::string category;
};

// The catalog's products by signature. Empty when no catalog could be read.
using ZcCatalogIndex = std::map<std::int32_t, ZcCatalogEntry>;

struct ZcProductFacts {
    std::int32_t signature = 0;
    std::string id;        // the catalog's id; empty when the catalog does not list it
    std::string category;  // the catalog's category name; empty when unknown
    std::string name;      // "sig_name", as the report gives it
    std::optional<std::string> version;                 // 100
    std::optional<bool> running;                        // 104
    std::optional<bool> enabled;                        // 105
    std::optional<bool> protection;                     // 1000
    std::optional<bool> firewall;                       // 1004
    std::optional<bool> encrypted;                      // 1012
    std::optional<bool> updatesAutomatic;               // 1011 "automatic"
    // 1001: the newest definitions' build time as the report writes it and in seconds
    // since the Unix epoch, and their age in days as the framework counted it.
    std::optional<std::string> definitionsBuilt;
    std::optional<std::int64_t> definitionsBuiltAt;
    std::optional<std::int64_t> definitionsAgeDays;
    std::optional<std::int64_t> lastScanAt;             // 1002, seconds since the epoch
    // The facts operators check first, each from its product's answer:
    std::optional<bool> lastRunFailed;                  // 1011 of unattended-upgrades
    std::optional<std::int64_t> updatesPending;         // 1011 of APT
    std::optional<std::int64_t> securityUpdatesPending;
    // The oldest Date of the security archives' lists: a pending security update has been
    // offered since at least then.
    std::optional<std::int64_t> securityListsSince;
    std::optional<std::int64_t> listsDate;              // the newest list's Date
    std::optional<bool> restartNeeded;                  // 1011 of the Linux kernel
    std::optional<std::int64_t> restartNeededSince;
    std::optional<bool> secureBoot;                     // 1017 of the Linux kernel
    std::optional<bool> accessControlEnforcing;         // 1017 of AppArmor and SELinux
    std::optional<bool> rootLoginAllowed;               // 2000 of the OpenSSH server
    std::optional<bool> passwordLoginAllowed;
    std::string passwordLoginWhere;                     // what allows it, for people
    std::optional<bool> timeSynchronized;               // 2000 of timesyncd and chrony
    std::vector<ZcMethodFailure> failures;              // in the report's order
    // By method id, why the method's fact could not be read: the error answer's code and
    // message, or the "unknown" beside a null fact ("no process table in /proc"). The
    // definitions (1001) also when no database's build time or age could be read.
    std::map<std::int32_t, std::string> unreadable;

    // The key of the product in paths and labels: its catalog id, else its signature.
    std::string key() const;
    // The age of the newest definitions at `now` (seconds since the epoch), from their
    // build time, else from the framework's age in days.
    std::optional<std::int64_t> definitionsAgeSeconds(double now) const;
};

struct ZcSystemFacts {
    std::optional<bool> privileged;  // "protected": the collecting account is privileged
    std::optional<std::string> osName;
    std::optional<std::string> osVersion;
    std::optional<std::string> architecture;
    std::optional<std::string> computerType;
    // The virtualization technology ("kvm", "docker", ...), "none" on bare metal.
    std::optional<std::string> virtualization;  // "unknown" where the report says it cannot be known
};

struct ZcFacts {
    std::optional<ZcSystemFacts> system;  // when the report has "system_info"
    bool detectionRan = false;            // the report has "detected_products"
    // Whether the catalog was read: without it no product has a category (and none is known
    // to be a protection product or a firewall). The caller sets it.
    bool catalogRead = true;
    std::vector<ZcMethodFailure> systemFailures;  // detection and the system methods
    std::vector<ZcProductFacts> products;         // one per signature, in report order
};

// The catalog's products, read from the catalog document (zcLoadCatalog).
ZcCatalogIndex zcCatalogIndex(const ZuJson& catalog);

// The facts of `report` (the report itself, not the {"result": ...} response). A product
// whose signature came earlier in the report is left out, so that each product is one.
ZcFacts zcReadFacts(const ZuJson& report, const ZcCatalogIndex& catalog);

// Whether detection ran and failed (the report's "detected_products" is an error answer).
bool zcDetectionFailed(const ZcFacts& facts);

// Seconds since the Unix epoch of a time as the report writes it: "2024-05-02T07:26:00Z"
// (UTC) or with an offset ("+02:00"); a time without a zone ("2024-05-02 07:26:00", as
// Lynis writes its report) is read in this process's local time zone.
std::optional<std::int64_t> zcParseTime(const std::string& text);
