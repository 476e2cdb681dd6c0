// ZuJson: construction, members and elements, kinds and scalar values. Blocks and arenas
// are in zu_json_arena.cpp, the walks over trees in zu_json_walk.cpp, the "." paths in
// zu_json_path.cpp, text in and out in zu_json_parse.cpp and zu_json_write.cpp.
#include "zu/zu_json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zu_json_access.h"
#include "zu_json_arena.h"
#include "zu_json_node.h"
#include "zu_json_text.h"

using Node = ZuJson::Node;
using Member = Node::Member;
using Container = Node::Container;
using zuheap::asArray;
using zuheap::asObject;
using zuheap::insertAt;
using zuheap::isArrayOrEmpty;
using zuheap::isObjectOrEmpty;
using zuheap::kAppend;
using zuheap::lookup;
using zuheap::readInto;
using zuheap::setMember;
using zuheap::TreeName;
using zuheap::wideOf;

namespace {

template <typename Target>
int getMember(const ZuJson& value, const wchar_t* key, Target& out) {
    if (key == nullptr) {
        return ZU_JSON_E_ARGUMENT;
    }
    const ZuJson* member = nullptr;
    const int rc = lookup(value, TreeName(key).view(), member);
    return rc != ZU_JSON_OK ? rc : readInto(*member, out);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction, copying, destruction

ZuJson::ZuJson() : payload_{}, type_(JSON_NULL_TYPE), inlineLength_(0), arena_(0) {}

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
        Node::setWideText(*this, text, std::wcslen(text));
    }
}

// Objects built in one step get their block at once: room for their members, and for as
// many as a first growth gives, since such an object (a request) often gets a few more.
ZuJson::ZuJson(const std::wstring& key, const ZuJson& value) : ZuJson() {
    ZuJson copied(value);
    Node::setContainer(*this, JSON_OBJECT_TYPE, zuheap::kFirstCapacity);
    setMember(*this, TreeName(key).view(), std::move(copied));
}

ZuJson::ZuJson(ObjectConstructor&& members) : ZuJson() {
    Node::setContainer(*this, JSON_OBJECT_TYPE, std::max(members.size(), zuheap::kFirstCapacity));
    for (const auto& [key, value] : members) {
        // A repeated key keeps its first position and its last value, as put does; a
        // null key names nothing and is passed over.
        if (key != nullptr) {
            setMember(*this, TreeName(key).view(), ZuJson(value));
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
    Node::setWideText(result, text.data(), text.size());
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

// The delegated constructor has finished before the copy starts, so if the copy throws, the
// destructor still runs on this value.
ZuJson::ZuJson(const ZuJson& other) : ZuJson() {
    Node::copy(other, *this);
}

ZuJson::ZuJson(ZuJson&& other) : ZuJson() {
    Node::take(*this, other);
}

ZuJson& ZuJson::operator=(const ZuJson& other) {
    // The copy is complete before the old tree goes, so other may lie inside this value.
    ZuJson copied(other);
    return *this = std::move(copied);
}

ZuJson& ZuJson::operator=(ZuJson&& other) {
    if (this == &other) {
        return *this;
    }
    // other's content is taken before the old tree is freed, so other may lie inside it;
    // a borrowed value is copied first (the step that may throw), before anything changes.
    ZuJson old;
    if (Node::borrowed(other)) {
        ZuJson taken(std::move(other));
        Node::relocate(old, *this);
        Node::relocate(*this, taken);
    } else {
        // The block that other may lie in now hangs on old, which frees it only at the return,
        // after other's content has moved here.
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
    setMember(asObject(*this), TreeName(key).view(), std::move(taken));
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

// The code is dropped: a missing key and a member that holds null both give an empty value. Use
// contains or member to tell them apart.
ZuJson ZuJson::get(const wchar_t* key) const {
    ZuJson member;
    get(key, member);
    return member;
}

bool ZuJson::contains(const wchar_t* key) const {
    return key != nullptr && Node::find(*this, TreeName(key).view()) != nullptr;
}

const ZuJson* ZuJson::member(const wchar_t* key) const {
    return key != nullptr ? Node::find(*this, TreeName(key).view()) : nullptr;
}

ZuJson* ZuJson::member(const wchar_t* key) {
    return key != nullptr ? Node::findForChange(*this, TreeName(key).view()) : nullptr;
}

std::vector<std::wstring> ZuJson::keys() const {
    std::vector<std::wstring> names;
    if (Node::type(*this) != JSON_OBJECT_TYPE) {
        return names;
    }
    const std::size_t count = Node::count(*this);
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(wideOf(Node::chars(Node::membersOf(*this)[i].key)));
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
        const std::string_view key = Node::chars(member.key);
        if (Node::find(std::as_const(*this), key) == nullptr) {
            ZuJson copied(member.value);
            Node::relocate(Node::appendMember(*this, key), copied);
        }
    }
    return *this;
}

// ---------------------------------------------------------------------------------------
// Arrays

int ZuJson::add(ZuJson&& value) {
    // As in put, value may lie inside this array, and it is taken even when the call is then
    // refused.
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

std::size_t ZuJson::size() const {
    return Node::count(*this);
}

// Access for change grows the array: [2] on an empty value makes it an array in which element 2
// exists. Merely reading through a non-const value therefore can change it.
ZuJson& ZuJson::operator[](unsigned long index) {
    if (!isArrayOrEmpty(*this)) {
        throw std::out_of_range("ZuJson::operator[]: the value is not an array");
    }
    if (index >= Node::count(*this)) {
        Node::extendArray(asArray(*this), index);
    }
    return Node::elementForChange(*this, index);
}

// Reading through a const value does not grow or throw: another kind or an index past the end
// gives one shared empty value, which looks the same as an element that holds null.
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

// Gives 0 for anything that is not an integer within int's range: 3000000000 gives 0 here but
// comes back whole from toInt64. A real such as 2.0 gives 0 from both.
int ZuJson::toInt() const {
    int value = 0;
    return readInto(*this, value) == ZU_JSON_OK ? value : 0;
}

std::int64_t ZuJson::toInt64() const {
    return Node::type(*this) == JSON_INT_TYPE ? Node::integer(*this) : 0;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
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

// No conversion takes place: the integer 1 and the string "true" are both false.
bool ZuJson::toBool() const {
    return Node::type(*this) == JSON_BOOL_TYPE && Node::boolean(*this);
}

std::wstring ZuJson::toText() const {
    return wideOf(Node::chars(*this));
}

bool ZuJson::operator==(const ZuJson& other) const {
    return Node::equal(*this, other);
}
