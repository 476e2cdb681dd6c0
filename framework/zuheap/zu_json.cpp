// ZuJson: construction, the tree walks, member and element access and the "." paths.
// Text in and out (ZuJsonFactory, toString) lives in zu_json_text.cpp.
#include "zu/zu_json.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zu_json_node.h"

using Node = ZuJson::Node;

// ---------------------------------------------------------------------------------------
// The node and its walks

Node* Node::emptyNode() {
    // Allocated once and never freed, so that values destroyed during process exit can
    // still recognise it.
    static Node* const empty = new Node();
    return empty;
}

Node& Node::edit(ZuJson& value) {
    if (value.node_ == emptyNode()) {
        value.node_ = new Node();
    }
    return *value.node_;
}

Node* Node::release(ZuJson& value) noexcept {
    Node* taken = value.node_;
    value.node_ = emptyNode();
    return taken == emptyNode() ? nullptr : taken;
}

void Node::copyShallow(const Node& from) {
    type = from.type;
    boolean = from.boolean;
    integer = from.integer;
    real = from.real;
    text = from.text;
}

Node* Node::copy(const Node* root) {
    if (root->type == JSON_NULL_TYPE) {
        return emptyNode();
    }
    // The copy is built inside a value so that a failure part way frees what was built.
    ZuJson result;
    std::vector<std::pair<const Node*, Node*>> pending{{root, &edit(result)}};
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        to->copyShallow(*from);
        to->elements.resize(from->elements.size());
        for (std::size_t i = 0; i < from->elements.size(); ++i) {
            const Node& child = view(from->elements[i]);
            if (child.type != JSON_NULL_TYPE) {
                pending.emplace_back(&child, &edit(to->elements[i]));
            }
        }
        to->members.reserve(from->members.size());
        for (const Member& member : from->members) {
            to->members.emplace_back(member.first, ZuJson());
            const Node& child = view(member.second);
            if (child.type != JSON_NULL_TYPE) {
                pending.emplace_back(&child, &edit(to->members.back().second));
            }
        }
    }
    return release(result);
}

void Node::destroy(Node* root) noexcept {
    if (root == nullptr || root == emptyNode()) {
        return;
    }
    // The children of a node are detached before it is freed, so freeing one node never
    // frees another; the detached ones wait in a list threaded through the nodes.
    root->nextDoomed = nullptr;
    Node* doomed = root;
    auto schedule = [&doomed](ZuJson& child) {
        if (Node* node = release(child)) {
            node->nextDoomed = doomed;
            doomed = node;
        }
    };
    while (doomed != nullptr) {
        Node* node = doomed;
        doomed = node->nextDoomed;
        for (ZuJson& element : node->elements) {
            schedule(element);
        }
        for (Member& member : node->members) {
            schedule(member.second);
        }
        delete node;
    }
}

bool Node::sameShallow(const Node& left, const Node& right) {
    if (left.type != right.type) {
        return false;
    }
    switch (left.type) {
    case JSON_OBJECT_TYPE:
        return left.members.size() == right.members.size();
    case JSON_INT_TYPE:
        return left.integer == right.integer;
    case JSON_STRING_TYPE:
        return left.text == right.text;
    case JSON_ARRAY_TYPE:
        return left.elements.size() == right.elements.size();
    case JSON_BOOL_TYPE:
        return left.boolean == right.boolean;
    case JSON_NULL_TYPE:
        return true;
    case JSON_REAL_TYPE:
        return left.real == right.real;
    }
    return false;
}

bool Node::equal(const Node* left, const Node* right) {
    std::vector<std::pair<const Node*, const Node*>> pending{{left, right}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (!sameShallow(*a, *b)) {
            return false;
        }
        for (std::size_t i = 0; i < a->elements.size(); ++i) {
            pending.emplace_back(&view(a->elements[i]), &view(b->elements[i]));
        }
        for (std::size_t i = 0; i < a->members.size(); ++i) {
            if (a->members[i].first != b->members[i].first) {
                return false;
            }
            pending.emplace_back(&view(a->members[i].second), &view(b->members[i].second));
        }
    }
    return true;
}

const ZuJson* Node::find(std::wstring_view key) const {
    for (const Member& member : members) {
        if (member.first == key) {
            return &member.second;
        }
    }
    return nullptr;
}

ZuJson* Node::find(std::wstring_view key) {
    return const_cast<ZuJson*>(static_cast<const Node*>(this)->find(key));
}

// ---------------------------------------------------------------------------------------
// Helpers of the member, element and path operations

namespace {

// The element index of a dotAdd path that appends.
constexpr std::size_t kAppend = std::numeric_limits<std::size_t>::max();
constexpr wchar_t kPathSeparator = L'.';
constexpr wchar_t kIndexMark = L'@';
constexpr std::wstring_view kAppendIndex = L"-1";

bool isObjectOrEmpty(const Node& node) {
    return node.type == JSON_OBJECT_TYPE || node.type == JSON_NULL_TYPE;
}

bool isArrayOrEmpty(const Node& node) {
    return node.type == JSON_ARRAY_TYPE || node.type == JSON_NULL_TYPE;
}

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

ZuJson valueOfKind(ZuJsonType type) {
    ZuJson value;
    Node::edit(value).type = type;
    return value;
}

// The node of a value that is to hold members: an empty value becomes an object.
Node& asObject(ZuJson& value) {
    Node& node = Node::edit(value);
    node.type = JSON_OBJECT_TYPE;
    return node;
}

// The node of a value that is to hold elements: an empty value becomes an array.
Node& asArray(ZuJson& value) {
    Node& node = Node::edit(value);
    node.type = JSON_ARRAY_TYPE;
    return node;
}

// The member key of an object, appended as an empty value when missing.
ZuJson& memberSlot(Node& object, std::wstring_view key) {
    if (ZuJson* existing = object.find(key)) {
        return *existing;
    }
    object.members.emplace_back(std::wstring(key), ZuJson());
    return object.members.back().second;
}

// Finds the member key of a value for reading.
int lookup(const ZuJson& value, std::wstring_view key, const ZuJson*& member) {
    const Node& node = Node::view(value);
    if (node.type == JSON_NULL_TYPE) {
        return ZU_JSON_E_ABSENT;
    }
    if (node.type != JSON_OBJECT_TYPE) {
        return ZU_JSON_E_KIND;
    }
    member = node.find(key);
    return member != nullptr ? ZU_JSON_OK : ZU_JSON_E_ABSENT;
}

// Splits a path at each "."; an empty path or an empty member name is malformed.
int splitPath(std::wstring_view path, std::vector<std::wstring_view>& names) {
    names.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find(kPathSeparator, start);
        const std::wstring_view name =
            path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
        if (name.empty()) {
            return ZU_JSON_E_ARGUMENT;
        }
        names.push_back(name);
        if (end == std::wstring_view::npos) {
            return ZU_JSON_OK;
        }
        start = end + 1;
    }
}

// Follows a path for reading.
int resolve(const ZuJson& root, const std::wstring& path, const ZuJson*& target) {
    std::vector<std::wstring_view> names;
    int rc = splitPath(path, names);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    const ZuJson* current = &root;
    for (std::wstring_view name : names) {
        rc = lookup(*current, name, current);
        if (rc != ZU_JSON_OK) {
            return rc;
        }
    }
    target = current;
    return ZU_JSON_OK;
}

// Checks that the members named by parents (all but the last name of a path) can hold
// members, or are missing or empty and can be created as objects. parent receives the
// existing value that is to hold the last name, or null when it is still to be created.
int checkParents(const ZuJson& root, const std::vector<std::wstring_view>& parents,
                 const ZuJson*& parent) {
    const ZuJson* current = &root;
    for (std::wstring_view name : parents) {
        const Node& node = Node::view(*current);
        if (!isObjectOrEmpty(node)) {
            return ZU_JSON_E_KIND;
        }
        current = node.find(name);
        if (current == nullptr) {
            parent = nullptr;
            return ZU_JSON_OK;
        }
    }
    if (!isObjectOrEmpty(Node::view(*current))) {
        return ZU_JSON_E_KIND;
    }
    parent = current;
    return ZU_JSON_OK;
}

// Walks the parents of a path that checkParents accepted, creating what is missing, and
// gives the object that is to hold the last name.
Node& makeParents(ZuJson& root, const std::vector<std::wstring_view>& parents) {
    ZuJson* current = &root;
    for (std::wstring_view name : parents) {
        current = &memberSlot(asObject(*current), name);
    }
    return asObject(*current);
}

// Adds or replaces (in place) the member key of an object.
void setMember(Node& object, std::wstring_view key, ZuJson&& value) {
    memberSlot(object, key) = std::move(value);
}

// Splits "name@N" / "name@-1" into the member name and the element index.
int splitIndexedName(std::wstring_view last, std::wstring_view& name, std::size_t& index) {
    const std::size_t mark = last.rfind(kIndexMark);
    name = last.substr(0, mark);
    index = kAppend;
    if (name.empty()) {
        return ZU_JSON_E_ARGUMENT;
    }
    if (mark == std::wstring_view::npos) {
        return ZU_JSON_OK;
    }
    const std::wstring_view digits = last.substr(mark + 1);
    if (digits == kAppendIndex) {
        return ZU_JSON_OK;
    }
    if (digits.empty()) {
        return ZU_JSON_E_ARGUMENT;
    }
    std::size_t value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9' || value > (kAppend - 10) / 10) {
            return ZU_JSON_E_ARGUMENT;
        }
        value = value * 10 + static_cast<std::size_t>(c - L'0');
    }
    index = value;
    return ZU_JSON_OK;
}

// Checks that the member that dotAdd inserts into can take an element at index.
int checkAddTarget(const ZuJson* parent, std::wstring_view name, std::size_t index) {
    const ZuJson* member = parent != nullptr ? Node::view(*parent).find(name) : nullptr;
    std::size_t size = 0;
    if (member != nullptr) {
        const Node& node = Node::view(*member);
        if (!isArrayOrEmpty(node)) {
            return ZU_JSON_E_KIND;
        }
        size = node.elements.size();
    }
    return index == kAppend || index <= size ? ZU_JSON_OK : ZU_JSON_E_ARGUMENT;
}

void insertElement(Node& array, std::size_t index, ZuJson&& value) {
    if (index == kAppend) {
        array.elements.push_back(std::move(value));
    } else {
        array.elements.insert(array.elements.begin() + static_cast<std::ptrdiff_t>(index),
                              std::move(value));
    }
}

// Reading a member into a target of each type: only a member of the target's own kind.
int readInto(const ZuJson& member, std::wstring& out) {
    const Node& node = Node::view(member);
    if (node.type != JSON_STRING_TYPE) {
        return ZU_JSON_E_KIND;
    }
    out = node.text;
    return ZU_JSON_OK;
}

int readInto(const ZuJson& member, int& out) {
    const Node& node = Node::view(member);
    if (node.type != JSON_INT_TYPE || !fitsInt32(node.integer)) {
        return ZU_JSON_E_KIND;
    }
    out = static_cast<int>(node.integer);
    return ZU_JSON_OK;
}

int readInto(const ZuJson& member, bool& out) {
    const Node& node = Node::view(member);
    if (node.type != JSON_BOOL_TYPE) {
        return ZU_JSON_E_KIND;
    }
    out = node.boolean;
    return ZU_JSON_OK;
}

int readInto(const ZuJson& member, ZuJson& out) {
    out = member;  // copy-and-swap, so out may be the value the member belongs to
    return ZU_JSON_OK;
}

template <typename Target>
int getMember(const ZuJson& value, const wchar_t* key, Target& out) {
    if (key == nullptr) {
        return ZU_JSON_E_ARGUMENT;
    }
    const ZuJson* member = nullptr;
    const int rc = lookup(value, key, member);
    return rc != ZU_JSON_OK ? rc : readInto(*member, out);
}

template <typename Target>
int getPath(const ZuJson& value, const std::wstring& path, Target& out) {
    const ZuJson* target = nullptr;
    const int rc = resolve(value, path, target);
    return rc != ZU_JSON_OK ? rc : readInto(*target, out);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction, copying, destruction

ZuJson::ZuJson() : node_(Node::emptyNode()) {}

ZuJson::ZuJson(bool value) : ZuJson(valueOfKind(JSON_BOOL_TYPE)) {
    node_->boolean = value;
}

ZuJson::ZuJson(const int& value) : ZuJson(valueOfKind(JSON_INT_TYPE)) {
    node_->integer = value;
}

ZuJson::ZuJson(const wchar_t* text) : ZuJson() {
    if (text != nullptr) {
        Node& node = Node::edit(*this);
        node.type = JSON_STRING_TYPE;
        node.text = text;
    }
}

ZuJson::ZuJson(const std::wstring& key, const ZuJson& value) : ZuJson() {
    setMember(asObject(*this), key, ZuJson(value));
}

ZuJson::ZuJson(ObjectConstructor&& members) : ZuJson(emptyObject()) {
    for (const auto& [key, value] : members) {
        // A repeated key keeps its first position and its last value, as put does; a
        // null key names nothing and is passed over.
        if (key != nullptr) {
            setMember(*node_, key, ZuJson(value));
        }
    }
}

ZuJson ZuJson::fromInt64(std::int64_t value) {
    ZuJson result = valueOfKind(JSON_INT_TYPE);
    result.node_->integer = value;
    return result;
}

ZuJson ZuJson::fromReal(double value) {
    ZuJson result = valueOfKind(JSON_REAL_TYPE);
    result.node_->real = value;
    return result;
}

ZuJson ZuJson::fromString(const std::wstring& text) {
    ZuJson result = valueOfKind(JSON_STRING_TYPE);
    result.node_->text = text;
    return result;
}

ZuJson ZuJson::emptyObject() {
    return valueOfKind(JSON_OBJECT_TYPE);
}

ZuJson ZuJson::emptyArray() {
    return valueOfKind(JSON_ARRAY_TYPE);
}

ZuJson::ZuJson(const ZuJson& other) : node_(Node::copy(other.node_)) {}

ZuJson::ZuJson(ZuJson&& other) noexcept : node_(other.node_) {
    other.node_ = Node::emptyNode();
}

ZuJson& ZuJson::operator=(const ZuJson& other) {
    // The copy is complete before the old tree goes, so other may lie inside this value.
    ZuJson copied(other);
    std::swap(node_, copied.node_);
    return *this;
}

ZuJson& ZuJson::operator=(ZuJson&& other) noexcept {
    if (this != &other) {
        // other's node is taken before the old tree is freed, so other may lie inside it.
        Node* old = node_;
        node_ = other.node_;
        other.node_ = Node::emptyNode();
        Node::destroy(old);
    }
    return *this;
}

ZuJson::~ZuJson() {
    Node::destroy(node_);
}

// ---------------------------------------------------------------------------------------
// Objects

int ZuJson::put(const wchar_t* key, const ZuJson& value) {
    return put(key, ZuJson(value));
}

int ZuJson::put(const wchar_t* key, ZuJson&& value) {
    ZuJson taken(std::move(value));
    if (key == nullptr) {
        return ZU_JSON_E_ARGUMENT;
    }
    if (!isObjectOrEmpty(*node_)) {
        return ZU_JSON_E_KIND;
    }
    setMember(asObject(*this), key, std::move(taken));
    return ZU_JSON_OK;
}

int ZuJson::dotPut(const wchar_t* path, const ZuJson& value) {
    if (path == nullptr) {
        return ZU_JSON_E_ARGUMENT;
    }
    return dotPut(std::wstring(path), value);
}

int ZuJson::dotPut(const std::wstring& path, const ZuJson& value) {
    ZuJson copied(value);
    std::vector<std::wstring_view> names;
    int rc = splitPath(path, names);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    const std::wstring_view last = names.back();
    names.pop_back();
    const ZuJson* parent = nullptr;
    rc = checkParents(*this, names, parent);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    setMember(makeParents(*this, names), last, std::move(copied));
    return ZU_JSON_OK;
}

int ZuJson::get(const wchar_t* key, std::wstring& out) const {
    return getMember(*this, key, out);
}

int ZuJson::get(const wchar_t* key, int& out) const {
    return getMember(*this, key, out);
}

int ZuJson::get(const wchar_t* key, bool& out) const {
    return getMember(*this, key, out);
}

int ZuJson::get(const wchar_t* key, ZuJson& out) const {
    return getMember(*this, key, out);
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

ZuJson ZuJson::get(const wchar_t* key) const {
    ZuJson member;
    get(key, member);
    return member;
}

bool ZuJson::contains(const wchar_t* key) const {
    return key != nullptr && node_->type == JSON_OBJECT_TYPE && node_->find(key) != nullptr;
}

std::vector<std::wstring> ZuJson::keys() const {
    std::vector<std::wstring> names;
    names.reserve(node_->members.size());
    for (const Node::Member& member : node_->members) {
        names.push_back(member.first);
    }
    return names;
}

ZuJson& ZuJson::operator+=(const ZuJson& other) {
    if (this == &other) {
        return *this;  // every member is already there
    }
    // The right side's node, not the value: other may be a member of this object, and
    // appending members may move that value (never its node).
    const Node& source = *other.node_;
    if (source.type != JSON_OBJECT_TYPE || !isObjectOrEmpty(*node_)) {
        return *this;
    }
    Node& target = asObject(*this);
    for (const Node::Member& member : source.members) {
        if (target.find(member.first) == nullptr) {
            target.members.emplace_back(member.first, member.second);
        }
    }
    return *this;
}

// ---------------------------------------------------------------------------------------
// Arrays

int ZuJson::add(ZuJson&& value) {
    ZuJson taken(std::move(value));
    if (!isArrayOrEmpty(*node_)) {
        return ZU_JSON_E_KIND;
    }
    insertElement(asArray(*this), kAppend, std::move(taken));
    return ZU_JSON_OK;
}

int ZuJson::add(const ZuJson& value) {
    return add(ZuJson(value));
}

int ZuJson::dotAdd(const std::wstring& path, ZuJson&& value) {
    ZuJson taken(std::move(value));
    std::vector<std::wstring_view> names;
    int rc = splitPath(path, names);
    if (rc != ZU_JSON_OK) {
        return rc;
    }
    std::wstring_view last;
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
    insertElement(asArray(memberSlot(makeParents(*this, names), last)), index, std::move(taken));
    return ZU_JSON_OK;
}

std::size_t ZuJson::size() const {
    switch (node_->type) {
    case JSON_ARRAY_TYPE:
        return node_->elements.size();
    case JSON_OBJECT_TYPE:
        return node_->members.size();
    default:
        return 0;
    }
}

ZuJson& ZuJson::operator[](unsigned long index) {
    if (node_->type == JSON_ARRAY_TYPE && index < node_->elements.size()) {
        return node_->elements[index];
    }
    thread_local ZuJson scratch;
    scratch = ZuJson();
    return scratch;
}

const ZuJson& ZuJson::operator[](unsigned long index) const {
    if (node_->type == JSON_ARRAY_TYPE && index < node_->elements.size()) {
        return node_->elements[index];
    }
    static const ZuJson nothing;
    return nothing;
}

// ---------------------------------------------------------------------------------------
// Kind and scalar values

ZuJsonType ZuJson::getType() const {
    return node_->type;
}

bool ZuJson::isType(const ZuJsonType& type) const {
    return node_->type == type;
}

int ZuJson::toInt() const {
    int value = 0;
    return readInto(*this, value) == ZU_JSON_OK ? value : 0;
}

std::int64_t ZuJson::toInt64() const {
    return node_->type == JSON_INT_TYPE ? node_->integer : 0;
}

double ZuJson::toReal() const {
    switch (node_->type) {
    case JSON_INT_TYPE:
        return static_cast<double>(node_->integer);
    case JSON_REAL_TYPE:
        return node_->real;
    default:
        return 0.0;
    }
}

bool ZuJson::toBool() const {
    return node_->type == JSON_BOOL_TYPE && node_->boolean;
}

std::wstring ZuJson::toText() const {
    return node_->type == JSON_STRING_TYPE ? node_->text : std::wstring();
}

bool ZuJson::operator==(const ZuJson& other) const {
    return Node::equal(node_, other.node_);
}
