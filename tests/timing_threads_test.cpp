// Timers from many threads at once, with reports, views and clears running beside them: no run
// is lost, no record is seen half made, and the sums are those of the same runs on one thread.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/KxTimingTestEnv.h"
#include "timing/TimingViews.h"

namespace {

// Each thread moves clocks of its own, so that every run lasts exactly what the case says.
thread_local unsigned int t_tick = 0;
thread_local long long t_nanoseconds = 0;

unsigned int ThreadTick() {
    return t_tick;
}
long long ThreadNanoseconds() {
    return t_nanoseconds;
}

// One run of fun in table lasting ms (and ms + 0.25 ms on the nanosecond clock).
void RunFor(const CString& fun, const CString& table, unsigned int ms) {
    CTiming timer(fun, true, table);
    t_tick += ms;
    t_nanoseconds += ms * 1000000LL + 250000;
}

class TimingThreads : public KxTimingTestEnv {
protected:
    void SetUp() override {
        KxTimingTestEnv::SetUp();
        KxPlatform::SetTickCount(&ThreadTick);
        KxPlatform::SetNanoClock(&ThreadNanoseconds);
        KxPlatform::SetShellOpen([](const wchar_t*) {});
    }
    void TearDown() override {
        KxPlatform::SetNanoClock(nullptr);
        KxTimingTestEnv::TearDown();
    }

    static constexpr int kThreads = 8;
    static constexpr int kRuns = 10000;

    // The entry that follows the function line of fun in table, or "" when there is none.
    static std::wstring StatisticsOf(const std::vector<std::wstring>& entries,
                                     const std::wstring& table, const std::wstring& fun) {
        bool inTable = false;
        for (size_t at = 0; at + 1 < entries.size(); ++at) {
            if (entries[at].rfind(L"<<分表>>:", 0) == 0) {
                inTable = entries[at] == L"<<分表>>:" + table;
            } else if (inTable && entries[at] == L"@函数@:" + fun) {
                return entries[at + 1];
            }
        }
        return std::wstring();
    }

    static std::wstring Statistics(unsigned long count, unsigned long time, unsigned long average,
                                   const wchar_t* tableShare, const wchar_t* allShare) {
        wchar_t text[200];
        swprintf(text, 200,
                 L"统计:累计次数:<%lu>次, 累计时间:<%lu>毫秒, 平均时间:<%lu>毫秒, "
                 L"分表百分比:<%ls%%>,总表百分比:<%ls%%>",
                 count, time, average, tableShare, allShare);
        return text;
    }

    // Every record of the scratch table, whose runs all last 3 ms, is whole: its time is three
    // times its count.
    static bool ScratchRecordsAreWhole(const std::vector<std::wstring>& entries) {
        bool inScratch = false;
        for (const std::wstring& entry : entries) {
            if (entry.rfind(L"<<分表>>:", 0) == 0) {
                inScratch = entry == L"<<分表>>:Scratch";
            }
            unsigned long count = 0, time = 0;
            if (inScratch &&
                swscanf(entry.c_str(), L"统计:累计次数:<%lu>次, 累计时间:<%lu>", &count, &time) ==
                    2 &&
                time != 3 * count) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(TimingThreads, SumsOfEightThreadsAreThoseOfOneThread) {
    const CString shared = L"Shared";
    const CString table = L"Work";
    const CString scratch = L"Scratch";
    std::vector<CString> own;
    for (int thread = 0; thread < kThreads; ++thread) {
        CString name;
        name.Format(L"Own%d", thread);
        own.push_back(name);
    }
    std::atomic<int> running{kThreads};
    std::atomic<bool> torn{false};
    std::thread reporter([&] {
        while (running.load() > 0) {
            KxReportCollector report;
            report.PrintRecord();
            if (!ScratchRecordsAreWhole(report.entries)) {
                torn = true;
            }
            KxTimingViews::Json();
            CRecord::ClearTable(scratch);
        }
    });
    std::vector<std::thread> workers;
    for (int thread = 0; thread < kThreads; ++thread) {
        workers.emplace_back([&, thread] {
            for (int run = 0; run < kRuns; ++run) {
                RunFor(shared, table, thread + 1);  // the same function on every thread
                RunFor(own[thread], table, 2);      // a function of this thread's own
                // Names made anew at every run, as a literal gives them.
                RunFor(CString(L"Temporary"), CString(L"Work"), 1);
                RunFor(CString(L"InScratch"), scratch, 3);
            }
            --running;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    reporter.join();
    EXPECT_FALSE(torn.load());
    CRecord::ClearTable(scratch);

    std::vector<std::wstring> entries = Entries();
    // Work: Shared 8 x 10000 runs of 1..8 ms, Own0..7 10000 runs of 2 ms each, Temporary
    // 8 x 10000 runs of 1 ms; in all 80000 x 4.5 + 160000 + 80000 = 600000 ms.
    EXPECT_EQ(StatisticsOf(entries, L"Work", L"Shared"),
              Statistics(80000, 360000, 4, L"60.0", L"60.0"));
    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(StatisticsOf(entries, L"Work", own[thread].GetString()),
                  Statistics(10000, 20000, 2, L"3.3", L"3.3"))
            << thread;
    }
    EXPECT_EQ(StatisticsOf(entries, L"Work", L"Temporary"),
              Statistics(80000, 80000, 1, L"13.3", L"13.3"));
    EXPECT_EQ(entries.back(), L">>总表汇总<<:次数:<240000>次,时间:<600000>毫秒, 平均时间:<2>毫秒");

    // The nanosecond sums are as exact: each run is 0.25 ms longer there.
    std::string json = KxTimingViews::Json();
    EXPECT_NE(json.find("\"name\": \"Shared\", \"add_up\": true, \"total_timer\": false, "
                        "\"count\": 80000, \"total_ms\": 360000, \"mean_ms\": 4, "
                        "\"total_us\": 380000000.000, \"mean_us\": 4750.000, "
                        "\"longest_ms\": 8, \"longest_us\": 8250.000"),
              std::string::npos)
        << json;
}

TEST_F(TimingThreads, ClearAllBesideTimersLeavesOnlyWholeRecords) {
    const CString scratch = L"Scratch";
    std::atomic<int> running{kThreads};
    std::atomic<bool> torn{false};
    std::thread clearer([&] {
        while (running.load() > 0) {
            CRecord::ClearAll();
            KxReportCollector report;
            report.PrintRecord();
            if (!ScratchRecordsAreWhole(report.entries)) {
                torn = true;
            }
        }
    });
    std::vector<std::thread> workers;
    for (int thread = 0; thread < kThreads; ++thread) {
        workers.emplace_back([&, thread] {
            CString fun;
            fun.Format(L"F%d", thread % 3);
            for (int run = 0; run < kRuns; ++run) {
                RunFor(fun, scratch, 3);
            }
            --running;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    clearer.join();
    EXPECT_FALSE(torn.load());
    EXPECT_TRUE(ScratchRecordsAreWhole(Entries()));
}

TEST_F(TimingThreads, TimerStoppedOnAnotherThreadRecordsOnce) {
    const CString fun = L"Handed";
    const CString table = L"T";
    t_tick = 0;
    t_nanoseconds = 0;
    CTiming* timer = new CTiming(fun, true, table);
    t_tick += 5;
    t_nanoseconds += 5000000;
    std::thread([timer] {
        // The run ends at the tick this thread reads.
        t_tick = 12;
        t_nanoseconds = 12000000;
        delete timer;
    }).join();
    // A timer started on a thread that has ended (at its tick 0) stops here, at tick 5.
    CTiming* started = nullptr;
    std::thread([&] { started = new CTiming(fun, true, table); }).join();
    delete started;
    std::vector<std::wstring> entries = Entries();
    EXPECT_EQ(StatisticsOf(entries, L"T", L"Handed"), Statistics(2, 12 + 5, 8, L"100.0", L"100.0"));
}

// A debug-output hook that times itself: the warning about disagreeing add-up flags is shown
// while the tables gather the runs, and the hook's timer must neither wait for that nor be lost.
void TimedDebugOutput(const wchar_t*) {
    static const CString name = L"InHook";
    static const CString table = L"Hook";
    RunFor(name, table, 1);
}

TEST_F(TimingThreads, DebugOutputHookMayTimeWhileRunsAreGathered) {
    KxPlatform::DebugOutputFn previous = KxPlatform::SetDebugOutput(&TimedDebugOutput);
    const CString fun = L"Mixed";
    const CString table = L"T";
    { CTiming timer(fun, true, table); }
    {
        CTiming timer(fun, false, table);  // disagrees: a warning when gathered
    }
    Entries();  // gathers the runs, warning through the hook
    KxPlatform::SetDebugOutput(previous);
    std::vector<std::wstring> entries = Entries();
    EXPECT_EQ(StatisticsOf(entries, L"Hook", L"InHook"), Statistics(1, 1, 1, L"100.0", L"100.0"));
}

}  // namespace
