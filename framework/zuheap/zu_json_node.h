// ZuJson::Node: the representation behind ZuJson, private to libzuheap.
//
// A value is 16 bytes: a 12-byte payload, its kind, for strings where the text is, and its
// arena bits. Strings and keys are held as the tree's text (zu_json_text.h: UTF-8, the wide
// characters only at the interface). Scalars and strings of up to kInlineBytes bytes live
// in the payload; a longer string is a Text block (length, then the bytes); an array or
// object is a Container block: a header, then its elements (ZuJson) or members (Member:
// key and value) in one contiguous run. A value's payload never points into itself, so a
// value may be moved by copying its 16 bytes (relocate).
//
// Blocks come from the heap (one allocation each, owned by their value) or from an Arena
// (bump allocation in chunks, freed all at once). The parser and copy() build a whole tree
// in a fresh arena; the root of that tree owns it (kOwnsArena) and every value in it that
// has a block is marked kArenaBlock. Every container block of such a tree names the arena
// (Container::arena). A container of such a tree that grows stays in place when its block
// is the last the arena handed out and the arena has room (a parsed tree's root); else it
// gets a heap block (kDependsOnArena: its items still live in the arena) that names the
// arena as well.
// Values that depend on an arena they do not own (borrowed) are never relocated out of
// their tree: the public moves copy them instead (take).
//
// The ownership rule. A tree whose arena is not marked changed lies wholly in its arena,
// and destroy() frees it with the arena, unwalked. So whatever changes a container of an
// arena tree, or a slot in it, marks the arena first, and it does so where the memory
// changes, not in the public calls: reserveOne (every growth, append and insert),
// findForChange and elementForChange (every mutable reference handed out into a
// container: member(), the non-const operator[], put, the "." paths, +=). Only the
// parser and copy() write into blocks otherwise, while they build a tree nobody can reach.
// A value moved or swapped into a tree, or assigned over a slot, got there through one
// of those references, so the mark is sticky and covers it.
//
// The walks over a tree (copy, destroy, compare, write) keep their own stacks instead of
// recursing, because a tree built by hand may be nested far deeper than the call stack.
//
// Nothing here is exported from the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "zu/zu_json.h"

struct __attribute__((visibility("hidden"))) ZuJson::Node {
    static constexpr std::size_t kInlineBytes = kPayloadBytes;
    static constexpr std::uint8_t kHeapText = 0xFF;

    // Arena bits of a value.
    static constexpr std::uint8_t kArenaBlock = 1;      // its block lies in an arena
    static constexpr std::uint8_t kOwnsArena = 2;       // it owns its container's arena
    static constexpr std::uint8_t kDependsOnArena = 4;  // a heap container of arena items
    // A string of ASCII that JSON text holds as it stands (no control character, quote or
    // backslash): the writers copy it without looking at each character.
    static constexpr std::uint8_t kPlainText = 8;

    struct Arena;  // chunks of blocks, freed together (zu_json_arena.h)

    struct Text {
        std::size_t length;
        char chars[1];  // length bytes of the tree's text follow
    };

    struct Member {
        ZuJson key;  // always a string
        ZuJson value;
    };

    struct Container {
        std::size_t size;
        std::size_t capacity;
        Container* nextDoomed;  // links the blocks waiting to be freed in destroy()
        Arena* arena;           // the arena of the tree it belongs to; null in a heap tree

        ZuJson* elements() { return reinterpret_cast<ZuJson*>(this + 1); }
        const ZuJson* elements() const { return reinterpret_cast<const ZuJson*>(this + 1); }
        Member* members() { return reinterpret_cast<Member*>(this + 1); }
        const Member* members() const { return reinterpret_cast<const Member*>(this + 1); }
    };
    static_assert(sizeof(Container) % alignof(Member) == 0, "items follow the header aligned");

    // ---- Reading a value's representation

    static ZuJsonType type(const ZuJson& value) { return static_cast<ZuJsonType>(value.type_); }
    static bool isContainer(const ZuJson& value) {
        return value.type_ == JSON_ARRAY_TYPE || value.type_ == JSON_OBJECT_TYPE;
    }
    // A string with a Text block (in the heap or an arena).
    static bool hasTextBlock(const ZuJson& value) {
        return value.type_ == JSON_STRING_TYPE && value.inlineLength_ == kHeapText;
    }
    static bool inArena(const ZuJson& value) { return (value.arena_ & kArenaBlock) != 0; }
    static bool plainText(const ZuJson& value) { return (value.arena_ & kPlainText) != 0; }
    static bool ownsArena(const ZuJson& value) { return (value.arena_ & kOwnsArena) != 0; }
    // Whether the value depends on an arena that it does not own.
    static bool borrowed(const ZuJson& value) {
        return (value.arena_ & (kArenaBlock | kDependsOnArena)) != 0 && !ownsArena(value);
    }

    template <typename T>
    static T load(const ZuJson& value) {
        T result;
        std::memcpy(&result, value.payload_, sizeof result);
        return result;
    }
    template <typename T>
    static void store(ZuJson& value, T bits) {
        std::memcpy(value.payload_, &bits, sizeof bits);
    }

    static std::int64_t integer(const ZuJson& value) { return load<std::int64_t>(value); }
    static double real(const ZuJson& value) { return load<double>(value); }
    static bool boolean(const ZuJson& value) { return load<bool>(value); }
    static Container* container(const ZuJson& value) { return load<Container*>(value); }
    static Text* text(const ZuJson& value) { return load<Text*>(value); }

    // The tree's text of a string value; empty for every other kind.
    static std::string_view chars(const ZuJson& value) {
        if (value.type_ != JSON_STRING_TYPE) {
            return std::string_view();
        }
        if (value.inlineLength_ == kHeapText) {
            const Text* block = text(value);
            return std::string_view(block->chars, block->length);
        }
        return std::string_view(reinterpret_cast<const char*>(value.payload_), value.inlineLength_);
    }

    // Elements of an array, members of an object (none for other kinds).
    static std::size_t count(const ZuJson& value) {
        return isContainer(value) ? container(value)->size : 0;
    }
    // Read only: a change goes through the primitives below, which mark the arena.
    static const ZuJson* elementsOf(const ZuJson& value) { return container(value)->elements(); }
    static const Member* membersOf(const ZuJson& value) { return container(value)->members(); }

    // ---- Making values (the value must hold nothing of its own on entry)

    static void setScalar(ZuJson& value, ZuJsonType type) {
        value.type_ = static_cast<std::uint8_t>(type);
        value.inlineLength_ = 0;
        value.arena_ = 0;
    }
    // A string of the tree's text; a block, when it needs one, from `arena` (or the heap
    // when null).
    static void setText(ZuJson& value, std::string_view text, Arena* arena = nullptr);
    // The same, told whether the text is plain (kPlainText), as a copy knows it.
    static void setTextKnown(ZuJson& value, std::string_view text, bool plain, Arena* arena);
    // The same for a text that fits inline, from where kPayloadBytes may be read.
    static void setShortText(ZuJson& value, const char* text, std::size_t size, bool plain) {
        std::memcpy(value.payload_, text, kPayloadBytes);
        value.type_ = JSON_STRING_TYPE;
        value.inlineLength_ = static_cast<std::uint8_t>(size);
        value.arena_ = plain ? kPlainText : 0;
    }
    // The same for wide characters, encoded as the tree's text.
    static void setWideText(ZuJson& value, const wchar_t* wide, std::size_t count, Arena* arena = nullptr);

    // An empty array or object with room for `capacity` items, its block from `arena` (or
    // the heap when null).
    static void setContainer(ZuJson& value, ZuJsonType type, std::size_t capacity,
                             Arena* arena = nullptr);
    // The same in two steps: the block, empty, and then the value that holds it.
    static Container* newContainerBlock(ZuJsonType type, std::size_t capacity, Arena* arena);
    static void setContainerBlock(ZuJson& value, ZuJsonType type, Container* block, Arena* arena) {
        store(value, block);
        value.type_ = static_cast<std::uint8_t>(type);
        value.inlineLength_ = 0;
        value.arena_ = arena != nullptr ? kArenaBlock : 0;
    }

    // Arenas. A new one whose first chunk holds firstChunkBytes (at least a small chunk's
    // unless exact), which the caller frees unless a value takes it over (adopt).
    static Arena* newArena(std::size_t firstChunkBytes, bool exact = false);
    // Where the first chunk's blocks begin.
    static unsigned char* arenaStart(Arena* arena) noexcept;
    // An arena whose first chunk is the caller's memory (the parser's stack), which the
    // caller keeps alive and frees with releaseChunks; never adopted by a value.
    static Arena* initArena(Arena& arena, unsigned char* chunk, std::size_t bytes) noexcept;
    static void releaseChunks(Arena* arena) noexcept;
    // Where a tree just built in `arena` is to live: an arena of its size, to which its
    // blocks move in one copy (the old arena is left to the caller), when the arena's
    // first chunk (from `firstChunk`) holds the whole tree and `always` is set or the move
    // saves much room; else the arena itself, or null when `always` is set and the tree
    // took more chunks. root is the tree's root, an array or object whose blocks all lie
    // in the arena, which it does not own yet.
    static Arena* fitted(ZuJson& root, Arena* arena, unsigned char* firstChunk, bool always);
    static void freeArena(Arena* arena) noexcept;
    // Makes the container value the owner of the arena its tree was built in.
    static void adopt(ZuJson& root, Arena* arena) noexcept;
    // Marks the arena of the container's tree as changed (see the ownership rule above):
    // destroy() then walks the tree for heap blocks. Nothing for a heap tree. Only for an
    // array or object.
    static void markChanged(ZuJson& container) noexcept;

    // Moves the whole value from `from` to `to` (which holds nothing), leaving `from` empty.
    // Only within one tree, or for values that are not borrowed.
    static void relocate(ZuJson& to, ZuJson& from) noexcept {
        std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(ZuJson));
        setScalar(from, JSON_NULL_TYPE);
    }
    // The public move: relocates, or copies a borrowed value (which stays in its tree,
    // emptied, its blocks left to the arena). Only that copy allocates, and may throw; it is
    // made before `from` changes.
    static void take(ZuJson& to, ZuJson& from);

    // ---- Changing containers: each marks the container's arena (the ownership rule)

    // Room for one more item at the end; may move the items (never the values' blocks).
    static Container* reserveOne(ZuJson& value);
    // Moves the items into a heap block of that capacity (at least their count).
    static Container* moveToHeapBlock(ZuJson& value, std::size_t capacity);
    static ZuJson& appendElement(ZuJson& array, ZuJson&& element);
    static void insertElement(ZuJson& array, std::size_t index, ZuJson&& element);
    static ZuJson& appendMember(ZuJson& object, std::string_view key);
    // Appends empty values to an array until it has an element at index.
    static void extendArray(ZuJson& array, std::size_t index);

    // The member named key (the tree's text), or null: for reading, and for changing it in
    // place.
    static const ZuJson* find(const ZuJson& object, std::string_view key);
    static ZuJson* findForChange(ZuJson& object, std::string_view key);
    // The element at index (< count) of an array, for changing it in place.
    static ZuJson& elementForChange(ZuJson& array, std::size_t index);

    // ---- The walks

    // A deep copy into `to`, which holds nothing on entry: an array or object in an arena
    // of its own.
    static void copy(const ZuJson& from, ZuJson& to);
    // Frees what the value owns and leaves it empty.
    static void destroy(ZuJson& value) noexcept;
    static bool equal(const ZuJson& left, const ZuJson& right);
};
