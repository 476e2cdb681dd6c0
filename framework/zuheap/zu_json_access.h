// Member and element access that the value API (zu_json.cpp) and the "." paths
// (zu_json_path.cpp) share: an empty value made a container, a member found or added, an
// element inserted, a member read into a target of each type. Private to libzuheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "zu/zu_json.h"
#include "zu_json_node.h"
#include "zu_json_text.h"

namespace zuheap {

// The element index that appends (add; a dotAdd path without "@N" or with "@-1").
inline constexpr std::size_t kAppend = std::numeric_limits<std::size_t>::max();

inline bool isObjectOrEmpty(const ZuJson& value) {
    return value.isType(JSON_OBJECT_TYPE) || value.isType(JSON_NULL_TYPE);
}

inline bool isArrayOrEmpty(const ZuJson& value) {
    return value.isType(JSON_ARRAY_TYPE) || value.isType(JSON_NULL_TYPE);
}

inline bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// A value that is to hold members: an empty value becomes an object.
inline ZuJson& asObject(ZuJson& value) {
    if (value.isType(JSON_NULL_TYPE)) {
        ZuJson::Node::setContainer(value, JSON_OBJECT_TYPE, 0);
    }
    return value;
}

// A value that is to hold elements: an empty value becomes an array.
inline ZuJson& asArray(ZuJson& value) {
    if (value.isType(JSON_NULL_TYPE)) {
        ZuJson::Node::setContainer(value, JSON_ARRAY_TYPE, 0);
    }
    return value;
}

// The member key (the tree's text) of an object, appended as an empty value when missing,
// to be changed.
inline ZuJson& memberSlot(ZuJson& object, std::string_view key) {
    if (ZuJson* existing = ZuJson::Node::findForChange(object, key)) {
        return *existing;
    }
    return ZuJson::Node::appendMember(object, key);
}

// Finds the member key (the tree's text) of a value for reading.
inline int lookup(const ZuJson& value, std::string_view key, const ZuJson*& member) {
    if (value.isType(JSON_NULL_TYPE)) {
        return ZU_JSON_E_ABSENT;
    }
    if (!value.isType(JSON_OBJECT_TYPE)) {
        return ZU_JSON_E_KIND;
    }
    member = ZuJson::Node::find(value, key);
    return member != nullptr ? ZU_JSON_OK : ZU_JSON_E_ABSENT;
}

// Adds or replaces (in place) the member key (the tree's text) of an object.
inline void setMember(ZuJson& object, std::string_view key, ZuJson&& value) {
    memberSlot(object, key) = std::move(value);
}

inline void insertAt(ZuJson& array, std::size_t index, ZuJson&& value) {
    if (index == kAppend || index == ZuJson::Node::count(array)) {
        ZuJson::Node::appendElement(array, std::move(value));
    } else {
        ZuJson::Node::insertElement(array, index, std::move(value));
    }
}

// Reading a member into a target of each type: only a member of the target's own kind.
inline int readInto(const ZuJson& member, std::wstring& out) {
    if (!member.isType(JSON_STRING_TYPE)) {
        return ZU_JSON_E_KIND;
    }
    assignWide(ZuJson::Node::chars(member), out);
    return ZU_JSON_OK;
}

inline int readInto(const ZuJson& member, int& out) {
    if (!member.isType(JSON_INT_TYPE) || !fitsInt32(ZuJson::Node::integer(member))) {
        return ZU_JSON_E_KIND;
    }
    out = static_cast<int>(ZuJson::Node::integer(member));
    return ZU_JSON_OK;
}

inline int readInto(const ZuJson& member, bool& out) {
    if (!member.isType(JSON_BOOL_TYPE)) {
        return ZU_JSON_E_KIND;
    }
    out = ZuJson::Node::boolean(member);
    return ZU_JSON_OK;
}

inline int readInto(const ZuJson& member, ZuJson& out) {
    out = member;  // copy first, so out may be the value the member belongs to
    return ZU_JSON_OK;
}

}  // namespace zuheap
