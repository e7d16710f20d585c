/*
 * Pins the platform text functions to literal expected values: character classes and case mapping,
 * integer parsing, comparison, duplication, and conversion between wide text and UTF-8. The
 * expectations treat one wchar_t as a whole code point, so they need a 32-bit wchar_t. Two cases
 * go beyond such values: one sweeps the code points against a UTF-8 locale's white space table,
 * the other repeats the classification under several process locales and then restores the saved
 * one.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <wctype.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/KxSystemInternal.h"

namespace {

TEST(PlatformText, ClassifiesAsciiAndTheRestOfUnicode) {
    struct Case {
        wchar_t ch;
        bool space, alpha, alnum, digit, xdigit, upper;
        wchar_t lower, upperCase;
    } cases[] = {
        {L' ', true, false, false, false, false, false, L' ', L' '},
        {L'\t', true, false, false, false, false, false, L'\t', L'\t'},
        {L'\r', true, false, false, false, false, false, L'\r', L'\r'},
        {L'7', false, false, true, true, true, false, L'7', L'7'},
        {L'f', false, true, true, false, true, false, L'f', L'F'},
        {L'G', false, true, true, false, false, true, L'g', L'G'},
        {L'_', false, false, false, false, false, false, L'_', L'_'},
        {L'\0', false, false, false, false, false, false, L'\0', L'\0'},
        {L'\x3000', true, false, false, false, false, false, L'\x3000', L'\x3000'},
        {L'é', false, true, true, false, false, false, L'é', L'É'},
        {L'Ж', false, true, true, false, false, true, L'ж', L'Ж'},
        {L'中', false, true, true, false, false, false, L'中', L'中'},
        {L'٣', false, true, true, false, false, false, L'٣', L'٣'},  // not a 0-9 digit
        {L'ａ', false, true, true, false, false, false, L'ａ', L'Ａ'},
        {static_cast<wchar_t>(-1), false, false, false, false, false, false,
         static_cast<wchar_t>(-1), static_cast<wchar_t>(-1)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(static_cast<long>(item.ch));
        EXPECT_EQ(KxIsSpace(item.ch), item.space);
        EXPECT_EQ(KxIsAlpha(item.ch), item.alpha);
        EXPECT_EQ(KxIsAlnum(item.ch), item.alnum);
        EXPECT_EQ(KxIsDigit(item.ch), item.digit);
        EXPECT_EQ(KxIsXDigit(item.ch), item.xdigit);
        EXPECT_EQ(KxIsUpper(item.ch), item.upper);
        EXPECT_EQ(KxToLower(item.ch), item.lower);
        EXPECT_EQ(KxToUpper(item.ch), item.upperCase);
    }
}

// The quick answers for the characters that are never white space agree with KxIsSpace and the
// locale's table for every code point (and for values past the last one).
TEST(PlatformText, WhiteSpaceBeyondAsciiIsTheLocaleTables) {
    // Null when the system has no such locale; the sweep then only compares KxIsSpaceQuick with
    // KxIsSpace.
    locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::vector<long> differing;
    for (long code = 0; code <= 0x110100; ++code) {
        const wchar_t ch = static_cast<wchar_t>(code);
        // Below 0x80 the expectation is KxIsSpace itself, so ASCII is checked here only for
        // agreement; the literal answers are in the first case's table.
        const bool expected = unicode == static_cast<locale_t>(nullptr) || code < 0x80
                                  ? KxIsSpace(ch)
                                  : iswspace_l(static_cast<wint_t>(ch), unicode) != 0;
        if (KxIsSpaceQuick(ch) != expected || KxIsSpace(ch) != expected) {
            differing.push_back(code);
        }
    }
    // These extremes are checked only for agreement between the two functions, without the
    // locale's table.
    for (long code : {0x7FFFFFFFL, -1L, -0x2000L}) {
        const wchar_t ch = static_cast<wchar_t>(code);
        if (KxIsSpaceQuick(ch) != KxIsSpace(ch)) {
            differing.push_back(code);
        }
    }
    EXPECT_TRUE(differing.empty())
        << differing.size() << " differ, the first " << (differing.empty() ? 0 : differing[0]);
    if (unicode != static_cast<locale_t>(nullptr)) {
        // Fixed points: if the locale's table lacked these, the sweep would still pass with both
        // functions lacking them too.
        EXPECT_TRUE(KxIsSpaceQuick(L'\x1680') && KxIsSpaceQuick(L'\x2000') &&
                    KxIsSpaceQuick(L'\x205F') && KxIsSpaceQuick(L'\x3000'));
        freelocale(unicode);
    }
}

// Every class and case mapping of the first code points, packed for comparison.
std::vector<int> Signature() {
    std::vector<int> signature;
    for (wchar_t ch = 0; ch < 0x3100; ++ch) {
        // Bits 0 to 3 hold space, alpha, alnum and upper: G gives 2 + 4 + 8 = 14, a space gives 1.
        // Each character adds three entries, so a mismatch's index divided by 3 is its code point.
        signature.push_back(KxIsSpace(ch) | KxIsAlpha(ch) << 1 | KxIsAlnum(ch) << 2 |
                            KxIsUpper(ch) << 3);
        signature.push_back(KxToLower(ch));
        signature.push_back(KxToUpper(ch));
    }
    return signature;
}

TEST(PlatformText, ResultsDoNotDependOnTheProcessLocale) {
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    std::vector<int> inC = Signature();
    for (const char* name : {"C.UTF-8", "tr_TR.UTF-8", "POSIX"}) {
        if (setlocale(LC_ALL, name) != nullptr) {
            EXPECT_EQ(Signature(), inC) << name;
        }
    }
    // EXPECT_EQ does not leave the function on failure, so this restore is reached even after a
    // mismatch.
    setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(KxToLower(L'I'), L'i');  // no Turkish dotless i
}

TEST(PlatformText, WtoiReadsTheLeadingInteger) {
    // Leading white space is skipped, one sign is taken, digits are read up to the first other
    // character, and out-of-range values clamp to INT_MAX or INT_MIN. The U+3000 row needs two
    // literals because a hex escape takes every hex digit that follows: joined, it would be the
    // single character 0x30008.
    struct Case {
        const wchar_t* text;
        int expected;
    } cases[] = {
        {L"42", 42},
        {L"  \t\n-17abc", -17},
        {L"+5", 5},
        {L"1x2", 1},
        {L"abc", 0},
        {L"", 0},
        {L"-", 0},
        {L"\x3000"
         L"8",
         8},
        {L"2147483647", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"99999999999999999999999", INT_MAX},
        {L"-99999999999999999999999", INT_MIN},
        {L"٣", 0},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(_wtoi(item.text), item.expected) << item.text;
    }
    EXPECT_EQ(_wtoi(nullptr), 0);
}

TEST(PlatformText, ComparisonsIgnoringCase) {
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, L"HeLLo", 5, L"hello", 5),
              CSTR_EQUAL);
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, L"ÄÖЖ", -1, L"äöж", -1),
              CSTR_EQUAL);
    // The counts bound the text, so only the first three characters are compared; the -1 above
    // means up to the terminator.
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, L"amp;x", 3, L"AMP", 3),
              CSTR_EQUAL);
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, 0, L"Hello", 5, L"hello", 5), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, L"ab", 2, L"abc", 3),
              CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, nullptr, 0, L"", 0),
              CSTR_EQUAL);
    // Here 0 reports failure, not equality: a null text is accepted with length 0 but not with
    // length 2.
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, nullptr, 2, L"ab", 2), 0);

    EXPECT_EQ(_wcsicmp(L"TimingSet", L"timingset"), 0);
    EXPECT_LT(_wcsicmp(L"abc", L"ABD"), 0);
    EXPECT_GT(_wcsicmp(L"abcd", L"ABC"), 0);
    EXPECT_LT(_wcsicmp(nullptr, L""), 0);
    EXPECT_EQ(_wcsnicmp(L"abcX", L"ABCy", 3), 0);
    EXPECT_NE(_wcsnicmp(L"abcX", L"ABCy", 4), 0);
    EXPECT_EQ(_wcsnicmp(L"ab", L"AB", 10), 0);
}

TEST(PlatformText, LengthAndDuplicate) {
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenW(L"中文abc"), 5);
    wchar_t* copy = _wcsdup(L"copy 中");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::wstring(copy), L"copy 中");
    free(copy);
    EXPECT_EQ(_wcsdup(nullptr), nullptr);
}

TEST(PlatformText, Utf8ConversionReplacesWhatItCannotCarry) {
    std::wstring wide = L"a中😀";
    EXPECT_EQ(KxWideToUtf8(wide.data(), wide.size()), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // A surrogate and a value past U+10FFFF: each becomes one U+FFFD, whose bytes are EF BF BD.
    wchar_t bad[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(KxWideToUtf8(bad, 2), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // One U+FFFD for each byte that cannot start a sequence, one for a cut sequence.
    const char invalid[] = "x\xC0\xAF\xE4\xB8y\xFF";
    // C0 and AF give one replacement each, E4 B8 cut off by y gives one, and FF gives the last.
    // The length leaves out the literal's terminator.
    EXPECT_EQ(KxUtf8ToWide(invalid, sizeof(invalid) - 1), L"x\xFFFD\xFFFD\xFFFDy\xFFFD");
}

}  // namespace
