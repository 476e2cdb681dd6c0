/*
 * Builds, below the scratch directory, directory trees that look like installed systems, and
 * remembers each by its name. makeRoot copies the fixture, takes products from the catalog and
 * then adds a dpkg status, a process table and the products' files. The fixture's own packages and
 * processes count toward the sizes asked for, so generated ones only make up the difference. Paths
 * inside a root start with a slash and are appended to the root as text. File system errors are
 * not caught here and leave as exceptions.
 */
#include "zu_bench_roots.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "zu/zu_json.h"
#include "zu_bench_support.h"

namespace fs = std::filesystem;

namespace zubench {
namespace {

constexpr const char* kBaseFixture = "debian-kvm";
constexpr const char* kStatusPath = "/var/lib/dpkg/status";
// Generated processes are numbered upward from here. The fixture's own have to stay below, since
// writeProcesses counts them but does not compare numbers.
constexpr int kFirstGeneratedPid = 1000;

// What a catalog product needs on disk to be detected and to have its methods answer.
struct InstalledProduct {
    // Never empty in a product from catalogProducts, which drops entries without one.
    std::string package;
    std::string executable;
    std::string process;
    std::vector<std::string> units;
    std::vector<std::string> files;  // configuration and log files
};

// Cuts each character to one byte, so only ASCII text comes through unchanged.
std::string narrow(const std::wstring& text) {
    std::string bytes;
    for (const wchar_t c : text) bytes += static_cast<char>(c);
    return bytes;
}

std::vector<std::string> texts(const ZuJson& product, const wchar_t* key) {
    std::vector<std::string> values;
    const ZuJson list = product.get(key);
    for (std::size_t i = 0; i < list.size(); ++i) values.push_back(narrow(list[i].toText()));
    return values;
}

std::string first(const std::vector<std::string>& values) { return values.empty() ? std::string() : values.front(); }

// Takes products in catalog order until count are found. An entry without a package name does not
// use up the count: with count 2 and a nameless second entry, the first and third are returned. A
// catalog with too few gives a shorter list.
std::vector<InstalledProduct> catalogProducts(int count) {
    std::ifstream file(sourceDirectory() + "/data/catalog.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ZuJson catalog;
    if (ZuJsonFactory::createFromUtf8(text, catalog) != ZU_JSON_OK) {
        std::fprintf(stderr, "zu_bench: the catalog does not parse\n");
        std::abort();
    }
    const ZuJson products = catalog.get(L"products");
    std::vector<InstalledProduct> installed;
    for (std::size_t i = 0; i < products.size() && static_cast<int>(installed.size()) < count; ++i) {
        InstalledProduct product;
        product.package = first(texts(products[i], L"packages"));
        product.executable = first(texts(products[i], L"executables"));
        product.process = first(texts(products[i], L"processes"));
        product.units = texts(products[i], L"units");
        product.files = texts(products[i], L"config_files");
        for (const auto& log : texts(products[i], L"log_files")) product.files.push_back(log);
        if (!product.package.empty()) installed.push_back(product);
    }
    return installed;
}

void write(const std::string& root, const std::string& path, const std::string& content,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read) {
    // Appended as text because the / operator of fs::path would drop the root when the right side
    // is absolute.
    const fs::path target = root + path;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
    // Set explicitly after writing, so that the mode does not depend on the umask of the process.
    fs::permissions(target, mode);
}

// The target is stored as given, without the root in front, and need not exist.
void link(const std::string& root, const std::string& path, const std::string& target) {
    const fs::path where = root + path;
    fs::create_directories(where.parent_path());
    // is_symlink looks at the link itself, so a link whose target is missing still counts as
    // present and is not created twice.
    if (!fs::is_symlink(where)) fs::create_symlink(target, where);
}

// A file of the fixture is left as it is.
void writeNew(const std::string& root, const std::string& path, const std::string& content,
              fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read) {
    if (!fs::exists(root + path)) write(root, path, content, mode);
}

// A stanza as dpkg writes them, about 800 bytes: most of a real status file is
// descriptions, dependencies and conffiles, which the reader must pass over.
std::string stanza(const std::string& name, const std::string& version, int index) {
    // The index alone decides how stanzas differ, so each run gets the same text. Index 4 gives
    // section utils (4 % 3 = 1), size 104 and a Conffiles field (4 % 4 = 0). The blank line at the
    // end separates the stanza from the next.
    std::ostringstream text;
    text << "Package: " << name << "\n"
         << "Status: install ok installed\n"
         << "Priority: optional\n"
         << "Section: " << (index % 3 == 0 ? "libs" : index % 3 == 1 ? "utils" : "admin") << "\n"
         << "Installed-Size: " << 100 + index % 9000 << "\n"
         << "Maintainer: Debian Bench Maintainers <bench-maintainers@lists.example.org>\n"
         << "Architecture: amd64\n"
         << "Multi-Arch: same\n"
         << "Source: " << name << "-source (" << version << ")\n"
         << "Version: " << version << "\n"
         << "Depends: libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), zlib1g (>= 1:1.2.0)\n";
    if (index % 4 == 0) {
        text << "Conffiles:\n"
             << " /etc/" << name << "/" << name << ".conf 0c3a5b7e9d1f2a4c6e8b0d2f4a6c8e0b\n"
             << " /etc/default/" << name << " 9f8e7d6c5b4a39281706f5e4d3c2b1a0\n";
    }
    text << "Description: " << name << " component of the benchmark system\n"
         << " This package provides the runtime files of " << name << ", as a package of a\n"
         << " real system would, with a description long enough to be typical of Debian.\n"
         << " .\n"
         << " It is installed as a dependency of other packages of the system.\n"
         << "Homepage: https://example.org/" << name << "\n\n";
    return text.str();
}

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void writeStatus(const std::string& root, int packages, const std::vector<InstalledProduct>& products) {
    std::string status = readAll(root + kStatusPath);
    // Ends the fixture's last line and adds a blank one; without it the first new stanza would
    // join the last old one.
    if (!status.empty() && status.back() != '\n') status += '\n';
    status += '\n';
    int written = 0;
    for (std::size_t i = 0; i < products.size(); ++i) {
        // The newline in the search text keeps nginx from matching nginx-common. Stanzas added by
        // earlier turns are searched too, so two products with the same package get one stanza.
        if (status.find("Package: " + products[i].package + "\n") != std::string::npos) continue;
        status += stanza(products[i].package, "1." + std::to_string(i) + "-1", static_cast<int>(i));
    }
    // The fixture's own stanzas count.
    for (std::size_t at = status.find("Package:"); at != std::string::npos; at = status.find("\nPackage:", at + 1)) {
        ++written;
    }
    // With 400 stanzas present and 1000 wanted, libbench-component0 to libbench-component599 are
    // added. If there are enough already, none is added and the status may be larger than asked.
    // Filler 20 gets version 2.3-1.
    for (int i = 0; written < packages; ++i, ++written) {
        status += stanza("libbench-component" + std::to_string(i), "2." + std::to_string(i % 17) + "-" +
                                                                       std::to_string(i % 5 + 1), i);
    }
    write(root, kStatusPath, status);
}

void writeProcess(const std::string& root, int pid, const std::string& name) {
    const std::string directory = "/proc/" + std::to_string(pid);
    write(root, directory + "/comm", name + "\n");
    link(root, directory + "/exe", "/usr/bin/" + name);
    link(root, directory + "/root", "/");
}

void writeProcesses(const std::string& root, int processes, const std::vector<InstalledProduct>& products) {
    static const char* const kNames[] = {"kworker/0:1", "ksoftirqd/0", "rcu_preempt", "systemd-journal",
                                         "systemd-udevd", "cron", "dbus-daemon", "rsyslogd", "bash",
                                         "sleep", "python3", "postgres", "nginx", "containerd"};
    int existing = 0;
    for (const auto& entry : fs::directory_iterator(root + "/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) ++existing;
    }
    int pid = kFirstGeneratedPid;
    for (const auto& product : products) {
        // Products come before the fillers, so that these do not use up the number first; once it
        // is reached, the remaining products get no process.
        if (!product.process.empty() && existing < processes) {
            writeProcess(root, pid++, product.process);
            ++existing;
        }
    }
    for (int i = 0; existing < processes; ++i, ++existing) {
        // The 14 names repeat: filler 16 takes entry 2, rcu_preempt.
        writeProcess(root, pid++, kNames[i % (sizeof kNames / sizeof kNames[0])]);
    }
}

void writeProductFiles(const std::string& root, const InstalledProduct& product) {
    const fs::perms executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    std::string executablePath;
    if (!product.executable.empty()) {
        executablePath = product.executable[0] == '/' ? product.executable : "/usr/sbin/" + product.executable;
        writeNew(root, executablePath, "#!/bin/sh\n", executable);
    }
    writeNew(root, "/var/lib/dpkg/info/" + product.package + ".list", "/.\n/usr\n/usr/sbin\n" + executablePath + "\n");
    for (const auto& unit : product.units) {
        // The size is tested first because size() - 6 would wrap around for a shorter name.
        const bool timer = unit.size() > 6 && unit.compare(unit.size() - 6, 6, ".timer") == 0;
        writeNew(root, "/lib/systemd/system/" + unit,
              "[Unit]\nDescription=" + product.package + "\n\n[Service]\nExecStart=" + executablePath +
                  "\n\n[Install]\nWantedBy=" + (timer ? "timers.target" : "multi-user.target") + "\n");
        // A link in the wants directory of a target is what enables a unit for systemd.
        link(root, std::string("/etc/systemd/system/") + (timer ? "timers" : "multi-user") + ".target.wants/" + unit,
             "/lib/systemd/system/" + unit);
    }
    for (std::string file : product.files) {
        const std::size_t star = file.find('*');
        if (star != std::string::npos) file.replace(star, 1, "bench");
        writeNew(root, file, "# " + product.package + "\nEnabled=yes\n");
    }
}

}  // namespace

std::string makeRoot(const std::string& name, const RootShape& shape) {
    // The name alone is the key: a second call with the same name returns the first root, whatever
    // its shape says.
    static std::map<std::string, std::string> made;
    const auto found = made.find(name);
    if (found != made.end()) return found->second;
    const std::string root = scratchDirectory() + "/root-" + name;
    // Symbolic links are copied as links; following them could pull in files of the machine the
    // benchmark runs on, or fail on a missing target.
    fs::copy(sourceDirectory() + "/tests/live/fixtures/" + kBaseFixture, root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::vector<InstalledProduct> products = catalogProducts(shape.products);
    writeStatus(root, shape.packages, products);
    writeProcesses(root, shape.processes, products);
    for (const auto& product : products) writeProductFiles(root, product);
    // Entered only when the root is complete, so an exception on the way leaves no half-made root
    // in the map.
    made[name] = root;
    return root;
}

}  // namespace zubench
