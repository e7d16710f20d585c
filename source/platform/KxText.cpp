#include <locale.h>
#include <stdlib.h>
#include <wctype.h>

#include <climits>
#include <cstdint>
#include <cwchar>

#include "KxSystemInternal.h"

namespace {

// A locale object with Unicode character classes, made once, so that results never depend on
// the locale the host process selected. Null when the system has no UTF-8 locale at all; the
// characters beyond ASCII then have no class and map to themselves.
locale_t UnicodeLocale() {
    static const locale_t unicode = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (made == static_cast<locale_t>(nullptr)) {
            made = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        }
        return made;
    }();
    return unicode;
}

template <typename Test>
bool Classify(wchar_t ch, Test test) {
    locale_t unicode = UnicodeLocale();
    return unicode != static_cast<locale_t>(nullptr) && test(static_cast<wint_t>(ch), unicode) != 0;
}

template <typename Map>
wchar_t MapCase(wchar_t ch, Map map) {
    locale_t unicode = UnicodeLocale();
    return unicode != static_cast<locale_t>(nullptr)
               ? static_cast<wchar_t>(map(static_cast<wint_t>(ch), unicode))
               : ch;
}

size_t LengthOf(const wchar_t* text, int length) {
    if (text == nullptr) {
        return 0;
    }
    return length < 0 ? wcslen(text) : static_cast<size_t>(length);
}

// -1, 0 or 1 as the first count characters of a and b compare after case folding; a text that
// is a prefix of the other comes first. Both texts stop at a zero character.
int CompareFolded(const wchar_t* a, const wchar_t* b, size_t count) {
    for (size_t index = 0; index < count; ++index) {
        auto left = static_cast<std::uint32_t>(KxToLower(a[index]));
        auto right = static_cast<std::uint32_t>(KxToLower(b[index]));
        if (left != right) {
            return left < right ? -1 : 1;
        }
        if (left == 0) {
            break;
        }
    }
    return 0;
}

}  // namespace

bool KxIsSpaceBeyondAscii(wchar_t ch) {
    return Classify(ch, iswspace_l);
}
bool KxIsAlphaBeyondAscii(wchar_t ch) {
    return Classify(ch, iswalpha_l);
}
bool KxIsAlnumBeyondAscii(wchar_t ch) {
    return Classify(ch, iswalnum_l);
}
bool KxIsUpperBeyondAscii(wchar_t ch) {
    return Classify(ch, iswupper_l);
}
wchar_t KxToLowerBeyondAscii(wchar_t ch) {
    return MapCase(ch, towlower_l);
}
wchar_t KxToUpperBeyondAscii(wchar_t ch) {
    return MapCase(ch, towupper_l);
}

int lstrlenW(const wchar_t* text) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = wcslen(text);
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int CompareStringW(LCID, DWORD flags, const wchar_t* a, int lengthA, const wchar_t* b,
                   int lengthB) {
    if ((a == nullptr && lengthA != 0) || (b == nullptr && lengthB != 0)) {
        return 0;
    }
    size_t sizeA = LengthOf(a, lengthA);
    size_t sizeB = LengthOf(b, lengthB);
    bool fold = (flags & NORM_IGNORECASE) != 0;
    size_t common = sizeA < sizeB ? sizeA : sizeB;
    for (size_t index = 0; index < common; ++index) {
        auto left = static_cast<std::uint32_t>(fold ? KxToLower(a[index]) : a[index]);
        auto right = static_cast<std::uint32_t>(fold ? KxToLower(b[index]) : b[index]);
        if (left != right) {
            return left < right ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
        }
    }
    if (sizeA == sizeB) {
        return CSTR_EQUAL;
    }
    return sizeA < sizeB ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

int _wcsicmp(const wchar_t* a, const wchar_t* b) {
    return _wcsnicmp(a, b, SIZE_MAX);
}

int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count) {
    if (a == nullptr || b == nullptr) {  // a null text orders before every other text
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    return CompareFolded(a, b, count);
}

wchar_t* _wcsdup(const wchar_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t size = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(malloc(size));
    if (copy != nullptr) {
        wmemcpy(copy, text, size / sizeof(wchar_t));
    }
    return copy;
}

int _wtoi(const wchar_t* text) {
    if (text == nullptr) {
        return 0;
    }
    while (KxIsSpace(*text)) {
        ++text;
    }
    bool negative = *text == L'-';
    if (*text == L'-' || *text == L'+') {
        ++text;
    }
    // Accumulate the magnitude, saturated just above INT_MAX, so that no digit run overflows.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; KxIsDigit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - L'0');
        if (magnitude > kLimit) {
            magnitude = kLimit;
        }
    }
    if (negative) {
        return static_cast<int>(-magnitude);
    }
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}
