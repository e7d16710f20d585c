/// \file
/// CArray<TYPE, ARG_TYPE>: the framework's ordered, index-addressable array. Entries are
/// stored by value; ARG_TYPE is how they are passed in.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    int GetSize() const noexcept { return static_cast<int>(m_items.size()); }
    int GetCount() const noexcept { return GetSize(); }
    int GetUpperBound() const noexcept { return GetSize() - 1; }
    bool IsEmpty() const noexcept { return m_items.empty(); }

    /// Resizes to newSize (new entries value-initialised); a size of 0 also frees the storage.
    void SetSize(int newSize, int growBy = -1) {
        (void)growBy;
        if (newSize <= 0) {
            std::vector<TYPE>().swap(m_items);
        } else {
            m_items.resize(static_cast<size_t>(newSize));
        }
    }
    void RemoveAll() { SetSize(0, -1); }

    const TYPE& GetAt(int index) const {
        assert(index >= 0 && index < GetSize());
        return m_items[static_cast<size_t>(index)];
    }
    TYPE& ElementAt(int index) {
        assert(index >= 0 && index < GetSize());
        return m_items[static_cast<size_t>(index)];
    }
    const TYPE& operator[](int index) const { return GetAt(index); }
    TYPE& operator[](int index) { return ElementAt(index); }
    void SetAt(int index, ARG_TYPE item) { ElementAt(index) = item; }

    /// Stores item at index, growing the array when index >= GetSize().
    void SetAtGrow(int index, ARG_TYPE item) {
        assert(index >= 0);
        if (index >= GetSize()) {
            if (index == GetSize()) {
                m_items.push_back(item);
                return;
            }
            TYPE kept(item);  // item may be an entry, which the resize moves
            m_items.resize(static_cast<size_t>(index) + 1);
            m_items[static_cast<size_t>(index)] = kept;
            return;
        }
        m_items[static_cast<size_t>(index)] = item;
    }
    int Add(ARG_TYPE item) {
        m_items.push_back(item);
        return GetUpperBound();
    }
    void InsertAt(int index, ARG_TYPE item, int count = 1) {
        assert(index >= 0 && count >= 0);
        if (index > GetSize()) {
            TYPE kept(item);  // item may be an entry, which the resize moves
            m_items.resize(static_cast<size_t>(index));
            m_items.insert(m_items.end(), static_cast<size_t>(count), kept);
            return;
        }
        m_items.insert(m_items.begin() + index, static_cast<size_t>(count), item);
    }
    /// Removes count entries from index; the later entries move down.
    void RemoveAt(int index, int count = 1) {
        assert(index >= 0 && count >= 0 && index + count <= GetSize());
        m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
    }

    const TYPE* GetData() const noexcept { return m_items.data(); }
    TYPE* GetData() noexcept { return m_items.data(); }

private:
    std::vector<TYPE> m_items;
};
