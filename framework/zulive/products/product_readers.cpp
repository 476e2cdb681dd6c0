/*
 * Picks the function that answers a product method from one constant table, keyed by method id and
 * catalog id. A row for one product takes precedence over a row for every product, wherever the
 * two stand, so a product overrides a general answer just by having a row of its own. The lookup
 * calls no reader: it hands back a plain function pointer, or null when no row fits.
 */
#include "products/product_readers.h"

#include "zu_live_answer.h"

namespace zu_live {

namespace {

struct ReaderRow {
    std::int32_t method;
    const char* productKey;  // the catalog's "id", or kEveryProduct
    ProductReader reader;
};

// Of two rows with the same method and key, the first is used. readers::sshdDetails calls
// readers::productDetails directly; looking it up here for "openssh-server" would give sshdDetails
// again, without end.
const ReaderRow kReaders[] = {
    // every product
    {method::kProductVersion, kEveryProduct, readers::productVersion},
    {method::kInstallLocation, kEveryProduct, readers::installLocation},
    {method::kRunningState, kEveryProduct, readers::runningState},
    {method::kEnabledState, kEveryProduct, readers::enabledState},
    {method::kVendorInfo, kEveryProduct, readers::vendorInfo},
    {method::kProtectionState, kEveryProduct, readers::protectionState},
    {method::kLastScanTime, kEveryProduct, readers::lastScanTime},
    {method::kScanSchedule, kEveryProduct, readers::scanSchedule},
    {method::kServiceUnit, kEveryProduct, readers::serviceUnit},
    {method::kConfigFiles, kEveryProduct, readers::configFiles},
    {method::kLogLocation, kEveryProduct, readers::logLocation},
    {method::kProductDetails, kEveryProduct, readers::productDetails},
    // clamav.cpp
    {method::kDefinitionsState, "clamav", readers::clamAvDefinitions},
    {method::kThreatHistory, "clamav", readers::clamAvThreats},
    {method::kUpdateSettings, "clamav", readers::clamAvUpdates},
    // firewalls.cpp
    {method::kFirewallState, "ufw", readers::ufwState},
    {method::kFirewallRules, "ufw", readers::ufwRules},
    {method::kFirewallState, "firewalld", readers::firewalldState},
    {method::kFirewallRules, "firewalld", readers::firewalldRules},
    {method::kFirewallState, "nftables", readers::nftablesState},
    {method::kFirewallRules, "nftables", readers::nftablesRules},
    // mac.cpp
    {method::kPolicyMode, "apparmor", readers::appArmorPolicy},
    {method::kPolicyMode, "selinux", readers::selinuxPolicy},
    // cryptsetup.cpp
    {method::kEncryptionState, "cryptsetup", readers::cryptsetupVolumes},
    // openssh.cpp
    {method::kListeningPorts, "openssh-server", readers::sshdPorts},
    {method::kProductDetails, "openssh-server", readers::sshdDetails},
    // audit.cpp
    {method::kAuditRules, "auditd", readers::auditRules},
    // fail2ban.cpp
    {method::kBannedHosts, "fail2ban", readers::fail2banBanned},
    // kernel.cpp, boot.cpp
    {method::kUpdateSettings, "linux-kernel", readers::kernelUpdates},
    {method::kPolicyMode, "linux-kernel", readers::kernelBootPolicy},
    // time_sync.cpp
    {method::kProductDetails, "systemd-timesyncd", readers::timeSyncDetails},
    {method::kProductDetails, "chrony", readers::timeSyncDetails},
    // updates.cpp
    {method::kUpdateSettings, "apt", readers::aptUpdates},
    // unattended_upgrades.cpp
    {method::kUpdateSettings, "unattended-upgrades", readers::unattendedUpgradeSettings},
    // agents.cpp
    {method::kProtectionState, "mdatp", readers::mdatpProtection},
    {method::kProtectionState, "wazuh-agent", readers::wazuhProtection},
};

}  // namespace

// For kProductDetails, "chrony" passes the general row, which is remembered, and returns
// timeSyncDetails from its own row, while "ufw" reaches the end and gets productDetails.
// kFirewallState has no general row, so "chrony" gets null there.
ProductReader findReader(std::int32_t id, const std::string& productKey) {
    ProductReader forEveryProduct = nullptr;
    for (const auto& row : kReaders) {
        if (row.method != id) continue;
        // The pointer test comes first because kEveryProduct is null, and comparing a std::string
        // with a null char pointer is undefined.
        if (row.productKey == kEveryProduct) {
            // No return yet: the product's own row may follow.
            if (forEveryProduct == nullptr) forEveryProduct = row.reader;
        } else if (productKey == row.productKey) {
            return row.reader;
        }
    }
    return forEveryProduct;
}

}  // namespace zu_live
