/*
 * Keeps a registry of live blocks, each with the source line that registered it, and reports
 * double registrations, leaks and releases of marked blocks to the debugger output and a log file.
 * Registering turns file and line into a shared site record with a running count, then stores both
 * in an open-addressing table keyed by address; releasing erases the entry, and the leak report
 * lists what is left. Entries and marks only point at site records, which the site map owns until
 * everything is cleared. A critical section guards the registry, and a separate mutex guards the
 * life of the single instance.
 */
#include "memory/KXMemoryManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "common/KXBaseCommonFun.h"
#include "common/KxAppendFileInternal.h"
#include "platform/KxCriticalSectionInternal.h"
#include "platform/KxFileInternal.h"
#include "platform/KxSystemInternal.h"

namespace {

const wchar_t* const TEMP_FOLDER = L"C:\\Temp\\";
// The constructor only tests whether this file opens for reading; its contents are not looked at.
const wchar_t* const MARKER_FILE = L"C:\\Temp\\PrintMem.log";
const wchar_t* const MEMORY_LOG_FILE = L"C:\\Temp\\KXtestMemory.log";
const wchar_t* const SQL_LOG_FILE = L"C:\\Temp\\Sql.log";
const wchar_t* const DOTTED_LINE =
    L"..............................................................\n";

// Guards the creation and destruction of the single tracker. Constant-initialised and trivially
// destructible, so it is usable at any point of load and unload.
std::mutex g_instanceLock;

// Leaves the section on every way out of a scope, exceptions included: registering and reporting
// can throw std::bad_alloc.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& section) : m_section(section) {
        EnterCriticalSection(&m_section);
    }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
    ~CriticalSectionGuard() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION& m_section;
};

// A narrow source file name shown as wide text in a message.
class WideName {
public:
    // Owns the converted array. A temporary WideName lives until the end of the full expression,
    // so get() may be passed straight to a Format call but not kept.
    explicit WideName(const char* name) : m_text(KXBaseCommonFun::KX_A2T(name)) {}
    const wchar_t* get() const { return m_text.get(); }

private:
    std::unique_ptr<wchar_t[]> m_text;
};

// Messages show addresses by their low 32 bits.
unsigned int Low32(const void* p) {
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(p));
}

// Creates path empty, or empties it; false when it cannot be opened.
bool EmptyFile(const wchar_t* path) {
    CFile file;
    return file.Open(path, CFile::modeCreate);
}

// Consecutive lines of one file take consecutive slots; files are spread apart.
unsigned SiteCacheIndex(const char* pszFile, int nLine, unsigned size) {
    unsigned fileHash = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pszFile) >> 4);
    // The mask works as a remainder only when size is a power of two. The hash takes the address
    // of the name, not its text, so equal names stored at two addresses can use two slots.
    return (fileHash * 0x9E3779B1u + static_cast<unsigned>(nLine)) & (size - 1);
}

}  // namespace

// ---- records

CKXMemoryManager::CKXFileInfo::CKXFileInfo(int nCopy, const char* pszFile, int nLine)
    : m_pszFile(nullptr), m_nLine(nLine), m_nCopy(nCopy) {
    const char* name = pszFile ? pszFile : "";
    // With nCopy 1 the record owns a copy of the name; otherwise it borrows the caller's pointer,
    // which suits a short-lived lookup key.
    if (nCopy == 1) {
        std::size_t length = std::strlen(name);
        // The parentheses zero the array, which supplies the terminator that the copy below leaves
        // out.
        m_pszFile = new char[length + 1]();
        std::memcpy(m_pszFile, name, length);
    } else {
        m_pszFile = const_cast<char*>(name);
    }
}

CKXMemoryManager::CKXFileInfo::~CKXFileInfo() {
    if (m_nCopy == 1) {
        delete[] m_pszFile;
    }
}

// The site record is borrowed, not owned. The serial starts at 0 and is filled in by AddSpecMemory
// for an allocation.
CKXMemoryManager::CKXNewMemoryInfo::CKXNewMemoryInfo(void* pAddress, CKXFileInfo* pFileInfo)
    : m_nSerial(0), m_pAddress(pAddress), m_pFileInfo(pFileInfo) {}

CKXMemoryManager::CKXNewMemoryInfo::CKXNewMemoryInfo(const CKXNewMemoryInfo& other) = default;

CKXMemoryManager::CKXNewMemoryInfo::~CKXNewMemoryInfo() = default;

CKXMemoryManager::CKXSpecMemoryLogInfo::CKXSpecMemoryLogInfo()
    : m_pNewInfo(nullptr), m_pFreeInfo(nullptr) {}

// A mark owns both of its infos; m_pFreeInfo is null until a release is recorded, and deleting
// null does nothing.
CKXMemoryManager::CKXSpecMemoryLogInfo::~CKXSpecMemoryLogInfo() {
    delete m_pNewInfo;
    delete m_pFreeInfo;
}

// ---- block map

CKXMemoryManager::CKXBlockMap::~CKXBlockMap() {
    std::free(m_pSlots);
}

std::size_t CKXMemoryManager::CKXBlockMap::HomeSlot(const void* p) const {
    // Mixes every bit of the address into the top bits, which pick the slot: block addresses
    // share their low (alignment) and high (region) bits.
    std::uint64_t key = reinterpret_cast<std::uintptr_t>(p);
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 29;
    // The shift keeps as many top bits as the capacity needs: 64 slots give a shift of 58, and so
    // a slot from 0 to 63. It is set by Grow, so a table without slots must not get here.
    return static_cast<std::size_t>(key >> m_nShift);
}

CKXMemoryManager::CKXBlockMap::Entry* CKXMemoryManager::CKXBlockMap::Find(const void* p) const {
    // Also covers the table that has no slots yet, where there is nothing to probe.
    if (m_nCount == 0) {
        return nullptr;
    }
    for (std::size_t slot = HomeSlot(p);; slot = (slot + 1) & (m_nCapacity - 1)) {
        Entry& entry = m_pSlots[slot];
        // A null pFileInfo marks a free slot. The table is at most half full, so the probe always
        // meets one and ends.
        if (!entry.pFileInfo) {
            return nullptr;
        }
        if (entry.pAddress == p) {
            return &entry;
        }
    }
}

std::pair<CKXMemoryManager::CKXBlockMap::Entry*, bool> CKXMemoryManager::CKXBlockMap::Insert(
    const void* p) {
    // A new entry is returned with pFileInfo still null and thus still looks free: the caller must
    // set it before using the map again. Growing or erasing can make earlier entry pointers stale.
    if (Entry* existing = Find(p)) {
        return {existing, false};
    }
    // At most half full, so that probe runs stay short.
    if ((m_nCount + 1) * 2 > m_nCapacity) {
        // With 64 slots the 33rd entry grows the table, since 33 * 2 exceeds 64; the first entry
        // of all makes the initial slots.
        Grow();
    }
    Entry* entry = FreeSlotFor(p);
    *entry = Entry{p, nullptr, 0};
    ++m_nCount;
    return {entry, true};
}

CKXMemoryManager::CKXBlockMap::Entry* CKXMemoryManager::CKXBlockMap::FreeSlotFor(const void* p) {
    // Expects p to be absent and a free slot to exist; it compares no addresses.
    std::size_t slot = HomeSlot(p);
    while (m_pSlots[slot].pFileInfo) {
        slot = (slot + 1) & (m_nCapacity - 1);
    }
    return &m_pSlots[slot];
}

void CKXMemoryManager::CKXBlockMap::Erase(Entry* entry) {
    // Linear probing without tombstones: a later entry of the run moves back into the hole unless
    // its home slot lies between the hole and itself.
    const std::size_t mask = m_nCapacity - 1;
    std::size_t hole = static_cast<std::size_t>(entry - m_pSlots);
    for (std::size_t next = (hole + 1) & mask; m_pSlots[next].pFileInfo; next = (next + 1) & mask) {
        std::size_t home = HomeSlot(m_pSlots[next].pAddress);
        // Distances are taken modulo the capacity, so runs that wrap past the last slot work too.
        // With the hole at 5 and an entry at 7, home 5 gives 2 >= 2 and the entry moves; home 6
        // gives 1 >= 2 and it stays, because a probe from 6 never crosses the hole.
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            m_pSlots[hole] = m_pSlots[next];
            hole = next;
        }
    }
    // The last hole ends the run; without this a moved entry would be found twice.
    m_pSlots[hole].pFileInfo = nullptr;
    --m_nCount;
}

void CKXMemoryManager::CKXBlockMap::Grow() {
    std::size_t capacity = m_nCapacity ? m_nCapacity * 2 : 64;
    // calloc: a large table comes as untouched zero pages from the system.
    Entry* slots = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
    if (!slots) {
        // Thrown before any member changes, so the old table stays usable.
        throw std::bad_alloc();
    }
    Entry* old = m_pSlots;
    std::size_t oldCapacity = m_nCapacity;
    // The new slots, capacity and shift must be in place before the loop, because FreeSlotFor
    // works from the members. The entry count does not change.
    m_pSlots = slots;
    m_nCapacity = capacity;
    m_nShift = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
    for (std::size_t index = 0; index < oldCapacity; ++index) {
        if (old[index].pFileInfo) {
            *FreeSlotFor(old[index].pAddress) = old[index];
        }
    }
    std::free(old);
}

void CKXMemoryManager::CKXBlockMap::Clear() {
    std::free(m_pSlots);
    // Back to the state before the first insertion, so the next Insert starts again with 64 slots.
    m_pSlots = nullptr;
    m_nCapacity = 0;
    m_nCount = 0;
    m_nShift = 0;
}

// The pointers lead into the table itself and hold only until it next changes, so the caller keeps
// the lock while using them.
std::vector<const CKXMemoryManager::CKXBlockMap::Entry*>
CKXMemoryManager::CKXBlockMap::SortedByAddress() const {
    std::vector<const Entry*> sorted;
    sorted.reserve(m_nCount);
    for (std::size_t index = 0; index < m_nCapacity; ++index) {
        if (m_pSlots[index].pFileInfo) {
            sorted.push_back(&m_pSlots[index]);
        }
    }
    // Compared as integers, since the built-in < gives no specified order for pointers to
    // unrelated objects.
    std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
        return reinterpret_cast<std::uintptr_t>(a->pAddress) <
               reinterpret_cast<std::uintptr_t>(b->pAddress);
    });
    return sorted;
}

// ---- life

CKXMemoryManager* CKXMemoryManager::m_pInstance = nullptr;

CKXMemoryManager* CKXMemoryManager::CreateInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    CKXMemoryManager* instance = __atomic_load_n(&m_pInstance, __ATOMIC_RELAXED);
    if (!instance) {
        instance = new CKXMemoryManager;
        // Stored only after construction, with release order, so that a thread loading the pointer
        // with acquire order and no lock sees a complete tracker. The load above can be relaxed
        // because the mutex already orders the writers.
        __atomic_store_n(&m_pInstance, instance, __ATOMIC_RELEASE);
    }
    return instance;
}

void CKXMemoryManager::Release() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    // The pointer is cleared before the tracker is destroyed, and a second Release finds null and
    // deletes nothing. A later CreateInstance builds a fresh tracker.
    CKXMemoryManager* instance = __atomic_exchange_n(&m_pInstance, nullptr, __ATOMIC_ACQ_REL);
    delete instance;
}

CKXMemoryManager::CKXMemoryManager() : m_bRecordMem(0), m_siteCache{} {
    // A default drive root that does not exist yet holds no marker file: the folder and the
    // emptied logs are not made for a run that cannot record.
    KxDefaultRootUntouched untouched;
    InitializeCriticalSection(&m_csLock);
    CreateDirectoryW(TEMP_FOLDER, nullptr);
    {
        CFile marker;
        // Tested once per tracker: a marker file created later does not switch this one to
        // recording.
        if (marker.Open(MARKER_FILE, CFile::modeRead)) {
            m_bRecordMem = 1;
        }
    }
    m_strMemLogFile = MEMORY_LOG_FILE;
    // Each new tracker starts with empty logs; the SQL log is emptied only if the memory log could
    // be opened.
    if (EmptyFile(m_strMemLogFile)) {
        EmptyFile(SQL_LOG_FILE);
    }
}

CKXMemoryManager::~CKXMemoryManager() {
    DeleteCriticalSection(&m_csLock);
    // ClearMemoryInfo takes no lock, so it can run after the section is deleted. No other thread
    // may be using the tracker by now.
    ClearMemoryInfo();
}

// ---- registry

int CKXMemoryManager::GetCodeFileInfo(const char* pszFile, int nLine, CKXFileInfo*& pFileInfo,
                                      int& nCount) {
    const char* name = pszFile ? pszFile : "";
    SiteCacheSlot& slot = m_siteCache[SiteCacheIndex(name, nLine, SITE_CACHE_SIZE)];
    std::pair<CKXFileInfo* const, int>* site = slot.pSite;
    // The caller's buffer may have changed since it was cached: sites are told apart by text.
    if (!site || slot.pszFile != name || slot.nLine != nLine ||
        std::strcmp(site->first->m_pszFile, name) != 0) {
        // A borrowing key, so that looking up a known site copies no name.
        CKXFileInfo key(0, name, nLine);
        auto found = m_mapCodeFile.find(&key);
        if (found == m_mapCodeFile.end()) {
            // Held by the smart pointer until the map has the record, so a throwing emplace does
            // not leak it.
            std::unique_ptr<CKXFileInfo> owned(new CKXFileInfo(1, name, nLine));
            found = m_mapCodeFile.emplace(owned.get(), 0).first;
            owned.release();
        }
        site = &*found;
        // The cached pointer leads to the map's own element; ClearMemoryInfo, which drops those
        // elements, empties the cache as well.
        slot = SiteCacheSlot{name, nLine, site};
    }
    nCount = ++site->second;
    pFileInfo = site->first;
    return 1;
}

void CKXMemoryManager::ClearSiteCache() {
    // Without this a later lookup could follow a slot to a deleted site record.
    for (SiteCacheSlot& slot : m_siteCache) {
        slot = SiteCacheSlot{};
    }
}

void CKXMemoryManager::RegisterBlock(void* p, const char* pszFile, int nLine) {
    CriticalSectionGuard guard(m_csLock);
    CKXFileInfo* site = nullptr;
    int count = 0;
    // Done before Insert because it can throw: an entry inserted first would be left counted but
    // without a site, which reads as a free slot.
    GetCodeFileInfo(pszFile, nLine, site, count);
    std::pair<CKXBlockMap::Entry*, bool> entry = m_mapNewMemory.Insert(p);
    if (entry.second) {
        entry.first->pFileInfo = site;
        entry.first->nSerial = count;
        return;
    }
    // The address is already registered: the old entry is kept, and the message names that earlier
    // registration, not the new call.
    const CKXBlockMap::Entry& existing = *entry.first;
    CString message;
    message.Format(L"%s(%d):(%d)Debug内存管理器异常：尝试在这一地址开辟空间!\n",
                   WideName(existing.pFileInfo->m_pszFile).get(), existing.pFileInfo->m_nLine,
                   existing.nSerial);
    Report(message);
}

void CKXMemoryManager::UnregisterBlock(const void* p, const char* pszFile, int nLine) {
    CriticalSectionGuard guard(m_csLock);
    // Unregistered first, so that exhausted memory while reporting cannot keep a freed block.
    if (CKXBlockMap::Entry* block = m_mapNewMemory.Find(p)) {
        m_mapNewMemory.Erase(block);
    }
    // Most useful when nothing is marked, as a release then costs no second lookup.
    if (!m_mapSpecMemory.empty()) {
        auto mark = m_mapSpecMemory.find(p);
        if (mark != m_mapSpecMemory.end()) {
            try {
                ReportMarkedRelease(*mark->second, p, pszFile, nLine);
            } catch (const std::bad_alloc&) {
                // A mark whose release could not be recorded would still pass for alive.
                if (!mark->second->m_pFreeInfo) {
                    // Dropped only when the release was not stored. If memory ran out later, while
                    // the message was built, the mark already knows its release and stays.
                    delete mark->second;
                    m_mapSpecMemory.erase(mark);
                }
                throw;
            }
        }
    }
}

void CKXMemoryManager::ReportMarkedRelease(CKXSpecMemoryLogInfo& mark, const void* p,
                                           const char* pszFile, int nLine) {
    // Only the first release is stored. The mark stays in the map afterwards, so that
    // CheckSpecMemoryLine can name the place; a further release at the same address is reported
    // again but does not replace it.
    if (!mark.m_pFreeInfo) {
        CKXFileInfo* site = nullptr;
        int count = 0;
        GetCodeFileInfo(pszFile, nLine, site, count);
        mark.m_pFreeInfo = new CKXNewMemoryInfo(const_cast<void*>(p), site);
    }
    CString message;
    message.Format(L"%s(%d):Debug内存管理器异常：释放特殊管理的内存!\t%0x\n",
                   WideName(pszFile).get(), nLine, Low32(p));
    Report(message);
    const CKXFileInfo* allocated = mark.m_pNewInfo->m_pFileInfo;
    message.Format(L"%s(%d):Debug内存管理器异常续上：原申请内存位置\n",
                   WideName(allocated->m_pszFile).get(), allocated->m_nLine);
    Report(message);
}

void CKXMemoryManager::ShowMemoryLeak() {
    CriticalSectionGuard guard(m_csLock);
    // Each line reaches the debugger output at once; the memory log receives them in order, a
    // few thousand lines per append, so that a long report does not open the log per line.
    constexpr int FLUSH_LENGTH = 64 * 1024;
    CString pending;
    auto report = [this, &pending](const CString& text) {
        OutputDebugStringW(text);
        pending += text;
        // Tested after the line was added, so an append can exceed the limit by part of a line but
        // never splits one.
        if (pending.GetLength() >= FLUSH_LENGTH) {
            AppendCString2File(m_strMemLogFile, pending);
            pending.Empty();
        }
    };
    report(DOTTED_LINE);
    report(L"开始打印泄露地址\n");
    int count = 0;
    CString line;
    // The lock held since the top keeps the sorted pointers valid during the loop.
    for (const CKXBlockMap::Entry* block : m_mapNewMemory.SortedByAddress()) {
        // The start of the line has the "file(line):(serial)" form that KxReadAllocationBreak
        // accepts. The address is shown as a signed decimal of its low 32 bits, so 0xFFFFFFF0
        // appears as -16.
        line.Format(L"%s(%d):(%d) %d Debug内存管理器异常：内存没有释放!\n",
                    WideName(block->pFileInfo->m_pszFile).get(), block->pFileInfo->m_nLine,
                    block->nSerial, static_cast<int>(Low32(block->pAddress)));
        report(line);
        ++count;
    }
    report(L"结束打印泄露地址\n");
    line.Format(L"总发现%d处内存泄露!\n", count);
    report(line);
    report(DOTTED_LINE);
    // Writes what has gathered since the last full append. The registry is left as it was.
    AppendCString2File(m_strMemLogFile, pending);
}

void CKXMemoryManager::ClearMemoryInfo() {
    // Takes no lock itself. Block entries and marks go before the site records they point at.
    m_mapNewMemory.Clear();
    for (auto& entry : m_mapSpecMemory) {
        delete entry.second;
    }
    m_mapSpecMemory.clear();
    // Clearing compares no keys, so the site records may go first.
    for (auto& entry : m_mapCodeFile) {
        delete entry.first;
    }
    m_mapCodeFile.clear();
    ClearSiteCache();
}

// ---- special-memory marks

int CKXMemoryManager::AddSpecMemory(void* p) {
    if (!m_bRecordMem) {
        return 0;
    }
    CriticalSectionGuard guard(m_csLock);
    // Only a block registered at this moment can be marked; for another address the result is 0.
    const CKXBlockMap::Entry* block = m_mapNewMemory.Find(p);
    if (!block) {
        return 0;
    }
    std::unique_ptr<CKXSpecMemoryLogInfo> mark(new CKXSpecMemoryLogInfo);
    mark->m_pNewInfo = new CKXNewMemoryInfo(p, block->pFileInfo);
    // Copied into the mark because the block's table entry disappears on release, while the mark
    // must still name the allocation.
    mark->m_pNewInfo->m_nSerial = block->nSerial;
    CKXSpecMemoryLogInfo*& stored = m_mapSpecMemory[p];
    // Marking an address again replaces its mark, along with any release recorded in it; for a new
    // key the stored pointer is null.
    delete stored;
    stored = mark.release();
    return 1;
}

int CKXMemoryManager::CheckSpecMemoryLine(void* p, int bShow) {
    CriticalSectionGuard guard(m_csLock);
    // The result is 1 only for a marked address with no recorded release; an unmarked and a
    // released one both give 0, each with its own message.
    auto mark = m_mapSpecMemory.find(p);
    if (mark == m_mapSpecMemory.end()) {
        CString message;
        message.Format(L"注意：检测内存%0x地址没有设置特殊内存标记!", Low32(p));
        if (bShow) {
            AfxMessageBox(message, MB_OK, 0);
        }
        Report(message);
        return 0;
    }
    const CKXNewMemoryInfo* allocation = mark->second->m_pNewInfo;
    const CKXNewMemoryInfo* release = mark->second->m_pFreeInfo;
    if (!release) {
        return 1;
    }
    CString allocated;
    allocated.Format(L"%s(%d):(%d)Debug内存管理器异常：检测特殊内存0x%0x地址已经释放!\r\n",
                     WideName(allocation->m_pFileInfo->m_pszFile).get(),
                     allocation->m_pFileInfo->m_nLine, allocation->m_nSerial, Low32(p));
    CString released;
    released.Format(L"%s(%d)Debug内存管理器异常续上：释放位置\r\n",
                    WideName(release->m_pFileInfo->m_pszFile).get(), release->m_pFileInfo->m_nLine);
    if (bShow) {
        AfxMessageBox(allocated + released, MB_OK, 0);
    }
    OutputDebugStringW(allocated);
    OutputDebugStringW(released);
    AppendCString2File(m_strMemLogFile, allocated);
    AppendCString2File(m_strMemLogFile, released);
    return 0;
}

// ---- log files

void CKXMemoryManager::Report(const CString& strMessage) {
    // The debugger output comes first, so the text gets there even if the append fails. Takes no
    // lock; the callers here already hold it.
    OutputDebugStringW(strMessage);
    AppendCString2File(m_strMemLogFile, strMessage);
}

int CKXMemoryManager::AppendCString2File(const CString& strFile, const CString& strText) {
    return KxAppendToFile(strFile, strText);
}

int CKXMemoryManager::AppendSqlLog2File(const CString& strText) {
    if (!m_bRecordMem) {
        return 0;
    }
    __time64_t now = _time64(nullptr);
    struct tm local {};
    // A failed conversion shows 0 for the date and -1 for the time of day.
    bool converted = _localtime64_s(&local, &now) == 0;
    CString line;
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Fields are not padded: 5
    // January 2025, 09:03:07 is written "2025.1.5 9:3:7".
    line.Format(L"%d.%d.%d %d:%d:%d: %s \r\n", converted ? local.tm_year + 1900 : 0,
                converted ? local.tm_mon + 1 : 0, converted ? local.tm_mday : 0,
                converted ? local.tm_hour : -1, converted ? local.tm_min : -1,
                converted ? local.tm_sec : -1, strText.GetString());
    return KxAppendToFile(SQL_LOG_FILE, line);
}
