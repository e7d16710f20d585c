// Memory tracker costs, each as a ratio to a baseline measured in the same benchmark:
//   ModeOffPair      register + release with record-memory mode off, Instance() calls included,
//                    against an untracked new char[32] + delete[] pair   (counter ratio)
//   ModeOnPair       register + release with 1,000,000 live blocks from 100 sites, against the
//                    same untracked pair (counter ratio), and the registry's resident bytes per
//                    live block (counter bytes_per_block); addresses as an allocator reuses them
//   ModeOnScatteredPair  the same with each address among other live blocks (cache misses)
//   StacksOnPair     register + release with call stacks recorded, 16 frames deep, 1,000,000
//                    live blocks with stacks: time per pair (the registration holds the stack
//                    capture), counters ns_per_registration and bytes_per_block (registry and
//                    stacks, resident bytes per live block)
//   LeakReport       the report of 100,000 blocks against appending the same 100,000 lines with
//                    one open, write and close each (counter ratio)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "memory/KXMemoryManager.h"
#include "platform/KxPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

long ResidentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

template <typename Body>
double Seconds(Body body) {
    Clock::time_point start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int BATCH = 10000;

double UntrackedPairs() {
    return Seconds([] {
        for (int index = 0; index < BATCH; ++index) {
            char* block = new char[32];
            benchmark::DoNotOptimize(block);
            delete[] block;
        }
    });
}

// Times batch (BATCH tracked pairs) in every iteration, and as many untracked pairs beside it:
// the items processed and the counter ratio, of the fastest batch of each, so that a batch
// slowed by another process on a shared machine does not count.
template <typename Batch>
void RunAgainstUntrackedPairs(benchmark::State& state, Batch batch) {
    double tracked = 1e30;
    double untracked = 1e30;
    for (auto _ : state) {
        double elapsed = Seconds(batch);
        tracked = std::min(tracked, elapsed);
        untracked = std::min(untracked, UntrackedPairs());
        state.SetIterationTime(elapsed);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["ratio"] = tracked / untracked;
}

void ModeOffPair(benchmark::State& state) {
    kxbench::StartTracker(false);
    char block[32];
    RunAgainstUntrackedPairs(state, [&block] {
        for (int index = 0; index < BATCH; ++index) {
            void* p = CKXMemoryManager::Instance()->AddMemoryInfo(block, __FILE__, __LINE__);
            benchmark::DoNotOptimize(p);
            CKXMemoryManager::Instance()->RemoveMemoryInfo(p, __FILE__, __LINE__);
        }
    });
}
BENCHMARK(ModeOffPair)->UseManualTime();

constexpr int LIVE_BLOCKS = 1000000;
constexpr int SITES = 100;
constexpr std::uintptr_t HEAP_BASE = 0x7f0000000000ull;
constexpr std::uintptr_t BLOCK_STEP = 64;

void* LiveBlock(int index) {
    return reinterpret_cast<void*>(HEAP_BASE + index * BLOCK_STEP);
}

// Fills the registry with LIVE_BLOCKS blocks from SITES sites; returns the resident bytes that
// took.
long FillRegistry(CKXMemoryManager* tracker) {
    long before = ResidentBytes();
    for (int index = 0; index < LIVE_BLOCKS; ++index) {
        tracker->AddMemoryInfo(LiveBlock(index), __FILE__, 1000 + index % SITES);
    }
    return ResidentBytes() - before;
}

// Register + release pairs on the addresses nextAddress gives, against the untracked pair.
template <typename NextAddress>
void TrackedPairs(benchmark::State& state, NextAddress nextAddress) {
    CKXMemoryManager* tracker = kxbench::StartTracker(true);
    long registryBytes = FillRegistry(tracker);
    RunAgainstUntrackedPairs(state, [&nextAddress] {
        for (int index = 0; index < BATCH; ++index) {
            void* p = nextAddress(index);
            CKXMemoryManager::Instance()->AddMemoryInfo(p, __FILE__, 1000 + index % SITES);
            CKXMemoryManager::Instance()->RemoveMemoryInfo(p, __FILE__, 2000);
        }
    });
    state.counters["bytes_per_block"] = static_cast<double>(registryBytes) / LIVE_BLOCKS;
    CKXMemoryManager::Release();
}

// The usual case: the allocator hands out addresses it took back a moment ago.
void ModeOnPair(benchmark::State& state) {
    std::vector<char*> recent;
    for (int index = 0; index < 64; ++index) {
        recent.push_back(new char[32]);
    }
    TrackedPairs(state, [&recent](int index) { return recent[index & 63]; });
    for (char* block : recent) {
        delete[] block;
    }
}
BENCHMARK(ModeOnPair)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The worst case: every address lands somewhere else among the live blocks.
void ModeOnScatteredPair(benchmark::State& state) {
    unsigned position = 0;
    TrackedPairs(state, [&position](int) {
        position = (position + 7919) % LIVE_BLOCKS;
        return static_cast<void*>(static_cast<char*>(LiveBlock(position)) + 32);
    });
}
BENCHMARK(ModeOnScatteredPair)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Calls body from depth nested calls further down the stack, so that a stack capture finds
// more frames than it keeps.
template <typename Body>
__attribute__((noinline)) void AtDepth(int depth, Body& body) {
    if (depth == 0) {
        body();
    } else {
        AtDepth(depth - 1, body);
    }
    benchmark::ClobberMemory();  // keeps each level a real call
}

constexpr int STACK_DEPTH = 24;

void StacksOnPair(benchmark::State& state) {
    KxPlatform::SetTrackStacks(1);
    CKXMemoryManager* tracker = kxbench::StartTracker(true);
    long registryBytes = 0;
    auto fill = [tracker, &registryBytes] { registryBytes = FillRegistry(tracker); };
    AtDepth(STACK_DEPTH, fill);
    std::vector<char*> recent;
    for (int index = 0; index < 64; ++index) {
        recent.push_back(new char[32]);
    }
    auto pairs = [&recent] {
        for (int index = 0; index < BATCH; ++index) {
            void* p = recent[index & 63];
            CKXMemoryManager::Instance()->AddMemoryInfo(p, __FILE__, 1000 + index % SITES);
            CKXMemoryManager::Instance()->RemoveMemoryInfo(p, __FILE__, 2000);
        }
    };
    double fastest = 1e30;
    for (auto _ : state) {
        double elapsed = Seconds([&pairs] { AtDepth(STACK_DEPTH, pairs); });
        fastest = std::min(fastest, elapsed);
        state.SetIterationTime(elapsed);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["ns_per_registration"] = fastest / BATCH * 1e9;
    state.counters["bytes_per_block"] = static_cast<double>(registryBytes) / LIVE_BLOCKS;
    for (char* block : recent) {
        delete[] block;
    }
    CKXMemoryManager::Release();
    KxPlatform::SetTrackStacks(-1);
}
BENCHMARK(StacksOnPair)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr int REPORT_BLOCKS = 100000;

void LeakReport(benchmark::State& state) {
    CKXMemoryManager* tracker = kxbench::StartTracker(true);
    for (int index = 0; index < REPORT_BLOCKS; ++index) {
        tracker->AddMemoryInfo(LiveBlock(index), __FILE__, 1000 + index % SITES);
    }
    // The same lines as the report, written by hand with one open, write and close each.
    std::vector<std::string> lines;
    lines.reserve(REPORT_BLOCKS);
    for (int index = 0; index < REPORT_BLOCKS; ++index) {
        lines.push_back(
            std::string(__FILE__) + "(" + std::to_string(1000 + index % SITES) + "):(" +
            std::to_string(index / SITES + 1) + ") " +
            std::to_string(static_cast<int>(reinterpret_cast<std::uintptr_t>(LiveBlock(index)))) +
            " Debug内存管理器异常：内存没有释放!\n");
    }
    std::string memoryLog = kxbench::DriveRoot() + "/Temp/KXtestMemory.log";
    std::string plainLog = kxbench::DriveRoot() + "/Temp/plain.log";

    double reported = 0;
    double appended = 0;
    for (auto _ : state) {
        double elapsed = Seconds([tracker] { tracker->ShowMemoryLeak(); });
        appended += Seconds([&] {
            for (const std::string& line : lines) {
                int fd = open(plainLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
                    close(fd);
                }
            }
        });
        reported += elapsed;
        state.SetIterationTime(elapsed);
        std::remove(memoryLog.c_str());
        std::remove(plainLog.c_str());
    }
    state.counters["ratio"] = reported / appended;
    CKXMemoryManager::Release();
}
BENCHMARK(LeakReport)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
