// Cost of a timer scope (build and destroy) against an untracked new char[32] + delete[] pair,
// with record-memory mode off and on. The names are CStrings the caller keeps, as with
// KX_TIME_FUNCTION. With the mode on, 10 tables of 100 functions each are present.
//
// Prints each benchmark, then the ratios of the timer scopes to the allocation pair; run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for ratios of medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "memory/KXMemoryManager.h"
#include "platform/KxPlatform.h"
#include "timing/Record.h"
#include "timing/Timing.h"

namespace {

void IgnoreDebugOutput(const wchar_t*) {}

struct Names {
    std::vector<CString> tables;
    std::vector<CString> functions;
};

const Names& BenchNames() {
    static Names names = [] {
        Names made;
        for (int i = 0; i < 10; ++i) {
            CString name;
            name.Format(L"Module%02d", i);
            made.tables.push_back(name);
        }
        for (int i = 0; i < 100; ++i) {
            CString name;
            name.Format(L"CWidget::Function%03d", i);
            made.functions.push_back(name);
        }
        return made;
    }();
    return names;
}

// Record-memory mode on, and every table and function recorded once.
void FillTables() {
    kxbench::StartTracker(true);
    CRecord::ClearAll();
    const Names& names = BenchNames();
    for (const CString& table : names.tables) {
        for (const CString& function : names.functions) {
            CTiming timer(function, true, table);
        }
    }
}

void BM_NewDeletePair(benchmark::State& state) {
    for (auto _ : state) {
        char* block = new char[32];
        benchmark::DoNotOptimize(block);
        delete[] block;
    }
}
BENCHMARK(BM_NewDeletePair);

// One function timed again and again.
void TimeSameFunction(benchmark::State& state) {
    const Names& names = BenchNames();
    for (auto _ : state) {
        CTiming timer(names.functions[42], true, names.tables[7]);
        benchmark::DoNotOptimize(&timer);
    }
}

void BM_TimerScope_ModeOff(benchmark::State& state) {
    kxbench::StartTracker(false);
    TimeSameFunction(state);
}
BENCHMARK(BM_TimerScope_ModeOff);

void BM_TimerScope_ModeOn_SameFunction(benchmark::State& state) {
    FillTables();
    TimeSameFunction(state);
}
BENCHMARK(BM_TimerScope_ModeOn_SameFunction);

// Every one of the 1000 functions in turn.
void BM_TimerScope_ModeOn_AllFunctions(benchmark::State& state) {
    FillTables();
    const Names& names = BenchNames();
    size_t table = 0;
    size_t function = 0;
    for (auto _ : state) {
        CTiming timer(names.functions[function], true, names.tables[table]);
        benchmark::DoNotOptimize(&timer);
        if (++function == names.functions.size()) {
            function = 0;
            table = (table + 1) % names.tables.size();
        }
    }
}
BENCHMARK(BM_TimerScope_ModeOn_AllFunctions);

// Each thread times functions of its own (distinct records), all in one table, as
// KX_TIME_FUNCTION does. Compare the time per scope with BM_TimerScope_ModeOn_SameFunction.
void BM_TimerScope_ModeOn_ThreadsDistinctFunctions(benchmark::State& state) {
    if (state.thread_index() == 0) {
        FillTables();
    }
    const Names& names = BenchNames();
    const CString& function = names.functions[static_cast<size_t>(state.thread_index()) * 10];
    for (auto _ : state) {
        CTiming timer(function, true, names.tables[7]);
        benchmark::DoNotOptimize(&timer);
    }
}
BENCHMARK(BM_TimerScope_ModeOn_ThreadsDistinctFunctions)->Threads(8)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    // With --benchmark_repetitions the ratios are those of the medians.
    void PrintRatios() const {
        std::string suffix = m_times.count("BM_NewDeletePair_median") ? "_median" : "";
        auto pair = m_times.find("BM_NewDeletePair" + suffix);
        if (pair == m_times.end() || pair->second <= 0) {
            return;
        }
        std::printf("\nratio to new char[32] + delete[] (%.2f ns):\n", pair->second);
        for (const auto& entry : m_times) {
            const std::string& name = entry.first;
            bool sameKind = name.size() >= suffix.size() &&
                            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
            if (name != pair->first && sameKind) {
                std::printf("  %-48s %6.2f\n", name.c_str(), entry.second / pair->second);
            }
        }
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    kxbench::DriveRoot();
    KxPlatform::SetDebugOutput(&IgnoreDebugOutput);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();

    CRecord::ClearAll();
    CKXMemoryManager::Release();
    return 0;
}
