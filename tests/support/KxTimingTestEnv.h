// Fixture of the timing tests: a private drive root, a fresh memory tracker (record-memory mode
// on unless a case asks otherwise), empty statistics tables, a tick counter the case moves by
// hand and a fixed calendar clock.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "KxWindowsCompat.h"
#include "memory/KXMemoryManager.h"
#include "platform/KxPlatform.h"
#include "support/KxTestEnv.h"
#include "timing/OutPutMessage.h"
#include "timing/Record.h"
#include "timing/Timing.h"
#include "timing/TimingSet.h"

// Reaches the protected statics of CRecord.
struct KxRecordProbe : CRecord {
    using CRecord::AddRecord;
    using CRecord::CountTable;
};

// A report that keeps its entries in memory instead of writing the file.
class KxReportCollector : public COutPutMessage {
public:
    std::vector<std::wstring> entries;
    int cleared = 0;
    int shown = 0;

protected:
    int Clear() override {
        ++cleared;
        return 1;
    }
    int AddOneLine(const CString& strLine) override {
        entries.emplace_back(strLine.GetString());
        return 1;
    }
    void Show() override { ++shown; }
};

class KxTimingTestEnv : public KxTestEnv {
public:
    // The tick counter the library reads, and how often it read it.
    static unsigned int s_tick;
    static int s_tickReads;

protected:
    // 7 March 2021, 09:05:30 UTC.
    static constexpr long long kClock = 1615107930;

    void SetUp() override {
        KxTestEnv::SetUp();
        setenv("TZ", "UTC0", 1);
        tzset();
        s_tick = 0;
        s_tickReads = 0;
        KxPlatform::SetTickCount(&Tick);
        KxPlatform::SetClock(&Clock);
        CRecord::ClearAll();
        CTimingSet::Release();
        StartTracker(true);
    }
    void TearDown() override {
        CRecord::ClearAll();
        CTimingSet::Release();
        CKXMemoryManager::Release();
        KxTestEnv::TearDown();
    }

    // A new tracker, in record-memory mode when recordMode is set.
    void StartTracker(bool recordMode) {
        if (recordMode) {
            WriteFile(HostPath("Temp/PrintMem.log"), "");
        } else {
            std::remove(HostPath("Temp/PrintMem.log").c_str());
        }
        CKXMemoryManager::Release();
        CKXMemoryManager::Instance();
    }

    // One run of fun in table that lasts ms on the tick counter.
    static void Run(const CString& fun, DWORD ms, bool addUp = true, const CString& table = L"T",
                    bool total = false) {
        CTiming timer(fun, addUp, table, total);
        s_tick += ms;
    }

    // The entries of a report of the current tables.
    static std::vector<std::wstring> Entries() {
        KxReportCollector report;
        report.PrintRecord();
        return report.entries;
    }

    std::string ReportPath() const { return HostPath("Temp/timing.log"); }
    std::string SettingsPath() const { return HostPath("TimingSet.ini"); }

    static std::string Heading() {
        return std::string(58, '@') + " \r\n测试日期<年月日>:2021,03,07,时间<时分秒>:09,05,30";
    }

private:
    static unsigned int Tick() {
        ++s_tickReads;
        return s_tick;
    }
    static long long Clock() { return kClock; }
};

inline unsigned int KxTimingTestEnv::s_tick = 0;
inline int KxTimingTestEnv::s_tickReads = 0;
