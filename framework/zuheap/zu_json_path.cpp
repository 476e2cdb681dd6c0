// The "." paths of ZuJson: dotGet follows one name by name; dotPut and dotAdd check the
// whole path first, then create what is missing along it. A path is made the tree's text
// once; "." and "@" are single bytes there, never part of another character's bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zu/zu_json.h"
#include "zu_json_access.h"
#include "zu_json_node.h"
#include "zu_json_stack.h"
#include "zu_json_text.h"

using Node = ZuJson::Node;
using zuheap::asArray;
using zuheap::asObject;
using zuheap::insertAt;
using zuheap::isArrayOrEmpty;
using zuheap::isObjectOrEmpty;
using zuheap::kAppend;
using zuheap::lookup;
using zuheap::memberSlot;
using zuheap::readInto;
using zuheap::setMember;
using zuheap::TreeName;

namespace {

// The member names of a path, in order.
using Names = zuheap::SmallStack<std::string_view, 8>;

constexpr char kPathSeparator = '.';
constexpr char kIndexMark = '@';
constexpr std::string_view kAppendIndex = "-1";

// The name of a path that starts at `start`; `end` receives where it ends (the next "."
// or npos at the path's end).
std::string_view nameAt(std::string_view path, std::size_t start, std::size_t& end) {
    end = path.find(kPathSeparator, start);
    return path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Splits a path at each "."; an empty path or an empty member name is malformed.
int splitPath(std::string_view path, Names& names) {
    names.clear();
    for (std::size_t start = 0, end = 0;; start = end + 1) {
        const std::string_view name = nameAt(path, start, end);
        if (name.empty()) {
            return ZU_JSON_E_ARGUMENT;
        }
        names.push_back(name);
        if (end == std::string_view::npos) {
            return ZU_JSON_OK;
        }
    }
}

// Follows a path for reading, name by name. A malformed path (an empty name anywhere)
// fails as such even where an earlier name is missing, as splitting it first would.
int resolve(const ZuJson& root, std::string_view path, const ZuJson*& target) {
    const ZuJson* current = &root;
    int failure = ZU_JSON_OK;
    for (std::size_t start = 0, end = 0;; start = end + 1) {
        const std::string_view name = nameAt(path, start, end);
        if (name.empty()) {
            return ZU_JSON_E_ARGUMENT;
        }
        if (failure == ZU_JSON_OK) {
            failure = lookup(*current, name, current);
        }
        if (end == std::string_view::npos) {
            break;
        }
    }
    if (failure != ZU_JSON_OK) {
        return failure;
    }
    target = current;
    return ZU_JSON_OK;
}

// Checks that the members named by parents (all but the last name of a path) can hold
// members, or are missing or empty and can be created as objects. parent receives the
// existing value that is to hold the last name, or null when it is still to be created.
int checkParents(const ZuJson& root, const Names& parents,
                 const ZuJson*& parent) {
    const ZuJson* current = &root;
    for (std::string_view name : parents) {
        if (!isObjectOrEmpty(*current)) {
            return ZU_JSON_E_KIND;
        }
        current = Node::find(*current, name);
        if (current == nullptr) {
            parent = nullptr;
            return ZU_JSON_OK;
        }
    }
    if (!isObjectOrEmpty(*current)) {
        return ZU_JSON_E_KIND;
    }
    parent = current;
    return ZU_JSON_OK;
}

// Walks the parents of a path that checkParents accepted, creating what is missing, and
// gives the object that is to hold the last name.
ZuJson& makeParents(ZuJson& root, const Names& parents) {
    ZuJson* current = &root;
    for (std::string_view name : parents) {
        current = &memberSlot(asObject(*current), name);
    }
    return asObject(*current);
}

// Splits "name@N" / "name@-1" into the member name and the element index.
int splitIndexedName(std::string_view last, std::string_view& name, std::size_t& index) {
    const std::size_t mark = last.rfind(kIndexMark);
    name = last.substr(0, mark);
    index = kAppend;
    if (name.empty()) {
        return ZU_JSON_E_ARGUMENT;
    }
    if (mark == std::string_view::npos) {
        return ZU_JSON_OK;
    }
    const std::string_view digits = last.substr(mark + 1);
    if (digits == kAppendIndex) {
        return ZU_JSON_OK;
    }
    if (digits.empty()) {
        return ZU_JSON_E_ARGUMENT;
    }
    std::size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || value > (kAppend - 10) / 10) {
            return ZU_JSON_E_ARGUMENT;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    index = value;
    return ZU_JSON_OK;
}

// Checks that the member that dotAdd inserts into can take an element at index.
int checkAddTarget(const ZuJson* parent, std::string_view name, std::size_t index) {
    const ZuJson* member = parent != nullptr ? Node::find(*parent, name) : nullptr;
    std::size_t size = 0;
    if (member != nullptr) {
        if (!isArrayOrEmpty(*member)) {
            return ZU_JSON_E_KIND;
        }
        size = Node::count(*member);
    }
    return index == kAppend || index <= size ? ZU_JSON_OK : ZU_JSON_E_ARGUMENT;
}

template <typename Target>
int getPath(const ZuJson& value, const std::wstring& path, Target& out) {
    const ZuJson* target = nullptr;
    const int rc = resolve(value, TreeName(path).view(), target);
    return rc != ZU_JSON_OK ? rc : readInto(*target, out);
}

}  // namespace

int ZuJson::dotPut(const wchar_t* path, const ZuJson& value) {
    if (path == nullptr) {
        return ZU_JSON_E_ARGUMENT;
    }
    return dotPut(std::wstring(path), value);
}

int ZuJson::dotPut(const std::wstring& path, const ZuJson& value) {
    ZuJson copied(value);
    const TreeName treePath(path);
    Names names;
    int rc = splitPath(treePath.view(), names);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    const std::string_view last = names.back();
    names.pop_back();
    const ZuJson* parent = nullptr;
    rc = checkParents(*this, names, parent);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    setMember(makeParents(*this, names), last, std::move(copied));
    return ZU_JSON_OK;
}

int ZuJson::dotGet(const std::wstring& path, std::wstring& out) const {
    return getPath(*this, path, out);
}

int ZuJson::dotGet(const std::wstring& path, int& out) const {
    return getPath(*this, path, out);
}

int ZuJson::dotGet(const std::wstring& path, bool& out) const {
    return getPath(*this, path, out);
}

int ZuJson::dotGet(const std::wstring& path, ZuJson& out) const {
    return getPath(*this, path, out);
}

int ZuJson::dotAdd(const std::wstring& path, ZuJson&& value) {
    ZuJson taken(std::move(value));
    const TreeName treePath(path);
    Names names;
    int rc = splitPath(treePath.view(), names);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    std::string_view last;
    std::size_t index = kAppend;
    rc = splitIndexedName(names.back(), last, index);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    names.pop_back();
    const ZuJson* parent = nullptr;
    rc = checkParents(*this, names, parent);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    rc = checkAddTarget(parent, last, index);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    insertAt(asArray(memberSlot(makeParents(*this, names), last)), index, std::move(taken));
    return ZU_JSON_OK;
}
