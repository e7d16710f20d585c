/// \file
/// CString: the library's owned, growable wide string, and CStringArray.
///
/// A CString shares its buffer between copies (an atomic reference count), so copying never
/// allocates; the first change of a shared string gives it a private buffer. The text pointer
/// stays valid until the string changes or dies. Lengths and indexes count wchar_t.
#pragma once

#include <cstdarg>
#include <vector>

#include "KxExport.h"

class KXBASE_API CString {
public:
    /// Empty strings share one static text and own nothing, so making and destroying them is
    /// inline and touches no counter.
    CString() noexcept : m_pchData(s_pchEmpty) {}
    CString(const CString& other) noexcept;
    CString(CString&& other) noexcept;
    CString(const wchar_t* text);              ///< null gives an empty string
    CString(const wchar_t* text, int length);  ///< the first length characters (none if < 0)
    CString(wchar_t ch, int repeat = 1);
    ~CString() {
        if (m_pchData != s_pchEmpty) {
            ReleaseData();
        }
    }

    CString& operator=(const CString& other) noexcept;
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const wchar_t* text);
    CString& operator=(wchar_t ch);

    /// The text, zero-terminated; never null.
    operator const wchar_t*() const noexcept { return m_pchData; }
    const wchar_t* GetString() const noexcept { return m_pchData; }

    int GetLength() const noexcept;
    bool IsEmpty() const noexcept { return GetLength() == 0; }
    void Empty();

    /// Character at index (0 <= index < GetLength()); out of range gives 0.
    wchar_t GetAt(int index) const noexcept;
    wchar_t operator[](int index) const noexcept { return GetAt(index); }
    void SetAt(int index, wchar_t ch);

    CString& operator+=(const CString& text);
    CString& operator+=(const wchar_t* text);
    CString& operator+=(wchar_t ch);
    void Append(const wchar_t* text, int length);
    void AppendChar(wchar_t ch) { *this += ch; }
    /// Replaces the text with the first length characters of text (all of it for -1).
    void SetString(const wchar_t* text, int length = -1);

    /// printf-style formatting with the framework's conversions: in these wide formats %s takes a
    /// wide string and %c a wide character (%S and %C, %hs and %hc the narrow ones, in the narrow
    /// code page; %ls and %lc wide), %d %i %u %o %x %X %f %e %g %a %p %% with the usual flags,
    /// width, precision and '*', and the size prefixes hh, h, l, ll, L, I64, I32, I, z, j, t.
    /// Numbers always use '.' as decimal point, whatever the process locale; %p prints the
    /// pointer as upper-case hexadecimal digits padded to the pointer's size; a null string
    /// prints "(null)". A bad format (an unknown conversion, %n) leaves the string empty.
    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);
    /// Appends the formatted text; a bad format leaves the string unchanged.
    void AppendFormat(const wchar_t* format, ...);
    void AppendFormatV(const wchar_t* format, va_list args);

    /// Index of the first occurrence at or after start, or -1 (also for start beyond the end);
    /// a negative start searches from the beginning. An empty sub is found at start.
    int Find(const wchar_t* sub, int start = 0) const noexcept;
    int Find(wchar_t ch, int start = 0) const noexcept;
    int ReverseFind(wchar_t ch) const noexcept;
    int FindOneOf(const wchar_t* charSet) const noexcept;

    /// Substrings; counts and indexes are clamped to the string.
    CString Mid(int start) const;
    CString Mid(int start, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    /// The leading characters that are all in (SpanIncluding) or all not in (SpanExcluding) set.
    CString SpanIncluding(const wchar_t* charSet) const;
    CString SpanExcluding(const wchar_t* charSet) const;
    /// The next token at or after start delimited by characters of tokens; start moves past the
    /// token's delimiter, and becomes -1 with an empty result when no token is left.
    CString Tokenize(const wchar_t* tokens, int& start) const;

    /// Removal of leading / trailing white space, or of the given characters.
    CString& TrimLeft();
    CString& TrimLeft(const wchar_t* chars);
    CString& TrimLeft(wchar_t ch);
    CString& TrimRight();
    CString& TrimRight(const wchar_t* chars);
    CString& TrimRight(wchar_t ch);
    CString& Trim();
    CString& Trim(const wchar_t* chars);
    CString& Trim(wchar_t ch);

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    /// Replaces every non-overlapping occurrence, left to right; returns how many.
    int Replace(const wchar_t* oldText, const wchar_t* newText);
    int Replace(wchar_t oldChar, wchar_t newChar);
    int Remove(wchar_t ch);
    /// Insert and Delete clamp index and count to the string and return the new length.
    int Insert(int index, const wchar_t* text);
    int Insert(int index, wchar_t ch);
    int Delete(int index, int count = 1);

    /// Ordinal comparison of the characters as unsigned numbers, a prefix first: <0, 0, >0.
    int Compare(const wchar_t* text) const noexcept;
    /// The same after simple case folding, independent of the process locale.
    int CompareNoCase(const wchar_t* text) const noexcept;

    /// Direct access to a private buffer of at least minLength characters; ReleaseBuffer sets the
    /// length (-1: up to the first zero).
    wchar_t* GetBuffer(int minLength = 0);
    void ReleaseBuffer(int newLength = -1);
    /// GetBuffer(length) with the length set to length (clamped at 0).
    wchar_t* GetBufferSetLength(int length);
    void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }
    /// Capacity management: room for length characters without reallocation; the current room;
    /// giving back the unused room.
    void Preallocate(int length);
    int GetAllocLength() const noexcept;
    void FreeExtra();

private:
    void ReleaseData() noexcept;
    void Assign(const wchar_t* text, int length);
    void MakePrivate(int minCapacity);
    void SetLength(int length) noexcept;
    void FormatInto(bool append, const wchar_t* format, va_list args);

    wchar_t* m_pchData;  ///< text inside a shared, reference-counted block

    static wchar_t* const s_pchEmpty;  ///< the text of every empty string, in a static block
};

KXBASE_API CString operator+(const CString& left, const CString& right);
KXBASE_API CString operator+(const CString& left, const wchar_t* right);
KXBASE_API CString operator+(const wchar_t* left, const CString& right);
KXBASE_API CString operator+(const CString& left, wchar_t right);
KXBASE_API CString operator+(wchar_t left, const CString& right);

inline bool operator==(const CString& a, const CString& b) {
    return a.Compare(b) == 0;
}
inline bool operator==(const CString& a, const wchar_t* b) {
    return a.Compare(b) == 0;
}
inline bool operator==(const wchar_t* a, const CString& b) {
    return b.Compare(a) == 0;
}
inline bool operator!=(const CString& a, const CString& b) {
    return a.Compare(b) != 0;
}
inline bool operator!=(const CString& a, const wchar_t* b) {
    return a.Compare(b) != 0;
}
inline bool operator!=(const wchar_t* a, const CString& b) {
    return b.Compare(a) != 0;
}
inline bool operator<(const CString& a, const CString& b) {
    return a.Compare(b) < 0;
}
inline bool operator<(const CString& a, const wchar_t* b) {
    return a.Compare(b) < 0;
}
inline bool operator<(const wchar_t* a, const CString& b) {
    return b.Compare(a) > 0;
}
inline bool operator>(const CString& a, const CString& b) {
    return a.Compare(b) > 0;
}
inline bool operator>(const CString& a, const wchar_t* b) {
    return a.Compare(b) > 0;
}
inline bool operator>(const wchar_t* a, const CString& b) {
    return b.Compare(a) < 0;
}
inline bool operator<=(const CString& a, const CString& b) {
    return a.Compare(b) <= 0;
}
inline bool operator<=(const CString& a, const wchar_t* b) {
    return a.Compare(b) <= 0;
}
inline bool operator<=(const wchar_t* a, const CString& b) {
    return b.Compare(a) >= 0;
}
inline bool operator>=(const CString& a, const CString& b) {
    return a.Compare(b) >= 0;
}
inline bool operator>=(const CString& a, const wchar_t* b) {
    return a.Compare(b) >= 0;
}
inline bool operator>=(const wchar_t* a, const CString& b) {
    return b.Compare(a) <= 0;
}

/// A growable array of CString.
class KXBASE_API CStringArray {
public:
    int GetSize() const noexcept { return static_cast<int>(m_items.size()); }
    int GetCount() const noexcept { return GetSize(); }
    int GetUpperBound() const noexcept { return GetSize() - 1; }
    bool IsEmpty() const noexcept { return m_items.empty(); }

    /// Resizes to newSize (new entries empty); SetSize(0, -1) empties the array and frees it.
    void SetSize(int newSize, int growBy = -1);
    void RemoveAll();

    const CString& GetAt(int index) const { return m_items[index]; }
    CString& ElementAt(int index) { return m_items[index]; }
    const CString& operator[](int index) const { return m_items[index]; }
    CString& operator[](int index) { return m_items[index]; }
    void SetAt(int index, const CString& text) { m_items[index] = text; }
    /// Stores text at index, growing the array with empty strings when index >= GetSize().
    void SetAtGrow(int index, const CString& text);
    int Add(const CString& text);
    void InsertAt(int index, const CString& text, int count = 1);
    void RemoveAt(int index, int count = 1);
    /// Appends the entries of other; returns the index of the first appended one.
    int Append(const CStringArray& other);
    void Copy(const CStringArray& other) { m_items = other.m_items; }

private:
    std::vector<CString> m_items;
};
