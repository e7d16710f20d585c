/// \file
/// CTiming: a scoped timer that adds the run time of a function to the statistics tables of
/// CRecord.
///
///   void CDocument::Save() {
///       KX_TIME_FUNCTION();                       // table "全局统计", name "CDocument::Save"
///       ...
///   }
///
///   CTiming timer(strName, true, strTable);       // or by hand, with names the caller keeps
///
/// A timer records only in record-memory mode (see CKXMemoryManager): a timer built while the
/// mode is off is inert and never records. Each run is measured in milliseconds (the tick count)
/// and in nanoseconds (KxPlatform::SetNanoClock). Timers may start and stop on any thread, and
/// concurrently with reports and clears; a timer object itself is used by one thread at a time.
#pragma once

#include "../memory/KXMemoryManager.h"
#include "../platform/KxExport.h"
#include "../platform/KxString.h"
#include "../platform/KxTypes.h"

struct KxTimingEntry;

class KXBASE_API CTiming {
public:
    /// "全局统计" (global statistics): the table of timers that name none.
    static const CString GLOBAL_TABLE;

    /// Starts timing strFunName for the table strBelong. bAddUp: runs are counted and summed (else
    /// only the longest run is kept); bTotalFun: this timer's time stands for its whole table.
    CTiming(const CString& strFunName, bool bAddUp = true, const CString& strBelong = GLOBAL_TABLE,
            bool bTotalFun = false);
    /// Copies the running state too: the copy records on its own when it stops.
    CTiming(const CTiming& other) = default;
    CTiming& operator=(const CTiming& other) = default;
    /// Stops the timer (CountTime) when record-memory mode is on.
    virtual ~CTiming();

    /// Stops the timer and records its run once; later calls record nothing. Returns 1.
    int CountTime();
    /// Change the add-up flag or the table; they take effect when the timer stops.
    void SetAddUp(bool bAddUp);
    void SetBelong(const CString& strBelong);

private:
    /// Finds where the run goes and reads the start time: the part of construction that a
    /// running timer needs and an inert one skips.
    void Start(const CString& strFunName, const CString& strBelong);
    /// Records the run straight into the tables by the two name fields.
    void RecordByName(kxbase::DWORD dwTime, long long nTime);

    int m_bStopped;           ///< 0 while running, 1 once stopped (or inert)
    CString m_strFunName;     ///< the record's name within its table
    kxbase::DWORD m_dwStart;  ///< tick count at construction, in ms
    kxbase::DWORD m_dwEnd;    ///< tick count when stopped, in ms
    bool m_bAddUp;            ///< accumulate runs rather than keep the longest
    bool m_bTotalFun;         ///< the total timer of its table
    CString m_strBelong;      ///< the table's name
    long long m_nStartNs;     ///< nanosecond clock at construction
    /// Where a running timer's run goes: its thread's entry for the two names, which keeps them
    /// (the two name fields then stay empty); null when the run goes by the names.
    KxTimingEntry* m_pEntry;
};

/// Construction and destruction are inline: with record-memory mode off a timer costs the mode
/// test and nothing else (it never touches its names).
inline CTiming::CTiming(const CString& strFunName, bool bAddUp, const CString& strBelong,
                        bool bTotalFun)
    : m_bStopped(1),
      m_dwStart(0),
      m_dwEnd(0),
      m_bAddUp(bAddUp),
      m_bTotalFun(bTotalFun),
      m_nStartNs(0),
      m_pEntry(nullptr) {
    if (CKXMemoryManager::Instance()->IsRecordMem() != 0) {
        Start(strFunName, strBelong);
    }
}

/// A stopped (or inert) timer has nothing left to record, so only a running one asks the tracker.
inline CTiming::~CTiming() {
    if (m_bStopped == 0 && CKXMemoryManager::Instance()->IsRecordMem() != 0) {
        CountTime();
    }
}

namespace KxTiming {

/// The qualified name of a function ("CDocument::Save", "Save") from the compiler's full
/// signature text (__PRETTY_FUNCTION__); the text itself when it cannot be taken apart.
KXBASE_API CString FunctionName(const char* prettyFunction);

}  // namespace KxTiming

#define KX_TIMING_CONCAT_(a, b) a##b
#define KX_TIMING_NAME_(base, line) KX_TIMING_CONCAT_(base, line)

/// Times the enclosing function under its own name in the table "全局统计"; the name is made once.
#define KX_TIME_FUNCTION() KX_TIME_FUNCTION_IN(CTiming::GLOBAL_TABLE)

/// The same in the table strTable: a CString the caller keeps (a wide text works too, but makes a
/// CString at every run).
#define KX_TIME_FUNCTION_IN(strTable)                                                           \
    static const CString KX_TIMING_NAME_(kxTimingName_, __LINE__) =                             \
        ::KxTiming::FunctionName(__PRETTY_FUNCTION__);                                          \
    CTiming KX_TIMING_NAME_(kxTimer_, __LINE__)(KX_TIMING_NAME_(kxTimingName_, __LINE__), true, \
                                                strTable)
