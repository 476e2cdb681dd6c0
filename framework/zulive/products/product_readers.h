// The product readers: one function per (method, product) that answers a product method,
// registered in one table (products/product_readers.cpp). Each product family keeps its
// readers in a file of its own in products/; the readers that answer for every product
// (the always-run methods and those read from the catalog's facts) are in common.cpp.
//
// To add a reader for a product:
// 1. write it in its family's file (a new family gets a new file, listed in
//    live/CMakeLists.txt; commercial agents go to agents.cpp), with the ProductReader
//    signature, reading only below `root`;
// 2. declare it below, under its file;
// 3. add a row {method id, catalog "id" of the product, reader} to kReaders in
//    product_readers.cpp;
// 4. list the method id in the product's "methods" in data/catalog.json: a method that
//    is not always-run answers only for products whose catalog lists it.
// A row whose product is kEveryProduct answers for any product without a row of its own.
//
// Every reader fills `response` like every live answer ({"result": {...}} and a
// non-negative code, or an error document and a negative code). Readers keep no state;
// any thread may call them.
#pragma once

#include <cstdint>
#include <string>

#include "zu/zu_json.h"
#include "zu_live_catalog.h"
#include "zu_live_root.h"

namespace zu_live {

using ProductReader = std::int32_t (*)(const SystemRoot& root, const Product& product, ZuJson& response);

// The product key of a table row that serves every product.
inline constexpr const char* kEveryProduct = nullptr;

// The reader of the method for the product: its own row, else a row for every product;
// null when there is none.
ProductReader findReader(std::int32_t method, const std::string& productKey);

namespace readers {

// common.cpp: the always-run methods
std::int32_t productVersion(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t installLocation(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t runningState(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t enabledState(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t vendorInfo(const SystemRoot& root, const Product& product, ZuJson& response);
// common.cpp: methods answered from the catalog's facts
std::int32_t protectionState(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t lastScanTime(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t scanSchedule(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t serviceUnit(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t configFiles(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t logLocation(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t productDetails(const SystemRoot& root, const Product& product, ZuJson& response);

// clamav.cpp
std::int32_t clamAvDefinitions(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t clamAvThreats(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t clamAvUpdates(const SystemRoot& root, const Product& product, ZuJson& response);

// firewalls.cpp: ufw, firewalld, nftables
std::int32_t ufwState(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t ufwRules(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t firewalldState(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t firewalldRules(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t nftablesState(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t nftablesRules(const SystemRoot& root, const Product& product, ZuJson& response);

// mac.cpp: AppArmor and SELinux
std::int32_t appArmorPolicy(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t selinuxPolicy(const SystemRoot& root, const Product& product, ZuJson& response);

// cryptsetup.cpp
std::int32_t cryptsetupVolumes(const SystemRoot& root, const Product& product, ZuJson& response);

// openssh.cpp: the ports, and the product's details with sshd's effective settings
std::int32_t sshdPorts(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t sshdDetails(const SystemRoot& root, const Product& product, ZuJson& response);

// audit.cpp
std::int32_t auditRules(const SystemRoot& root, const Product& product, ZuJson& response);

// fail2ban.cpp
std::int32_t fail2banBanned(const SystemRoot& root, const Product& product, ZuJson& response);

// kernel.cpp: the installed kernels against the running one, a reboot asked for
std::int32_t kernelUpdates(const SystemRoot& root, const Product& product, ZuJson& response);

// boot.cpp: the firmware's Secure Boot and the kernel's lockdown
std::int32_t kernelBootPolicy(const SystemRoot& root, const Product& product, ZuJson& response);

// time_sync.cpp: the product's details with whether it keeps the clock synchronized
std::int32_t timeSyncDetails(const SystemRoot& root, const Product& product, ZuJson& response);

// updates.cpp: apt's pending updates
std::int32_t aptUpdates(const SystemRoot& root, const Product& product, ZuJson& response);

// unattended_upgrades.cpp
std::int32_t unattendedUpgradeSettings(const SystemRoot& root, const Product& product, ZuJson& response);

// agents.cpp: commercial and hardening agents; the protection answer with the agent's
// onboarding (Microsoft Defender) or its connection to its manager (Wazuh)
std::int32_t mdatpProtection(const SystemRoot& root, const Product& product, ZuJson& response);
std::int32_t wazuhProtection(const SystemRoot& root, const Product& product, ZuJson& response);

}  // namespace readers

// Members that other methods read back from these answers.
inline constexpr const wchar_t* kFirewallEnabledKey = L"enabled";    // of method 1004
inline constexpr const wchar_t* kPolicyEnforcingKey = L"enforcing";  // of method 1017

// ClamAV's database header (the first 512 bytes of a .cvd or .cld file):
// "ClamAV-VDB:build time:version:signatures:functionality level:md5:signature:builder:
// build time in seconds". In clamav.cpp.
struct ClamAvDatabaseHeader {
    std::string buildTime;
    std::int64_t version = 0;
    std::int64_t signatures = 0;
    std::int64_t functionalityLevel = 0;
    std::string builder;
    std::int64_t builtAt = -1;  // seconds since the epoch; -1 when the header lacks it
};
bool parseClamAvHeader(const std::string& header, ClamAvDatabaseHeader& parsed);

}  // namespace zu_live
