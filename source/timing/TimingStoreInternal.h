// Where timers record from any thread, and the lock under which the tables are read.
//
// Every thread has a cache of entries, one per pair of names it timed. A timer finds its entry
// when it starts (by the addresses of the names' texts; by the texts for names it has not seen
// in that form) and adds its run to it when it stops, under the entry's own spin lock: threads
// timing share nothing, whatever functions they time, and a timer may stop on any thread (its
// run then goes to the entry of the thread that started it). An entry keeps the runs since the
// tables last took them in, in a form that applies to a record exactly as the runs one by one
// would. Reports, clears and look-ups take the tables' lock and first gather every entry's runs
// into CRecord's tables (Gather), so what they see is whole and up to date.
//
// Entries and caches live until the library unloads: a timer holds its entry, so an entry must
// outlive any timer, and the cache of a thread that ends is handed to the next new thread. So
// the memory of the entries grows with the pairs of names each thread ever timed (a few hundred
// bytes each, the names' texts apart), not with the runs, and a clear does not give it back.
//
// Locks, in the order they are taken: the tables' lock (recursive; reports hold it while they
// write), the list of caches, a cache's list of entries (taken by its thread only to add one),
// an entry's spin lock (held for a few additions only). A timer takes only its entry's spin lock,
// and a thread's first timer the list of caches.
#pragma once

#include <mutex>

#include "../KxWindowsCompat.h"
#include "timing/Record.h"

// What the milliseconds of FunInfo_T leave out, per record.
struct KxRunExtra {
    unsigned long long nsTime;     // dwTime's rule applied to the runs' nanoseconds
    unsigned long long nsLongest;  // longest run of any kind, in ns
    DWORD dwLongest;               // longest run of any kind, in ms
};

// Raises the longest-run figures nsLongest and dwLongest to a run of nsRun ns and dwRun ms.
inline void KxRaiseLongest(unsigned long long& nsLongest, DWORD& dwLongest,
                           unsigned long long nsRun, DWORD dwRun) {
    if (nsRun > nsLongest) {
        nsLongest = nsRun;
    }
    if (dwRun > dwLongest) {
        dwLongest = dwRun;
    }
}

// What runs after a first one do to a record's time t: an add-up run of d makes it t + d,
// another one max(t, d); any sequence of them makes it max(t + nAdd, nFloor) (nFloor 0: no
// other run yet), which is what applying them in turn gives.
struct KxTimeForm {
    unsigned long long nAdd;
    unsigned long long nFloor;

    void AddUp(unsigned long long d) {
        nAdd += d;
        nFloor += nFloor != 0 ? d : 0;
    }
    void Other(unsigned long long d) {
        if (d > nFloor) {
            nFloor = d;
        }
    }
    unsigned long long Apply(unsigned long long t) const {
        t += nAdd;
        return t > nFloor ? t : nFloor;
    }
    // The runs of this form followed by those of later:
    // max(max(t + A1, B1) + A2, B2) = max(t + A1 + A2, B1 + A2, B2).
    void Then(const KxTimeForm& later) {
        AddUp(later.nAdd);
        Other(later.nFloor);
    }
};

// Runs of one function in one table since they were last gathered, as one change of its record:
// the first run makes or updates the record as a single run does, the later ones change its
// count by nAddUpRuns and its time as their KxTimeForm says.
struct KxPendingRuns {
    bool bAny;
    bool bFirstAddUp;
    bool bFirstTotal;
    DWORD dwFirst;                  // ms of the first run
    unsigned long long nsFirst;     // ns of the first run
    KxTimeForm msLater;             // the later runs, in ms
    KxTimeForm nsLater;             // the later runs, in ns
    unsigned long long nAddUpRuns;  // later add-up runs
    unsigned long long nOtherRuns;  // later other runs
    unsigned long long nsLongest;   // longest run, the first included
    DWORD dwLongest;
};

struct KxTimingEntry;

class KxTimingTables {
public:
    // The lock of CRecord's tables; recursive, so that a report's own steps may time or look.
    static std::recursive_mutex& Lock();

    // The entry of the current thread for these names, made when missing; null when a name is
    // empty or no memory is left (the caller then records by name).
    static KxTimingEntry* Entry(const CString& strBelong, const CString& strFunName) noexcept;
    // Adds one run to an entry; any thread.
    static void AddRun(KxTimingEntry* pEntry, DWORD dwTime, long long nNanoseconds, bool bAddUp,
                       bool bTotalFun) noexcept;
    // The table name and function name of an entry.
    static const CString& FunName(const KxTimingEntry* pEntry) noexcept;

    // With the lock held: takes every entry's runs into the tables. Runs of the table
    // pstrDropTable (every table when bDropAll) are dropped instead: they are being cleared.
    static void Gather(const CString* pstrDropTable = nullptr, bool bDropAll = false);

    // With the lock held: records one run straight into the tables; 1 when recorded, 0 when a
    // name is empty or no memory is left (the tables stay as they were).
    static int AddToTables(const CString& strBelong, const CString& strFunName, DWORD dwTime,
                           unsigned long long nsTime, bool bAddUp, bool bTotalFun);
    // With the lock held: applies the pending runs of one function to the tables; false when no
    // memory is left (the tables stay as they were and the runs stay pending).
    static bool ApplyRuns(const CString& strBelong, const CString& strFunName,
                          const KxPendingRuns& runs);
    // With the lock held: the nanosecond figures of a record (all zero if none).
    static KxRunExtra Extra(const CRecord::FunInfo_T& info);
    // With the lock held: forgets the figures of the records of a table about to go.
    static void ForgetExtras(const CRecord::FunTable_T& table) noexcept;
    static void ForgetAllExtras() noexcept;

    static CRecord::AllTable_T& Tables() { return CRecord::s_AllTable; }
};
