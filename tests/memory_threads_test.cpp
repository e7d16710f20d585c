// The tracker used from eight threads at once: registering, releasing, marking, checking and
// reporting must neither race (the ThreadSanitizer build runs this) nor lose a record; the SQL
// log takes concurrent appends without losing a line.
#include <atomic>
#include <thread>
#include <vector>

#include "support/KxMemoryTestEnv.h"

namespace {

// Eight threads with 300 blocks each make 2400 registrations per test. 300 divides evenly by 2, 10
// and 50, so the expected counts below are exact and not rounded; keep that when changing it.
constexpr int kThreads = 8;
constexpr int kBlocksPerThread = 300;

class MemoryThreads : public KxMemoryTestEnv {
protected:
    // Calls work(index) with 0 to kThreads - 1, each on its own thread, and returns once all have
    // ended. Callers can therefore capture locals by reference and read the results without
    // further waiting.
    template <class Work>
    static void RunThreads(Work work) {
        std::vector<std::thread> threads;
        for (int index = 0; index < kThreads; ++index) {
            threads.emplace_back(work, index);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // A distinct fake address per thread and block; never dereferenced.
    static void* Block(int thread, int block) {
        // Thread 1, block 2 gives 0x100000 + 0x100000 + 0x20 = 0x200020. One thread's blocks span
        // 300 * 16 = 4800 bytes, well under the 0x100000 step between threads, so ranges cannot
        // overlap.
        return Address(0x100000ull + (static_cast<unsigned long long>(thread) << 20) +
                       static_cast<unsigned long long>(block) * 16);
    }
};

TEST_F(MemoryThreads, RegisterReleaseMarkCheckAndReportAtOnce) {
    CKXMemoryManager* tracker = StartTracker(true);
    std::atomic<int> checksPassed{0};
    RunThreads([&](int thread) {
        for (int block = 0; block < kBlocksPerThread; ++block) {
            void* address = Block(thread, block);
            tracker->AddMemoryInfo(address, "threads.cpp", 10 + thread);
            // Multiples of ten are also even, so these blocks are released a few lines down. The
            // check has to come before that release to count as passed.
            if (block % 10 == 0) {
                tracker->AddSpecMemory(address);
                checksPassed += tracker->CheckSpecMemoryLine(address, 0);
            }
            if (block % 2 == 0) {
                tracker->RemoveMemoryInfo(address, "threads.cpp", 20);
            }
            // Thread 0 reports at blocks 0, 100 and 200 while the others change the registry.
            if (thread == 0 && block % 100 == 0) {
                tracker->ShowMemoryLeak();
            }
        }
    });
    // 30 marked blocks on each of 8 threads: 240 checks must pass.
    EXPECT_EQ(kThreads * (kBlocksPerThread / 10), checksPassed.load());
    tracker->ShowMemoryLeak();
    // The last report lists exactly the blocks that were never released.
    const std::string log = MemoryLog();
    // The odd blocks stay registered, 150 per thread, so the total is 1200.
    const std::string total =
        "总发现" + std::to_string(kThreads * kBlocksPerThread / 2) + "处内存泄露!\n";
    EXPECT_NE(std::string::npos, log.rfind(total));
}

// Call stacks captured on every thread at once, while another thread moves the break setting.
TEST_F(MemoryThreads, StacksAndAllocationBreakFromEveryThread) {
    KxPlatform::SetTrackStacks(1);
    CKXMemoryManager* tracker = StartTracker(true);
    // Static, because the callback below captures nothing; it is reset afterwards since its value
    // would survive a repeated run in the same process.
    static std::atomic<int> breaks{0};
    KxPlatform::SetAllocationBreak([](const char*, int, int) { ++breaks; });
    breaks = 0;
    RunThreads([&](int thread) {
        for (int block = 0; block < kBlocksPerThread; ++block) {
            if (thread == 0 && block % 50 == 0) {
                KxPlatform::SetBreakOnAllocation("threads.cpp", 11, block + 1);
            }
            tracker->AddMemoryInfo(Block(thread, block), "threads.cpp", 10 + thread);
            if (block % 2 == 0) {
                tracker->RemoveMemoryInfo(Block(thread, block), "threads.cpp", 20);
            }
        }
    });
    tracker->ShowMemoryLeak();
    // An upper bound only: timing decides whether thread 1 meets a setting, and the six settings
    // may give at most one break each.
    EXPECT_LE(breaks.load(), kBlocksPerThread / 50);
    const std::string stacks = ReadFile(HostPath("Temp/KXtestMemoryStacks.log"));
    EXPECT_EQ(Occurrences(stacks, "Debug内存管理器异常：内存没有释放!\n\t#0\t"),
              kThreads * kBlocksPerThread / 2);
}

TEST_F(MemoryThreads, ConcurrentSqlLogAppendsLoseNoLine) {
    CKXMemoryManager* tracker = StartTracker(true);
    constexpr int kLines = 200;
    std::atomic<int> written{0};
    RunThreads([&](int thread) {
        for (int line = 0; line < kLines; ++line) {
            CString text;
            text.Format(L"thread %d line %d", thread, line);
            written += tracker->AppendSqlLog2File(text);
        }
    });
    EXPECT_EQ(kThreads * kLines, written.load());
    const std::string log = SqlLog();
    size_t lines = 0;
    // Each text has no line end of its own, so counting "\r\n" counts appends: 8 * 200 = 1600.
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines);
    for (int thread = 0; thread < kThreads; ++thread) {
        const std::string last =
            "thread " + std::to_string(thread) + " line " + std::to_string(kLines - 1) + " \r\n";
        EXPECT_NE(std::string::npos, log.find(last)) << thread;
    }
}

}  // namespace
