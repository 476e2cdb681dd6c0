// ZuJson: construction, the tree walks, member and element access and the "." paths.
// Text in and out (ZuJsonFactory, toString) lives in zu_json_text.cpp.
#include "zu/zu_json.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <memory>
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
// Blocks and arenas

// Chunks of blocks, handed out in order and freed all at once.
struct Node::Arena {
    struct Chunk {
        Chunk* next;
        std::size_t bytes;  // keeps the data 16-byte aligned
    };
    Chunk* chunks = nullptr;  // the chunks after the first, which follows the arena itself
    unsigned char* at = nullptr;
    unsigned char* end = nullptr;
    std::size_t nextChunkBytes = 0;
    Arena* nextDoomed = nullptr;  // links the arenas waiting to be freed in destroy()
    // Whether the tree may have changed since it was built (markChanged): until then it
    // lies wholly in the arena and goes with it, unwalked. Also keeps the first chunk
    // 16-byte aligned.
    std::size_t changed = 0;
};

namespace {

constexpr std::size_t kFirstCapacity = 4;
constexpr std::size_t kBlockAlignment = 8;
constexpr std::size_t kSmallestChunkBytes = 256;
constexpr std::size_t kLargestChunkBytes = 64 * 1024;

using Arena = Node::Arena;

std::size_t itemSize(ZuJsonType type) {
    return type == JSON_OBJECT_TYPE ? sizeof(Member) : sizeof(ZuJson);
}

std::size_t alignedBytes(std::size_t bytes) {
    return (bytes + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
}

void* allocateFrom(Arena* arena, std::size_t bytes) {
    if (arena == nullptr) {
        return ::operator new(bytes);
    }
    bytes = alignedBytes(bytes);
    if (static_cast<std::size_t>(arena->end - arena->at) >= bytes) {
        void* block = arena->at;
        arena->at += bytes;
        return block;
    }
    // A block larger than a chunk gets a chunk of its own; the open chunk stays open.
    const bool own = bytes > arena->nextChunkBytes;
    const std::size_t dataBytes = own ? bytes : arena->nextChunkBytes;
    void* memory = ::operator new(sizeof(Arena::Chunk) + dataBytes);
    Arena::Chunk* chunk = static_cast<Arena::Chunk*>(memory);
    chunk->next = arena->chunks;
    chunk->bytes = dataBytes;
    arena->chunks = chunk;
    unsigned char* data = reinterpret_cast<unsigned char*>(chunk + 1);
    if (!own) {
        arena->at = data + bytes;
        arena->end = data + dataBytes;
        arena->nextChunkBytes = std::min(arena->nextChunkBytes * 2, kLargestChunkBytes);
    }
    return data;
}

void checkedCount(std::size_t count, std::size_t unit, std::size_t header) {
    if (count > (std::numeric_limits<std::size_t>::max() - header) / unit) {
        throw std::bad_alloc();
    }
}

Container* newContainer(ZuJsonType type, std::size_t capacity, Arena* arena) {
    checkedCount(capacity, sizeof(Member), sizeof(Container));
    void* block = allocateFrom(arena, sizeof(Container) + capacity * itemSize(type));
    Container* container = static_cast<Container*>(block);
    container->size = 0;
    container->capacity = capacity;
    container->nextDoomed = nullptr;
    container->arena = nullptr;
    return container;
}

// Frees a value's string block when the value owns it; the caller resets the value.
void freeText(ZuJson& value) noexcept {
    if (Node::hasTextBlock(value) && !Node::inArena(value)) {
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

// The arena and its first chunk are one allocation, so that a small tree costs one.
Arena* Node::newArena(std::size_t firstChunkBytes) {
    const std::size_t bytes = alignedBytes(std::max(firstChunkBytes, kSmallestChunkBytes));
    static_assert(sizeof(Arena) % 16 == 0, "the first chunk's data stays 16-byte aligned");
    void* memory = ::operator new(sizeof(Arena) + bytes);
    Arena* arena = new (memory) Arena();
    arena->at = reinterpret_cast<unsigned char*>(arena + 1);
    arena->end = arena->at + bytes;
    arena->nextChunkBytes = std::min(bytes * 2, kLargestChunkBytes);
    return arena;
}

void Node::freeArena(Arena* arena) noexcept {
    while (arena->chunks != nullptr) {
        Arena::Chunk* chunk = arena->chunks;
        arena->chunks = chunk->next;
        ::operator delete(static_cast<void*>(chunk));
    }
    arena->~Arena();
    ::operator delete(static_cast<void*>(arena));
}

void Node::adopt(ZuJson& root, Arena* arena) noexcept {
    container(root)->arena = arena;
    root.arena_ |= kOwnsArena;
}

void Node::markChanged(ZuJson& value) noexcept {
    if (ownsArena(value)) {
        container(value)->arena->changed = 1;
    }
}

void Node::setText(ZuJson& value, std::wstring_view chars, Arena* arena) {
    if (chars.size() <= kInlineChars) {
        std::memcpy(value.payload_, chars.data(), chars.size() * sizeof(wchar_t));
        value.inlineLength_ = static_cast<std::uint8_t>(chars.size());
        value.arena_ = 0;
    } else {
        checkedCount(chars.size(), sizeof(wchar_t), sizeof(Text));
        void* block = allocateFrom(arena, sizeof(Text) + chars.size() * sizeof(wchar_t));
        Text* text = static_cast<Text*>(block);
        text->length = chars.size();
        std::memcpy(text->chars, chars.data(), chars.size() * sizeof(wchar_t));
        store(value, text);
        value.inlineLength_ = kHeapText;
        value.arena_ = arena != nullptr ? kArenaBlock : 0;
    }
    value.type_ = JSON_STRING_TYPE;
}

void Node::setContainer(ZuJson& value, ZuJsonType type, std::size_t capacity, Arena* arena) {
    store(value, newContainer(type, capacity, arena));
    value.type_ = static_cast<std::uint8_t>(type);
    value.inlineLength_ = 0;
    value.arena_ = arena != nullptr ? kArenaBlock : 0;
}

Container* Node::reserveOne(ZuJson& value) {
    Container* current = container(value);
    if (current->size < current->capacity) {
        return current;
    }
    // The larger block comes from the heap; an arena block stays behind in its arena.
    const ZuJsonType kind = type(value);
    Container* grown = newContainer(kind, current->capacity < kFirstCapacity ? kFirstCapacity
                                                                             : current->capacity * 2,
                                    nullptr);
    relocateItems(kind, grown->elements(), current->elements(), current->size);
    grown->size = current->size;
    grown->arena = current->arena;
    const bool itemsInArena = (value.arena_ & (kArenaBlock | kDependsOnArena)) != 0;
    if (!inArena(value)) {
        ::operator delete(static_cast<void*>(current));
    }
    store(value, grown);
    value.arena_ = static_cast<std::uint8_t>((value.arena_ & kOwnsArena) |
                                             (itemsInArena ? kDependsOnArena : 0));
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
void copyLeaf(const ZuJson& from, ZuJson& to, Arena* arena) {
    if (Node::hasTextBlock(from)) {
        Node::setText(to, Node::chars(from), arena);
    } else {
        std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(ZuJson));
    }
}

// The bytes an arena needs for a copy of the tree below `root` (root's block included).
std::size_t treeBytes(const ZuJson& root) {
    std::size_t bytes = 0;
    auto textBytes = [](const ZuJson& value) {
        return Node::hasTextBlock(value)
                   ? alignedBytes(sizeof(Node::Text) + Node::chars(value).size() * sizeof(wchar_t))
                   : 0;
    };
    std::vector<const ZuJson*> pending{&root};
    while (!pending.empty()) {
        const ZuJson& value = *pending.back();
        pending.pop_back();
        const Container* block = Node::container(value);
        bytes += alignedBytes(sizeof(Container) + block->size * itemSize(Node::type(value)));
        for (std::size_t i = 0; i < block->size; ++i) {
            const ZuJson& item = Node::type(value) == JSON_OBJECT_TYPE ? block->members()[i].value
                                                                       : block->elements()[i];
            if (Node::type(value) == JSON_OBJECT_TYPE) {
                bytes += textBytes(block->members()[i].key);
            }
            if (Node::isContainer(item)) {
                pending.push_back(&item);
            } else {
                bytes += textBytes(item);
            }
        }
    }
    return bytes;
}

struct ArenaRelease {
    void operator()(Arena* arena) const noexcept { Node::freeArena(arena); }
};

}  // namespace

void Node::copy(const ZuJson& from, ZuJson& to) {
    if (!isContainer(from)) {
        copyLeaf(from, to, nullptr);
        return;
    }
    // One chunk of exactly the tree's size. The copy is built inside a value that owns
    // the arena from the start, so that a failure part way frees what was built: each
    // container counts only the items already filled in.
    std::unique_ptr<Arena, ArenaRelease> fresh(newArena(treeBytes(from)));
    Arena* arena = fresh.get();
    ZuJson result;
    setContainer(result, type(from), container(from)->size, arena);
    adopt(result, fresh.release());
    struct Pending {
        const ZuJson* from;
        ZuJson* to;
    };
    std::vector<Pending> pending{Pending{&from, &result}};
    auto copyValue = [&pending, arena](const ZuJson& source, ZuJson& target) {
        if (isContainer(source)) {
            setContainer(target, type(source), container(source)->size, arena);
            pending.push_back(Pending{&source, &target});
        } else {
            copyLeaf(source, target, arena);
        }
    };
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
                copyLeaf(source->members()[i].key, slot->key, arena);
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

void Node::take(ZuJson& to, ZuJson& from) noexcept {
    if (!borrowed(from)) {
        relocate(to, from);
        return;
    }
    copy(from, to);
    destroy(from);
}

namespace {

// Bits of a link in the list of blocks waiting in destroy(), beside the next block's
// address (blocks are aligned, so the low bits are free): what that block is.
constexpr std::uintptr_t kLinkObject = 1;     // an object's block (else an array's)
constexpr std::uintptr_t kLinkHeap = 2;       // a heap block, freed after its items
constexpr std::uintptr_t kLinkBits = kLinkObject | kLinkHeap;

std::uintptr_t linkBits(const ZuJson& value) {
    return (Node::type(value) == JSON_OBJECT_TYPE ? kLinkObject : 0) |
           (Node::inArena(value) ? 0 : kLinkHeap);
}

}  // namespace

void Node::destroy(ZuJson& value) noexcept {
    if (!isContainer(value)) {
        freeText(value);
        setScalar(value, JSON_NULL_TYPE);
        return;
    }
    if (ownsArena(value) && inArena(value) && container(value)->arena->changed == 0) {
        Arena* arena = container(value)->arena;
        setScalar(value, JSON_NULL_TYPE);
        freeArena(arena);
        return;
    }
    // Containers wait in a list threaded through their blocks, so freeing one never
    // recurses into another; the arenas of owners wait until every block is done.
    Container* head = nullptr;
    std::uintptr_t headBits = 0;
    Arena* arenas = nullptr;
    auto schedule = [&head, &headBits, &arenas](ZuJson& child) {
        if (!isContainer(child)) {
            freeText(child);
            return;
        }
        Container* block = container(child);
        if (ownsArena(child)) {
            block->arena->nextDoomed = arenas;
            arenas = block->arena;
        }
        block->nextDoomed = reinterpret_cast<Container*>(reinterpret_cast<std::uintptr_t>(head) | headBits);
        head = block;
        headBits = linkBits(child);
    };
    schedule(value);
    setScalar(value, JSON_NULL_TYPE);
    while (head != nullptr) {
        Container* block = head;
        const std::uintptr_t bits = headBits;
        const auto link = reinterpret_cast<std::uintptr_t>(block->nextDoomed);
        head = reinterpret_cast<Container*>(link & ~kLinkBits);
        headBits = link & kLinkBits;
        if ((bits & kLinkObject) != 0) {
            for (std::size_t i = 0; i < block->size; ++i) {
                freeText(block->members()[i].key);
                schedule(block->members()[i].value);
            }
        } else {
            for (std::size_t i = 0; i < block->size; ++i) {
                schedule(block->elements()[i]);
            }
        }
        if ((bits & kLinkHeap) != 0) {
            ::operator delete(static_cast<void*>(block));
        }
    }
    while (arenas != nullptr) {
        Arena* arena = arenas;
        arenas = arena->nextDoomed;
        freeArena(arena);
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
    Node::take(*this, other);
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
        Node::take(*this, other);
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
    Node::markChanged(*this);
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
    Node::markChanged(*this);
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

ZuJson* ZuJson::member(const wchar_t* key) {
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
    Node::markChanged(*this);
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
    Node::markChanged(*this);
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
    Node::markChanged(*this);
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
    Node::markChanged(*this);  // the element may be changed through the reference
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
