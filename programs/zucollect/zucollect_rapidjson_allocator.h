// The allocator through which zucollect lets RapidJSON take memory (the schema check, the
// fault finder of unusable JSON files). RapidJSON's own CrtAllocator hands RapidJSON the
// null that malloc returns when memory runs out, and RapidJSON writes through it; this one
// throws std::bad_alloc instead, which ends the run as out of memory. (The framework has an
// allocator of its own for its parsers; zucollect uses the framework only through its
// public headers.) Stateless; any thread. Use it as a reader's stack allocator and as the
// base allocator of a document's memory pool.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

class ZcRapidJsonAllocator {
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
