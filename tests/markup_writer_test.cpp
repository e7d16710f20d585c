// Markup writer: the exact bytes of written files (tags, attributes, literals, wrapping,
// indentation, encoding), failures (no children, no file, full disk), and the round trip
// parse - write - parse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "markup/OXParser.h"
#include "platform/KxPlatform.h"
#include "support/KxDecodePaths.h"
#include "support/KxReferenceUtf8.h"
#include "support/KxStackThread.h"
#include "support/KxTestEnv.h"

namespace {

// Exposes what derived parsers may change: the entity table, the indent and the width.
class TestParser : public COXParser {
public:
    COXHashTable& Entities() { return m_EntityTable; }
    void SetIndent(const wchar_t* indent) { m_pszIndent = indent; }
    void SetLineWidth(unsigned int width) { m_nLineWidth = width; }
};

COXParserObject* AddLeaf(COXParserElement* parent, int type, const wchar_t* text) {
    return parent->AddObject(new COXParserObject(nullptr, type, text));
}

std::wstring Repeat(const std::wstring& piece, int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

class MarkupWriterTest : public KxTestEnv {
protected:
    // The bytes WriteFile gives for the parser's tree; expects success.
    std::string Written(COXParser& parser) {
        EXPECT_EQ(1, parser.WriteFile(L"C:\\out.xml"));
        return ReadFile(HostPath("out.xml"));
    }
    // The bytes of one object written under the root.
    std::string WrittenLeaf(int type, const wchar_t* text) {
        TestParser parser;
        AddLeaf(parser.Root(), type, text);
        return Written(parser);
    }

    TestParser m_parser;
};

// ---- trees and tags

TEST_F(MarkupWriterTest, SmallTreeIsIndentedWithCrLf) {
    COXParserElement* a = m_parser.Root()->AddElement(L"a");
    a->AddAttribute(L"x", L"1");
    a->AddAttribute(L"y", 2);
    AddLeaf(a, OBJ_TEXT, L"hello");
    a->AddElement(L"b");
    EXPECT_EQ("<a x=\"1\" y=2>\r\n   hello\r\n   <b/>\r\n</a>\r\n", Written(m_parser));
}

TEST_F(MarkupWriterTest, DepthTwoIndentsSixSpacesAndClosesAfterThree) {
    COXParserElement* inner = m_parser.Root()->AddElement(L"r")->AddElement(L"s");
    AddLeaf(inner, OBJ_TEXT, L"deep text");
    AddLeaf(inner, OBJ_COMMENT, L"c");
    EXPECT_EQ("<r>\r\n   <s>\r\n      deep text\r\n      <!--c-->\r\n   </s>\r\n</r>\r\n",
              Written(m_parser));
}

TEST_F(MarkupWriterTest, IndentUnitAndWidthOfADerivedParser) {
    m_parser.SetIndent(L"\t");
    m_parser.SetLineWidth(10);
    AddLeaf(m_parser.Root()->AddElement(L"r"), OBJ_TEXT, L"one two three four");
    EXPECT_EQ("<r>\r\n\tone two \r\n\tthree \r\n\tfour\r\n</r>\r\n", Written(m_parser));
}

TEST_F(MarkupWriterTest, EachWriteUsesTheIndentAsItIsThen) {
    COXParserElement* inner = m_parser.Root()->AddElement(L"a")->AddElement(L"b");
    inner->AddElement(L"c");
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"\t", "<a>\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n</a>\r\n"},
        {L"ab", "<a>\r\nab<b>\r\nabab<c/>\r\nab</b>\r\n</a>\r\n"},
        {L"cd", "<a>\r\ncd<b>\r\ncdcd<c/>\r\ncd</b>\r\n</a>\r\n"},
        {L"\u00e9", "<a>\r\n\xc3\xa9<b>\r\n\xc3\xa9\xc3\xa9<c/>\r\n\xc3\xa9</b>\r\n</a>\r\n"},
        {L"", "<a>\r\n<b>\r\n<c/>\r\n</b>\r\n</a>\r\n"},
    };
    for (const auto& [indent, bytes] : cases) {
        m_parser.SetIndent(indent);
        EXPECT_EQ(bytes, Written(m_parser));
    }
}

// A chain of levels deep enough that its indentation passes the short copies' blocks and
// their limit, written by a plain and a derived parser with units of several lengths one after
// the other (each write takes the unit it finds), and compared with the unit repeated.
TEST_F(MarkupWriterTest, EveryDepthIsIndentedByItsUnitRepeated) {
    struct Indent : COXParser {
        static auto& Of(COXParser& parser) { return parser.*(&Indent::m_pszIndent); }
    };
    constexpr int kLevels = 40;
    const std::pair<const wchar_t*, std::string> units[] = {{L"   ", "   "},
                                                            {L"\t", "\t"},
                                                            {L"ab", "ab"},
                                                            {L"\u00e9", "\xc3\xa9"},
                                                            {L"1234567", "1234567"},
                                                            {L"  \u4e2d", "  \xe4\xb8\xad"},
                                                            {L" ", " "}};
    COXParser plain;
    TestParser derived;
    for (COXParser* parser : {static_cast<COXParser*>(&plain), static_cast<COXParser*>(&derived)}) {
        COXParserElement* element = parser->Root();
        for (int level = 0; level < kLevels; ++level) {
            element = element->AddElement(L"e");
            AddLeaf(element, OBJ_TEXT, L"t");
        }
        for (const auto& [unit, bytes] : units) {
            SCOPED_TRACE(bytes);
            Indent::Of(*parser) = unit;
            std::string opening;
            std::string closing;
            std::string levels;
            for (int level = 0; level < kLevels; ++level) {
                opening += levels + "<e>\r\n" + levels + bytes + "t\r\n";
                closing = levels + "</e>\r\n" + closing;
                levels += bytes;
            }
            EXPECT_EQ(opening + closing, Written(*parser));
        }
    }
}

TEST_F(MarkupWriterTest, RootWithoutChildrenLeavesAnExistingFileAsItWas) {
    WriteFile(HostPath("out.xml"), "keep");
    m_parser.Root()->AddAttribute(L"ignored", 1);
    EXPECT_EQ(0, m_parser.WriteFile(L"C:\\out.xml"));
    EXPECT_EQ("keep", ReadFile(HostPath("out.xml")));
}

TEST_F(MarkupWriterTest, RootAttributesAreNeverWritten) {
    m_parser.Root()->AddAttribute(L"ignored", 1);
    m_parser.Root()->AddElement(L"e");
    EXPECT_EQ("<e/>\r\n", Written(m_parser));
}

TEST_F(MarkupWriterTest, PathThatCannotBeCreatedGivesZero) {
    m_parser.Root()->AddElement(L"e");
    EXPECT_EQ(0, m_parser.WriteFile(L"C:\\no such dir\\out.xml"));
    EXPECT_EQ(0, m_parser.WriteFile(nullptr));
}

TEST_F(MarkupWriterTest, ExistingFileIsReplaced) {
    WriteFile(HostPath("out.xml"), std::string(1000, 'x'));
    m_parser.Root()->AddElement(L"e");
    EXPECT_EQ("<e/>\r\n", Written(m_parser));
}

TEST_F(MarkupWriterTest, UnknownObjectsAndEmptyTextsAreSkipped) {
    COXParserElement* root = m_parser.Root();
    AddLeaf(root, 99, L"unknown");
    AddLeaf(root, OBJ_ELEMENT, L"looks like an element");  // a plain object typed 3
    AddLeaf(root, OBJ_TEXT, L"");
    AddLeaf(root, OBJ_TEXT, L" \t\n ");
    COXParserElement* e = root->AddElement(L"e");
    AddLeaf(e, OBJ_TEXT, L"   ");
    AddLeaf(e, -1, L"none");
    EXPECT_EQ("<e>\r\n</e>\r\n", Written(m_parser));
}

TEST_F(MarkupWriterTest, LongNamesAreWrittenWhole) {
    const std::wstring name = Repeat(L"n", 600);
    const std::wstring value = Repeat(L"v", 600);
    COXParserElement* e = m_parser.Root()->AddElement(name.c_str());
    e->AddAttribute(name.c_str(), value.c_str());
    AddLeaf(e, OBJ_COMMENT, value.c_str());
    const std::string n(600, 'n'), v(600, 'v');
    EXPECT_EQ("<" + n + " " + n + "=\"" + v + "\">\r\n   <!--" + v + "-->\r\n</" + n + ">\r\n",
              Written(m_parser));
}

// ---- attributes

struct AttributeCase {
    const char* label;
    void (*add)(COXParserElement*);
    const char* expected;
};

const AttributeCase kAttributeCases[] = {
    {"string", [](COXParserElement* e) { e->AddAttribute(L"x", L"1"); }, "<e x=\"1\"/>\r\n"},
    {"integer", [](COXParserElement* e) { e->AddAttribute(L"x", -7); }, "<e x=-7/>\r\n"},
    {"emptyString", [](COXParserElement* e) { e->AddAttribute(L"x", L""); }, "<e x=\"\"/>\r\n"},
    {"noType",
     [](COXParserElement* e) {
         COXAttribute* attribute = new COXAttribute();
         attribute->SetName(L"x");
         e->AddAttribute(attribute);
     },
     "<e x=\"\"/>\r\n"},
    {"otherType", [](COXParserElement* e) { e->AddAttribute(L"x", L"v")->SetAttributeType(5); },
     "<e x=\"\"/>\r\n"},
    {"doubleQuoteOnly", [](COXParserElement* e) { e->AddAttribute(L"x", L"say \"hi\""); },
     "<e x='say \"hi\"'/>\r\n"},
    {"singleQuoteOnly", [](COXParserElement* e) { e->AddAttribute(L"x", L"it's"); },
     "<e x=\"it's\"/>\r\n"},
    {"bothQuotes", [](COXParserElement* e) { e->AddAttribute(L"x", L"it's \"x\""); },
     "<e x=\"it's \"x\"\"/>\r\n"},
    {"doubleQuoteAfterALongAsciiStart",
     [](COXParserElement* e) {
         e->AddAttribute(L"x", L"abcdefghijklmnopqrstuvwxyz0123456789 \"q\"");
     },
     "<e x='abcdefghijklmnopqrstuvwxyz0123456789 \"q\"'/>\r\n"},
    {"singleQuoteAfterALongAsciiStart",
     [](COXParserElement* e) {
         e->AddAttribute(L"x", L"\"abcdefghijklmnopqrstuvwxyz0123456789 it's");
     },
     "<e x=\"\"abcdefghijklmnopqrstuvwxyz0123456789 it's\"/>\r\n"},
    {"quotesBeyondAscii",
     [](COXParserElement* e) {
         e->AddAttribute(L"x", L"\u00e9\"\u4e2d\"");
         e->AddAttribute(L"y", L"\"\u00e9'");
     },
     "<e x='\xC3\xA9\"\xE4\xB8\xAD\"' y=\"\"\xC3\xA9'\"/>\r\n"},
    {"notEncoded", [](COXParserElement* e) { e->AddAttribute(L"a&b", L"<&>"); },
     "<e a&b=\"<&>\"/>\r\n"},
    {"several",
     [](COXParserElement* e) {
         e->AddAttribute(L"a", 1);
         e->AddAttribute(L"b", L"two");
         e->AddAttribute(L"a", 3);
     },
     "<e a=1 b=\"two\" a=3/>\r\n"},
};

class WriterAttributeTest : public MarkupWriterTest,
                            public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(WriterAttributeTest, IsWrittenInTheTag) {
    GetParam().add(m_parser.Root()->AddElement(L"e"));
    EXPECT_EQ(GetParam().expected, Written(m_parser));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriterAttributeTest, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- leaf objects

struct LeafCase {
    const char* label;
    int type;
    const wchar_t* text;
    const char* expected;
};

const LeafCase kLeafCases[] = {
    {"cdata", OBJ_CDATA, L" <b>&amp;</b> ", "<![CDATA[ <b>&amp;</b> ]]>\r\n"},
    {"comment", OBJ_COMMENT, L" c ", "<!-- c -->\r\n"},
    {"markup", OBJ_MARKUP, L"DOCTYPE d ]", "<!DOCTYPE d ]>\r\n"},
    {"procinst", OBJ_PROCINST, L"xml version='1.0'", "<?xml version='1.0'?>\r\n"},
    {"emptyComment", OBJ_COMMENT, L"", "<!---->\r\n"},
    {"multiLineComment", OBJ_COMMENT, L"a\nb", "<!--a\nb-->\r\n"},
    {"text", OBJ_TEXT, L"a<b & c", "a&lt;b &amp; c\r\n"},
    {"quotes", OBJ_TEXT, L"'\">", "&apos;&quot;&gt;\r\n"},
    {"rawText", OBJ_RAWTEXT, L"a<b & c", "a<b & c\r\n"},
    {"trimmed", OBJ_TEXT, L"\n\t two  words \n", "two  words\r\n"},
    {"rawTrimmed", OBJ_RAWTEXT, L"  <raw>  ", "<raw>\r\n"},
};

class WriterLeafTest : public MarkupWriterTest, public ::testing::WithParamInterface<LeafCase> {};

TEST_P(WriterLeafTest, IsWrittenWithItsLiterals) {
    EXPECT_EQ(GetParam().expected, WrittenLeaf(GetParam().type, GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriterLeafTest, ::testing::ValuesIn(kLeafCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- wrapping

TEST_F(MarkupWriterTest, TwentyWordsWrapAfterThirteen) {
    const std::wstring text = Repeat(L"abcde ", 19) + L"abcde";
    std::string expected;
    for (int i = 0; i < 13; ++i) {
        expected += "abcde ";
    }
    expected += "\r\n";
    for (int i = 0; i < 6; ++i) {
        expected += "abcde ";
    }
    expected += "abcde\r\n";
    const std::string written = WrittenLeaf(OBJ_TEXT, text.c_str());
    EXPECT_EQ(expected, written);
    EXPECT_EQ(78u, written.find("\r\n"));
    EXPECT_EQ(41u, written.size() - 78 - 4);
}

TEST_F(MarkupWriterTest, LongWordGetsALineOfItsOwn) {
    const std::wstring word = Repeat(L"w", 100);
    const std::string narrow(100, 'w');
    EXPECT_EQ("x \r\n" + narrow + " \r\ny\r\n",
              WrittenLeaf(OBJ_TEXT, (L"x " + word + L" y").c_str()));
    EXPECT_EQ(narrow + "\r\n", WrittenLeaf(OBJ_TEXT, word.c_str()));
}

TEST_F(MarkupWriterTest, LineFeedEndsItsLine) {
    EXPECT_EQ("one\n\r\ntwo three\r\n", WrittenLeaf(OBJ_TEXT, L"one\ntwo three"));
    EXPECT_EQ("a\n\r\n\n\r\nb\r\n", WrittenLeaf(OBJ_TEXT, L"a\n\nb"));
}

TEST_F(MarkupWriterTest, RunsOfWhiteSpaceStayAsTheyAre) {
    EXPECT_EQ("a \t b\r\n", WrittenLeaf(OBJ_TEXT, L"a \t b"));
}

// Where the lines of a text break around the width: a separator at the width's last column
// still keeps the next word, white space beyond ASCII separates words too, and a width of 0 or
// 1 puts each word on a line of its own.
TEST_F(MarkupWriterTest, LinesBreakAtTheLastWordThatFits) {
    const struct {
        unsigned int width;
        const wchar_t* text;
        const char* bytes;
    } cases[] = {
        {10, L"abcd efgh ij", "abcd \r\nefgh ij\r\n"},
        {10, L"abcdefgh i", "abcdefgh \r\ni\r\n"},
        {10, L"abcdefghi j", "abcdefghi \r\nj\r\n"},
        {10, L"abcdefghijkl\nm", "abcdefghijkl\n\r\nm\r\n"},
        {4, L"ab cd\nef", "ab \r\ncd\n\r\nef\r\n"},
        {3, L"a  b", "a \r\n \r\nb\r\n"},
        {3, L"ab\u3000cd", "ab\xe3\x80\x80\r\ncd\r\n"},
        {1, L"a b c", "a \r\nb \r\nc\r\n"},
        {0, L"a b c", "a \r\nb \r\nc\r\n"},
    };
    for (const auto& c : cases) {
        TestParser parser;
        parser.SetLineWidth(c.width);
        AddLeaf(parser.Root(), OBJ_TEXT, c.text);
        EXPECT_EQ(c.bytes, Written(parser)) << "width " << c.width;
    }
}

// The lines of a text of ASCII as the writer's algorithm cuts it, step by step: trimmed, each
// word taken with the one white-space character after it while the line stays below the width,
// a line feed ending its line.
std::string WrappedByTheSteps(const std::wstring& text, size_t width) {
    auto isSpace = [](wchar_t ch) { return ch == L' ' || (ch >= L'\t' && ch <= L'\r'); };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isSpace(text[first])) {
        ++first;
    }
    while (last > first && isSpace(text[last - 1])) {
        --last;
    }
    const std::wstring t = text.substr(first, last - first);
    std::string bytes;
    size_t p = 0;
    while (p < t.size()) {
        std::string line;
        for (;;) {
            const size_t w = p;
            while (p < t.size() && !isSpace(t[p])) {
                ++p;
            }
            const size_t n = p - w + 1;
            if (!line.empty() && line.size() + n >= width) {
                p = w;
                break;
            }
            for (size_t k = w; k < w + n && k < t.size(); ++k) {
                line += static_cast<char>(t[k]);
            }
            const wchar_t separator = p < t.size() ? t[p] : L'\0';
            const bool goesOn = line.size() < width && separator != L'\0' && separator != L'\n';
            if (separator != L'\0') {
                ++p;
            }
            if (p >= t.size() || !goesOn) {
                break;
            }
        }
        bytes += line + "\r\n";
    }
    return bytes;
}

// Long texts with line feeds, alone and in runs, at every kind of place (inside a line, at its
// width, right after a wrap, at the start of a word), are cut as the steps cut them.
TEST_F(MarkupWriterTest, LineFeedsAnywhereInLongTextsEndTheirLines) {
    unsigned int seed = 2024;
    auto next = [&seed](unsigned int count) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % count;
    };
    std::vector<std::wstring> texts;
    for (int i = 0; i < 200; ++i) {
        std::wstring text;
        const unsigned int length = 1 + next(600);
        while (text.size() < length) {
            switch (next(8)) {
                case 0:
                    text += L'\n';
                    break;
                case 1:
                    text += next(2) == 0 ? L"\n\n" : L" \n";
                    break;
                case 2:
                    text += L"  ";
                    break;
                default:
                    text += std::wstring(1 + next(14), static_cast<wchar_t>(L'a' + next(26)));
                    text += L' ';
            }
        }
        texts.push_back(text);
    }
    for (unsigned int width : {80u, 17u, 5u, 2u, 1u}) {
        SCOPED_TRACE(width);
        TestParser parser;
        parser.SetLineWidth(width);
        std::string expected;
        for (const std::wstring& text : texts) {
            AddLeaf(parser.Root(), OBJ_RAWTEXT, text.c_str());
            expected += WrappedByTheSteps(text, width);
        }
        EXPECT_EQ(expected, Written(parser));
    }
}

TEST_F(MarkupWriterTest, WidthCountsTheEncodedTextWithoutTheIndent) {
    // 26 words of "&lt; " (5 characters each once encoded): 15 fit on a line below 80.
    COXParserElement* inner = m_parser.Root()->AddElement(L"r")->AddElement(L"s");
    AddLeaf(inner, OBJ_TEXT, (Repeat(L"< ", 25) + L"<").c_str());
    std::string expected = "<r>\r\n   <s>\r\n      ";
    for (int i = 0; i < 15; ++i) {
        expected += "&lt; ";
    }
    expected += "\r\n      ";
    for (int i = 0; i < 10; ++i) {
        expected += "&lt; ";
    }
    expected += "&lt;\r\n   </s>\r\n</r>\r\n";
    EXPECT_EQ(expected, Written(m_parser));
}

// ---- entities and encoding

TEST_F(MarkupWriterTest, CharEntitiesOfTheBuiltInTable) {
    EXPECT_STREQ(L"&gt;", m_parser.GetCharEntity(L'>'));
    EXPECT_STREQ(L"&lt;", m_parser.GetCharEntity(L'<'));
    EXPECT_STREQ(L"&amp;", m_parser.GetCharEntity(L'&'));
    EXPECT_STREQ(L"&apos;", m_parser.GetCharEntity(L'\''));
    EXPECT_STREQ(L"&quot;", m_parser.GetCharEntity(L'"'));
    EXPECT_STREQ(L"x", m_parser.GetCharEntity(L'x'));
    EXPECT_STREQ(L"", m_parser.GetCharEntity(0));
    EXPECT_STREQ(L"", m_parser.EncodeText(L"").GetString());
    EXPECT_STREQ(L"", m_parser.EncodeText(nullptr).GetString());
    EXPECT_STREQ(L"&lt;a href=&quot;x&quot;&gt;",
                 m_parser.EncodeText(L"<a href=\"x\">").GetString());
}

// Written texts are encoded in bulk: references and characters of every UTF-8 length, next to
// each other, come out as EncodeText gives them.
TEST_F(MarkupWriterTest, ReferencesBetweenCharactersOfEveryLength) {
    const wchar_t* text = L"\u03ba<\u00e9&s\"'\u4e2d\U0001F600>x<";
    EXPECT_STREQ(L"\u03ba&lt;\u00e9&amp;s&quot;&apos;\u4e2d\U0001F600&gt;x&lt;",
                 m_parser.EncodeText(text).GetString());
    EXPECT_EQ("\xce\xba&lt;\xc3\xa9&amp;s&quot;&apos;\xe4\xb8\xad\xf0\x9f\x98\x80&gt;x&lt;\r\n",
              WrittenLeaf(OBJ_TEXT, text));
}

TEST_F(MarkupWriterTest, EntityTableDecidesWhatIsEncoded) {
    m_parser.Entities().SetEntry(L"amp", L"and");  // '&' is no longer a one-character value
    m_parser.Entities().SetEntry(L"hash", L"#");
    EXPECT_STREQ(L"&", m_parser.GetCharEntity(L'&'));
    EXPECT_STREQ(L"a&b&hash;c", m_parser.EncodeText(L"a&b#c").GetString());
    EXPECT_EQ("a&b&hash;c\r\n", [&] {
        AddLeaf(m_parser.Root(), OBJ_TEXT, L"a&b#c");
        return Written(m_parser);
    }());
}

TEST_F(MarkupWriterTest, EntityDeclaredInTheDocumentReplacesABuiltIn) {
    ASSERT_EQ(1, m_parser.Parse_C(L"<!DOCTYPE d [<!ENTITY lt x >]><d>a&amp;b</d>"));
    EXPECT_STREQ(L"<", m_parser.GetCharEntity(L'<'));
    m_parser.Root()->Object_Ele(0)->AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"1<2"));
    EXPECT_EQ("<!DOCTYPE d ]>\r\n<d>\r\n   a&amp;b\r\n   1<2\r\n</d>\r\n", Written(m_parser));
}

TEST_F(MarkupWriterTest, LongEntityNameIsWrittenWhole) {
    const std::wstring name = Repeat(L"e", 300);
    m_parser.Entities().SetEntry(name.c_str(), L"#");
    EXPECT_EQ(L"&" + name + L";", std::wstring(m_parser.GetCharEntity(L'#')));
    EXPECT_EQ(L"a&" + name + L";b", std::wstring(m_parser.EncodeText(L"a#b").GetString()));
    AddLeaf(m_parser.Root(), OBJ_TEXT, L"a#b");
    EXPECT_EQ("a&" + std::string(300, 'e') + ";b\r\n", Written(m_parser));
}

TEST_F(MarkupWriterTest, TextOfOnlyEntityCharactersEncodesCompletely) {
    const std::wstring text(200000, L'&');
    const COXQuickString encoded = m_parser.EncodeText(text.c_str());
    ASSERT_EQ(5u * 200000u, encoded.GetLength());
    EXPECT_EQ(Repeat(L"&amp;", 200000), std::wstring(encoded.GetString()));
}

TEST_F(MarkupWriterTest, NarrowTextIsUtf8ByDefault) {
    COXParserElement* e = m_parser.Root()->AddElement(L"\u00e9l\u00e8ve");
    e->AddAttribute(L"n\u00e4me", L"\u20ac");
    AddLeaf(e, OBJ_TEXT, L"\u4e2d\u6587 \U0001F600");
    EXPECT_EQ(
        "<\xc3\xa9l\xc3\xa8ve n\xc3\xa4me=\"\xe2\x82\xac\">\r\n   \xe4\xb8\xad\xe6\x96\x87 "
        "\xf0\x9f\x98\x80\r\n</\xc3\xa9l\xc3\xa8ve>\r\n",
        Written(m_parser));
}

TEST_F(MarkupWriterTest, AsciiRunsBeforeOtherCharactersKeepTheirPlaceInUtf8) {
    // Runs of ASCII of eight and more characters, then a letter beyond ASCII, a surrogate
    // (no character, so '?') and ASCII again.
    AddLeaf(m_parser.Root(), OBJ_COMMENT,
            L"abcdefghijkl\u00e9mnopqrstuvwxyz\xd800"
            L"ABCDEFGHIJ");
    EXPECT_EQ("<!--abcdefghijkl\xc3\xa9mnopqrstuvwxyz?ABCDEFGHIJ-->\r\n", Written(m_parser));
}

TEST_F(MarkupWriterTest, CharactersTheCodePageCannotHoldBecomeQuestionMarks) {
    ASSERT_NE("", KxPlatform::SetNarrowCodePage("ISO-8859-1"));
    COXParserElement* e = m_parser.Root()->AddElement(L"\u00e9\u4e2d");
    AddLeaf(e, OBJ_COMMENT, L"\u20ac\u00fc");
    EXPECT_EQ("<\xe9?>\r\n   <!--?\xfc-->\r\n</\xe9?>\r\n", Written(m_parser));
}

// Names of ASCII as long as and longer than the part narrowed in one pass with their end, then
// characters beyond ASCII: each written whole, in UTF-8 and in GBK.
TEST_F(MarkupWriterTest, NamesWithCharactersBeyondAsciiAfterLongAsciiRuns) {
    for (const char* page : {"UTF-8", "GBK"}) {
        SCOPED_TRACE(page);
        ASSERT_NE("", KxPlatform::SetNarrowCodePage(page));
        const bool gbk = std::string(page) == "GBK";
        const std::string chinese = gbk ? "\xD6\xD0" : "\xE4\xB8\xAD";
        TestParser parser;
        std::string expected;
        for (size_t ascii : {0u, 15u, 16u, 31u, 32u, 33u, 64u}) {
            const std::wstring name = std::wstring(ascii, L'n') + L"\u4e2d" + L"x";
            const std::wstring value = std::wstring(ascii, L'v') + L"\u4e2d\"";
            COXParserElement* e = parser.Root()->AddElement(name.c_str());
            e->AddAttribute(name.c_str(), value.c_str());
            const std::string narrowName = std::string(ascii, 'n') + chinese + "x";
            expected += "<" + narrowName + " " + narrowName + "='" + std::string(ascii, 'v') +
                        chinese + "\"'/>\r\n";
        }
        EXPECT_EQ(expected, Written(parser));
    }
}

// Gives take each text of letters of every length up to 40, past several blocks of eight: with
// each of specials put in at every offset, and once as it is for an empty special.
template <class Specials, class Take>
void ForEveryLengthAndOffset(const Specials& specials, Take&& take) {
    for (size_t length = 0; length <= 40; ++length) {
        std::wstring letters;
        for (size_t i = 0; i < length; ++i) {
            letters += static_cast<wchar_t>(L'a' + i % 26);
        }
        for (const std::wstring& special : specials) {
            for (size_t at = 0; at <= length; at += special.empty() ? length + 1 : 1) {
                take(letters.substr(0, at) + special + letters.substr(at));
            }
        }
    }
}

// Names and values of ASCII of every length up to past several blocks of eight, with a
// character beyond ASCII, one without a UTF-8 form, or a quote at every offset: each is written
// whole, converted one character after the other, between the quotes its quotes call for.
TEST_F(MarkupWriterTest, NamesAndValuesOfEveryLengthWithACharacterAtEveryOffset) {
    const std::wstring specials[] = {
        L"",    L"\u00e9", L"\u4e2d", L"\U0001F600", std::wstring(1, static_cast<wchar_t>(0xDC00)),
        L"\"",  L"'",      L"\"'",    L"#",          L"&",
        L"#\"", L"'&",     L"\"&'"};
    TestParser parser;
    std::string expected;
    ForEveryLengthAndOffset(specials, [&](const std::wstring& text) {
        const std::wstring name = L"n" + text;
        COXParserElement* e = parser.Root()->AddElement(name.c_str());
        e->AddAttribute(name.c_str(), text.c_str());
        AddLeaf(e, OBJ_COMMENT, text.c_str());
        const bool doubleQuote = text.find(L'"') != std::wstring::npos;
        const bool singleQuote = text.find(L'\'') != std::wstring::npos;
        const std::string quote = doubleQuote && !singleQuote ? "'" : "\"";
        expected += "<" + ReferenceUtf8(name) + " " + ReferenceUtf8(name) + "=" + quote +
                    ReferenceUtf8(text) + quote + ">\r\n   <!--" + ReferenceUtf8(text) +
                    "-->\r\n</" + ReferenceUtf8(name) + ">\r\n";
    });
    EXPECT_EQ(expected, Written(parser));
}

// Names as the parser reads them, of every length up to past several blocks of eight, all ASCII
// or with a character beyond it at every offset: each is written as it was read.
TEST_F(MarkupWriterTest, ParsedNamesOfEveryLengthWithACharacterAtEveryOffset) {
    const std::wstring specials[] = {L"", L"\u00e9", L"\u4e2d", L"\U00010000"};
    std::wstring document = L"<r>";
    std::string expected;
    ForEveryLengthAndOffset(specials, [&](const std::wstring& text) {
        const std::wstring name = L"n" + text;
        document += L"<" + name + L" " + name + L"=\"v\"/>";
        expected += "   <" + ReferenceUtf8(name) + " " + ReferenceUtf8(name) + "=\"v\"/>\r\n";
    });
    document += L"</r>";
    ASSERT_EQ(1, m_parser.Parse_C(document.c_str()));
    EXPECT_EQ("<r>\r\n" + expected + "</r>\r\n", Written(m_parser));
}

// A tree far larger than one written piece, with texts, names and values in several scripts:
// the base class composes it in one output cut into pieces, a derived parser writes each object
// on its own, and the bytes are the same.
TEST_F(MarkupWriterTest, LargeTreeGivesTheSameBytesInPiecesAsObjectByObject) {
    const wchar_t* const words[] = {
        L"word",   L"\u00e9t\u00e9", L"\u043c\u0438\u0440",     L"\u4e2d\u6587", L"\U0001F600",
        L"a&b<c>", L"x\"y'z",        L"longerwordthanmostwords"};
    auto build = [&words](COXParser& parser) {
        unsigned int seed = 7;
        COXParserElement* top = parser.Root()->AddElement(L"top");
        for (int item = 0; item < 3000; ++item) {
            std::wstring text;
            for (int w = 0; w < item % 60; ++w) {
                seed = seed * 1103515245u + 12345u;
                text += words[(seed >> 16) % 8];
                text += (seed >> 20) % 9 == 0 ? L"\n" : L" ";
            }
            COXParserElement* e = top->AddElement(words[item % 8][0] == L'a' ? L"e" : L"item");
            e->AddAttribute(L"n", item);
            e->AddAttribute(L"v", words[(item + 3) % 8]);
            AddLeaf(e, item % 2 ? OBJ_TEXT : OBJ_RAWTEXT, text.c_str());
            AddLeaf(e, OBJ_COMMENT, words[item % 8]);
        }
        AddLeaf(top, OBJ_TEXT, Repeat(L"\u00e9t\u00e9 & co ", 20000).c_str());
    };
    COXParser plain;
    TestParser derived;
    build(plain);
    build(derived);
    const std::string expected = Written(derived);
    EXPECT_GT(expected.size(), 4u * 64u * 1024u);
    EXPECT_EQ(expected, Written(plain));
}

TEST_F(MarkupWriterTest, EntityDeclaredAtTheEndOfTheTextTakesPartInIterationOrder) {
    // An unterminated declaration still registers; its value ">" ends the text, so it is one
    // character long. "b" shares the bucket of "gt" and came later, "a" lies in an earlier one.
    EXPECT_EQ(0, m_parser.Parse_C(L"<!DOCTYPE d [<!ENTITY zz >"));
    EXPECT_STREQ(L"&gt;", m_parser.GetCharEntity(L'>'));
    EXPECT_EQ(0, m_parser.Parse_C(L"<!DOCTYPE d [<!ENTITY b >"));
    EXPECT_STREQ(L"&b;", m_parser.GetCharEntity(L'>'));
    EXPECT_EQ(0, m_parser.Parse_C(L"<!DOCTYPE d [<!ENTITY a >"));
    EXPECT_STREQ(L"&a;", m_parser.GetCharEntity(L'>'));
    AddLeaf(m_parser.Root(), OBJ_TEXT, L"x>y");
    EXPECT_EQ("x&a;y\r\n", Written(m_parser));
}

// ---- overrides

// Writes no comments and encodes e-acute as a named reference.
class OverridingParser : public COXParser {
public:
    int WriteComment(void*, COXParserObject*, int) override { return 0; }
    wchar_t* GetCharEntity(wchar_t ch) override {
        static wchar_t eacute[] = L"&eacute;";
        return ch == L'\u00e9' ? eacute : COXParser::GetCharEntity(ch);
    }
};

TEST_F(MarkupWriterTest, WritersAndEncodingGoThroughTheOverrides) {
    OverridingParser parser;
    COXParserElement* e = parser.Root()->AddElement(L"e");
    AddLeaf(e, OBJ_COMMENT, L"dropped");
    AddLeaf(e, OBJ_TEXT, L"caf\u00e9 & co");
    EXPECT_EQ("<e>\r\n   caf&eacute; &amp; co\r\n</e>\r\n", Written(parser));
}

// Encodes a whole text its own way, without GetCharEntity.
class TextEncodingParser : public COXParser {
public:
    COXQuickString EncodeText(const wchar_t* text) const override {
        COXQuickString encoded(L"[");
        encoded += text;
        encoded += L"]";
        return encoded;
    }
};

TEST_F(MarkupWriterTest, TextsAreWrittenAsTheEncodeTextOverrideGivesThem) {
    TextEncodingParser parser;
    AddLeaf(parser.Root(), OBJ_TEXT, L"a & b");
    AddLeaf(parser.Root(), OBJ_RAWTEXT, L"c & d");
    EXPECT_EQ("[a & b]\r\nc & d\r\n", Written(parser));
}

// Changes the entity table while the tree is written: a comment "add" declares '#', a
// comment "remove" drops the entity of '&'.
class EntityChangingParser : public COXParser {
public:
    int WriteComment(void*, COXParserObject* object, int) override {
        if (std::wstring(object->GetText()) == L"remove") {
            m_EntityTable.RemoveEntry(L"amp");
        } else {
            m_EntityTable.SetEntry(L"hash", L"#");
        }
        return 1;
    }
};

TEST_F(MarkupWriterTest, TextsAreEncodedWithTheTableAsItIsWhenTheyAreWritten) {
    EntityChangingParser parser;
    for (const wchar_t* comment : {L"add", L"remove", L"end"}) {
        AddLeaf(parser.Root(), OBJ_TEXT, L"a&b#c");
        AddLeaf(parser.Root(), OBJ_COMMENT, comment);
    }
    EXPECT_EQ("a&amp;b#c\r\na&amp;b&hash;c\r\na&b&hash;c\r\n", Written(parser));
}

// ---- plain and derived parsers, deep trees

// The same bytes from a parser of the base class and from a derived one that changes nothing:
// the first writes its tree without nested calls, the second through its virtual operations.
TEST_F(MarkupWriterTest, PlainAndDerivedParsersWriteTheSameBytes) {
    const wchar_t* document =
        L"<?xml version='1.0'?><!DOCTYPE doc [<!ENTITY hash # >]><doc kind=\"t\" n=42 "
        L"q='say \"hi\"'><!-- c --><title>Fish &amp; chips &lt;today&gt; # &apos;</title>"
        L"<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        L"incididunt ut labore et dolore magna aliqua.</p><![CDATA[<raw> & stuff]]><empty/>"
        L"<list><item>1</item><item><deeper><deepest a='1'/>x</deeper></item></list>x<b/>y"
        L"</doc><!--tail--><last/>";
    auto build = [document](COXParser& parser) {
        ASSERT_EQ(1, parser.Parse_C(document));
        COXParserElement* added = parser.Root()->AddElement(L"added");
        added->AddElement(L"child")->AddElement(L"grandchild");
        AddLeaf(added, OBJ_RAWTEXT, L"raw & <kept>");
        AddLeaf(added, OBJ_TEXT, L"   ");
        AddLeaf(added, OBJ_MARKUP, L"MARKUP x");
        AddLeaf(added, OBJ_PROCINST, L"pi data");
        added->AddObject(new COXParserObject(nullptr, OBJ_ELEMENT, L"not-an-element"));
    };
    COXParser plain;
    TestParser derived;
    build(plain);
    build(derived);
    const std::string expected = Written(derived);
    EXPECT_EQ(expected, Written(plain));
    EXPECT_NE(std::string::npos, expected.find("&lt;today&gt;"));
}

// Random texts, of every kind of character with the encoded ones among them, in runs that fall
// across the blocks of the fast paths, are written and encoded by the base class as by a
// derived one, which encodes one character at a time through GetCharEntity: with the built-in
// table, with more encoded ASCII characters (nine; eight), with fewer (four), and with an
// encoded character beyond ASCII.
TEST_F(MarkupWriterTest, RandomTextsWriteAlikeInPlainAndDerivedParsers) {
    struct Table : COXParser {
        static COXHashTable& Of(COXParser& parser) { return parser.*(&Table::m_EntityTable); }
    };
    const std::wstring pieces[] = {L"word",
                                   L"lorem ipsum ",
                                   L" ",
                                   L"\n",
                                   L"\t",
                                   L"&",
                                   L"<",
                                   L">",
                                   L"\"",
                                   L"'",
                                   L"%",
                                   L"#",
                                   L"0123",
                                   L",.;=",
                                   L"\u00e9",
                                   L"\u4e2d\u6587",
                                   L"\U0001F600",
                                   std::wstring(1, static_cast<wchar_t>(0xD800)),
                                   L"\u0126\u013c\u00bc",
                                   std::wstring(1, static_cast<wchar_t>(0x8000003C)),
                                   std::wstring(90, L'x')};
    const size_t pieceCount = sizeof pieces / sizeof pieces[0];
    // The table keeps pointers to the names and values.
    const wchar_t* const moreAscii[][2] = {
        {L"pct", L"%"}, {L"num", L"#"}, {L"zero", L"0"}, {L"eq", L"="}};
    unsigned int seed = 777;
    auto next = [&seed](unsigned int count) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % count;
    };
    for (int table = 0; table < 5; ++table) {
        SCOPED_TRACE(table);
        COXParser plain;
        TestParser derived;
        for (COXParser* parser :
             {static_cast<COXParser*>(&plain), static_cast<COXParser*>(&derived)}) {
            if (table == 1) {
                for (const auto& entry : moreAscii) {
                    ASSERT_EQ(1, Table::Of(*parser).SetEntry(entry[0], entry[1]));
                }
            } else if (table == 2) {
                ASSERT_EQ(1, Table::Of(*parser).SetEntry(L"eacute", L"\u00e9"));
            } else if (table == 3) {
                ASSERT_EQ(1, Table::Of(*parser).SetEntry(L"amp", L"and"));  // four encoded
            } else if (table == 4) {
                for (size_t k = 0; k < 3; ++k) {  // eight encoded
                    ASSERT_EQ(1, Table::Of(*parser).SetEntry(moreAscii[k][0], moreAscii[k][1]));
                }
            }
        }
        std::vector<std::wstring> texts;
        for (int i = 0; i < 60; ++i) {
            std::wstring text;
            const unsigned int length = next(300);
            while (text.size() < length) {
                text += pieces[next(2) == 0 ? next(pieceCount) : 0];
            }
            texts.push_back(text);
        }
        for (COXParser* parser :
             {static_cast<COXParser*>(&plain), static_cast<COXParser*>(&derived)}) {
            COXParserElement* element = parser->Root()->AddElement(L"doc");
            for (const std::wstring& text : texts) {
                AddLeaf(element, OBJ_TEXT, text.c_str());
                element = element->AddElement(L"e\u00e9");
            }
        }
        const std::string expected = Written(derived);
        for (KxUtf8DecodePath path : BlockPaths()) {
            SCOPED_TRACE(static_cast<int>(path));
            const DecodePathLimit limit(path);
            for (const std::wstring& text : texts) {
                ASSERT_EQ(std::wstring(derived.EncodeText(text.c_str()).GetString()),
                          std::wstring(plain.EncodeText(text.c_str()).GetString()));
            }
            EXPECT_EQ(expected, Written(plain));
        }
    }
}

// Texts of every length up to past a line, with white space around them and a character that
// changes how they are written (a reference, a line feed, white space, one beyond ASCII, or no
// ASCII character at all) at the start, the middle and the end, are written by the base class,
// which writes a short line in one pass, as by a derived parser, which takes the general steps:
// as texts and as raw texts, at several line widths.
TEST_F(MarkupWriterTest, ShortAndLongTextsWriteAlikeInPlainAndDerivedParsers) {
    struct Width : COXParser {
        static unsigned int& Of(COXParser& parser) { return parser.*(&Width::m_nLineWidth); }
    };
    const std::wstring specials[] = {L"<",
                                     L"&",
                                     L"\n",
                                     L" ",
                                     L"\t",
                                     L"\u00e9",
                                     L"\u4e2d",
                                     L"\U0001F600",
                                     L"\u3000",
                                     L"\u00a0",
                                     std::wstring(1, static_cast<wchar_t>(0xD800)),
                                     L">",
                                     L"\"",
                                     L"'",
                                     L"\u0126",
                                     L"\u00bc",
                                     std::wstring(1, static_cast<wchar_t>(0x8000003C))};
    std::vector<std::wstring> texts;
    for (size_t length = 0; length <= 100; ++length) {
        std::wstring text;
        for (size_t i = 0; i < length; ++i) {
            text += i % 7 == 6 ? L' ' : static_cast<wchar_t>(L'a' + i % 26);
        }
        texts.push_back(text);
        texts.push_back(L"\n    " + text + L"\n  ");
        // Every offset of the texts that one or two blocks of eight or sixteen hold.
        std::vector<size_t> offsets = {0, length / 2, length};
        if (length <= 33) {
            offsets.clear();
            for (size_t at = 0; at <= length; ++at) {
                offsets.push_back(at);
            }
        }
        for (const std::wstring& special : specials) {
            for (size_t at : offsets) {
                texts.push_back(text.substr(0, at) + special + text.substr(at));
            }
        }
    }
    for (unsigned int width : {80u, 17u, 2u, 1u, 0u}) {
        SCOPED_TRACE(width);
        COXParser plain;
        TestParser derived;
        for (COXParser* parser :
             {static_cast<COXParser*>(&plain), static_cast<COXParser*>(&derived)}) {
            Width::Of(*parser) = width;
            COXParserElement* element = parser->Root()->AddElement(L"doc");
            for (const std::wstring& text : texts) {
                AddLeaf(element, OBJ_TEXT, text.c_str());
                AddLeaf(element->AddElement(L"raw"), OBJ_RAWTEXT, text.c_str());
            }
        }
        const std::string expected = Written(derived);
        for (KxUtf8DecodePath path : BlockPaths()) {
            SCOPED_TRACE(static_cast<int>(path));
            const DecodePathLimit limit(path);
            EXPECT_EQ(expected, Written(plain));
        }
    }
}

// A chain of levels, each element the only child of the one above.
void AddChain(COXParserElement* parent, int levels) {
    for (int level = 0; level < levels; ++level) {
        parent = parent->AddElement(L"a");
    }
}

// WriteFile of parser to C:\deep.xml, run on a new thread with a stack of the given size.
int WriteOnSmallStack(COXParser& parser, size_t stackSize) {
    int result = -1;
    KxRunOnStack(stackSize, [&] { result = parser.WriteFile(L"C:\\deep.xml"); });
    return result;
}

// A stack far too small for a call per level still writes the whole chain: the base class keeps
// its levels on a stack of its own.
TEST_F(MarkupWriterTest, DeepChainIsWrittenWholeOnASmallStack) {
    constexpr int kLevels = 4000;
    COXParser parser;
    AddChain(parser.Root(), kLevels);
    EXPECT_EQ(1, WriteOnSmallStack(parser, 128 * 1024));
    std::string expected;
    for (int level = 0; level < kLevels - 1; ++level) {
        expected.append(3 * static_cast<size_t>(level), ' ') += "<a>\r\n";
    }
    expected.append(3 * static_cast<size_t>(kLevels - 1), ' ') += "<a/>\r\n";
    for (int level = kLevels - 2; level >= 0; --level) {
        expected.append(3 * static_cast<size_t>(level), ' ') += "</a>\r\n";
    }
    EXPECT_TRUE(expected == ReadFile(HostPath("deep.xml")));
}

// Counts its elements and writes them without indentation; its WriteElement nests as calls.
class CountingWriter : public COXParser {
public:
    CountingWriter() {
        m_pszIndent = L"";
        SetErrorRptFunction(&CountingWriter::Record, reinterpret_cast<unsigned long>(this));
    }
    int WriteElement(void* file, COXParserElement* element, int depth) override {
        ++m_elements;
        return COXParser::WriteElement(file, element, depth);
    }
    static int Record(int code, const wchar_t* message, int line, int, unsigned long data) {
        CountingWriter* self = reinterpret_cast<CountingWriter*>(data);
        self->m_codes.push_back(code);
        self->m_message = message;
        self->m_line = line;
        return 0;
    }

    int m_elements = 0;
    int m_line = -1;
    std::vector<int> m_codes;
    std::wstring m_message;
};

TEST_F(MarkupWriterTest, DerivedWriterStopsCleanlyAtATreeTooDeepForTheStack) {
    CountingWriter parser;
    ASSERT_EQ(1, parser.Parse_C(L"\n\n<parsed/>"));  // a position that the write must not report
    parser.Root()->ClearObjects();
    AddChain(parser.Root(), 100000);
    parser.Root()->AddElement(L"after");
    // A stack of 1 MiB cannot hold two calls per level for 100,000 levels, in any build.
    EXPECT_EQ(0, WriteOnSmallStack(parser, 1024 * 1024));
    ASSERT_EQ(std::vector<int>{112}, parser.m_codes);
    EXPECT_EQ(0, parser.m_line);
    EXPECT_NE(std::wstring::npos, parser.m_message.find(L"nested too deeply for the stack"));
    EXPECT_STREQ(L"Tree too deep to write", parser.TranslateErrorCode(112));
    // Nothing is written after the stop, not even the root's next child.
    EXPECT_LT(parser.m_elements, 100000);
    EXPECT_EQ(std::string::npos, ReadFile(HostPath("deep.xml")).find("<after"));
    // A tree that fits is written by the same parser as before.
    parser.Root()->ClearObjects();
    AddChain(parser.Root(), 3);
    parser.m_codes.clear();
    EXPECT_EQ("<a>\r\n<a>\r\n<a/>\r\n</a>\r\n</a>\r\n", Written(parser));
    EXPECT_TRUE(parser.m_codes.empty());
}

// ---- many entities

// The entity name a character is encoded with, found the slow way: the first entry in the
// table's iteration order whose value is that character alone.
const wchar_t* FirstEntityOf(const COXHashTable& table, wchar_t ch) {
    for (kxbase::POSITION pos = table.GetFirstPosition(); pos != nullptr;) {
        const wchar_t* name = nullptr;
        const wchar_t* value = nullptr;
        table.GetNextEntry(pos, name, value);
        if (value != nullptr && value[0] == ch && value[1] == 0) {
            return name;
        }
    }
    return nullptr;
}

// Many entities of characters beyond ASCII, several of the same character: every character is
// encoded with the entity a walk of the table finds first, and a change of the table shows at
// once.
TEST_F(MarkupWriterTest, ManyEntitiesEncodeAsTheTableWalkFindsThem) {
    constexpr int kEntities = 3000;
    std::vector<std::wstring> values;  // the table keeps pointers to them
    values.reserve(kEntities);
    for (int i = 0; i < kEntities; ++i) {
        values.emplace_back(1, static_cast<wchar_t>(0x4E00 + i % 1000));
        const std::wstring name = L"e" + std::to_wstring(i);
        ASSERT_EQ(1, m_parser.Entities().SetEntry(name.c_str(), values.back().c_str()));
    }
    const auto reference = [this](wchar_t ch) {
        const wchar_t* name = FirstEntityOf(m_parser.Entities(), ch);
        return name != nullptr ? L"&" + std::wstring(name) + L";" : std::wstring(1, ch);
    };
    std::wstring text;
    std::wstring expected;
    for (int i = 0; i < 1200; ++i) {
        const wchar_t ch = static_cast<wchar_t>(0x4E00 + (i * 7) % 1100);
        text += ch;
        text += L"x&";
        expected += reference(ch) + L"x&amp;";
    }
    EXPECT_EQ(expected, std::wstring(m_parser.EncodeText(text.c_str()).GetString()));
    for (wchar_t ch : {wchar_t(0x4E00), wchar_t(0x4E01), wchar_t(0x52E7), wchar_t(0x52E8)}) {
        EXPECT_EQ(reference(ch), std::wstring(m_parser.GetCharEntity(ch)));
    }
    const std::wstring first = reference(text[0]);
    m_parser.Entities().RemoveEntry(first.substr(1, first.size() - 2).c_str());
    EXPECT_NE(first, reference(text[0]));
    EXPECT_EQ(reference(text[0]), std::wstring(m_parser.GetCharEntity(text[0])));
}

// A document that declares many entities (none of one character) encodes as before, through
// the base class and a derived one alike, and a declaration read again replaces the value.
TEST_F(MarkupWriterTest, DeclaredEntitiesEncodeAlikeInPlainAndDerivedParsers) {
    std::wstring document = L"<!DOCTYPE d [";
    for (int i = 0; i < 3000; ++i) {
        document += L"<!ENTITY e" + std::to_wstring(i) + L" value" + std::to_wstring(i) + L" >";
    }
    document += L"]><d>a &lt; b &amp; &e7; c</d>";
    COXParser plain;
    ASSERT_EQ(1, plain.Parse_C(document.c_str()));
    ASSERT_EQ(1, m_parser.Parse_C(document.c_str()));
    const wchar_t* text = L"<x> & \"y\" 'z' \u00e9";
    EXPECT_EQ(std::wstring(m_parser.EncodeText(text).GetString()),
              std::wstring(plain.EncodeText(text).GetString()));
    EXPECT_STREQ(L"&lt;", plain.GetCharEntity(L'<'));
    // Declared again at the end of the text, "lt" stands for a lone '>' now: '<' stays as it is.
    EXPECT_EQ(0, plain.Parse_C(L"<!DOCTYPE d [<!ENTITY lt >"));
    EXPECT_STREQ(L"<", plain.GetCharEntity(L'<'));
    EXPECT_STREQ(L"a<b", plain.EncodeText(L"a<b").GetString());
}

// ---- failures of the file

TEST_F(MarkupWriterTest, FullDiskGivesZero) {
    ASSERT_EQ(0, symlink("/dev/full", HostPath("full.xml").c_str()));
    m_parser.Root()->AddElement(L"small");
    EXPECT_EQ(0, m_parser.WriteFile(L"C:\\full.xml"));

    COXParserElement* big = m_parser.Root()->AddElement(L"big");
    for (int i = 0; i < 20000; ++i) {
        AddLeaf(big, OBJ_TEXT, L"a text that fills more than one buffer of the file");
    }
    EXPECT_EQ(0, m_parser.WriteFile(L"C:\\full.xml"));
    // The same tree written to a real file succeeds.
    EXPECT_EQ(1, m_parser.WriteFile(L"C:\\out.xml"));
}

TEST_F(MarkupWriterTest, ThreadsWriteWithTheirOwnBuffers) {
    auto writeMany = [this](int id, std::string* result) {
        TestParser parser;
        const std::wstring name = L"thread" + std::to_wstring(id);
        COXParserElement* e = parser.Root()->AddElement(name.c_str());
        e->AddAttribute(name.c_str(), name.c_str());
        AddLeaf(e, OBJ_TEXT, (Repeat(name + L" & ", 30)).c_str());
        const std::wstring path = L"C:\\" + name + L".xml";
        for (int i = 0; i < 200; ++i) {
            if (parser.WriteFile(path.c_str()) != 1) {
                *result = "failed";
                return;
            }
            const std::string bytes = ReadFile(HostPath("thread" + std::to_string(id) + ".xml"));
            if (i == 0) {
                *result = bytes;
            } else if (bytes != *result) {
                *result = "differs";
                return;
            }
        }
    };
    std::string first, second;
    std::thread one(writeMany, 1, &first), two(writeMany, 2, &second);
    one.join();
    two.join();
    std::string expected;
    writeMany(1, &expected);
    EXPECT_EQ(expected, first);
    EXPECT_EQ(0u, first.find("<thread1 thread1=\"thread1\">\r\n   thread1 &amp; thread1"));
    EXPECT_EQ(0u, second.find("<thread2 thread2=\"thread2\">\r\n   thread2 &amp; thread2"));
}

// ---- round trip

// Texts compared with every run of white space as one space: what wrapping and trimming change.
std::wstring Squeezed(const wchar_t* text) {
    std::wstring squeezed;
    bool space = false;
    for (const wchar_t* pos = text; *pos != 0; ++pos) {
        if (std::iswspace(*pos)) {
            space = !squeezed.empty();
        } else {
            if (space) {
                squeezed += L' ';
            }
            squeezed += *pos;
            space = false;
        }
    }
    return squeezed;
}

void ExpectSameTree(COXParserElement* expected, COXParserElement* actual) {
    ASSERT_EQ(expected->NumAttributes(), actual->NumAttributes()) << expected->GetText();
    for (int i = 0; i < expected->NumAttributes(); ++i) {
        COXAttribute* a = expected->Attribute(i);
        COXAttribute* b = actual->Attribute(i);
        EXPECT_STREQ(a->GetName(), b->GetName());
        EXPECT_EQ(a->GetAttributeType(), b->GetAttributeType()) << a->GetName();
        EXPECT_EQ(std::wstring(a->GetStringValue()), std::wstring(b->GetStringValue()));
    }
    ASSERT_EQ(expected->NumObjects(), actual->NumObjects()) << expected->GetText();
    for (int i = 0; i < expected->NumObjects(); ++i) {
        COXParserObject* a = expected->Object(i);
        COXParserObject* b = actual->Object(i);
        ASSERT_EQ(a->GetType(), b->GetType()) << a->GetText();
        if (a->GetType() == OBJ_TEXT) {
            EXPECT_EQ(Squeezed(a->GetText()), Squeezed(b->GetText()));
        } else {
            EXPECT_STREQ(a->GetText(), b->GetText());
        }
        if (a->GetType() == OBJ_ELEMENT) {
            ExpectSameTree(static_cast<COXParserElement*>(a), static_cast<COXParserElement*>(b));
        }
    }
}

const wchar_t* const kRoundTripTexts[] = {
    L"<a/>",
    L"<?xml version='1.0'?><!DOCTYPE doc><doc kind=\"test\" n=42 q='say \"hi\"' e=\"\">"
    L"<!-- a comment --><title>Fish &amp; chips &lt;today&gt; &apos;n&quot; more</title>"
    L"<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
    L"incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
    L"exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.</p>"
    L"<![CDATA[<raw> & stuff\n  kept]]><empty/><list><item>1</item><item>two\nlines</item>"
    L"</list>x<b/>y</doc>",
    L"<r>\u00e9t\u00e9 \u4e2d\u6587 &#65; &#x42;<s a=-5 b='&'/></r><!--tail-->",
    L"<deep><l1><l2><l3><l4>bottom of a deep tree with a text long enough to be wrapped at "
    L"least once by the writer when it is written back</l4></l3></l2></l1></deep>",
};

class WriterRoundTripTest : public MarkupWriterTest,
                            public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(WriterRoundTripTest, ParsedWrittenParsedGivesTheSameTree) {
    COXParser original;
    ASSERT_EQ(1, original.Parse_C(GetParam()));
    ASSERT_EQ(1, original.WriteFile(L"C:\\trip.xml"));
    const std::string bytes = ReadFile(HostPath("trip.xml"));
    std::wstring wide;
    for (size_t i = 0; i < bytes.size();) {
        // Decode the UTF-8 written above.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const int extra = c < 0x80 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3;
        wchar_t ch = extra == 0 ? c : c & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) {
            ch = (ch << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3f);
        }
        wide += ch;
        i += static_cast<size_t>(extra) + 1;
    }
    COXParser reread;
    ASSERT_EQ(1, reread.Parse_C(wide.c_str())) << bytes;
    ExpectSameTree(original.Root(), reread.Root());
}

INSTANTIATE_TEST_SUITE_P(Documents, WriterRoundTripTest, ::testing::ValuesIn(kRoundTripTexts));

}  // namespace
