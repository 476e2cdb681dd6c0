// apt's configuration of a system below a SystemRoot, read the way apt itself reads it
// (apt.conf(5)), so that a setting is the value `apt-config dump` shows on that system.
//
// - Files, in apt's order: every file of /etc/apt/apt.conf.d, sorted by name, then
//   /etc/apt/apt.conf. Of apt.conf.d apt reads only regular files (links followed) whose
//   name does not start with '.', has no extension or the extension "conf", consists of
//   letters, digits, '_', '-' and '.', and does not end in '.'; it passes over the rest
//   (editor backups, .dpkg-old, .disabled, ...). A later assignment wins.
// - Syntax: `Name "value";`, names scoped by "::" or by nested `Name { ... };` blocks,
//   case-insensitive; a value without a name inside a block adds a list item; several
//   quoted strings join with a space; comments `//` to the end of the line, `#` to the end
//   of the line (except the directives), `/* ... */` across lines; `#clear Name;` empties
//   a tree; `#include FILE;` (a directory when it ends in '/') reads another file below
//   the root, at most 10 levels deep, again each time it is included, as apt does; an
//   include that fails fails the file that includes it. Comments and quotes are found in
//   one pass over each line, and the scopes of nested blocks take memory proportional to
//   their depth.
// - Bounded as zu_live_bounds.h says (files read, their bytes, the entries of a
//   directory) and blocks nested at most 1024 deep: past a bound, or where a file is there
//   but cannot be read, the configuration cannot be told (unknown()).
// - A syntax error stops the reading of that file where it stands, as apt does; apt then
//   refuses to run at all (every apt-config call fails), so the faults are kept and the
//   readers report them.
//
// An AptConfiguration is a plain value; any thread may read one, one thread build it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zu_live_root.h"

namespace zu_live {

class AptConfiguration {
public:
    AptConfiguration();

    // The configuration of the system below root, from its files in apt's order.
    static AptConfiguration read(const SystemRoot& root);

    // Reads one file's text into the configuration; false on a syntax error, which is
    // kept in faults(). `fileName` names the file in faults and sources.
    bool parse(const std::string& text, const std::string& fileName, const SystemRoot* root = nullptr,
               unsigned depth = 0);

    // The value of a fully scoped name ("APT::Periodic::Unattended-Upgrade"); "" when it
    // is not set.
    std::string find(const std::string& name) const;
    // The file whose assignment gave the name its value; "" when none did.
    std::string sourceOf(const std::string& name) const;
    // The tree below name (itself first) in `apt-config dump NAME`'s lines, `Full::Tag
    // "value";`; the whole configuration for "".
    std::string dump(const std::string& name = std::string()) const;
    // Pairs of full tag and value of the tree below name, in dump order, without name
    // itself.
    std::vector<std::pair<std::string, std::string>> values(const std::string& name) const;

    // The files read, in order.
    const std::vector<std::string>& files() const { return files_; }
    // "FILE:LINE: what is wrong", one per file that apt would refuse (and one per file
    // whose #include failed, as apt's "Included from here").
    const std::vector<std::string>& faults() const { return faults_; }
    // Why the configuration cannot be told ("" when it can): a file or directory that is
    // there but could not be read or listed (apt itself might read it), or a bound passed:
    // more than kMaxIncludedFiles files read, more than kMaxIncludedBytes bytes in them, or
    // blocks nested more than 1024 deep. Reading stops there; what was read is no answer.
    const std::string& unknown() const { return unknown_; }

private:
    struct Item {
        std::string tag;
        std::string value;
        std::string source;
        std::size_t parent = 0;
        std::vector<std::size_t> children;
    };

    std::size_t lookUp(const std::string& name, bool create);
    std::size_t lookUp(const std::string& name) const;
    std::size_t child(std::size_t parent, const std::string& tag, bool create);
    void set(const std::string& name, const std::string& value, const std::string& source);
    void clear(const std::string& name);
    std::string fullTag(std::size_t item) const;
    void walk(std::size_t top, std::vector<std::size_t>& order) const;
    // Each false when apt would fail on it (a fault), or it cannot be told (unknown()).
    bool readDirectory(const SystemRoot& root, const std::string& directory, unsigned depth, bool included);
    bool readFile(const SystemRoot& root, const std::string& path, unsigned depth);
    bool isRegularFile(const SystemRoot& root, const std::string& path);
    void beUnknown(const std::string& why);

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<Item> items_;  // items_[0] is the unnamed top
    std::vector<std::string> files_;
    std::vector<std::string> faults_;
    std::string unknown_;
    std::size_t filesRead_ = 0;
    std::size_t bytesRead_ = 0;
};

// Whether apt reads a file of that name from a configuration directory.
bool isAptConfigFileName(const std::string& name);
// The same rule for a directory of other parts, whose files have no extension or that one
// (preferences.d: "pref").
bool isAptFileName(const std::string& name, const char* extension);

}  // namespace zu_live
