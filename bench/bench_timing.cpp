// Cost of a timer scope (build and destroy) against an untracked new char[32] + delete[] pair,
// with record-memory mode off and on, on one thread and on eight threads at once (each timing
// a function of its own: the time per scope is each thread's). The names are CStrings the
// caller keeps, as with KX_TIME_FUNCTION. With the mode on, 10 tables of 100 functions each are
// present.
//
// Then the reports of 100,000 functions in 100 tables: the text report (PrintRecord, which
// opens and closes the file for every entry), the JSON and the HTML page, each beside writing
// the same bytes with plain write calls: one write per entry into a file opened once
// (BM_PlainWrites_ReportEntries), one open, write and close per entry
// (BM_PlainOpenWriteClose_ReportEntries), the same with the lock every append takes
// (BM_PlainOpenLockWriteClose_ReportEntries), and the JSON or the page in 64 KiB writes.
//
// Prints each benchmark, then the ratios; run with --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true for ratios of medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "memory/KXMemoryManager.h"
#include "platform/KxPlatform.h"
#include "timing/OutPutMessage.h"
#include "timing/Record.h"
#include "timing/Timing.h"
#include "timing/TimingViews.h"

namespace {

void IgnoreDebugOutput(const wchar_t*) {}
void IgnoreShellOpen(const wchar_t*) {}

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
BENCHMARK(BM_TimerScope_ModeOn_ThreadsDistinctFunctions)->Threads(1)->Threads(8);

// ---- reports of 100 tables of 1000 functions

// The least time of the repetitions: the figure least disturbed by other work on the machine.
double Least(const std::vector<double>& times) {
    return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

// Record-memory mode on and 100,000 functions recorded, once for all the report benchmarks.
void FillLargeTables() {
    static bool filled = false;
    if (filled) {
        return;
    }
    filled = true;
    kxbench::StartTracker(true);
    CRecord::ClearAll();
    std::vector<CString> functions;
    for (int i = 0; i < 1000; ++i) {
        CString name;
        name.Format(L"CWidget::Function%04d", i);
        functions.push_back(name);
    }
    for (int table = 0; table < 100; ++table) {
        CString name;
        name.Format(L"Module%03d", table);
        for (const CString& function : functions) {
            CTiming timer(function, true, name);
        }
    }
}

std::string DriveFile(const char* name) {
    return kxbench::DriveRoot() + "/Temp/" + name;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries of the text report, as PrintRecord writes them one by one.
const std::vector<std::string>& ReportEntries() {
    static const std::vector<std::string> entries = [] {
        FillLargeTables();
        COutPutMessage().PrintRecord();
        std::string report = ReadAll(DriveFile("timing.log"));
        std::vector<std::string> split;
        // Each entry is CR LF, its text, CR LF; texts hold no CR LF CR LF.
        for (size_t start = 0; start < report.size();) {
            size_t end = report.find("\r\n\r\n", start + 2);
            end = end == std::string::npos ? report.size() : end + 2;
            split.push_back(report.substr(start, end - start));
            start = end;
        }
        return split;
    }();
    return entries;
}

void BM_PrintRecord_100kFunctions(benchmark::State& state) {
    FillLargeTables();
    COutPutMessage report;
    for (auto _ : state) {
        benchmark::DoNotOptimize(report.PrintRecord());
    }
}
BENCHMARK(BM_PrintRecord_100kFunctions)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

// The same report into a derived class that drops its entries: the cost of making them.
class DroppingReport : public COutPutMessage {
protected:
    int Clear() override { return 1; }
    int AddOneLine(const CString& strLine) override { return strLine.IsEmpty() ? 0 : 1; }
    void Show() override {}
};

void BM_PrintRecord_100kFunctions_EntriesOnly(benchmark::State& state) {
    FillLargeTables();
    DroppingReport report;
    for (auto _ : state) {
        benchmark::DoNotOptimize(report.PrintRecord());
    }
}
BENCHMARK(BM_PrintRecord_100kFunctions_EntriesOnly)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

void BM_PlainWrites_ReportEntries(benchmark::State& state) {
    const std::vector<std::string>& entries = ReportEntries();
    std::string path = DriveFile("plain.log");
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (const std::string& entry : entries) {
            benchmark::DoNotOptimize(write(fd, entry.data(), entry.size()));
        }
        close(fd);
    }
    state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_PlainWrites_ReportEntries)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

// Each entry appended with its own open, write and close; with lock, under the exclusive lock
// (flock) that every append of the library takes.
void OpenWriteCloseEach(benchmark::State& state, bool lock) {
    const std::vector<std::string>& entries = ReportEntries();
    std::string path = DriveFile("plain.log");
    for (auto _ : state) {
        unlink(path.c_str());
        for (const std::string& entry : entries) {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (lock) {
                flock(fd, LOCK_EX);
            }
            benchmark::DoNotOptimize(write(fd, entry.data(), entry.size()));
            close(fd);
        }
    }
}

void BM_PlainOpenWriteClose_ReportEntries(benchmark::State& state) {
    OpenWriteCloseEach(state, false);
}
BENCHMARK(BM_PlainOpenWriteClose_ReportEntries)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

// The least an append that opens, locks and closes the file for every entry can cost.
void BM_PlainOpenLockWriteClose_ReportEntries(benchmark::State& state) {
    OpenWriteCloseEach(state, true);
}
BENCHMARK(BM_PlainOpenLockWriteClose_ReportEntries)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

void BM_PrintJson_100kFunctions(benchmark::State& state) {
    FillLargeTables();
    COutPutMessage report;
    for (auto _ : state) {
        benchmark::DoNotOptimize(report.PrintJson());
    }
}
BENCHMARK(BM_PrintJson_100kFunctions)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

void BM_PrintHtml_100kFunctions(benchmark::State& state) {
    FillLargeTables();
    COutPutMessage report;
    for (auto _ : state) {
        benchmark::DoNotOptimize(report.PrintHtml(false));
    }
}
BENCHMARK(BM_PrintHtml_100kFunctions)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

// The bytes of a file written again in 64 KiB writes.
void WriteInChunks(benchmark::State& state, const std::string& bytes) {
    std::string path = DriveFile("plain.out");
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (size_t at = 0; at < bytes.size(); at += 65536) {
            size_t size = bytes.size() - at < 65536 ? bytes.size() - at : 65536;
            benchmark::DoNotOptimize(write(fd, bytes.data() + at, size));
        }
        close(fd);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_PlainWrites_JsonBytes(benchmark::State& state) {
    FillLargeTables();
    static const std::string json = KxTimingViews::Json();
    WriteInChunks(state, json);
}
BENCHMARK(BM_PlainWrites_JsonBytes)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

void BM_PlainWrites_HtmlBytes(benchmark::State& state) {
    FillLargeTables();
    static const std::string html = KxTimingViews::Html();
    WriteInChunks(state, html);
}
BENCHMARK(BM_PlainWrites_HtmlBytes)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("least", Least);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Per thread: each thread's own time per scope.
            m_times[run.benchmark_name()] =
                run.threads > 1 ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        }
    }
    // With --benchmark_repetitions the ratios are those of the medians (the reports: of the
    // least times).
    void PrintRatios() const {
        bool repeated = false;
        for (const auto& entry : m_times) {
            repeated = repeated || entry.first.find("_median") != std::string::npos;
        }
        std::string suffix = repeated ? "_median" : "";
        PrintScopeRatios(suffix);
        PrintReportRatios(repeated ? "_least" : "");
    }

private:
    void PrintScopeRatios(const std::string& suffix) const {
        auto one = m_times.find("BM_TimerScope_ModeOn_ThreadsDistinctFunctions/threads:1" + suffix);
        auto eight =
            m_times.find("BM_TimerScope_ModeOn_ThreadsDistinctFunctions/threads:8" + suffix);
        if (one != m_times.end() && eight != m_times.end() && one->second > 0) {
            std::printf("\ntimer scope on each of 8 threads / on 1 thread: %.2f\n",
                        eight->second / one->second);
        }
        auto pair = m_times.find("BM_NewDeletePair" + suffix);
        if (pair == m_times.end() || pair->second <= 0) {
            return;
        }
        std::printf("\nratio to new char[32] + delete[] (%.2f ns):\n", pair->second);
        for (const auto& entry : m_times) {
            const std::string& name = entry.first;
            bool sameKind = name.size() >= suffix.size() &&
                            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
            if (name != pair->first && sameKind && name.find("TimerScope") != std::string::npos) {
                std::printf("  %-64s %6.2f\n", name.c_str(), entry.second / pair->second);
            }
        }
    }

    void PrintReportRatios(const std::string& reportSuffix) const {
        const char* const reports[][2] = {
            {"BM_PrintRecord_100kFunctions", "BM_PlainWrites_ReportEntries"},
            {"BM_PrintRecord_100kFunctions", "BM_PlainOpenWriteClose_ReportEntries"},
            {"BM_PrintRecord_100kFunctions", "BM_PlainOpenLockWriteClose_ReportEntries"},
            {"BM_PrintJson_100kFunctions", "BM_PlainWrites_JsonBytes"},
            {"BM_PrintHtml_100kFunctions", "BM_PlainWrites_HtmlBytes"},
        };
        bool heading = false;
        for (const auto& report : reports) {
            auto written = m_times.find(report[0] + reportSuffix);
            auto plain = m_times.find(report[1] + reportSuffix);
            if (written != m_times.end() && plain != m_times.end() && plain->second > 0) {
                if (!heading) {
                    std::printf("\nreports of 100,000 functions / plain writes of their bytes:\n");
                    heading = true;
                }
                std::printf("  %-30s / %-42s %6.2f\n", report[0], report[1],
                            written->second / plain->second);
            }
        }
    }

    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    kxbench::DriveRoot();
    KxPlatform::SetDebugOutput(&IgnoreDebugOutput);
    KxPlatform::SetShellOpen(&IgnoreShellOpen);  // no viewer for the reports

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();

    CRecord::ClearAll();
    CKXMemoryManager::Release();
    return 0;
}
