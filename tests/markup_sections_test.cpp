// Processing instructions, comments, markup declarations, CDATA sections, text runs and
// entities: named, character and declared references.
#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "markup/OXParserInternal.h"
#include "markup_parse_helpers.h"

namespace {

class Sections : public ParseTable {};

TEST_P(Sections, Parses) {
    Check();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sections,
    ::testing::Values(
        ParseCase{L"<?pi data?>", 1, L"<?pi data?>", {}},
        ParseCase{L"<?xml version='1.0'?><r/>", 1, L"<?xml version='1.0'?>,r", {}},
        ParseCase{L"<\?\?>", 1, L"<\?\?>", {}}, ParseCase{L"<?a?b\r\n?>", 1, L"<?a?b\n?>", {}},
        ParseCase{L"<?", 1, L"<\?\?>", {}},
        ParseCase{L"<?x",
                  0,
                  L"",
                  {{102, L"Unexpected end of buffer while parsing processing instruction.", 1, 4}}},
        ParseCase{L"<!-- c -->", 1, L"<!-- c -->", {}},
        ParseCase{L"<!-- a -- b -->", 1, L"<!-- a -- b -->", {}},
        ParseCase{L"<!---->", 1, L"<!---->", {}}, ParseCase{L"<!----->", 1, L"<!----->", {}},
        ParseCase{L"<!--", 1, L"<!---->", {}},
        ParseCase{
            L"<!--x-", 0, L"", {{102, L"Unexpected end of buffer while parsing comment.", 1, 7}}},
        ParseCase{L"<![CDATA[<b>&amp;</b>]]>", 1, L"<![<b>&amp;</b>]>", {}},
        ParseCase{L"<![CDATA[x]]]>", 1, L"<![x]]>", {}}, ParseCase{L"<![CDATA[", 1, L"<![]>", {}},
        ParseCase{
            L"<![CDATA[x]]", 0, L"", {{102, L"Unexpected end of buffer while CDATA.", 1, 13}}},
        ParseCase{L"<!ELEMENT x ANY>", 1, L"<!ELEMENT x ANY>", {}},
        ParseCase{L"<!-x>", 1, L"<!-x>", {}},
        ParseCase{L"<!x", 0, L"", {{102, L"Unexpected end of buffer while parsing markup.", 1, 4}}},
        ParseCase{L"<!DOCTYPE html><p/>", 1, L"<!DOCTYPE html>,p", {}},
        ParseCase{
            L"<!DOCTYPE d [<!ENTITY me Tom >]><a>&me;</a>", 1, L"<!DOCTYPE d ]>,a{\"Tom\"}", {}},
        ParseCase{
            L"<!DOCTYPE r [<!ENTITY v one two >]><r>&v;</r>", 1, L"<!DOCTYPE r ]>,r{\"one\"}", {}},
        ParseCase{L"<!DOCTYPE r [<!entity v \t x>]><r>&V;</r>",
                  1,
                  L"<!DOCTYPE r ]>,r{\"x>]><r>&V;</r>\"}",
                  {}},
        ParseCase{
            L"<!DOCTYPE r [<!ENTITY q 'a b'>]><r>&q;</r>", 1, L"<!DOCTYPE r ]>,r{\"'a\"}", {}},
        ParseCase{L"<!DOCTYPE r [<!ENTITY lt X ><!ELEMENT r ANY><!ENTITYnope>] x><r>&lt;</r>",
                  1,
                  L"<!DOCTYPE r ] x>,r{\"X\"}",
                  {}},
        ParseCase{L"<!doctype d [<!ENTITY e v >]>", 1, L"<!doctype d [<!ENTITY e v >,\"]>\"", {}},
        ParseCase{L"<!DOCTYPE d [<!ENTITY e v >",
                  0,
                  L"",
                  {{102, L"Unexpected end of buffer while parsing DOCTYPE entry.", 1, 28}}},
        ParseCase{L"<!DOCTYPE d",
                  0,
                  L"",
                  {{102, L"Unexpected end of buffer while parsing DOCTYPE entry.", 1, 12}}},
        ParseCase{L"<a>x &lt; y</a>", 1, L"a{\"x < y\"}", {}},
        ParseCase{L"<a>&LT;&Lt;&gt;&amp;&apos;&quot;</a>", 1, L"a{\"<<>&'\"\"}", {}},
        ParseCase{L"<a>  two  words  </a>", 1, L"a{\"two  words\"}", {}},
        ParseCase{L"<a>x\r\ny\rz</a>", 1, L"a{\"x\ny\nz\"}", {}},
        ParseCase{L"<a>&#9;</a>", 1, L"a{\"\"}", {}},
        ParseCase{L"<a>&#65;&#x41;&#X41;&#x0041;</a>", 1, L"a{\"AAAA\"}", {}},
        ParseCase{L"<a>x&#32;y&#x20;z</a>", 1, L"a{\"xyz\"}", {}},
        ParseCase{L"<a>x&#0;y</a>", 1, L"a{\"xy\"}", {}},
        ParseCase{L"<a>&#65601;&#x10FFFF;</a>", 1, L"a{\"\U00010041\U0010FFFF\"}", {}},
        ParseCase{L"<a>&#x110000;</a>",
                  1,
                  L"a{\"&#x110000;\"}",
                  {{108, L"Bad character entity '&#x110000;' encountered.", 1, 14}}},
        ParseCase{L"<a>&#xD800;</a>",
                  1,
                  L"a{\"&#xD800;\"}",
                  {{108, L"Bad character entity '&#xD800;' encountered.", 1, 12}}},
        ParseCase{L"<a>&#99999999999;</a>",
                  1,
                  L"a{\"&#99999999999;\"}",
                  {{108, L"Bad character entity '&#99999999999;' encountered.", 1, 18}}},
        ParseCase{L"<a>&#;&#x;&#1a;</a>",
                  1,
                  L"a{\"&#;&#x;&#1a;\"}",
                  {{108, L"Bad character entity '&#;' encountered.", 1, 7},
                   {108, L"Bad character entity '&#x;' encountered.", 1, 11},
                   {108, L"Bad character entity '&#1a;' encountered.", 1, 16}}},
        ParseCase{L"<a>&nope;</a>",
                  1,
                  L"a{\"&nope;\"}",
                  {{108, L"Bad character entity '&nope;' encountered.", 1, 10}}},
        ParseCase{L"<a>AT&T</a>",
                  1,
                  L"a{\"AT&T\"}",
                  {{108, L"Missing ';' on character entity '&T'.", 1, 9}}},
        ParseCase{L"<a>a & b</a>",
                  1,
                  L"a{\"a & b\"}",
                  {{108, L"Missing ';' on character entity '&'.", 1, 8}}},
        ParseCase{L"<a>&b\r\nc</a>",
                  1,
                  L"a{\"&b\nc\"}",
                  {{108, L"Missing ';' on character entity '&b'.", 2, 0}}},
        ParseCase{
            L"x&amp", 1, L"\"x&amp\"", {{108, L"Missing ';' on character entity '&amp'.", 1, 6}}},
        ParseCase{
            L"x&#65", 1, L"\"x&#65\"", {{108, L"Missing ';' on character entity '&#65'.", 1, 6}}},
        ParseCase{
            L"x&lt", 1, L"\"x&lt\"", {{108, L"Missing ';' on character entity '&lt'.", 1, 5}}},
        ParseCase{L"x&", 1, L"\"x&\"", {{108, L"Missing ';' on character entity '&'.", 1, 3}}},
        ParseCase{L"<a>&lt<b/>&#x41 &quo;&ampx;&amp ;</a>",
                  1,
                  L"a{\"&lt\",b,\"&#x41 &quo;&ampx;&amp ;\"}",
                  {{108, L"Missing ';' on character entity '&lt'.", 1, 8},
                   {108, L"Missing ';' on character entity '&#x41'.", 1, 17},
                   {108, L"Bad character entity '&quo;' encountered.", 1, 22},
                   {108, L"Bad character entity '&ampx;' encountered.", 1, 28},
                   {108, L"Missing ';' on character entity '&amp'.", 1, 33}}},
        ParseCase{L"<a/>-", 1, L"a,\"-\"", {}}, ParseCase{L"<a/>--", 1, L"a,\"--\"", {}},
        ParseCase{L"<a/>/", 1, L"a", {}}, ParseCase{L"t-->", 1, L"\"t-->\"", {}}));

using Entities = ParserFixture;

TEST_F(Entities, DeclaredEntitiesOutliveTheirText) {
    {
        std::unique_ptr<wchar_t[]> text(new wchar_t[64]);
        std::wcscpy(text.get(), L"<!DOCTYPE d [<!ENTITY who World ><!ENTITY one x>]>");
        ASSERT_EQ(1, m_parser.Parse(text.get()));
        std::wmemset(text.get(), L'#', 50);
    }
    ASSERT_EQ(1, Parse(L"<a>Hello &WHO;</a><b>&one;</b>"));
    EXPECT_EQ(L"a{\"Hello World\"},b{\"x>]>\"}", Tree());
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(Entities, RedeclarationReplacesTheValue) {
    ASSERT_EQ(1, Parse(L"<!DOCTYPE d [<!ENTITY e first >]>"));
    ASSERT_EQ(1, Parse(L"<!DOCTYPE d [<!ENTITY E second >]><a>&e;</a>"));
    EXPECT_EQ(L"<!DOCTYPE d ]>,a{\"second\"}", Tree());
}

TEST_F(Entities, ReferenceEndedByATagLeavesTheTag) {
    EXPECT_EQ(1, Parse(L"<a>&b<c/></a>"));
    EXPECT_EQ(L"a{\"&b\",c}", Tree());
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(L"Missing ';' on character entity '&b'.", m_errors[0].message);
}

// Texts are collected in a buffer that grows as references and runs are added, and short names
// are resolved from a copy of their own: long texts and names come out whole.
TEST_F(Entities, LongTextsAndNamesStayWhole) {
    std::wstring input = L"<a>";
    std::wstring expected = L"a{\"";
    for (int i = 0; i < 400; ++i) {
        input += L"x&lt;&#x4E2D; &AMP;" + std::wstring(i % 7, L'y');
        expected += L"x<\u4E2D &" + std::wstring(i % 7, L'y');
    }
    input += L"</a>";
    expected += L"\"}";
    ASSERT_EQ(1, Parse(input.c_str()));
    EXPECT_EQ(expected, Tree());
    EXPECT_TRUE(m_errors.empty());

    for (size_t length : {30u, 31u, 32u, 200u}) {
        const std::wstring name(length, L'n');
        m_errors.clear();
        ASSERT_EQ(1, Parse((L"<a>&" + name + L";&" + name + L"</a>").c_str()));
        EXPECT_EQ(L"a{\"&" + name + L";&" + name + L"\"}", Tree()) << length;
        ASSERT_EQ(2u, m_errors.size()) << length;
        EXPECT_EQ(L"Bad character entity '&" + name + L";' encountered.", m_errors[0].message);
        EXPECT_EQ(L"Missing ';' on character entity '&" + name + L"'.", m_errors[1].message);
    }
}

// A table changed by a declaration, between parses or within one, gives the new values to every
// spelling of the predefined names from then on.
TEST_F(Entities, RedeclaredPredefinedNamesTakeTheNewValue) {
    ASSERT_EQ(1, Parse(L"<a>&amp;&AMP;&lt;</a>"));
    EXPECT_EQ(L"a{\"&&<\"}", Tree());
    ASSERT_EQ(1, Parse(L"<a>&lt;</a><!DOCTYPE d [<!ENTITY LT less ><!ENTITY quot two words >]>"
                       L"<b>&lT;&quot;&gt;</b>"));
    EXPECT_EQ(L"a{\"<\"},<!DOCTYPE d ]>,b{\"lesstwo>\"}", Tree());
    ASSERT_EQ(1, Parse(L"<a>&Lt;&QUOT;&amp;</a>"));
    EXPECT_EQ(L"a{\"lesstwo&\"}", Tree());
    EXPECT_TRUE(m_errors.empty());
    // A value of several characters, and one declared by a second parser, which leaves the
    // first parser's table as it was.
    ASSERT_EQ(1, Parse(L"<!DOCTYPE d [<!ENTITY apos 'q' >]><a>x&apos;y</a>"));
    EXPECT_EQ(L"<!DOCTYPE d ]>,a{\"x'q'y\"}", Tree());
    COXParser other;
    std::wstring declared = L"<!DOCTYPE d [<!ENTITY amp other >]>";
    ASSERT_EQ(1, other.Parse(&declared[0]));
    ASSERT_EQ(1, Parse(L"<a>&amp;</a>"));
    EXPECT_EQ(L"a{\"&\"}", Tree());
}

// A parser that overrides GetLiteralString is asked for every reference, in text order, and,
// when it answers as the base class does, reads the same tree with the same errors and
// positions as a parser of the base class.
class AskedParser : public COXParser {
public:
    std::vector<std::wstring> asked;

protected:
    const wchar_t* GetLiteralString(const wchar_t* entity) override {
        asked.emplace_back(entity);
        return COXParser::GetLiteralString(entity);
    }
};

using AskedForEveryReference = ParserFixtureOf<AskedParser>;

TEST_F(AskedForEveryReference, EveryReferenceIsAskedAndReadAsTheBaseClassReadsIt) {
    const std::wstring references =
        L"&lt;&GT;&Amp;&apos;&quOt;&#233;&#x4E2D;&#X1F600;&#60;&#0;&#32;&#x110000;&#;&nope;"
        L"&#x20;&#x0;&#65601;&#99999999999;&#xFFFFFFFFF;&#0000065;&#00000066;&#x0000043;"
        L"&#x00000044;&#4294967361;&#x100000045;&#1114111;&#1114112;&#x10fFfF;&#xD800;&#57343;"
        L"&#x4g;&#6a;&AMP &X;&lT;&qUOT;&aPoS;&amp";
    const std::vector<std::wstring> names = {
        L"lt",          L"GT",       L"Amp",       L"apos",      L"quOt",       L"#233",
        L"#x4E2D",      L"#X1F600",  L"#60",       L"#0",        L"#32",        L"#x110000",
        L"#",           L"nope",     L"#x20",      L"#x0",       L"#65601",     L"#99999999999",
        L"#xFFFFFFFFF", L"#0000065", L"#00000066", L"#x0000043", L"#x00000044", L"#4294967361",
        L"#x100000045", L"#1114111", L"#1114112",  L"#x10fFfF",  L"#xD800",     L"#57343",
        L"#x4g",        L"#6a",      L"X",         L"lT",        L"qUOT",       L"aPoS"};
    // The references at the start and the end of long and short runs, on several lines, between
    // line ends, and after declarations that give predefined names values of one character,
    // of several and of none, then in the next parse with the table as they left it. Both
    // parsers keep their tables from text to text.
    const std::wstring filler(40, L'w');
    const std::vector<std::wstring> texts = {
        L"<a>" + references + L"</a>",
        L"<a>" + filler + references + filler + L"</a>",
        L"<a>" + filler + L"\r\n" + references + L" x\n" + references + L"</a>",
        L"<a>\r\n" + references + L"\r\n\r" + references + L"\n</a>",
        L"<!DOCTYPE d [<!ENTITY Lt L ><!ENTITY amp and more ><!ENTITY quot >]><a>" + references +
            L"</a>",
        L"<a>x" + references + L"</a>",
        L"<a>" + references};
    COXParser base;
    std::vector<ParseError> baseErrors;
    base.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&baseErrors));
    for (const std::wstring& text : texts) {
        m_parser.asked.clear();
        const int result = Parse(text.c_str());
        const std::wstring tree = Tree();
        const std::vector<ParseError> errors = m_errors;
        std::vector<std::wstring> expected;
        for (size_t at = text.find(references); at != std::wstring::npos;
             at = text.find(references, at + 1)) {
            expected.insert(expected.end(), names.begin(), names.end());
        }
        EXPECT_EQ(expected, m_parser.asked) << tree;

        baseErrors.clear();
        EXPECT_EQ(result, base.Parse_C(text.c_str()));
        EXPECT_EQ(tree, DumpChildren(base.Root()));
        EXPECT_EQ(errors, baseErrors);
    }
}

// Texts are read in blocks of eight characters where the processor allows; read one character
// at a time they give the same result, tree, errors and positions, for a parser of the base
// class and for one asked for every reference (which is asked the same). Each reference form,
// line end and kind of character at every offset of a run, followed by every kind of character,
// then plain characters up to and across the end of a block, then the end of the run: a tag, or
// the end of the text.
TEST_F(AskedForEveryReference, BlockReadingsReadAsOneCharacterAtATime) {
    const std::vector<std::wstring> pieces = {
        L"&lt;",       L"&GT;",  L"&amp;",   L"&aPos;",  L"&quot;",    L"&#233;",     L"&#x4E2D;",
        L"&#X1F600;",  L"&#60;", L"&#0;",    L"&#32;",   L"&#x20;",    L"&#1114111;", L"&#xD800;",
        L"&#x110000;", L"&#;",   L"&nope;",  L"&amp",    L"& ",        L"&#6a;",      L"&#0000065;",
        L"\n",         L"\r\n",  L"\r",      L"\n\r",    L"\uFFFD",    L"\u00E9",     L"\U0001F600",
        L"\u3000",     L";",     L"&#8364;", L"&#x3A9;", L"&#000065;", L"&#12354;",   L"&LT;"};
    const std::vector<std::wstring> followers = {
        L"", L"x", L"&lt;", L"&#x41;", L" ", L"\t", L"\n", L"\r\n", L"\u4E2D", L"\uFFFD", L"<b/>"};
    const std::wstring letters = L"abcdefghijklmnopqr";
    COXParser base;
    std::vector<ParseError> baseErrors;
    base.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&baseErrors));
    struct Reading {
        int result;
        std::wstring tree;
        std::vector<ParseError> errors;
        std::vector<std::wstring> asked;
        bool operator==(const Reading& other) const {
            return result == other.result && tree == other.tree && errors == other.errors &&
                   asked == other.asked;
        }
    };
    const auto read = [&](const std::wstring& text, bool blocks, bool asked) {
        const bool previous = OXUseTextBlocks(blocks);
        Reading reading;
        if (asked) {
            m_parser.asked.clear();
            reading.result = Parse(text.c_str());
            reading.tree = Tree();
            reading.errors = m_errors;
            reading.asked = m_parser.asked;
        } else {
            baseErrors.clear();
            reading.result = base.Parse_C(text.c_str());
            reading.tree = DumpChildren(base.Root());
            reading.errors = baseErrors;
        }
        OXUseTextBlocks(previous);
        return reading;
    };
    int differences = 0;
    for (size_t offset = 0; offset <= 17; ++offset) {
        for (const std::wstring& piece : pieces) {
            for (const std::wstring& follower : followers) {
                for (size_t plain : {0u, 1u, 6u, 7u, 8u, 9u}) {
                    for (const wchar_t* end : {L"&;</a>\n</x>", L""}) {
                        const std::wstring text = L"<a>" + letters.substr(0, offset) + piece +
                                                  follower + letters.substr(0, plain) + end;
                        const Reading expected = read(text, false, false);
                        const Reading blocks = read(text, true, false);
                        const Reading askedExpected = read(text, false, true);
                        const Reading askedBlocks = read(text, true, true);
                        const bool same = blocks == expected && askedBlocks == askedExpected &&
                                          askedExpected.tree == expected.tree &&
                                          askedExpected.errors == expected.errors;
                        if (!same && ++differences <= 5) {
                            ADD_FAILURE() << ::testing::PrintToString(text) << "\n"
                                          << ::testing::PrintToString(expected.tree) << " "
                                          << ::testing::PrintToString(blocks.tree) << "\n"
                                          << ::testing::PrintToString(expected.errors) << "\n"
                                          << ::testing::PrintToString(blocks.errors);
                        }
                    }
                }
            }
        }
    }
    // Long runs of references read by new parsers, whose collected text grows while it is read:
    // references, line ends and the text's end at every place around the edges of its room.
    const auto readNew = [&](const std::wstring& text, bool blocks) {
        COXParser parser;
        parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&baseErrors));
        const bool previous = OXUseTextBlocks(blocks);
        baseErrors.clear();
        Reading reading;
        reading.result = parser.Parse_C(text.c_str());
        reading.tree = DumpChildren(parser.Root());
        reading.errors = baseErrors;
        OXUseTextBlocks(previous);
        return reading;
    };
    std::wstring mixed;
    std::wstring quick;
    for (int round = 0; round < 3; ++round) {
        for (const std::wstring& piece : pieces) {
            mixed += piece + L"xy";
        }
    }
    while (quick.size() < 3000) {
        quick += L"&lt;xy&#233;&AMP;abc&#x4E2D;q&quot;\u00E9&gt;&gt;defgh";
    }
    std::vector<size_t> prefixes;
    for (size_t edge : {0u, 256u, 512u, 1024u, 2048u}) {
        for (size_t near = edge < 24 ? 0 : edge - 24; near <= edge + 24; ++near) {
            prefixes.push_back(near);
        }
    }
    for (size_t prefix : prefixes) {
        for (const std::wstring* body : {&mixed, &quick}) {
            for (const wchar_t* end : {L"</a>", L""}) {
                std::wstring text = L"<a>";
                for (size_t index = 0; index < prefix; ++index) {
                    text.push_back(letters[index % letters.size()]);
                }
                text += *body + end;
                const Reading expected = readNew(text, false);
                const Reading blocks = readNew(text, true);
                const Reading askedBlocks = read(text, true, true);
                const bool same = blocks == expected && askedBlocks.tree == expected.tree &&
                                  askedBlocks.errors == expected.errors;
                if (!same && ++differences <= 5) {
                    ADD_FAILURE() << "prefix " << prefix << " of " << body->size() << "\n"
                                  << ::testing::PrintToString(expected.tree) << "\n"
                                  << ::testing::PrintToString(blocks.tree);
                }
            }
        }
    }
    EXPECT_EQ(0, differences);
}

// The lengths the text objects under element keep, in order.
void AppendTextLengths(COXParserElement* element, std::wstring& out) {
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* object = element->Object(i);
        if (object->GetType() == OBJ_TEXT) {
            out += std::to_wstring(COXNodeTexts::Text(*object).GetLength()) + L',';
        } else if (object->GetType() == OBJ_ELEMENT) {
            AppendTextLengths(static_cast<COXParserElement*>(object), out);
        }
    }
}

// Plain runs are copied into the memory of the parse as they are read. Runs of many lengths,
// with line feeds, trailing white space, a reference or a carriage return after them (which
// then take the collecting reading), placed so that the free memory ends at every place of some
// run, read as one character at a time reads them.
TEST(TextsReadInBlocks, PlainRunsWhereverTheMemoryEndsReadAsOneCharacterAtATime) {
    const auto read = [](const std::wstring& text, bool blocks) {
        const bool previous = OXUseTextBlocks(blocks);
        std::vector<ParseError> errors;
        COXParser parser;
        parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&errors));
        std::wstring reading = std::to_wstring(parser.Parse_C(text.c_str()));
        reading += DumpChildren(parser.Root()) + L'|';
        AppendTextLengths(parser.Root(), reading);
        OXUseTextBlocks(previous);
        for (const ParseError& error : errors) {
            reading += L'|' + std::to_wstring(error.code) + L':' + std::to_wstring(error.line) +
                       L':' + std::to_wstring(error.column);
        }
        return reading;
    };
    const std::wstring tails[] = {L"",       L" ",     L"\n",     L" \n  ", L"\u3000",
                                  L"&amp;x", L"\r\nz", L"x\ny\t", L"\u4E2D"};
    int differences = 0;
    for (size_t shift = 0; shift < 40; ++shift) {
        std::wstring text = L"<r><p>" + std::wstring(shift, L'a') + L"</p>";
        for (size_t run = 0; run < 1200; ++run) {
            text += L"<t>";
            const size_t length = run * 37 % 83;
            for (size_t index = 0; index < length; ++index) {
                text.push_back(index % 29 == 28 ? L'\n'
                                                : static_cast<wchar_t>(L'a' + (run + index) % 26));
            }
            text += tails[run % std::size(tails)] + L"</t>";
        }
        for (const wchar_t* end : {L"</r>", L"<t>the end", L"<t>end\n"}) {
            const std::wstring whole = text + end;
            if (read(whole, false) != read(whole, true) && ++differences <= 3) {
                ADD_FAILURE() << "shift " << shift << " end " << ::testing::PrintToString(end);
            }
        }
    }
    EXPECT_EQ(0, differences);
}

// After a parse the caller may change the text it left attached: a text read from it then is
// read in full, however much longer than the parsed text it has become.
TEST(TextsReadInBlocks, TextChangedAfterItsParseIsReadWhole) {
    std::wstring buffer = L"<a>x&amp;y</a>";
    const size_t parsed = buffer.size();
    COXParser parser;
    ASSERT_EQ(1, parser.Parse(&buffer[0]));
    const std::wstring tail = L"&amp;" + std::wstring(3000, L'z') + L"&lt;";
    buffer.reserve(parsed + tail.size() + 1);
    ASSERT_EQ(1, parser.Parse(&buffer[0]));  // the same place, reserved before it is rewritten
    buffer += tail;
    COXParserObject* text = parser.ParseText(parser.Root());
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(L"&" + std::wstring(3000, L'z') + L"<", std::wstring(text->GetText()));
    delete text;
}

}  // namespace
