// Replaces the global operator new and delete for the JSON test program (see
// zu_json_allocations.h). The array and sized forms that the library does not route
// through these two are replaced as well.
#include "zu_json_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> g_live{0};
thread_local std::int64_t t_failIn = 0;
thread_local bool t_failureCame = false;

void* allocate(std::size_t size) {
    if (t_failIn > 0 && --t_failIn == 0) {
        t_failureCame = true;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void release(void* block) noexcept {
    if (block != nullptr) {
        g_live.fetch_sub(1, std::memory_order_relaxed);
        std::free(block);
    }
}

}  // namespace

namespace zu_json_test {

std::int64_t liveBlocks() {
    return g_live.load(std::memory_order_relaxed);
}

void failAllocation(std::int64_t n) {
    t_failIn = n;
    t_failureCame = false;
}

bool failureCame() {
    return t_failureCame;
}

}  // namespace zu_json_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
