// The allocator through which the framework and zucollect let RapidJSON take memory.
//
// RapidJSON's own CrtAllocator hands RapidJSON the null that malloc returns when memory
// runs out, and RapidJSON writes through it (its parse stack, its memory pool's chunks).
// This one throws std::bad_alloc instead, so that running out of memory inside a parse
// passes out of it like any other allocation failure of the caller: the stack that failed
// to grow keeps its old block, and the reader and document free theirs as they unwind.
// Stateless; any thread may use it. Use it as a reader's stack allocator and as the base
// allocator of a document's memory pool.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace zu_text {

class RapidJsonAllocator {
public:
    static const bool kNeedFree = true;

    void* Malloc(std::size_t size) {
        if (size == 0) {
            return nullptr;  // as RapidJSON's own allocator answers a request for nothing
        }
        return orThrow(std::malloc(size));
    }

    void* Realloc(void* block, std::size_t, std::size_t newSize) {
        if (newSize == 0) {
            std::free(block);
            return nullptr;
        }
        // A failed realloc leaves the old block whole, and the caller still holds it.
        return orThrow(std::realloc(block, newSize));
    }

    static void Free(void* block) { std::free(block); }

private:
    static void* orThrow(void* block) {
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
};

}  // namespace zu_text
