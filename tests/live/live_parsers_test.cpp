// The small rules the live readers are built from, each as a table of cases.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "live_test_support.h"
#include "products/product_readers.h"
#include "zu_live_identity.h"
#include "zu_live_os.h"
#include "zu_live_root.h"
#include "packages/line_stream.h"
#include "packages/package_database.h"
#include "zu_live_system.h"
#include "zu_live_text.h"
#include "zu_live_user.h"
#include "zu_text_file.h"

using namespace zu_live;
using zu_live_test::TempDir;
using zu_live_test::makeLink;
using zu_live_test::writeFile;

namespace {

// Holds the readers' basic rules to tables of inputs and expected results. The parsers for locale
// names, ids, package databases, assignments and headers get their text directly, so those tests
// need no files. The tests of path lookup and unit states build a directory tree and read it
// through a SystemRoot, plain or remembering, and the nftables test goes through the product call.
// Where two ways must agree, such as filtered and whole reads or different chunk sizes, one result
// is compared with the other.
TEST(LiveLanguageTag, FromLocaleNames) {
    const struct {
        const char* locale;
        // The part after '.' or '@' is dropped and '_' becomes '-'. C, POSIX and an unset locale
        // give "en", while a name of the wrong form gives "und": "english" is too long for a
        // language, "en_USA" has three letters where a region has two letters or three digits, and
        // "e1" holds a digit.
        const char* tag;
    } cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_DE", "de-DE"},     {"pt_BR.utf8@euro", "pt-BR"}, {"fr", "fr"},
        {"ast_ES.UTF-8", "ast-ES"}, {"es_419.UTF-8", "es-419"}, {"C", "en"},         {"C.UTF-8", "en"},
        {"POSIX", "en"},          {"", "en"},          {"english", "und"},          {"en_USA", "und"},
        {"e1_US", "und"},
    };
    for (const auto& c : cases) EXPECT_EQ(languageTag(c.locale), c.tag) << c.locale;
}

// Several type numbers share one kind. A number without a kind of its own, whether listed, zero or
// far out of range, gives "unknown" and no error.
TEST(LiveChassis, SmbiosTypesGiveComputerTypes) {
    const struct {
        int type;
        const char* computer;
    } cases[] = {{3, "desktop"}, {7, "desktop"}, {9, "laptop"},  {10, "laptop"},     {14, "laptop"},
                 {17, "server"}, {23, "server"}, {30, "tablet"}, {31, "convertible"}, {1, "unknown"},
                 {2, "unknown"}, {12, "unknown"}, {0, "unknown"}, {99, "unknown"}};
    for (const auto& c : cases) EXPECT_EQ(chassisComputerType(c.type), c.computer) << c.type;
}

// Valid is exactly 32 hex digits in either case, followed by at most one line end, and not all
// zeros. The rows break one condition each: a second line end, dashes, 31 digits, a letter past
// 'f'.
TEST(LiveMachineId, AcceptsWhatSystemdAccepts) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"5f3b0c7a9d1e4e2f8a6b7c9d0e1f2a3b\n", true},
        {"5f3b0c7a9d1e4e2f8a6b7c9d0e1f2a3b", true},
        {"5F3B0C7A9D1E4E2F8A6B7C9D0E1F2A3B\n", true},
        {"5f3b0c7a9d1e4e2f8a6b7c9d0e1f2a3b\n\n", false},
        {"5f3b0c7a-9d1e-4e2f-8a6b-7c9d0e1f2a3b\n", false},
        {"5f3b0c7a9d1e4e2f8a6b7c9d0e1f2a3\n", false},
        {"5f3b0c7a9d1e4e2f8a6b7c9d0e1f2a3g\n", false},
        {"00000000000000000000000000000000\n", false},
        {"uninitialized\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A fresh id for each row, so that nothing parsed from an earlier row can remain in it.
        Id128 id{};
        EXPECT_EQ(parseMachineId(c.text, id), c.valid) << c.text;
    }
}

TEST(LiveMachineId, DerivationIsSystemdsApplicationSpecificId) {
    // Values of sd_id128_get_machine_app_specific() for these machine ids.
    const struct {
        const char* machine;
        // Fixed results for fixed inputs: a change to the derivation or to kApplicationId makes
        // these fail, and would also give every installed machine a different id.
        const char* derived;
    } cases[] = {
        {"5f3b0c7a9d1e4e2f8a6b7c9d0e1f2a3b", "8ab2c61d066c443b9e49d16acc925a32"},
        {"9a4e21c07b3d4f6a8e5c2b1d0f9e8a7c", "6342769b6a7c445997cee89d1146b3d1"},
    };
    for (const auto& c : cases) {
        Id128 machine{};
        ASSERT_TRUE(parseMachineId(c.machine, machine));
        const Id128 derived = deriveApplicationId(machine, kApplicationId);
        EXPECT_EQ(formatId(derived), c.derived);
        // A derivation that merely passed the machine id through would be caught here.
        EXPECT_NE(formatId(derived), c.machine);
    }
}

// A host name that has a dot answers for itself, without a look at the hosts text. A short name is
// looked up there without regard to case, and the domain is what follows the first dot of the
// first name on its line. With no match or no dot the domain is empty.
TEST(LiveDomain, FromTheHostNameOrItsCanonicalName) {
    // The commented-out line names web01 with another domain and must be ignored, and the "# self"
    // after the names must not be read as one. The dot that ends "cache.example.net." is not part
    // of the domain.
    const std::string hosts =
        "127.0.0.1 localhost\n# 10.0.0.1 web01.wrong.example\n127.0.1.1 web01.example.org web01 # self\n"
        "10.0.0.2 db DB.internal.example\n10.0.0.3 cache.example.net. cache\n";
    const struct {
        const char* host;
        const char* domain;
    } cases[] = {
        {"mail.corp.example.com", "corp.example.com"},
        {"web01", "example.org"},
        {"WEB01", "example.org"},
        {"db", ""},  // its canonical name has no dot; an alias does not count
        {"cache", "example.net"},
        {"unlisted", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dnsDomain(c.host, hosts), c.domain) << c.host;
}

// The account is found by uid, and the decision then rests on the uid and the group names alone.
// Uid 0 needs no group; others need "sudo", "wheel" or "admin" as a whole name, so "sudoers" does
// not count.
TEST(LivePrivilege, RootAndMembersOfTheAdministratorGroups) {
    const std::string passwd =
        "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\nbob:x:1001:10::/home/bob:/bin/sh\n";
    const struct {
        uid_t uid;
        const char* name;
        std::vector<std::string> groups;
        bool privileged;
    } cases[] = {{0, "root", {}, true},
                 {1000, "alice", {"alice", "sudo"}, true},
                 {1001, "bob", {"wheel"}, true},
                 {1001, "bob", {"admin", "users"}, true},
                 {1000, "alice", {"sudoers", "users"}, false},
                 {1000, "alice", {}, false}};
    for (const auto& c : cases) {
        PasswdEntry entry;
        // Asserted, because the entry's name is read next and means nothing if the uid was not
        // found.
        ASSERT_TRUE(findPasswdEntry(passwd, c.uid, entry)) << c.uid;
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(isPrivilegedAccount(c.uid, c.groups), c.privileged) << c.name;
    }
    PasswdEntry missing;
    // A uid without a line in the text is reported as not found, so the caller has to handle an
    // account with no entry.
    EXPECT_FALSE(findPasswdEntry(passwd, 4242, missing));
}

// Only the third word decides. "deinstall ok installed" still counts because the files are there
// until the removal happens, and "reinstreq" in the middle changes nothing. "installed" alone is
// not a full status and is refused.
TEST(LiveDpkgStatus, OnlyPackagesInTheInstalledStateCount) {
    const struct {
        const char* status;
        bool installed;
    } cases[] = {
        {"install ok installed", true},        {"hold ok installed", true},
        {"deinstall ok installed", true},      {"install reinstreq installed", true},
        {"deinstall ok config-files", false},  {"install ok half-configured", false},
        {"install ok unpacked", false},        {"purge ok not-installed", false},
        {"install ok triggers-pending", false}, {"installed", false},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("Package: p\nStatus: ") + c.status + "\nVersion: 1.0-1\n";
        EXPECT_EQ(parseDpkgStatus(text).size(), c.installed ? 1u : 0u) << c.status;
    }
    // Several empty lines in a row make no extra package, and a continuation line does not hide
    // the field after it. The second stanza shows that field names match in any case and that the
    // epoch "3:" stays in the version.
    const auto packages = parseDpkgStatus(
        "Package: a\nStatus: install ok installed\nDescription: first\n second line\nVersion: 2.0\n\n\n"
        "package: b\nstatus: install ok installed\nversion: 3:1.2-1\narchitecture: arm64\n");
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].version, "2.0");
    EXPECT_EQ(packages[1].name, "b");
    EXPECT_EQ(packages[1].version, "3:1.2-1");
    EXPECT_EQ(packages[1].architecture, "arm64");
}

// The layout rules of deb822 that decide which field a line belongs to.
TEST(LiveDpkgStatus, StanzaLayout) {
    // A line starting with a blank continues the field before it, joined by a line end. So
    // "install ok" continued by "installed" is not the installed status, and " more" lengthens
    // Version to "1\nmore" because the junk line without a colon leaves that field open. "Version
    // " with a blank before the colon is another field, so its 9 is ignored.
    const struct {
        const char* name;
        const char* text;
        const char* versions;  // the installed packages' versions, joined by ' '
    } cases[] = {
        {"crlf_lines", "Package: a\r\nStatus: install ok installed\r\nVersion: 1\r\n\r\nPackage: b\r\n"
                       "Status: install ok installed\r\nVersion: 2\r\n", "1 2"},
        {"blanks_only_line_ends_a_stanza", "Package: a\nStatus: install ok installed\nVersion: 1\n \t\n"
                                           "Package: b\nStatus: install ok installed\nVersion: 2\n", "1 2"},
        {"last_value_wins", "Package: a\nVersion: 1\nStatus: install ok installed\nVersion: 2\n", "2"},
        {"continued_status_is_another_status", "Package: a\nStatus: install ok\n installed\nVersion: 1\n", ""},
        {"continuation_after_other_field", "Package: a\nStatus: install ok installed\nDepends: x,\n y\n"
                                           "Version: 1\n", "1"},
        {"line_without_colon_keeps_the_field", "Package: a\nStatus: install ok installed\nVersion: 1\n"
                                               "junk\n more\n", "1\nmore"},
        {"name_with_blank_before_colon", "Package: a\nStatus: install ok installed\nVersion : 9\nVersion: 1\n", "1"},
        {"no_package_name", "Status: install ok installed\nVersion: 1\n", ""},
        {"no_final_line_end", "Package: a\nStatus: install ok installed\nVersion: 1", "1"},
    };
    for (const auto& c : cases) {
        std::string versions;
        for (const auto& package : parseDpkgStatus(c.text)) versions += (versions.empty() ? "" : " ") + package.version;
        EXPECT_EQ(versions, c.versions) << c.name;
    }
}

// Reading only the stanzas of some names gives each of their packages as reading every
// stanza does, and no other package.
TEST(LiveDpkgStatus, TheStanzasOfTheWantedNamesAreReadAsAWholeReadReadsThem) {
    // Each text has a layout that could mislead a reader that looks for names before it parses: a
    // later Package line that renames the stanza, a name continued on another line, a Package line
    // after the other fields, or "Package: a" inside a description, where it is only text.
    const char* const texts[] = {
        "Package: a\nStatus: install ok installed\nVersion: 1\n\nPackage: b\nStatus: install ok installed\nVersion: 2\n",
        "Package: a\r\nStatus: install ok installed\r\nVersion: 1\r\n\r\nPackage: b\r\nStatus: install ok installed\r\n"
        "Version: 2\r\n",
        "\n\n\nPackage: a\nStatus: install ok installed\nVersion: 1\n \t\n\n\nPackage: b\nStatus: install ok installed\n"
        "Version: 2",
        // the last "Package" field names the stanza
        "Package: x\nStatus: install ok installed\nVersion: 1\nPackage: a\n\nPackage: b\nPackage: y\n"
        "Status: install ok installed\nVersion: 2\n",
        // a continued name is longer than its first line, also across a line without colon
        "Package: a\n b\nStatus: install ok installed\nVersion: 1\n",
        "Package: a\njunk\n b\nStatus: install ok installed\nVersion: 1\n",
        "Package: a\nDepends: x,\n y\nStatus: install ok installed\nVersion: 1\n",
        // field names in any case, blanks around the value; a blank before the colon is
        // another field
        "PACKAGE:a\nStatus: install ok installed\nVersion: 1\n\nPackage :b\nStatus: install ok installed\nVersion: 2\n",
        "Status: install ok installed\nVersion: 1\nPackage: \t b \t\n",
        "Package: a\nStatus: deinstall ok config-files\nVersion: 1\n\nPackage: b\nStatus: install ok installed\n"
        "Version: 2\nDescription: b\n .\n Package: a\n",
    };
    // The empty set wants no package, unlike a null pointer, which means no filter. "a\nb" is the
    // name that a continued Package field gives, and must be found under exactly that name.
    const PackageNames wantedSets[] = {{}, {"a"}, {"b"}, {"a", "b"}, {"a\nb"}, {"x", "y", "z"}};
    // Writes name, version and architecture of each package into one string, so that a lost, extra
    // or altered package shows up in a plain comparison.
    const auto listed = [](const std::vector<InstalledPackage>& packages, const PackageNames* wanted) {
        std::string text;
        for (const auto& package : packages) {
            if (wanted == nullptr || wanted->count(package.name) != 0) {
                text += "[" + package.name + " " + package.version + " " + package.architecture + "]";
            }
        }
        return text;
    };
    for (const char* text : texts) {
        const std::string whole = listed(parseDpkgStatus(text), nullptr);
        for (const PackageNames& wanted : wantedSets) {
            std::string names;
            for (const auto& name : wanted) names += name + ",";
            // The left side filters while reading and is then listed in full, so a package that
            // slips through the filter is seen. The right side reads everything and filters only
            // in the listing.
            EXPECT_EQ(listed(parseDpkgStatus(text, &wanted), nullptr), listed(parseDpkgStatus(text), &wanted))
                << text << " wanted: " << names << " whole: " << whole;
        }
    }
    const PackageNames wanted = {"b"};
    // The comparison above would also hold if both reads returned nothing, so one result is fixed
    // here. The blank before the bracket is there because this stanza has no architecture.
    EXPECT_EQ(listed(parseDpkgStatus(texts[0], &wanted), nullptr), "[b 2 ]");
}

TEST(LiveApkInstalled, PackagesAreBlankLineSeparatedRecords) {
    // The second record ends with the text and not with an empty line, and still has to be
    // counted.
    const auto packages = parseApkInstalled("P:musl\nV:1.2.4-r2\nA:aarch64\n\nP:clamav\nV:1.2.1-r0\n");
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[1].name, "clamav");
    EXPECT_EQ(packages[1].version, "1.2.1-r0");
    EXPECT_EQ(packages[1].database, "apk");
}

// A file read in chunks gives the same lines wherever the chunks end: cut in two at every
// place, and one byte at a time. A line too long to keep is handed on once, marked, with
// its first bytes.
TEST(LiveLineStream, TheLinesAreTheSameWhereverAChunkEnds) {
    // Mixes the line ends that matter: CRLF, LF, lines that are empty or hold only blanks,
    // "\r\r\n", of which only the last CR belongs to the line end, and a last line with no end at
    // all.
    const std::string text = "Package: a\r\nStatus: install ok installed\n\n \t\n\r\nVersion: 1\r\r\n\nlast";
    // Uses a new stream for each way of cutting, since a stream carries its unfinished line and
    // its line count from one chunk to the next.
    const auto linesOf = [](const std::vector<std::string_view>& chunks) {
        zu_live::LineStream stream;
        std::vector<std::string> lines;
        const auto keep = [&lines, &stream](std::string_view line, bool overlong) {
            // The number is read inside the callback, so it has to be that of the line being
            // handed over already. '!' marks a line that was cut, ':' a complete one.
            lines.push_back(std::to_string(stream.lineNumber()) + (overlong ? "!" : ":") + std::string(line));
        };
        for (const auto chunk : chunks) stream.feed(chunk, keep);
        // Without this call "last" would stay in the stream, because no line end follows it.
        stream.finish(keep);
        return lines;
    };
    const std::string_view whole(text);
    const std::vector<std::string> expected = {"1:Package: a", "2:Status: install ok installed", "3:", "4: \t",
                                               "5:", "6:Version: 1\r", "7:", "8:last"};
    EXPECT_EQ(linesOf({whole}), expected);
    // The cuts at 0 and at the full size give an empty chunk, which must not create a line. Those
    // in between also split each CR from its LF.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(linesOf({whole.substr(0, cut), whole.substr(cut)}), expected) << "cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < text.size(); ++at) bytes.push_back(whole.substr(at, 1));
    EXPECT_EQ(linesOf(bytes), expected);

    // Ten bytes over the limit. Only the first kMaxLineBytes are handed on; the other ten are
    // dropped and must not turn up as a line of their own.
    const std::string longLine(zu_live::kMaxLineBytes + 10, 'x');
    const std::string withLong = "a\n" + longLine + "\nb\n";
    const std::string_view view(withLong);
    zu_live::LineStream stream;
    std::vector<std::pair<std::size_t, bool>> seen;
    const auto keep = [&seen](std::string_view line, bool overlong) { seen.emplace_back(line.size(), overlong); };
    stream.feed(view.substr(0, 100), keep);
    stream.feed(view.substr(100), keep);
    stream.finish(keep);
    // "b" after the long line is unmarked and whole, so the stream finds its way back at the next
    // line end.
    const std::vector<std::pair<std::size_t, bool>> expectedLong = {{1, false}, {zu_live::kMaxLineBytes, true}, {1, false}};
    EXPECT_EQ(seen, expectedLong);
}

// Quotes and backslashes follow the shell. 'it''s' is two quoted pieces side by side and gives
// "its"; inside double quotes a backslash goes away before '"' and '$' but stays before 'd'. ID is
// assigned twice and the later value holds.
TEST(LiveAssignments, ShellQuotingAsOsReleaseUsesIt) {
    const auto values = parseAssignments(
        "# comment\nNAME=\"Debian GNU/Linux\"\nID=debian\nSINGLE='it''s'\nESCAPED=\"a \\\"b\\\" \\$c \\d\"\n"
        "BARE=a\\ b\nTRAILING=value # comment\nexport EXPORTED=yes\nNOT A=1\nEMPTY=\nID=later\n");
    const struct {
        const char* key;
        const char* value;
    } cases[] = {{"NAME", "Debian GNU/Linux"}, {"ID", "later"},     {"SINGLE", "its"},
                 {"ESCAPED", "a \"b\" $c \\d"}, {"BARE", "a b"},   {"TRAILING", "value"},
                 {"EXPORTED", "yes"},           {"EMPTY", ""}};
    for (const auto& c : cases) {
        const auto found = values.find(c.key);
        // Looks the key up before comparing, because EMPTY has to be present with an empty value,
        // which is not the same as missing.
        ASSERT_NE(found, values.end()) << c.key;
        EXPECT_EQ(found->second, c.value) << c.key;
    }
    // A name with a blank in it is no assignment, so the line is skipped and the ones after it are
    // still read.
    EXPECT_EQ(values.count("NOT A"), 0u);
}

TEST(LiveClamAvHeader, FieldsOfTheDatabaseHeader) {
    ClamAvDatabaseHeader header;
    // Fields are separated by ':', which is why the time inside the first one is written "07-26".
    // The blanks that pad the end must not spoil the last number.
    ASSERT_TRUE(parseClamAvHeader("ClamAV-VDB:02 May 2024 07-26 +0000:27263:2059522:90:abc:sig:raynman:1714634760   ",
                                  header));
    EXPECT_EQ(header.buildTime, "02 May 2024 07-26 +0000");
    EXPECT_EQ(header.version, 27263);
    EXPECT_EQ(header.signatures, 2059522);
    EXPECT_EQ(header.functionalityLevel, 90);
    EXPECT_EQ(header.builder, "raynman");
    EXPECT_EQ(header.builtAt, 1714634760);
    ClamAvDatabaseHeader old;
    ASSERT_TRUE(parseClamAvHeader("ClamAV-VDB:14 Feb 2005 10-00 +0000:100:500:4:abc:sig:tk", old));
    // Older headers stop after the builder. They are still valid, and -1 says that the build time
    // as a number is not known.
    EXPECT_EQ(old.builtAt, -1);
    // Refused are an empty text, too few fields, another leading word, and a version that is not a
    // number ("v" in the last one).
    for (const char* bad : {"", "ClamAV-VDB:x:y", "NotClamAV:1:2:3:4:5:6:7:8", "ClamAV-VDB:t:v:2:3:m:s:b:1"}) {
        ClamAvDatabaseHeader ignored;
        EXPECT_FALSE(parseClamAvHeader(bad, ignored)) << bad;
    }
}

// Whole files are read whatever size they report: regular files of sizes around the
// first read, a procfs file that reports none, and the rest of a file already read from.
TEST(LiveText, WholeFilesAreReadWhateverSizeTheyReport) {
    TempDir dir;
    // 8191, 8192 and 8193 lie just below, at and above one block, and 300000 needs many. An
    // off-by-one at the block's edge would lose or repeat bytes.
    for (const std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 300000u}) {
        std::string bytes(size, 'x');
        // Puts a changing letter at every seventh place. The pattern repeats after 7 * 26 = 182
        // bytes, and 8192 is not a multiple of that, so a block read twice or put in the wrong
        // place does not compare equal.
        for (std::size_t i = 0; i < size; i += 7) bytes[i] = static_cast<char>('a' + i % 26);
        writeFile(dir.path(), "/file", bytes);
        std::string content;
        std::string fault;
        ASSERT_TRUE(zu_text::readFile(dir.path() + "/file", content, fault)) << fault;
        EXPECT_EQ(content, bytes) << size;
    }
    std::string status;
    std::string fault;
    ASSERT_TRUE(zu_text::readFile("/proc/self/status", status, fault)) << fault;
    // The line end in front keeps this from matching the "PPid:" line.
    EXPECT_NE(status.find("\nPid:"), std::string::npos);
    EXPECT_EQ(status.back(), '\n');

    writeFile(dir.path(), "/file", "head\nrest of the file\n");
    const int fd = ::open((dir.path() + "/file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char head[5];
    // Takes "head\n" and leaves the descriptor at byte 5. The read that follows has to go on from
    // there and not start over at the beginning of the file.
    ASSERT_EQ(::read(fd, head, sizeof head), 5);
    std::string rest;
    EXPECT_TRUE(zu_text::readOpenFile(fd, rest, fault)) << fault;
    ::close(fd);
    EXPECT_EQ(rest, "rest of the file\n");

    std::string missing = "left over";
    EXPECT_FALSE(zu_text::readFile(dir.path() + "/missing", missing, fault));
    // The fault is the system's own text for the error, so callers can put it into a message as it
    // is.
    EXPECT_EQ(fault, std::strerror(ENOENT));
}

// Each byte that fits no valid sequence becomes one U+FFFD, not one per sequence: the overlong
// pair gives two and the encoded surrogate three. Valid text around a bad byte is kept, as in
// "a\xff" "b".
TEST(LiveText, InvalidUtf8BecomesReplacementCharacters) {
    const struct {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"plain", L"plain"},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"\xf0\x9f\x94\x92", std::wstring(1, static_cast<wchar_t>(0x1F512))},
        {"a\xff" "b", L"a\uFFFDb"},
        {"\xc0\xaf", L"\uFFFD\uFFFD"},          // overlong
        {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xe2\x82", L"\uFFFD\uFFFD"},          // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWide(c.bytes), c.text) << c.bytes;
        // Only text without replacements can be turned back, since U+FFFD no longer tells which
        // byte it stood for.
        if (c.text.find(L'\uFFFD') == std::wstring::npos) {
            EXPECT_EQ(toUtf8(c.text), c.bytes);
        }
    }
}

TEST(LiveSystemRoot, LinksResolveBelowTheRoot) {
    // Lies outside the root on purpose: if its content is ever read, a link has led out of the
    // tree.
    TempDir outside;
    writeFile(outside.path(), "/secret", "outside\n");
    TempDir dir;
    const std::string& root = dir.path();
    writeFile(root, "/usr/lib/os-release", "inside\n");
    writeFile(root, "/secret", "root's own\n");
    makeLink(root, "/etc/os-release", "../usr/lib/os-release");
    makeLink(root, "/etc/absolute", "/usr/lib/os-release");
    // More ".." than there are directories. At the root ".." stays at the root, so this ends at
    // the root's own /secret.
    makeLink(root, "/etc/climb", "../../../../../../secret");
    // An absolute target is taken from the root. The outside path does not exist below it, so the
    // read has to fail.
    makeLink(root, "/etc/escape", outside.path() + "/secret");
    makeLink(root, "/bin", "usr/bin");
    writeFile(root, "/usr/bin/tool", "#!/bin/sh\n", 0755);
    // Two links that point at each other; the lookup has to give up with a failure and not run
    // forever.
    makeLink(root, "/loop/a", "b");
    makeLink(root, "/loop/b", "a");
    // Given with a slash at the end. hostPath below expects a single slash where root and path
    // meet.
    const SystemRoot plain(root + "/");
    const SystemRoot remembering = plain.remembering();
    const struct {
        const char* path;
        const char* content;  // nullptr: cannot be read
    } cases[] = {
        {"/etc/os-release", "inside\n"}, {"/etc/absolute", "inside\n"}, {"/etc/climb", "root's own\n"},
        {"/etc/escape", nullptr},        {"/etc/../usr/lib/./os-release", "inside\n"},
        {"/loop/a", nullptr},            {"/missing/file", nullptr},
    };
    // A remembering root asked twice answers from what it learnt the first time.
    for (const SystemRoot* systemRoot : {&plain, &remembering, &remembering}) {
        for (const auto& c : cases) {
            std::string content;
            const bool read = systemRoot->readFile(c.path, content);
            EXPECT_EQ(read, c.content != nullptr) << c.path;
            // The content is compared only after a successful read; a failed one has no expected
            // text.
            if (read && c.content != nullptr) {
                EXPECT_EQ(content, c.content) << c.path;
            }
        }
        // Reached through /bin, a link to usr/bin, so links in the middle of a path are followed
        // too. The other file exists but lacks the execute bit.
        EXPECT_TRUE(systemRoot->isExecutableFile("/bin/tool"));
        EXPECT_FALSE(systemRoot->isExecutableFile("/usr/lib/os-release"));
        // Asks about the last name itself, while readFile follows that same link to its target.
        EXPECT_TRUE(systemRoot->isSymlink("/etc/absolute"));
        EXPECT_FALSE(systemRoot->isSymlink("/usr/lib/os-release"));
    }
    // hostPath only puts the root in front: /etc/os-release is a link here, yet its target does
    // not appear.
    EXPECT_EQ(plain.hostPath("/etc/os-release"), root + "/etc/os-release");
    EXPECT_EQ(SystemRoot("/").hostPath("/etc/os-release"), "/etc/os-release");
    EXPECT_TRUE(SystemRoot("/").isHostRoot());
    EXPECT_TRUE(SystemRoot("").isHostRoot());
    EXPECT_FALSE(plain.isHostRoot());
}

// A remembering root concludes that a path is missing from what it saw: a directory on its
// way missing or a file. Each conclusion must be what the kernel would say.
TEST(LiveSystemRoot, ARememberingRootAnswersAsAPlainOne) {
    TempDir dir;
    const std::string& root = dir.path();
    writeFile(root, "/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
    writeFile(root, "/etc/systemd/system/a.service", "[Unit]\n");
    makeLink(root, "/etc/systemd/system/b.service", "a.service");
    // The tree has no /dev, so the target is missing although the link itself is there. Questions
    // about the link and about what it points to get different answers.
    makeLink(root, "/etc/systemd/system/null.service", "/dev/null");
    makeLink(root, "/lib", "usr/lib");
    writeFile(root, "/usr/lib/systemd/system/c.service", "[Unit]\n");
    std::filesystem::create_directories(root + "/etc/systemd/system/multi-user.target.wants");
    // Beside real directories there is one behind a link, one that is missing and a regular file,
    // so that listing something that is no directory is compared too.
    const char* const directories[] = {"/etc", "/etc/systemd/system", "/lib/systemd/system", "/run/systemd/system",
                                       "/etc/passwd", "/"};
    const char* const paths[] = {
        "/etc/passwd", "/etc/passwd/x", "/etc/group", "/etc/systemd/system/a.service",
        "/etc/systemd/system/b.service", "/etc/systemd/system/null.service", "/etc/systemd/system/z.service",
        "/etc/systemd/system/multi-user.target.wants", "/lib/systemd/system/c.service",
        "/lib/systemd/system/a.service", "/run/systemd/system/a.service", "/run/systemd/system/a.service.d/x.conf",
        "/lib", "/", "/etc/systemd/system/../system/a.service",
    };
    const SystemRoot plain(root);
    const SystemRoot remembering = plain.remembering();
    // The listings come first, so the remembering root already knows these directories when the
    // paths below are asked, and any wrong conclusion from them shows.
    for (const char* directory : directories) EXPECT_EQ(remembering.list(directory), plain.list(directory)) << directory;
    for (const char* path : paths) {
        struct stat expected {};
        struct stat seen {};
        const bool present = plain.statFile(path, expected);
        ASSERT_EQ(remembering.statFile(path, seen), present) << path;
        if (present) {
            // The inode number shows that both roots reached the same file, also where a link or
            // ".." was on the way.
            EXPECT_EQ(seen.st_ino, expected.st_ino) << path;
        }
        EXPECT_EQ(remembering.isSymlink(path), plain.isSymlink(path)) << path;
        EXPECT_EQ(remembering.isDirectory(path), plain.isDirectory(path)) << path;
        // Both targets start empty, so after a failed readLink the comparison also finds a
        // remembering root that left something behind where the plain one did not.
        std::string expectedTarget;
        std::string target;
        EXPECT_EQ(remembering.readLink(path, target), plain.readLink(path, expectedTarget)) << path;
        EXPECT_EQ(target, expectedTarget) << path;
        std::string expectedContent;
        std::string content;
        EXPECT_EQ(remembering.readFile(path, content), plain.readFile(path, expectedContent)) << path;
        EXPECT_EQ(content, expectedContent) << path;
        EXPECT_EQ(remembering.list(path), plain.list(path)) << path;
    }
}

// What a remembering root has seen stays as it was; the next call's root sees the change.
TEST(LiveSystemRoot, ARememberingRootKeepsWhatItSaw) {
    TempDir dir;
    writeFile(dir.path(), "/etc/os-release", "NAME=x\n");
    // Made from a temporary that is gone after this line, so a remembering root must not depend on
    // the one it came from.
    const SystemRoot remembering = SystemRoot(dir.path()).remembering();
    // This question is what fixes the answer: the absence is remembered, and the file created next
    // goes unseen by this root.
    EXPECT_FALSE(remembering.exists("/etc/hostname"));
    writeFile(dir.path(), "/etc/hostname", "box\n");
    EXPECT_FALSE(remembering.exists("/etc/hostname"));
    EXPECT_TRUE(SystemRoot(dir.path()).remembering().exists("/etc/hostname"));
}

// A directory's listing is no proof that a name is missing: /proc lists processes, not
// the other threads of a process, whose entries are there all the same.
TEST(LiveSystemRoot, ANameThatAListingLacksIsStillLookedUp) {
    // Two promises hold the thread in place: "started" hands over its id once it runs, and "done"
    // keeps it alive until /proc has been asked.
    std::promise<pid_t> started;
    std::promise<void> done;
    std::thread thread([&]() {
        // The kernel's own id of the thread, which is the name of its entry under /proc.
        started.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
        done.get_future().wait();
    });
    const std::string entry = std::to_string(started.get_future().get());
    const SystemRoot remembering = SystemRoot("/").remembering();
    // The listing has to come before the lookup; otherwise the root would have nothing from which
    // to draw the wrong conclusion.
    const std::vector<std::string> processes = remembering.list("/proc");
    const bool listed = std::find(processes.begin(), processes.end(), entry) != processes.end();
    const bool present = remembering.isDirectory("/proc/" + entry);
    // The thread is released and joined before any check. Destroying a std::thread that was not
    // joined ends the whole program, so the results are kept in variables until then.
    done.set_value();
    thread.join();
    // If the listing does hold the thread, the case this test is about does not arise and a pass
    // would prove nothing.
    if (listed) GTEST_SKIP() << "this /proc lists threads";
    EXPECT_TRUE(present);
}

TEST(LiveSystemRoot, ReadingTheEndOfALongFile) {
    TempDir dir;
    writeFile(dir.path(), "/log", "first line\nsecond\nthird\n");
    const SystemRoot root(dir.path());
    std::string content;
    // The file has 11 + 7 + 6 = 24 bytes. The last 12 begin at "econd", so that partial line is
    // dropped.
    ASSERT_TRUE(root.readFile("/log", content, 12, true));
    EXPECT_EQ(content, "third\n");  // "second" was cut at its start
    // The last 13 bytes begin exactly at "second". The line is whole and has to stay, so the
    // reader must find out whether a line end comes just before the cut.
    ASSERT_TRUE(root.readFile("/log", content, 13, true));
    EXPECT_EQ(content, "second\nthird\n");
    // A file past its bound is not cut: it is not read at all.
    EXPECT_EQ(root.read("/log", content, 8, false), zu_live::ReadStatus::kTooLarge);
    // The earlier text is cleared, so a caller that ignores the status does not go on with old
    // content.
    EXPECT_EQ(content, "");
    // A bound equal to the size is still enough; only a larger file is refused.
    ASSERT_TRUE(root.readFile("/log", content, 24, false));
    EXPECT_EQ(content, "first line\nsecond\nthird\n");
    // With a bound beyond the size nothing is cut, so the first line must not be dropped as a
    // partial one.
    ASSERT_TRUE(root.readFile("/log", content, 100, true));
    EXPECT_EQ(content, "first line\nsecond\nthird\n");
}

TEST(LiveUnits, StatesOfUnitFiles) {
    TempDir dir;
    const std::string& root = dir.path();
    writeFile(root, "/lib/systemd/system/on.service", "[Unit]\nDescription=On\n[Install]\nWantedBy=multi-user.target\n");
    // The link in a .wants directory below /etc is what makes this unit "enabled"; its [Install]
    // section alone would leave it "disabled".
    makeLink(root, "/etc/systemd/system/multi-user.target.wants/on.service", "/lib/systemd/system/on.service");
    writeFile(root, "/usr/lib/systemd/system/off.service", "[Unit]\nDescription=Off\n[Install]\nWantedBy=multi-user.target\n");
    // Has no [Install] section, so there is nothing to enable and the state is "static", not
    // "disabled".
    writeFile(root, "/lib/systemd/system/fixed.service", "[Unit]\nDescription=Fixed\n[Service]\nType=oneshot\n");
    writeFile(root, "/lib/systemd/system/hidden.service", "[Install]\nWantedBy=multi-user.target\n");
    // The entry in /etc comes before the unit file of the same name in /lib, so the mask hides a
    // unit that could otherwise be enabled.
    makeLink(root, "/etc/systemd/system/hidden.service", "/dev/null");
    writeFile(root, "/lib/systemd/system/vendor.service", "[Install]\nWantedBy=sysinit.target\n");
    makeLink(root, "/lib/systemd/system/sysinit.target.requires/vendor.service", "../vendor.service");
    // The target is an id and not a path, so this link leads nowhere. The unit is active because
    // the link exists, and a check that followed it would say inactive.
    makeLink(root, "/run/systemd/units/invocation:on.service", "0123456789abcdef0123456789abcdef");
    const SystemRoot systemRoot(root);
    const struct {
        const char* unit;
        const char* state;
        const char* path;
        bool active;
    } cases[] = {
        {"on.service", "enabled", "/lib/systemd/system/on.service", true},
        {"off.service", "disabled", "/usr/lib/systemd/system/off.service", false},
        {"fixed.service", "static", "/lib/systemd/system/fixed.service", false},
        // systemd names the mask: the link to /dev/null.
        {"hidden.service", "masked", "/etc/systemd/system/hidden.service", false},
        // A vendor's own dependency link does not enable a unit that has [Install] rules.
        {"vendor.service", "disabled", "/lib/systemd/system/vendor.service", false},
        {"absent.service", "not-found", "", false},
    };
    for (const auto& c : cases) {
        const UnitState state = readUnitState(systemRoot, c.unit);
        EXPECT_EQ(state.state, c.state) << c.unit;
        EXPECT_EQ(state.path, c.path) << c.unit;
        EXPECT_EQ(state.active, c.active) << c.unit;
    }
    EXPECT_EQ(readUnitState(systemRoot, "on.service").description, "On");
    // The name is taken from the [Install] section. The vendor's link lies in a .requires
    // directory and so is not what fills wantedBy.
    EXPECT_EQ(readUnitState(systemRoot, "vendor.service").wantedBy, std::vector<std::string>{"sysinit.target"});
}

// A package's file list names the directories it creates beside its files; only the
// files stay, wherever a sibling sorts between a directory and its entries.
TEST(LivePackageFiles, DirectoriesThatHoldEntriesAreDropped) {
    // The result is sorted and holds each path once: aide.conf is listed twice and comes back
    // once. An entry is dropped only if another one starts with it and a '/', so "/a/b" removes
    // "/a" while "/a.b" and "/a-b/c" do not. Looking at the next entry in sorted order would not
    // be enough, because those two sort in between.
    const struct {
        std::vector<std::string> entries;
        std::vector<std::string> files;
    } cases[] = {
        {{"/usr", "/usr/sbin", "/usr/sbin/ufw"}, {"/usr/sbin/ufw"}},
        // '-' and '.' sort before '/': the egg-info sits between ufw/ and its entries.
        {{"/usr/lib/python3/dist-packages", "/usr/lib/python3/dist-packages/ufw",
          "/usr/lib/python3/dist-packages/ufw-0.36.2.egg-info", "/usr/lib/python3/dist-packages/ufw/__init__.py",
          "/usr/lib/python3/dist-packages/ufw.pth"},
         {"/usr/lib/python3/dist-packages/ufw-0.36.2.egg-info", "/usr/lib/python3/dist-packages/ufw.pth",
          "/usr/lib/python3/dist-packages/ufw/__init__.py"}},
        // A directory the package creates empty is all it installs there.
        {{"/etc/cron.daily", "/etc/aide", "/etc/aide/aide.conf", "/etc/aide/aide.conf"},
         {"/etc/aide/aide.conf", "/etc/cron.daily"}},
        {{"/a.b", "/a", "/a/b", "/a-b/c"}, {"/a-b/c", "/a.b", "/a/b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutHoldingDirectories(c.entries), c.files);
}

// nft's syntax in its layouts: one statement a line as nft list ruleset writes it, a
// chain on one line, a policy as its own statement, anonymous sets in rules. A base chain
// without a policy accepts, as nft(8) says; a regular chain has none.
TEST(LiveNftables, ChainPoliciesInEveryLayout) {
    zu_live_test::TempDir root;
    // Text that could throw a reader off: a comment after a rule, braces and a comma inside a
    // rule, and a set with its own semicolon whose elements run over a line end. The set must not
    // appear as a chain, nor "flush ruleset" as a table.
    writeFile(root.path(), "/etc/nftables.conf",
              "#!/usr/sbin/nft -f\nflush ruleset\n"
              "table inet filter {\n"
              "\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n"
              "\t\ttcp dport { 22, 80 } accept # web and ssh\n\t\tiif \"lo\" accept\n\t}\n"
              "\tchain forward { type filter hook forward priority 0; policy drop; }\n"
              "\tchain output {\n\t\ttype filter hook output priority filter\n\t\tpolicy accept\n\t}\n"
              "\tchain postrouting {\n\t\ttype nat hook postrouting priority srcnat;\n\t}\n"
              "\tset blocked { type ipv4_addr; elements = { 192.0.2.1,\n 192.0.2.2 } }\n"
              "\tchain jumped {\n\t\tip saddr @blocked drop\n\t}\n"
              "}\ntable ip nat { chain pre { type nat hook prerouting priority -100; policy accept; } }\n");
    zu_live_test::RootGuard guard(root.path());
    const zu_live_test::Answer answer = zu_live_test::invokeProductMethod(1007, 12004);
    ASSERT_EQ(answer.code, 0) << toUtf8(answer.response.toString());
    // Tables, chains and rules keep the order of the file, and a rule keeps its text without the
    // comment. "postrouting" names no policy and gets "accept" as a base chain; "jumped" has no
    // hook, so both its hook and its policy are empty.
    EXPECT_EQ(zu_live_test::valueAt(answer.response, "result.tables"),
              zu_live_test::parseJson(
                  "[{\"family\":\"inet\",\"name\":\"filter\",\"chains\":["
                  "{\"name\":\"input\",\"hook\":\"input\",\"policy\":\"drop\","
                  "\"rules\":[\"tcp dport { 22, 80 } accept\",\"iif \\\"lo\\\" accept\"]},"
                  "{\"name\":\"forward\",\"hook\":\"forward\",\"policy\":\"drop\",\"rules\":[]},"
                  "{\"name\":\"output\",\"hook\":\"output\",\"policy\":\"accept\",\"rules\":[]},"
                  "{\"name\":\"postrouting\",\"hook\":\"postrouting\",\"policy\":\"accept\",\"rules\":[]},"
                  "{\"name\":\"jumped\",\"hook\":\"\",\"policy\":\"\",\"rules\":[\"ip saddr @blocked drop\"]}]},"
                  "{\"family\":\"ip\",\"name\":\"nat\",\"chains\":["
                  "{\"name\":\"pre\",\"hook\":\"prerouting\",\"policy\":\"accept\",\"rules\":[]}]}]"));
}

// The kernel keeps 15 characters of a process name, so "unattended-upgrade" appears in the table
// as "unattended-upgr". The wanted name has to be cut the same way before it is compared.
TEST(LiveProcesses, NamesCompareAsTheKernelTruncatesThem) {
    const std::vector<RunningProcess> table = {{1, "systemd"}, {20, "unattended-upgr"}, {30, "sshd"}, {31, "sshd"}};
    const auto matched = matchProcesses(table, {"unattended-upgrade", "sshd", "clamd"});
    // Both sshd processes are returned, and "clamd" adds nothing as it is not running. Asserted,
    // since the elements are indexed next.
    ASSERT_EQ(matched.size(), 3u);
    EXPECT_EQ(matched[0].pid, 20);
    EXPECT_EQ(matched[2].pid, 31);
    // Cutting is not prefix matching: "unattended" is shorter than 15 characters, so it has to
    // equal the whole name and finds nothing.
    EXPECT_TRUE(matchProcesses(table, {"unattended"}).empty());
}

}  // namespace
