// Timers and statistics tables: what runs record, how tables sum, clearing, the heading.
#include <string>
#include <utility>
#include <vector>

#include "support/KxTimingTestEnv.h"

namespace {

// Follows a run from the timer's construction through the shared statistics tables to the entries
// of a report kept in memory. Run moves the tick counter while a CTiming exists, the end of the
// timer files the duration, and Entries turns the tables into strings that the cases pick by
// index. One table with one function gives seven entries: heading, table line, function line, its
// figures, table summary, separator and overall summary. The sums and refused names are also
// checked by calling the protected statics through KxRecordProbe. The tables are static, so the
// cases depend on the fixture emptying them between tests.
class TimingRecordTest : public KxTimingTestEnv {};

// With addUp set, the run adds its time and one count to the record; without it, the run matters
// only if it is longer than the time already held.
struct RunSpec {
    DWORD ms;
    bool addUp;
};

// The runs go to one function in the order given, and that order matters: the first run fixes the
// flag the record keeps, and so whether it prints as a sum or as a longest run.
struct RecordCase {
    const char* name;
    std::vector<RunSpec> runs;
    std::wstring recordEntry;   // the entry after the function line
    std::wstring tableSummary;  // the table summary entry
    bool warns;                 // the runs disagree on the add-up flag
};

class TimingRunsTest : public KxTimingTestEnv, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(TimingRunsTest, RecordsRunsOfOneFunction) {
    const RecordCase& c = GetParam();
    CString fun = L"Fun";
    for (const RunSpec& run : c.runs) {
        Run(fun, run.ms, run.addUp);
    }
    std::vector<std::wstring> entries = Entries();
    // Stops the test here if the count is off, since the lines below index into the vector.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[1], L"<<分表>>:T");
    EXPECT_EQ(entries[2], L"@函数@:Fun");
    EXPECT_EQ(entries[3], c.recordEntry);
    EXPECT_EQ(entries[4], c.tableSummary);
    std::vector<std::wstring> warnings;
    // Other debug output may be present, so only lines that begin with the warning's prefix are
    // counted.
    for (const std::wstring& line : DebugLines()) {
        if (line.find(L"被测函数:") == 0) {
            warnings.push_back(line);
        }
    }
    if (c.warns) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], L"被测函数:Fun是否参与统计前后要求不一致!");
    } else {
        EXPECT_TRUE(warnings.empty());
    }
}

// The flag of each run picks between adding and keeping the longest, while the printed form
// follows the first run. In the third case the 50 ms run is shorter than the 60 ms held, so time
// and count stay as they were. In the last one 30 ms is held as a longest run and the add-up run
// then adds 5 ms and one count: 35 ms over 2 runs, whose average of 17.5 is cut to 17.
INSTANTIATE_TEST_SUITE_P(
    Runs, TimingRunsTest,
    ::testing::Values(RecordCase{"AddUpRunsSum",
                                 {{10, true}, {20, true}, {30, true}},
                                 L"统计:累计次数:<3>次, 累计时间:<60>毫秒, 平均时间:<20>毫秒, "
                                 L"分表百分比:<100.0%>,总表百分比:<100.0%>",
                                 L">>分表汇总<<:次数:<3>次,  时间:<60>毫秒, 平均时间:<20>毫秒, "
                                 L"总表百分比:<100.0%>",
                                 false},
                      RecordCase{"OtherRunsKeepTheLongest",
                                 {{30, false}, {10, false}, {20, false}},
                                 L"单次运行:最长时间<30>毫秒",
                                 L">>分表汇总<<:次数:<1>次,  时间:<30>毫秒, 平均时间:<30>毫秒, "
                                 L"总表百分比:<100.0%>",
                                 false},
                      RecordCase{"ShorterOtherRunAfterAddUp",
                                 {{60, true}, {50, false}},
                                 L"统计:累计次数:<1>次, 累计时间:<60>毫秒, 平均时间:<60>毫秒, "
                                 L"分表百分比:<100.0%>,总表百分比:<100.0%>",
                                 L">>分表汇总<<:次数:<1>次,  时间:<60>毫秒, 平均时间:<60>毫秒, "
                                 L"总表百分比:<100.0%>",
                                 true},
                      RecordCase{"AddUpRunAfterOtherKeepsFirstFlag",
                                 {{30, false}, {5, true}},
                                 L"单次运行:最长时间<35>毫秒",
                                 L">>分表汇总<<:次数:<2>次,  时间:<35>毫秒, 平均时间:<17>毫秒, "
                                 L"总表百分比:<100.0%>",
                                 true}),
    KxCaseName());

// The first CountTime files 7 ms. The second call still returns 1 but adds nothing, and neither
// does the destructor, so the later 100 ticks and the extra stops leave count 1 and time 7.
TEST_F(TimingRecordTest, TimerRecordsOnceUpToCountTime) {
    {
        CTiming timer(L"Fun", true, L"T");
        s_tick += 7;
        EXPECT_EQ(timer.CountTime(), 1);
        s_tick += 100;
        EXPECT_EQ(timer.CountTime(), 1);
    }
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3],
              L"统计:累计次数:<1>次, 累计时间:<7>毫秒, 平均时间:<7>毫秒, "
              L"分表百分比:<100.0%>,总表百分比:<100.0%>");
}

TEST_F(TimingRecordTest, DurationSurvivesTickWrapAround) {
    // Starts 16 ticks before the 32-bit counter wraps and stops 16 after it. Unsigned subtraction
    // gives 0x10 - 0xFFFFFFF0 = 0x20, which is 32 ms; a signed or wider difference would not.
    s_tick = 0xFFFFFFF0u;
    {
        CTiming timer(L"Fun", false, L"T");
        s_tick = 0x00000010u;
    }
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3], L"单次运行:最长时间<32>毫秒");
}

TEST_F(TimingRecordTest, EmptyNamesRecordNothing) {
    Run(L"", 5);
    Run(L"Fun", 5, true, L"");
    EXPECT_EQ(Entries().size(), 2u);  // heading and overall summary only
    // A refused name is visible to a direct caller as 0, whereas a timer shows it only by the
    // missing record.
    EXPECT_EQ(KxRecordProbe::AddRecord(L"", L"Fun", 1, true, false), 0);
    EXPECT_EQ(KxRecordProbe::AddRecord(L"T", L"", 1, true, false), 0);
}

// The result says that the run was recorded, not how: creating a table, creating a record and
// updating one all give 1.
TEST_F(TimingRecordTest, AddRecordReportsEveryRecordedRun) {
    EXPECT_EQ(KxRecordProbe::AddRecord(L"T", L"A", 1, true, false), 1);  // new table
    EXPECT_EQ(KxRecordProbe::AddRecord(L"T", L"B", 1, true, false), 1);  // new record
    EXPECT_EQ(KxRecordProbe::AddRecord(L"T", L"B", 1, true, false), 1);  // update
}

// The setters change the timer and not the tables. Table and flag are read when the timer stops,
// so First is never created and the seven entries belong to Second alone.
TEST_F(TimingRecordTest, SetBelongAndSetAddUpApplyWhenTheTimerStops) {
    {
        CTiming timer(L"Fun", true, L"First");
        timer.SetBelong(L"Second");
        timer.SetAddUp(false);
        s_tick += 9;
    }
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[1], L"<<分表>>:Second");
    EXPECT_EQ(entries[3], L"单次运行:最长时间<9>毫秒");
}

// The copy takes over the start tick of the original instead of starting afresh. Both end with the
// block, 10 ticks after that start, which gives 2 runs and 20 ms; a copy started at its own
// construction would have added only 6 ms.
TEST_F(TimingRecordTest, CopyOfARunningTimerRecordsOnItsOwn) {
    {
        CTiming timer(L"Fun", true, L"T");
        s_tick += 4;
        CTiming copy(timer);
        s_tick += 6;
    }
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3],
              L"统计:累计次数:<2>次, 累计时间:<20>毫秒, 平均时间:<10>毫秒, "
              L"分表百分比:<100.0%>,总表百分比:<100.0%>");
}

TEST_F(TimingRecordTest, TimerBuiltWithModeOffStaysInert) {
    StartTracker(false);
    // Reset after the tracker is replaced, so that the count covers the timer's reads alone.
    s_tickReads = 0;
    {
        CTiming timer(L"Fun", true, L"T");
        s_tick += 5;
        // An inert timer reports success as well, so callers cannot tell from the result that
        // nothing was recorded.
        EXPECT_EQ(timer.CountTime(), 1);
    }
    EXPECT_EQ(s_tickReads, 0);
    {
        CTiming timer(L"Fun", true, L"T");
        StartTracker(true);  // the mode comes on while the timer exists
        s_tick += 5;
    }
    // The mode is taken when the timer is built: the second timer ends with the mode on and still
    // leaves just the heading and the overall summary.
    EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(TimingRecordTest, RecordsReachTheTablesNamedByTheCallersStrings) {
    // Timers given the same CString objects run after run, spread over many tables.
    std::vector<CString> tables, functions;
    for (int i = 0; i < 10; ++i) {
        CString name;
        // The zero padding makes name order equal to index order, which the index arithmetic on
        // the entries below relies on.
        name.Format(L"Table%02d", i);
        tables.push_back(name);
    }
    for (int i = 0; i < 50; ++i) {
        CString name;
        name.Format(L"Fun%02d", i);
        functions.push_back(name);
    }
    for (int round = 0; round < 3; ++round) {
        for (const CString& table : tables) {
            for (const CString& fun : functions) {
                Run(fun, 2, true, table);
            }
        }
        CRecord::ClearTable(tables[3]);  // the cleared table starts again with the next round
    }
    // Table 3 was also cleared after the last round and is empty here. This loop gives it 50 runs
    // of 2 ms, against 150 runs in each of the other nine tables.
    for (const CString& fun : functions) {
        Run(fun, 2, true, tables[3]);
    }
    std::vector<std::wstring> entries = Entries();
    // Per table: table line, two entries per function, summary, separator.
    ASSERT_EQ(entries.size(), 2u + 10u * (3u + 2u * 50u));
    // The overall time is 9 * 300 + 100 = 2800 ms, so this table's share is 100 / 2800 = 3.6% and
    // that of the others 300 / 2800 = 10.7%.
    std::wstring third =
        L">>分表汇总<<:次数:<50>次,  时间:<100>毫秒, 平均时间:<2>毫秒, "
        L"总表百分比:<3.6%>";
    std::wstring other =
        L">>分表汇总<<:次数:<150>次,  时间:<300>毫秒, 平均时间:<2>毫秒, "
        L"总表百分比:<10.7%>";
    for (int i = 0; i < 10; ++i) {
        // A table takes 1 + 2 * 50 + 1 + 1 = 103 entries, and its summary is at offset 101. The
        // leading 1 skips the heading, so table 3 has its summary at 1 + 309 + 101 = 411.
        EXPECT_EQ(entries[1 + i * 103 + 101], i == 3 ? third : other) << i;
    }
    EXPECT_EQ(entries.back(), L">>总表汇总<<:次数:<1400>次,时间:<2800>毫秒, 平均时间:<2>毫秒");
}

// Names that differ only in case are separate tables. They sort by character code, with a name
// before any longer one it begins: ab comes before abc, although it was added last.
TEST_F(TimingRecordTest, TableNamesOrderCapitalsFirst) {
    Run(L"f", 1, true, L"abc");
    Run(L"f", 1, true, L"ABC");
    Run(L"f", 1, true, L"Abc");
    Run(L"f", 1, true, L"ab");
    std::vector<std::wstring> tables;
    for (const std::wstring& entry : Entries()) {
        if (entry.find(L"<<分表>>:") == 0) {
            // The prefix is 7 wide characters long, so the rest is the bare table name.
            tables.push_back(entry.substr(7));
        }
    }
    EXPECT_EQ(tables, (std::vector<std::wstring>{L"ABC", L"Abc", L"ab", L"abc"}));
}

// Clearing a name that has no table, or clearing when there are no tables, changes nothing. Each
// table here holds one function and so accounts for five entries.
TEST_F(TimingRecordTest, ClearTableAndClearAll) {
    Run(L"f", 1, true, L"A");
    Run(L"f", 1, true, L"B");
    CRecord::ClearTable(L"Missing");
    EXPECT_EQ(Entries().size(), 2u + 2u * 5u);
    CRecord::ClearTable(L"A");
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 2u + 5u);
    EXPECT_EQ(entries[1], L"<<分表>>:B");
    CRecord::ClearAll();
    EXPECT_EQ(Entries().size(), 2u);
    CRecord::ClearAll();
    EXPECT_EQ(Entries().size(), 2u);
}

// ---- sums

CRecord::FunInfo_T Info(DWORD count, DWORD time, bool addUp, bool total) {
    return CRecord::FunInfo_T{count, time, addUp, total};
}

// A total timer replaces the table's time but stays out of count and average. In the first case
// the count is 2 + 1 = 3, the average (40 + 20) / 3 = 20 and the time 100. With totals only, the
// count is 0 and the average is 0 instead of a division by zero.
TEST_F(TimingRecordTest, TableSumTakesTheTotalTimersTime) {
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, CRecord::FunInfo_T>> records;
        DWORD count, time, average;  // the average is that of the records other than totals
    };
    const Case cases[] = {
        {"total and others",
         {{L"Total", Info(1, 100, true, true)},
          {L"A", Info(2, 40, true, false)},
          {L"B", Info(1, 20, true, false)}},
         3,
         100,
         20},
        // Of several total timers, the last in name order gives the time.
        {"totals only",
         {{L"B", Info(1, 70, true, true)}, {L"A", Info(1, 30, true, true)}},
         0,
         70,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecord::FunTable_T table;
        for (const auto& record : c.records) {
            table[record.first] = record.second;
        }
        // Starting from 9 shows that the outputs are overwritten, not added to.
        DWORD count = 9, time = 9, average = 9;
        KxRecordProbe::CountTable(table, count, time, average);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(average, c.average);
    }
}

TEST_F(TimingRecordTest, AllTablesSum) {
    CRecord::AllTable_T all;
    DWORD count = 9, time = 9, average = 9;
    KxRecordProbe::CountTable(all, count, time, average);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(time, 0u);
    EXPECT_EQ(average, 0u);
    // Longest-run records join the sums like add-up ones: 3 + 1 = 4 runs, 100 + 50 = 150 ms, and
    // 150 / 4 = 37.5 is cut to 37.
    all[L"X"][L"a"] = Info(3, 100, true, false);
    all[L"Y"][L"b"] = Info(1, 50, false, false);
    KxRecordProbe::CountTable(all, count, time, average);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(time, 150u);
    EXPECT_EQ(average, 37u);
}

// ---- heading

TEST_F(TimingRecordTest, HeadingCarriesTheLocalDateAndTime) {
    // The expected hour holds because the fixture fixes both the clock and the time zone; with the
    // machine's own zone it would vary.
    CString heading;
    ASSERT_EQ(CRecord::GetZbt(heading), 1);
    EXPECT_EQ(heading,
              CString(L'@', 58) + L" \r\n测试日期<年月日>:2021,03,07,时间<时分秒>:09,05,30");
}

}  // namespace

// ---- the one-line macro and the names it takes

namespace timing_test {

// Placed in a named namespace so that the recorded name has a qualifier to check. The macro's
// timer lasts until the function returns, so the ticks added after it are counted.
void TimedFunction() {
    KX_TIME_FUNCTION();
    KxTimingTestEnv::s_tick += 3;
}

struct CWidget {
    void Draw() const {
        KX_TIME_FUNCTION_IN(L"Widgets");
        KxTimingTestEnv::s_tick += 4;
    }
};

}  // namespace timing_test

namespace {

// Widgets comes first because Latin letters sort before the Chinese name of the table used when
// the macro is given none. That table holds 2 * 3 = 6 of the 10 ms in all, hence 60.0%.
TEST_F(TimingRecordTest, MacroTimesTheEnclosingFunctionUnderItsName) {
    timing_test::TimedFunction();
    timing_test::TimedFunction();
    timing_test::CWidget().Draw();
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 2u + 5u + 5u);
    EXPECT_EQ(entries[1], L"<<分表>>:Widgets");
    EXPECT_EQ(entries[2], L"@函数@:timing_test::CWidget::Draw");
    EXPECT_EQ(entries[6], L"<<分表>>:全局统计");
    EXPECT_EQ(entries[7], L"@函数@:timing_test::TimedFunction");
    EXPECT_EQ(entries[8],
              L"统计:累计次数:<2>次, 累计时间:<6>毫秒, 平均时间:<3>毫秒, "
              L"分表百分比:<100.0%>,总表百分比:<60.0%>");
}

// Return type, parameter list and trailing qualifiers go, while class and namespace stay. The
// harder rows are those where a space or bracket belongs to the name or to a template argument, as
// in operator(), operator new or map<int, int>. Anonymous namespace parts are dropped, and text
// without a parameter list comes back whole.
TEST(TimingFunctionNameTest, TakesTheQualifiedNameOutOfTheSignature) {
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"void Foo()", L"Foo"},
        {"int CDocument::Save(const CString&) const", L"CDocument::Save"},
        {"CDocument::CDocument()", L"CDocument::CDocument"},
        {"virtual CDocument::~CDocument()", L"CDocument::~CDocument"},
        {"static const char* ns::CFoo::Name(int, char)", L"ns::CFoo::Name"},
        {"std::map<int, int> ns::CFoo::Get(int)", L"ns::CFoo::Get"},
        {"bool ns::Foo<T>::Bar(T) [with T = int]", L"ns::Foo<T>::Bar"},
        {"bool CFoo::operator()(int)", L"CFoo::operator()"},
        {"bool operator<(const A&, const A&)", L"operator<"},
        {"CFoo& CFoo::operator<<=(int)", L"CFoo::operator<<="},
        {"void* operator new(size_t)", L"operator new"},
        {"CFoo::operator int() const", L"CFoo::operator int"},
        {"void {anonymous}::Helper()", L"Helper"},
        {"int ns::{anonymous}::CFoo::Get()", L"ns::CFoo::Get"},
        {"main()::<lambda()>", L"main()::<lambda()>"},
        {"NoParameterList", L"NoParameterList"},
        {"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KxTiming::FunctionName(c.first), c.second) << c.first;
    }
    EXPECT_EQ(KxTiming::FunctionName(nullptr), L"");
}

}  // namespace
