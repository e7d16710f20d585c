// The report file: whole reports byte by byte, shares, replace and append modes, failures.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/KxTimingTestEnv.h"

namespace {

// Fills the tables with timed runs, prints them through COutPutMessage and compares the resulting
// file with text assembled from Entry, Separator and Heading. Each entry carries a line break
// before and after it, so whole reports can be written as plain concatenations in which neighbours
// are parted by an empty line. A result of 0 from Print stands for lost entries, and the recorded
// shell opens tell whether the report was shown. Cases about the figures alone read the entries
// from memory instead.
class TimingReportTest : public KxTimingTestEnv {
protected:
    // Uses a new report object per call, so two calls have only the tables, the settings and the
    // file in common.
    int Print() {
        COutPutMessage report;
        return report.PrintRecord();
    }
    std::string Report() const { return ReadFile(ReportPath()); }

    // One entry as the file holds it.
    static std::string Entry(const std::string& text) { return "\r\n" + text + "\r\n"; }
    static std::string Separator() { return Entry(std::string(58, '=')); }
};

// With no runs the average is given as 0 instead of dividing by a count of 0, and the report is
// still written and shown once.
TEST_F(TimingReportTest, EmptyTablesGiveHeadingAndZeroSummary) {
    EXPECT_EQ(Print(), 1);
    EXPECT_EQ(Report(),
              Entry(Heading()) + Entry(">>总表汇总<<:次数:<0>次,时间:<0>毫秒, 平均时间:<0>毫秒"));
    ASSERT_EQ(ShellOpens().size(), 1u);
    EXPECT_NE(ShellOpens()[0].find(L"timing.log"), std::wstring::npos);
}

TEST_F(TimingReportTest, WholeReportOfOneTable) {
    Run(L"Load", 10);
    Run(L"Load", 20);
    Run(L"Load", 30);
    EXPECT_EQ(Print(), 1);
    EXPECT_EQ(Report(), Entry(Heading()) + Entry("<<分表>>:T") + Entry("@函数@:Load") +
                            Entry("统计:累计次数:<3>次, 累计时间:<60>毫秒, 平均时间:<20>毫秒, "
                                  "分表百分比:<100.0%>,总表百分比:<100.0%>") +
                            Entry(">>分表汇总<<:次数:<3>次,  时间:<60>毫秒, 平均时间:<20>毫秒, "
                                  "总表百分比:<100.0%>") +
                            Separator() +
                            Entry(">>总表汇总<<:次数:<3>次,时间:<60>毫秒, 平均时间:<20>毫秒"));
}

// Whole supplies the 100 ms of table T but is left out of its count and average: A and B give 3
// runs and 60 / 3 = 20 ms. The overall time is 100 + 30 = 130 ms over 3 + 1 = 4 runs, average 32.
// Table shares divide by 100 and overall shares by 130, so A gets 40.0% and 40 / 130 = 30.8%.
// Peak, a longest run, prints no shares of its own.
TEST_F(TimingReportTest, TableWithTotalTimerAndLongestRun) {
    Run(L"Whole", 100, true, L"T", true);
    Run(L"A", 20);
    Run(L"A", 20);
    Run(L"B", 20);
    Run(L"Peak", 30, false, L"U");
    EXPECT_EQ(Print(), 1);
    EXPECT_EQ(Report(), Entry(Heading()) + Entry("<<分表>>:T") + Entry("@函数@:A") +
                            Entry("统计:累计次数:<2>次, 累计时间:<40>毫秒, 平均时间:<20>毫秒, "
                                  "分表百分比:<40.0%>,总表百分比:<30.8%>") +
                            Entry("@函数@:B") +
                            Entry("统计:累计次数:<1>次, 累计时间:<20>毫秒, 平均时间:<20>毫秒, "
                                  "分表百分比:<20.0%>,总表百分比:<15.4%>") +
                            Entry("@当前表时间统计总函数@:Whole") +
                            Entry("统计:累计次数:<1>次, 累计时间:<100>毫秒, 平均时间:<100>毫秒, "
                                  "分表百分比:<100.0%>,总表百分比:<76.9%>") +
                            Entry(">>分表汇总<<:次数:<3>次,  时间:<100>毫秒, 平均时间:<20>毫秒, "
                                  "总表百分比:<76.9%>") +
                            Separator() + Entry("<<分表>>:U") + Entry("@函数@:Peak") +
                            Entry("单次运行:最长时间<30>毫秒") +
                            Entry(">>分表汇总<<:次数:<1>次,  时间:<30>毫秒, 平均时间:<30>毫秒, "
                                  "总表百分比:<23.1%>") +
                            Separator() +
                            Entry(">>总表汇总<<:次数:<4>次,时间:<130>毫秒, 平均时间:<32>毫秒"));
}

// Of 3 ms in all, 2 / 3 is 66.67% and must print as 66.7; cutting off the digits would give 66.6.
// The second function adds two entries to the usual seven.
TEST_F(TimingReportTest, SharesRoundToOneDecimal) {
    Run(L"One", 1);
    Run(L"Two", 2);
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[3],
              L"统计:累计次数:<1>次, 累计时间:<1>毫秒, 平均时间:<1>毫秒, "
              L"分表百分比:<33.3%>,总表百分比:<33.3%>");
    EXPECT_EQ(entries[5],
              L"统计:累计次数:<1>次, 累计时间:<2>毫秒, 平均时间:<2>毫秒, "
              L"分表百分比:<66.7%>,总表百分比:<66.7%>");
}

// The run counts although its time is 0. Both share divisors are then 0 too, and the shares come
// out as 0.0 instead of an invalid number.
TEST_F(TimingReportTest, ZeroTimesGiveZeroShares) {
    Run(L"Quick", 0);
    std::vector<std::wstring> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3],
              L"统计:累计次数:<1>次, 累计时间:<0>毫秒, 平均时间:<0>毫秒, "
              L"分表百分比:<0.0%>,总表百分比:<0.0%>");
    EXPECT_EQ(entries[4],
              L">>分表汇总<<:次数:<1>次,  时间:<0>毫秒, 平均时间:<0>毫秒, "
              L"总表百分比:<0.0%>");
}

TEST_F(TimingReportTest, ReplaceModeStartsANewFile) {
    WriteFile(ReportPath(), "old report");
    EXPECT_EQ(Print(), 1);
    std::string report = Report();
    EXPECT_EQ(report.find("old report"), std::string::npos);
    // The new report starts at the first byte with the line break that opens its heading entry.
    EXPECT_EQ(report.compare(0, 2, "\r\n"), 0);
}

TEST_F(TimingReportTest, SuperadditionModeAppendsReports) {
    ASSERT_NE(CTimingSet::Instance()->SetSuperadditionMode(1), 0);
    WriteFile(ReportPath(), "old report");
    Run(L"Load", 5);
    EXPECT_EQ(Print(), 1);
    std::string first = Report();
    EXPECT_EQ(first.compare(0, 10, "old report"), 0);
    EXPECT_EQ(Print(), 1);
    std::string second = Report();
    // The old text is 10 bytes long. With a report of r bytes the first size is 10 + r and the
    // second 10 + 2r, which is twice the first less 10.
    ASSERT_EQ(second.size(), 2 * first.size() - 10);
    // The last entry of one report and the heading of the next are parted by one empty line.
    EXPECT_EQ(second.substr(first.size()), first.substr(10));
    EXPECT_EQ(second.substr(first.size() - 2, 6), "\r\n\r\n@@");
}

TEST_F(TimingReportTest, UnwritableReportLosesEntriesAndSaysSo) {
    Run(L"Load", 5);
    // A folder in place of the report file: it can neither be deleted nor opened as a file.
    ASSERT_EQ(mkdir(ReportPath().c_str(), 0700), 0);
    EXPECT_EQ(Print(), 0);
    EXPECT_EQ(ShellOpens().size(), 1u);  // shown all the same
}

TEST_F(TimingReportTest, FailedWritesLoseEntriesAndSaySo) {
    // A full disk: every write to the report fails after the open succeeded.
    ASSERT_NE(CTimingSet::Instance()->SetSuperadditionMode(1), 0);  // keep the link
    ASSERT_EQ(symlink("/dev/full", ReportPath().c_str()), 0);
    Run(L"Load", 5);
    EXPECT_EQ(Print(), 0);
    EXPECT_EQ(ShellOpens().size(), 1u);
}

// The two files can be equal byte for byte only because printing does not touch the tables and the
// fixed clock gives both headings the same time.
TEST_F(TimingReportTest, ReportLeavesTheStatisticsAsTheyAre) {
    Run(L"Load", 5);
    EXPECT_EQ(Print(), 1);
    std::string first = Report();
    EXPECT_EQ(Print(), 1);
    EXPECT_EQ(Report(), first);
}

// Clearing, adding lines and showing all go through the overridable methods, so a derived class
// can redirect the whole report and no file appears on disk.
TEST_F(TimingReportTest, DerivedReportReceivesEveryStep) {
    Run(L"Load", 5);
    KxReportCollector report;
    EXPECT_EQ(report.PrintRecord(), 1);
    EXPECT_EQ(report.cleared, 1);
    EXPECT_EQ(report.shown, 1);
    EXPECT_EQ(report.entries.size(), 7u);
    EXPECT_FALSE(FileExists(ReportPath()));
}

TEST_F(TimingReportTest, ReportFollowsTheNarrowCodePage) {
    // Set before printing, since the text is converted as the report is written. The ASCII marks
    // around the two Chinese characters keep their bytes, so the search below fails if the page
    // was ignored.
    ASSERT_NE(KxPlatform::SetNarrowCodePage("GBK"), "");
    Run(L"Load", 5);
    EXPECT_EQ(Print(), 1);
    std::string report = Report();
    // "分表" in GBK.
    EXPECT_NE(report.find("<<\xB7\xD6\xB1\xED>>:T"), std::string::npos);
}

}  // namespace
