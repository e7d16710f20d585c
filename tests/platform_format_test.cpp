/*
 * Checks the text that CString::Format, AppendFormat and KxFormatNarrow produce from Windows-style
 * format strings, including rejected formats, long results and arguments that overlap the target.
 * The table tests hand a list of cases to ExpectAll, which runs the stored calls and compares the
 * complete text. The locale fixture changes the numeric locale of the whole process and has to set
 * it back, since a comma as decimal point would otherwise reach later tests.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/KxString.h"
#include "platform/KxSystemInternal.h"
#include "support/KxTestEnv.h"

namespace {

// Passing the length keeps a null character inside the text from cutting the comparison short.
std::wstring Text(const CString& text) {
    return std::wstring(text.GetString(), text.GetLength());
}

// Starts from an empty CString, so the result holds nothing but the formatted text.
template <class... Args>
std::wstring Formatted(const wchar_t* format, Args... args) {
    CString text;
    text.Format(format, args...);
    return Text(text);
}

// KxFormatNarrow takes a va_list, so this variadic wrapper makes one and ends it in the same
// function. A negative length means the format failed; the buffer is not read then and a marker is
// returned instead.
std::string NarrowFormatted(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = KxFormatNarrow(buffer, size, format, args);
    va_end(args);
    return length < 0 ? std::string("<bad>") : std::string(buffer);
}

// The call is kept as a function because the cases differ in the number and types of their
// arguments; it runs when ExpectAll gets to it. The name serves only as the label in a failure
// message.
struct FormatCase {
    const char* name;
    std::function<std::wstring()> format;
    std::wstring expected;
};

void ExpectAll(const std::vector<FormatCase>& cases) {
    for (const FormatCase& c : cases) {
        // EXPECT rather than ASSERT lets the remaining cases run after one has failed.
        EXPECT_EQ(c.format(), c.expected) << c.name;
    }
}

TEST(PlatformFormat, Integers) {
    // Precision is applied before width: -7 with %6.3d becomes "-007" and is then padded to six
    // characters. A negative * width means left alignment, so -4 gives "7" and three spaces. The #
    // flag adds no prefix to zero, and precision 0 prints the value 0 as no text at all. %p prints
    // upper-case digits without 0x, filled with zeros to the full size of a pointer.
    ExpectAll({
        {"%d", [] { return Formatted(L"%d", -42); }, L"-42"},
        {"%i", [] { return Formatted(L"%i", 42); }, L"42"},
        {"%d min", [] { return Formatted(L"%d", INT_MIN); }, L"-2147483648"},
        {"%u", [] { return Formatted(L"%u", 4294967295u); }, L"4294967295"},
        {"%x", [] { return Formatted(L"%x", 0xBEEFu); }, L"beef"},
        {"%0x", [] { return Formatted(L"%0x", 0x1A2Bu); }, L"1a2b"},
        {"%0x zero", [] { return Formatted(L"%0x", 0u); }, L"0"},
        {"%X", [] { return Formatted(L"%X", 0xBEEFu); }, L"BEEF"},
        {"%o", [] { return Formatted(L"%o", 8u); }, L"10"},
        {"%#x", [] { return Formatted(L"%#x", 255u); }, L"0xff"},
        {"%#X", [] { return Formatted(L"%#X", 255u); }, L"0XFF"},
        {"%#x zero", [] { return Formatted(L"%#x", 0u); }, L"0"},
        {"%#o", [] { return Formatted(L"%#o", 8u); }, L"010"},
        {"%5d", [] { return Formatted(L"%5d|", 42); }, L"   42|"},
        {"%-5d", [] { return Formatted(L"%-5d|", 42); }, L"42   |"},
        {"%05d", [] { return Formatted(L"%05d", -42); }, L"-0042"},
        {"%08X", [] { return Formatted(L"%08X", 0xABCu); }, L"00000ABC"},
        {"%+d", [] { return Formatted(L"%+d", 5); }, L"+5"},
        {"% d", [] { return Formatted(L"% d", 5); }, L" 5"},
        {"%.3d", [] { return Formatted(L"%.3d", 7); }, L"007"},
        {"%.0d zero", [] { return Formatted(L"[%.0d]", 0); }, L"[]"},
        {"%6.3d", [] { return Formatted(L"%6.3d", -7); }, L"  -007"},
        {"%*d", [] { return Formatted(L"%*d", 4, 7); }, L"   7"},
        {"%*d negative", [] { return Formatted(L"%*d|", -4, 7); }, L"7   |"},
        {"%ld", [] { return Formatted(L"%ld", LONG_MIN); }, L"-9223372036854775808"},
        {"%lld", [] { return Formatted(L"%lld", LLONG_MAX); }, L"9223372036854775807"},
        {"%I64d", [] { return Formatted(L"%I64d", LLONG_MIN); }, L"-9223372036854775808"},
        {"%I64u", [] { return Formatted(L"%I64u", ULLONG_MAX); }, L"18446744073709551615"},
        {"%I64x", [] { return Formatted(L"%I64x", 0x123456789ABCull); }, L"123456789abc"},
        {"%I32d", [] { return Formatted(L"%I32d", -5); }, L"-5"},
        {"%Iu", [] { return Formatted(L"%Iu", static_cast<size_t>(1) << 40); }, L"1099511627776"},
        {"%zu", [] { return Formatted(L"%zu", static_cast<size_t>(123)); }, L"123"},
        {"%hd", [] { return Formatted(L"%hd", 70000); }, L"4464"},
        {"%hhu", [] { return Formatted(L"%hhu", 300); }, L"44"},
        {"%p", [] { return Formatted(L"%p", reinterpret_cast<void*>(0x12AB)); },
         sizeof(void*) == 8 ? L"00000000000012AB" : L"000012AB"},
        {"%%", [] { return Formatted(L"100%% sure"); }, L"100% sure"},
    });
}

// 2.5 lies exactly between two results and goes to the even one, 2, while 0.96 carries over into
// the integer part and gives 1.0. Zero padding goes between the sign and the digits, as in
// "-0003.14". %g keeps 0.0001 in plain form but turns to an exponent for 1e20, which has more
// digits than its default precision of 6.
TEST(PlatformFormat, FloatingPoint) {
    ExpectAll({
        {"%f", [] { return Formatted(L"%f", 1.5); }, L"1.500000"},
        {"%.1f", [] { return Formatted(L"%.1f", 12.34); }, L"12.3"},
        {"%.1f round", [] { return Formatted(L"%.1f", 0.96); }, L"1.0"},
        {"%.0f", [] { return Formatted(L"%.0f", 2.5); }, L"2"},
        {"%8.2f", [] { return Formatted(L"%8.2f|", -3.14159); }, L"   -3.14|"},
        {"%-8.2f", [] { return Formatted(L"%-8.2f|", 3.14159); }, L"3.14    |"},
        {"%08.2f", [] { return Formatted(L"%08.2f", -3.14159); }, L"-0003.14"},
        {"%+.2f", [] { return Formatted(L"%+.2f", 1.0); }, L"+1.00"},
        {"%.*f", [] { return Formatted(L"%.*f", 3, 2.0); }, L"2.000"},
        {"%e", [] { return Formatted(L"%e", 12345.678); }, L"1.234568e+04"},
        {"%E", [] { return Formatted(L"%.2E", 0.000123); }, L"1.23E-04"},
        {"%g", [] { return Formatted(L"%g %g", 0.0001, 1e20); }, L"0.0001 1e+20"},
        {"%G", [] { return Formatted(L"%G", 1e-10); }, L"1E-10"},
        {"%Lf", [] { return Formatted(L"%.2Lf", 1.25L); }, L"1.25"},
    });
}

TEST(PlatformFormat, LargeNumbersAreComplete) {
    // DBL_MAX has 309 digits before the point: more than any small internal buffer.
    std::wstring text = Formatted(L"%.0f", DBL_MAX);
    EXPECT_EQ(text.size(), 309u);
    // DBL_MAX is about 1.79769e308, so these digits must lead; with the count above they show that
    // the number was not cut.
    EXPECT_EQ(text.substr(0, 6), L"179769");
}

// In a wide format %s takes wide text, while %S and %hs take narrow text, which is read as UTF-8.
// Width and precision count characters of the result, not bytes: %.2S yields two characters from
// the first six bytes, and a two-character text in %6s gets four spaces. A null pointer prints as
// "(null)" for both kinds of text.
TEST(PlatformFormat, WideAndNarrowText) {
    const char* narrowChinese = "\xE5\x86\x85\xE5\xAD\x98\xE6\xB3\x84\xE6\xBC\x8F";  // 内存泄漏
    ExpectAll({
        {"%s", [] { return Formatted(L"[%s]", L"héllo"); }, L"[héllo]"},
        {"%s chinese", [] { return Formatted(L"%s：%d", L"内存泄漏", 3); }, L"内存泄漏：3"},
        {"%ls", [] { return Formatted(L"%ls", L"wide"); }, L"wide"},
        {"%ws", [] { return Formatted(L"%ws", L"wide"); }, L"wide"},
        {"%S", [] { return Formatted(L"%S", "narrow"); }, L"narrow"},
        {"%hs", [] { return Formatted(L"%hs", "narrow"); }, L"narrow"},
        {"%S chinese", [=] { return Formatted(L"%S", narrowChinese); }, L"内存泄漏"},
        {"%.2S chinese", [=] { return Formatted(L"%.2S", narrowChinese); }, L"内存"},
        {"%10s", [] { return Formatted(L"%6s|", L"内存"); }, L"    内存|"},
        {"%-6s", [] { return Formatted(L"%-6s|", L"内存"); }, L"内存    |"},
        {"%.2s", [] { return Formatted(L"%.2s", L"内存泄漏"); }, L"内存"},
        {"%.*s", [] { return Formatted(L"%.*s", 1, L"ab"); }, L"a"},
        {"%s null", [] { return Formatted(L"%s", static_cast<const wchar_t*>(nullptr)); },
         L"(null)"},
        {"%S null", [] { return Formatted(L"%S", static_cast<const char*>(nullptr)); }, L"(null)"},
        {"%c", [] { return Formatted(L"%c%c", L'中', L'x'); }, L"中x"},
        {"%lc", [] { return Formatted(L"%lc", L'文'); }, L"文"},
        {"%C", [] { return Formatted(L"%C", 'A'); }, L"A"},
        {"%hc", [] { return Formatted(L"%hc", 'z'); }, L"z"},
        {"%3c", [] { return Formatted(L"%3c|%-3c|", L'a', L'b'); }, L"  a|b  |"},
    });
}

// In a narrow format the precision of a wide string counts bytes and never cuts a character.
TEST(PlatformFormat, NarrowFormatOfWideTextKeepsWholeCharacters) {
    // Each of the two characters takes three bytes in UTF-8. A precision of 5 has room for one and
    // leaves two bytes unused, 6 fits both, and 2 fits none. The width counts bytes too: with
    // %8.3ls the three bytes of one character get five spaces in front.
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%S|", "\xE5\x86\x85\xE5\xAD\x98|"},   {"%.5S|", "\xE5\x86\x85|"},
        {"%.6S|", "\xE5\x86\x85\xE5\xAD\x98|"}, {"%.2ls|", "|"},
        {"%8.3ls|", "     \xE5\x86\x85|"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        EXPECT_EQ(NarrowFormatted(buffer, sizeof buffer, c.format, L"内存"), c.expected)
            << c.format;
    }
}

// A rejected format leaves the target of Format empty, so the text is set again before the next
// case; otherwise the empty result of one case would let the next check pass by itself.
TEST(PlatformFormat, BadFormatsGiveNoText) {
    CString text(L"before");
    // %n is refused as a conversion, so nothing is stored through the pointer.
    text.Format(L"%n", static_cast<int*>(nullptr));
    EXPECT_TRUE(text.IsEmpty());
    text = L"before";
    // The valid "abc" before the unknown conversion must not survive either.
    text.Format(L"abc %y");
    EXPECT_TRUE(text.IsEmpty());
    text = L"before";
    text.Format(L"trailing %");
    EXPECT_TRUE(text.IsEmpty());
    text = L"before";
    text.Format(nullptr);
    EXPECT_TRUE(text.IsEmpty());
    text = L"kept";
    // AppendFormat differs from Format here: on a bad format the text already present stays.
    text.AppendFormat(L"%l");
    EXPECT_EQ(Text(text), L"kept");
}

TEST(PlatformFormat, ResultsLongerThanAnyInternalBuffer) {
    std::wstring longText(5000, L'字');
    EXPECT_EQ(Formatted(L"<%s>", longText.c_str()), L"<" + longText + L">");
    // The width alone makes the result long: 2999 spaces and one digit.
    EXPECT_EQ(Formatted(L"%3000d", 1).size(), 3000u);
    CString appended(L"head:");
    appended.AppendFormat(L"%s", longText.c_str());
    EXPECT_EQ(Text(appended), L"head:" + longText);
    // The lengths step across 512: with its terminating null, a text of 511 characters takes 512
    // units and one of 512 takes 513.
    for (size_t length : {510u, 511u, 512u, 513u}) {
        std::wstring edge(length, L'e');
        EXPECT_EQ(Formatted(L"%s", edge.c_str()), edge) << length;
    }
}

// The arguments point into the buffer of the target itself, so the result has to be complete
// before that buffer is changed or released.
TEST(PlatformFormat, ArgumentsMayPointIntoTheStringBeingFormatted) {
    CString text(L"abc");
    text.Format(L"%s-%s", text.GetString(), text.GetString());
    EXPECT_EQ(Text(text), L"abc-abc");
    // The result has 600 + 1 + 600 = 1201 characters, about twice the source, so the long path is
    // covered with overlapping arguments as well.
    text = CString(L'x', 600);
    text.Format(L"%s|%s", text.GetString(), text.GetString());
    EXPECT_EQ(Text(text), std::wstring(600, L'x') + L"|" + std::wstring(600, L'x'));
    text = CString(L'y', 600);
    text.AppendFormat(L"%s", text.GetString());
    EXPECT_EQ(Text(text), std::wstring(1200, L'y'));
}

TEST(PlatformFormat, TrackerStyleLine) {
    CString line;
    // 1.25 is an exact tie at one decimal and rounds to the even digit, giving 1.2. The 0 in %0x
    // has no effect without a width, so the address prints without padding.
    line.Format(L"%s(%d) : 内存泄漏，地址 %0x，序号 %d，大小 %.1f KB\r\n", L"source/main.cpp", 42,
                0xdeadbeefu, 7, 1.25);
    EXPECT_EQ(Text(line),
              L"source/main.cpp(42) : 内存泄漏，地址 deadbeef，序号 7，大小 1.2 KB\r\n");
}

// The host may switch the process to a locale whose decimal point is a comma.
class PlatformFormatLocale : public KxTestEnv {
protected:
    void TearDown() override {
        // The locale belongs to the process, not to the test, and TearDown runs after a failed or
        // skipped test too.
        setlocale(LC_NUMERIC, "C");
        if (m_hadLocPath) {
            setenv("LOCPATH", m_locPath.c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
        KxTestEnv::TearDown();
    }

    // Selects a numeric locale with a comma decimal point: an installed one, or one built
    // into this case's folder.
    bool UseCommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            // setlocale returns null for a locale that is not installed. The decimal point is
            // checked as well, so success rests on what the locale really does and not on its
            // name.
            if (setlocale(LC_NUMERIC, name) != nullptr && *localeconv()->decimal_point == ',') {
                return true;
            }
        }
        const char* old = getenv("LOCPATH");
        m_hadLocPath = old != nullptr;
        // The value is copied because the pointer from getenv may no longer hold it once setenv
        // has changed the variable.
        m_locPath = old != nullptr ? old : "";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before localedef reads it.
        std::ofstream(HostPath("comma.src")) << "LC_NUMERIC\ndecimal_point \",\"\n"
                                                "thousands_sep \".\"\ngrouping 3;3\n"
                                                "END LC_NUMERIC\n";
        std::string command = "localedef -c -i '" + HostPath("comma.src") + "' -f UTF-8 '" +
                              HostPath("comma") + "' >/dev/null 2>&1";
        // Only a failure to start a child process gives -1. If localedef is absent or fails, the
        // selection of the locale below fails instead.
        if (std::system(command.c_str()) == -1) {
            return false;
        }
        // LOCPATH has to be set before setlocale, which looks in that folder for an entry named
        // "comma".
        setenv("LOCPATH", DriveRoot().c_str(), 1);
        return setlocale(LC_NUMERIC, "comma") != nullptr && *localeconv()->decimal_point == ',';
    }

private:
    // Tells an unset LOCPATH from one set to an empty text, as m_locPath is empty in both cases.
    bool m_hadLocPath = false;
    std::string m_locPath;
};

TEST_F(PlatformFormatLocale, DecimalPointStaysAPoint) {
    if (!UseCommaLocale()) {
        GTEST_SKIP() << "no locale with a comma decimal point can be selected here";
    }
    char probe[16];
    snprintf(probe, sizeof(probe), "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");  // the C library itself now prints a comma
    // The numbers must keep their point under the comma locale, and 1000 must get no thousands
    // separator.
    EXPECT_EQ(Formatted(L"%.1f %e %g %d", 1.5, 2.5, 0.25, 1000), L"1.5 2.500000e+00 0.25 1000");
    snprintf(probe, sizeof(probe), "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // and the host's own locale is left as it was
}

}  // namespace
