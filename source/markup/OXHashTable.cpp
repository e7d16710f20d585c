#include "OXHashTable.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <new>

#include "../platform/KxSystemInternal.h"

namespace {

constexpr unsigned int kDefaultBucketCount = 67;

// The position before the first entry: all bits set.
POSITION BeforeFirst() {
    return reinterpret_cast<POSITION>(~std::uintptr_t(0));
}

}  // namespace

COXHashTable::COXHashTable() : COXHashTable(kDefaultBucketCount) {}

COXHashTable::COXHashTable(int bucketCount)
    : m_BucketCount(0), m_CaseSensitive(0), m_Buckets(nullptr) {
    SetTableSize(bucketCount < 1 ? 1u : static_cast<unsigned int>(bucketCount));
}

COXHashTable::~COXHashTable() {
    Clear();
    delete[] m_Buckets;
}

int COXHashTable::SetTableSize(unsigned int n) {
    if (n == 0) {
        return 0;
    }
    Clear();
    delete[] m_Buckets;
    m_Buckets = new (std::nothrow) HashEntry*[n]();
    m_BucketCount = m_Buckets != nullptr ? n : 0;
    return m_Buckets != nullptr;
}

void COXHashTable::Clear() {
    if (m_Buckets == nullptr) {
        return;
    }
    for (unsigned int bucket = 0; bucket < m_BucketCount; ++bucket) {
        HashEntry* entry = m_Buckets[bucket];
        while (entry != nullptr) {
            HashEntry* next = entry->next;
            std::free(entry->name);
            delete entry;
            entry = next;
        }
        m_Buckets[bucket] = nullptr;
    }
}

int COXHashTable::SetEntry(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || m_Buckets == nullptr) {
        return 0;
    }
    if (HashEntry* existing = FindEntry(name)) {
        existing->value = value;
        return 1;
    }
    HashEntry* entry = new (std::nothrow) HashEntry;
    wchar_t* nameCopy = entry != nullptr ? _wcsdup(name) : nullptr;
    if (nameCopy == nullptr) {
        delete entry;
        return 0;
    }
    const unsigned int bucket = HashName(name);
    entry->next = m_Buckets[bucket];
    entry->name = nameCopy;
    entry->bucket = bucket;
    entry->value = value;
    m_Buckets[bucket] = entry;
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
    for (HashEntry* entry = m_Buckets[HashName(name)]; entry != nullptr; entry = entry->next) {
        const int order =
            m_CaseSensitive ? std::wcscmp(entry->name, name) : _wcsicmp(entry->name, name);
        if (order == 0) {
            return entry;
        }
    }
    return nullptr;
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
    std::free(found->name);
    delete found;
    return 1;
}

unsigned int COXHashTable::HashName(const wchar_t* name) const {
    std::uint32_t hash = 0;
    for (const wchar_t* ch = name; ch != nullptr && *ch != L'\0'; ++ch) {
        const std::uint32_t code = static_cast<std::uint32_t>(*ch);
        const std::uint32_t fold = !m_CaseSensitive && KxIsUpper(*ch) ? 32 : 0;
        hash = hash * 33 + code + fold;
    }
    return m_BucketCount == 0 ? 0 : hash % m_BucketCount;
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
