// Test-only allocator that makes the N-th allocation of a piece of code fail: the throwing
// forms of operator new then raise std::bad_alloc and the nothrow forms return null.
// It replaces the global operator new and delete, plain and aligned (malloc and free
// underneath): exactly one source of a test program defines KX_FAILING_ALLOCATOR_DEFINE before
// including this header, so that the other test programs keep the sanitizers' own allocator and its
// checks.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace KxFailingAllocator {

struct State {
    bool armed = false;
    std::size_t count = 0;
    std::size_t failAt = 0;
    bool failed = false;
    std::size_t largest = 0;  // the largest size asked for since Arm
    long long liveBytes = 0;  // usable bytes allocated minus those freed since Arm
};
// Only the thread that armed the allocator counts, so that helper threads of the test
// framework or the sanitizers do not shift the count.
inline State& ThisThread() {
    static thread_local State state;
    return state;
}

// Counts allocations from now on and fails the one numbered failAt (1 = the next); 0 counts
// without failing.
inline void Arm(std::size_t failAt) {
    ThisThread() = State{true, 0, failAt, false};
}
// Stops counting; returns the number of allocations made since Arm.
inline std::size_t Disarm() {
    ThisThread().armed = false;
    return ThisThread().count;
}
// The largest size asked for, and the usable bytes allocated and not freed, since Arm: the
// blocks freed are counted whenever they were allocated.
inline std::size_t Largest() {
    return ThisThread().largest;
}
inline long long LiveBytes() {
    return ThisThread().liveBytes;
}
// Whether the armed allocation has failed since Arm.
inline bool Failed() {
    return ThisThread().failed;
}
// Counts one allocation of size bytes; true when it is the one to fail.
inline bool ShouldFail(std::size_t size) {
    State& state = ThisThread();
    if (!state.armed) {
        return false;
    }
    ++state.count;
    state.largest = size > state.largest ? size : state.largest;
    state.failed = state.failed || (state.failAt != 0 && state.count == state.failAt);
    return state.failAt != 0 && state.count == state.failAt;
}

// Runs operation with the 1st, 2nd, ... allocation failing until a run makes no allocation
// fail; check(failAt, failed) runs after each run, disarmed. Returns the runs made.
template <class Operation, class Check>
std::size_t ForEachFailure(Operation operation, Check check, std::size_t limit = 100000) {
    std::size_t failAt = 1;
    for (; failAt <= limit; ++failAt) {
        Arm(failAt);
        operation();
        Disarm();
        const bool failed = Failed();
        check(failAt, failed);
        if (!failed) {
            break;
        }
    }
    return failAt;
}

}  // namespace KxFailingAllocator

#ifdef KX_FAILING_ALLOCATOR_DEFINE
#include <malloc.h>

namespace KxFailingAllocator {

// block, counted as live while this thread's counting is armed.
inline void* Counted(void* block) noexcept {
    if (block != nullptr && ThisThread().armed) {
        ThisThread().liveBytes += static_cast<long long>(malloc_usable_size(block));
    }
    return block;
}

inline void* AllocateOrNull(std::size_t size) noexcept {
    if (ShouldFail(size)) {
        return nullptr;
    }
    return Counted(std::malloc(size == 0 ? 1 : size));
}

inline void* AllocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept {
    void* block = nullptr;
    if (ShouldFail(size) ||
        posix_memalign(&block, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) != 0) {
        return nullptr;
    }
    return Counted(block);
}

inline void Free(void* block) noexcept {
    if (block != nullptr && ThisThread().armed) {
        ThisThread().liveBytes -= static_cast<long long>(malloc_usable_size(block));
    }
    std::free(block);
}

inline void* AllocateOrThrow(std::size_t size) {
    void* block = AllocateOrNull(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace KxFailingAllocator

void* operator new(std::size_t size) {
    return KxFailingAllocator::AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return KxFailingAllocator::AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return KxFailingAllocator::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return KxFailingAllocator::AllocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* block = KxFailingAllocator::AllocateAlignedOrNull(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return KxFailingAllocator::AllocateAlignedOrNull(size, alignment);
}
void operator delete(void* block, std::align_val_t) noexcept {
    KxFailingAllocator::Free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    KxFailingAllocator::Free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    KxFailingAllocator::Free(block);
}
void operator delete(void* block) noexcept {
    KxFailingAllocator::Free(block);
}
void operator delete[](void* block) noexcept {
    KxFailingAllocator::Free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    KxFailingAllocator::Free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    KxFailingAllocator::Free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    KxFailingAllocator::Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    KxFailingAllocator::Free(block);
}
#endif  // KX_FAILING_ALLOCATOR_DEFINE
