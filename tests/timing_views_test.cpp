// The nanosecond clock of timers, and the JSON and HTML views of the tables: the JSON read back
// by Python's json module, the page checked for what it must and must not hold.
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/KxTimingTestEnv.h"
#include "timing/TimingViews.h"

namespace {

// Checks the figures that timers leave in the text entries, the JSON file and the HTML page, using
// clocks that move only when a test moves them. RunFor starts a timer, advances the tick counter
// and g_nanoseconds, and lets the timer stop at the end of its scope, so every duration is exact.
// The fixture hooks the nanosecond clock after the base set-up and unhooks it before the base
// tear-down. Fill provides the common set of runs whose sums the view tests expect.
long long g_nanoseconds = 0;
// Counts the clock's calls, so that a test can tell a timer that reads it from one that does not.
int g_nanosecondReads = 0;

long long Nanoseconds() {
    ++g_nanosecondReads;
    return g_nanoseconds;
}

class TimingViewsTest : public KxTimingTestEnv {
protected:
    void SetUp() override {
        KxTimingTestEnv::SetUp();
        // Both globals outlive a test, so they are reset before the hook can be called.
        g_nanoseconds = 0;
        g_nanosecondReads = 0;
        KxPlatform::SetNanoClock(&Nanoseconds);
    }
    void TearDown() override {
        KxPlatform::SetNanoClock(nullptr);
        KxTimingTestEnv::TearDown();
    }

    // One run lasting ms on the tick counter and ns on the nanosecond clock.
    static void RunFor(const CString& fun, DWORD ms, long long ns, bool addUp = true,
                       const CString& table = L"T", bool total = false) {
        // Must be a named variable: an unnamed temporary would stop at once, before the clocks
        // move.
        CTiming timer(fun, addUp, table, total);
        s_tick += ms;
        g_nanoseconds += ns;
    }

    // Tables with a total timer, add-up runs, a longest-run record and a second table.
    static void Fill() {
        // A total timer is not counted among the table's runs but supplies its total time. T
        // therefore has 3 runs (A twice, B once) and a total of 1500 us, while its mean is (1000 +
        // 125) / 3 = 375 us.
        RunFor(L"Whole", 1, 1500000, true, L"T", true);
        RunFor(L"A", 0, 250500);
        RunFor(L"A", 1, 749500);
        RunFor(L"B", 0, 125000);
        // Without add-up only the longest run is kept: the 2 ms run that follows changes nothing,
        // and the count stays 1.
        RunFor(L"Peak", 3, 3000001, false, L"U");
        RunFor(L"Peak", 2, 2000000, false, L"U");
    }

    // Runs python3 on script with the argument path; its standard output, or "" with skipped
    // set when there is no python3.
    static std::string Python(const std::string& script, const std::string& path, bool& skipped) {
        skipped = system("python3 -c pass >/dev/null 2>&1") != 0;
        if (skipped) {
            return std::string();
        }
        // The shell gets the script and the path in single quotes, so neither may contain one.
        std::string command = "python3 -c '" + script + "' '" + path + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
            output.append(buffer, got);
        }
        // A script that raises, as json.load does on malformed JSON, ends with a nonzero status
        // and fails the test here.
        EXPECT_EQ(pclose(pipe), 0) << output;
        return output;
    }
};

TEST_F(TimingViewsTest, HookedNanosecondClockTimesEveryRunAndLeavesMillisecondsAlone) {
    RunFor(L"Fast", 0, 1234);
    RunFor(L"Fast", 0, 766);
    // Two runs, each reading the clock once at its start and once at its end.
    EXPECT_EQ(g_nanosecondReads, 4);
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3],
              L"统计:累计次数:<2>次, 累计时间:<0>毫秒, 平均时间:<0>毫秒, "
              L"分表百分比:<0.0%>,总表百分比:<0.0%>");
    std::string json = KxTimingViews::Json();
    // 1234 ns + 766 ns = 2.000 us, a mean of 1.000 us; the longest run is the first, 1.234 us.
    EXPECT_NE(json.find("\"count\": 2, \"total_ms\": 0, \"mean_ms\": 0, \"total_us\": 2.000, "
                        "\"mean_us\": 1.000, \"longest_ms\": 0, \"longest_us\": 1.234"),
              std::string::npos)
        << json;
}

TEST_F(TimingViewsTest, InertTimersReadNoClock) {
    StartTracker(false);
    RunFor(L"Fast", 1, 1000);
    EXPECT_EQ(g_nanosecondReads, 0);
}

TEST_F(TimingViewsTest, WithoutATickHookTheMillisecondsComeFromTheNanosecondClock) {
    KxPlatform::SetTickCount(nullptr);
    g_nanoseconds = 4999999;
    // Each end is cut to whole milliseconds before subtracting, so this 1 ns run counts as 5 - 4 =
    // 1 ms.
    RunFor(L"Edge", 0, 1);  // 4.999999 ms to 5 ms: one tick
    // From 5 ms to 5.999999 ms: both ends give 5, so this much longer run adds 0 ms.
    RunFor(L"Edge", 0, 999999);
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3].substr(0, 24), L"统计:累计次数:<2>次, 累计时间:<1>毫秒");
}

TEST_F(TimingViewsTest, JsonReadsBackWithEveryFigure) {
    Fill();
    // Holds what JSON must escape (quote, backslash, control characters) and characters outside
    // ASCII. A backslash before an n stands next to a real newline, so confusing the two would
    // show. The last character needs a wchar_t of 32 bits.
    const CString odd = L"q\"b\\n\n\t\x01中\x1F600";
    RunFor(odd, 2, 2000000, true, L"U");
    COutPutMessage report;
    ASSERT_EQ(report.PrintJson(), 1);
    // Names are printed as hexadecimal code points, so that control characters cannot break the
    // lines compared below.
    const char* script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
        "print(d[\"time\"], d[\"count\"], d[\"total_ms\"], d[\"mean_ms\"], d[\"total_us\"], "
        "d[\"mean_us\"])\n"
        "for t in d[\"tables\"]:\n"
        "  print(t[\"name\"], t[\"count\"], t[\"total_ms\"], t[\"mean_ms\"], t[\"share_ms\"], "
        "t[\"total_us\"], t[\"mean_us\"], t[\"share_us\"])\n"
        "  for f in t[\"functions\"]:\n"
        "    print(\" \", \"-\".join(\"%x\" % ord(c) for c in f[\"name\"]), f[\"add_up\"], "
        "f[\"total_timer\"], f[\"count\"], f[\"total_ms\"], f[\"mean_ms\"], f[\"longest_ms\"], "
        "f[\"share_ms\"], f[\"total_us\"], f[\"mean_us\"], f[\"longest_us\"], f[\"share_us\"])\n";
    bool skipped = false;
    std::string read = Python(script, HostPath("Temp/timing.json"), skipped);
    if (skipped) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // Overall, T's 1 ms and U's 5 ms give 6 ms over 5 runs, and the mean of 1.2 is cut to 1. T's
    // share is 1 / 6 = 16.7 % in milliseconds but 1500 / 6500.001 = 23.1 % in microseconds. Whole
    // ran first in T, yet its row comes after A and B.
    EXPECT_EQ(read,
              "2021-03-07T09:05:30 5 6 1 6500.001 1300.0\n"
              "T 3 1 0 16.7 1500.0 375.0 23.1\n"
              "  41 True False 2 1 0 1 100.0 1000.0 500.0 749.5 66.7\n"
              "  42 True False 1 0 0 0 0.0 125.0 125.0 125.0 8.3\n"
              "  57-68-6f-6c-65 True True 1 1 1 1 100.0 1500.0 1500.0 1500.0 100.0\n"
              "U 2 5 2 83.3 5000.001 2500.0 76.9\n"
              "  50-65-61-6b False False 1 3 3 3 60.0 3000.001 3000.001 3000.001 60.0\n"
              "  71-22-62-5c-6e-a-9-1-4e2d-1f600 True False 1 2 2 2 40.0 2000.0 2000.0 2000.0 "
              "40.0\n");
}

TEST_F(TimingViewsTest, PageHoldsEveryTableAndRowAndNeedsNothingFromElsewhere) {
    Fill();
    // The name already contains an entity, whose ampersand must be escaped again to &amp;amp; for
    // the page to show the name unchanged.
    RunFor(L"<b>&amp;\"'", 1, 1000000, true, L"U");
    COutPutMessage report;
    ASSERT_EQ(report.PrintHtml(false), 1);
    EXPECT_TRUE(ShellOpens().empty());
    std::string page = ReadFile(HostPath("Temp/timing.html"));
    EXPECT_EQ(page.compare(0, 15, "<!DOCTYPE html>"), 0);
    auto count = [&page](const std::string& text) {
        size_t found = 0;
        for (size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(count("<section>"), 2u);
    // Whole, A and B in T, Peak and the odd name in U: the two Peak runs share one row.
    EXPECT_EQ(count(" data-name=\""), 5u);
    EXPECT_EQ(count("<tr class=\"total\" data-name=\"Whole\""), 1u);
    EXPECT_EQ(count("data-name=\"&lt;b&gt;&amp;amp;&quot;&#39;\""), 1u);
    // The raw tag may appear nowhere, neither in the attribute nor in the visible text.
    EXPECT_EQ(count("<b>"), 0u);
    for (const char* external : {"http:", "https:", "src=", "href=", "@import", "url("}) {
        EXPECT_EQ(count(external), 0u) << external;
    }
}

TEST_F(TimingViewsTest, ShownPageGoesToTheShellOpenHook) {
    Fill();
    COutPutMessage report;
    ASSERT_EQ(report.PrintHtml(), 1);
    ASSERT_EQ(ShellOpens().size(), 1u);
    // The hook receives the mapped host path, not the drive-letter path.
    EXPECT_EQ(ShellOpens()[0], std::wstring(KxPlatform::MapPath(L"C:\\Temp\\timing.html")));
}

TEST_F(TimingViewsTest, UnwritableFilesSaySo) {
    Fill();
    // Folders in place of the files.
    ASSERT_EQ(mkdir(HostPath("Temp/timing.json").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(HostPath("Temp/timing.html").c_str(), 0700), 0);
    COutPutMessage report;
    EXPECT_EQ(report.PrintJson(), 0);
    EXPECT_EQ(report.PrintHtml(), 0);
    // PrintHtml was asked to show the page, but after a failed write nothing may be opened.
    EXPECT_TRUE(ShellOpens().empty());
}

}  // namespace
