#include "zu_live_apt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zu_live_bounds.h"
#include "zu_live_text.h"

namespace zu_live {

namespace {

constexpr const char* kPartsDirectory = "/etc/apt/apt.conf.d";
constexpr const char* kMainFile = "/etc/apt/apt.conf";
constexpr const char* kConfExtension = "conf";
constexpr const char* kScope = "::";
constexpr unsigned kMaxIncludeDepth = 10;
// Blocks nested in blocks: apt sets no bound, no real configuration comes near it.
constexpr std::size_t kMaxNesting = 1024;
// The comments that are directives.
constexpr const char* kDirectives[] = {"clear", "include", "x-apt-configure-index"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool sameTag(const std::string& a, const std::string& b) { return toLower(a) == toLower(b); }

bool isDirectiveAt(const std::string& line, std::size_t at) {
    return std::any_of(std::begin(kDirectives), std::end(kDirectives), [&](const char* name) {
        return line.compare(at + 1, std::char_traits<char>::length(name), name) == 0;
    });
}

// The line without `//` and `#` comments; a '#' that starts a directive stays. One pass,
// the quotes counted as it goes: a comment starts only outside a quoted string.
std::string withoutLineComments(std::string line) {
    bool quoted = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if ((c == '/' && at + 1 < line.size() && line[at + 1] == '/') || (c == '#' && !isDirectiveAt(line, at))) {
            line.erase(at);
            break;
        }
    }
    return line;
}

// The line without `/* ... */` comments; an open one sets inComment. One pass: a comment
// starts only outside a quoted string, and what it holds counts for no quote.
std::string withoutBlockComments(const std::string& text, bool& inComment) {
    std::string fragment;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') quoted = !quoted;
        if (quoted || c != '/' || at + 1 == text.size() || text[at + 1] != '*') {
            fragment += c;
            continue;
        }
        const std::size_t end = text.find("*/", at + 2);
        if (end == std::string::npos) {
            inComment = true;
            return fragment;
        }
        at = end + 1;
    }
    return fragment;
}

// One word: up to the next blank, a quoted part (which may hold blanks) or a bracketed
// part taken whole, the quotes dropped and %XX escapes decoded. False when there is none.
bool parseQuoteWord(const std::string& text, std::size_t& at, std::string& word) {
    std::size_t position = at;
    while (position < text.size() && text[position] == ' ') ++position;
    if (position == text.size()) return false;
    std::size_t end = position;
    for (; end < text.size() && !isSpace(text[end]); ++end) {
        if (text[end] == '"' || text[end] == '[') {
            // Jumps to the closing mark, so blanks in between do not end the word. Without one the
            // word fails, and at keeps its old value.
            end = text.find(text[end] == '"' ? '"' : ']', end + 1);
            if (end == std::string::npos) return false;
        }
    }
    word.clear();
    for (std::size_t i = position; i < end; ++i) {
        // `%2f` becomes 2 * 16 + 15 = 47, a slash; a '%' without two hex digits behind it inside
        // the word stays as it is.
        if (text[i] == '%' && i + 2 < end && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            word += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else if (text[i] != '"') {
            word += text[i];
        }
    }
    while (end < text.size() && isSpace(text[end])) ++end;
    // The blanks behind the word are consumed too, so that at equals the text's size when nothing
    // follows, which parse() tests.
    at = end;
    return true;
}

// A value as C writes a string: quoted parts separated by blanks, joined by one space.
// False when anything else stands there.
bool parseCWord(const std::string& text, std::size_t& at, std::string& word) {
    // Works on a copy of at, which moves only on success: after a failure parse() tries
    // parseQuoteWord() from the same place.
    std::size_t position = at;
    while (position < text.size() && text[position] == ' ') ++position;
    if (position == text.size()) return false;
    std::string value;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c == '"') {
            const std::size_t close = text.find('"', position + 1);
            if (close == std::string::npos) return false;
            value += text.substr(position + 1, close - position - 1);
            position = close;
            continue;
        }
        if (!isSpace(c)) return false;
        // Only the first blank of a run adds a space: `"a"   "b"` gives `a b`, while `"a""b"`
        // gives `ab`.
        if (position > at && isSpace(text[position - 1])) continue;
        value += ' ';
    }
    word = value;
    at = position;
    return true;
}

std::string location(const std::string& fileName, unsigned line) { return fileName + ":" + std::to_string(line); }

// apt-config dump writes these characters of a tag as %xx.
std::string quotedTag(const std::string& tag) {
    std::string text;
    for (const char c : tag) {
        // Where char is signed, a byte from 0x80 up would be negative and print as more than the
        // two hex digits that escape has room for.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '=' || c == '"' || c == '%' || byte <= 0x20 || byte >= 0x7f) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02x", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

bool isAptFileName(const std::string& name, const char* extension) {
    if (name.empty() || name[0] == '.' || name.back() == '.') return false;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.substr(dot + 1) != extension) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return isAsciiLetterOrDigit(c) || c == '_' || c == '-' || c == '.'; });
}

bool isAptConfigFileName(const std::string& name) { return isAptFileName(name, kConfExtension); }

// The top item must exist before the first lookup, because lookUp() starts at index 0 and child()
// reads items_[parent] unchecked.
AptConfiguration::AptConfiguration() : items_(1) {}

AptConfiguration AptConfiguration::read(const SystemRoot& root) {
    AptConfiguration configuration;
    configuration.readDirectory(root, kPartsDirectory, 0, false);
    if (configuration.unknown_.empty() && configuration.isRegularFile(root, kMainFile)) {
        configuration.readFile(root, kMainFile, 0);
    }
    return configuration;
}

// apt reads only regular files of its directories (links followed); a path that cannot be
// looked at cannot be told to be one.
bool AptConfiguration::isRegularFile(const SystemRoot& root, const std::string& path) {
    struct stat info {};
    if (root.statFile(path, info)) return S_ISREG(info.st_mode);
    const int error = errno;
    if (statusOf(error) != ReadStatus::kMissing) beUnknown(root.hostPath(path) + " could not be looked at: " + std::strerror(error));
    return false;
}

// apt reads every file of a directory, also after one that fails; an included directory
// that apt cannot list, or where one file fails, fails its #include.
bool AptConfiguration::readDirectory(const SystemRoot& root, const std::string& directory, unsigned depth,
                                     bool included) {
    std::vector<std::string> names;
    std::string why;
    const ReadStatus listed = root.listing(directory, names, kMaxListedEntries, &why);
    if (listed == ReadStatus::kMissing && !included) return true;
    if (listed == ReadStatus::kMissing) {
        faults_.push_back(root.hostPath(directory) + " does not exist");
        return false;
    }
    if (listed != ReadStatus::kRead) {
        beUnknown(root.hostPath(directory) + " could not be listed: " + why);
        return false;
    }
    bool good = true;
    for (const auto& name : names) {
        const std::string path = joinPath(directory, name);
        if (!isAptConfigFileName(name)) continue;
        if (isRegularFile(root, path)) good = readFile(root, path, depth) && good;
        if (!unknown_.empty()) return false;
    }
    return good;
}

// Every file read counts against the bounds, also one read again: apt reads an included
// file each time it is included.
bool AptConfiguration::readFile(const SystemRoot& root, const std::string& path, unsigned depth) {
    if (filesRead_ >= kMaxIncludedFiles) {
        beUnknown("more than " + std::to_string(kMaxIncludedFiles) + " files are read");
        return false;
    }
    std::string text;
    const ReadStatus read = root.read(path, text);
    if (read == ReadStatus::kMissing) {
        faults_.push_back(root.hostPath(path) + " does not exist");
        return false;
    }
    if (read != ReadStatus::kRead) {
        const std::string why = root.readFault(path);
        beUnknown(root.hostPath(path) + " could not be read" + (why.empty() ? std::string() : ": " + why));
        return false;
    }
    ++filesRead_;
    bytesRead_ += text.size();
    if (bytesRead_ > kMaxIncludedBytes) {
        beUnknown("the files read hold more than " + std::to_string(kMaxIncludedBytes) + " bytes");
        return false;
    }
    files_.push_back(path);
    return parse(text, path, &root, depth);
}

void AptConfiguration::beUnknown(const std::string& why) {
    if (unknown_.empty()) unknown_ = why;
}

bool AptConfiguration::parse(const std::string& text, const std::string& fileName, const SystemRoot* root,
                             unsigned depth) {
    const auto fail = [&](unsigned line, const std::string& what) {
        faults_.push_back(location(fileName, line) + ": " + what);
        return false;
    };
    std::string buffer;  // the statement so far, across lines
    // The scope's full name; each open block keeps the length the name had before it, so
    // memory grows with the depth, not with its square.
    std::string parent;
    std::vector<std::size_t> scopes;
    bool inComment = false;
    unsigned lineNumber = 0;
    for (const auto& raw : splitLines(text)) {
        ++lineNumber;
        std::string expanded;
        for (const char c : raw) {
            if (c == '\t') expanded.append(8, ' ');
            else expanded.push_back(c);
        }
        std::string line = trim(expanded);
        // A comment open from the lines before ends first.
        if (inComment) {
            const std::size_t end = line.find("*/");
            if (end == std::string::npos) continue;
            line.erase(0, end + 2);
            inComment = false;
        }
        const std::string fragment = withoutBlockComments(withoutLineComments(line), inComment);
        if (fragment.empty()) continue;
        bool inQuote = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i < fragment.size(); ++i) {
            const char c = fragment[i];
            if (c == '"') inQuote = !inQuote;
            if (inQuote || (c != '{' && c != ';' && c != '}')) continue;
            const std::string piece = trim(fragment.substr(start, i - start));
            if (!buffer.empty() && !piece.empty()) buffer += ' ';
            buffer += piece;
            start = i + 1;
            const auto leaveScope = [&]() {
                parent.resize(scopes.empty() ? 0 : scopes.back());
                if (!scopes.empty()) scopes.pop_back();
            };
            if (c == '{' && buffer.empty()) return fail(lineNumber, "a block starts with no name");
            if (buffer.empty()) {
                if (c == '}') leaveScope();
                continue;
            }
            std::size_t at = 0;
            std::string tag;
            if (!parseQuoteWord(buffer, at, tag)) return fail(lineNumber, "malformed tag");
            std::string word;
            bool noWord = false;
            if (!parseCWord(buffer, at, word) && !parseQuoteWord(buffer, at, word)) {
                if (c != '{') {
                    word = tag;
                    tag.clear();
                } else {
                    noWord = true;
                }
            }
            if (at != buffer.size()) return fail(lineNumber, "extra junk after the value");
            if (c == '{') {
                if (scopes.size() >= kMaxNesting) {
                    beUnknown(location(fileName, lineNumber) + ": blocks are nested more than " +
                              std::to_string(kMaxNesting) + " deep");
                    return false;
                }
                scopes.push_back(parent.size());
                if (!parent.empty()) parent += kScope;
                parent += tag;
                tag.clear();
            }
            std::string item = tag;
            if (!parent.empty()) item = c != '{' || !tag.empty() ? parent + kScope + tag : parent;
            if (!tag.empty() && tag[0] == '#') {
                if (!parent.empty()) return fail(lineNumber, "a directive inside a block");
                const std::string directive = tag.substr(1);
                if (directive == "clear") {
                    clear(word);
                } else if (directive == "include") {
                    if (depth >= kMaxIncludeDepth) return fail(lineNumber, "too many nested includes");
                    if (root != nullptr) {
                        // As apt does, an include that fails fails the file that includes it.
                        const std::string path = word.size() > 0 && word[0] == '/' ? word : "/" + word;
                        const bool read = word.size() > 2 && word.back() == '/' ? readDirectory(*root, path, depth + 1, true)
                                                                                : readFile(*root, path, depth + 1);
                        if (!unknown_.empty()) return false;
                        if (!read) return fail(lineNumber, "included from here");
                    }
                } else if (directive != "x-apt-configure-index") {
                    return fail(lineNumber, "unsupported directive '" + directive + "'");
                }
            } else if (tag.empty() && !noWord && word == "#clear") {
                return fail(lineNumber, "#clear needs an option tree");
            } else if (!noWord) {
                set(item, word, fileName);
            }
            buffer.clear();
            if (c == '}') leaveScope();
        }
        const std::string rest = trim(fragment.substr(start));
        if (!buffer.empty() && !rest.empty()) buffer += ' ';
        buffer += rest;
    }
    if (!buffer.empty()) return fail(lineNumber, "extra junk at the end of the file");
    return true;
}

std::size_t AptConfiguration::child(std::size_t parent, const std::string& tag, bool create) {
    // An empty tag never matches: it adds a list item.
    if (!tag.empty()) {
        for (const std::size_t item : items_[parent].children) {
            if (sameTag(items_[item].tag, tag)) return item;
        }
    }
    if (!create) return kNone;
    Item item;
    item.tag = tag;
    item.parent = parent;
    items_.push_back(item);
    const std::size_t added = items_.size() - 1;
    // The parent is indexed afresh because push_back may have moved the items; a reference taken
    // earlier would dangle.
    items_[parent].children.push_back(added);
    return added;
}

// Walks down one part per "::", creating missing levels when create is set. `A::` ends in an empty
// part: with create it yields a new item each time, without it kNone.
std::size_t AptConfiguration::lookUp(const std::string& name, bool create) {
    std::size_t item = 0;
    std::size_t start = 0;
    for (std::size_t scope = name.find(kScope); scope != std::string::npos; scope = name.find(kScope, start)) {
        item = child(item, name.substr(start, scope - start), create);
        if (item == kNone) return kNone;
        start = scope + 2;
    }
    return child(item, name.substr(start), create);
}

// A lookup that creates nothing changes nothing.
std::size_t AptConfiguration::lookUp(const std::string& name) const {
    return const_cast<AptConfiguration*>(this)->lookUp(name, false);
}

// Setting a name again replaces its value and keeps its children, while list items pile up across
// files.
void AptConfiguration::set(const std::string& name, const std::string& value, const std::string& source) {
    const std::size_t item = lookUp(name, true);
    items_[item].value = value;
    items_[item].source = source;
}

// The item stays, without its value and everything below it.
void AptConfiguration::clear(const std::string& name) {
    const std::size_t item = lookUp(name);
    if (item == kNone) return;
    items_[item].value.clear();
    items_[item].source.clear();
    // The items below stay in items_, because erasing them would shift the indexes of others; with
    // no parent listing them, neither lookups nor walk() reach them.
    items_[item].children.clear();
}

std::string AptConfiguration::find(const std::string& name) const {
    const std::size_t item = lookUp(name);
    return item == kNone ? std::string() : items_[item].value;
}

std::string AptConfiguration::sourceOf(const std::string& name) const {
    const std::size_t item = lookUp(name);
    return item == kNone ? std::string() : items_[item].source;
}

// Built from the item up, without recursion: a tree may be nested kMaxNesting deep.
std::string AptConfiguration::fullTag(std::size_t item) const {
    std::vector<std::size_t> chain;
    for (std::size_t at = item; at != 0; at = items_[at].parent) chain.push_back(at);
    std::string tag;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        if (at != chain.rbegin()) tag += kScope;
        tag += items_[*at].tag;
    }
    return tag;
}

// Depth first, each item before its children, with a stack of its own.
void AptConfiguration::walk(std::size_t top, std::vector<std::size_t>& order) const {
    std::vector<std::size_t> pending{top};
    while (!pending.empty()) {
        const std::size_t item = pending.back();
        pending.pop_back();
        order.push_back(item);
        const auto& children = items_[item].children;
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

std::string AptConfiguration::dump(const std::string& name) const {
    std::vector<std::size_t> order;
    // An empty name finds no item in lookUp(), so the whole configuration is walked from the top's
    // children; the unnamed top gets no line.
    if (name.empty()) {
        for (const std::size_t item : items_[0].children) walk(item, order);
    } else if (const std::size_t top = lookUp(name); top != kNone) {
        walk(top, order);
    }
    std::string text;
    for (const std::size_t item : order) text += quotedTag(fullTag(item)) + " \"" + items_[item].value + "\";\n";
    return text;
}

std::vector<std::pair<std::string, std::string>> AptConfiguration::values(const std::string& name) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::size_t top = lookUp(name);
    if (top == kNone) return pairs;
    std::vector<std::size_t> order;
    walk(top, order);
    for (std::size_t i = 1; i < order.size(); ++i) pairs.emplace_back(fullTag(order[i]), items_[order[i]].value);
    return pairs;
}

}  // namespace zu_live
