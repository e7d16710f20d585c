#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/KxInitOrder.h"
#include "timing/TextPairIndexInternal.h"
#include "timing/TimingStoreInternal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_SPIN_PAUSE() _mm_pause()
#else
#define KX_SPIN_PAUSE() ((void)0)
#endif

// One function in one table as one thread's timers see it. Its names never change; its runs
// change under its spin lock. Aligned to a cache line so that threads timing different
// functions never write the same line.
struct alignas(64) KxTimingEntry {
    std::atomic<bool> busy{false};
    KxPendingRuns runs{};
    CString strBelong;
    CString strFunName;

    void Lock() noexcept {
        while (busy.exchange(true, std::memory_order_acquire)) {
            while (busy.load(std::memory_order_relaxed)) {
                KX_SPIN_PAUSE();
            }
        }
    }
    void Unlock() noexcept { busy.store(false, std::memory_order_release); }
};

namespace {

void AddRunTo(KxPendingRuns& runs, DWORD dwTime, unsigned long long nsTime, bool bAddUp,
              bool bTotalFun) {
    if (!runs.bAny) {
        runs.bAny = true;
        runs.bFirstAddUp = bAddUp;
        runs.bFirstTotal = bTotalFun;
        runs.dwFirst = dwTime;
        runs.nsFirst = nsTime;
    } else if (bAddUp) {
        runs.msLater.AddUp(dwTime);
        runs.nsLater.AddUp(nsTime);
        ++runs.nAddUpRuns;
    } else {
        runs.msLater.Other(dwTime);
        runs.nsLater.Other(nsTime);
        ++runs.nOtherRuns;
    }
    KxRaiseLongest(runs.nsLongest, runs.dwLongest, nsTime, dwTime);
}

// earlier becomes the runs of earlier followed by those of later.
void MergeLater(KxPendingRuns& earlier, const KxPendingRuns& later) {
    KxPendingRuns first{};
    AddRunTo(first, 0, 0, true, false);  // a stand-in first run, so that later's first is later
    AddRunTo(first, later.dwFirst, later.nsFirst, later.bFirstAddUp, later.bFirstTotal);
    earlier.msLater.Then(first.msLater);
    earlier.nsLater.Then(first.nsLater);
    earlier.msLater.Then(later.msLater);
    earlier.nsLater.Then(later.nsLater);
    earlier.nAddUpRuns += first.nAddUpRuns + later.nAddUpRuns;
    earlier.nOtherRuns += first.nOtherRuns + later.nOtherRuns;
    KxRaiseLongest(earlier.nsLongest, earlier.dwLongest, later.nsLongest, later.dwLongest);
}

// Makes room for one more element, growing geometrically, so that the push_back after it cannot
// throw.
template <class List>
void RoomForOneMore(List& list) {
    if (list.size() == list.capacity()) {
        list.reserve(list.empty() ? 16 : list.size() * 2);
    }
}

// The names of an entry, compared by their texts.
struct NamePair {
    CString strBelong;
    CString strFunName;
    bool operator==(const NamePair& other) const {
        return strBelong == other.strBelong && strFunName == other.strFunName;
    }
};

struct NamePairHash {
    size_t operator()(const NamePair& names) const noexcept {
        std::uint64_t hash = 1469598103934665603u;
        for (const CString* text : {&names.strBelong, &names.strFunName}) {
            for (const wchar_t* at = *text; *at != 0; ++at) {
                hash = (hash ^ static_cast<std::uint32_t>(*at)) * 1099511628211u;
            }
            hash = (hash ^ 0xFFFFu) * 1099511628211u;
        }
        return static_cast<size_t>(hash);
    }
};

// The entries of one thread. Only that thread looks entries up; the tables' gathering walks
// the list under m_listLock, which the owner takes only to add an entry. The lock is recursive
// and the walk goes by index: what a gathering shows (a warning to a debug-output hook) may
// time a function on the gathering thread and so add an entry to the list being walked.
struct ThreadCache {
    KxTextPairIndex<KxTimingEntry> byAddress;  // by the texts of the names the entry keeps
    std::unordered_map<NamePair, KxTimingEntry*, NamePairHash> byText;
    std::recursive_mutex m_listLock;
    std::vector<std::unique_ptr<KxTimingEntry>> entries;

    KxTimingEntry* FindByText(const CString& strBelong, const CString& strFunName) {
        auto found = byText.find(NamePair{strBelong, strFunName});
        return found != byText.end() ? found->second : nullptr;
    }

    // Throws std::bad_alloc, leaving the cache as it was.
    KxTimingEntry* Add(const CString& strBelong, const CString& strFunName) {
        std::unique_ptr<KxTimingEntry> made(new KxTimingEntry);
        made->strBelong = strBelong;
        made->strFunName = strFunName;
        KxTimingEntry* entry = made.get();
        {
            std::lock_guard<std::recursive_mutex> lock(m_listLock);
            RoomForOneMore(entries);
        }
        auto placed = byText.emplace(NamePair{strBelong, strFunName}, entry);
        try {
            byAddress.Insert(entry->strBelong, entry->strFunName, entry);
        } catch (...) {
            byText.erase(placed.first);
            throw;
        }
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        entries.push_back(std::move(made));  // room reserved: cannot throw
        return entry;
    }
};

// Every cache ever made, and those of ended threads waiting for a new one.
struct CacheRegistry {
    std::vector<ThreadCache*> all;
    std::vector<ThreadCache*> idle;
    pthread_key_t threadEnd{};
    bool keyMade = false;

    CacheRegistry() { keyMade = pthread_key_create(&threadEnd, &ThreadEnded) == 0; }
    ~CacheRegistry() {
        if (keyMade) {
            pthread_key_delete(threadEnd);
        }
        for (ThreadCache* cache : all) {
            delete cache;
        }
    }

    static void ThreadEnded(void* cache);
};

std::recursive_mutex g_tablesLock;
// The list of caches: taken after the tables' lock when both are needed, and alone by a thread's
// first timer, which so never waits for a report being written.
std::recursive_mutex g_registryLock;
CacheRegistry g_registry KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING);
thread_local ThreadCache* t_cache __attribute__((tls_model("initial-exec"))) = nullptr;

void CacheRegistry::ThreadEnded(void* cache) {
    t_cache = nullptr;  // a timer in a later thread-exit step takes another cache
    std::lock_guard<std::recursive_mutex> lock(g_registryLock);
    try {
        g_registry.idle.push_back(static_cast<ThreadCache*>(cache));
    } catch (...) {
        // No room in the list: the cache stays in use by no one, its entries still gathered.
    }
}

// The current thread's cache, taken from an ended thread or made; null when out of memory.
ThreadCache* ThisThreadCache() {
    if (t_cache != nullptr) {
        return t_cache;
    }
    if (!g_registry.keyMade) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(g_registryLock);
    ThreadCache* cache = nullptr;
    if (!g_registry.idle.empty()) {
        cache = g_registry.idle.back();
        g_registry.idle.pop_back();
    } else {
        RoomForOneMore(g_registry.all);
        cache = new ThreadCache;
        g_registry.all.push_back(cache);
    }
    pthread_setspecific(g_registry.threadEnd, cache);
    t_cache = cache;
    return cache;
}

}  // namespace

std::recursive_mutex& KxTimingTables::Lock() {
    return g_tablesLock;
}

KxTimingEntry* KxTimingTables::Entry(const CString& strBelong, const CString& strFunName) noexcept {
    try {
        ThreadCache* cache = ThisThreadCache();
        if (cache == nullptr) {
            return nullptr;
        }
        // Entries' names are never empty: a pair found by address needs no further look.
        if (KxTimingEntry* known = cache->byAddress.Find(strBelong, strFunName)) {
            return known;
        }
        if (strBelong.IsEmpty() || strFunName.IsEmpty()) {
            return nullptr;
        }
        KxTimingEntry* entry = cache->FindByText(strBelong, strFunName);
        return entry != nullptr ? entry : cache->Add(strBelong, strFunName);
    } catch (...) {
        return nullptr;
    }
}

void KxTimingTables::AddRun(KxTimingEntry* pEntry, DWORD dwTime, long long nNanoseconds,
                            bool bAddUp, bool bTotalFun) noexcept {
    unsigned long long nsTime =
        nNanoseconds > 0 ? static_cast<unsigned long long>(nNanoseconds) : 0;
    pEntry->Lock();
    AddRunTo(pEntry->runs, dwTime, nsTime, bAddUp, bTotalFun);
    pEntry->Unlock();
}

const CString& KxTimingTables::FunName(const KxTimingEntry* pEntry) noexcept {
    return pEntry->strFunName;
}

void KxTimingTables::Gather(const CString* pstrDropTable, bool bDropAll) {
    std::lock_guard<std::recursive_mutex> registry(g_registryLock);
    for (ThreadCache* cache : g_registry.all) {
        std::lock_guard<std::recursive_mutex> list(cache->m_listLock);
        for (size_t at = 0; at < cache->entries.size(); ++at) {
            KxTimingEntry* entry = cache->entries[at].get();
            entry->Lock();
            KxPendingRuns runs = entry->runs;
            entry->runs = KxPendingRuns{};
            entry->Unlock();
            if (!runs.bAny || bDropAll ||
                (pstrDropTable != nullptr && entry->strBelong == *pstrDropTable)) {
                continue;
            }
            if (!ApplyRuns(entry->strBelong, entry->strFunName, runs)) {
                // No memory for the record: the runs wait for the next gathering.
                entry->Lock();
                KxPendingRuns later = entry->runs;
                entry->runs = runs;
                if (later.bAny) {
                    MergeLater(entry->runs, later);
                }
                entry->Unlock();
            }
        }
    }
}
