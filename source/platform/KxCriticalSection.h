/// \file
/// The framework's critical section: a recursive lock that its owning thread may enter again.
/// Public for the objects that hold one; the calls that take and give it back are the library's
/// own (KxCriticalSectionInternal.h).
#pragma once

#include <pthread.h>

#include <atomic>

namespace kxbase {

/// A futex word with the owner and depth beside it. Taking a free lock is one compare-and-swap
/// (a plain store while the process has one thread), giving it back one exchange, and entering
/// again a compare and an increment: about half the instructions of a recursive pthread mutex
/// (the memory tracker takes the lock twice per block).
struct CRITICAL_SECTION {
    std::atomic<int> state{0};                  ///< 0 free, 1 held, 2 held with sleepers
    std::atomic<pthread_t> owner{pthread_t()};  ///< the holder, read unlocked only to compare
    int depth = 0;                              ///< entries of the holder; changed by it only
};

}  // namespace kxbase
