// System roots for the whole-process benchmarks, made below the benchmark's scratch
// directory: the fixture root debian-kvm (a Debian 12 server in KVM with OpenSSH and
// Fail2Ban) grown to the size of a real machine, with a dpkg status of realistic stanzas,
// a captured process table and the files of catalog products.
//
// Used by the benchmark's main thread only.
#pragma once

#include <string>

namespace zubench {

struct RootShape {
    int packages = 0;   // stanzas in the dpkg status, the fixture's own among them
    int processes = 0;  // entries in /proc, the fixture's own among them
    int products = 0;   // the catalog's first products, installed with their files
};

// Makes the root `name` of that shape (once per name) and returns its path.
std::string makeRoot(const std::string& name, const RootShape& shape);

}  // namespace zubench
