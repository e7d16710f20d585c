// The memory tracker when allocations fail: every allocation of a register, release, mark, check,
// report and log append is made to fail in turn. Each run must end without a crash or a leak,
// give the normal result or let std::bad_alloc through, free the lock, and leave the registry
// consistent: once the case's blocks are released, the leak report lists none.
#define KX_FAILING_ALLOCATOR_DEFINE
#include "support/KxFailingAllocator.h"

#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <ostream>

#include "support/KxMemoryTestEnv.h"

namespace {

void* const kBlock = reinterpret_cast<void*>(0x1000);
void* const kOther = reinterpret_cast<void*>(0x2000);
void* const kProbe = reinterpret_cast<void*>(0x3000);

struct TrackerCase {
    const char* name;
    std::function<void(CKXMemoryManager&)> prepare;  // runs before the allocator is armed
    std::function<int(CKXMemoryManager&)> operation;
    int result;                  // when no allocation failed
    bool releasesBlock = false;  // the operation releases kBlock, failing or not
    // What the operation left, given its result (-1 when it threw).
    std::function<void(CKXMemoryManager&, int)> verify = [](CKXMemoryManager&, int) {};
};

void PrintTo(const TrackerCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

void Register(CKXMemoryManager& tracker) {
    tracker.AddMemoryInfo(kBlock, "alloc.cpp", 10);
}
void RegisterAndMark(CKXMemoryManager& tracker) {
    Register(tracker);
    tracker.AddSpecMemory(kBlock);
}

const TrackerCase kCases[] = {
    {"register", [](CKXMemoryManager&) {},
     [](CKXMemoryManager& t) { return t.AddMemoryInfo(kBlock, "alloc.cpp", 10) == kBlock; }, 1},
    {"register twice", Register,
     [](CKXMemoryManager& t) { return t.AddMemoryInfo(kBlock, "again.cpp", 20) == kBlock; }, 1},
    {"release", Register,
     [](CKXMemoryManager& t) {
         t.RemoveMemoryInfo(kBlock, "free.cpp", 30);
         return 1;
     },
     1, true},
    {"release marked", RegisterAndMark,
     [](CKXMemoryManager& t) {
         t.RemoveMemoryInfo(kBlock, "free.cpp", 30);
         return 1;
     },
     1, true, [](CKXMemoryManager& t, int) { EXPECT_EQ(0, t.CheckSpecMemoryLine(kBlock, 0)); }},
    {"mark", Register, [](CKXMemoryManager& t) { return t.AddSpecMemory(kBlock); }, 1, false,
     [](CKXMemoryManager& t, int result) {
         EXPECT_EQ(result == 1 ? 1 : 0, t.CheckSpecMemoryLine(kBlock, 0));
     }},
    {"check live mark", RegisterAndMark,
     [](CKXMemoryManager& t) { return t.CheckSpecMemoryLine(kBlock, 1); }, 1},
    {"check released mark",
     [](CKXMemoryManager& t) {
         RegisterAndMark(t);
         t.RemoveMemoryInfo(kBlock, "free.cpp", 30);
     },
     [](CKXMemoryManager& t) { return t.CheckSpecMemoryLine(kBlock, 1); }, 0},
    {"check unmarked", [](CKXMemoryManager&) {},
     [](CKXMemoryManager& t) { return t.CheckSpecMemoryLine(kOther, 1); }, 0},
    {"leak report",
     [](CKXMemoryManager& t) {
         Register(t);
         t.AddMemoryInfo(kOther, "other.cpp", 11);
     },
     [](CKXMemoryManager& t) {
         t.ShowMemoryLeak();
         return 1;
     },
     1},
    {"sql log", [](CKXMemoryManager&) {},
     [](CKXMemoryManager& t) { return t.AppendSqlLog2File(L"select 1"); }, 1},
};

class MemoryAllocationFailure : public KxMemoryTestEnv,
                                public ::testing::WithParamInterface<TrackerCase> {
protected:
    // Another thread can take the tracker's lock: no failure left it held.
    static bool LockIsFree(CKXMemoryManager& tracker) {
        std::future<void> probe = std::async(std::launch::async, [&tracker] {
            tracker.AddMemoryInfo(kProbe, "probe.cpp", 1);
            tracker.RemoveMemoryInfo(kProbe, "probe.cpp", 2);
        });
        return probe.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    // With the case's blocks released the report lists none: nothing stale stayed registered.
    void ExpectNoBlockLeft(CKXMemoryManager& tracker, bool blockReleased) {
        if (!blockReleased) {
            tracker.RemoveMemoryInfo(kBlock, "end.cpp", 1);
        }
        tracker.RemoveMemoryInfo(kOther, "end.cpp", 1);
        WriteFile(MemoryLogPath(), "");
        tracker.ShowMemoryLeak();
        EXPECT_EQ(LeakReport("", 0), MemoryLog());
    }
};

TEST_P(MemoryAllocationFailure, EndsCleanlyAtEveryAllocation) {
    const TrackerCase& testCase = GetParam();
    std::size_t failAt = 1;
    for (bool failed = true; failed; ++failAt) {
        SCOPED_TRACE(failAt);
        CKXMemoryManager& tracker = *StartTracker(true);
        testCase.prepare(tracker);
        int result = -1;
        KxFailingAllocator::Arm(failAt);
        try {
            result = testCase.operation(tracker);
        } catch (const std::bad_alloc&) {
            // The framework's allocator may let exhausted memory through.
        }
        KxFailingAllocator::Disarm();
        failed = KxFailingAllocator::Failed();
        if (!failed) {
            EXPECT_EQ(testCase.result, result);
        } else {
            EXPECT_TRUE(result == -1 || result == 0 || result == testCase.result) << result;
        }
        testCase.verify(tracker, result);
        ASSERT_TRUE(LockIsFree(tracker)) << "a failure left the tracker's lock held";
        ExpectNoBlockLeft(tracker, testCase.releasesBlock);
        ASSERT_LT(failAt, 10000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Tracker, MemoryAllocationFailure, ::testing::ValuesIn(kCases),
                         KxCaseName());

}  // namespace
