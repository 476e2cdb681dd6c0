// Debian's ordering of package versions (Debian Policy 5.6.12), as dpkg --compare-versions
// and apt order them: [epoch:]upstream_version[-debian_revision], the epoch compared as a
// number (none is 0), then the upstream version, then the revision (none is "0"), each
// of those in runs of non-digits and digits: the non-digits character by character,
// letters before every other character and '~' before everything, even the end; the
// digits as numbers.
//
// Pure functions; any thread may call them.
#pragma once

#include <string>

namespace zu_live {

// Less than 0, 0 or more than 0 as a sorts before, with or after b.
int compareDebianVersions(const std::string& a, const std::string& b);

}  // namespace zu_live
