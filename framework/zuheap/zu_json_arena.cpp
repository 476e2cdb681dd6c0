// The blocks of JSON values: arenas and their chunks, string and container blocks, and
// how a container grows and finds its members.
#include "zu_json_arena.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "zu/zu_json.h"
#include "zu_json_node.h"
#include "zu_json_text.h"
#include "zu_text_ascii.h"

using Node = ZuJson::Node;
using Member = Node::Member;
using Container = Node::Container;
using Arena = Node::Arena;
using zuheap::alignedBytes;
using zuheap::itemSize;
using zuheap::kFirstCapacity;

namespace {

constexpr std::size_t kSmallestChunkBytes = 256;
constexpr std::size_t kLargestChunkBytes = 64 * 1024;

// With no arena the block is a heap allocation of its own, to be freed by itself; an arena block
// is never freed singly.
void* allocateFrom(Arena* arena, std::size_t bytes) {
    if (arena == nullptr) {
        return ::operator new(bytes);
    }
    // Rounding each request keeps arena->at a multiple of 8 for the next block: 36 bytes take 40.
    bytes = alignedBytes(bytes);
    if (static_cast<std::size_t>(arena->end - arena->at) >= bytes) {
        void* block = arena->at;
        arena->at += bytes;
        return block;
    }
    // A block larger than a chunk gets a chunk of its own; the open chunk stays open.
    const bool own = bytes > arena->nextChunkBytes;
    const std::size_t dataBytes = own ? bytes : arena->nextChunkBytes;
    // If this throws, the arena has not been touched yet and stays usable.
    void* memory = ::operator new(sizeof(Arena::Chunk) + dataBytes);
    Arena::Chunk* chunk = static_cast<Arena::Chunk*>(memory);
    chunk->next = arena->chunks;
    chunk->bytes = dataBytes;
    arena->chunks = chunk;
    unsigned char* data = reinterpret_cast<unsigned char*>(chunk + 1);
    if (!own) {
        // The unused tail of the previous open chunk is given up here. Chunk sizes double up to
        // the 64 KiB limit, while a block with its own chunk leaves the doubling alone.
        arena->at = data + bytes;
        arena->end = data + dataBytes;
        arena->nextChunkBytes = std::min(arena->nextChunkBytes * 2, kLargestChunkBytes);
    }
    return data;
}

void checkedCount(std::size_t count, std::size_t unit, std::size_t header) {
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    if (count > (std::numeric_limits<std::size_t>::max() - header) / unit) {
        throw std::bad_alloc();
    }
}

// A block's size is a multiple of eight in the heap as in an arena, so that the text of
// 13 to 15 bytes has 16 bytes of the block to be read at once (zu_json_write.cpp).
Node::Text* newText(std::size_t bytes, Arena* arena) {
    checkedCount(bytes, 1, zuheap::kTextHeader + zuheap::kBlockAlignment);
    Node::Text* text = static_cast<Node::Text*>(allocateFrom(arena, alignedBytes(zuheap::kTextHeader + bytes)));
    text->length = bytes;
    return text;
}

Container* newContainer(ZuJsonType type, std::size_t capacity, Arena* arena) {
    // Checked with the larger item, a Member, so the one bound covers arrays too.
    checkedCount(capacity, sizeof(Member), sizeof(Container));
    void* block = allocateFrom(arena, sizeof(Container) + capacity * itemSize(type));
    Container* container = static_cast<Container*>(block);
    container->size = 0;
    container->capacity = capacity;
    container->nextDoomed = nullptr;
    container->arena = arena;
    return container;
}

// Moves `count` items of `type` from one run to another (the target holds nothing).
void relocateItems(ZuJsonType type, void* to, void* from, std::size_t count) noexcept {
    // A Member is a key followed by a value, so 3 members move as a run of 6 values.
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
Arena* Node::newArena(std::size_t firstChunkBytes, bool exact) {
    const std::size_t bytes = alignedBytes(exact ? firstChunkBytes : std::max(firstChunkBytes, kSmallestChunkBytes));
    static_assert(sizeof(Arena) % 16 == 0, "the first chunk's data stays 16-byte aligned");
    void* memory = ::operator new(sizeof(Arena) + bytes);
    Arena* arena = new (memory) Arena();
    arena->at = reinterpret_cast<unsigned char*>(arena + 1);
    arena->end = arena->at + bytes;
    arena->nextChunkBytes = std::min(bytes * 2, kLargestChunkBytes);
    return arena;
}

unsigned char* Node::arenaStart(Arena* arena) noexcept {
    return reinterpret_cast<unsigned char*>(arena + 1);
}

Arena* Node::initArena(Arena& arena, unsigned char* chunk, std::size_t bytes) noexcept {
    arena = Arena();
    arena.at = chunk;
    arena.end = chunk + bytes;
    arena.nextChunkBytes = std::min(bytes * 2, kLargestChunkBytes);
    return &arena;
}

void Node::releaseChunks(Arena* arena) noexcept {
    while (arena->chunks != nullptr) {
        Arena::Chunk* chunk = arena->chunks;
        arena->chunks = chunk->next;
        ::operator delete(static_cast<void*>(chunk));
    }
}

void Node::freeArena(Arena* arena) noexcept {
    releaseChunks(arena);
    arena->~Arena();
    ::operator delete(static_cast<void*>(arena));
}

void Node::adopt(ZuJson& root, Arena* arena) noexcept {
    container(root)->arena = arena;
    // With this bit the root no longer counts as borrowed, so it may be relocated out of the
    // builder.
    root.arena_ |= kOwnsArena;
}

void Node::markChanged(ZuJson& container) noexcept {
    if (Arena* arena = Node::container(container)->arena) {
        arena->changed = 1;
    }
}

namespace {

// Whether the tree's text is plain (kPlainText): ASCII that JSON holds as it stands.
bool isPlainText(std::string_view text) {
    std::size_t i = 0;
    for (; text.size() - i >= zu_text::kAsciiBlock; i += zu_text::kAsciiBlock) {
        if (zu_text::jsonSpecialBytes(text.data() + i) != 0) return false;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

// The ASCII characters that plain text may not hold, as a table: one look a character.
struct SpecialAscii {
    bool special[0x80];
    constexpr SpecialAscii() : special() {
        for (unsigned c = 0; c < 0x20; ++c) special[c] = true;
        special[static_cast<unsigned>('"')] = true;
        special[static_cast<unsigned>('\\')] = true;
    }
};
constexpr SpecialAscii kSpecialAscii;

}  // namespace

void Node::setText(ZuJson& value, std::string_view chars, Arena* arena) {
    setTextKnown(value, chars, isPlainText(chars), arena);
}

void Node::setTextKnown(ZuJson& value, std::string_view chars, bool plain, Arena* arena) {
    if (chars.size() <= kInlineBytes) {
        std::memcpy(value.payload_, chars.data(), chars.size());
        value.inlineLength_ = static_cast<std::uint8_t>(chars.size());
        value.arena_ = 0;
    } else {
        Text* text = newText(chars.size(), arena);
        std::memcpy(text->chars, chars.data(), chars.size());
        store(value, text);
        value.inlineLength_ = kHeapText;
        value.arena_ = arena != nullptr ? kArenaBlock : 0;
    }
    value.arena_ |= plain ? kPlainText : 0;
    value.type_ = JSON_STRING_TYPE;
}

// ASCII, nearly all text, is narrowed as it stands: a short string straight into the
// payload, a longer one once it proved ASCII (sixteen characters a look).
void Node::setWideText(ZuJson& value, const wchar_t* wide, std::size_t count, Arena* arena) {
    if (count <= kInlineBytes) {
        std::uint32_t all = 0;
        bool special = false;
        for (std::size_t i = 0; i < count; ++i) {
            const auto c = static_cast<std::uint32_t>(wide[i]);
            all |= c;
            special |= kSpecialAscii.special[c & 0x7F];
            value.payload_[i] = static_cast<unsigned char>(c);
        }
        if (all < 0x80) {
            value.inlineLength_ = static_cast<std::uint8_t>(count);
            value.arena_ = special ? 0 : kPlainText;
            value.type_ = JSON_STRING_TYPE;
            return;
        }
    }
    checkedCount(count, zuheap::kMostTreeBytesPerChar, zuheap::kTextHeader);
    const std::size_t ascii = zu_text::asciiPrefix(wide, count);
    const std::size_t bytes = ascii == count ? count : zuheap::treeTextBytes(wide, count, ascii);
    char* out = reinterpret_cast<char*>(value.payload_);
    Text* text = nullptr;
    if (bytes > kInlineBytes) {
        text = newText(bytes, arena);  // may throw: nothing has changed yet
        out = text->chars;
    }
    zuheap::encodeTreeText(wide, count, out);
    const bool plain = ascii == count && isPlainText(std::string_view(out, bytes));
    if (text != nullptr) {
        store(value, text);
        value.inlineLength_ = kHeapText;
        value.arena_ = arena != nullptr ? kArenaBlock : 0;
    } else {
        value.inlineLength_ = static_cast<std::uint8_t>(bytes);
        value.arena_ = 0;
    }
    value.arena_ |= plain ? kPlainText : 0;
    value.type_ = JSON_STRING_TYPE;
}

void Node::setContainer(ZuJson& value, ZuJsonType type, std::size_t capacity, Arena* arena) {
    setContainerBlock(value, type, newContainer(type, capacity, arena), arena);
}

Container* Node::newContainerBlock(ZuJsonType type, std::size_t capacity, Arena* arena) {
    return newContainer(type, capacity, arena);
}

// A container whose block is the last its arena handed out grows in place while the open
// chunk has room: a parsed tree's root is, so a member or two put into an answer costs
// no block of its own.
namespace {

bool growInPlace(ZuJson& value, Container* block) {
    Arena* arena = block->arena;
    if (!Node::inArena(value) || arena == nullptr) {
        return false;
    }
    const std::size_t item = itemSize(Node::type(value));
    unsigned char* end = reinterpret_cast<unsigned char*>(block) + sizeof(Container) + block->capacity * item;
    if (end != arena->at || static_cast<std::size_t>(arena->end - arena->at) < item) {
        return false;
    }
    arena->at += item;
    ++block->capacity;
    return true;
}

}  // namespace

Container* Node::reserveOne(ZuJson& value) {
    markChanged(value);
    Container* current = container(value);
    if (current->size < current->capacity || growInPlace(value, current)) {
        return current;
    }
    return moveToHeapBlock(value, current->capacity < kFirstCapacity ? kFirstCapacity
                                                                      : current->capacity * 2);
}

// The larger block comes from the heap; an arena block stays behind in its arena.
Container* Node::moveToHeapBlock(ZuJson& value, std::size_t capacity) {
    Container* current = container(value);
    const ZuJsonType kind = type(value);
    // Allocated first, so that a failure leaves the value and its items intact.
    Container* grown = newContainer(kind, capacity, nullptr);
    relocateItems(kind, grown->elements(), current->elements(), current->size);
    grown->size = current->size;
    // Keeping the arena's name lets markChanged still reach it from the heap block.
    grown->arena = current->arena;
    const bool itemsInArena = (value.arena_ & (kArenaBlock | kDependsOnArena)) != 0;
    if (!inArena(value)) {
        ::operator delete(static_cast<void*>(current));
    }
    store(value, grown);
    // An arena root with bits 3 (block in arena, owner) becomes 6 (owner, depends on arena) and
    // stays 6 on later growth; an inner container goes from 1 to 4, and a heap tree stays 0.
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
    // Shifts from the back so that no item is overwritten: with 3 items and index 1, item 2 goes
    // to 3, then 1 to 2. The index must not exceed the size; when equal, this is an append.
    for (std::size_t i = block->size; i > index; --i) {
        relocate(items[i], items[i - 1]);
    }
    relocate(items[index], element);
    ++block->size;
}

ZuJson& Node::appendMember(ZuJson& object, std::string_view key) {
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

void Node::extendArray(ZuJson& array, std::size_t index) {
    markChanged(array);
    // The extra item in the header keeps index + 1 from wrapping below.
    checkedCount(index, sizeof(ZuJson), sizeof(Container) + sizeof(ZuJson));  // index + 1 fit
    Container* block = container(array);
    if (index >= block->capacity) {
        // Grows to exactly what is needed: size 2 and index 5 give capacity 6, with empty values
        // at 2 to 5.
        block = moveToHeapBlock(array, index + 1);
    }
    for (std::size_t i = block->size; i <= index; ++i) {
        new (&block->elements()[i]) ZuJson();
    }
    // An index already inside the array leaves its size alone.
    block->size = std::max(block->size, index + 1);
}

const ZuJson* Node::find(const ZuJson& object, std::string_view key) {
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

ZuJson* Node::findForChange(ZuJson& object, std::string_view key) {
    if (type(object) != JSON_OBJECT_TYPE) {
        return nullptr;
    }
    markChanged(object);
    return const_cast<ZuJson*>(find(static_cast<const ZuJson&>(object), key));
}

// The index is not checked and must be below the array's size. The reference holds only until the
// array next grows.
ZuJson& Node::elementForChange(ZuJson& array, std::size_t index) {
    markChanged(array);
    return container(array)->elements()[index];
}
