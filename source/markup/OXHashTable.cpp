#include "OXHashTable.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <unordered_map>

#include "../platform/KxSystemInternal.h"
#include "OXBlockPoolInternal.h"
#include "OXHashSeedInternal.h"

namespace {

constexpr unsigned int kDefaultBucketCount = 67;

// The position before the first entry: all bits set.
POSITION BeforeFirst() {
    return reinterpret_cast<POSITION>(~std::uintptr_t(0));
}

// A hash of the name with its letters folded as _wcsicmp folds them, so that names equal in
// either comparison mode have the same hash.
std::uint64_t FoldedHash(const wchar_t* name) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t* ch = name; *ch != L'\0'; ++ch) {
        hash = (hash ^ static_cast<std::uint32_t>(KxToLower(*ch))) * 0x100000001b3ull;
    }
    return hash;
}

// The name's hash from its character ch on, continuing hash: the general case of NameHash.
__attribute__((noinline)) std::uint32_t NameHashFrom(const wchar_t* ch, std::uint32_t hash,
                                                     std::uint32_t fold) {
    for (; *ch != L'\0'; ++ch) {
        const std::uint32_t code = static_cast<std::uint32_t>(*ch);
        hash = hash * 33 + code + (KxIsUpper(*ch) ? fold : 0);
    }
    return hash;
}

// The hash that picks a name's bucket: upper-case letters count as their lower-case forms
// (fold 32) unless case counts (fold 0). ASCII names, the usual ones, are hashed inline.
inline std::uint32_t NameHash(const wchar_t* name, std::uint32_t fold) {
    std::uint32_t hash = 0;
    for (const wchar_t* ch = name; *ch != L'\0'; ++ch) {
        const std::uint32_t code = static_cast<std::uint32_t>(*ch);
        if (code >= 0x80) {
            return NameHashFrom(ch, hash, fold);
        }
        hash = hash * 33 + code + (code - L'A' < 26u ? fold : 0);
    }
    return hash;
}

// The bucket of name (null hashes as the empty name) among count buckets (none: bucket 0).
inline unsigned int BucketOf(const wchar_t* name, bool caseSensitive, unsigned int count) {
    const std::uint32_t hash = name != nullptr ? NameHash(name, caseSensitive ? 0 : 32) : 0;
    return count == 0 ? 0 : hash % count;
}

// _wcsicmp(a, b) == 0, with the common case of ASCII characters compared here: characters fold
// one by one, so at the first pair that is not plain ASCII the rest is left to _wcsicmp.
bool EqualIgnoringCase(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        const std::uint32_t left = static_cast<std::uint32_t>(*a);
        const std::uint32_t right = static_cast<std::uint32_t>(*b);
        if (left == right) {
            if (left == 0) {
                return true;
            }
            continue;
        }
        if (left >= 0x80 || right >= 0x80) {
            return _wcsicmp(a, b) == 0;
        }
        if ((left | 0x20) != (right | 0x20) || (left | 0x20) - L'a' >= 26u) {
            return false;  // different even when folded: not the same letter in two cases
        }
    }
}

}  // namespace

// Every entry by the folded hash of its name, with the order of its insertion. Within a bucket
// the chain runs from the newest entry to the oldest, so the first match of a chain walk is the
// newest matching entry of that bucket. The slots are filled only once the table holds more
// entries than short chains can serve (a parser's table of five standard entities never needs
// them); until then lookups walk the chains.
class COXHashIndex {
public:
    struct Slot {
        HashEntry* entry;
        std::uint64_t order;
    };

    // Entries per bucket, on average, beyond which lookups go through the slots.
    static constexpr std::size_t kChainLimit = 4;

    bool Built() const { return m_bBuilt; }
    bool Wanted(unsigned int bucketCount) const { return m_nEntries > kChainLimit * bucketCount; }

    // Fills the slots from the chains; false (slots left empty) when memory runs out.
    bool Build(HashEntry* const* buckets, unsigned int bucketCount) {
        try {
            m_Slots.reserve(m_nEntries);
            for (unsigned int bucket = 0; bucket < bucketCount; ++bucket) {
                // The chain runs newest first: its entries are numbered backwards.
                std::size_t length = 0;
                for (HashEntry* entry = buckets[bucket]; entry != nullptr; entry = entry->next) {
                    ++length;
                }
                std::uint64_t order = m_NextOrder + length;
                for (HashEntry* entry = buckets[bucket]; entry != nullptr; entry = entry->next) {
                    m_Slots.emplace(FoldedHash(entry->name), Slot{entry, order--});
                }
                m_NextOrder += length;
            }
        } catch (const std::bad_alloc&) {
            m_Slots.clear();
            return false;
        }
        m_bBuilt = true;
        return true;
    }

    void Reset() {
        if (!m_Slots.empty()) {
            m_Slots.clear();
        }
        m_bBuilt = false;
        m_nEntries = 0;
    }

    // A new stamp for the table's entries, unique in the process.
    void Touch() { m_Stamp = NewStamp(); }

    // n empty buckets from the index's own room, or null when they do not fit or it is in use.
    HashEntry** TakeBuckets(unsigned int n) {
        if (n > kInlineBuckets || m_bInlineBucketsTaken) {
            return nullptr;
        }
        std::fill_n(m_InlineBuckets, n, nullptr);
        std::fill_n(m_UsedBuckets, kUsedWords, 0);
        m_bInlineBucketsTaken = true;
        return m_InlineBuckets;
    }
    // Records that bucket of buckets received an entry.
    void NoteUsed(HashEntry* const* buckets, unsigned int bucket) {
        if (buckets == m_InlineBuckets) {
            m_UsedBuckets[bucket / 64] |= std::uint64_t(1) << (bucket % 64);
        }
    }
    // Frees the chains of the buckets that received entries and empties them, when buckets are
    // the index's own; false, doing nothing, for any other array.
    bool FreeUsedChains(HashEntry** buckets);
    // Lays the entries of the table (whose buckets are buckets) out in seed; false when they do
    // not all lie in the index's own room and buckets.
    bool LayOut(HashEntry* const* buckets, COXHashSeed& seed) const;
    // Gives the table (whose buckets are buckets), empty, the entries of seed; false, changing
    // nothing, when the buckets are not the index's own or the index holds entries.
    bool Plant(HashEntry* const* buckets, const COXHashSeed& seed);
    // Whether buckets are the index's own and every entry lies in its room.
    bool HoldsAll(HashEntry* const* buckets) const {
        return buckets == m_InlineBuckets && m_EntriesInRoom == m_nEntries;
    }
    // Takes back buckets TakeBuckets gave; false for any other array.
    bool ReturnBuckets(HashEntry* const* buckets) {
        if (buckets != m_InlineBuckets) {
            return false;
        }
        m_bInlineBucketsTaken = false;
        return true;
    }
    // Room for an entry of bytes bytes in the index's own room, or null when it is full.
    void* TakeEntryRoom(std::size_t bytes) {
        bytes = (bytes + alignof(HashEntry) - 1) / alignof(HashEntry) * alignof(HashEntry);
        if (bytes > sizeof(m_EntryRoom) - m_EntryRoomUsed) {
            return nullptr;
        }
        void* room = m_EntryRoom + m_EntryRoomUsed;
        m_EntryRoomUsed += bytes;
        ++m_EntriesInRoom;
        return room;
    }
    // Takes back an entry TakeEntryRoom made; false for an entry of the pool. The room is used
    // again once every entry in it is gone.
    bool ReturnEntryRoom(const HashEntry* entry) {
        const unsigned char* address = reinterpret_cast<const unsigned char*>(entry);
        if (address < m_EntryRoom || address >= m_EntryRoom + sizeof(m_EntryRoom)) {
            return false;
        }
        if (--m_EntriesInRoom == 0) {
            m_EntryRoomUsed = 0;
        }
        return true;
    }

    std::unordered_multimap<std::uint64_t, Slot> m_Slots;
    std::uint64_t m_NextOrder = 0;
    std::size_t m_nEntries = 0;
    std::uint64_t m_Stamp = NewStamp();

private:
    static std::uint64_t NewStamp() {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    // The buckets of a table of the default size, and the entries of its first short names
    // (room for the five standard entities of a parser), live in the index's own block: making
    // and destroying a parser's table then takes one block, and its entries never reach the
    // shared pool.
    static constexpr unsigned int kInlineBuckets = OXHashLayout::kInlineBuckets;
    static constexpr std::size_t kEntryRoomBytes = OXHashLayout::kEntryRoomBytes;
    static constexpr unsigned int kUsedWords = OXHashLayout::kUsedWords;
    static_assert(kInlineBuckets >= kDefaultBucketCount, "a default table's buckets fit");

    bool m_bBuilt = false;
    bool m_bInlineBucketsTaken = false;
    std::size_t m_EntryRoomUsed = 0;
    std::size_t m_EntriesInRoom = 0;
    HashEntry* m_InlineBuckets[kInlineBuckets];
    std::uint64_t m_UsedBuckets[kUsedWords];  // a bit per inline bucket that received an entry
    alignas(HashEntry) unsigned char m_EntryRoom[kEntryRoomBytes];
};

namespace {

// The bytes of the block of an entry whose name has length characters.
std::size_t EntryBytes(std::size_t length) {
    return sizeof(HashEntry) + (length + 1) * sizeof(wchar_t);
}

// An entry and its copy of the name in one block: in the index's own room while it lasts,
// then of the node pool, which takes and gives back an entry for a few instructions; freed
// with FreeEntry.
HashEntry* NewEntry(COXHashIndex* index, const wchar_t* name) {
    const std::size_t length = std::wcslen(name);
    if (length > (static_cast<std::size_t>(-1) - sizeof(HashEntry)) / sizeof(wchar_t) - 1) {
        return nullptr;
    }
    const std::size_t bytes = EntryBytes(length);
    void* block = index != nullptr ? index->TakeEntryRoom(bytes) : nullptr;
    if (block == nullptr) {
        block = OXBlockPool::TryAllocate(bytes);
    }
    if (block == nullptr) {
        return nullptr;
    }
    HashEntry* entry = new (block) HashEntry{};
    entry->name = reinterpret_cast<wchar_t*>(entry + 1);
    std::wmemcpy(entry->name, name, length + 1);
    return entry;
}

void FreeEntry(COXHashIndex* index, const HashEntry* entry) {
    if (index != nullptr && index->ReturnEntryRoom(entry)) {
        return;
    }
    OXBlockPool::Release(const_cast<HashEntry*>(entry), EntryBytes(std::wcslen(entry->name)));
}

// Frees the entries of the chain that starts at head and empties it.
void FreeChain(COXHashIndex* index, HashEntry*& head) {
    HashEntry* entry = head;
    if (entry == nullptr) {
        return;
    }
    while (entry != nullptr) {
        HashEntry* next = entry->next;
        FreeEntry(index, entry);
        entry = next;
    }
    head = nullptr;
}

}  // namespace

bool COXHashIndex::FreeUsedChains(HashEntry** buckets) {
    if (buckets != m_InlineBuckets) {
        return false;
    }
    // Entries that all lie in the room go with it: their chains need not be walked.
    const bool allInRoom = HoldsAll(buckets);
    for (unsigned int word = 0; word < kUsedWords; ++word) {
        for (std::uint64_t used = m_UsedBuckets[word]; used != 0; used &= used - 1) {
            HashEntry*& head =
                buckets[word * 64 + static_cast<unsigned int>(__builtin_ctzll(used))];
            if (allInRoom) {
                head = nullptr;
            } else {
                FreeChain(this, head);
            }
        }
        m_UsedBuckets[word] = 0;
    }
    m_EntryRoomUsed = 0;
    m_EntriesInRoom = 0;
    return true;
}

bool COXHashIndex::LayOut(HashEntry* const* buckets, COXHashSeed& seed) const {
    if (buckets != m_InlineBuckets || m_bBuilt || m_EntriesInRoom != m_nEntries) {
        return false;
    }
    std::memcpy(seed.m_Room, m_EntryRoom, m_EntryRoomUsed);
    const auto offsetOf = [this](const void* address) {
        return address == nullptr ? 0
                                  : static_cast<std::uintptr_t>(
                                        static_cast<const unsigned char*>(address) - m_EntryRoom) +
                                        1;
    };
    for (unsigned int bucket = 0; bucket < kInlineBuckets; ++bucket) {
        seed.m_Heads[bucket] = static_cast<std::uint32_t>(offsetOf(buckets[bucket]));
        for (const HashEntry* entry = buckets[bucket]; entry != nullptr; entry = entry->next) {
            auto* laidOut = reinterpret_cast<HashEntry*>(seed.m_Room + offsetOf(entry) - 1);
            laidOut->next = reinterpret_cast<HashEntry*>(offsetOf(entry->next));
            laidOut->name = reinterpret_cast<wchar_t*>(offsetOf(entry->name));
        }
    }
    std::copy_n(m_UsedBuckets, kUsedWords, seed.m_UsedBuckets);
    seed.m_RoomUsed = m_EntryRoomUsed;
    seed.m_Entries = m_nEntries;
    seed.m_NextOrder = m_NextOrder;
    return true;
}

bool COXHashIndex::Plant(HashEntry* const* buckets, const COXHashSeed& seed) {
    if (buckets != m_InlineBuckets || m_nEntries != 0 || m_EntryRoomUsed != 0) {
        return false;
    }
    std::memcpy(m_EntryRoom, seed.m_Room, seed.m_RoomUsed);
    const auto at = [this](std::uintptr_t offset) {
        return offset == 0 ? nullptr : m_EntryRoom + offset - 1;
    };
    for (unsigned int word = 0; word < kUsedWords; ++word) {
        for (std::uint64_t used = seed.m_UsedBuckets[word]; used != 0; used &= used - 1) {
            const unsigned int bucket =
                word * 64 + static_cast<unsigned int>(__builtin_ctzll(used));
            auto* entry = reinterpret_cast<HashEntry*>(at(seed.m_Heads[bucket]));
            m_InlineBuckets[bucket] = entry;
            while (entry != nullptr) {
                entry->name =
                    reinterpret_cast<wchar_t*>(at(reinterpret_cast<std::uintptr_t>(entry->name)));
                entry->next =
                    reinterpret_cast<HashEntry*>(at(reinterpret_cast<std::uintptr_t>(entry->next)));
                entry = entry->next;
            }
        }
        m_UsedBuckets[word] = seed.m_UsedBuckets[word];
    }
    m_EntryRoomUsed = seed.m_RoomUsed;
    m_EntriesInRoom = seed.m_Entries;
    m_nEntries = seed.m_Entries;
    m_NextOrder = seed.m_NextOrder;
    Touch();
    return true;
}

COXHashSeed::COXHashSeed(bool (*fill)(COXHashTable& table)) {
    COXHashTable table;
    const bool filled = fill(table);
    m_CaseSensitive = table.m_CaseSensitive;
    m_bLaidOut = filled && table.m_pIndex != nullptr &&
                 table.m_BucketCount == kDefaultBucketCount &&
                 table.m_pIndex->LayOut(table.m_Buckets, *this);
}

bool COXHashSeed::Plant(COXHashTable& table) const {
    return m_bLaidOut && table.m_pIndex != nullptr && table.m_BucketCount == kDefaultBucketCount &&
           table.m_CaseSensitive == m_CaseSensitive &&
           table.m_pIndex->Plant(table.m_Buckets, *this);
}

COXHashTable::COXHashTable() : COXHashTable(kDefaultBucketCount) {}

COXHashTable::COXHashTable(int bucketCount)
    : m_BucketCount(0),
      m_CaseSensitive(0),
      m_Buckets(nullptr),
      m_pIndex(new (std::nothrow) COXHashIndex) {
    SetTableSize(bucketCount < 1 ? 1u : static_cast<unsigned int>(bucketCount));
}

COXHashTable::~COXHashTable() {
    // Buckets and entries that all lie in the index's block go with it.
    if (m_pIndex == nullptr || !m_pIndex->HoldsAll(m_Buckets)) {
        Clear();
        FreeBuckets();
    }
    delete m_pIndex;
}

void COXHashTable::FreeBuckets() {
    if (m_pIndex == nullptr || !m_pIndex->ReturnBuckets(m_Buckets)) {
        delete[] m_Buckets;
    }
    m_Buckets = nullptr;
    m_BucketCount = 0;
}

int COXHashTable::SetTableSize(unsigned int n) {
    if (n == 0) {
        return 0;
    }
    Clear();
    FreeBuckets();
    m_Buckets = m_pIndex != nullptr ? m_pIndex->TakeBuckets(n) : nullptr;
    if (m_Buckets == nullptr) {
        m_Buckets = new (std::nothrow) HashEntry*[n]();
    }
    m_BucketCount = m_Buckets != nullptr ? n : 0;
    return m_Buckets != nullptr;
}

void COXHashTable::Clear() {
    if (m_Buckets == nullptr) {
        return;
    }
    if (m_pIndex != nullptr) {
        const bool cleared = m_pIndex->FreeUsedChains(m_Buckets);
        m_pIndex->Reset();
        m_pIndex->Touch();
        if (cleared) {
            return;
        }
    }
    // Most buckets of a parser's table are empty: they are passed over four at a time.
    constexpr unsigned int kStride = 4;
    for (unsigned int first = 0; first < m_BucketCount; first += kStride) {
        const unsigned int end = first + kStride < m_BucketCount ? first + kStride : m_BucketCount;
        if (end - first == kStride &&
            (m_Buckets[first] == nullptr) & (m_Buckets[first + 1] == nullptr) &
                (m_Buckets[first + 2] == nullptr) & (m_Buckets[first + 3] == nullptr)) {
            continue;
        }
        for (unsigned int bucket = first; bucket < end; ++bucket) {
            FreeChain(m_pIndex, m_Buckets[bucket]);
        }
    }
}

int COXHashTable::SetEntry(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || m_Buckets == nullptr) {
        return 0;
    }
    if (m_pIndex != nullptr) {
        m_pIndex->Touch();
    }
    const unsigned int bucket = HashName(name);
    if (HashEntry* existing = FindEntryIn(name, bucket)) {
        existing->value = value;
        return 1;
    }
    HashEntry* entry = NewEntry(m_pIndex, name);
    if (entry == nullptr) {
        return 0;
    }
    if (m_pIndex != nullptr && m_pIndex->Built()) {
        try {
            m_pIndex->m_Slots.emplace(FoldedHash(name),
                                      COXHashIndex::Slot{entry, ++m_pIndex->m_NextOrder});
        } catch (const std::bad_alloc&) {
            FreeEntry(m_pIndex, entry);
            return 0;
        }
    }
    entry->next = m_Buckets[bucket];
    entry->bucket = bucket;
    entry->value = value;
    m_Buckets[bucket] = entry;
    if (m_pIndex != nullptr) {
        m_pIndex->NoteUsed(m_Buckets, bucket);
        ++m_pIndex->m_nEntries;
        if (!m_pIndex->Built() && m_pIndex->Wanted(m_BucketCount)) {
            // Without the slots the chains still answer every lookup, only more slowly.
            m_pIndex->Build(m_Buckets, m_BucketCount);
        }
    }
    return 1;
}

int COXHashTable::GetEntryValue(const wchar_t* name, const wchar_t*& value) const {
    value = nullptr;
    const HashEntry* entry = FindEntry(name);
    if (entry == nullptr) {
        return 0;
    }
    value = entry->value;
    return 1;
}

HashEntry* COXHashTable::FindEntry(const wchar_t* name) const {
    if (name == nullptr || m_Buckets == nullptr) {
        return nullptr;
    }
    return FindEntryIn(name, HashName(name));
}

HashEntry* COXHashTable::FindEntryIn(const wchar_t* name, unsigned int bucket) const {
    auto matches = [this, name](const HashEntry* entry) {
        return m_CaseSensitive ? std::wcscmp(entry->name, name) == 0
                               : EqualIgnoringCase(entry->name, name);
    };
    if (m_pIndex == nullptr || !m_pIndex->Built()) {
        for (HashEntry* entry = m_Buckets[bucket]; entry != nullptr; entry = entry->next) {
            if (matches(entry)) {
                return entry;
            }
        }
        return nullptr;
    }
    HashEntry* newest = nullptr;
    std::uint64_t newestOrder = 0;
    const auto candidates = m_pIndex->m_Slots.equal_range(FoldedHash(name));
    for (auto slot = candidates.first; slot != candidates.second; ++slot) {
        HashEntry* entry = slot->second.entry;
        if (entry->bucket == bucket && slot->second.order > newestOrder && matches(entry)) {
            newest = entry;
            newestOrder = slot->second.order;
        }
    }
    return newest;
}

int COXHashTable::RemoveEntry(const wchar_t* name) {
    const HashEntry* found = FindEntry(name);
    if (found == nullptr) {
        return 0;
    }
    HashEntry** link = &m_Buckets[found->bucket];
    while (*link != found) {
        link = &(*link)->next;
    }
    *link = found->next;
    if (m_pIndex != nullptr) {
        m_pIndex->Touch();
        --m_pIndex->m_nEntries;
        const auto candidates = m_pIndex->m_Slots.equal_range(FoldedHash(found->name));
        for (auto slot = candidates.first; slot != candidates.second; ++slot) {
            if (slot->second.entry == found) {
                m_pIndex->m_Slots.erase(slot);
                break;
            }
        }
    }
    FreeEntry(m_pIndex, found);
    return 1;
}

unsigned long long COXHashTable::GetChangeStamp() const {
    return m_pIndex != nullptr ? m_pIndex->m_Stamp : 0;
}

unsigned int COXHashTable::HashName(const wchar_t* name) const {
    return BucketOf(name, m_CaseSensitive != 0, m_BucketCount);
}

HashEntry* COXHashTable::FirstEntryFrom(unsigned int bucket) const {
    for (; bucket < m_BucketCount; ++bucket) {
        if (m_Buckets[bucket] != nullptr) {
            return m_Buckets[bucket];
        }
    }
    return nullptr;
}

POSITION COXHashTable::GetFirstPosition() const {
    if (m_Buckets == nullptr || FirstEntryFrom(0) == nullptr) {
        return nullptr;
    }
    return BeforeFirst();
}

void COXHashTable::GetNextEntry(POSITION& position, const wchar_t*& name,
                                const wchar_t*& value) const {
    if (m_Buckets == nullptr || position == nullptr) {
        position = nullptr;
        return;
    }
    if (position == BeforeFirst()) {
        position = FirstEntryFrom(0);
        if (position == nullptr) {
            return;
        }
    }
    const HashEntry* entry = static_cast<const HashEntry*>(position);
    name = entry->name;
    value = entry->value;
    position = entry->next != nullptr ? entry->next : FirstEntryFrom(entry->bucket + 1);
}
