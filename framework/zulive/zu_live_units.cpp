#include "zu_live_units.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "packages/package_database.h"
#include "zu_live_cache.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

// systemd 252's search path of system units, as `systemd-analyze unit-paths` shows it on
// Debian 12, in order of precedence.
constexpr const char* kUnitSearchPath[] = {
    "/etc/systemd/system.control", "/run/systemd/system.control", "/run/systemd/transient",
    "/run/systemd/generator.early", "/etc/systemd/system",          "/etc/systemd/system.attached",
    "/run/systemd/system",          "/run/systemd/system.attached", "/run/systemd/generator",
    "/usr/local/lib/systemd/system", "/lib/systemd/system",         "/usr/lib/systemd/system",
    "/run/systemd/generator.late"};
constexpr const char* kPersistentConfig = "/etc/systemd/system";
constexpr const char* kSplitVendorDirectory = "/lib/systemd/system";
constexpr const char* kMergedVendorDirectory = "/usr/lib/systemd/system";
constexpr const char* kGeneratorDirectories[] = {"/run/systemd/generator.early", "/run/systemd/generator",
                                                 "/run/systemd/generator.late"};
constexpr const char* kTransientDirectory = "/run/systemd/transient";
constexpr const char* kRuntimePrefix = "/run";
constexpr const char* kMaskTarget = "/dev/null";
constexpr const char* kInvocationDirectory = "/run/systemd/units";
constexpr const char* kInvocationPrefix = "invocation:";
// Only these dependency directories count for is-enabled; systemd 252 does not look into
// *.upholds.
constexpr const char* kDependencySuffixes[] = {".wants", ".requires"};
constexpr const char* kDropInSuffix = ".d";
constexpr const char* kDropInExtension = ".conf";
constexpr const char* kUnitTypes[] = {"service", "socket", "target", "device", "mount", "automount",
                                      "swap",    "timer",  "path",   "slice",  "scope"};
// The types that may have aliases; all but devices may also be templates.
constexpr const char* kAliasableTypes[] = {"service", "socket", "target", "device", "timer", "path"};
constexpr const char* kDeviceType = "device";
// As systemd, give up on a unit that is a link through this many links.
constexpr int kMaxFollowedLinks = 64;

constexpr const char* kInstallSection = "Install";
constexpr const char* kUnitSection = "Unit";
constexpr const char* kAliasKey = "Alias";
constexpr const char* kWantedByKey = "WantedBy";
constexpr const char* kRequiredByKey = "RequiredBy";
constexpr const char* kAlsoKey = "Also";
constexpr const char* kDefaultInstanceKey = "DefaultInstance";
constexpr const char* kDescriptionKey = "Description";

constexpr const char* kEnabled = "enabled";
constexpr const char* kEnabledRuntime = "enabled-runtime";
constexpr const char* kLinked = "linked";
constexpr const char* kLinkedRuntime = "linked-runtime";
constexpr const char* kAlias = "alias";
constexpr const char* kMasked = "masked";
constexpr const char* kMaskedRuntime = "masked-runtime";
constexpr const char* kStatic = "static";
constexpr const char* kIndirect = "indirect";
constexpr const char* kDisabled = "disabled";
constexpr const char* kGenerated = "generated";
constexpr const char* kTransient = "transient";
constexpr const char* kNotFound = "not-found";
constexpr const char* kBad = "bad";
constexpr const char* kUnknownState = "unknown";

// ---- unit names ----

enum class NameKind { Plain, Template, Instance };

struct UnitName {
    std::string prefix;    // before '@', or the whole name before the type
    std::string instance;  // after '@'
    std::string type;      // after the last '.'
    NameKind kind = NameKind::Plain;
};

bool parseUnitName(const std::string& name, UnitName& parsed) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    parsed.type = name.substr(dot + 1);
    if (std::find(std::begin(kUnitTypes), std::end(kUnitTypes), parsed.type) == std::end(kUnitTypes)) return false;
    const std::string stem = name.substr(0, dot);
    const std::size_t at = stem.find('@');
    parsed.prefix = stem.substr(0, at);
    parsed.instance = at == std::string::npos ? std::string() : stem.substr(at + 1);
    parsed.kind = at == std::string::npos ? NameKind::Plain
                  : parsed.instance.empty() ? NameKind::Template
                                            : NameKind::Instance;
    return !parsed.prefix.empty() && parsed.instance.find('@') == std::string::npos;
}

bool isNameOfKind(const std::string& name, NameKind kind) {
    UnitName parsed;
    return parseUnitName(name, parsed) && parsed.kind == kind;
}

bool isInstanceName(const std::string& name) { return isNameOfKind(name, NameKind::Instance); }
bool isTemplateName(const std::string& name) { return isNameOfKind(name, NameKind::Template); }

std::string withInstance(const std::string& name, const std::string& instance) {
    UnitName parsed;
    if (!parseUnitName(name, parsed)) return std::string();
    return parsed.prefix + "@" + instance + "." + parsed.type;
}

// "foo@bar.service" gives "foo@.service"; "" for a name that is no instance.
std::string templateOf(const std::string& name) {
    return isInstanceName(name) ? withInstance(name, "") : std::string();
}

std::string instanceOf(const std::string& name) {
    UnitName parsed;
    return parseUnitName(name, parsed) ? parsed.instance : std::string();
}

bool typeMayAlias(const std::string& type) {
    return std::find(std::begin(kAliasableTypes), std::end(kAliasableTypes), type) != std::end(kAliasableTypes);
}

bool typeMayTemplate(const std::string& type) {
    return typeMayAlias(type) && type != kDeviceType;
}

// Whether a link named source may alias target inside the search path, as systemd checks
// it; an alias to itself is a loop.
bool isValidAlias(const std::string& source, const std::string& target) {
    UnitName from;
    UnitName to;
    if (source == target || !parseUnitName(source, from) || !parseUnitName(target, to)) return false;
    if (!typeMayAlias(from.type) || (from.kind != NameKind::Plain && !typeMayTemplate(from.type))) return false;
    if (from.kind != to.kind && !(from.kind == NameKind::Instance && to.kind == NameKind::Template)) return false;
    if (to.kind == NameKind::Instance && to.instance != from.instance) return false;
    return from.type == to.type;
}

// Dot files and editor backups are not unit files to systemd.
bool isHiddenOrBackup(const std::string& name) {
    return name.empty() || name[0] == '.' || name.back() == '~';
}

// ---- paths ----

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

bool isBelow(const std::string& path, const std::string& directory) {
    return path == directory || (startsWith(path, directory) && path.size() > directory.size() &&
                                 (directory.back() == '/' || path[directory.size()] == '/'));
}

// The target path with every link resolved, as the system below the root sees it.
std::string canonicalPath(const SystemRoot& root, const std::string& path) {
    const std::string host = root.resolve(path);
    if (host.empty()) return path;
    const std::string below = host.substr(root.root().size());
    return below.empty() ? std::string("/") : below;
}

// Whether the root's systemd searches /lib/systemd/system: a build for a split /usr
// (Debian 12's systemd 252) does, and installs its own units there; a
// build for a merged /usr (Debian 13, Fedora, RHEL) installs them in
// /usr/lib/systemd/system and never looks in /lib. The file list of the root's systemd
// package tells the build; without one, /lib/systemd/system is searched where it is a
// directory of its own, and a merged root names its units by /usr/lib/systemd/system.
enum class VendorDirectory { kSplit, kMerged, kUnknown };

VendorDirectory systemdVendorDirectory(const SystemRoot& root) {
    // Never destroyed: a thread may still read while the process runs its exit handlers.
    static auto* cache = new FileCache<VendorDirectory>;
    const auto read = [&root]() {
        const std::shared_ptr<const PackageDatabase> database = PackageDatabase::read(root);
        const InstalledPackage* systemd = database->find(kSystemdPackage);
        VendorDirectory found = VendorDirectory::kUnknown;
        if (systemd == nullptr) return std::make_shared<const VendorDirectory>(found);
        // A unit file below /lib/systemd/system decides it; only without one does a merged
        // build's decide.
        const std::string split = kSplitVendorDirectory + std::string("/");
        const std::string merged = kMergedVendorDirectory + std::string("/");
        for (const auto& file : database->packageFiles(root, *systemd)) {
            if (startsWith(file, split)) {
                found = VendorDirectory::kSplit;
                break;
            }
            if (found == VendorDirectory::kUnknown && startsWith(file, merged)) found = VendorDirectory::kMerged;
        }
        return std::make_shared<const VendorDirectory>(found);
    };
    return *cache->get(root.root(), packageDatabaseFiles(root), read);
}

// The search path with links resolved and repeats dropped, as systemd prepares it (on a
// merged-/usr root /lib/systemd/system is /usr/lib/systemd/system). Each directory keeps
// the name the search path gives it first, by which systemd names the unit files it finds
// there (a unit's FragmentPath).
class SearchPath {
public:
    explicit SearchPath(const SystemRoot& root) {
        const VendorDirectory vendor = systemdVendorDirectory(root);
        const bool merged = canonicalPath(root, kSplitVendorDirectory) == canonicalPath(root, kMergedVendorDirectory);
        for (const char* directory : kUnitSearchPath) {
            const bool lib = std::string(directory) == kSplitVendorDirectory;
            if (lib && (vendor == VendorDirectory::kMerged || (vendor == VendorDirectory::kUnknown && merged))) continue;
            const std::string resolved = canonicalPath(root, directory);
            if (std::find(directories_.begin(), directories_.end(), resolved) == directories_.end()) {
                directories_.push_back(resolved);
                names_.push_back(directory);
            }
        }
        persistentConfig_ = canonicalPath(root, kPersistentConfig);
        transient_ = canonicalPath(root, kTransientDirectory);
        for (const char* directory : kGeneratorDirectories) generators_.push_back(canonicalPath(root, directory));
    }

    const std::vector<std::string>& directories() const { return directories_; }
    // The name the search path gives the directory at that index.
    const std::string& nameOf(std::size_t index) const { return names_[index]; }
    bool contains(const std::string& path) const {
        return std::any_of(directories_.begin(), directories_.end(),
                           [&](const std::string& directory) { return isBelow(path, directory) && path != directory; });
    }
    bool isPersistentConfig(const std::string& directory) const { return directory == persistentConfig_; }
    bool isGenerated(const std::string& file) const {
        return std::find(generators_.begin(), generators_.end(), parentOf(file)) != generators_.end();
    }
    bool isTransient(const std::string& file) const { return parentOf(file) == transient_; }
    // Everything below /run lasts until the next boot.
    static bool isRuntime(const std::string& path) { return isBelow(path, kRuntimePrefix); }

private:
    std::vector<std::string> directories_;
    std::vector<std::string> names_;
    std::string persistentConfig_;
    std::string transient_;
    std::vector<std::string> generators_;
};

// ---- the search path's directories, listed once per request ----

// A directory's entries as one listing gave them: all of them, or none for a directory
// that is not there or no directory. A listing that failed (a directory that may not be
// read, or one past the listing's bound) tells nothing of a name in it: only a look at the
// path itself can.
struct Listing {
    bool listed = false;
    std::unordered_set<std::string> names;
    std::string fault;  // why a directory that is there could not be listed

    // Whether the directory may hold the name: false only when the listing shows it does
    // not (a name with a '/' names something further down, which a look must find).
    bool mayHold(const std::string& name) const {
        return !listed || names.count(name) != 0 || name.find('/') != std::string::npos;
    }
};

Listing listingOf(const SystemRoot& root, const std::string& directory) {
    Listing listing;
    std::vector<std::string> names;
    std::string why;
    const ReadStatus status = root.listing(directory, names, kMaxListedEntries, &why);
    listing.listed = status == ReadStatus::kRead || status == ReadStatus::kMissing || status == ReadStatus::kNotRegular;
    if (!listing.listed) listing.fault = root.hostPath(directory) + " could not be listed: " + why;
    for (auto& entry : names) listing.names.insert(std::move(entry));
    return listing;
}

// Whether directory/name is a symbolic link: a name its listing lacks is none.
bool isLinkIn(const SystemRoot& root, const Listing& listing, const std::string& directory, const std::string& name) {
    return listing.mayHold(name) && root.isSymlink(joinPath(directory, name));
}

// One directory of the search path: its entries, and the links that decide a unit's state
// (its own links, and those in its *.wants and *.requires directories), listed and read
// once per request (UnitIndex) instead of for every unit. Dot files and editor backups are
// left out of the links, as systemd leaves them out.
struct DirectoryLinks {
    Listing entries;
    // Its own links that could be read: each link's name with the name its target ends in,
    // and the other way round.
    std::unordered_map<std::string, std::string> targetByName;
    std::unordered_map<std::string, std::vector<std::string>> namesByTarget;
    // The names of the links in its dependency directories (those that are directories,
    // not links to them), and those of them that are instances, by their template.
    std::unordered_set<std::string> dependencyLinks;
    std::unordered_map<std::string, std::vector<std::string>> instancesByTemplate;
    // Every entry whose name ends in a dependency suffix, whatever it is: the unit it
    // belongs to, its path and its listing.
    struct DependencyEntry {
        std::string owner;
        std::string path;
        Listing entries;
    };
    std::vector<DependencyEntry> dependencyEntries;
    // Its dependency directories that could not be listed, whose links are looked at by
    // name instead, and why the first could not; "" when all could.
    std::vector<std::string> unlistedDependencies;
    std::string dependenciesFault;
};

bool isDependencyName(const std::string& entry, std::size_t& suffixLength) {
    for (const char* suffix : kDependencySuffixes) {
        if (endsWith(entry, suffix)) {
            suffixLength = std::char_traits<char>::length(suffix);
            return true;
        }
    }
    return false;
}

DirectoryLinks indexDirectory(const SystemRoot& root, const std::string& directory) {
    DirectoryLinks links;
    links.entries = listingOf(root, directory);
    for (const auto& entry : links.entries.names) {
        const std::string path = joinPath(directory, entry);
        std::size_t suffixLength = 0;
        if (isDependencyName(entry, suffixLength)) {
            links.dependencyEntries.push_back({entry.substr(0, entry.size() - suffixLength), path, listingOf(root, path)});
        }
        if (isHiddenOrBackup(entry)) continue;
        if (root.isSymlink(path)) {
            std::string target;
            if (root.readLink(path, target)) {
                const std::string targetName = baseName(target);
                links.namesByTarget[targetName].push_back(entry);
                links.targetByName.emplace(entry, targetName);
            }
        } else if (suffixLength > 0 && root.isDirectory(path)) {
            const Listing& dependencies = links.dependencyEntries.back().entries;
            if (!dependencies.fault.empty()) links.unlistedDependencies.push_back(path);
            if (links.dependenciesFault.empty()) links.dependenciesFault = dependencies.fault;
            for (const auto& link : dependencies.names) {
                if (isHiddenOrBackup(link) || !root.isSymlink(joinPath(path, link))) continue;
                links.dependencyLinks.insert(link);
                if (isInstanceName(link)) links.instancesByTemplate[templateOf(link)].push_back(link);
            }
        }
    }
    return links;
}

// The directories of the search path, in its order, and the directory systemd publishes
// running units in: made once per request.
class UnitIndex {
public:
    UnitIndex(const SystemRoot& root, const SearchPath& searchPath)
        : invocations_(listingOf(root, kInvocationDirectory)) {
        for (const auto& directory : searchPath.directories()) {
            directories_.push_back(indexDirectory(root, directory));
            if (unlisted_.empty()) unlisted_ = directories_.back().entries.fault;
            if (unlistedDependencies_.empty()) unlistedDependencies_ = directories_.back().dependenciesFault;
        }
    }
    // The search path's directory at that index.
    const DirectoryLinks& at(std::size_t index) const { return directories_[index]; }
    const Listing& invocations() const { return invocations_; }
    // Why the links that could decide the unit's state are not all known, "" when they
    // are: a directory of the search path that could not be listed hides links of any
    // name; a dependency directory that could not be listed, the instances of a template,
    // whose names cannot be looked at.
    const std::string& unlistedFor(const std::string& unit) const {
        return !unlisted_.empty() || !isTemplateName(unit) ? unlisted_ : unlistedDependencies_;
    }

private:
    std::vector<DirectoryLinks> directories_;
    Listing invocations_;
    std::string unlisted_;
    std::string unlistedDependencies_;
};

// ---- unit files ----

struct InstallRules {
    std::vector<std::string> aliases;
    std::vector<std::string> wantedBy;
    std::vector<std::string> requiredBy;
    std::vector<std::string> also;
    std::string defaultInstance;

    bool hasRules() const { return !aliases.empty() || !wantedBy.empty() || !requiredBy.empty(); }
};

enum class FileKind { Regular, Masked, Link };
enum class Lookup { Found, Missing, Failed };

// What one name of the lookup resolved to: systemd's install info.
struct UnitFile {
    std::string name;
    std::string path;        // the file or link looked at
    std::string fragment;    // where the search path found the name, as systemd names it
    std::string linkTarget;  // for a link, where it points (links on the way resolved)
    bool linkedOutside = false;  // the link points out of the search path
    FileKind kind = FileKind::Regular;
    InstallRules rules;
    std::string description;
};

// Joined logical lines of a unit file: continuation lines end in '\'.
std::vector<std::string> logicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string pending;
    for (const auto& raw : splitLines(text)) {
        std::string line = trim(raw);
        if (pending.empty() && (line.empty() || line[0] == '#' || line[0] == ';')) continue;
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            pending += line + " ";
            continue;
        }
        lines.push_back(pending + line);
        pending.clear();
    }
    if (!pending.empty()) lines.push_back(pending);
    return lines;
}

// A list setting: each assignment adds its words, an empty one clears the list.
void assignList(std::vector<std::string>& list, const std::string& value) {
    if (value.empty()) list.clear();
    for (const auto& word : splitFields(value)) list.push_back(word);
}

void parseUnitText(const std::string& text, UnitFile& file) {
    std::string section;
    for (const auto& line : logicalLines(text)) {
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (section == kUnitSection && key == kDescriptionKey) file.description = value;
        if (section != kInstallSection) continue;
        if (key == kAliasKey) assignList(file.rules.aliases, value);
        else if (key == kWantedByKey) assignList(file.rules.wantedBy, value);
        else if (key == kRequiredByKey) assignList(file.rules.requiredBy, value);
        else if (key == kAlsoKey) assignList(file.rules.also, value);
        else if (key == kDefaultInstanceKey && isTemplateName(file.name)) file.rules.defaultInstance = value;
    }
}

// The drop-ins NAME.d/*.conf (and the template's) of the search path, by file name; a name
// in an earlier directory hides the same name in later ones.
std::vector<std::string> dropInFiles(const SystemRoot& root, const SearchPath& searchPath, const UnitIndex& index,
                                     const std::string& name) {
    std::map<std::string, std::string> byName;
    std::vector<std::string> names = {name};
    if (!templateOf(name).empty()) names.push_back(templateOf(name));
    for (const auto& unitName : names) {
        for (std::size_t i = 0; i < searchPath.directories().size(); ++i) {
            if (!index.at(i).entries.mayHold(unitName + kDropInSuffix)) continue;
            const std::string dropIns = joinPath(searchPath.directories()[i], unitName + kDropInSuffix);
            for (const auto& entry : root.list(dropIns)) {
                if (!isHiddenOrBackup(entry) && endsWith(entry, kDropInExtension)) {
                    byName.emplace(entry, joinPath(dropIns, entry));
                }
            }
        }
    }
    std::vector<std::string> files;
    for (const auto& entry : byName) files.push_back(entry.second);
    return files;
}

void readDropIns(const SystemRoot& root, const SearchPath& searchPath, const UnitIndex& index, UnitFile& file) {
    std::string text;
    for (const auto& path : dropInFiles(root, searchPath, index, file.name)) {
        if (root.readFile(path, text)) parseUnitText(text, file);
    }
}

// Whether the path, followed below the root, is /dev/null or empty: a mask.
bool isNullOrEmpty(const SystemRoot& root, const std::string& path) {
    if (canonicalPath(root, path) == kMaskTarget) return true;
    struct stat info {};
    if (!root.statFile(path, info)) return false;
    return (S_ISREG(info.st_mode) && info.st_size == 0) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
}

Lookup readLinkedFile(const SystemRoot& root, const SearchPath& searchPath, const std::string& path, UnitFile& file) {
    std::string target;
    if (!root.readLink(path, target)) return Lookup::Failed;
    if (target.empty() || target[0] != '/') target = joinPath(parentOf(path), target);
    target = joinPath(canonicalPath(root, parentOf(target)), baseName(target));
    file.linkedOutside = !searchPath.contains(target);
    // Inside the search path a link is an alias, and one to its own name a loop.
    if (!file.linkedOutside && !isValidAlias(baseName(path), baseName(target))) return Lookup::Failed;
    file.linkTarget = target;
    file.kind = isNullOrEmpty(root, target) ? FileKind::Masked : FileKind::Link;
    return Lookup::Found;
}

// Loads the unit file at path for file.name: a link is read, a regular file parsed.
Lookup loadUnitFile(const SystemRoot& root, const SearchPath& searchPath, const std::string& path, UnitFile& file) {
    file.path = path;
    if (root.isSymlink(path)) return readLinkedFile(root, searchPath, path, file);
    struct stat info {};
    if (!root.statFile(path, info)) return Lookup::Missing;
    if (isNullOrEmpty(root, path)) {
        file.kind = FileKind::Masked;
        return Lookup::Found;
    }
    if (!S_ISREG(info.st_mode)) return Lookup::Failed;
    // systemd passes over a unit file it may not read and looks in the next directory.
    std::string text;
    if (!root.readFile(path, text)) return Lookup::Missing;
    file.kind = FileKind::Regular;
    parseUnitText(text, file);
    return Lookup::Found;
}

// The first unit file of the name along the search path; an instance without a file of
// its own uses its template's. Drop-ins add to its [Install] rules unless it is masked.
Lookup findUnitFile(const SystemRoot& root, const SearchPath& searchPath, const UnitIndex& index, UnitFile& file) {
    std::vector<std::string> names = {file.name};
    if (!templateOf(file.name).empty()) names.push_back(templateOf(file.name));
    for (const auto& name : names) {
        for (std::size_t i = 0; i < searchPath.directories().size(); ++i) {
            if (!index.at(i).entries.mayHold(name)) continue;
            const Lookup found = loadUnitFile(root, searchPath, joinPath(searchPath.directories()[i], name), file);
            if (found == Lookup::Missing) continue;
            file.fragment = joinPath(searchPath.nameOf(i), name);
            if (found == Lookup::Found && file.kind != FileKind::Masked) readDropIns(root, searchPath, index, file);
            return found;
        }
    }
    return Lookup::Missing;
}

// Follows links until a regular file or a mask: a link to the same name (or, for an
// instance, to its template) is read at its target; a link to another name continues
// with that name along the search path.
Lookup followLinks(const SystemRoot& root, const SearchPath& searchPath, const UnitIndex& index, UnitFile& file) {
    for (int followed = 0; file.kind == FileKind::Link; ++followed) {
        if (followed == kMaxFollowedLinks) return Lookup::Failed;
        std::string targetName = baseName(file.linkTarget);
        if (isInstanceName(file.name) && isTemplateName(targetName)) {
            targetName = withInstance(targetName, instanceOf(file.name));
        }
        if (targetName == file.name || file.linkedOutside) {
            const Lookup loaded = loadUnitFile(root, searchPath, file.linkTarget, file);
            if (loaded != Lookup::Found) return loaded;
            continue;
        }
        file = UnitFile{};
        file.name = targetName;
        const Lookup found = findUnitFile(root, searchPath, index, file);
        // An alias of a unit that does not exist.
        if (found == Lookup::Missing) return Lookup::Failed;
        if (found != Lookup::Found) return found;
    }
    return Lookup::Found;
}

// ---- links that enable a unit ----

// Whether systemctl enable would create a link of that name for the unit.
bool isInstallName(const UnitFile& file, const std::string& linkName) {
    if (linkName == file.name) return true;
    if (std::find(file.rules.aliases.begin(), file.rules.aliases.end(), linkName) != file.rules.aliases.end()) {
        return true;
    }
    return !file.rules.defaultInstance.empty() && isTemplateName(file.name) &&
           linkName == withInstance(file.name, file.rules.defaultInstance);
}

enum class LinkMatch { None, SameName, Found };

// Whether a link in a dependency directory enables the unit: in a *.wants or *.requires
// directory only the link's name counts, the unit's own or for a template one of its
// instances; with matchName only under the unit's [Install] names.
bool dependencyEnables(const SystemRoot& root, const DirectoryLinks& links, const UnitFile& file, bool matchName) {
    const auto counts = [&](const std::string& link) { return !matchName || isInstallName(file, link); };
    if (links.dependencyLinks.count(file.name) != 0 && counts(file.name)) return true;
    const auto instances = links.instancesByTemplate.find(file.name);
    if (instances != links.instancesByTemplate.end() &&
        std::any_of(instances->second.begin(), instances->second.end(), counts)) {
        return true;
    }
    // A directory that could not be listed is looked at for the names the unit installs
    // (without matchName, for its own name: the instances it holds cannot be told).
    std::vector<std::string> names = {file.name};
    if (matchName) {
        names.insert(names.end(), file.rules.aliases.begin(), file.rules.aliases.end());
        if (!file.rules.defaultInstance.empty() && isTemplateName(file.name)) {
            names.push_back(withInstance(file.name, file.rules.defaultInstance));
        }
    }
    for (const auto& directory : links.unlistedDependencies) {
        for (const auto& name : names) {
            if (root.isSymlink(joinPath(directory, name))) return true;
        }
    }
    return false;
}

// What the directory's own links say of the unit: a link of its name or to its name
// enables it (with matchName only under its [Install] names); the unit's own name linked
// to its own file is how a unit file is linked into the search path, not an enablement
// (SameName), unless the directory ranks below the unit file (ignoreSameName).
LinkMatch ownLinksMatch(const DirectoryLinks& links, const UnitFile& file, bool matchName, bool ignoreSameName) {
    bool sameName = false;
    const auto named = links.targetByName.find(file.name);
    if (!ignoreSameName && named != links.targetByName.end()) {
        if (named->second != file.name) return LinkMatch::Found;
        sameName = true;
    }
    const auto pointing = links.namesByTarget.find(file.name);
    if (pointing != links.namesByTarget.end()) {
        for (const auto& link : pointing->second) {
            if (!ignoreSameName && link == file.name) continue;  // the same-name link above
            if (!matchName || isInstallName(file, link)) return LinkMatch::Found;
        }
    }
    return sameName ? LinkMatch::SameName : LinkMatch::None;
}

// A search directory's dependency directories and its own links.
LinkMatch searchDirectoryMatch(const SystemRoot& root, const DirectoryLinks& links, const UnitFile& file,
                               bool matchName, bool ignoreSameName) {
    if (dependencyEnables(root, links, file, matchName)) return LinkMatch::Found;
    return ownLinksMatch(links, file, matchName, ignoreSameName);
}

// systemd's find_symlinks_in_scope: the state the links give, or "" when none does.
std::string stateFromLinks(const SystemRoot& root, const SearchPath& searchPath, const UnitIndex& index,
                           const UnitFile& file, bool matchName) {
    bool enabledInRuntime = false;
    bool enabledElsewhere = false;
    bool sameNameConfig = false;
    bool sameNameRuntime = false;
    bool ignoreSameName = false;
    for (std::size_t i = 0; i < searchPath.directories().size(); ++i) {
        const std::string& directory = searchPath.directories()[i];
        const LinkMatch match = searchDirectoryMatch(root, index.at(i), file, matchName, ignoreSameName);
        if (match == LinkMatch::Found) {
            if (searchPath.isPersistentConfig(directory)) return kEnabled;
            (SearchPath::isRuntime(directory) ? enabledInRuntime : enabledElsewhere) = true;
        } else if (match == LinkMatch::SameName) {
            if (searchPath.isPersistentConfig(directory)) sameNameConfig = true;
            else if (SearchPath::isRuntime(directory)) sameNameRuntime = true;
        }
        // Directories after the unit file's own rank below it.
        ignoreSameName = ignoreSameName || isBelow(file.path, directory);
    }
    if (enabledInRuntime) return kEnabledRuntime;
    // An instance linked in by the vendor is statically enabled.
    if (enabledElsewhere && isInstanceName(file.name)) return kStatic;
    if (sameNameConfig) return kLinked;
    if (sameNameRuntime) return kLinkedRuntime;
    return std::string();
}

// ---- the state ----

// With links of the search path unknown, only the first state systemd would find, a link
// in /etc/systemd/system under an [Install] name, is told; any other could be another.
std::string stateOfRegular(const SystemRoot& root, const SearchPath& searchPath, const UnitIndex& index,
                           const std::string& unit, const UnitFile& file, std::string& unknown) {
    if (baseName(file.path) != unit && !isInstanceName(file.name)) return kAlias;
    if (searchPath.isGenerated(file.path)) return kGenerated;
    if (searchPath.isTransient(file.path)) return kTransient;
    const std::string byInstallName = stateFromLinks(root, searchPath, index, file, true);
    if (byInstallName != kEnabled && !index.unlistedFor(file.name).empty()) {
        unknown = index.unlistedFor(file.name);
        return kUnknownState;
    }
    if (!byInstallName.empty()) return byInstallName;
    if (!stateFromLinks(root, searchPath, index, file, false).empty()) return kIndirect;
    if (file.rules.hasRules()) return kDisabled;
    return file.rules.also.empty() ? kStatic : kIndirect;
}

std::vector<std::string> unitsWanting(const SystemRoot& root, const SearchPath& searchPath, const UnitIndex& index,
                                      const std::string& unit) {
    std::set<std::string> wanting;
    for (std::size_t i = 0; i < searchPath.directories().size(); ++i) {
        for (const auto& entry : index.at(i).dependencyEntries) {
            if (isLinkIn(root, entry.entries, entry.path, unit)) wanting.insert(entry.owner);
        }
    }
    return std::vector<std::string>(wanting.begin(), wanting.end());
}

bool isActive(const SystemRoot& root, const UnitIndex& index, const std::string& unit) {
    return isLinkIn(root, index.invocations(), kInvocationDirectory, kInvocationPrefix + unit);
}

// The unit's state, with the file that decided it.
UnitState lookUpUnit(const SystemRoot& root, const SearchPath& searchPath, const UnitIndex& index, const std::string& unit,
                     UnitFile& file) {
    UnitState state;
    state.unit = unit;
    file.name = unit;
    UnitName parsed;
    Lookup found = parseUnitName(unit, parsed) ? findUnitFile(root, searchPath, index, file) : Lookup::Failed;
    if (found == Lookup::Found) found = followLinks(root, searchPath, index, file);
    if (found != Lookup::Found) {
        state.state = found == Lookup::Missing ? kNotFound : kBad;
        return state;
    }
    // systemd names the mask itself: the link to /dev/null, or the empty file.
    state.path = file.fragment;
    if (file.kind == FileKind::Masked) {
        state.state = SearchPath::isRuntime(file.path) ? kMaskedRuntime : kMasked;
        return state;
    }
    state.state = stateOfRegular(root, searchPath, index, unit, file, state.unknown);
    state.description = file.description;
    return state;
}

}  // namespace

bool UnitState::enabled() const {
    const std::string& own = state == kAlias ? aliasOfState : state;
    return own == kEnabled || own == kEnabledRuntime;
}

namespace {

UnitState lookUpUnitState(const SystemRoot& root, const std::string& unit) {
    const std::shared_ptr<const SearchPath> found =
        root.remembered<SearchPath>("unit search path", [&root]() { return std::make_shared<const SearchPath>(root); });
    const SearchPath& searchPath = *found;
    const std::shared_ptr<const UnitIndex> indexed = root.remembered<UnitIndex>(
        "unit links", [&root, &searchPath]() { return std::make_shared<const UnitIndex>(root, searchPath); });
    const UnitIndex& index = *indexed;
    UnitFile file;
    UnitState state = lookUpUnit(root, searchPath, index, unit, file);
    // An alias answers for the unit it names: that unit's file, dependencies and activity.
    const std::string named = state.state == kAlias ? file.name : unit;
    if (state.state == kAlias) {
        UnitFile aliased;
        state.aliasOf = named;
        state.aliasOfState = lookUpUnit(root, searchPath, index, named, aliased).state;
    }
    state.wantedBy = unitsWanting(root, searchPath, index, named);
    state.active = isActive(root, index, named);
    return state;
}

}  // namespace

UnitState readUnitState(const SystemRoot& root, const std::string& unit) {
    return *root.remembered<UnitState>("unit " + unit,
                                       [&]() { return std::make_shared<const UnitState>(lookUpUnitState(root, unit)); });
}

}  // namespace zu_live
