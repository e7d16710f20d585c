/// \file
/// COXHashTable: a chained hash table from names to wide-string values (the parser's entity
/// table). The table keeps its own copy of each name but only a pointer to each value.
#pragma once

#include "../platform/KxExport.h"
#include "../platform/KxTypes.h"

/// One entry of a COXHashTable, owned by the table.
struct HashEntry {
    HashEntry* next;       ///< next entry of the same bucket, or null
    wchar_t* name;         ///< the table's copy of the name, held in the entry's own block
    unsigned int bucket;   ///< index of the bucket the entry hangs in
    const wchar_t* value;  ///< the caller's value, neither copied nor freed
};

class COXHashIndex;
class COXHashSeed;

class KXBASE_API COXHashTable {
public:
    using HashEntry = ::HashEntry;

    /// 67 buckets, names compared without regard to case.
    COXHashTable();
    /// bucketCount buckets (a count below 1 gives 1), names compared without regard to case.
    explicit COXHashTable(int bucketCount);
    virtual ~COXHashTable();

    COXHashTable(const COXHashTable&) = delete;
    COXHashTable& operator=(const COXHashTable&) = delete;

    /// Deletes every entry and makes n empty buckets. n = 0 returns 0 and changes nothing;
    /// 0 also when the buckets cannot be allocated (the table then has none).
    int SetTableSize(unsigned int n);
    unsigned int GetTableSize() const { return m_BucketCount; }

    /// Non-zero: names compare exactly; 0: without regard to case. Entries already in the table
    /// stay in the buckets of the mode they were added in.
    int CaseSensitive() const { return m_CaseSensitive; }
    void SetCaseSensitive(int flag) { m_CaseSensitive = flag; }

    /// Deletes every entry; the buckets stay.
    void Clear();

    /// Adds name with value, or replaces the value of the entry that already has that name
    /// (whose stored name keeps its letter case). 0 when a new entry cannot be allocated.
    int SetEntry(const wchar_t* name, const wchar_t* value);
    /// Sets value to the value stored for name and returns 1; sets it to null and returns 0
    /// when the name is absent.
    int GetEntryValue(const wchar_t* name, const wchar_t*& value) const;
    /// The entry with that name, or null: the first match in the chain of the name's bucket.
    /// Entries are found through an index, so lookups and insertions take the same time however
    /// many entries share a bucket; entries must be added through SetEntry.
    HashEntry* FindEntry(const wchar_t* name) const;
    /// Deletes the entry with that name; 0 when the name is absent.
    int RemoveEntry(const wchar_t* name);
    /// The bucket of name: h = h * 33 + c over its characters (capitals folded by + 32 when
    /// names compare without regard to case), modulo the bucket count.
    unsigned int HashName(const wchar_t* name) const;

    /// A number that changes whenever an entry is added, removed or given another value (and
    /// at Clear and SetTableSize), never the same for two states of any tables of the process;
    /// 0 when the table cannot tell, which callers treat as a change every time. A value set
    /// through the entry FindEntry gives, or changed in place, is not seen: use SetEntry.
    unsigned long long GetChangeStamp() const;

    /// Iteration in ascending bucket order, the most recently added entry of a bucket first:
    ///   for (kxbase::POSITION pos = table.GetFirstPosition(); pos != nullptr;) {
    ///       table.GetNextEntry(pos, name, value); ... }
    /// GetFirstPosition is null for an empty table. GetNextEntry writes the entry at position
    /// and advances position (to null after the last entry); at a null position it writes
    /// nothing.
    kxbase::POSITION GetFirstPosition() const;
    void GetNextEntry(kxbase::POSITION& position, const wchar_t*& name,
                      const wchar_t*& value) const;

protected:
    unsigned int m_BucketCount;
    int m_CaseSensitive;
    HashEntry** m_Buckets;  ///< m_BucketCount chain heads, or null

private:
    friend class COXHashSeed;

    HashEntry* FirstEntryFrom(unsigned int bucket) const;
    // FindEntry within the chain of bucket, the name's bucket.
    HashEntry* FindEntryIn(const wchar_t* name, unsigned int bucket) const;
    // Frees the bucket array, wherever it lives; no buckets after it.
    void FreeBuckets();

    COXHashIndex* m_pIndex;  ///< entries by case-folded name; null when it could not be made
};
