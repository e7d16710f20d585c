/*
 * Turns the timing tables into a text report, written entry by entry to a file that the shell then
 * opens. PrintRecord has pending runs gathered under the tables' lock, computes the overall sums
 * first because the first table's shares already need them, and then walks the tables. The local
 * functions only format figures passed to them; AddOneLine appends the result. The JSON and HTML
 * forms come from KxWriteTimingView instead.
 */
#include "timing/OutPutMessage.h"

#include <mutex>

#include "common/KxAppendFileInternal.h"
#include "platform/KxSystemInternal.h"
#include "timing/Record.h"
#include "timing/TimingSet.h"
#include "timing/TimingStoreInternal.h"
#include "timing/TimingViewsInternal.h"

namespace {

// part / whole as a percentage; 0.0 for an empty whole.
double Share(DWORD part, DWORD whole) {
    // Dividing as doubles keeps the fraction: 25 of 200 gives 12.5, where DWORD division would
    // give 0.
    return whole != 0 ? static_cast<double>(part) / static_cast<double>(whole) * 100.0 : 0.0;
}

CString FunctionLine(const CString& strFunName, const CRecord::FunInfo_T& info) {
    return (info.bTotalFun ? L"@当前表时间统计总函数@:" : L"@函数@:") + strFunName;
}

// The statistics of an add-up record (nCount not 0) within a table of dwTableTime and a whole of
// dwAllTime ms.
CString StatisticsLine(const CRecord::FunInfo_T& info, DWORD dwTableTime, DWORD dwAllTime) {
    CString strLine;
    // The average is cut to whole milliseconds: 10 ms in 4 runs print as 2.
    strLine.Format(
        L"统计:累计次数:<%d>次, 累计时间:<%d>毫秒, 平均时间:<%d>毫秒, 分表百分比:<%.1f%s>,"
        L"总表百分比:<%.1f%s>",
        info.nCount, info.dwTime, info.dwTime / info.nCount, Share(info.dwTime, dwTableTime), L"%",
        Share(info.dwTime, dwAllTime), L"%");
    return strLine;
}

CString LongestRunLine(const CRecord::FunInfo_T& info) {
    CString strLine;
    strLine.Format(L"单次运行:最长时间<%d>毫秒", info.dwTime);
    return strLine;
}

// Time and average need not match: records of 3 runs in 30 ms and 1 run in 50 ms beside a total
// timer of 100 ms give 4 runs, 100 ms and an average of 80 / 4 = 20.
CString TableSummaryLine(DWORD nCount, DWORD dwTime, DWORD dwAverage, DWORD dwAllTime) {
    CString strLine;
    strLine.Format(
        L">>分表汇总<<:次数:<%d>次,  时间:<%d>毫秒, 平均时间:<%d>毫秒, 总表百分比:<%.1f%s>", nCount,
        dwTime, dwAverage, Share(dwTime, dwAllTime), L"%");
    return strLine;
}

// Here total timers do enter the average: the example table of TableSummaryLine, taken alone,
// gives 100 / 4 = 25.
CString AllSummaryLine(DWORD nCount, DWORD dwTime, DWORD dwAverage) {
    CString strLine;
    strLine.Format(L">>总表汇总<<:次数:<%d>次,时间:<%d>毫秒, 平均时间:<%d>毫秒", nCount, dwTime,
                   dwAverage);
    return strLine;
}

}  // namespace

COutPutMessage::COutPutMessage() {
    CreateDirectoryW(L"C:\\Temp\\", nullptr);
    m_strFilePath = L"C:\\Temp\\timing.log";
}

COutPutMessage::~COutPutMessage() {}

int COutPutMessage::PrintRecord() {
    try {
        if (CTimingSet::Instance()->IsSuperadditionMode() == 0) {
            Clear();
        }
        bool allWritten = true;
        auto write = [this, &allWritten](const CString& strEntry) {
            // AddOneLine stands left of && so that it runs even after an earlier entry failed.
            allWritten = AddOneLine(strEntry) != 0 && allWritten;
        };
        // The runs of every thread in, and the tables held still while they are written.
        std::lock_guard<std::recursive_mutex> lock(KxTimingTables::Lock());
        // The lock is recursive, so an overridden AddOneLine may call CRecord on this thread, but
        // removing tables there would invalidate the iterators of the loops below.
        KxTimingTables::Gather();
        CString strHeading;
        if (CRecord::GetZbt(strHeading) == 1) {
            write(strHeading);
        }
        DWORD nAllCount, dwAllTime, dwAllAverage;
        CRecord::CountTable(CRecord::s_AllTable, nAllCount, dwAllTime, dwAllAverage);
        for (CRecord::AllTable_T::value_type& table : CRecord::s_AllTable) {
            write(L"<<分表>>:" + table.first);
            DWORD nCount, dwTime, dwAverage;
            CRecord::CountTable(table.second, nCount, dwTime, dwAverage);
            for (const CRecord::FunTable_T::value_type& record : table.second) {
                const CRecord::FunInfo_T& info = record.second;
                write(FunctionLine(record.first, info));
                if (!info.bAddUp) {
                    write(LongestRunLine(info));
                } else if (info.nCount == 0) {
                    // Show is skipped too, and the entries written so far stay in the file.
                    return 0;  // the run count wrapped: no average can be given
                } else {
                    write(StatisticsLine(info, dwTime, dwAllTime));
                }
            }
            write(TableSummaryLine(nCount, dwTime, dwAverage, dwAllTime));
            write(CString(L'=', 58));
        }
        write(AllSummaryLine(nAllCount, dwAllTime, dwAllAverage));
        Show();
        return allWritten ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int COutPutMessage::PrintJson() {
    return KxWriteTimingView(L"C:\\Temp\\timing.json", false);
}

int COutPutMessage::PrintHtml(bool bShow) {
    const wchar_t* page = L"C:\\Temp\\timing.html";
    if (KxWriteTimingView(page, true) == 0) {
        return 0;
    }
    if (bShow) {
        ShellExecuteW(nullptr, L"open", page, nullptr, nullptr, SW_RESTORE);
    }
    return 1;
}

int COutPutMessage::Clear() {
    // The result is ignored because a missing file is as good as a deleted one.
    DeleteFileW(m_strFilePath);
    return 1;
}

// Exceptions become 0 here, so PrintRecord goes on to the next entry instead of ending in its own
// handler.
int COutPutMessage::AddOneLine(const CString& strLine) {
    try {
        // AppendFileContent of CR LF, the line, CR LF, without the joined text on the heap.
        return KxAppendToFile(m_strFilePath, L"\r\n", strLine, L"\r\n");
    } catch (...) {
        return 0;
    }
}

void COutPutMessage::Show() {
    ShellExecuteW(nullptr, L"open", m_strFilePath, nullptr, nullptr, SW_RESTORE);
}

// Unlike AddOneLine, this adds no CR LF around the text.
int COutPutMessage::AppendFileContent(const CString& strFile, const CString& strText) {
    try {
        return KxAppendToFile(strFile, strText);
    } catch (...) {
        return 0;  // no memory to convert the text: the entry is lost
    }
}
