/// \file
/// COXQuickString: the markup classes' growable, owned, zero-terminated wide-character buffer.
#pragma once

#include "../platform/KxExport.h"

class KXBASE_API COXQuickString {
public:
    /// An empty string without a buffer; growth step 10.
    COXQuickString()
        : m_Buffer(nullptr), m_Capacity(0), m_Length(0), m_GrowBy(kDefaultGrowBy), m_Reserved(0) {}
    /// A copy of text (null gives an empty string).
    COXQuickString(const wchar_t* text);
    /// A separate copy of the characters, with capacity length + 1 and growth step 10.
    COXQuickString(const COXQuickString& other);
    /// Takes over the buffer of other, which is left empty.
    COXQuickString(COXQuickString&& other) noexcept;
    virtual ~COXQuickString();

    /// Frees the buffer; the growth step goes back to 10.
    void Empty();
    /// 1 when there is no buffer or the text is empty.
    int IsEmpty() const { return m_Buffer == nullptr || m_Buffer[0] == L'\0'; }
    /// The text; a shared constant empty string when the string is empty. Never null.
    const wchar_t* GetString() const { return IsEmpty() ? s_EmptyText : m_Buffer; }
    operator const wchar_t*() const { return GetString(); }
    unsigned int GetLength() const { return m_Length; }

    /// Replaces the text by a copy of text (null empties it); the buffer is exactly as long as
    /// the text. 0 when the buffer cannot be allocated (the string is then empty).
    int SetString(const wchar_t* text);
    /// As SetString with the first n characters of text at most; n <= 0 empties the string.
    int SetString(const wchar_t* text, int n);

    /// Appends one character, growing the buffer by the growth step when it is full. 0 when the
    /// buffer cannot be grown (the string is unchanged).
    int AppendChar(wchar_t ch);
    /// Appends text (at most n characters of it), growing the buffer to the exact size.
    /// 0 for a null text or when the buffer cannot be grown (the string is unchanged).
    int AppendString(const wchar_t* text);
    int AppendString(const wchar_t* text, int n);

    /// Makes the buffer n characters long, terminator included: a larger n keeps the text, a
    /// smaller one cuts it to n characters and keeps the buffer, 0 frees the buffer.
    /// 0 when a larger buffer cannot be allocated.
    /// A text the parser shares between nodes is copied first when it is cut, which fails
    /// (0, the string unchanged) when the copy cannot be allocated.
    int SetBufferSize(unsigned int n);

    /// Characters added at a time when AppendChar finds the buffer full (at least 1).
    unsigned int GetGrowBy() const { return m_GrowBy; }
    void SetGrowBy(unsigned int n);

    /// 1 when the text equals text exactly (caseSensitive non-zero) or ignoring case (0).
    /// An empty string equals nothing, not even the empty text; a null text gives 0.
    int IsEqual(const wchar_t* text, int caseSensitive) const;
    int operator==(const wchar_t* text) const { return IsEqual(text, 1); }
    int operator==(const COXQuickString& other) const { return IsEqual(other.GetString(), 1); }
    int operator!=(const wchar_t* text) const { return !IsEqual(text, 1); }
    int operator!=(const COXQuickString& other) const { return !IsEqual(other.GetString(), 1); }

    COXQuickString& operator=(const wchar_t* text);
    COXQuickString& operator=(const COXQuickString& other);
    COXQuickString& operator=(COXQuickString&& other) noexcept;
    COXQuickString& operator+=(const wchar_t* text);
    COXQuickString& operator+=(const COXQuickString& other);

    /// Remove white space at the end, at the start, or both; 1.
    int TrimRight();
    int TrimLeft();
    int Trim();

    /// Field index (from 0) of the text split at every separator; empty when there is no such
    /// field. "a\\b" has the fields a and b, "a\\" the fields a and an empty one.
    COXQuickString GetField(int index, wchar_t separator) const;

protected:
    wchar_t* m_Buffer;        ///< owned, allocated by this class only; or null
    unsigned int m_Capacity;  ///< characters allocated, terminator included; 0 without buffer
    unsigned int m_Length;    ///< characters before the terminator
    unsigned int m_GrowBy;    ///< growth step of AppendChar

private:
    /// The parser fills node texts from ranges of its input whose length it already knows.
    friend class COXNodeTexts;
    friend class COXNodeRelease;

    static constexpr unsigned int kDefaultGrowBy = 10;
    /// Set in m_Reserved when the buffer lies in memory that came with the node that holds the
    /// string (a text the parser made with its node: in the node's block or in the arena of its
    /// parse) and goes with the node, not with the string.
    static constexpr unsigned int kBorrowedBlock = 0x80000000u;
    /// Set besides kBorrowedBlock when other strings may hold the same borrowed buffer (texts
    /// the parser shares): such a buffer is never written to; a change that would write to it
    /// in place writes to a copy of the string's own.
    static constexpr unsigned int kSharedBlock = 0x40000000u;
    static constexpr unsigned int kSharedBorrowed = kBorrowedBlock | kSharedBlock;
    static const wchar_t s_EmptyText[1];

    /// Characters the buffer's block holds, at least m_Capacity: growth reserves ahead so that
    /// building a long text a character or a piece at a time stays linear, while m_Capacity
    /// follows the documented steps. It fills what would be padding, so the string stays 32
    /// bytes and its buffer needs no hidden header. kBorrowedBlock, and with it kSharedBlock,
    /// may be set besides.
    unsigned int m_Reserved;

    /// Replaces the text by the length characters at text, which hold no NUL, in a block of
    /// exactly length + 1 characters.
    int Assign(const wchar_t* text, unsigned int length);
    /// Replaces the text by a copy of other's (which has a buffer), with its capacity, length and
    /// growth step. 0, leaving the string empty, when the copy cannot be allocated.
    int CopyExactly(const COXQuickString& other);
    int Append(const wchar_t* text, unsigned int count);
    /// Gives the buffer capacity characters, keeping the text; ahead reserves room for more
    /// growth beyond it.
    int Reallocate(unsigned int capacity, bool ahead);
    /// Gives a shared buffer's text a block of its own, of the same capacity; 0 when it cannot
    /// be allocated (the string unchanged).
    int Unshare();
};

/// The text on the left: the same comparisons as the member operators.
inline int operator==(const wchar_t* text, const COXQuickString& string) {
    return string == text;
}
inline int operator!=(const wchar_t* text, const COXQuickString& string) {
    return string != text;
}
