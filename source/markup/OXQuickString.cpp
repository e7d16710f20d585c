#include "OXQuickString.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <utility>

#include "../common/UGStr.h"
#include "../platform/KxSystemInternal.h"
#include "OXBlockPoolInternal.h"
#include "OXNodeArenaInternal.h"
#include "OXWideScanInternal.h"

namespace {

constexpr unsigned int kMaxCapacity = std::numeric_limits<unsigned int>::max();

// Length of text, looking at no more than limit characters; kMaxCapacity when it is so long
// that it would not fit a buffer.
unsigned int LengthOf(const wchar_t* text, std::size_t limit) {
    const std::size_t length = wcsnlen(text, limit);
    return length >= kMaxCapacity ? kMaxCapacity : static_cast<unsigned int>(length);
}

constexpr std::size_t kWholeText = std::numeric_limits<std::size_t>::max();

wchar_t* NewChars(std::size_t reserved) {
    if (reserved > kWholeText / sizeof(wchar_t)) {
        return nullptr;
    }
    return static_cast<wchar_t*>(OXBlockPool::TryAllocate(reserved * sizeof(wchar_t)));
}

constexpr unsigned int kBorrowed = 0x80000000u;

// Frees a buffer the string owns; reserved is its m_Reserved.
void DeleteChars(wchar_t* chars, unsigned int reserved) {
    if (chars != nullptr && (reserved & kBorrowed) == 0) {
        OXBlockPool::Release(chars, std::size_t(reserved) * sizeof(wchar_t));
    }
}

}  // namespace

const wchar_t COXQuickString::s_EmptyText[1] = {L'\0'};

COXQuickString::COXQuickString(const wchar_t* text) : COXQuickString() {
    if (text != nullptr) {
        Assign(text, LengthOf(text, kWholeText));
    }
}

COXQuickString::COXQuickString(const COXQuickString& other) : COXQuickString() {
    SetString(other.GetString());
}

COXQuickString::COXQuickString(COXQuickString&& other) noexcept : COXQuickString() {
    *this = std::move(other);
}

COXQuickString::~COXQuickString() {
    DeleteChars(m_Buffer, m_Reserved);
}

void COXQuickString::Empty() {
    DeleteChars(m_Buffer, m_Reserved);
    m_Buffer = nullptr;
    m_Reserved = 0;
    m_Capacity = 0;
    m_Length = 0;
    m_GrowBy = kDefaultGrowBy;
}

int COXQuickString::SetString(const wchar_t* text) {
    if (text == nullptr) {
        Empty();
        return 1;
    }
    return Assign(text, LengthOf(text, kWholeText));
}

int COXQuickString::SetString(const wchar_t* text, int n) {
    if (text == nullptr || n <= 0) {
        Empty();
        return 1;
    }
    return Assign(text, LengthOf(text, static_cast<std::size_t>(n)));
}

int COXQuickString::Assign(const wchar_t* text, unsigned int length) {
    // The new buffer is filled before the old one goes, so text may point into this string.
    wchar_t* buffer = length < kMaxCapacity ? NewChars(length + 1) : nullptr;
    if (buffer == nullptr) {
        Empty();
        return 0;
    }
    // The caller knows that the first length characters of text hold no NUL.
    OXCopyChars(buffer, text, length);
    buffer[length] = L'\0';
    DeleteChars(m_Buffer, m_Reserved);
    m_Buffer = buffer;
    m_Reserved = length + 1;
    m_Capacity = length + 1;
    m_Length = length;
    m_GrowBy = kDefaultGrowBy;
    COXNodeArena::NoteOwnedText(this);
    return 1;
}

int COXQuickString::CopyExactly(const COXQuickString& other) {
    assert(other.m_Buffer != nullptr);
    Empty();
    wchar_t* buffer = NewChars(other.m_Capacity);
    if (buffer == nullptr) {
        return 0;
    }
    // The whole text with its terminator: an appended NUL character is kept as well.
    std::wmemcpy(buffer, other.m_Buffer, other.m_Length + 1);
    m_Buffer = buffer;
    m_Reserved = other.m_Capacity;
    m_Capacity = other.m_Capacity;
    m_Length = other.m_Length;
    m_GrowBy = other.m_GrowBy;
    COXNodeArena::NoteOwnedText(this);
    return 1;
}

int COXQuickString::Reallocate(unsigned int capacity, bool ahead) {
    static_assert(kBorrowedBlock == kBorrowed, "one flag for borrowed buffers");
    const std::size_t held =
        (m_Reserved & kBorrowedBlock) != 0 ? m_Reserved & ~kSharedBorrowed : m_Reserved;
    if (capacity <= held) {
        m_Capacity = capacity;
        return 1;
    }
    std::size_t reserved = capacity;
    if (ahead && held + held / 2 > reserved) {
        reserved = held + held / 2 < kMaxCapacity ? held + held / 2 : kMaxCapacity;
    }
    wchar_t* buffer = NewChars(reserved);
    if (buffer == nullptr && reserved > capacity) {
        reserved = capacity;
        buffer = NewChars(reserved);
    }
    if (buffer == nullptr) {
        return 0;
    }
    buffer[0] = L'\0';
    if (m_Buffer != nullptr) {
        // The whole text with its terminator: an appended NUL character is kept as well.
        std::wmemcpy(buffer, m_Buffer, m_Length + 1);
        DeleteChars(m_Buffer, m_Reserved);
    }
    m_Buffer = buffer;
    m_Reserved = static_cast<unsigned int>(reserved);
    m_Capacity = capacity;
    COXNodeArena::NoteOwnedText(this);
    return 1;
}

int COXQuickString::Unshare() {
    wchar_t* buffer = NewChars(m_Capacity);
    if (buffer == nullptr) {
        return 0;
    }
    std::wmemcpy(buffer, m_Buffer, m_Length + 1);
    m_Buffer = buffer;
    m_Reserved = m_Capacity;
    COXNodeArena::NoteOwnedText(this);
    return 1;
}

int COXQuickString::AppendChar(wchar_t ch) {
    if (m_Length + 2 > m_Capacity) {
        if (m_GrowBy > kMaxCapacity - 1 - m_Length) {
            return 0;
        }
        if (!Reallocate(m_Length + 1 + m_GrowBy, true)) {
            return 0;
        }
    }
    m_Buffer[m_Length++] = ch;
    m_Buffer[m_Length] = L'\0';
    return 1;
}

int COXQuickString::AppendString(const wchar_t* text) {
    return text == nullptr ? 0 : Append(text, LengthOf(text, kWholeText));
}

int COXQuickString::AppendString(const wchar_t* text, int n) {
    if (text == nullptr) {
        return 0;
    }
    return Append(text, n <= 0 ? 0 : LengthOf(text, static_cast<std::size_t>(n)));
}

int COXQuickString::Append(const wchar_t* text, unsigned int count) {
    if (count >= kMaxCapacity - m_Length) {
        return 0;
    }
    const unsigned int newLength = m_Length + count;
    if (newLength + 1 > m_Capacity) {
        // text may lie in this string's own buffer, which the growth replaces.
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(m_Buffer);
        const bool ownText = m_Buffer != nullptr && address >= begin &&
                             address < begin + m_Capacity * sizeof(wchar_t);
        const std::size_t offset = ownText ? text - m_Buffer : 0;
        if (!Reallocate(newLength + 1, true)) {
            return 0;
        }
        if (ownText) {
            text = m_Buffer + offset;
        }
    }
    // Written at the end of the text, with no scan for the terminator: repeated appends stay
    // linear. Nothing is written for no characters (the terminator is there already), so a
    // text the parser shares stays untouched.
    if (count != 0) {
        UGStr::tcsncpy(m_Buffer + m_Length, m_Capacity - m_Length, text, count);
    }
    m_Length = newLength;
    return 1;
}

int COXQuickString::SetBufferSize(unsigned int n) {
    if (n == m_Capacity) {
        return 1;
    }
    if (n == 0) {
        Empty();
        return 1;
    }
    if (n < m_Capacity) {
        if ((m_Reserved & kSharedBorrowed) == kSharedBorrowed && !Unshare()) {
            return 0;
        }
        m_Buffer[n] = L'\0';
        if (m_Length > n) {
            m_Length = n;
        }
        return 1;
    }
    if (!Reallocate(n, false)) {
        return 0;
    }
    m_Buffer[m_Length] = L'\0';
    return 1;
}

void COXQuickString::SetGrowBy(unsigned int n) {
    m_GrowBy = n == 0 ? 1 : n;
}

int COXQuickString::IsEqual(const wchar_t* text, int caseSensitive) const {
    if (text == nullptr || IsEmpty()) {
        return 0;
    }
    // Equal texts are equal in both modes; names mostly match in their own letter case.
    if (std::wcscmp(m_Buffer, text) == 0) {
        return 1;
    }
    return !caseSensitive && _wcsicmp(m_Buffer, text) == 0;
}

COXQuickString& COXQuickString::operator=(const wchar_t* text) {
    SetString(text);
    return *this;
}

COXQuickString& COXQuickString::operator=(const COXQuickString& other) {
    if (this != &other) {
        SetString(other.GetString());
    }
    return *this;
}

COXQuickString& COXQuickString::operator=(COXQuickString&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    if ((other.m_Reserved & kBorrowedBlock) != 0) {
        // The buffer goes with the other string's node: this string takes a copy. Should the
        // copy fail, the other string keeps its text.
        if (CopyExactly(other)) {
            other.Empty();
        }
        return *this;
    }
    Empty();
    m_Buffer = other.m_Buffer;
    m_Capacity = other.m_Capacity;
    m_Length = other.m_Length;
    m_GrowBy = other.m_GrowBy;
    m_Reserved = other.m_Reserved;
    other.m_Buffer = nullptr;
    other.Empty();
    if (m_Buffer != nullptr) {
        COXNodeArena::NoteOwnedText(this);
    }
    return *this;
}

COXQuickString& COXQuickString::operator+=(const wchar_t* text) {
    AppendString(text);
    return *this;
}

COXQuickString& COXQuickString::operator+=(const COXQuickString& other) {
    AppendString(other.GetString());
    return *this;
}

int COXQuickString::TrimRight() {
    if (IsEmpty()) {
        return 1;
    }
    unsigned int end = m_Length;
    while (end > 0 && KxIsSpace(m_Buffer[end - 1])) {
        --end;
    }
    // A text without white space at its end is not written to: it may be shared.
    if (end != m_Length) {
        m_Length = end;
        m_Buffer[end] = L'\0';
    }
    return 1;
}

int COXQuickString::TrimLeft() {
    if (IsEmpty()) {
        return 1;
    }
    unsigned int start = 0;
    while (start < m_Length && KxIsSpace(m_Buffer[start])) {
        ++start;
    }
    if (start == 0) {
        return 1;
    }
    // The rest moves to the front of the same block, so trimming never fails.
    const unsigned int length = m_Length - start;
    std::wmemmove(m_Buffer, m_Buffer + start, length);
    m_Buffer[length] = L'\0';
    m_Length = length;
    m_Capacity = length + 1;
    return 1;
}

int COXQuickString::Trim() {
    const int right = TrimRight();
    const int left = TrimLeft();
    return right && left;
}

COXQuickString COXQuickString::GetField(int index, wchar_t separator) const {
    COXQuickString field;
    if (IsEmpty() || index < 0) {
        return field;
    }
    const wchar_t* start = m_Buffer;
    for (int passed = 0; passed < index; ++passed) {
        start = std::wcschr(start, separator);
        if (start == nullptr || separator == L'\0') {
            return field;
        }
        ++start;
    }
    const wchar_t* end = start;
    while (*end != L'\0' && *end != separator) {
        ++end;
    }
    if (end != start) {
        field.Assign(start, LengthOf(start, static_cast<std::size_t>(end - start)));
    }
    return field;
}
