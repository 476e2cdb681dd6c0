// Replaces the array forms of operator new and delete for the whole test program (the
// framework libraries resolve them here too), remembering per thread the last block
// handed out and the last one released.
#include <cstdlib>
#include <new>

#include "zu_test_support.h"

namespace zu_test {

ArrayTracking& arrayTracking() {
    static thread_local ArrayTracking tracking;
    return tracking;
}

}  // namespace zu_test

void* operator new[](std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    zu_test::arrayTracking().lastAllocated = block;
    zu_test::arrayTracking().lastSize = size;
    return block;
}

void operator delete[](void* block) noexcept {
    if (block != nullptr) zu_test::arrayTracking().lastReleased = block;
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    operator delete[](block);
}
