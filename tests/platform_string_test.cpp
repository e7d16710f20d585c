/*
 * Checks the wide string class CString, the arrays that hold it and the messages of the exception
 * classes. Equal addresses from GetString mean a shared buffer, so the sharing tests compare
 * pointers, while content is mostly compared through Text. Many cases pass null, negative or
 * oversized arguments, where the expected result is a clamped range, an empty string, -1 or no
 * change. The tests build their own strings and depend on no order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/KxArray.h"
#include "platform/KxException.h"
#include "platform/KxString.h"

namespace {

// Copies by GetLength and not up to the first terminator, so a wrong length fails a comparison
// even where the visible text is right.
std::wstring Text(const CString& text) {
    return std::wstring(text.GetString(), text.GetLength());
}

// ---- sharing and copy-on-write

TEST(PlatformString, EmptyStringsShareOneTerminatedBuffer) {
    CString a;
    CString b(static_cast<const wchar_t*>(nullptr));
    CString c(L"x", 0);
    CString d(L'x', 0);
    EXPECT_EQ(a.GetString(), b.GetString());
    EXPECT_EQ(a.GetString(), c.GetString());
    EXPECT_EQ(a.GetString(), d.GetString());
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetString()[0], L'\0');
}

TEST(PlatformString, CopyAndAssignmentShareTheBuffer) {
    CString original(L"a thirty character long text..");
    CString copy(original);
    CString assigned;
    assigned = original;
    EXPECT_EQ(copy.GetString(), original.GetString());
    EXPECT_EQ(assigned.GetString(), original.GetString());
    CString moved(std::move(copy));
    EXPECT_EQ(moved.GetString(), original.GetString());
    // The moved-from string is read on purpose: it must be empty again, not merely valid.
    EXPECT_TRUE(copy.IsEmpty());
}

// The name ends up in the test's name, where GoogleTest accepts letters, digits and underscores
// and wants no duplicates. expected is the result of applying the change to "  Hello World  ".
struct Mutation {
    const char* name;
    std::function<void(CString&)> apply;
    const wchar_t* expected;
};

class PlatformStringCopyOnWrite : public ::testing::TestWithParam<Mutation> {};

// Every change of a shared string leaves the other owners as they were.
TEST_P(PlatformStringCopyOnWrite, ChangingACopyLeavesTheOriginal) {
    CString original(L"  Hello World  ");
    // Makes the buffer shared before the change. Without a second owner the change could be made
    // in place and the test would prove nothing.
    CString copy(original);
    GetParam().apply(copy);
    EXPECT_EQ(Text(original), L"  Hello World  ");
    EXPECT_EQ(Text(copy), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, PlatformStringCopyOnWrite,
    ::testing::Values(
        Mutation{"SetAt", [](CString& s) { s.SetAt(2, L'h'); }, L"  hello World  "},
        Mutation{"Append", [](CString& s) { s += L"!"; }, L"  Hello World  !"},
        Mutation{"AppendChar", [](CString& s) { s += L'!'; }, L"  Hello World  !"},
        Mutation{"MakeUpper", [](CString& s) { s.MakeUpper(); }, L"  HELLO WORLD  "},
        Mutation{"MakeLower", [](CString& s) { s.MakeLower(); }, L"  hello world  "},
        Mutation{"MakeReverse", [](CString& s) { s.MakeReverse(); }, L"  dlroW olleH  "},
        Mutation{"Trim", [](CString& s) { s.Trim(); }, L"Hello World"},
        Mutation{"TrimLeft", [](CString& s) { s.TrimLeft(); }, L"Hello World  "},
        Mutation{"TrimRight", [](CString& s) { s.TrimRight(); }, L"  Hello World"},
        Mutation{"ReplaceText", [](CString& s) { s.Replace(L"World", L"Kx"); }, L"  Hello Kx  "},
        Mutation{"ReplaceChar", [](CString& s) { s.Replace(L'l', L'L'); }, L"  HeLLo WorLd  "},
        Mutation{"Remove", [](CString& s) { s.Remove(L' '); }, L"HelloWorld"},
        Mutation{"Insert", [](CString& s) { s.Insert(2, L">"); }, L"  >Hello World  "},
        Mutation{"Delete", [](CString& s) { s.Delete(0, 2); }, L"Hello World  "},
        Mutation{"Format", [](CString& s) { s.Format(L"%d", 7); }, L"7"},
        Mutation{"AppendFormat", [](CString& s) { s.AppendFormat(L"%d", 7); }, L"  Hello World  7"},
        Mutation{"GetBuffer",
                 [](CString& s) {
                     // GetBuffer must give the copy a buffer of its own before it returns, because
                     // the write through the raw pointer can no longer be caught. Index 2 is the H
                     // after two spaces.
                     s.GetBuffer(0)[2] = L'J';
                     s.ReleaseBuffer();
                 },
                 L"  Jello World  "},
        Mutation{"Empty", [](CString& s) { s.Empty(); }, L""}),
    [](const ::testing::TestParamInfo<Mutation>& info) { return std::string(info.param.name); });

// The calls find nothing to change: the text is lower case, has no leading space and no xyz.
// Copying the buffer before looking would give copy a new address and fail.
TEST(PlatformString, UnchangedTextKeepsSharing) {
    CString original(L"already lower");
    CString copy(original);
    copy.MakeLower();
    copy.TrimLeft();
    copy.Replace(L"xyz", L"abc");
    EXPECT_EQ(copy.GetString(), original.GetString());
}

TEST(PlatformString, ConcurrentCopiesOfOneStringAreSafe) {
    const CString shared(L"shared between threads");
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        // Captured by reference, so that all threads copy the same object and contend for one
        // shared buffer.
        threads.emplace_back([&shared] {
            for (int round = 0; round < 20000; ++round) {
                CString copy(shared);
                CString other = copy;
                // Appending must move other to a buffer of its own, since shared and copy still
                // use the old one.
                other += L'!';
                ASSERT_EQ(copy.GetString(), shared.GetString());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Text(shared), L"shared between threads");
}

// ---- construction, appending and concatenation

TEST(PlatformString, ConstructionForms) {
    EXPECT_EQ(Text(CString(L"abc")), L"abc");
    EXPECT_EQ(Text(CString(L"abcdef", 3)), L"abc");
    EXPECT_EQ(Text(CString(L"abc", -1)), L"");
    EXPECT_EQ(Text(CString(L'z', 3)), L"zzz");
    EXPECT_EQ(Text(CString(L"内存泄漏")), L"内存泄漏");
    CString assigned;
    assigned = L'q';
    EXPECT_EQ(Text(assigned), L"q");
    assigned = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(assigned.IsEmpty());
}

TEST(PlatformString, AppendingManyPiecesKeepsEveryCharacter) {
    CString text;
    std::wstring expected;
    for (int index = 0; index < 20000; ++index) {
        wchar_t piece = static_cast<wchar_t>(L'a' + index % 26);
        text += piece;
        expected += piece;
    }
    text += CString(L"tail");
    expected += L"tail";
    EXPECT_EQ(Text(text), expected);
}

TEST(PlatformString, AppendingItselfOrAPartOfItself) {
    CString text(L"abc");
    text += text;
    EXPECT_EQ(Text(text), L"abcabc");
    // The source lies inside the buffer that grows, so it must survive a reallocation. Here abcabc
    // from index 4 is bc, giving abcabcbc; the first two characters then give abcabcbcab.
    text += text.GetString() + 4;
    EXPECT_EQ(Text(text), L"abcabcbc");
    text.Append(text.GetString(), 2);
    EXPECT_EQ(Text(text), L"abcabcbcab");
}

TEST(PlatformString, ConcatenationOperators) {
    CString left(L"ab");
    EXPECT_EQ(Text(left + CString(L"cd")), L"abcd");
    EXPECT_EQ(Text(left + L"cd"), L"abcd");
    EXPECT_EQ(Text(L"cd" + left), L"cdab");
    EXPECT_EQ(Text(left + L'!'), L"ab!");
    EXPECT_EQ(Text(L'!' + left), L"!ab");
    EXPECT_EQ((left + CString()).GetString(), left.GetString());
}

// ---- searching and substrings

struct FindCase {
    const wchar_t* text;
    const wchar_t* sub;
    int start;
    int expected;
};

// A negative start counts as 0, and one past the end finds nothing. The empty text is found at the
// start position itself, up to and including the length: in abc, 3 gives 3 but 4 gives -1.
TEST(PlatformString, FindText) {
    const FindCase cases[] = {
        {L"abcabc", L"bc", 0, 1},     {L"abcabc", L"bc", 2, 4}, {L"abcabc", L"bc", 5, -1},
        {L"abc", L"abcd", 0, -1},     {L"abc", L"", 1, 1},      {L"abc", L"", 3, 3},
        {L"abc", L"", 4, -1},         {L"abc", L"a", 100, -1},  {L"abc", L"c", 3, -1},
        {L"abc", L"a", -5, 0},        {L"aab", L"ab", 0, 1},    {L"Abc", L"a", 0, -1},
        {L"内存泄漏", L"泄漏", 0, 2}, {L"", L"a", 0, -1},       {L"abc", nullptr, 0, -1},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(CString(c.text).Find(c.sub, c.start), c.expected)
            << "text " << c.text << " start " << c.start;
    }
}

TEST(PlatformString, FindCharacters) {
    CString text(L"a,b;c,d");
    EXPECT_EQ(text.Find(L','), 1);
    EXPECT_EQ(text.Find(L',', 2), 5);
    EXPECT_EQ(text.Find(L',', 6), -1);
    EXPECT_EQ(text.Find(L',', 50), -1);
    EXPECT_EQ(text.Find(L'x'), -1);
    EXPECT_EQ(text.ReverseFind(L','), 5);
    EXPECT_EQ(text.ReverseFind(L'x'), -1);
    // The argument is a set: ';' is named first, but ',' at index 1 stands before the ';' at 3.
    EXPECT_EQ(text.FindOneOf(L";,"), 1);
    EXPECT_EQ(text.FindOneOf(L"xyz"), -1);
    EXPECT_EQ(text.FindOneOf(nullptr), -1);
}

struct SubstringCase {
    const char* call;
    std::function<CString(const CString&)> take;
    const wchar_t* expected;
};

// Mid(-3,2) gives ab: the start is raised to 0 and the count stays 2. Mid(1,INT_MAX) tests the
// clamping itself, as start plus count would overflow an int.
TEST(PlatformString, SubstringsClampToTheString) {
    const SubstringCase cases[] = {
        {"Mid(2)", [](const CString& s) { return s.Mid(2); }, L"cdef"},
        {"Mid(2,2)", [](const CString& s) { return s.Mid(2, 2); }, L"cd"},
        {"Mid(4,10)", [](const CString& s) { return s.Mid(4, 10); }, L"ef"},
        {"Mid(-3,2)", [](const CString& s) { return s.Mid(-3, 2); }, L"ab"},
        {"Mid(9)", [](const CString& s) { return s.Mid(9); }, L""},
        {"Mid(1,-1)", [](const CString& s) { return s.Mid(1, -1); }, L""},
        {"Mid(1,INT_MAX)", [](const CString& s) { return s.Mid(1, INT_MAX); }, L"bcdef"},
        {"Left(2)", [](const CString& s) { return s.Left(2); }, L"ab"},
        {"Left(99)", [](const CString& s) { return s.Left(99); }, L"abcdef"},
        {"Left(-1)", [](const CString& s) { return s.Left(-1); }, L""},
        {"Right(2)", [](const CString& s) { return s.Right(2); }, L"ef"},
        {"Right(99)", [](const CString& s) { return s.Right(99); }, L"abcdef"},
        {"Right(-1)", [](const CString& s) { return s.Right(-1); }, L""},
        {"SpanIncluding", [](const CString& s) { return s.SpanIncluding(L"cba"); }, L"abc"},
        {"SpanExcluding", [](const CString& s) { return s.SpanExcluding(L"dx"); }, L"abc"},
    };
    const CString text(L"abcdef");
    for (const SubstringCase& c : cases) {
        EXPECT_EQ(Text(c.take(text)), c.expected) << c.call;
    }
    EXPECT_EQ(text.Mid(0).GetString(), text.GetString());
}

TEST(PlatformString, TokenizeWalksTheTokens) {
    const CString text(L",,alpha, beta,,gamma,");
    std::vector<std::wstring> tokens;
    int position = 0;
    // Tokenize moves position past the token it returns and sets it to -1 when none is left, so
    // the loop tests position and not the token. Runs of delimiters and the trailing comma give no
    // empty tokens.
    for (CString token = text.Tokenize(L", ", position); position != -1;
         token = text.Tokenize(L", ", position)) {
        tokens.push_back(Text(token));
    }
    EXPECT_EQ(tokens, (std::vector<std::wstring>{L"alpha", L"beta", L"gamma"}));
    position = 50;
    EXPECT_TRUE(text.Tokenize(L",", position).IsEmpty());
    EXPECT_EQ(position, -1);
}

// ---- comparison and case

struct CompareCase {
    std::wstring left;
    std::wstring right;
    int sign;
};

// The tests rely on the sign of a comparison and not its size, so results are reduced to -1, 0 or
// 1 first.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

// B sorts before a because 0x42 is below 0x61; no alphabetical order applies. The high character
// checks that values are not compared as signed, which would put it before a.
TEST(PlatformString, CompareIsOrdinalOnUnsignedCharacters) {
    const wchar_t high = static_cast<wchar_t>(0x80000000u);  // negative as a signed wchar_t
    const CompareCase cases[] = {
        {L"abc", L"abc", 0},     {L"abc", L"abd", -1},
        {L"ab", L"abc", -1},     {L"abc", L"ab", 1},
        {L"", L"", 0},           {L"", L"a", -1},
        {L"B", L"a", -1},        {std::wstring(1, high), L"a", 1},
        {L"\xFFFF", L"\x7F", 1},
    };
    for (const CompareCase& c : cases) {
        CString left(c.left.c_str());
        EXPECT_EQ(Sign(left.Compare(c.right.c_str())), c.sign);
        EXPECT_EQ(Sign(CString(c.right.c_str()).Compare(left)), -c.sign);
    }
    EXPECT_EQ(Sign(CString(L"a").Compare(nullptr)), 1);
}

TEST(PlatformString, ComparisonOperators) {
    CString a(L"apple");
    CString b(L"banana");
    EXPECT_TRUE(a == L"apple");
    EXPECT_TRUE(L"apple" == a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b && a <= b && b > a && b >= a);
    EXPECT_TRUE(a < L"b" && L"b" > a);
    EXPECT_FALSE(a == L"Apple");
}

TEST(PlatformString, CaseInsensitiveComparisonAndCaseMapping) {
    EXPECT_EQ(CString(L"Hello").CompareNoCase(L"hELLO"), 0);
    EXPECT_LT(CString(L"apple").CompareNoCase(L"BANANA"), 0);
    EXPECT_GT(CString(L"apples").CompareNoCase(L"APPLE"), 0);
    EXPECT_EQ(CString(L"ÄÖÜ").CompareNoCase(L"äöü"), 0);
    CString text(L"Mixed Case ÄÖ 内存");
    EXPECT_EQ(Text(CString(text).MakeUpper()), L"MIXED CASE ÄÖ 内存");
    EXPECT_EQ(Text(CString(text).MakeLower()), L"mixed case äö 内存");
}

// ---- trimming and editing

TEST(PlatformString, Trimming) {
    EXPECT_EQ(Text(CString(L" \t\r\n text \t\r\n").TrimLeft()), L"text \t\r\n");
    EXPECT_EQ(Text(CString(L" \t\r\n text \t\r\n").TrimRight()), L" \t\r\n text");
    EXPECT_EQ(Text(CString(L" \t text \n").Trim()), L"text");
    EXPECT_EQ(Text(CString(L"   ").Trim()), L"");
    EXPECT_EQ(Text(CString(L"xxaxx").TrimLeft(L'x')), L"axx");
    EXPECT_EQ(Text(CString(L"xxaxx").TrimRight(L'x')), L"xxa");
    // The argument is a set of characters, not a prefix, so both -= and =- are stripped.
    EXPECT_EQ(Text(CString(L"-=a=-").Trim(L"=-")), L"a");
    EXPECT_EQ(Text(CString(L"abc").TrimLeft(static_cast<const wchar_t*>(nullptr))), L"abc");
}

TEST(PlatformString, ReplaceRemoveInsertDelete) {
    CString text(L"aaaa");
    // Matches do not overlap: aaaa holds aa at 0 and 2, so the count is 2 and not 3.
    EXPECT_EQ(text.Replace(L"aa", L"b"), 2);
    EXPECT_EQ(Text(text), L"bb");
    text = L"one two one";
    EXPECT_EQ(text.Replace(L"one", L"three"), 2);
    EXPECT_EQ(Text(text), L"three two three");
    EXPECT_EQ(text.Replace(L"three ", nullptr), 1);
    EXPECT_EQ(Text(text), L"two three");
    EXPECT_EQ(text.Replace(L"", L"x"), 0);
    EXPECT_EQ(text.Replace(text.GetString(), text.GetString() + 4), 1);  // text of itself
    EXPECT_EQ(Text(text), L"three");
    EXPECT_EQ(text.Remove(L'e'), 2);
    EXPECT_EQ(Text(text), L"thr");
    // Insert and Delete return the new length. Positions are clamped: 99 inserts at the end and -4
    // at the front, and a Delete starting past the end removes nothing.
    EXPECT_EQ(text.Insert(1, L"-"), 4);
    EXPECT_EQ(text.Insert(99, L'!'), 5);
    EXPECT_EQ(text.Insert(-4, L"<"), 6);
    EXPECT_EQ(Text(text), L"<t-hr!");
    EXPECT_EQ(text.Delete(1, 2), 4);
    EXPECT_EQ(Text(text), L"<hr!");
    EXPECT_EQ(text.Delete(3, 99), 3);
    EXPECT_EQ(text.Delete(99, 1), 3);
    EXPECT_EQ(Text(text), L"<hr");
}

TEST(PlatformString, CharacterAccessIsBoundsChecked) {
    CString text(L"abc");
    EXPECT_EQ(text.GetAt(1), L'b');
    EXPECT_EQ(text[2], L'c');
    // Index 3 is the terminator's place; outside the text GetAt gives 0 and SetAt does nothing,
    // without growing the string.
    EXPECT_EQ(text.GetAt(3), L'\0');
    EXPECT_EQ(text.GetAt(-1), L'\0');
    text.SetAt(5, L'x');
    text.SetAt(-1, L'x');
    EXPECT_EQ(Text(text), L"abc");
}

TEST(PlatformString, BufferAccess) {
    CString text(L"ab");
    // 20 is the room in characters asked for; the length is not known until ReleaseBuffer looks
    // for the terminator, so it must follow the wcscpy before text is used again.
    wchar_t* buffer = text.GetBuffer(20);
    EXPECT_GE(text.GetAllocLength(), 20);
    wcscpy(buffer, L"longer text");
    text.ReleaseBuffer();
    EXPECT_EQ(Text(text), L"longer text");
    text.GetBuffer(0);
    text.ReleaseBuffer(3);
    EXPECT_EQ(Text(text), L"lon");
    // Sets the length to 5 at once and keeps lon, so the two new characters must be filled in; no
    // ReleaseBuffer is needed.
    wchar_t* fixed = text.GetBufferSetLength(5);
    fixed[3] = L'g';
    fixed[4] = L'!';
    EXPECT_EQ(Text(text), L"long!");
    // 5 characters plus the 24 appended fit in the 100 reserved, so the address must not change.
    text.Preallocate(100);
    const wchar_t* before = text.GetString();
    text += L" appended without moving";
    EXPECT_EQ(text.GetString(), before);
    text.FreeExtra();
    EXPECT_EQ(text.GetAllocLength(), text.GetLength());
    EXPECT_EQ(Text(text), L"long! appended without moving");
}

// ---- CStringArray

TEST(PlatformStringArray, GrowInsertRemove) {
    CStringArray items;
    items.SetAtGrow(0, L"zero");
    items.SetAtGrow(1, L"one");
    items.SetAtGrow(3, L"three");
    ASSERT_EQ(items.GetSize(), 4);
    EXPECT_TRUE(items[2].IsEmpty());
    EXPECT_EQ(items.Add(L"four"), 4);
    // Gives zero, x, x, one, an empty entry, three, four; removing two at index 1 then undoes it.
    items.InsertAt(1, L"x", 2);
    EXPECT_EQ(items.GetSize(), 7);
    EXPECT_EQ(Text(items.GetAt(2)), L"x");
    items.RemoveAt(1, 2);
    EXPECT_EQ(Text(items[1]), L"one");
    items.RemoveAt(5, 10);  // beyond the end: nothing
    EXPECT_EQ(items.GetUpperBound(), 4);
    CStringArray more;
    more.Copy(items);
    EXPECT_EQ(more.Append(items), 5);
    EXPECT_EQ(more.GetCount(), 10);
    items.SetSize(0, -1);
    EXPECT_TRUE(items.IsEmpty());
}

// Growing an array with one of its own entries: the entry is read before the storage moves.
template <class Array>
void GrowWithOwnEntry(Array& items) {
    items.Add(CString(L"first entry, long enough to live on the heap"));
    items.SetAtGrow(40, items[0]);
    // 80 lies past the end of an array that now has 41 entries, so the insertion also has to
    // extend it, to 81.
    items.InsertAt(80, items[0]);
    ASSERT_EQ(items.GetSize(), 81);
    EXPECT_EQ(Text(items[40]), Text(items[0]));
    EXPECT_EQ(Text(items[80]), Text(items[0]));
}

TEST(PlatformStringArray, GrowsWithItsOwnEntry) {
    CStringArray strings;
    GrowWithOwnEntry(strings);
    // The second type argument makes CArray take entries by reference, so its argument too can
    // point into the storage being replaced.
    CArray<CString, const CString&> array;
    GrowWithOwnEntry(array);
}

// ---- exceptions

TEST(PlatformException, MessagesNameTheFileAndTheError) {
    // 28 is the Linux error number for the text checked below.
    CFileException error(28, CString(L"C:\\Temp\\timing.log"));
    wchar_t message[128];
    ASSERT_TRUE(error.GetErrorMessage(message, 128));
    std::wstring text(message);
    EXPECT_NE(text.find(L"C:\\Temp\\timing.log"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"No space left on device"), std::wstring::npos) << text;

    wchar_t small[6];
    ASSERT_TRUE(error.GetErrorMessage(small, 6));
    // Six characters hold five of text and the terminator, so the message is cut and the call
    // still succeeds.
    EXPECT_EQ(std::wstring(small), text.substr(0, 5));
    EXPECT_FALSE(error.GetErrorMessage(nullptr, 10));

    // Calls through the base type, so the text must come from the derived class. Binding to a
    // const reference keeps the temporary alive.
    const CException& base = CMemoryException();
    ASSERT_TRUE(base.GetErrorMessage(message, 128));
    EXPECT_EQ(std::wstring(message), L"Out of memory.");
    // Put there so that the terminator checked below must come from the call: with no message it
    // fails yet still leaves an empty string.
    message[0] = L'x';
    EXPECT_FALSE(CException().GetErrorMessage(message, 128));
    EXPECT_EQ(message[0], L'\0');
}

}  // namespace
