/*
 * Checks that a critical section lets its owner enter again and keeps another thread out until the
 * owner has left as often as it entered.
 */
#include <gtest/gtest.h>

#include <thread>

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
    // Had the other thread entered early, this store would overwrite its increment and leave 10.
    counter = 10;
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_EQ(counter, 11);  // the other thread ran only after both leaves
    DeleteCriticalSection(&section);
}

}  // namespace
