/*
 * Checks the bounded string functions of UGStr: copies, appends, tokens, formatting, narrow and
 * wide conversions, and fixed-point digits. Where a size limit is tested, the buffer is larger
 * than the size passed and its tail holds a marker, so the test can compare the text, the tail and
 * the violation report. Reports arrive as lines in DebugLines(), and ExpectReport consumes them,
 * so it has to run after one call and before the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <string>

#include "common/UGStr.h"
#include "platform/KxPlatform.h"
#include "support/KxTestEnv.h"

namespace {

// As a count it asks for as much as fits; as a size it is a bogus value that gets rejected.
constexpr std::uint64_t kTruncate = UGStr::KX_TRUNCATE;
constexpr int kBufferSize = 16;  // the destination lies at the start; the rest must stay 'X'

// Checks what the constraint handler sent: nothing, or one line naming member.
class UGStrTest : public KxTestEnv {
protected:
    void ExpectReport(const char* member) {
        if (member == nullptr) {
            EXPECT_TRUE(DebugLines().empty()) << "unexpected report";
        } else {
            // An ASSERT, because the checks below read element 0 and must not run on an empty
            // list.
            ASSERT_EQ(DebugLines().size(), 1u);
            const std::wstring expected =
                L"UGStr::" + std::wstring(member, member + strlen(member));
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and the wording after the name stays open.
            EXPECT_EQ(DebugLines()[0].rfind(expected, 0), 0u) << "report names the member";
            EXPECT_EQ(DebugLines()[0].back(), L'\n');
        }
        DebugLines().clear();
    }
};

enum class WideCall { Cpy, NCpy, Cat, NCat };

// One row per call. Cpy and Cat take no count, so their rows carry 0 there. The size is what the
// call is told, not the real buffer length, which is kBufferSize for each row.
struct WideCase {
    WideCall call;
    const wchar_t* initial;  // content of the destination before the call
    std::uint64_t size;
    const wchar_t* src;
    std::uint64_t count;
    const wchar_t* expected;  // content of the destination after it
    const char* report;       // member named by the violation report, or null
};

void Call(const WideCase& c, wchar_t* dest) {
    switch (c.call) {
        case WideCall::Cpy:
            return UGStr::tcscpy(dest, c.size, c.src);
        case WideCall::NCpy:
            return UGStr::tcsncpy(dest, c.size, c.src, c.count);
        case WideCall::Cat:
            return UGStr::tcscat(dest, c.size, c.src);
        case WideCall::NCat:
            return UGStr::tcsncat(dest, c.size, c.src, c.count);
    }
}

// Sizes include the terminator: "abc" fits in 4 but not in 3. A rejected call leaves an empty
// string, except when the size is 0 or kTruncate: then nothing may be written and the old text
// stays. A count beyond the end of the source is harmless ("ab" with 10), yet kTruncate - 1 is
// rejected even though "ab" would fit. With kTruncate the text is cut to the room left: size 5
// after "ab" takes "cd" and the terminator.
const WideCase kWideCases[] = {
    // fits / does not fit / null / zero size / bogus size
    {WideCall::Cpy, L"", 4, L"abc", 0, L"abc", nullptr},
    {WideCall::Cpy, L"old", 3, L"abc", 0, L"", "tcscpy"},
    {WideCall::Cpy, L"old", 4, nullptr, 0, L"", "tcscpy"},
    {WideCall::Cpy, L"old", 0, L"abc", 0, L"old", "tcscpy"},
    {WideCall::Cpy, L"old", kTruncate, L"abc", 0, L"old", "tcscpy"},
    {WideCall::Cpy, L"old", 1, L"", 0, L"", nullptr},
    // count shorter than the text, count too big for a long text, truncation
    {WideCall::NCpy, L"", 10, L"abcdef", 3, L"abc", nullptr},
    {WideCall::NCpy, L"", 4, L"abcdef", 3, L"abc", nullptr},
    {WideCall::NCpy, L"old", 4, L"abcdef", 4, L"", "tcsncpy"},
    {WideCall::NCpy, L"", 4, L"ab", 10, L"ab", nullptr},
    {WideCall::NCpy, L"", 4, L"abcdef", kTruncate, L"abc", nullptr},
    {WideCall::NCpy, L"", 4, L"ab", kTruncate, L"ab", nullptr},
    {WideCall::NCpy, L"old", 4, L"ab", kTruncate - 1, L"", "tcsncpy"},
    {WideCall::NCpy, L"old", 4, nullptr, 1, L"", "tcsncpy"},
    // appends
    {WideCall::Cat, L"ab", 5, L"cd", 0, L"abcd", nullptr},
    {WideCall::Cat, L"ab", 4, L"cd", 0, L"", "tcscat"},
    {WideCall::Cat, L"abcd", 4, L"x", 0, L"", "tcscat"},  // destination not terminated
    {WideCall::Cat, L"ab", 5, nullptr, 0, L"", "tcscat"},
    {WideCall::Cat, L"ab", 0, L"cd", 0, L"ab", "tcscat"},
    {WideCall::NCat, L"ab", 10, L"cdef", 2, L"abcd", nullptr},
    {WideCall::NCat, L"ab", 5, L"cdef", 2, L"abcd", nullptr},
    {WideCall::NCat, L"ab", 4, L"cdef", 3, L"", "tcsncat"},
    {WideCall::NCat, L"ab", 5, L"cdef", kTruncate, L"abcd", nullptr},
    {WideCall::NCat, L"abc", 4, L"def", kTruncate, L"abc", nullptr},
    {WideCall::NCat, L"ab", 5, L"c", 10, L"abc", nullptr},
};

TEST_F(UGStrTest, WideCopiesAndAppends) {
    for (size_t i = 0; i < sizeof kWideCases / sizeof kWideCases[0]; ++i) {
        const WideCase& c = kWideCases[i];
        SCOPED_TRACE(i);
        wchar_t buffer[kBufferSize];
        std::fill(buffer, buffer + kBufferSize, L'X');
        // The + 1 brings the terminator along. For "abcd" with size 4 it lands at index 4, just
        // past the stated size, so the call sees an unterminated destination.
        std::wmemcpy(buffer, c.initial, wcslen(c.initial) + 1);
        // Taken after the initial text is in place, as that text can reach past the size: with
        // "old" and size 3, the terminator at index 3 already belongs to the part that must not
        // change.
        const std::wstring before(buffer, kBufferSize);
        Call(c, buffer);
        EXPECT_EQ(std::wstring(buffer), c.expected);
        // Clamped so that a bogus size beyond the buffer gives an empty tail instead of an
        // out-of-range one. With size 0 the tail is the whole buffer.
        const size_t touched = std::min<std::uint64_t>(c.size, kBufferSize);
        EXPECT_EQ(std::wstring(buffer + touched, kBufferSize - touched), before.substr(touched))
            << "written outside the destination";
        ExpectReport(c.report);
    }
}

// There is no buffer to inspect here, so the report is the only visible effect. The other
// arguments are valid, which leaves the null destination as the sole cause.
TEST_F(UGStrTest, NullDestinationIsReported) {
    UGStr::tcscpy(nullptr, 4, L"abc");
    ExpectReport("tcscpy");
    UGStr::tcsncat(nullptr, 4, L"abc", 1);
    ExpectReport("tcsncat");
    UGStr::strncpy(nullptr, 4, "abc", 1);
    ExpectReport("strncpy");
    UGStr::stprintf(nullptr, 4, L"%d", 1);
    ExpectReport("stprintf");
}

TEST_F(UGStrTest, NarrowCopy) {
    struct Case {
        std::uint64_t size;
        const char* src;
        std::uint64_t count;
        const char* expected;
        const char* report;
    };
    const Case cases[] = {
        {8, "abc", 3, "abc", nullptr},  {8, "abcdef", 2, "ab", nullptr},
        {3, "abc", 3, "", "strncpy"},   {3, "abc", kTruncate, "ab", nullptr},
        {3, nullptr, 1, "", "strncpy"}, {0, "abc", 1, "old", "strncpy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src ? c.src : "null");
        char buffer[kBufferSize] = "old";
        // The marker starts at 4 to keep "old" and its terminator, which the row with size 0
        // expects to find unchanged.
        std::fill(buffer + 4, buffer + kBufferSize, 'X');
        UGStr::strncpy(buffer, c.size, c.src, c.count);
        EXPECT_STREQ(buffer, c.expected);
        // 8 is the largest size in the table, so this index lies outside the destination in each
        // row.
        EXPECT_EQ(buffer[8], 'X');
        ExpectReport(c.report);
    }
}

// The source overlaps the destination two characters further on. A copy running from the end would
// store the f at index 3 before the d there had been read.
TEST_F(UGStrTest, SourceInsideTheDestination) {
    wchar_t buffer[kBufferSize] = L"abcdef";
    UGStr::tcscpy(buffer, kBufferSize, buffer + 2);
    EXPECT_STREQ(buffer, L"cdef");
    ExpectReport(nullptr);
}

// The first call passes the text, later ones pass null and continue from context. Runs of
// separators count as one and those at either end are skipped, so no empty tokens appear.
TEST_F(UGStrTest, Tokens) {
    wchar_t text[] = L"  a,b;;c  ";
    wchar_t* context = nullptr;
    std::wstring tokens;
    for (wchar_t* token = UGStr::tcstok(text, L" ,;", &context); token;
         token = UGStr::tcstok(nullptr, L" ,;", &context)) {
        tokens += std::wstring(token) + L"|";
    }
    EXPECT_EQ(tokens, L"a|b|c|");
    // Asking again after the last token is allowed: it gives null without a report.
    EXPECT_EQ(UGStr::tcstok(nullptr, L" ", &context), nullptr);
    ExpectReport(nullptr);

    // With neither a text nor a saved position there is nothing to continue, and unlike an
    // exhausted context this is a violation.
    wchar_t* noContext = nullptr;
    EXPECT_EQ(UGStr::tcstok(nullptr, L" ", &noContext), nullptr);
    ExpectReport("tcstok");
    EXPECT_EQ(UGStr::tcstok(text, nullptr, &context), nullptr);
    ExpectReport("tcstok");
}

TEST_F(UGStrTest, WideFormatting) {
    wchar_t buffer[kBufferSize];
    UGStr::stprintf(buffer, kBufferSize, L"%s=%d", L"key", 42);
    EXPECT_STREQ(buffer, L"key=42");
    ExpectReport(nullptr);

    std::fill(buffer, buffer + kBufferSize, L'X');
    // A result that does not fit is dropped as a whole, not cut to the first five characters.
    UGStr::stprintf(buffer, 6, L"%s=%d", L"key", 42);  // needs 7
    EXPECT_STREQ(buffer, L"");
    EXPECT_EQ(buffer[6], L'X');
    ExpectReport("stprintf");

    UGStr::stprintf(buffer, kBufferSize, nullptr);
    EXPECT_STREQ(buffer, L"");
    ExpectReport("stprintf");
}

TEST_F(UGStrTest, NarrowFormatting) {
    char buffer[kBufferSize];
    UGStr::sprintf(buffer, kBufferSize, "<%s %d", "tag", 7);
    EXPECT_STREQ(buffer, "<tag 7");
    ExpectReport(nullptr);

    std::fill(buffer, buffer + kBufferSize, 'X');
    // "<tag" needs five characters with its terminator, one more than the size.
    UGStr::sprintf(buffer, 4, "<%s", "tag");
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(buffer[4], 'X');
    ExpectReport("sprintf");
}

TEST_F(UGStrTest, NarrowToWide) {
    struct Case {
        const char* src;
        std::uint64_t size;
        std::uint64_t count;
        const wchar_t* expected;
        std::uint64_t result;
        const char* report;
    };
    const char* text = "中文a";  // three characters, seven bytes
    // Size and count are in wide characters, not source bytes: count 2 takes six bytes of the
    // text. The result includes the terminator and is 0 for a rejected call. Size 3 cannot hold
    // three characters and a terminator, so count 5 is rejected while kTruncate keeps two. An
    // invalid byte becomes U+FFFD without a report. The literals are split before the b because it
    // is a hex digit and would otherwise extend the escape.
    const Case cases[] = {
        {text, 10, 10, L"中文a", 4, nullptr},
        {text, 10, 2, L"中文", 3, nullptr},
        {text, 4, 3, L"中文a", 4, nullptr},
        {text, 3, 5, L"", 0, "mbstowcs"},
        {text, 3, kTruncate, L"中文", 3, nullptr},
        {text, 1, kTruncate, L"", 1, nullptr},
        {"", 1, 0, L"", 1, nullptr},
        {"a\xFF"
         "b",
         8, 8,
         L"a\xFFFD"
         L"b",
         4, nullptr},
        {nullptr, 8, 8, L"", 0, "mbstowcs"},
        {text, 0, 8, L"old", 0, "mbstowcs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src ? c.src : "null");
        wchar_t buffer[kBufferSize] = L"old";
        std::fill(buffer + 4, buffer + kBufferSize, L'X');
        EXPECT_EQ(UGStr::mbstowcs(buffer, c.size, c.src, c.count), c.result);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[10], L'X');
        ExpectReport(c.report);
    }
    // A null destination with size 0 is a query, not a violation, and the count of 0 does not
    // limit it: three characters plus the terminator.
    EXPECT_EQ(UGStr::mbstowcs(nullptr, 0, text, 0), 4u);  // the size needed
}

TEST_F(UGStrTest, WideToNarrow) {
    struct Case {
        const wchar_t* src;
        std::uint64_t size;
        std::uint64_t count;
        const char* expected;
        std::uint64_t converted;
        const char* report;
    };
    const wchar_t* text = L"中文a";  // seven bytes
    // Here size and count are in bytes, and converted includes the terminator. Count 4 has room
    // for the first character's three bytes but only one byte of the next, so it stops at 3 + 1 =
    // 4. Size 7 with kTruncate holds two characters and the terminator; size 2 holds no whole
    // character, leaving just the terminator. A lone surrogate becomes a question mark without a
    // report.
    const Case cases[] = {
        {text, 10, 10, "中文a", 8, nullptr},
        {text, 10, 4, "中", 4, nullptr},  // never half a character
        {text, 10, 7, "中文a", 8, nullptr},
        {text, 7, 10, "", 0, "wcstombs"},
        {text, 7, kTruncate, "中文", 7, nullptr},
        {text, 8, kTruncate, "中文a", 8, nullptr},
        {text, 2, kTruncate, "", 1, nullptr},
        {L"a\xD800"
         L"b",
         8, 8, "a?b", 4, nullptr},
        {nullptr, 8, 8, "", 0, "wcstombs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char buffer[kBufferSize] = "old";
        std::fill(buffer + 4, buffer + kBufferSize, 'X');
        // Starts at a value no row expects, so the rows with 0 show that a rejected call still
        // writes the count.
        std::uint64_t converted = 99;
        UGStr::wcstombs(&converted, buffer, c.size, c.src, c.count);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(converted, c.converted);
        EXPECT_EQ(buffer[10], 'X');
        ExpectReport(c.report);
    }
    std::uint64_t needed = 0;
    UGStr::wcstombs(&needed, nullptr, 0, text, 0);
    EXPECT_EQ(needed, 8u);
}

// The code page has to be set before both conversions. In GBK each of these characters takes two
// bytes instead of three, and reading the four bytes back gives two characters plus the
// terminator.
TEST_F(UGStrTest, ConversionsFollowTheNarrowCodePage) {
    KxPlatform::SetNarrowCodePage("GBK");
    char narrow[kBufferSize];
    std::uint64_t converted = 0;
    UGStr::wcstombs(&converted, narrow, kBufferSize, L"中文", kTruncate);
    EXPECT_STREQ(narrow, "\xD6\xD0\xCE\xC4");
    wchar_t wide[kBufferSize];
    EXPECT_EQ(UGStr::mbstowcs(wide, kBufferSize, narrow, kTruncate), 3u);
    EXPECT_STREQ(wide, L"中文");
}

TEST_F(UGStrTest, FixedPointDigits) {
    struct Case {
        double value;
        int decimals;
        const char* digits;
        int decimalPos;
        int sign;
    };
    // The digits carry neither point nor sign; decimalPos says where the point goes, counted from
    // the first digit. 0.0123 at 3 decimals is 0.012, so "12" with -1, one zero after the point
    // being left out. 99.996 at 2 decimals rounds up to 100.00, which gains a digit: "10000" with
    // 3. A zero result yields one 0 per decimal and position 0.
    const Case cases[] = {
        {3.14159, 2, "314", 1, 0},
        {-3.14159, 2, "314", 1, 1},
        {1234.56, 0, "1235", 4, 0},
        {0.0123, 3, "12", -1, 0},
        {0.0, 2, "00", 0, 0},
        {0.001, 2, "00", 0, 0},  // rounds to zero
        {0.0, 0, "", 0, 0},
        {99.996, 2, "10000", 3, 0},
        {12.7, -3, "13", 2, 0},  // negative decimals count as 0
        {std::numeric_limits<double>::infinity(), 2, "inf", 0, 0},
        {-std::numeric_limits<double>::infinity(), 2, "inf", 0, 1},
        {std::nan(""), 2, "nan", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        int decimalPos = -99;
        int sign = -99;
        // The caller owns the returned array, and it has to be released with delete[], as this
        // pointer type does.
        std::unique_ptr<char[]> digits(UGStr::fcvt(c.value, c.decimals, &decimalPos, &sign));
        EXPECT_STREQ(digits.get(), c.digits);
        EXPECT_EQ(decimalPos, c.decimalPos);
        EXPECT_EQ(sign, c.sign);
    }
}

TEST_F(UGStrTest, FixedPointDigitsOfLargeValuesAreComplete) {
    // 303 digits, far more than the 2 * 2 + 9 of the minimum buffer.
    int decimalPos = 0;
    int sign = 0;
    std::unique_ptr<char[]> digits(UGStr::fcvt(1e300, 2, &decimalPos, &sign));
    EXPECT_EQ(std::strlen(digits.get()), 303u);
    EXPECT_EQ(decimalPos, 301);
    // Only the leading digits are compared, because the nearest double to 1e300 is not exactly a 1
    // followed by zeros.
    EXPECT_EQ(std::string(digits.get()).substr(0, 4), "1000");
    EXPECT_EQ(std::string(digits.get()).substr(301), "00");
    // The largest double has 309 digits before the point. Of the 100000 decimals requested only
    // 1100 come back, so the count is capped there.
    std::unique_ptr<char[]> huge(UGStr::fcvt(-1.7976931348623157e308, 100000, &decimalPos, &sign));
    EXPECT_EQ(std::strlen(huge.get()), 309u + 1100u);
    EXPECT_EQ(sign, 1);
}

}  // namespace
