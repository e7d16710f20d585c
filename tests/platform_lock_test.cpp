#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/KxCriticalSectionInternal.h"

namespace {

TEST(PlatformCriticalSection, OwnerMayEnterAgainAndOthersWait) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // recursive: does not deadlock
    int counter = 0;
    std::thread other([&] {
        EnterCriticalSection(&section);
        ++counter;
        LeaveCriticalSection(&section);
    });
    counter = 10;
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_EQ(counter, 11);  // the other thread ran only after both leaves
    DeleteCriticalSection(&section);
}

// Eight threads take the lock in turn, nested, many times: every increment counts, and the
// threads that slept on the lock are woken (ThreadSanitizer runs this).
TEST(PlatformCriticalSectionThreads, EveryEntryExcludesTheOthers) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20000; ++round) {
                EnterCriticalSection(&section);
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
                LeaveCriticalSection(&section);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 8 * 20000L);
    DeleteCriticalSection(&section);
}

}  // namespace
