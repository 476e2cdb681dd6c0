// ThreadSlot<T>: a value of each thread, made on the thread's first use and destroyed when
// the thread ends, as a thread_local object is, but without the C library's registration
// of a thread_local destructor: glibc allocates that registration on the thread's first
// use and ends the process when the allocation fails ("failed to register TLS
// destructor"). Here the value is made with new, so running out of memory throws
// std::bad_alloc at the use that needed it, and the slot is a pthread key (the first keys
// of a thread are kept without allocating), whose destructor destroys the value when the
// thread ends. The main thread's value stays until the process ends.
//
// Keep a ThreadSlot as a function's static object: it is made on first use, needs no
// destructor at exit and is never destroyed, so threads that end while the process exits
// still find it. get() and find() touch only the calling thread's value; a value made
// again by a destructor of the thread's end is destroyed in the next round of destructors.
// A library with a ThreadSlot stays loaded once loaded (linked with -z nodelete), so that
// no destructor outlives its code.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>

namespace zu_text {

template <typename T>
class ThreadSlot {
public:
    ThreadSlot() : keyError_(pthread_key_create(&key_, &destroy)) {}
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's value, value-initialised on first use.
    T& get() {
        if (T* value = find()) {
            return *value;
        }
        if (keyError_ != 0) {
            throw std::system_error(keyError_, std::generic_category(), "no thread key");
        }
        std::unique_ptr<T> value(new T());
        const int rc = pthread_setspecific(key_, value.get());
        if (rc == ENOMEM) {
            throw std::bad_alloc();
        }
        if (rc != 0) {
            throw std::system_error(rc, std::generic_category(), "thread key");
        }
        return *value.release();
    }

    // The calling thread's value, or null before its first use.
    T* find() const { return keyError_ == 0 ? static_cast<T*>(pthread_getspecific(key_)) : nullptr; }

private:
    static void destroy(void* value) { delete static_cast<T*>(value); }

    pthread_key_t key_{};
    int keyError_;
};

}  // namespace zu_text
