#include "timing/Record.h"

#include <cstdint>
#include <ctime>
#include <unordered_map>

#include "common/KxInitOrder.h"
#include "platform/KxSystemInternal.h"

// Built before the module entry runs at load and destroyed after its leak report at unload.
CRecord::AllTable_T CRecord::s_AllTable KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING);

namespace {

// Records by the text buffers of their two names. Timers are usually given the same CString
// objects run after run, and their copies share the text of the table keys made from them.
// Names whose buffers are those of an indexed record's keys name that record: a key's buffer
// stays alive and unchanged while its record exists, and the index is emptied whenever records
// go. Any other pair of names takes the ordered search.
struct NameBuffers {
    const wchar_t* pszBelong;
    const wchar_t* pszFunName;

    bool operator==(const NameBuffers& other) const {
        return pszBelong == other.pszBelong && pszFunName == other.pszFunName;
    }
};

struct NameBuffersHash {
    size_t operator()(const NameBuffers& names) const {
        std::uintptr_t mixed =
            reinterpret_cast<std::uintptr_t>(names.pszBelong) * 0x9E3779B97F4A7C15u ^
            reinterpret_cast<std::uintptr_t>(names.pszFunName);
        return static_cast<size_t>(mixed ^ (mixed >> 29));
    }
};

std::unordered_map<NameBuffers, CRecord::FunInfo_T*, NameBuffersHash> g_recordIndex
    KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING);

CRecord::FunInfo_T* FindIndexed(const CString& strBelong, const CString& strFunName) {
    auto found = g_recordIndex.find(NameBuffers{strBelong, strFunName});
    return found != g_recordIndex.end() ? found->second : nullptr;
}

// The index only saves searches: a record that cannot be indexed is still recorded.
void Index(const CString& strBelong, const CString& strFunName, CRecord::FunInfo_T& info) {
    try {
        g_recordIndex.emplace(NameBuffers{strBelong, strFunName}, &info);
    } catch (...) {
    }
}

void ForgetIndex() {
    g_recordIndex.clear();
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

}  // namespace

int CRecord::AddRecord(const CString& strBelong, const CString& strFunName, DWORD dwTime,
                       bool bAddUp, bool bTotalFun) {
    try {
        if (strBelong.IsEmpty() || strFunName.IsEmpty()) {
            return 0;
        }
        if (FunInfo_T* indexed = FindIndexed(strBelong, strFunName)) {
            UpdateRecord(*indexed, strFunName, dwTime, bAddUp);
            return 1;
        }
        AllTable_T::iterator table = s_AllTable.lower_bound(strBelong);
        if (table == s_AllTable.end() || table->first != strBelong) {
            table = s_AllTable.emplace_hint(table, strBelong, FunTable_T());
        }
        FunTable_T& functions = table->second;
        FunTable_T::iterator record = functions.lower_bound(strFunName);
        if (record == functions.end() || record->first != strFunName) {
            try {
                record = functions.emplace_hint(record, strFunName,
                                                FunInfo_T{1, dwTime, bAddUp, bTotalFun});
            } catch (...) {
                // Every table holds at least one record: drop a table just made for this run.
                if (functions.empty()) {
                    s_AllTable.erase(table);
                }
                throw;
            }
        } else {
            UpdateRecord(record->second, strFunName, dwTime, bAddUp);
        }
        Index(table->first, record->first, record->second);
        return 1;
    } catch (...) {
        return 0;
    }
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
    if (s_AllTable.erase(strBelong) != 0) {
        ForgetIndex();
    }
}

void CRecord::ClearAll() {
    s_AllTable.clear();
    ForgetIndex();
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
