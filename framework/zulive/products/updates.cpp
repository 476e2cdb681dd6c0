// apt's pending updates (1011 of the APT product), as apt computes them from the root's own
// files: the installed packages of dpkg's database against the versions of the package
// lists that apt keeps (Dir::State::lists, apt's Packages files, uncompressed as Debian
// keeps them), each list weighed by its Release file and the pinning of apt_preferences(5),
// in Debian's version ordering (deb_version.h).
//
// The candidate of a package (of one name and architecture), as apt's policy chooses it:
// - a version's priority is that of the first preference for its package (a name, a glob
//   or a /regex/) whose pin (version, release or origin) it matches; else the highest of
//   its lists' priorities: the first general preference ("Package: *") whose release or
//   origin pin the list matches, else 1 for a Release file that says NotAutomatic (100
//   with ButAutomaticUpgrades), 990 for the release APT::Default-Release names, 500
//   otherwise; the installed version is at least 100 (dpkg's status);
// - going from the highest version down, the first of the highest priority, a negative
//   priority never; below the installed version only a priority of 1000 or more.
// A package is pending when its candidate is newer than the installed version, as `apt
// list --upgradable` shows it; it is a security update when a list that holds the
// candidate comes from a security archive (Label "Debian-Security", or a suite or codename
// ending in "-security", as unattended-upgrades' origins name them).
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <regex>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "packages/line_stream.h"
#include "packages/package_database.h"
#include "products/deb_version.h"
#include "products/product_readers.h"
#include "products/reader_support.h"
#include "zu/zu_api.h"
#include "zu_live_answer.h"
#include "zu_live_apt.h"
#include "zu_live_bounds.h"
#include "zu_live_keys.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

// A package list past this is not read: Debian's main list for one architecture is some
// 50 MB.
constexpr std::size_t kMaxListBytes = 256u << 20;
constexpr std::size_t kMaxReleaseBytes = 16u << 20;
constexpr const char* kPackagesSuffix = "_Packages";
constexpr const char* kCompressedSuffixes[] = {"_Packages.lz4", "_Packages.gz", "_Packages.xz", "_Packages.zst",
                                               "_Packages.bz2"};
constexpr const char* kReleaseSuffixes[] = {"_InRelease", "_Release"};
constexpr const char* kSecurityLabel = "Debian-Security";
constexpr const char* kSecuritySuffix = "-security";
constexpr const char* kPreferencesExtension = "pref";
// When apt.systemd.daily last updated the lists successfully.
constexpr const char* kUpdateSuccessStamp = "/var/lib/apt/periodic/update-success-stamp";
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr int kDefaultPriority = 500;
constexpr int kNotAutomaticPriority = 1;
constexpr int kButAutomaticUpgradesPriority = 100;
constexpr int kDefaultReleasePriority = 990;
constexpr int kInstalledPriority = 100;
constexpr int kDowngradePriority = 1000;

std::string unreadableText(const SystemRoot& root, const std::string& path) {
    const std::string why = root.readFault(path, kMaxListBytes);
    return root.hostPath(path) + " could not be read" + (why.empty() ? std::string() : ": " + why);
}

struct Directory {
    const char* key;
    const char* otherwise;
};

// A directory as apt's configuration makes it: each level relative to the one above unless
// it is absolute.
std::string aptDirectory(const AptConfiguration& apt, std::initializer_list<Directory> levels) {
    std::string path;
    for (const auto& level : levels) {
        std::string value = apt.find(level.key);
        if (value.empty()) value = level.otherwise;
        path = value[0] == '/' ? value : joinPath(path.empty() ? std::string("/") : path, value);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// ---- Release files ----

struct Release {
    std::string path;
    std::string origin, label, suite, codename, version, date;
    bool notAutomatic = false;
    bool butAutomaticUpgrades = false;
    std::int64_t dateSeconds = -1;

    bool security() const {
        return label == kSecurityLabel || endsWith(suite, kSecuritySuffix) || endsWith(codename, kSecuritySuffix);
    }
};

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A Release file's Date ("Sat, 10 Jan 2026 10:22:13 UTC", RFC 2822 in UTC) as seconds
// since the epoch; -1 when it is none.
std::int64_t releaseDate(const std::string& text) {
    const std::vector<std::string> words = splitFields(text);
    std::size_t at = words.size() == 6 ? 1 : 0;
    if (words.size() - at != 5) return -1;
    std::tm parts{};
    std::int64_t day = 0, year = 0;
    const auto month = std::find(std::begin(kMonths), std::end(kMonths), words[at + 1]);
    const std::vector<std::string> clock = split(words[at + 3], ':');
    std::int64_t hours = 0, minutes = 0, seconds = 0;
    if (!parseInt64(words[at], day) || month == std::end(kMonths) || !parseInt64(words[at + 2], year) ||
        clock.size() != 3 || !parseInt64(clock[0], hours) || !parseInt64(clock[1], minutes) ||
        !parseInt64(clock[2], seconds)) {
        return -1;
    }
    parts.tm_mday = static_cast<int>(day);
    parts.tm_mon = static_cast<int>(month - std::begin(kMonths));
    parts.tm_year = static_cast<int>(year - 1900);
    parts.tm_hour = static_cast<int>(hours);
    parts.tm_min = static_cast<int>(minutes);
    parts.tm_sec = static_cast<int>(seconds);
    return static_cast<std::int64_t>(timegm(&parts));
}

// The fields of a Release file, or of an InRelease file without its signature around them.
Release parseRelease(const std::string& path, const std::string& text) {
    Release release;
    release.path = path;
    bool signedText = false;
    bool inBody = true;
    for (const auto& line : splitLines(text)) {
        if (line == "-----BEGIN PGP SIGNED MESSAGE-----") {
            signedText = true;
            inBody = false;
            continue;
        }
        if (signedText && !inBody) {
            inBody = line.empty();  // the armor's headers end at a blank line
            continue;
        }
        if (line == "-----BEGIN PGP SIGNATURE-----") break;
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string field = toLower(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (field == "origin") release.origin = value;
        else if (field == "label") release.label = value;
        else if (field == "suite") release.suite = value;
        else if (field == "codename") release.codename = value;
        else if (field == "version") release.version = value;
        else if (field == "date") release.date = value;
        else if (field == "notautomatic") release.notAutomatic = toLower(value) == "yes";
        else if (field == "butautomaticupgrades") release.butAutomaticUpgrades = toLower(value) == "yes";
    }
    release.dateSeconds = releaseDate(release.date);
    return release;
}

// ---- package lists ----

// One Packages file and where apt fetched it from, as its name says: the site (the first
// part of apt's name of the URI, "" for a local one), the component and the architecture
// after the Release's own name ("..._dists_bookworm" + "_main_binary-amd64_Packages").
struct PackageList {
    std::string path;
    std::string site;
    std::string component;
    std::string architecture;
    const Release* release = nullptr;
};

struct Lists {
    std::vector<Release> releases;
    std::vector<PackageList> lists;
    std::string fault;  // a list that could not be read, or none at all
};

void describeList(const std::string& name, const std::string& stem, PackageList& list) {
    const std::size_t underscore = name.find('_');
    list.site = underscore == 0 || underscore == std::string::npos ? std::string() : name.substr(0, underscore);
    std::string rest = name.substr(stem.size());
    if (startsWith(rest, "_")) rest.erase(0, 1);
    rest.resize(rest.size() - std::char_traits<char>::length(kPackagesSuffix));
    const std::size_t binary = rest.rfind("binary-");
    if (binary != std::string::npos) {
        list.architecture = rest.substr(binary + 7);
        list.component = binary > 0 ? rest.substr(0, binary - 1) : std::string();
        std::replace(list.component.begin(), list.component.end(), '_', '/');
    }
}

Lists readListFiles(const SystemRoot& root, const std::string& directory) {
    Lists found;
    const std::vector<std::string> names = root.list(directory);
    // The Release files first: each Packages file belongs to the one whose name is the
    // longest start of its own.
    std::vector<std::pair<std::string, std::size_t>> stems;
    for (const auto& name : names) {
        for (const char* suffix : kReleaseSuffixes) {
            if (!endsWith(name, suffix)) continue;
            const std::string stem = name.substr(0, name.size() - std::char_traits<char>::length(suffix));
            // An InRelease file is apt's first choice; its Release beside it says the same.
            if (std::any_of(stems.begin(), stems.end(), [&](const auto& known) { return known.first == stem; })) continue;
            std::string text;
            const std::string path = joinPath(directory, name);
            if (!root.readFile(path, text, kMaxReleaseBytes)) {
                found.fault = unreadableText(root, path);
                return found;
            }
            found.releases.push_back(parseRelease(path, text));
            stems.push_back({stem, found.releases.size() - 1});
        }
    }
    for (const auto& name : names) {
        for (const char* suffix : kCompressedSuffixes) {
            if (endsWith(name, suffix)) {
                found.fault = "apt keeps " + root.hostPath(joinPath(directory, name)) +
                              " compressed, which this reader does not read";
                return found;
            }
        }
        if (!endsWith(name, kPackagesSuffix)) continue;
        PackageList list;
        list.path = joinPath(directory, name);
        std::size_t best = 0;
        for (const auto& [stem, index] : stems) {
            if (startsWith(name, stem + "_") && stem.size() >= best) {
                best = stem.size();
                list.release = &found.releases[index];
            }
        }
        describeList(name, list.release != nullptr ? name.substr(0, best) : std::string(), list);
        found.lists.push_back(list);
    }
    if (found.lists.empty()) {
        found.fault = "no package lists in " + root.hostPath(directory) + ": apt has not fetched them (apt-get update)";
    }
    return found;
}

// The Package, Version and Architecture of each stanza whose package is installed.
struct ListedVersion {
    std::string name, version, architecture;
};

// Scans a Packages list a line at a time, as it streams in: each stanza's Package, Version
// and Architecture fields, kept for the stanzas of installed packages; continuation lines
// and other stanzas are passed over. A field line of a wanted stanza too long to keep
// makes the list one that cannot be read.
class ListedVersionScanner {
public:
    explicit ListedVersionScanner(const std::unordered_set<std::string>& installed) : installed_(installed) {}

    void line(std::string_view line, bool overlong, std::size_t number) {
        if (line.empty()) {
            finish();
            return;
        }
        // Only three fields are read; every other line is passed over at its first byte.
        if (!wanted_ || (line[0] != 'P' && line[0] != 'V' && line[0] != 'A')) return;
        if (overlong) {
            if (damage_.empty()) {
                damage_ = "line " + std::to_string(number) + " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
            }
            return;
        }
        if (line.compare(0, 8, "Package:") == 0) {
            assignField(current_.name, line, 8);
            wanted_ = installed_.count(current_.name) != 0;
        } else if (line.compare(0, 8, "Version:") == 0) {
            assignField(current_.version, line, 8);
        } else if (line.compare(0, 13, "Architecture:") == 0) {
            assignField(current_.architecture, line, 13);
        }
    }

    // The stanza that the file's end closes.
    void finish() {
        if (!current_.name.empty() && !current_.version.empty() && wanted_) versions_.push_back(current_);
        current_.name.clear();
        current_.version.clear();
        current_.architecture.clear();
        wanted_ = true;
    }

    const std::string& damage() const { return damage_; }
    const std::vector<ListedVersion>& versions() const { return versions_; }

private:
    // The field's value without the blanks around it, into a string whose storage is kept
    // from stanza to stanza.
    static void assignField(std::string& value, std::string_view line, std::size_t skip) {
        std::string_view text = line.substr(skip);
        const auto blank = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        };
        while (!text.empty() && blank(text.front())) text.remove_prefix(1);
        while (!text.empty() && blank(text.back())) text.remove_suffix(1);
        value.assign(text.data(), text.size());
    }

    const std::unordered_set<std::string>& installed_;
    std::vector<ListedVersion> versions_;
    ListedVersion current_;
    bool wanted_ = true;
    std::string damage_;
};

// The listed versions of installed packages in one list, streamed in chunks; false, with
// fault "PATH could not be read: WHY", when the list cannot be read whole.
bool readListedVersions(const SystemRoot& root, const std::string& path, const std::unordered_set<std::string>& installed,
                        std::vector<ListedVersion>& versions, std::string& fault) {
    ListedVersionScanner scanner(installed);
    LineStream lines;
    const auto line = [&scanner, &lines](std::string_view text, bool overlong) {
        scanner.line(text, overlong, lines.lineNumber());
    };
    std::string why;
    const ReadStatus status =
        root.readChunks(path, kMaxListBytes, [&lines, &line](std::string_view chunk) { lines.feed(chunk, line); }, &why);
    if (status == ReadStatus::kRead) {
        lines.finish(line);
        scanner.finish();
        why = scanner.damage();
    }
    if (!why.empty() || status != ReadStatus::kRead) {
        fault = root.hostPath(path) + " could not be read" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    versions = scanner.versions();
    return true;
}

// ---- apt_preferences(5) ----

enum class PinType { kRelease, kOrigin, kVersion };

struct Pin {
    std::vector<std::string> packages;
    PinType type = PinType::kRelease;
    std::string data;
    int priority = 0;
    bool general = false;  // "Package: *" pinned by release or origin: a priority of lists
};

// A name against one of apt's patterns: a /regex/, a glob, or the name itself.
bool patternMatches(const std::string& pattern, const std::string& value) {
    if (pattern.size() > 2 && pattern.front() == '/' && pattern.back() == '/') {
        try {
            return std::regex_search(value, std::regex(pattern.substr(1, pattern.size() - 2), std::regex::extended));
        } catch (const std::regex_error&) {
            return false;
        }
    }
    if (pattern.find_first_of("*?[") != std::string::npos) return fnmatch(pattern.c_str(), value.c_str(), 0) == 0;
    return pattern == value;
}

std::string unquote(std::string value) {
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

std::vector<Pin> parsePreferences(const std::string& text) {
    std::vector<Pin> pins;
    std::map<std::string, std::string> fields;
    const auto finish = [&]() {
        std::int64_t priority = 0;
        const std::string pin = trim(valueOr(fields, "pin"));
        if (!fields.count("package") || pin.empty() || !parseInt64(trim(valueOr(fields, "pin-priority")), priority)) {
            fields.clear();
            return;
        }
        Pin entry;
        entry.packages = splitFields(valueOr(fields, "package"));
        const std::size_t blank = pin.find_first_of(" \t");
        const std::string kind = pin.substr(0, blank);
        entry.data = blank == std::string::npos ? std::string() : trim(pin.substr(blank + 1));
        entry.type = kind == "origin" ? PinType::kOrigin : kind == "version" ? PinType::kVersion : PinType::kRelease;
        entry.priority = static_cast<int>(priority);
        entry.general = entry.packages.size() == 1 && entry.packages[0] == "*" && entry.type != PinType::kVersion;
        if (kind == "release" || kind == "origin" || kind == "version") pins.push_back(entry);
        fields.clear();
    };
    std::string last;
    for (const auto& raw : splitLines(text)) {
        const std::string line = trim(raw);
        if (line.empty()) {
            finish();
            continue;
        }
        if (line[0] == '#') continue;
        if ((raw[0] == ' ' || raw[0] == '\t') && !last.empty()) {
            fields[last] += " " + line;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        last = toLower(trim(line.substr(0, colon)));
        fields[last] = trim(line.substr(colon + 1));
    }
    finish();
    return pins;
}

// The pins of apt's preference files; `fault` says which one is there but could not be
// read, which makes apt refuse to run.
std::vector<Pin> readPreferences(const SystemRoot& root, const AptConfiguration& apt, std::string& fault) {
    const std::string main = aptDirectory(apt, {{"Dir", "/"}, {"Dir::Etc", "etc/apt/"}, {"Dir::Etc::preferences", "preferences"}});
    const std::string parts =
        aptDirectory(apt, {{"Dir", "/"}, {"Dir::Etc", "etc/apt/"}, {"Dir::Etc::preferencesparts", "preferences.d"}});
    std::vector<Pin> pins;
    // apt reads the parts first, in order, then the main file.
    std::vector<std::string> files;
    for (const auto& name : root.list(parts)) {
        if (isAptFileName(name, kPreferencesExtension)) files.push_back(joinPath(parts, name));
    }
    files.push_back(main);
    for (const auto& path : files) {
        std::string text;
        if (!root.readFile(path, text)) {
            if (root.exists(path) && fault.empty()) fault = unreadableText(root, path);
            continue;
        }
        for (auto& pin : parsePreferences(text)) pins.push_back(std::move(pin));
    }
    return pins;
}

bool releaseTermsMatch(const std::string& data, const PackageList& list) {
    if (list.release == nullptr) return false;
    const Release& release = *list.release;
    for (const auto& term : split(data, ',')) {
        const std::string trimmed = trim(term);
        if (trimmed.empty()) continue;
        const std::size_t equals = trimmed.find('=');
        const std::string key = equals == std::string::npos ? "a" : trim(trimmed.substr(0, equals));
        const std::string value = unquote(equals == std::string::npos ? trimmed : trimmed.substr(equals + 1));
        const std::string* field = key == "a"   ? &release.suite
                                   : key == "n" ? &release.codename
                                   : key == "v" ? &release.version
                                   : key == "o" ? &release.origin
                                   : key == "l" ? &release.label
                                   : key == "c" ? &list.component
                                   : key == "b" ? &list.architecture
                                                : nullptr;
        if (field == nullptr || !patternMatches(value, *field)) return false;
    }
    return true;
}

bool pinMatchesList(const Pin& pin, const PackageList& list) {
    if (pin.type == PinType::kOrigin) return patternMatches(unquote(pin.data), list.site);
    if (pin.type == PinType::kRelease) return releaseTermsMatch(pin.data, list);
    return false;
}

bool pinNamesPackage(const Pin& pin, const std::string& name) {
    return std::any_of(pin.packages.begin(), pin.packages.end(),
                       [&](const std::string& pattern) { return patternMatches(pattern, name); });
}

// ---- the candidate ----

struct Policy {
    std::vector<Pin> pins;
    std::string defaultRelease;  // APT::Default-Release
};

int listPriority(const Policy& policy, const PackageList& list) {
    for (const auto& pin : policy.pins) {
        if (pin.general && pinMatchesList(pin, list)) return pin.priority;
    }
    if (list.release != nullptr && list.release->notAutomatic) {
        return list.release->butAutomaticUpgrades ? kButAutomaticUpgradesPriority : kNotAutomaticPriority;
    }
    if (list.release != nullptr && !policy.defaultRelease.empty() &&
        (patternMatches(policy.defaultRelease, list.release->suite) ||
         patternMatches(policy.defaultRelease, list.release->codename))) {
        return kDefaultReleasePriority;
    }
    return kDefaultPriority;
}

struct Version {
    std::string version;
    std::vector<const PackageList*> lists;
    bool installed = false;
};

int versionPriority(const Policy& policy, const std::string& name, const Version& version) {
    for (const auto& pin : policy.pins) {
        if (pin.general || !pinNamesPackage(pin, name)) continue;
        const bool matches = pin.type == PinType::kVersion
                                 ? patternMatches(pin.data, version.version)
                                 : std::any_of(version.lists.begin(), version.lists.end(),
                                               [&](const PackageList* list) { return pinMatchesList(pin, *list); });
        if (matches) return pin.priority;
    }
    int priority = version.installed ? kInstalledPriority : std::numeric_limits<int>::min();
    for (const PackageList* list : version.lists) priority = std::max(priority, listPriority(policy, *list));
    return priority;
}

// The candidate among the versions, sorted from the highest down.
const Version* candidate(const Policy& policy, const std::string& name, const std::vector<Version>& versions) {
    const Version* chosen = nullptr;
    int best = std::numeric_limits<int>::min();
    for (const auto& version : versions) {
        const int priority = versionPriority(policy, name, version);
        if (priority >= 0 && priority > best) {
            chosen = &version;
            best = priority;
        }
        // Below the installed version only a downgrade's priority counts.
        if (version.installed && best < kDowngradePriority) best = kDowngradePriority - 1;
    }
    return chosen;
}

struct Pending {
    std::string name, architecture, installed, candidate;
    std::vector<std::string> suites;
    bool security = false;
};

ZuJson pendingJson(const Pending& pending) {
    ZuJson entry;
    entry.put(key::kName, jsonText(pending.name));
    entry.put(L"architecture", jsonText(pending.architecture));
    entry.put(L"installed", jsonText(pending.installed));
    entry.put(L"candidate", jsonText(pending.candidate));
    entry.put(L"suites", jsonTexts(pending.suites));
    entry.put(L"security", ZuJson(pending.security));
    return entry;
}

ZuJson releaseJson(const Release& release, std::int64_t now) {
    ZuJson entry;
    entry.put(key::kSource, jsonText(release.path));
    entry.put(L"origin", jsonText(release.origin));
    entry.put(L"label", jsonText(release.label));
    entry.put(L"suite", jsonText(release.suite));
    entry.put(L"codename", jsonText(release.codename));
    entry.put(L"date", release.dateSeconds >= 0 ? jsonText(isoTimeUtc(release.dateSeconds)) : ZuJson());
    entry.put(L"age_days", release.dateSeconds >= 0 ? jsonInt((now - release.dateSeconds) / kSecondsPerDay) : ZuJson());
    entry.put(L"security", ZuJson(release.security()));
    return entry;
}

// Whether a listed version is one of the installed package's: the same architecture, or
// a package for all of them on either side.
bool sameArchitecture(const std::string& listed, const std::string& installed) {
    return listed == installed || listed == "all" || installed == "all";
}

}  // namespace

std::int32_t readers::aptUpdates(const SystemRoot& root, const Product&, ZuJson& response) {
    std::vector<InstalledPackage> installed;
    std::string fault;
    const DatabaseState state = dpkgDatabase().read(root, nullptr, installed, fault);
    if (state == DatabaseState::kAbsent) {
        return answerError(response, ZU_API_E_UNAVAILABLE, "no dpkg database below " + root.hostPath("/"));
    }
    if (state == DatabaseState::kUnreadable) return answerError(response, ZU_API_E_UNAVAILABLE, fault);
    const AptConfiguration apt = AptConfiguration::read(root);
    const std::string directory =
        aptDirectory(apt, {{"Dir", "/"}, {"Dir::State", "var/lib/apt/"}, {"Dir::State::lists", "lists/"}});
    const Lists lists = readListFiles(root, directory);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::vector<const InstalledPackage*>> byName;
    for (const auto& package : installed) {
        names.insert(package.name);
        byName[package.name].push_back(&package);
    }
    // Every version of each installed package's name and architecture, with its lists.
    std::map<std::pair<std::string, std::string>, std::map<std::string, Version>> known;
    std::string listFault = lists.fault;
    const Policy policy{readPreferences(root, apt, listFault), apt.find("APT::Default-Release")};
    for (const auto& list : lists.lists) {
        if (!listFault.empty()) break;
        std::vector<ListedVersion> versions;
        if (!readListedVersions(root, list.path, names, versions, listFault)) break;
        for (const auto& listed : versions) {
            for (const InstalledPackage* package : byName[listed.name]) {
                if (!sameArchitecture(listed.architecture, package->architecture)) continue;
                Version& version = known[{package->name, package->architecture}][listed.version];
                version.version = listed.version;
                if (std::find(version.lists.begin(), version.lists.end(), &list) == version.lists.end()) {
                    version.lists.push_back(&list);
                }
            }
        }
    }
    ZuJson result;
    if (!listFault.empty()) {
        result.put(L"pending", ZuJson());
        result.put(L"security_pending", ZuJson());
        result.put(key::kUnknown, jsonText(listFault));
    } else {
        std::vector<Pending> pending;
        std::vector<Pending> downgrades;  // a pin of 1000 or more chose an older version
        for (const auto& package : installed) {
            auto& byVersion = known[{package.name, package.architecture}];
            Version& current = byVersion[package.version];
            current.version = package.version;
            current.installed = true;
            std::vector<Version> versions;
            for (auto& entry : byVersion) versions.push_back(entry.second);
            std::sort(versions.begin(), versions.end(), [](const Version& a, const Version& b) {
                return compareDebianVersions(a.version, b.version) > 0;
            });
            const Version* chosen = candidate(policy, package.name, versions);
            const int order = chosen == nullptr ? 0 : compareDebianVersions(chosen->version, package.version);
            if (order == 0) continue;
            Pending entry{package.name, package.architecture, package.version, chosen->version, {}, false};
            for (const PackageList* list : chosen->lists) {
                if (list->release == nullptr) continue;
                entry.security = entry.security || list->release->security();
                const std::string& suite = list->release->suite.empty() ? list->release->codename : list->release->suite;
                if (std::find(entry.suites.begin(), entry.suites.end(), suite) == entry.suites.end()) entry.suites.push_back(suite);
            }
            (order > 0 ? pending : downgrades).push_back(entry);
        }
        std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
            return a.name != b.name ? a.name < b.name : a.architecture < b.architecture;
        });
        ZuJson packages = ZuJson::emptyArray();
        std::int64_t security = 0;
        for (const auto& entry : pending) {
            security += entry.security ? 1 : 0;
            packages.add(pendingJson(entry));
        }
        result.put(L"pending", jsonInt(static_cast<std::int64_t>(pending.size())));
        result.put(L"security_pending", jsonInt(security));
        result.put(key::kPackages, std::move(packages));
        ZuJson older = ZuJson::emptyArray();
        for (const auto& entry : downgrades) older.add(pendingJson(entry));
        result.put(L"downgrades", std::move(older));
    }
    ZuJson releases = ZuJson::emptyArray();
    std::int64_t newest = -1;
    for (const auto& release : lists.releases) {
        newest = std::max(newest, release.dateSeconds);
        releases.add(releaseJson(release, now));
    }
    result.put(L"lists", std::move(releases));
    result.put(L"lists_source", jsonText(directory));
    result.put(L"lists_date", newest >= 0 ? jsonText(isoTimeUtc(newest)) : ZuJson());
    result.put(L"lists_age_days", newest >= 0 ? jsonInt((now - newest) / kSecondsPerDay) : ZuJson());
    struct stat stamp {};
    result.put(L"last_update", root.statFile(kUpdateSuccessStamp, stamp)
                                   ? jsonText(isoTimeUtc(static_cast<std::int64_t>(stamp.st_mtime)))
                                   : ZuJson());
    result.put(L"installed_packages", jsonInt(static_cast<std::int64_t>(installed.size())));
    return answerResult(response, std::move(result));
}

}  // namespace zu_live
