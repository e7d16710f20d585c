// Parsing a file: its encoding taken from a byte-order mark or the narrow code page, invalid
// bytes replaced, and a file that cannot be read reported once with code 101.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "markup/OXParser.h"
#include "platform/KxPlatform.h"
#include "support/KxTestEnv.h"

namespace {

struct Reported {
    int code;
    std::wstring message;
    int line;
    int column;
};

// Collect ignores its data argument and appends here, so the list has to be emptied before each
// test and between cases that count reports.
std::vector<Reported> g_reported;

// A host path of the test's drive root (ASCII) as the library takes it.
std::wstring Wide(const std::string& path) {
    // Widens byte by byte, which gives the right characters for ASCII only.
    return std::wstring(path.begin(), path.end());
}

int Collect(int code, const wchar_t* message, int line, int column, unsigned long) {
    // The message is copied into a string, so the record does not depend on how long the parser
    // keeps its text.
    g_reported.push_back({code, message, line, column});
    return 0;
}

class MarkupParseFileTest : public KxTestEnv {
protected:
    void SetUp() override {
        KxTestEnv::SetUp();
        g_reported.clear();
        m_parser.SetErrorRptFunction(Collect, 0);
    }
    void TearDown() override {
        // The code page is set by a static call, not on m_parser, so a choice such as GBK would
        // otherwise carry over into the following tests.
        KxPlatform::SetNarrowCodePage(nullptr);
        KxTestEnv::TearDown();
    }

    // Writes bytes to C:\in.xml and parses it; returns the text of the first element's first
    // child, or what went wrong.
    std::wstring ParsedText(const std::string& bytes) {
        WriteFile(HostPath("in.xml"), bytes);
        if (m_parser.ParseFile(L"C:\\in.xml") != 1) {
            return L"<parse failed>";
        }
        COXParserElement* element = m_parser.Root()->Object_Ele(0);
        // Exactly one child is required, so a text split into several objects shows up as a wrong
        // tree instead of being compared in part.
        if (element == nullptr || element->NumObjects() != 1) {
            return L"<unexpected tree>";
        }
        return element->Object(0)->GetText();
    }

    COXParser m_parser;
};

// <a>é€𝄞</a> in each encoding the reader recognises.
struct EncodedCase {
    const char* name;
    std::string bytes;
};

// The three characters take two, three and four bytes in UTF-8, and the last needs a surrogate
// pair in UTF-16, so each length of sequence is covered.
const std::wstring kText = L"\u00e9\u20ac\U0001D11E";

// Puts the byte-order mark first, then splits each unit by hand, independent of the host's byte
// order. U+20AC becomes AC 20 in little endian and 20 AC in big endian.
std::string Utf16(bool bigEndian, const std::u16string& text) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

TEST_F(MarkupParseFileTest, EncodingComesFromByteOrderMarkOrNarrowCodePage) {
    const std::string utf8 = "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E</a>";
    const EncodedCase cases[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16 LE mark", Utf16(false, u"<a>\u00e9\u20ac\U0001D11E</a>")},
        {"UTF-16 BE mark", Utf16(true, u"<a>\u00e9\u20ac\U0001D11E</a>")},
        {"no mark, UTF-8 narrow code page", utf8},
    };
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kText, ParsedText(c.bytes));
        EXPECT_TRUE(g_reported.empty());
    }
}

TEST_F(MarkupParseFileTest, WithoutMarkTheLegacyNarrowCodePageIsUsed) {
    ASSERT_NE("", KxPlatform::SetNarrowCodePage("GBK"));
    // Read as GBK, the four bytes form two characters; as UTF-8 they would be invalid.
    EXPECT_EQ(L"\u4e2d\u6587", ParsedText("<a>\xD6\xD0\xCE\xC4</a>"));
    // A mark still wins over the code page.
    EXPECT_EQ(L"\u00e9", ParsedText("\xEF\xBB\xBF<a>\xC3\xA9</a>"));
}

TEST_F(MarkupParseFileTest, InvalidBytesAndNulBecomeReplacementCharacters) {
    // The NUL case passes its length, since the string would otherwise end at the zero byte: 4
    // bytes before it, the NUL, and 5 after make 10. In the second case only C3 is replaced; the y
    // behind it must survive although C3 announces a second byte.
    const EncodedCase cases[] = {
        {"bad UTF-8 without mark", std::string("<a>x\xFFy</a>")},
        {"bad UTF-8 after mark", std::string("\xEF\xBB\xBF<a>x\xC3y</a>")},
        {"NUL byte", std::string("<a>x\0y</a>", 10)},
        {"lone high surrogate", Utf16(false, u"<a>x\xD800y</a>")},
        {"lone low surrogate", Utf16(true, u"<a>x\xDC00y</a>")},
    };
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(L"x\uFFFDy", ParsedText(c.bytes));
    }
}

TEST_F(MarkupParseFileTest, OddTrailingByteOfUtf16BecomesReplacementCharacter) {
    // The added byte 41 is half a unit: with a zero byte after it, it would be the letter A. The
    // text stands after the element, so it is the root's second child and ParsedText cannot fetch
    // it.
    WriteFile(HostPath("in.xml"), Utf16(false, u"<a/>x") + "\x41");
    ASSERT_EQ(1, m_parser.ParseFile(L"C:\\in.xml"));
    ASSERT_EQ(2, m_parser.Root()->NumObjects());
    EXPECT_EQ(std::wstring(L"x\uFFFD"), m_parser.Root()->Object(1)->GetText());
}

TEST_F(MarkupParseFileTest, EmptyFileParsesIntoEmptyRoot) {
    // A mark on its own counts as an empty file: it is consumed and leaves no text to parse.
    for (const char* bytes : {"", "\xEF\xBB\xBF", "\xFF\xFE"}) {
        WriteFile(HostPath("in.xml"), bytes);
        EXPECT_EQ(1, m_parser.ParseFile(L"C:\\in.xml"));
        EXPECT_EQ(1, m_parser.IsEmpty());
    }
}

TEST_F(MarkupParseFileTest, ParseErrorsCarryTheirPositionInTheFile) {
    WriteFile(HostPath("in.xml"), "<a>\r\n<b></a>");
    EXPECT_EQ(0, m_parser.ParseFile(L"C:\\in.xml"));
    ASSERT_EQ(1u, g_reported.size());
    EXPECT_EQ(107, g_reported[0].code);
    EXPECT_EQ(2, g_reported[0].line);
}

TEST_F(MarkupParseFileTest, UnreadableFileIsReportedOnceAndKeepsTheTree) {
    // Gives the parser a tree first, so that each failed read can be shown to leave it in place.
    ASSERT_EQ(1, m_parser.Parse_C(L"<keep/>"));
    mkdir(HostPath("folder").c_str(), 0700);
    // A drive path names the host file it was mapped to as well; a host path is named once.
    const std::wstring missing = Wide(HostPath("missing.xml"));
    const std::wstring folder = Wide(HostPath("folder"));
    const struct {
        std::wstring path;
        std::wstring message;
    } cases[] = {
        {L"C:\\missing.xml",
         L"Unable to read file 'C:\\missing.xml' (" + missing + L"): No such file or directory."},
        {L"C:\\folder", L"Unable to read file 'C:\\folder' (" + folder + L"): Is a directory."},
        {missing, L"Unable to read file '" + missing + L"': No such file or directory."},
        {L"", L"Unable to read file '': No such file or directory."},
    };
    for (const auto& c : cases) {
        // Without this, reports of earlier cases would add up and the count of one would fail from
        // the second case on.
        g_reported.clear();
        EXPECT_EQ(0, m_parser.ParseFile(c.path.c_str()));
        ASSERT_EQ(1u, g_reported.size());
        EXPECT_EQ(101, g_reported[0].code);
        EXPECT_EQ(c.message, g_reported[0].message);
        // No text was read, so the report has no position and gives 0 for line and column.
        EXPECT_EQ(0, g_reported[0].line);
        EXPECT_EQ(0, g_reported[0].column);
        ASSERT_EQ(1, m_parser.Root()->NumObjects());
        EXPECT_EQ(std::wstring(L"keep"), m_parser.Root()->Object(0)->GetText());
    }
}

TEST_F(MarkupParseFileTest, NullFileNameIsReported) {
    // A null name takes the same route as an unreadable file: result 0 and a single report with
    // code 101.
    EXPECT_EQ(0, m_parser.ParseFile(nullptr));
    ASSERT_EQ(1u, g_reported.size());
    EXPECT_EQ(101, g_reported[0].code);
}

TEST_F(MarkupParseFileTest, HostPathsAreReadAsTheyAre) {
    WriteFile(HostPath("plain.xml"), "<a>host</a>");
    const std::string host = HostPath("plain.xml");
    const std::wstring path(host.begin(), host.end());
    ASSERT_EQ(1, m_parser.ParseFile(path.c_str()));
    EXPECT_EQ(std::wstring(L"host"), m_parser.Root()->Object_Ele(0)->GetElementValue());
}

}  // namespace
