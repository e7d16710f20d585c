/// \file
/// CRecord: the process-wide statistics tables that timers (CTiming) fill and the report
/// (COutPutMessage) writes.
///
/// One table per table name, one record per function name within a table, both in ascending
/// ordinal order of the names (capital letters before small ones). Tables are only ever removed
/// whole. Timers add their runs from any thread to entries of their own thread, which reports,
/// clears and look-ups gather into the tables under one lock first (see TimingStoreInternal.h):
/// every operation here may run on any thread, concurrently with timers and with each other.
#pragma once

#include <map>

#include "../platform/KxExport.h"
#include "../platform/KxString.h"
#include "../platform/KxTypes.h"

class KXBASE_API CRecord {
    friend class CTiming;
    friend class COutPutMessage;
    friend class KxTimingTables;

public:
    /// The statistics of one function in one table.
    struct FunInfo_T {
        kxbase::DWORD nCount;  ///< runs counted: 1, plus 1 for each later add-up run
        /// add-up runs: the sum of their times; other runs: the longest, in ms
        kxbase::DWORD dwTime;
        bool bAddUp;     ///< add-up flag of the first run
        bool bTotalFun;  ///< total-timer flag of the first run
    };
    typedef std::map<CString, FunInfo_T> FunTable_T;   ///< function name -> statistics
    typedef std::map<CString, FunTable_T> AllTable_T;  ///< table name -> table

    CRecord& operator=(const CRecord&) { return *this; }

    /// Removes the table strBelong with all its records; an unknown name changes nothing.
    static void ClearTable(const CString& strBelong);
    /// Removes every table.
    static void ClearAll();
    /// The report heading: 58 '@', a blank, CR LF and the local date and time as
    /// "测试日期<年月日>:YYYY,MM,DD,时间<时分秒>:hh,mm,ss". Returns 1, or 0 on failure.
    static int GetZbt(CString& strZbt);

protected:
    CRecord() {}
    ~CRecord() {}

    /// Adds one run of dwTime ms of strFunName to the table strBelong, making the table or the
    /// record when missing. An add-up run is counted and summed, another one only raises the
    /// longest time; a record keeps the flags of its first run. Returns 1 when the run was
    /// recorded, 0 when a name is empty or the insertion failed (the tables stay as they were).
    static int AddRecord(const CString& strBelong, const CString& strFunName, kxbase::DWORD dwTime,
                         bool bAddUp, bool bTotalFun);
    /// Sums one table: the counts and times of its records except total timers; the average of
    /// those; then dwTime becomes the total timer's time when the table has one.
    static void CountTable(FunTable_T& table, kxbase::DWORD& nCount, kxbase::DWORD& dwTime,
                           kxbase::DWORD& dwAverage);
    /// Sums all tables: their counts and times (as above), and the average of those.
    static void CountTable(AllTable_T& tables, kxbase::DWORD& nCount, kxbase::DWORD& dwTime,
                           kxbase::DWORD& dwAverage);

private:
    static AllTable_T s_AllTable;
};
