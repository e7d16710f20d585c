// CString: the library's owned, growable wide string, and CStringArray.
//
// A CString shares its buffer between copies (an atomic reference count), so copying never
// allocates; the first change of a shared string gives it a private buffer. The text pointer
// stays valid until the string changes or dies. Lengths and indexes count wchar_t.
#pragma once

#include <cstdarg>
#include <vector>

#include "KxExport.h"

class KXBASE_API CString {
public:
    CString() noexcept;
    CString(const CString& other) noexcept;
    CString(CString&& other) noexcept;
    CString(const wchar_t* text);               // null gives an empty string
    CString(const wchar_t* text, int length);   // the first length characters
    CString(wchar_t ch, int repeat = 1);
    ~CString();

    CString& operator=(const CString& other) noexcept;
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const wchar_t* text);
    CString& operator=(wchar_t ch);

    // The text, zero-terminated; never null.
    operator const wchar_t*() const noexcept { return m_pchData; }
    const wchar_t* GetString() const noexcept { return m_pchData; }

    int GetLength() const noexcept;
    bool IsEmpty() const noexcept { return GetLength() == 0; }
    void Empty();

    // Character at index (0 <= index < GetLength()); out of range gives 0.
    wchar_t GetAt(int index) const noexcept;
    wchar_t operator[](int index) const noexcept { return GetAt(index); }
    void SetAt(int index, wchar_t ch);

    CString& operator+=(const CString& text);
    CString& operator+=(const wchar_t* text);
    CString& operator+=(wchar_t ch);
    void Append(const wchar_t* text, int length);

    // printf-style formatting with the framework's conversions: in these wide formats %s takes a
    // wide string and %c a wide character (%S and %C the narrow ones), %d, %u, %x, %X, %f, %e,
    // %g, %p with the usual flags, width and precision, and the size prefixes l, h, ll and I64.
    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);
    void AppendFormat(const wchar_t* format, ...);

    // Index of the first occurrence at or after start, or -1 (also for start beyond the end).
    int Find(const wchar_t* sub, int start = 0) const noexcept;
    int Find(wchar_t ch, int start = 0) const noexcept;
    int ReverseFind(wchar_t ch) const noexcept;
    int FindOneOf(const wchar_t* charSet) const noexcept;

    // Substrings; counts and indexes are clamped to the string.
    CString Mid(int start) const;
    CString Mid(int start, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;

    // Removal of leading / trailing white space, or of the given characters.
    CString& TrimLeft();
    CString& TrimLeft(const wchar_t* chars);
    CString& TrimRight();
    CString& TrimRight(const wchar_t* chars);
    CString& Trim();

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    // Replaces every non-overlapping occurrence, left to right; returns how many.
    int Replace(const wchar_t* oldText, const wchar_t* newText);
    int Replace(wchar_t oldChar, wchar_t newChar);
    int Remove(wchar_t ch);
    int Insert(int index, const wchar_t* text);
    int Delete(int index, int count = 1);

    // Ordinal comparison of the characters as unsigned numbers, a prefix first: <0, 0, >0.
    int Compare(const wchar_t* text) const noexcept;
    // The same after simple case folding, independent of the process locale.
    int CompareNoCase(const wchar_t* text) const noexcept;

    // Direct access to a private buffer of at least minLength characters; ReleaseBuffer sets the
    // length (-1: up to the first zero).
    wchar_t* GetBuffer(int minLength = 0);
    void ReleaseBuffer(int newLength = -1);

private:
    wchar_t* m_pchData;   // text inside a shared, reference-counted block
};

KXBASE_API CString operator+(const CString& left, const CString& right);
KXBASE_API CString operator+(const CString& left, const wchar_t* right);
KXBASE_API CString operator+(const wchar_t* left, const CString& right);
KXBASE_API CString operator+(const CString& left, wchar_t right);
KXBASE_API CString operator+(wchar_t left, const CString& right);

inline bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
inline bool operator==(const CString& a, const wchar_t* b) { return a.Compare(b) == 0; }
inline bool operator==(const wchar_t* a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return a.Compare(b) != 0; }
inline bool operator!=(const CString& a, const wchar_t* b) { return a.Compare(b) != 0; }
inline bool operator!=(const wchar_t* a, const CString& b) { return b.Compare(a) != 0; }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
inline bool operator<(const CString& a, const wchar_t* b) { return a.Compare(b) < 0; }
inline bool operator<(const wchar_t* a, const CString& b) { return b.Compare(a) > 0; }
inline bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
inline bool operator>(const CString& a, const wchar_t* b) { return a.Compare(b) > 0; }
inline bool operator>(const wchar_t* a, const CString& b) { return b.Compare(a) < 0; }
inline bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
inline bool operator<=(const CString& a, const wchar_t* b) { return a.Compare(b) <= 0; }
inline bool operator<=(const wchar_t* a, const CString& b) { return b.Compare(a) >= 0; }
inline bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
inline bool operator>=(const CString& a, const wchar_t* b) { return a.Compare(b) >= 0; }
inline bool operator>=(const wchar_t* a, const CString& b) { return b.Compare(a) <= 0; }

// A growable array of CString.
class KXBASE_API CStringArray {
public:
    int GetSize() const noexcept { return static_cast<int>(m_items.size()); }
    int GetCount() const noexcept { return GetSize(); }
    int GetUpperBound() const noexcept { return GetSize() - 1; }
    bool IsEmpty() const noexcept { return m_items.empty(); }

    // Resizes to newSize (new entries empty); SetSize(0, -1) empties the array and frees it.
    void SetSize(int newSize, int growBy = -1);
    void RemoveAll();

    const CString& GetAt(int index) const { return m_items[index]; }
    CString& ElementAt(int index) { return m_items[index]; }
    const CString& operator[](int index) const { return m_items[index]; }
    CString& operator[](int index) { return m_items[index]; }
    void SetAt(int index, const CString& text) { m_items[index] = text; }
    // Stores text at index, growing the array with empty strings when index >= GetSize().
    void SetAtGrow(int index, const CString& text);
    int Add(const CString& text);
    void InsertAt(int index, const CString& text, int count = 1);
    void RemoveAt(int index, int count = 1);

private:
    std::vector<CString> m_items;
};
