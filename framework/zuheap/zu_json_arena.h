// The arena behind parsed and copied trees, and the block helpers that the code of blocks
// and containers (zu_json_arena.cpp) and the walks over trees (zu_json_walk.cpp) share.
// Private to libzuheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "zu_json_node.h"

// Chunks of blocks, handed out in order and freed all at once.
struct ZuJson::Node::Arena {
    struct Chunk {
        Chunk* next;
        std::size_t bytes;  // keeps the data 16-byte aligned
    };
    Chunk* chunks = nullptr;  // the chunks after the first, which follows the arena itself
    unsigned char* at = nullptr;
    unsigned char* end = nullptr;
    std::size_t nextChunkBytes = 0;
    Arena* nextDoomed = nullptr;  // links the arenas waiting to be freed in destroy()
    // Whether the tree may have changed since it was built (markChanged, the ownership rule
    // of zu_json_node.h): until then it lies wholly in the arena and goes with it, unwalked.
    // Also keeps the first chunk 16-byte aligned.
    std::size_t changed = 0;
};

namespace zuheap {

inline constexpr std::size_t kBlockAlignment = 8;
// The capacity of a container's first block of its own (growth doubles it).
inline constexpr std::size_t kFirstCapacity = 4;
// The bytes of a Text block before its text.
inline constexpr std::size_t kTextHeader = offsetof(ZuJson::Node::Text, chars);

inline std::size_t itemSize(ZuJsonType type) {
    return type == JSON_OBJECT_TYPE ? sizeof(ZuJson::Node::Member) : sizeof(ZuJson);
}

inline std::size_t alignedBytes(std::size_t bytes) {
    return (bytes + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
}

// Frees a value's string block when the value owns it; the caller resets the value.
inline void freeText(ZuJson& value) noexcept {
    if (ZuJson::Node::hasTextBlock(value) && !ZuJson::Node::inArena(value)) {
        ::operator delete(static_cast<void*>(ZuJson::Node::text(value)));
    }
}

}  // namespace zuheap
