#include "timing/Record.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/KxInitOrder.h"
#include "platform/KxSystemInternal.h"
#include "timing/TextPairIndexInternal.h"
#include "timing/TimingStoreInternal.h"

// Built before the module entry runs at load and destroyed after its leak report at unload.
CRecord::AllTable_T CRecord::s_AllTable KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING);

namespace {

// A record's nanosecond figures, with the record they belong to.
struct RecordExtra {
    KxRunExtra run = {0, 0, 0};
    CRecord::FunInfo_T* pInfo = nullptr;
};

// Records by the texts of their two keys: only keys are indexed, keys are never empty, and the
// index is emptied whenever records go, so a pair found here names a record (and its figures,
// which stay in place while it exists) without looking at the texts. Any other pair of names
// takes the ordered search.
KxTextPairIndex<RecordExtra> g_recordIndex KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING);

// The index only saves searches: a record that cannot be indexed is still recorded.
void Index(const CString& strBelong, const CString& strFunName, RecordExtra& extra) {
    try {
        g_recordIndex.Insert(strBelong, strFunName, &extra);
    } catch (...) {
    }
}

// Runs of one function disagree on whether they take part in the accumulated statistics: the
// record keeps the flag of its first run, and the debugger output is told. The run stays
// recorded even when the warning cannot be made.
void WarnAddUpMismatch(const CString& strFunName) {
    try {
        OutputDebugStringW(CString(L"被测函数:") + strFunName + L"是否参与统计前后要求不一致!");
    } catch (...) {
    }
}

void UpdateRecord(CRecord::FunInfo_T& info, const CString& strFunName, DWORD dwTime, bool bAddUp) {
    if (bAddUp) {
        info.nCount += 1;
        info.dwTime += dwTime;
    } else if (dwTime > info.dwTime) {
        info.dwTime = dwTime;
    }
    if (bAddUp != info.bAddUp) {
        WarnAddUpMismatch(strFunName);
    }
}

// Where a run is recorded: the stored table name and the record, and whether the record was
// made for this run.
struct RecordPlace {
    const CString* pTableName;
    CRecord::FunTable_T::iterator record;
    bool bMade;
};

// The record of strFunName in the table strBelong of tables, made (with the table) for a first
// run.
RecordPlace FindOrAddRecord(CRecord::AllTable_T& tables, const CString& strBelong,
                            const CString& strFunName, const CRecord::FunInfo_T& first) {
    CRecord::AllTable_T::iterator table = tables.lower_bound(strBelong);
    if (table == tables.end() || table->first != strBelong) {
        table = tables.emplace_hint(table, strBelong, CRecord::FunTable_T());
    }
    CRecord::FunTable_T& functions = table->second;
    CRecord::FunTable_T::iterator record = functions.lower_bound(strFunName);
    if (record != functions.end() && record->first == strFunName) {
        return {&table->first, record, false};
    }
    try {
        return {&table->first, functions.emplace_hint(record, strFunName, first), true};
    } catch (...) {
        // Every table holds at least one record: drop a table just made for this run.
        if (functions.empty()) {
            tables.erase(table);
        }
        throw;
    }
}

}  // namespace

int CRecord::AddRecord(const CString& strBelong, const CString& strFunName, DWORD dwTime,
                       bool bAddUp, bool bTotalFun) {
    try {
        std::lock_guard<std::recursive_mutex> lock(KxTimingTables::Lock());
        return KxTimingTables::AddToTables(strBelong, strFunName, dwTime,
                                           static_cast<unsigned long long>(dwTime) * 1000000u,
                                           bAddUp, bTotalFun);
    } catch (...) {
        return 0;
    }
}

namespace {

std::unordered_map<const CRecord::FunInfo_T*, RecordExtra> g_extras
    KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING);

void RaiseLongest(KxRunExtra& extra, unsigned long long nsTime, DWORD dwTime) {
    KxRaiseLongest(extra.nsLongest, extra.dwLongest, nsTime, dwTime);
}

// The nanosecond analogue of UpdateRecord's time.
void UpdateTime(unsigned long long& nsTime, unsigned long long nsRun, bool bAddUp) {
    if (bAddUp) {
        nsTime += nsRun;
    } else if (nsRun > nsTime) {
        nsTime = nsRun;
    }
}

// The record where runs go, made for a first run, with room for its nanosecond figures. On a
// failure the tables are left as they were.
struct PlacedRecord {
    CRecord::FunInfo_T* pInfo;
    KxRunExtra* pExtra;
    bool bMade;
};

PlacedRecord PlaceRecord(CRecord::AllTable_T& tables, const CString& strBelong,
                         const CString& strFunName, const CRecord::FunInfo_T& first) {
    const RecordPlace place = FindOrAddRecord(tables, strBelong, strFunName, first);
    CRecord::FunInfo_T& info = place.record->second;
    try {
        RecordExtra& extra = g_extras[&info];
        extra.pInfo = &info;
        Index(*place.pTableName, place.record->first, extra);
        return {&info, &extra.run, place.bMade};
    } catch (...) {
        if (place.bMade) {
            CRecord::AllTable_T::iterator table = tables.find(strBelong);
            table->second.erase(place.record);
            if (table->second.empty()) {
                tables.erase(table);
            }
        }
        throw;
    }
}

}  // namespace

int KxTimingTables::AddToTables(const CString& strBelong, const CString& strFunName, DWORD dwTime,
                                unsigned long long nsTime, bool bAddUp, bool bTotalFun) {
    try {
        if (RecordExtra* indexed = g_recordIndex.Find(strBelong, strFunName)) {
            UpdateRecord(*indexed->pInfo, strFunName, dwTime, bAddUp);
            UpdateTime(indexed->run.nsTime, nsTime, bAddUp);
            RaiseLongest(indexed->run, nsTime, dwTime);
            return 1;
        }
        if (strBelong.IsEmpty() || strFunName.IsEmpty()) {
            return 0;
        }
        PlacedRecord placed = PlaceRecord(Tables(), strBelong, strFunName,
                                          CRecord::FunInfo_T{1, dwTime, bAddUp, bTotalFun});
        if (placed.bMade) {
            placed.pExtra->nsTime = nsTime;
        } else {
            UpdateRecord(*placed.pInfo, strFunName, dwTime, bAddUp);
            UpdateTime(placed.pExtra->nsTime, nsTime, bAddUp);
        }
        RaiseLongest(*placed.pExtra, nsTime, dwTime);
        return 1;
    } catch (...) {
        return 0;
    }
}

bool KxTimingTables::ApplyRuns(const CString& strBelong, const CString& strFunName,
                               const KxPendingRuns& runs) {
    try {
        PlacedRecord placed =
            PlaceRecord(Tables(), strBelong, strFunName,
                        CRecord::FunInfo_T{1, runs.dwFirst, runs.bFirstAddUp, runs.bFirstTotal});
        CRecord::FunInfo_T& info = *placed.pInfo;
        KxRunExtra& extra = *placed.pExtra;
        if (placed.bMade) {
            extra.nsTime = runs.nsFirst;
        } else {
            UpdateRecord(info, strFunName, runs.dwFirst, runs.bFirstAddUp);
            UpdateTime(extra.nsTime, runs.nsFirst, runs.bFirstAddUp);
        }
        // Kept to 32 bits as the runs one by one would keep it (exactly so unless the sum passes
        // 2^32 ms between two runs without the add-up flag).
        info.nCount += static_cast<DWORD>(runs.nAddUpRuns);
        info.dwTime = static_cast<DWORD>(runs.msLater.Apply(info.dwTime));
        extra.nsTime = runs.nsLater.Apply(extra.nsTime);
        RaiseLongest(extra, runs.nsLongest, runs.dwLongest);
        unsigned long long mismatches = info.bAddUp ? runs.nOtherRuns : runs.nAddUpRuns;
        for (unsigned long long warning = 0; warning < mismatches; ++warning) {
            WarnAddUpMismatch(strFunName);
        }
        return true;
    } catch (...) {
        return false;
    }
}

KxRunExtra KxTimingTables::Extra(const CRecord::FunInfo_T& info) {
    auto found = g_extras.find(&info);
    return found != g_extras.end() ? found->second.run : KxRunExtra{0, 0, 0};
}

void KxTimingTables::ForgetExtras(const CRecord::FunTable_T& table) noexcept {
    for (const CRecord::FunTable_T::value_type& record : table) {
        g_extras.erase(&record.second);
    }
}

void KxTimingTables::ForgetAllExtras() noexcept {
    g_extras.clear();
}

void CRecord::CountTable(FunTable_T& table, DWORD& nCount, DWORD& dwTime, DWORD& dwAverage) {
    nCount = 0;
    dwTime = 0;
    dwAverage = 0;
    bool hasTotal = false;
    DWORD dwTotal = 0;
    for (const FunTable_T::value_type& entry : table) {
        const FunInfo_T& info = entry.second;
        if (info.bTotalFun) {
            hasTotal = true;
            dwTotal = info.dwTime;
        } else {
            nCount += info.nCount;
            dwTime += info.dwTime;
        }
    }
    if (nCount != 0) {
        dwAverage = dwTime / nCount;
    }
    // The average stays that of the other records; the total timer stands for the table's time.
    if (hasTotal) {
        dwTime = dwTotal;
    }
}

void CRecord::CountTable(AllTable_T& tables, DWORD& nCount, DWORD& dwTime, DWORD& dwAverage) {
    nCount = 0;
    dwTime = 0;
    dwAverage = 0;
    for (AllTable_T::value_type& entry : tables) {
        DWORD tableCount = 0;
        DWORD tableTime = 0;
        DWORD tableAverage = 0;
        CountTable(entry.second, tableCount, tableTime, tableAverage);
        nCount += tableCount;
        dwTime += tableTime;
    }
    if (nCount != 0) {
        dwAverage = dwTime / nCount;
    }
}

void CRecord::ClearTable(const CString& strBelong) {
    std::lock_guard<std::recursive_mutex> lock(KxTimingTables::Lock());
    KxTimingTables::Gather(&strBelong);
    AllTable_T::iterator table = s_AllTable.find(strBelong);
    if (table != s_AllTable.end()) {
        KxTimingTables::ForgetExtras(table->second);
        s_AllTable.erase(table);
        g_recordIndex.Clear();
    }
}

void CRecord::ClearAll() {
    std::lock_guard<std::recursive_mutex> lock(KxTimingTables::Lock());
    KxTimingTables::Gather(nullptr, true);
    s_AllTable.clear();
    KxTimingTables::ForgetAllExtras();
    g_recordIndex.Clear();
}

int CRecord::GetZbt(CString& strZbt) {
    try {
        CString strDate;
        struct tm local = {};
        __time64_t now = _time64(nullptr);
        if (_localtime64_s(&local, &now) == 0) {
            strDate.Format(L"测试日期<年月日>:%04d,%02d,%02d,时间<时分秒>:%02d,%02d,%02d",
                           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec);
        }
        strZbt = CString(L'@', 58) + L" \r\n" + strDate;
        return 1;
    } catch (...) {
        return 0;
    }
}
