// CString copies against std::wstring copies, and Format of a typical tracker line.
// Heap allocations are counted by a replacement global operator new and reported per iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/KxString.h"

namespace {

std::atomic<long long> g_allocations{0};

void* CountedAllocate(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

const wchar_t kThirtyCharacters[] = L"C:\\Temp\\KXtestMemory-log.txt..";
static_assert(sizeof(kThirtyCharacters) / sizeof(wchar_t) == 31, "30 characters expected");

// Runs body for every iteration and reports the heap allocations per iteration.
template <class Body>
void RunCounted(benchmark::State& state, Body body) {
    long long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        body();
    }
    long long allocations = g_allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs_per_iter"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void BM_CopyCString(benchmark::State& state) {
    const CString source(kThirtyCharacters);
    RunCounted(state, [&] {
        CString copy(source);
        benchmark::DoNotOptimize(copy.GetString());
    });
}
BENCHMARK(BM_CopyCString);

void BM_CopyWString(benchmark::State& state) {
    const std::wstring source(kThirtyCharacters);
    RunCounted(state, [&] {
        std::wstring copy(source);
        benchmark::DoNotOptimize(copy.data());
    });
}
BENCHMARK(BM_CopyWString);

void BM_FormatTrackerLineCString(benchmark::State& state) {
    CString line;
    RunCounted(state, [&] {
        line.Format(L"%s(%d) : 内存泄漏，地址 %0x，序号 %d\r\n", L"source/timing/Timing.cpp", 128,
                    0x5581c2d0u, 4711);
        benchmark::DoNotOptimize(line.GetString());
    });
}
BENCHMARK(BM_FormatTrackerLineCString);

// glibc's own wide formatting of the same line (%ls for the wide string), for comparison.
void BM_FormatTrackerLineSwprintf(benchmark::State& state) {
    wchar_t buffer[256];
    RunCounted(state, [&] {
        swprintf(buffer, 256, L"%ls(%d) : 内存泄漏，地址 %x，序号 %d\r\n",
                 L"source/timing/Timing.cpp", 128, 0x5581c2d0u, 4711);
        benchmark::DoNotOptimize(buffer);
    });
}
BENCHMARK(BM_FormatTrackerLineSwprintf);

}  // namespace

void* operator new(size_t size) {
    return CountedAllocate(size);
}
void* operator new[](size_t size) {
    return CountedAllocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    std::free(memory);
}
