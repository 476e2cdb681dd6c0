// The allocation functions of the process, replaced (see failing_allocator.h). Each one
// asks admit() whether this allocation may happen, then takes the memory from the
// allocator that would have served it: the C library's own functions, or the sanitizer's
// when the program is built with one (its interceptors, which keep its checks and its
// leak detection whole). Nothing here allocates.
#include "failing_allocator.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The sanitizers' runtimes export their allocation functions under these names; in a
// process without one they are absent (weak, null) and the C library's serve.
extern "C" {
void* __interceptor_malloc(std::size_t size) __attribute__((weak));
void* __interceptor_calloc(std::size_t count, std::size_t size) __attribute__((weak));
void* __interceptor_realloc(void* block, std::size_t size) __attribute__((weak));
void __interceptor_free(void* block) __attribute__((weak));
void* __interceptor_memalign(std::size_t alignment, std::size_t size) __attribute__((weak));
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

// The allocator that would have served the call: the sanitizer's when there is one.
#define ZU_OOM_REAL(name) (__interceptor_##name != nullptr ? __interceptor_##name : __libc_##name)

namespace {

std::atomic<std::uint64_t> g_count{0};
std::atomic<std::int64_t> g_live{0};
// The count at which allocations start to fail (0: none), and whether they keep failing.
std::atomic<std::uint64_t> g_failFrom{0};
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_failureCame{false};

// Counts one allocation and tells whether it may happen. A refused one sets errno as the
// C library's allocator does when memory runs out (callers report it).
bool admit() {
    const std::uint64_t number = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t from = g_failFrom.load(std::memory_order_relaxed);
    if (from == 0 || number < from || (number > from && !g_persistent.load(std::memory_order_relaxed))) {
        return true;
    }
    g_failureCame.store(true, std::memory_order_relaxed);
    errno = ENOMEM;
    return false;
}

void* counted(void* block) {
    if (block != nullptr) {
        g_live.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

bool isPowerOfTwo(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }

void* alignedBlock(std::size_t alignment, std::size_t size) {
    return admit() ? counted(ZU_OOM_REAL(memalign)(alignment, size)) : nullptr;
}

void releaseBlock(void* block) {
    if (block != nullptr) {
        g_live.fetch_sub(1, std::memory_order_relaxed);
        ZU_OOM_REAL(free)(block);
    }
}

void* newBlock(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* newAlignedBlock(std::size_t size, std::align_val_t alignment) {
    void* block = alignedBlock(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

namespace zu_oom {

std::uint64_t allocationCount() { return g_count.load(std::memory_order_relaxed); }

std::int64_t liveBlocks() { return g_live.load(std::memory_order_relaxed); }

void failAllocation(std::uint64_t n, bool persistent) {
    g_failureCame.store(false, std::memory_order_relaxed);
    g_persistent.store(persistent, std::memory_order_relaxed);
    g_failFrom.store(n == 0 ? 0 : allocationCount() + n, std::memory_order_relaxed);
}

bool failureCame() { return g_failureCame.load(std::memory_order_relaxed); }

}  // namespace zu_oom

extern "C" {

void* malloc(std::size_t size) { return admit() ? counted(ZU_OOM_REAL(malloc)(size)) : nullptr; }

void* calloc(std::size_t count, std::size_t size) {
    return admit() ? counted(ZU_OOM_REAL(calloc)(count, size)) : nullptr;
}

void* realloc(void* block, std::size_t size) {
    if (block != nullptr && size == 0) {
        releaseBlock(block);  // as the C library does: the block is freed, nothing returned
        return nullptr;
    }
    if (!admit()) {
        return nullptr;  // the old block stays the caller's
    }
    void* moved = ZU_OOM_REAL(realloc)(block, size);
    return block == nullptr ? counted(moved) : moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, bytes);
}

void free(void* block) { releaseBlock(block); }

void* memalign(std::size_t alignment, std::size_t size) { return alignedBlock(alignment, size); }

void* aligned_alloc(std::size_t alignment, std::size_t size) { return alignedBlock(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (!isPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) {
        return EINVAL;
    }
    void* block = alignedBlock(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *out = block;
    return 0;
}

void* valloc(std::size_t size) { return alignedBlock(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return alignedBlock(page, (size + page - 1) / page * page);
}

}  // extern "C"

void* operator new(std::size_t size) { return newBlock(size); }
void* operator new[](std::size_t size) { return newBlock(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return newAlignedBlock(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return newAlignedBlock(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return alignedBlock(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return alignedBlock(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
