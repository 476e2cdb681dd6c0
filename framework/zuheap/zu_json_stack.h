// The stacks of the walks over trees (copy, write, compare, the parser's open containers,
// the names of a path): the first few entries inside the stack itself, more on the heap.
// Most trees and paths are a few levels deep, so a walk of one of them allocates nothing.
// For trivially copyable entries only. Private to libzuheap; one thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace zuheap {

template <typename T, std::size_t kInline = 16>
class SmallStack {
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved by copying their bytes");

public:
    SmallStack() = default;
    ~SmallStack() {
        if (items_ != local_) {
            ::operator delete(static_cast<void*>(items_));
        }
    }
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    T& back() { return items_[size_ - 1]; }
    const T& back() const { return items_[size_ - 1]; }
    T& operator[](std::size_t index) { return items_[index]; }
    const T& operator[](std::size_t index) const { return items_[index]; }
    void push_back(const T& item) {
        if (size_ == capacity_) {
            grow();
        }
        items_[size_++] = item;
    }
    void pop_back() { --size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    void clear() { size_ = 0; }

private:
    void grow() {
        T* bigger = static_cast<T*>(::operator new(2 * capacity_ * sizeof(T)));
        std::memcpy(static_cast<void*>(bigger), static_cast<const void*>(items_), size_ * sizeof(T));
        if (items_ != local_) {
            ::operator delete(static_cast<void*>(items_));
        }
        items_ = bigger;
        capacity_ *= 2;
    }

    T local_[kInline];
    T* items_ = local_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInline;
};

}  // namespace zuheap
