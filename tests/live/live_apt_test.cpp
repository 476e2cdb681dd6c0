// apt's configuration as apt reads it: every file of apt.conf.d in apt's order and by its
// file-name rules, then apt.conf, the last assignment winning, with comments, scopes,
// lists, #clear and #include; each case against the real apt-config on the same files.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "live_test_support.h"
#include "zu_live_apt.h"
#include "zu_live_root.h"
#include "zu_live_text.h"

using namespace zu_live_test;

namespace {

// The trees the cases set; apt's own defaults lie elsewhere, so that apt-config dump of
// these trees holds only what the files say.
const char* const kTrees[] = {"APT::Periodic", "Unattended-Upgrade", "Zu", "Zu0"};

struct ConfigFile {
    const char* path;  // below the root
    const char* text;
};

struct AptCase {
    const char* name;
    std::vector<ConfigFile> files;
    const char* upgrade;  // APT::Periodic::Unattended-Upgrade as apt sees it
    const char* source;   // the file that set it
};

const AptCase kCases[] = {
    {"a later file wins over 20auto-upgrades",
     {{"/etc/apt/apt.conf.d/20auto-upgrades",
       "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n"},
      {"/etc/apt/apt.conf.d/99local", "APT::Periodic::Unattended-Upgrade \"0\";\n"}},
     "0", "/etc/apt/apt.conf.d/99local"},
    {"apt.conf is read after apt.conf.d",
     {{"/etc/apt/apt.conf", "APT::Periodic::Unattended-Upgrade \"7\";\n"},
      {"/etc/apt/apt.conf.d/zz-last", "APT::Periodic::Unattended-Upgrade \"1\";\n"}},
     "7", "/etc/apt/apt.conf"},
    {"files apt passes over by their names",
     {{"/etc/apt/apt.conf.d/10base", "APT::Periodic::Unattended-Upgrade \"1\";\n"},
      {"/etc/apt/apt.conf.d/50off.bak", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
      {"/etc/apt/apt.conf.d/50off.dpkg-old", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
      {"/etc/apt/apt.conf.d/50off.disabled", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
      {"/etc/apt/apt.conf.d/.hidden", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
      {"/etc/apt/apt.conf.d/60off~", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
      {"/etc/apt/apt.conf.d/70dot.", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
      {"/etc/apt/apt.conf.d/80on.conf", "APT::Periodic::Unattended-Upgrade \"3\";\n"}},
     "3", "/etc/apt/apt.conf.d/80on.conf"},
    {"nested scopes and names in any case",
     {{"/etc/apt/apt.conf.d/20auto-upgrades", "APT {\n  Periodic {\n    Unattended-Upgrade \"1\";\n  };\n};\n"},
      {"/etc/apt/apt.conf.d/30case", "apt::periodic { unattended-upgrade \"2\"; Update-Package-Lists \"1\"; };\n"}},
     "2", "/etc/apt/apt.conf.d/30case"},
    {"comments of every kind",
     {{"/etc/apt/apt.conf.d/20auto-upgrades",
       "// APT::Periodic::Unattended-Upgrade \"0\";\n"
       "# APT::Periodic::Unattended-Upgrade \"0\";\n"
       "/* APT::Periodic::Unattended-Upgrade \"0\";\n   still a comment \"0\"; */\n"
       "APT::Periodic::Unattended-Upgrade \"1\"; // \"0\"\n"
       "Zu::Url \"http://deb.debian.org/debian#x\"; # the // and # in quotes stay\n"
       "Zu::Split /* inline */ \"yes\";\n"}},
     "1", "/etc/apt/apt.conf.d/20auto-upgrades"},
    {"#clear empties a tree, later files fill it again",
     {{"/etc/apt/apt.conf.d/20auto-upgrades",
       "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n"},
      {"/etc/apt/apt.conf.d/50clear", "#clear APT::Periodic;\nZu::Kept \"x\";\n"},
      {"/etc/apt/apt.conf.d/60again", "APT::Periodic::Download-Upgradeable-Packages \"1\";\n"}},
     "", ""},
    {"lists, joined strings and #include",
     {{"/etc/apt/apt.conf.d/50unattended-upgrades",
       "Unattended-Upgrade::Origins-Pattern {\n  \"origin=Debian,codename=${distro_codename},label=Debian\";\n"
       "  \"origin=Debian,codename=${distro_codename}-security\";\n};\n"
       "Unattended-Upgrade::Mail \"root\" \"admin\";\nUnattended-Upgrade::Origins-Pattern:: \"third\";\n"
       "#include etc/zu-extra.conf;\n"},
      {"/etc/zu-extra.conf", "APT::Periodic::Unattended-Upgrade \"5\";\nZu { List { \"a\"; \"b\"; }; Unquoted yes; };\n"}},
     "5", "/etc/zu-extra.conf"},
    {"a file included twice is read twice: its list items come twice, its value wins again",
     {{"/etc/apt/apt.conf.d/20auto-upgrades",
       "APT::Periodic::Unattended-Upgrade \"2\";\n#include etc/zu-twice.conf;\nAPT::Periodic::Unattended-Upgrade \"3\";\n"},
      {"/etc/apt/apt.conf.d/30again", "#include etc/zu-twice.conf;\n"},
      {"/etc/zu-twice.conf", "Zu::Twice:: \"item\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n"}},
     "1", "/etc/zu-twice.conf"},
    {"blocks nested 200 deep, and a quoted value full of comment marks",
     {{"/etc/apt/apt.conf.d/20auto-upgrades",
       "APT::Periodic::Unattended-Upgrade \"1\";\nZu::Marks \"# // /* # // */ #clear #include\";\n"},
      {"/etc/apt/apt.conf.d/50deep", nullptr}},
     "1", "/etc/apt/apt.conf.d/20auto-upgrades"},
};

// What a case's file holds when its text is null: blocks nested 200 deep around one value.
std::string generatedText(const ConfigFile& file) {
    if (file.text != nullptr) return file.text;
    std::string text;
    for (int level = 0; level < 200; ++level) text += "Zu" + std::to_string(level % 3) + " {\n";
    text += "Deep \"yes\";\n";
    for (int level = 0; level < 200; ++level) text += "};\n";
    return text;
}

void writeCase(const std::string& root, const AptCase& testCase) {
    writeFile(root, "/etc/apt/apt.conf.d/.keep", "");
    for (const auto& file : testCase.files) writeFile(root, file.path, generatedText(file));
}

class AptConfigTest : public ::testing::TestWithParam<AptCase> {};

TEST_P(AptConfigTest, ReadsTheValueApplyGives) {
    const AptCase& testCase = GetParam();
    TempDir root;
    writeCase(root.path(), testCase);
    const zu_live::AptConfiguration apt = zu_live::AptConfiguration::read(zu_live::SystemRoot(root.path()));
    EXPECT_TRUE(apt.faults().empty()) << apt.faults().front();
    EXPECT_EQ(apt.find("APT::Periodic::Unattended-Upgrade"), testCase.upgrade);
    EXPECT_EQ(apt.sourceOf("APT::Periodic::Unattended-Upgrade"), testCase.source);
}

// apt-config reads the root's own files when the file APT_CONFIG names points apt's Dir
// at the root: apt reads that file first and finds apt.conf.d and apt.conf below Dir. It
// runs in the root, where a relative #include is found.
TEST_P(AptConfigTest, DumpsAsAptConfigDoes) {
    if (!haveProgram("apt-config")) GTEST_SKIP() << "apt-config is not installed";
    const AptCase& testCase = GetParam();
    TempDir root;
    writeCase(root.path(), testCase);
    TempDir work;
    writeFile(work.path(), "/apt.conf", "Dir \"" + root.path() + "/\";\n");
    const zu_live::AptConfiguration apt = zu_live::AptConfiguration::read(zu_live::SystemRoot(root.path()));
    for (const char* tree : kTrees) {
        std::string expected;
        ASSERT_EQ(runCommand("cd '" + root.path() + "' && APT_CONFIG='" + work.path() + "/apt.conf' apt-config dump " + tree,
                             expected),
                  0)
            << expected;
        EXPECT_EQ(apt.dump(tree), expected) << tree;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AptConfigTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AptCase>& param) { return "case" + std::to_string(param.index); });

// apt refuses to run with a syntax error anywhere; what the file set before the error
// stays, the other files are still read, and the fault names the file and line.
TEST(AptConfig, ASyntaxErrorIsAFaultOfThatFile) {
    TempDir root;
    writeFile(root.path(), "/etc/apt/apt.conf.d/10broken", "APT::Periodic::Enable \"1\";\nZu::Good \"1\";\nZu::Bad \"1\" \"2\" x;\nZu::After \"1\";\n");
    writeFile(root.path(), "/etc/apt/apt.conf.d/20auto-upgrades", "APT::Periodic::Unattended-Upgrade \"1\";\n");
    const zu_live::AptConfiguration apt = zu_live::AptConfiguration::read(zu_live::SystemRoot(root.path()));
    ASSERT_EQ(apt.faults().size(), 1u);
    EXPECT_EQ(apt.faults().front(), "/etc/apt/apt.conf.d/10broken:3: extra junk after the value");
    EXPECT_EQ(apt.find("APT::Periodic::Enable"), "1");
    EXPECT_EQ(apt.find("Zu::After"), "");
    EXPECT_EQ(apt.find("APT::Periodic::Unattended-Upgrade"), "1");
    if (!haveProgram("apt-config")) return;
    TempDir work;
    writeFile(work.path(), "/apt.conf", "Dir \"" + root.path() + "/\";\n");
    std::string output;
    EXPECT_NE(runCommand("APT_CONFIG='" + work.path() + "/apt.conf' apt-config dump 2>&1", output), 0) << output;
}

// An #include that fails fails the file that includes it, as apt's "Included from here":
// a missing file, a directory with a broken file, a file that includes itself until the
// depth runs out (four times a line: without the failure passed up, 4^10 reads). apt
// refuses each of them, and the reader ends at once.
TEST(AptConfig, AFailingIncludeFailsItsIncluderAsApt) {
    struct Case {
        const char* name;
        std::vector<ConfigFile> files;
        std::vector<std::string> faults;  // below the root, in order
    };
    const std::string self = "#include etc/apt/apt.conf.d/50self;\n";
    const std::string selfText = self + self + self + self + "Zu::After \"1\";\n";
    std::vector<std::string> selfFaults{"/etc/apt/apt.conf.d/50self:1: too many nested includes"};
    for (int level = 0; level < 10; ++level) selfFaults.push_back("/etc/apt/apt.conf.d/50self:1: included from here");
    const Case cases[] = {
        {"a missing file",
         {{"/etc/apt/apt.conf.d/50a", "#include etc/zu-missing.conf;\nZu::After \"1\";\n"}},
         {"ROOT/etc/zu-missing.conf does not exist", "/etc/apt/apt.conf.d/50a:1: included from here"}},
        {"a directory with a broken file",
         {{"/etc/apt/apt.conf.d/50a", "#include etc/zu-parts/;\nZu::After \"1\";\n"},
          {"/etc/zu-parts/10bad", "Zu::Bad \"1\" x;\n"},
          {"/etc/zu-parts/20good", "Zu::Good \"1\";\n"}},
         {"/etc/zu-parts/10bad:1: extra junk after the value", "/etc/apt/apt.conf.d/50a:1: included from here"}},
        {"a file that includes itself four times", {{"/etc/apt/apt.conf.d/50self", selfText.c_str()}}, selfFaults},
    };
    for (const Case& testCase : cases) {
        TempDir root;
        for (const auto& file : testCase.files) writeFile(root.path(), file.path, file.text);
        const zu_live::AptConfiguration apt = zu_live::AptConfiguration::read(zu_live::SystemRoot(root.path()));
        std::vector<std::string> expected;
        for (const auto& fault : testCase.faults) {
            expected.push_back(fault.rfind("ROOT", 0) == 0 ? root.path() + fault.substr(4) : fault);
        }
        EXPECT_EQ(apt.faults(), expected) << testCase.name;
        EXPECT_EQ(apt.find("Zu::After"), "") << testCase.name;
        EXPECT_TRUE(apt.unknown().empty()) << testCase.name << ": " << apt.unknown();
        if (!haveProgram("apt-config")) continue;
        TempDir work;
        writeFile(work.path(), "/apt.conf", "Dir \"" + root.path() + "/\";\n");
        std::string output;
        EXPECT_NE(runCommand("cd '" + root.path() + "' && APT_CONFIG='" + work.path() + "/apt.conf' apt-config dump 2>&1",
                             output),
                  0)
            << testCase.name << ": " << output;
    }
}

// The unattended-upgrades answer follows apt: the issue's own case, a local file that
// switches the upgrades off after 20auto-upgrades switched them on; APT::Periodic::Enable
// "0" stops the daily run whatever the interval; a broken configuration runs nothing.
TEST(AptConfig, UnattendedUpgradesFollowApt) {
    struct Case {
        const char* local;  // /etc/apt/apt.conf.d/99local, or nullptr
        bool automatic;
    };
    const Case cases[] = {{nullptr, true},
                          {"APT::Periodic::Unattended-Upgrade \"0\";\n", false},
                          {"APT::Periodic::Enable \"0\";\n", false},
                          {"APT::Periodic::Unattended-Upgrade \"0\"\n", false}};
    for (const Case& testCase : cases) {
        TempDir root;
        writeFile(root.path(), "/etc/apt/apt.conf.d/20auto-upgrades",
                  "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n");
        if (testCase.local != nullptr) writeFile(root.path(), "/etc/apt/apt.conf.d/99local", testCase.local);
        writeFile(root.path(), "/var/lib/dpkg/status",
                  "Package: unattended-upgrades\nStatus: install ok installed\nVersion: 2.9.1+nmu3\n\n");
        RootGuard guard(root.path());
        const Answer answer = invokeProductMethod(1011, 12009);
        ASSERT_EQ(answer.code, 0) << zu_live::toUtf8(answer.response.toString());
        EXPECT_EQ(valueAt(answer.response, "result.automatic"), ZuJson(testCase.automatic))
            << (testCase.local == nullptr ? "" : testCase.local);
    }
}

}  // namespace
