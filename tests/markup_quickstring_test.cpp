// COXQuickString: capacity and growth, copies, comparison, trimming and fields.
#include <gtest/gtest.h>

#include <string>

#include "markup/OXQuickString.h"

namespace {

// Shows the buffer state that the public interface keeps to itself.
class ProbedString : public COXQuickString {
public:
    using COXQuickString::COXQuickString;
    // Counted in wide characters with the terminator included, so a capacity of 100 holds 99
    // characters of text.
    unsigned int Capacity() const { return m_Capacity; }
    // Shows the raw pointer, which is null when no buffer is held; GetString() hands out an empty
    // string in that state, so only this accessor can tell freed from merely empty.
    const wchar_t* Buffer() const { return m_Buffer; }
};

// Copies the characters out, so comparisons go by content and the result outlives a temporary such
// as the one GetField returns. Building a std::wstring from a null pointer is undefined, so this
// relies on GetString() not returning null.
std::wstring Text(const COXQuickString& string) {
    return string.GetString();
}

TEST(QuickStringCapacity, NewStringIsEmptyButNeverNull) {
    ProbedString string;
    EXPECT_EQ(1, string.IsEmpty());
    EXPECT_EQ(0u, string.GetLength());
    EXPECT_EQ(0u, string.Capacity());
    EXPECT_EQ(10u, string.GetGrowBy());
    ASSERT_NE(nullptr, string.GetString());
    EXPECT_EQ(L'\0', string.GetString()[0]);
}

TEST(QuickStringCapacity, ReservedBufferTakes99CharactersThenGrowsByTheStep) {
    ProbedString string;
    ASSERT_EQ(1, string.SetBufferSize(100));
    EXPECT_EQ(100u, string.Capacity());
    EXPECT_EQ(0u, string.GetLength());
    EXPECT_EQ(1, string.IsEmpty());
    // Comparing this pointer after the loop proves that 99 appends caused no reallocation. The
    // 100th character needs 101 places, and the buffer grows by the default step of 10 to 110.
    const wchar_t* reserved = string.Buffer();
    for (int i = 0; i < 99; ++i) {
        ASSERT_EQ(1, string.AppendChar(L'x'));
    }
    EXPECT_EQ(reserved, string.Buffer());
    EXPECT_EQ(100u, string.Capacity());
    ASSERT_EQ(1, string.AppendChar(L'y'));
    EXPECT_EQ(110u, string.Capacity());
    EXPECT_EQ(100u, string.GetLength());
    EXPECT_EQ(std::wstring(99, L'x') + L"y", Text(string));
}

TEST(QuickStringCapacity, CharacterBuildingFromNothingGrowsInStepsOfTen) {
    ProbedString string;
    // One entry per append. The first allocates 0 characters + 1 terminator + a step of 10 = 11,
    // which is enough for ten characters; the eleventh finds it full and gets 10 + 1 + 10 = 21.
    const unsigned int expected[] = {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 21, 21};
    for (unsigned int capacity : expected) {
        ASSERT_EQ(1, string.AppendChar(L'a'));
        EXPECT_EQ(capacity, string.Capacity());
    }
    // A new step leaves the present buffer alone and counts only at the next growth: 20 characters
    // and the terminator still fill 21 exactly, and one more gives 21 + 3 = 24.
    string.SetGrowBy(3);
    while (string.GetLength() < 20) {
        string.AppendChar(L'b');
    }
    EXPECT_EQ(21u, string.Capacity());
    string.AppendChar(L'c');
    EXPECT_EQ(24u, string.Capacity());
}

// A step of zero is raised to one, so each of these appends still gains room: capacity 2 after the
// first character, 3 after the second.
TEST(QuickStringCapacity, GrowthStepOfZeroKeepsOne) {
    ProbedString string;
    string.SetGrowBy(0);
    EXPECT_EQ(1u, string.GetGrowBy());
    string.AppendChar(L'a');
    string.AppendChar(L'b');
    EXPECT_EQ(3u, string.Capacity());
    EXPECT_EQ(L"ab", Text(string));
}

// The growth step does not survive a change of the whole text; a caller that wants a larger step
// has to set it again after SetString or Empty.
TEST(QuickStringCapacity, SetStringAndEmptyPutTheStepBackToTen) {
    ProbedString string;
    string.SetGrowBy(50);
    string.SetString(L"abc");
    EXPECT_EQ(10u, string.GetGrowBy());
    string.SetGrowBy(50);
    string.Empty();
    EXPECT_EQ(10u, string.GetGrowBy());
}

// The capacity expected is the length kept plus one, or 0 where a count of zero or less, or a null
// text, leaves no buffer at all.
struct SetStringCase {
    const wchar_t* text;
    int count;
    const wchar_t* expected;
    unsigned int capacity;
};

TEST(QuickStringCapacity, SetStringTakesTheTextOrItsFirstCharacters) {
    const SetStringCase cases[] = {
        {L"abcdef", 3, L"abc", 4}, {L"abcdef", 0, L"", 0}, {L"abcdef", -2, L"", 0},
        {L"abc", 10, L"abc", 4},   {nullptr, 5, L"", 0},
    };
    for (const SetStringCase& c : cases) {
        // Starts with a text so that the rows expecting an empty result also show that the old
        // content is dropped.
        ProbedString string(L"old");
        EXPECT_EQ(1, string.SetString(c.text, c.count));
        EXPECT_EQ(c.expected, Text(string));
        EXPECT_EQ(c.capacity, string.Capacity());
        EXPECT_EQ(std::wcslen(c.expected), string.GetLength());
    }
    ProbedString whole;
    EXPECT_EQ(1, whole.SetString(L"abcdef"));
    EXPECT_EQ(7u, whole.Capacity());
    EXPECT_EQ(1, whole.SetString(nullptr));
    EXPECT_EQ(nullptr, whole.Buffer());
    // Unlike null, an empty text given without a count does allocate: one place, for the
    // terminator.
    EXPECT_EQ(1, whole.SetString(L""));
    EXPECT_EQ(1u, whole.Capacity());
    EXPECT_EQ(1, whole.IsEmpty());
}

// The source pointer lies inside the string's own buffer, so SetString must not release or
// overwrite that buffer before the characters are copied.
TEST(QuickStringCapacity, SetStringAcceptsItsOwnText) {
    ProbedString string(L"abcdef");
    EXPECT_EQ(1, string.SetString(string.GetString() + 2));
    EXPECT_EQ(L"cdef", Text(string));
    string = string.GetString();
    EXPECT_EQ(L"cdef", Text(string));
}

TEST(QuickStringCapacity, SetBufferSizeCutsGrowsOrFrees) {
    ProbedString string(L"abcdef");
    EXPECT_EQ(1, string.SetBufferSize(7));
    EXPECT_EQ(L"abcdef", Text(string));
    // When cutting, the size is the number of characters kept, not counting the terminator, and
    // the buffer stays as it was: two characters remain in a capacity of 7. When growing, the size
    // is the new capacity itself.
    EXPECT_EQ(1, string.SetBufferSize(2));
    EXPECT_EQ(L"ab", Text(string));
    EXPECT_EQ(2u, string.GetLength());
    EXPECT_EQ(7u, string.Capacity());
    EXPECT_EQ(1, string.SetBufferSize(40));
    EXPECT_EQ(L"ab", Text(string));
    EXPECT_EQ(40u, string.Capacity());
    EXPECT_EQ(1, string.SetBufferSize(0));
    EXPECT_EQ(nullptr, string.Buffer());
    EXPECT_EQ(0u, string.GetLength());
}

// Unlike AppendChar, AppendString adds no spare step: 2 + 3 characters and the terminator make 6,
// then two more make 8.
TEST(QuickStringCapacity, StringAppendsGrowToTheExactSize) {
    ProbedString string(L"ab");
    EXPECT_EQ(1, string.AppendString(L"cde"));
    EXPECT_EQ(L"abcde", Text(string));
    EXPECT_EQ(6u, string.Capacity());
    EXPECT_EQ(1, string.AppendString(L"fghij", 2));
    EXPECT_EQ(L"abcdefg", Text(string));
    EXPECT_EQ(8u, string.Capacity());
    EXPECT_EQ(1, string.AppendString(L"xyz", 0));
    EXPECT_EQ(L"abcdefg", Text(string));
    string += L"h";
    string += COXQuickString(L"i");
    EXPECT_EQ(L"abcdefghi", Text(string));
    EXPECT_EQ(9u, string.GetLength());

    // Null is reported as a failure and leaves the text untouched, whereas a count of zero above
    // succeeds without adding anything.
    EXPECT_EQ(0, string.AppendString(nullptr));
    EXPECT_EQ(0, string.AppendString(nullptr, 3));
    EXPECT_EQ(L"abcdefghi", Text(string));

    ProbedString empty;
    EXPECT_EQ(1, empty.AppendString(L""));
    EXPECT_EQ(1u, empty.Capacity());
    EXPECT_EQ(1, empty.IsEmpty());
}

// Growing may move the buffer while the source still points into it, so the appended characters
// have to be taken from the old one before it goes. In the second append, two characters from
// offset 1 of "abab" are "ba".
TEST(QuickStringCapacity, AppendingItsOwnTextDoublesIt) {
    ProbedString string(L"ab");
    string += string;
    EXPECT_EQ(L"abab", Text(string));
    string.AppendString(string.GetString() + 1, 2);
    EXPECT_EQ(L"ababba", Text(string));
}

// A copy takes the text only: the source's capacity of 50 and step of 7 become 5 and the default
// 10.
TEST(QuickStringCopy, CopiesHoldTheirOwnExactBuffer) {
    ProbedString source;
    source.SetBufferSize(50);
    source.SetGrowBy(7);
    source.AppendString(L"text");
    const ProbedString constructed(source);
    EXPECT_EQ(L"text", Text(constructed));
    EXPECT_EQ(5u, constructed.Capacity());
    EXPECT_EQ(10u, constructed.GetGrowBy());
    EXPECT_NE(source.Buffer(), constructed.Buffer());

    ProbedString assigned(L"something longer");
    // The target's larger buffer is not reused; its capacity drops from 17 to 5.
    assigned = source;
    EXPECT_EQ(L"text", Text(assigned));
    EXPECT_EQ(5u, assigned.Capacity());
    assigned = assigned;
    EXPECT_EQ(L"text", Text(assigned));

    COXQuickString moved(std::move(assigned));
    EXPECT_EQ(L"text", Text(moved));
    // The class promises more than the usual unspecified moved-from state: the source is empty and
    // can still be queried.
    EXPECT_EQ(1, assigned.IsEmpty());
}

struct EqualCase {
    const wchar_t* stored;
    const wchar_t* text;
    int caseSensitive;
    int expected;
};

// Two empty strings do not count as equal, with or without the case flag, and a null on either
// side compares as unequal instead of failing.
TEST(QuickStringCompare, IsEqualHonoursTheCaseFlagAndNeverMatchesEmpty) {
    const EqualCase cases[] = {
        {L"Root", L"ROOT", 0, 1}, {L"Root", L"ROOT", 1, 0}, {L"Root", L"Root", 1, 1},
        {L"Root", L"Roo", 0, 0},  {L"", L"", 0, 0},         {L"", L"", 1, 0},
        {L"Root", nullptr, 0, 0}, {nullptr, L"a", 1, 0},
    };
    for (const EqualCase& c : cases) {
        const COXQuickString string(c.stored);
        EXPECT_EQ(c.expected, string.IsEqual(c.text, c.caseSensitive))
            << (c.stored ? c.stored : L"(null)") << " vs " << (c.text ? c.text : L"(null)");
    }
}

TEST(QuickStringCompare, OperatorsCompareCaseSensitively) {
    const COXQuickString root(L"Root");
    EXPECT_TRUE(root == L"Root");
    EXPECT_FALSE(root == L"root");
    EXPECT_TRUE(root != L"root");
    EXPECT_TRUE(L"Root" == root);
    EXPECT_TRUE(L"root" != root);
    EXPECT_TRUE(root == COXQuickString(L"Root"));
    // Follows from the rule that empty matches nothing, so == cannot serve as a test for
    // emptiness; IsEmpty does that.
    EXPECT_TRUE(COXQuickString() != COXQuickString());
}

TEST(QuickStringTrim, WhiteSpaceOnlyBecomesEmpty) {
    ProbedString right(L" \t \t");
    EXPECT_EQ(1, right.TrimRight());
    EXPECT_EQ(1, right.IsEmpty());
    // Trimming on the right only moves the end of the text; the buffer for four characters and a
    // terminator remains.
    EXPECT_EQ(5u, right.Capacity());
    ProbedString left(L"\t  \t");
    EXPECT_EQ(1, left.TrimLeft());
    EXPECT_EQ(1, left.IsEmpty());
    EXPECT_EQ(0u, left.GetLength());
}

TEST(QuickStringTrim, TrimKeepsInnerSpaceAndShrinksOnlyFromTheLeft) {
    ProbedString string(L" a b ");
    EXPECT_EQ(1, string.Trim());
    EXPECT_EQ(L"a b", Text(string));
    EXPECT_EQ(3u, string.GetLength());
    // Six places shrink to 3 + 1. This fits the right end being cut before the left resizes the
    // buffer.
    EXPECT_EQ(4u, string.Capacity());

    ProbedString right(L"abc \n\r");
    right.TrimRight();
    EXPECT_EQ(L"abc", Text(right));
    EXPECT_EQ(7u, right.Capacity());

    ProbedString untouched(L"abc");
    const wchar_t* buffer = untouched.Buffer();
    EXPECT_EQ(1, untouched.Trim());
    // With nothing to trim, the buffer is not replaced.
    EXPECT_EQ(buffer, untouched.Buffer());
    ProbedString empty;
    EXPECT_EQ(1, empty.Trim());
}

// Fields are numbered from 0. Two separators in a row enclose an empty field, and an index below 0
// or past the last field also yields an empty string, so the result alone does not tell a missing
// field from an empty one.
struct FieldCase {
    const wchar_t* text;
    int index;
    const wchar_t* expected;
};

TEST(QuickStringField, FieldsBetweenSeparators) {
    const FieldCase cases[] = {
        {L"a\\b\\c", 0, L"a"}, {L"a\\b\\c", 1, L"b"}, {L"a\\b\\c", 2, L"c"}, {L"a\\b\\c", 3, L""},
        {L"a\\\\b", 1, L""},   {L"a\\\\b", 2, L"b"},  {L"a\\", 0, L"a"},     {L"a\\", 1, L""},
        {L"a\\", 2, L""},      {L"\\a", 0, L""},      {L"\\a", 1, L"a"},     {L"abc", 0, L"abc"},
        {L"abc", -1, L""},     {L"", 0, L""},
    };
    for (const FieldCase& c : cases) {
        const COXQuickString string(c.text);
        EXPECT_EQ(c.expected, Text(string.GetField(c.index, L'\\')))
            << c.text << " field " << c.index;
    }
    EXPECT_EQ(L"b", Text(COXQuickString(L"a,b").GetField(1, L',')));
    // A NUL separator splits nothing: the whole text is field 0, and field 1 is empty.
    EXPECT_EQ(L"a,b", Text(COXQuickString(L"a,b").GetField(0, L'\0')));
    EXPECT_EQ(L"", Text(COXQuickString(L"a,b").GetField(1, L'\0')));
}

}  // namespace
