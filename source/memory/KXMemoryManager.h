/// \file
/// CKXMemoryManager: the process-wide diagnostic registry of heap blocks.
///
/// Host modules register each block they allocate with its source position (AddMemoryInfo) and
/// unregister it when they free it (RemoveMemoryInfo); KXTrackMemory.h gives one-line helpers for
/// both. Registration works only in record-memory mode, which is on for the tracker's whole life
/// when the marker file "C:\Temp\PrintMem.log" exists at its creation. Every message goes to the
/// debugger output and is appended to the memory log "C:\Temp\KXtestMemory.log"; the leak report
/// (ShowMemoryLeak) lists every block still registered and is written when the library unloads.
/// The registering, releasing, reporting and special-memory operations may be called from any
/// thread; they hold one recursive lock for their whole work.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "../platform/KxCriticalSection.h"
#include "../platform/KxExport.h"
#include "../platform/KxString.h"

#define KX_TRACKER_FAST_PATH KXBASE_API __attribute__((used))

class KXBASE_API CKXMemoryManager {
public:
    /// One source site: a narrow file name and a line number.
    class KXBASE_API CKXFileInfo {
    public:
        /// nCopy 1: keep a private copy of pszFile; any other value: borrow the pointer.
        CKXFileInfo(int nCopy, const char* pszFile, int nLine);
        CKXFileInfo(const CKXFileInfo&) = delete;
        CKXFileInfo& operator=(const CKXFileInfo&) = delete;
        virtual ~CKXFileInfo();

        char* m_pszFile;  ///< source file name
        int m_nLine;      ///< line number
        int m_nCopy;      ///< 1 when m_pszFile is owned by this record
    };

    /// One registration (or release) of a block at a site.
    class KXBASE_API CKXNewMemoryInfo {
    public:
        /// Serial 0; pFileInfo stays owned by the site map.
        CKXNewMemoryInfo(void* pAddress, CKXFileInfo* pFileInfo);
        CKXNewMemoryInfo(const CKXNewMemoryInfo& other);  ///< shares the site record
        CKXNewMemoryInfo& operator=(const CKXNewMemoryInfo&) = default;
        virtual ~CKXNewMemoryInfo();

        int m_nSerial;             ///< ordinal among the counts of its site, from 1; 0 in a release
        void* m_pAddress;          ///< the block
        CKXFileInfo* m_pFileInfo;  ///< the site
    };

    /// One special-memory mark: the block's registration and, once released, its first release.
    class KXBASE_API CKXSpecMemoryLogInfo {
    public:
        CKXSpecMemoryLogInfo();
        CKXSpecMemoryLogInfo(const CKXSpecMemoryLogInfo&) = delete;
        CKXSpecMemoryLogInfo& operator=(const CKXSpecMemoryLogInfo&) = delete;
        virtual ~CKXSpecMemoryLogInfo();  ///< deletes both records

        CKXNewMemoryInfo* m_pNewInfo;   ///< owned copy of the registration
        CKXNewMemoryInfo* m_pFreeInfo;  ///< owned first release; null while not released
    };

    /// Site order: file names byte by byte (strcmp), then lines ascending.
    struct KXBASE_API CKXFileInfoLess {
        bool operator()(const CKXFileInfo* a, const CKXFileInfo* b) const {
            int byName = std::strcmp(a->m_pszFile, b->m_pszFile);
            return byName != 0 ? byName < 0 : a->m_nLine < b->m_nLine;
        }
    };
    /// Block order: ascending unsigned address.
    struct KXBASE_API CKXAddressLess {
        bool operator()(const void* a, const void* b) const {
            return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
        }
    };

    // The fast paths below are inline, so that calls made with record-memory mode off cost a few
    // instructions in the caller; "used" keeps an exported copy in the library for modules that
    // look them up by name.

    /// The single tracker, created by the first call (safe when several threads make it at once).
    KX_TRACKER_FAST_PATH static CKXMemoryManager* Instance() {
        CKXMemoryManager* instance = __atomic_load_n(&m_pInstance, __ATOMIC_ACQUIRE);
        return instance ? instance : CreateInstance();
    }
    /// Destroys the tracker (no report) if there is one; the next Instance() makes a new one.
    /// Call it only when no other thread uses the tracker.
    static void Release();

    /// 1 in record-memory mode, else 0.
    KX_TRACKER_FAST_PATH int IsRecordMem() { return m_bRecordMem; }

    /// Registers block p allocated at (pszFile, nLine) and returns p. A second registration of a
    /// registered address is reported and dropped (its site is still counted).
    KX_TRACKER_FAST_PATH void* AddMemoryInfo(void* p, const char* pszFile, int nLine) {
        if (m_bRecordMem) {
            RegisterBlock(p, pszFile, nLine);
        }
        return p;
    }
    /// Unregisters block p released at (pszFile, nLine). Null and unregistered addresses are
    /// ignored; a release of a marked block is reported every time.
    KX_TRACKER_FAST_PATH void RemoveMemoryInfo(const void* p, const char* pszFile, int nLine) {
        if (m_bRecordMem && p) {
            UnregisterBlock(p, pszFile, nLine);
        }
    }
    /// Writes the leak report: every registered block in ascending address order, and the count.
    void ShowMemoryLeak();
    /// Frees every registration, mark and site; site serials restart from 1. Takes no lock.
    void ClearMemoryInfo();
    /// Appends text (in the narrow code page) to the file strFile; 1 on success, 0 when the file
    /// cannot be opened or written.
    int AppendCString2File(const CString& strFile, const CString& strText);

    /// Marks registered block p so that its releases are reported; 1 when p is now marked, 0 when
    /// record-memory mode is off or p is not registered. A new mark replaces an old one.
    int AddSpecMemory(void* p);
    /// 1 when p is marked and not released. Otherwise reports why (in a message box too when
    /// bShow is non-zero) and returns 0.
    int CheckSpecMemoryLine(void* p, int bShow);
    /// In record-memory mode appends "<local date and time>: strText \r\n" to "C:\Temp\Sql.log";
    /// 1 when the line was written, else 0.
    int AppendSqlLog2File(const CString& strText);

protected:
    /// Finds or creates the site (pszFile, nLine) and counts it: nCount receives the site's new
    /// count. The caller holds m_csLock. Returns 1.
    int GetCodeFileInfo(const char* pszFile, int nLine, CKXFileInfo*& pFileInfo, int& nCount);

    CKXMemoryManager();
    CKXMemoryManager(const CKXMemoryManager&) = delete;
    CKXMemoryManager& operator=(const CKXMemoryManager&) = delete;
    virtual ~CKXMemoryManager();

    static CKXMemoryManager* m_pInstance;

    /// Registered blocks by address. A hash table, so that registering and releasing cost the same
    /// with a million live blocks as with ten; the leak report lists them in ascending address
    /// order. Holds each registration's address, site and serial.
    class CKXBlockMap {
    public:
        struct Entry {
            const void* pAddress;
            CKXFileInfo* pFileInfo;  ///< null in a free slot
            int nSerial;
        };

        CKXBlockMap() noexcept = default;
        CKXBlockMap(const CKXBlockMap&) = delete;
        CKXBlockMap& operator=(const CKXBlockMap&) = delete;
        ~CKXBlockMap();

        /// The entry of p, or null.
        Entry* Find(const void* p) const;
        /// The entry of p and true when it was made now (its site is still null: fill it at once),
        /// or the existing entry and false.
        std::pair<Entry*, bool> Insert(const void* p);
        void Erase(Entry* entry);
        void Clear();
        std::size_t GetCount() const { return m_nCount; }
        /// Every entry, in ascending address order.
        std::vector<const Entry*> SortedByAddress() const;

    private:
        std::size_t HomeSlot(const void* p) const;
        Entry* FreeSlotFor(const void* p);  ///< the first free slot of p's probe run
        void Grow();

        Entry* m_pSlots = nullptr;
        std::size_t m_nCapacity = 0;  ///< a power of two, or 0
        std::size_t m_nCount = 0;
        unsigned m_nShift = 0;  ///< 64 - log2(m_nCapacity)
    };

    int m_bRecordMem;
    CString m_strMemLogFile;
    CKXBlockMap m_mapNewMemory;
    std::map<const void*, CKXSpecMemoryLogInfo*, CKXAddressLess> m_mapSpecMemory;
    std::map<CKXFileInfo*, int, CKXFileInfoLess> m_mapCodeFile;
    kxbase::CRITICAL_SECTION m_csLock;

private:
    static CKXMemoryManager* CreateInstance();

    /// Recently used sites by the caller's file pointer and line, checked against the site's text
    /// before use, so that repeated sites skip the ordered search.
    struct SiteCacheSlot {
        const char* pszFile;
        int nLine;
        std::pair<CKXFileInfo* const, int>* pSite;
    };
    static constexpr unsigned SITE_CACHE_SIZE = 256;
    SiteCacheSlot m_siteCache[SITE_CACHE_SIZE];

    /// The recording halves of AddMemoryInfo and RemoveMemoryInfo, apart so that the calls made
    /// with record-memory mode off stay a flag test.
    void RegisterBlock(void* p, const char* pszFile, int nLine);
    void UnregisterBlock(const void* p, const char* pszFile, int nLine);
    /// Sends one message to the debugger output, then appends it to the memory log.
    void Report(const CString& strMessage);
    /// Records the first release of a marked block and reports this release.
    void ReportMarkedRelease(CKXSpecMemoryLogInfo& mark, const void* p, const char* pszFile,
                             int nLine);
    void ClearSiteCache();
};
