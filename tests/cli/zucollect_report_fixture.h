// A report as the module gives it, with a catalog, for the tests of the facts a fleet
// reads from a report and the views built on them.
#pragma once

#include "zucollect_facts.h"

// A report as the module gives it: the system, and four products, one of which the
// catalog does not list (and whose protection the framework could not tell) and one that
// detection lists twice.
inline constexpr const char* kReport = R"({
  "config": {},
  "system_info": {"device_identity": "", "username": "root", "domain": "", "protected": true,
    "protected_info": "", "virtualization": {"is_virtual": true,
      "details": {"type": "vm", "technology": "kvm"}},
    "os": {"name": "Debian GNU/Linux", "version": 12, "architecture": "x86_64",
      "os_type": "linux", "computer_type": "vm", "os_language": "en"}},
  "detected_products": [
    {"signature": 12001, "sig_name": "ClamAV", "methods": [
      {"result": {"version": "1.0.3"}, "method_name": "GetProductVersion"},
      {"result": {"running": false, "processes": [], "watched": ["clamd"]},
       "method_name": "GetRunningState"},
      {"result": {"enabled": true}, "method_name": "GetEnabledState"},
      {"result": {"protected": false}, "method_name": "GetProtectionState"},
      {"result": {"databases": [
         {"name": "main", "built": "2021-09-16T08:32:00Z", "age_days": 1000},
         {"name": "daily", "built": "2024-05-02T07:26:00Z", "age_days": 2},
         {"name": "bytecode", "readable": false}]}, "method_name": "GetDefinitionsState"},
      {"result": {"last_scan": "2024-05-01T00:00:00Z"}, "method_name": "GetLastScanTime"},
      {"result": {"automatic": false}, "method_name": "GetUpdateSettings"},
      {"error": {"code": -204, "message": "no log"}, "method_name": "GetLogLocation"}]},
    {"signature": 12004, "sig_name": "nftables", "methods": [
      {"result": {"running": false, "processes": [], "watched": []},
       "method_name": "GetRunningState"},
      {"result": {"enabled": false}, "method_name": "GetFirewallState"}]},
    {"signature": 7, "sig_name": "Unlisted", "methods": [
      {"result": {"protected": null, "unknown": "no process table"},
       "method_name": "GetProtectionState"},
      {"result": {"encrypted": "yes"}, "method_name": "GetEncryptionState"},
      {"result": {"age_days": 3}, "method_name": "GetDefinitionsState"}]},
    {"signature": 12001, "sig_name": "ClamAV again", "methods": null}]})";

inline const ZcCatalogIndex kCatalog = {{12001, {"clamav", "antimalware"}},
                                 {12004, {"nftables", "firewall"}}};
