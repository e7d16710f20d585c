#include "KxCriticalSectionInternal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
#include <sys/single_threaded.h>
#define KX_HAVE_SINGLE_THREADED 1
#endif

namespace {

// True while the process has one thread: no other can then take the lock, which is taken and
// given back without atomic read-modify-write instructions (as the C library's own locks do).
// A process never becomes single-threaded again, and a thread created while the lock is held
// sees it held.
bool SingleThreaded() {
#ifdef KX_HAVE_SINGLE_THREADED
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}

void FutexCall(std::atomic<int>& word, int operation, int value) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), operation | FUTEX_PRIVATE_FLAG, value,
            nullptr, nullptr, 0);
}

// The lock is held: marks it as having sleepers and sleeps until it is given back.
void WaitForLock(std::atomic<int>& state) {
    while (state.exchange(2, std::memory_order_acquire) != 0) {
        FutexCall(state, FUTEX_WAIT, 2);
    }
}

}  // namespace

// The lock is made and destroyed with the CRITICAL_SECTION object itself; Initialize and
// Delete have nothing left to do. A null section is ignored.
void InitializeCriticalSection(CRITICAL_SECTION*) {}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr) {
        return;
    }
    const pthread_t self = pthread_self();
    // Only this thread can have stored itself as the owner, so the unlocked read is sound.
    if (pthread_equal(section->owner.load(std::memory_order_relaxed), self)) {
        ++section->depth;
        return;
    }
    int expected = 0;
    if (SingleThreaded()) {
        section->state.store(1, std::memory_order_relaxed);
    } else if (!section->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                       std::memory_order_relaxed)) {
        WaitForLock(section->state);
    }
    section->owner.store(self, std::memory_order_relaxed);
    section->depth = 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr || --section->depth != 0) {
        return;
    }
    section->owner.store(pthread_t(), std::memory_order_relaxed);
    if (SingleThreaded()) {
        section->state.store(0, std::memory_order_relaxed);
    } else if (section->state.exchange(0, std::memory_order_release) == 2) {
        FutexCall(section->state, FUTEX_WAKE, 1);
    }
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}
