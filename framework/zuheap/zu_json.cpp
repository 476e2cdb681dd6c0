// ZuJson: construction, the tree walks, member and element access and the "." paths.
// Text in and out (ZuJsonFactory, toString) lives in zu_json_text.cpp.
#include "zu/zu_json.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zu_json_node.h"

using Node = ZuJson::Node;
using Member = Node::Member;
using Container = Node::Container;

// ---------------------------------------------------------------------------------------
// Blocks

namespace {

constexpr std::size_t kFirstCapacity = 4;

std::size_t itemSize(ZuJsonType type) {
    return type == JSON_OBJECT_TYPE ? sizeof(Member) : sizeof(ZuJson);
}

Container* newContainer(ZuJsonType type, std::size_t capacity) {
    if (capacity > (std::numeric_limits<std::size_t>::max() - sizeof(Container)) / sizeof(Member)) {
        throw std::bad_alloc();
    }
    void* block = ::operator new(sizeof(Container) + capacity * itemSize(type));
    Container* container = static_cast<Container*>(block);
    container->size = 0;
    container->capacity = capacity;
    container->nextDoomed = nullptr;
    return container;
}

// Frees a container block whose items hold nothing of their own any more.
void freeContainer(Container* container) noexcept {
    ::operator delete(static_cast<void*>(container));
}

// Frees a value's string block, if any; the value is left as it was (the caller resets it).
void freeText(ZuJson& value) noexcept {
    if (Node::hasHeapText(value)) {
        ::operator delete(static_cast<void*>(Node::text(value)));
    }
}

// Moves `count` items of `type` from one run to another (the target holds nothing).
void relocateItems(ZuJsonType type, void* to, void* from, std::size_t count) noexcept {
    const std::size_t values = type == JSON_OBJECT_TYPE ? count * 2 : count;
    ZuJson* target = static_cast<ZuJson*>(to);
    ZuJson* source = static_cast<ZuJson*>(from);
    for (std::size_t i = 0; i < values; ++i) {
        new (&target[i]) ZuJson();
        Node::relocate(target[i], source[i]);
    }
}

}  // namespace

void Node::setText(ZuJson& value, std::wstring_view chars) {
    if (chars.size() <= kInlineChars) {
        std::memcpy(value.payload_, chars.data(), chars.size() * sizeof(wchar_t));
        value.inlineLength_ = static_cast<std::uint8_t>(chars.size());
    } else {
        if (chars.size() > (std::numeric_limits<std::size_t>::max() - sizeof(Text)) / sizeof(wchar_t)) {
            throw std::bad_alloc();
        }
        void* block = ::operator new(sizeof(Text) + chars.size() * sizeof(wchar_t));
        Text* text = static_cast<Text*>(block);
        text->length = chars.size();
        std::memcpy(text->chars, chars.data(), chars.size() * sizeof(wchar_t));
        store(value, text);
        value.inlineLength_ = kHeapText;
    }
    value.type_ = JSON_STRING_TYPE;
}

void Node::setContainer(ZuJson& value, ZuJsonType type, std::size_t capacity) {
    store(value, newContainer(type, capacity));
    value.type_ = static_cast<std::uint8_t>(type);
    value.inlineLength_ = 0;
}

Container* Node::reserveOne(ZuJson& value) {
    Container* current = container(value);
    if (current->size < current->capacity) {
        return current;
    }
    const ZuJsonType kind = type(value);
    Container* grown = newContainer(kind, current->capacity < kFirstCapacity ? kFirstCapacity
                                                                             : current->capacity * 2);
    relocateItems(kind, grown->elements(), current->elements(), current->size);
    grown->size = current->size;
    freeContainer(current);
    store(value, grown);
    return grown;
}

ZuJson& Node::appendElement(ZuJson& array, ZuJson&& element) {
    Container* block = reserveOne(array);
    ZuJson* slot = new (&block->elements()[block->size]) ZuJson();
    relocate(*slot, element);
    ++block->size;
    return *slot;
}

void Node::insertElement(ZuJson& array, std::size_t index, ZuJson&& element) {
    Container* block = reserveOne(array);
    ZuJson* items = block->elements();
    new (&items[block->size]) ZuJson();
    for (std::size_t i = block->size; i > index; --i) {
        relocate(items[i], items[i - 1]);
    }
    relocate(items[index], element);
    ++block->size;
}

ZuJson& Node::appendMember(ZuJson& object, std::wstring_view key) {
    ZuJson name;
    setText(name, key);
    Container* block = reserveOne(object);
    Member* slot = &block->members()[block->size];
    new (&slot->key) ZuJson();
    new (&slot->value) ZuJson();
    relocate(slot->key, name);
    ++block->size;
    return slot->value;
}

const ZuJson* Node::find(const ZuJson& object, std::wstring_view key) {
    if (type(object) != JSON_OBJECT_TYPE) {
        return nullptr;
    }
    const Container* block = container(object);
    const Member* members = block->members();
    for (std::size_t i = 0; i < block->size; ++i) {
        if (chars(members[i].key) == key) {
            return &members[i].value;
        }
    }
    return nullptr;
}

ZuJson* Node::find(ZuJson& object, std::wstring_view key) {
    return const_cast<ZuJson*>(find(static_cast<const ZuJson&>(object), key));
}

// ---------------------------------------------------------------------------------------
// The walks

namespace {

// Copies a value that is no container (the target holds nothing).
void copyLeaf(const ZuJson& from, ZuJson& to) {
    if (Node::hasHeapText(from)) {
        Node::setText(to, Node::chars(from));
    } else {
        std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(ZuJson));
    }
}

}  // namespace

void Node::copy(const ZuJson& from, ZuJson& to) {
    if (!isContainer(from)) {
        copyLeaf(from, to);
        return;
    }
    // The copy is built inside a value so that a failure part way frees what was built:
    // each container counts only the items already filled in.
    ZuJson result;
    struct Pending {
        const ZuJson* from;
        ZuJson* to;
    };
    std::vector<Pending> pending;
    // Gives `target` an empty container of from's kind and size, and queues its items.
    auto startContainer = [&pending](const ZuJson& source, ZuJson& target) {
        setContainer(target, type(source), container(source)->size);
        pending.push_back(Pending{&source, &target});
    };
    auto copyValue = [&startContainer](const ZuJson& source, ZuJson& target) {
        if (isContainer(source)) {
            startContainer(source, target);
        } else {
            copyLeaf(source, target);
        }
    };
    startContainer(from, result);
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const Container* source = container(*next.from);
        Container* target = container(*next.to);
        if (type(*next.from) == JSON_OBJECT_TYPE) {
            for (std::size_t i = 0; i < source->size; ++i) {
                Member* slot = &target->members()[i];
                new (&slot->key) ZuJson();
                new (&slot->value) ZuJson();
                target->size = i + 1;
                copyLeaf(source->members()[i].key, slot->key);
                copyValue(source->members()[i].value, slot->value);
            }
        } else {
            for (std::size_t i = 0; i < source->size; ++i) {
                ZuJson* slot = new (&target->elements()[i]) ZuJson();
                target->size = i + 1;
                copyValue(source->elements()[i], *slot);
            }
        }
    }
    relocate(to, result);
}

namespace {

// A link of the list of blocks waiting in destroy(): the next block, and in the low bit
// (blocks are aligned, so it is free) whether that block is an object.
Container* doomedLink(Container* next, bool nextIsObject) {
    return reinterpret_cast<Container*>(reinterpret_cast<std::uintptr_t>(next) |
                                        (nextIsObject ? 1u : 0u));
}

}  // namespace

void Node::destroy(ZuJson& value) noexcept {
    if (!isContainer(value)) {
        freeText(value);
        setScalar(value, JSON_NULL_TYPE);
        return;
    }
    // Containers wait in a list threaded through their blocks, so freeing one never
    // recurses into another.
    Container* head = container(value);
    bool headIsObject = type(value) == JSON_OBJECT_TYPE;
    head->nextDoomed = nullptr;
    setScalar(value, JSON_NULL_TYPE);
    auto schedule = [&head, &headIsObject](ZuJson& child) {
        if (isContainer(child)) {
            Container* block = container(child);
            block->nextDoomed = doomedLink(head, headIsObject);
            head = block;
            headIsObject = type(child) == JSON_OBJECT_TYPE;
        } else {
            freeText(child);
        }
    };
    while (head != nullptr) {
        Container* block = head;
        const bool isObject = headIsObject;
        const auto link = reinterpret_cast<std::uintptr_t>(block->nextDoomed);
        head = reinterpret_cast<Container*>(link & ~std::uintptr_t(1));
        headIsObject = (link & 1) != 0;
        if (isObject) {
            for (std::size_t i = 0; i < block->size; ++i) {
                freeText(block->members()[i].key);
                schedule(block->members()[i].value);
            }
        } else {
            for (std::size_t i = 0; i < block->size; ++i) {
                schedule(block->elements()[i]);
            }
        }
        freeContainer(block);
    }
}

bool Node::equal(const ZuJson& left, const ZuJson& right) {
    std::vector<std::pair<const ZuJson*, const ZuJson*>> pending{{&left, &right}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a->type_ != b->type_) {
            return false;
        }
        switch (type(*a)) {
        case JSON_INT_TYPE:
            if (integer(*a) != integer(*b)) return false;
            break;
        case JSON_REAL_TYPE:
            if (real(*a) != real(*b)) return false;
            break;
        case JSON_BOOL_TYPE:
            if (boolean(*a) != boolean(*b)) return false;
            break;
        case JSON_STRING_TYPE:
            if (chars(*a) != chars(*b)) return false;
            break;
        case JSON_NULL_TYPE:
            break;
        case JSON_ARRAY_TYPE:
        case JSON_OBJECT_TYPE: {
            const Container* x = container(*a);
            const Container* y = container(*b);
            if (x->size != y->size) return false;
            for (std::size_t i = 0; i < x->size; ++i) {
                if (type(*a) == JSON_OBJECT_TYPE) {
                    if (chars(x->members()[i].key) != chars(y->members()[i].key)) return false;
                    pending.emplace_back(&x->members()[i].value, &y->members()[i].value);
                } else {
                    pending.emplace_back(&x->elements()[i], &y->elements()[i]);
                }
            }
            break;
        }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Helpers of the member, element and path operations

namespace {

// The element index of a dotAdd path that appends.
constexpr std::size_t kAppend = std::numeric_limits<std::size_t>::max();
constexpr wchar_t kPathSeparator = L'.';
constexpr wchar_t kIndexMark = L'@';
constexpr std::wstring_view kAppendIndex = L"-1";

bool isObjectOrEmpty(const ZuJson& value) {
    return value.isType(JSON_OBJECT_TYPE) || value.isType(JSON_NULL_TYPE);
}

bool isArrayOrEmpty(const ZuJson& value) {
    return value.isType(JSON_ARRAY_TYPE) || value.isType(JSON_NULL_TYPE);
}

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// A value that is to hold members: an empty value becomes an object.
ZuJson& asObject(ZuJson& value) {
    if (value.isType(JSON_NULL_TYPE)) {
        Node::setContainer(value, JSON_OBJECT_TYPE, 0);
    }
    return value;
}

// A value that is to hold elements: an empty value becomes an array.
ZuJson& asArray(ZuJson& value) {
    if (value.isType(JSON_NULL_TYPE)) {
        Node::setContainer(value, JSON_ARRAY_TYPE, 0);
    }
    return value;
}

// The member key of an object, appended as an empty value when missing.
ZuJson& memberSlot(ZuJson& object, std::wstring_view key) {
    if (ZuJson* existing = Node::find(object, key)) {
        return *existing;
    }
    return Node::appendMember(object, key);
}

// Finds the member key of a value for reading.
int lookup(const ZuJson& value, std::wstring_view key, const ZuJson*& member) {
    if (value.isType(JSON_NULL_TYPE)) {
        return ZU_JSON_E_ABSENT;
    }
    if (!value.isType(JSON_OBJECT_TYPE)) {
        return ZU_JSON_E_KIND;
    }
    member = Node::find(value, key);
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

// Follows a path for reading, name by name. A malformed path (an empty name anywhere)
// fails as such even where an earlier name is missing, as splitting it first would.
int resolve(const ZuJson& root, std::wstring_view path, const ZuJson*& target) {
    const ZuJson* current = &root;
    int failure = ZU_JSON_OK;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find(kPathSeparator, start);
        const std::wstring_view name =
            path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
        if (name.empty()) {
            return ZU_JSON_E_ARGUMENT;
        }
        if (failure == ZU_JSON_OK) {
            failure = lookup(*current, name, current);
        }
        if (end == std::wstring_view::npos) {
            break;
        }
        start = end + 1;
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
int checkParents(const ZuJson& root, const std::vector<std::wstring_view>& parents,
                 const ZuJson*& parent) {
    const ZuJson* current = &root;
    for (std::wstring_view name : parents) {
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
ZuJson& makeParents(ZuJson& root, const std::vector<std::wstring_view>& parents) {
    ZuJson* current = &root;
    for (std::wstring_view name : parents) {
        current = &memberSlot(asObject(*current), name);
    }
    return asObject(*current);
}

// Adds or replaces (in place) the member key of an object.
void setMember(ZuJson& object, std::wstring_view key, ZuJson&& value) {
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

void insertAt(ZuJson& array, std::size_t index, ZuJson&& value) {
    if (index == kAppend || index == Node::count(array)) {
        Node::appendElement(array, std::move(value));
    } else {
        Node::insertElement(array, index, std::move(value));
    }
}

// Reading a member into a target of each type: only a member of the target's own kind.
int readInto(const ZuJson& member, std::wstring& out) {
    if (!member.isType(JSON_STRING_TYPE)) {
        return ZU_JSON_E_KIND;
    }
    out.assign(Node::chars(member));
    return ZU_JSON_OK;
}

int readInto(const ZuJson& member, int& out) {
    if (!member.isType(JSON_INT_TYPE) || !fitsInt32(Node::integer(member))) {
        return ZU_JSON_E_KIND;
    }
    out = static_cast<int>(Node::integer(member));
    return ZU_JSON_OK;
}

int readInto(const ZuJson& member, bool& out) {
    if (!member.isType(JSON_BOOL_TYPE)) {
        return ZU_JSON_E_KIND;
    }
    out = Node::boolean(member);
    return ZU_JSON_OK;
}

int readInto(const ZuJson& member, ZuJson& out) {
    out = member;  // copy first, so out may be the value the member belongs to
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

ZuJson::ZuJson() : payload_{}, type_(JSON_NULL_TYPE), inlineLength_(0) {}

ZuJson::ZuJson(bool value) : ZuJson() {
    Node::setScalar(*this, JSON_BOOL_TYPE);
    Node::store(*this, value);
}

ZuJson::ZuJson(const int& value) : ZuJson() {
    Node::setScalar(*this, JSON_INT_TYPE);
    Node::store(*this, static_cast<std::int64_t>(value));
}

ZuJson::ZuJson(const wchar_t* text) : ZuJson() {
    if (text != nullptr) {
        Node::setText(*this, text);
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
            setMember(*this, key, ZuJson(value));
        }
    }
}

ZuJson ZuJson::fromInt64(std::int64_t value) {
    ZuJson result;
    Node::setScalar(result, JSON_INT_TYPE);
    Node::store(result, value);
    return result;
}

ZuJson ZuJson::fromReal(double value) {
    ZuJson result;
    Node::setScalar(result, JSON_REAL_TYPE);
    Node::store(result, value);
    return result;
}

ZuJson ZuJson::fromString(const std::wstring& text) {
    ZuJson result;
    Node::setText(result, text);
    return result;
}

ZuJson ZuJson::emptyObject() {
    ZuJson result;
    Node::setContainer(result, JSON_OBJECT_TYPE, 0);
    return result;
}

ZuJson ZuJson::emptyArray() {
    ZuJson result;
    Node::setContainer(result, JSON_ARRAY_TYPE, 0);
    return result;
}

ZuJson::ZuJson(const ZuJson& other) : ZuJson() {
    Node::copy(other, *this);
}

ZuJson::ZuJson(ZuJson&& other) noexcept : ZuJson() {
    Node::relocate(*this, other);
}

ZuJson& ZuJson::operator=(const ZuJson& other) {
    // The copy is complete before the old tree goes, so other may lie inside this value.
    ZuJson copied(other);
    return *this = std::move(copied);
}

ZuJson& ZuJson::operator=(ZuJson&& other) noexcept {
    if (this != &other) {
        // other's content is taken before the old tree is freed, so other may lie inside it.
        ZuJson old;
        Node::relocate(old, *this);
        Node::relocate(*this, other);
    }
    return *this;
}

ZuJson::~ZuJson() {
    Node::destroy(*this);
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
    if (!isObjectOrEmpty(*this)) {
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
    return key != nullptr && Node::find(*this, key) != nullptr;
}

const ZuJson* ZuJson::member(const wchar_t* key) const {
    return key != nullptr ? Node::find(*this, key) : nullptr;
}

std::vector<std::wstring> ZuJson::keys() const {
    std::vector<std::wstring> names;
    if (Node::type(*this) != JSON_OBJECT_TYPE) {
        return names;
    }
    const std::size_t count = Node::count(*this);
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        names.emplace_back(Node::chars(Node::membersOf(*this)[i].key));
    }
    return names;
}

ZuJson& ZuJson::operator+=(const ZuJson& other) {
    if (this == &other) {
        return *this;  // every member is already there
    }
    if (Node::type(other) != JSON_OBJECT_TYPE || !isObjectOrEmpty(*this)) {
        return *this;
    }
    // The right side's block, not the value: other may be a member of this object, and
    // appending members may move that value (never its block).
    const Container* source = Node::container(other);
    asObject(*this);
    for (std::size_t i = 0; i < source->size; ++i) {
        const Member& member = source->members()[i];
        const std::wstring_view key = Node::chars(member.key);
        if (Node::find(*this, key) == nullptr) {
            ZuJson copied(member.value);
            Node::relocate(Node::appendMember(*this, key), copied);
        }
    }
    return *this;
}

// ---------------------------------------------------------------------------------------
// Arrays

int ZuJson::add(ZuJson&& value) {
    ZuJson taken(std::move(value));
    if (!isArrayOrEmpty(*this)) {
        return ZU_JSON_E_KIND;
    }
    insertAt(asArray(*this), kAppend, std::move(taken));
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
    insertAt(asArray(memberSlot(makeParents(*this, names), last)), index, std::move(taken));
    return ZU_JSON_OK;
}

std::size_t ZuJson::size() const {
    return Node::count(*this);
}

ZuJson& ZuJson::operator[](unsigned long index) {
    if (Node::type(*this) == JSON_ARRAY_TYPE && index < Node::count(*this)) {
        return Node::elementsOf(*this)[index];
    }
    thread_local ZuJson scratch;
    scratch = ZuJson();
    return scratch;
}

const ZuJson& ZuJson::operator[](unsigned long index) const {
    if (Node::type(*this) == JSON_ARRAY_TYPE && index < Node::count(*this)) {
        return Node::elementsOf(*this)[index];
    }
    static const ZuJson nothing;
    return nothing;
}

// ---------------------------------------------------------------------------------------
// Kind and scalar values

ZuJsonType ZuJson::getType() const {
    return Node::type(*this);
}

bool ZuJson::isType(const ZuJsonType& type) const {
    return Node::type(*this) == type;
}

int ZuJson::toInt() const {
    int value = 0;
    return readInto(*this, value) == ZU_JSON_OK ? value : 0;
}

std::int64_t ZuJson::toInt64() const {
    return Node::type(*this) == JSON_INT_TYPE ? Node::integer(*this) : 0;
}

double ZuJson::toReal() const {
    switch (Node::type(*this)) {
    case JSON_INT_TYPE:
        return static_cast<double>(Node::integer(*this));
    case JSON_REAL_TYPE:
        return Node::real(*this);
    default:
        return 0.0;
    }
}

bool ZuJson::toBool() const {
    return Node::type(*this) == JSON_BOOL_TYPE && Node::boolean(*this);
}

std::wstring ZuJson::toText() const {
    return std::wstring(Node::chars(*this));
}

bool ZuJson::operator==(const ZuJson& other) const {
    return Node::equal(*this, other);
}
