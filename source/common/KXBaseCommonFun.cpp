#include "KXBaseCommonFun.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "../platform/KxSystemInternal.h"

namespace {

// Appends the rest of text after the last separator; a text without one is the only part.
void AddRest(const CString& text, int start, CStringArray& parts) {
    if (start == 0) {
        parts.Add(text);
    } else if (start < text.GetLength()) {
        parts.Add(text.Mid(start));
    }
}

// The Knuth-Morris-Pratt border table of pattern: border[i] is the length of the longest proper
// prefix of pattern[0..i] that is also its suffix.
std::vector<int> BorderTable(const wchar_t* pattern, int length) {
    std::vector<int> border(static_cast<size_t>(length), 0);
    for (int index = 1, matched = 0; index < length; ++index) {
        while (matched > 0 && pattern[index] != pattern[matched]) {
            matched = border[static_cast<size_t>(matched - 1)];
        }
        if (pattern[index] == pattern[matched]) {
            ++matched;
        }
        border[static_cast<size_t>(index)] = matched;
    }
    return border;
}

// Splits at a separator of two or more characters in one pass over the text: a
// Knuth-Morris-Pratt matcher, so repeated prefixes of the separator never make the search go
// back.
void SplitAtText(const CString& text, const wchar_t* separator, int sepLength,
                 CStringArray& parts) {
    const std::vector<int> border = BorderTable(separator, sepLength);
    const wchar_t* chars = text;
    const int length = text.GetLength();
    int start = 0;
    for (int i = 0, matched = 0; i < length; ++i) {
        while (matched > 0 && chars[i] != separator[matched]) {
            matched = border[static_cast<size_t>(matched - 1)];
        }
        if (chars[i] == separator[matched] && ++matched == sepLength) {
            const int pos = i + 1 - sepLength;
            parts.Add(CString(chars + start, pos - start));
            start = i + 1;
            matched = 0;  // occurrences do not overlap
        }
    }
    AddRest(text, start, parts);
}

void SplitAtChar(const CString& text, wchar_t separator, CStringArray& parts) {
    const wchar_t* chars = text;
    const wchar_t* end = chars + text.GetLength();
    const wchar_t* start = chars;
    while (const wchar_t* found =
               std::wmemchr(start, separator, static_cast<size_t>(end - start))) {
        parts.Add(CString(start, static_cast<int>(found - start)));
        start = found + 1;
    }
    AddRest(text, static_cast<int>(start - chars), parts);
}

// Longest text the Windows-style conversions (int sizes) convert in one piece, with room for
// four narrow bytes per character.
constexpr size_t kMaxConvertedUnits = INT_MAX / 4 - 1;

// A new buffer of size units, not yet touched. A big one is backed by huge pages where the
// system allows: a big document's widened text is touched first by the conversion, and each
// ordinary page would cost a fault.
template <class To>
To* NewBuffer(size_t size) {
    To* buffer = new To[size];
    if (size * sizeof(To) >= kKxHugePageBufferBytes) {
        KxAdviseHugePages(buffer, size * sizeof(To));
    }
    return buffer;
}

// A conversion with the Windows calling convention: (source, source units, destination,
// destination size) -> units written, 0 when it does not fit; a size of 0 asks for the size.
template <class From, class To>
using ConvertFn = int (*)(const From* src, int srcLength, To* dst, int dstSize);

int ToNarrow(const wchar_t* src, int srcLength, char* dst, int dstSize) {
    return WideCharToMultiByte(CP_ACP, 0, src, srcLength, dst, dstSize, nullptr, nullptr);
}

int ToWide(const char* src, int srcLength, wchar_t* dst, int dstSize) {
    return MultiByteToWideChar(CP_ACP, 0, src, srcLength, dst, dstSize);
}

// New zero-filled buffer of at least minimumSize units holding the whole conversion of text
// (length units and its terminator). With measureFirst the size is asked for before the first
// try; otherwise only when minimumSize proves too small. Another thread may switch the code
// page between asking and converting, so a failed conversion is measured and tried again.
template <class From, class To>
To* ConvertToNew(const From* text, size_t length, size_t minimumSize, bool measureFirst,
                 ConvertFn<From, To> convert) {
    if (text == nullptr) {
        return new To[minimumSize]();
    }
    if (length > kMaxConvertedUnits) {
        throw std::bad_alloc();
    }
    const int srcLength = static_cast<int>(length) + 1;
    size_t size = minimumSize;
    constexpr int kMaxAttempts = 4;
    for (int attempt = 1;; ++attempt) {
        if (measureFirst || attempt > 1) {
            size = std::max(minimumSize, static_cast<size_t>(convert(text, srcLength, nullptr, 0)));
        }
        // One unit beyond what the conversion may fill: the result is terminated whatever the
        // converter wrote last.
        To* buffer = NewBuffer<To>(size + 1);
        const int written = convert(text, srcLength, buffer, static_cast<int>(size));
        if (written > 0 || attempt == kMaxAttempts) {
            std::fill(buffer + std::max(written, 0), buffer + size + 1, To());
            return buffer;
        }
        delete[] buffer;
    }
}

}  // namespace

namespace KXBaseCommonFun {

void SplitCString(const CString& text, CStringArray& parts, const CString& separator) {
    parts.SetSize(0);
    const int sepLength = separator.GetLength();
    if (sepLength == 0) {
        parts.Add(text);
    } else if (sepLength == 1) {
        SplitAtChar(text, separator.GetAt(0), parts);
    } else {
        SplitAtText(text, separator, sepLength, parts);
    }
}

char* KX_W2A(const wchar_t* text) {
    const size_t length = text ? std::wcslen(text) : 0;
    return ConvertToNew<wchar_t, char>(text, length, (length + 1) * 2, true, ToNarrow);
}

char* KX_T2A(const wchar_t* text) {
    return KX_W2A(text);
}

wchar_t* KX_A2W(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    return ConvertToNew<char, wchar_t>(text, length, length + 1, false, ToWide);
}

wchar_t* KX_A2T(const char* text) {
    return KX_A2W(text);
}

}  // namespace KXBaseCommonFun
