// Commercial agents and hardening tools: detection by absolute executable paths, their
// versions from package databases or their own version files, and their state files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_test_support.h"
#include "zu_live_root.h"
#include "zu_live_system.h"

using namespace zu_live_test;

namespace {

TEST(LiveAgentExecutables, AnAbsolutePathCountsWhenItIsAnExecutableFileBelowTheRoot) {
    TempDir root;
    writeFile(root.path(), "/opt/vendor/bin/daemon", "#!/bin/sh\n", 0755);
    writeFile(root.path(), "/opt/vendor/bin/notes", "text\n", 0644);
    writeFile(root.path(), "/opt/vendor/lib/x/.keep", "", 0644);
    makeLink(root.path(), "/usr/bin/vendorctl", "/opt/vendor/bin/daemon");
    makeLink(root.path(), "/usr/bin/dangling", "/opt/vendor/bin/missing");
    writeFile(root.path(), "/usr/sbin/vendord", "#!/bin/sh\n", 0755);
    const zu_live::SystemRoot system(root.path());
    // A directory has execute bits but is no executable; a link counts by its target
    // below the root; a bare name is still looked for in the system paths only.
    EXPECT_EQ(zu_live::findExecutables(system, {"/opt/vendor/bin/daemon", "/opt/vendor/bin/notes", "/opt/vendor/lib/x",
                                                "/usr/bin/vendorctl", "/usr/bin/dangling", "/opt/vendor/bin/absent",
                                                "vendord", "daemon"}),
              (std::vector<std::string>{"/opt/vendor/bin/daemon", "/usr/bin/vendorctl", "/usr/sbin/vendord"}));
}

}  // namespace
