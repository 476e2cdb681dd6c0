// The kernel's packet filter as the firewall answers judge it: tables of chains, read from
// a configuration file (nft's syntax, firewalls.cpp) or from the ruleset that the kernel
// holds now, and the one rule by which ufw, firewalld and nftables alike are "on".
//
// The rule: a base chain hooked at input (families ip, ip6 and inet) whose policy is drop,
// or one of whose rules drops or rejects, itself or in a chain it jumps or goes to. A
// chain that only accepts lets everything in, whatever else it holds.
//
// The kernel's ruleset is this process's network namespace's: it is the running system's
// own only on its own root, so the answers read it there alone. It is read through
// libnftables (loaded when first needed, and kept), as `nft -j list ruleset` prints it,
// which needs CAP_NET_ADMIN; without the library, the right or a netlink socket the
// ruleset is not read, and the fault says why.
//
// Any thread may call these functions.
#pragma once

#include <string>
#include <vector>

namespace zu_live {

struct NftChain {
    std::string name;
    std::string hook;    // "" for a regular chain
    std::string policy;  // a base chain's; "" for a regular chain
    // Each rule as text: a configuration file's statement as written; the kernel's rule
    // as its verdicts ("drop", "reject", "jump NAME", "goto NAME", "accept").
    std::vector<std::string> rules;
};

struct NftTable {
    std::string family;
    std::string name;
    std::vector<NftChain> chains;
};

// Whether the tables drop what comes in, per the rule above.
bool dropsIncoming(const std::vector<NftTable>& tables);
// Whether one of the tables holds a chain of that name (ufw's "ufw-user-input": what
// `ufw status` looks for to call ufw active).
bool hasChain(const std::vector<NftTable>& tables, const std::string& chain);
// Whether one of the tables has that name (firewalld's "firewalld").
bool hasTable(const std::vector<NftTable>& tables, const std::string& table);

struct KernelRuleset {
    bool read = false;
    std::string fault;  // why it was not read
    std::vector<NftTable> tables;
    // iptables' legacy tables that are loaded (/proc/net/ip_tables_names and
    // ip6_tables_names): their rules are not in the nftables ruleset.
    std::vector<std::string> legacyTables;
};

// The kernel's ruleset of this process's network namespace, per the rule above.
KernelRuleset readKernelRuleset();

// The tables of `nft -j list ruleset`'s JSON; false with fault when it is not such a text.
bool parseRulesetJson(const std::string& json, std::vector<NftTable>& tables, std::string& fault);

}  // namespace zu_live
