// Values found by the addresses of the texts of two names (the buffers of two CStrings).
//
// Timers are usually given the same CString objects run after run, and copies of a CString
// share its text. So a value indexed under the texts of two strings that are kept alive and
// unchanged (the keys of a record, the names of an entry) is found for any copy of them by two
// address comparisons, without reading a character; names with other buffers are not found and
// take a search by text. The owner empties the index (or removes nothing) before such texts go.
//
// Open addressing with linear probing in a power-of-two number of slots kept at most half full:
// a look-up is two multiplications, a shift and mostly one slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Value>
class KxTextPairIndex {
public:
    Value* Find(const wchar_t* pszFirst, const wchar_t* pszSecond) const noexcept {
        if (m_slots.empty()) {
            return nullptr;
        }
        for (size_t at = SlotOf(pszFirst, pszSecond);; at = (at + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[at];
            if (slot.pValue == nullptr) {
                return nullptr;
            }
            if (slot.pszFirst == pszFirst && slot.pszSecond == pszSecond) {
                return slot.pValue;
            }
        }
    }

    // Indexes a pair unless it is indexed already. Throws std::bad_alloc, leaving the index as
    // it was, when the slots cannot grow.
    void Insert(const wchar_t* pszFirst, const wchar_t* pszSecond, Value* pValue) {
        if (Find(pszFirst, pszSecond) != nullptr) {
            return;
        }
        if ((m_count + 1) * 2 > m_slots.size()) {
            Grow();
        }
        Place(Slot{pszFirst, pszSecond, pValue});
        ++m_count;
    }

    void Clear() noexcept {
        m_slots.clear();
        m_count = 0;
    }

private:
    struct Slot {
        const wchar_t* pszFirst;
        const wchar_t* pszSecond;
        Value* pValue;  // null: a free slot
    };

    // Fibonacci hashing: the top bits of the mixed addresses pick the slot.
    size_t SlotOf(const wchar_t* pszFirst, const wchar_t* pszSecond) const noexcept {
        constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;
        std::uint64_t mixed = (reinterpret_cast<std::uintptr_t>(pszFirst) ^
                               reinterpret_cast<std::uintptr_t>(pszSecond) * kGolden) *
                              kGolden;
        return static_cast<size_t>(mixed >> m_shift);
    }

    void Place(const Slot& entry) noexcept {
        size_t at = SlotOf(entry.pszFirst, entry.pszSecond);
        while (m_slots[at].pValue != nullptr) {
            at = (at + 1) & (m_slots.size() - 1);
        }
        m_slots[at] = entry;
    }

    void Grow() {
        size_t size = m_slots.empty() ? 16 : m_slots.size() * 2;
        std::vector<Slot> grown(size, Slot{});
        grown.swap(m_slots);
        m_shift = 64;
        for (size_t bits = size; bits > 1; bits >>= 1) {
            --m_shift;
        }
        for (const Slot& entry : grown) {
            if (entry.pValue != nullptr) {
                Place(entry);
            }
        }
    }

    std::vector<Slot> m_slots;
    size_t m_count = 0;
    unsigned int m_shift = 64;  // 64 minus the bits of the slot count
};
