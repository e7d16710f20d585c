// Runs a piece of a test on a thread of its own with a stack of a chosen size, for tests of
// what deep trees do to a small stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

// Runs body on a new thread whose stack holds stackBytes (0: the system's default size) and
// waits for it; false, with body not run, when the thread cannot be started.
inline bool KxRunOnStack(std::size_t stackBytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes != 0) {
        pthread_attr_setstacksize(&attributes, stackBytes);
    }
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            (*static_cast<const std::function<void()>*>(data))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&body));
    if (created == 0) {
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attributes);
    return created == 0;
}
