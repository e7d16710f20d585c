// The parser's standard XML mode: XML names, entity declarations, attribute values decoded and
// encoded, text kept as it stands, the DOCTYPE written back whole, and a written file whose
// bytes agree with its declared encoding. The default mode is covered by the other markup tests
// and must not change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup/OXParser.h"
#include "markup_parse_helpers.h"
#include "platform/KxSystemInternal.h"

namespace {

// Each table below gets its own subclass, but the mode is set only here. The base SetUp runs
// first, and the switch must come before Check parses a row, since the mode in force at the parse
// decides how the text is read.
class StandardTable : public ParseTable {
protected:
    void SetUp() override {
        ParseTable::SetUp();
        m_parser.SetStandardXml(1);
    }
};

// ---- names

const ParseCase kNameCases[] = {
    {L"<a.b/>", 1, L"a.b", {}},
    {L"<Rule.DataSource keep-with-next.within-column='always'/>",
     1,
     L"Rule.DataSource[keep-with-next.within-column='always']",
     {}},
    {L"<x\u00B7y/>", 1, L"x\u00B7y", {}},
    {L"<e\u0301t\u00E9/>", 1, L"e\u0301t\u00E9", {}},
    {L"<_:a-1/>", 1, L"_:a-1", {}},
    {L"<1a/>", 0, L"", {{105, L"Illegal character (1) encountered while parsing name.", 1, 3}}},
    {L"<.a/>", 0, L"", {{105, L"Illegal character (.) encountered while parsing name.", 1, 3}}},
    {L"<a b\u00A4='1'/>",
     0,
     L"",
     {{105, L"Illegal character (\u00A4) encountered while parsing name.", 1, 6}}},
    // End tags match in letter case too.
    {L"<a></A>", 0, L"", {{107, L"Expecting end tag 'a'. Found end tag 'A' instead.", 1, 8}}},
    {L"<a.b></a.b>", 1, L"a.b", {}},
};

// An empty subclass per table is needed because googletest binds both TEST_P and the instantiation
// to the suite name. With one shared suite, every table's rows would run through every other
// table's test body too.
class StandardNames : public StandardTable {};
TEST_P(StandardNames, Parse) {
    // A row passes only when the result, the dumped tree and the reported errors all agree. In the
    // error rows for bad names the last number is one past the offending character: in "<1a/>" the
    // 1 is character 2 and the row expects 3.
    Check();
}
INSTANTIATE_TEST_SUITE_P(Table, StandardNames, ::testing::ValuesIn(kNameCases));

// The same parser reads the same text under both modes in turn, so the name rule has to follow the
// setting at each parse instead of being fixed by the first one.
TEST_F(ParserFixture, DefaultModeKeepsItsNameRule) {
    EXPECT_EQ(0, m_parser.IsStandardXml());
    EXPECT_EQ(0, Parse(L"<a.b/>"));
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(105, m_errors[0].code);
    EXPECT_EQ(L"Illegal character (.) encountered while parsing name.", m_errors[0].message);
    m_parser.SetStandardXml(1);
    EXPECT_EQ(1, m_parser.IsStandardXml());
    EXPECT_EQ(1, Parse(L"<a.b/>"));
    m_parser.SetStandardXml(0);
    // Going back to 0 must bring the refusal back. A name rule left over from the standard parse
    // would accept the dot here.
    EXPECT_EQ(0, Parse(L"<a.b/>"));
}

// ---- attribute values

const ParseCase kAttributeCases[] = {
    {L"<a t=\"Tom &amp; Jerry\" q='&quot;&apos;&lt;&gt;'/>",
     1,
     L"a[t='Tom & Jerry',q='\"'<>']",
     {}},
    {L"<a v='&#65;&#x42;&#X43;'/>", 1, L"a[v='ABC']", {}},
    // Tabs and line ends written as such become spaces (a CR LF pair one space); written as
    // character references they stay.
    {L"<a v='x\ty\nz\r\nw\rq'/>", 1, L"a[v='x y z w q']", {}},
    {L"<a v='x&#9;y&#10;z&#13;'/>", 1, L"a[v='x\ty\nz\r']", {}},
    {L"<a v=' two  spaces '/>", 1, L"a[v=' two  spaces ']", {}},
    {L"<a v=''/>", 1, L"a[v='']", {}},
    {L"<a v = \"1\" />", 1, L"a[v='1']", {}},
    // Every attribute read is a string, also when it looks like a number.
    {L"<a n='8'/>", 1, L"a[n='8']", {}},
    {L"<a n=8/>",
     0,
     L"",
     {{106, L"Unexpected token while parsing attribute (element a, name n).", 1, 6}}},
    // Entity names are case-sensitive in XML.
    {L"<a v='&AMP;'/>",
     1,
     L"a[v='&AMP;']",
     {{108, L"Bad character entity '&AMP;' encountered.", 1, 12}}},
    {L"<a v='&#0;'/>",
     1,
     L"a[v='&#0;']",
     {{108, L"Bad character entity '&#0;' encountered.", 1, 11}}},
    {L"<!DOCTYPE a [<!ENTITY e \"v&#10;w\tx\">]><a v='&e;'/>",
     1,
     L"<!DOCTYPE a [<!ENTITY e \"v&#10;w\tx\">]>,a[v='v w x']",
     {}},
    {L"<a v 'x'/>",
     0,
     L"",
     {{106, L"Unexpected token while parsing attribute (element a, name v).", 1, 7}}},
    {L"<a v='x", 0, L"", {{102, L"Unexpected end of buffer while parsing string.", 1, 8}}},
};

// The dump shows decoded values, so '&#65;&#x42;&#X43;' reads ABC (65, hex 42 and hex 43). A line
// feed written as &#10; directly in a value stays, but one that comes out of an entity value does
// not: the reference is resolved when e is declared, so using &e; inserts a real line feed, which
// becomes a space like the tab after it, giving 'v w x'.
class StandardAttributes : public StandardTable {};
TEST_P(StandardAttributes, Parse) {
    Check();
}
INSTANTIATE_TEST_SUITE_P(Table, StandardAttributes, ::testing::ValuesIn(kAttributeCases));

// ---- text

const ParseCase kTextCases[] = {
    {L"<a>  two  words  </a>", 1, L"a{\"  two  words  \"}", {}},
    {L"<a> <b/> </a>", 1, L"a{\" \",b,\" \"}", {}},
    {L"<xsl:text> </xsl:text>", 1, L"xsl:text{\" \"}", {}},
    {L"<a>\r\nx\ry\n</a>", 1, L"a{\"\nx\ny\n\"}", {}},
    // White space outside the document element is not content.
    {L"\n  <a/>\n  ", 1, L"a", {}},
    {L"<a>x > y</a>", 1, L"a{\"x > y\"}", {}},
    {L"<a>> x</a>", 1, L"a{\"> x\"}", {}},
    {L"<a>--> x /></a>", 1, L"a{\"--> x />\"}", {}},
    {L"<a>x &lt; y &#x20; z</a>", 1, L"a{\"x < y   z\"}", {}},
    {L"<a>AT&T</a>", 1, L"a{\"AT&T\"}", {{108, L"Missing ';' on character entity '&T'.", 1, 7}}},
    {L"<a>&nope;</a>",
     1,
     L"a{\"&nope;\"}",
     {{108, L"Bad character entity '&nope;' encountered.", 1, 10}}},
    {L"<a><![CDATA[ x ]]> <!-- c --> </a>", 1, L"a{<![ x ]>,\" \",<!-- c -->,\" \"}", {}},
};

// A result of 1 can come with errors: a bad reference is reported, yet the parse goes on and the
// text keeps the reference as written. Decoded spaces are kept like typed ones, so "y &#x20; z"
// has three spaces between y and z.
class StandardText : public StandardTable {};
TEST_P(StandardText, Parse) {
    Check();
}
INSTANTIATE_TEST_SUITE_P(Table, StandardText, ::testing::ValuesIn(kTextCases));

// ---- entity declarations and the DOCTYPE

const wchar_t kLaughs[] =
    L"<!DOCTYPE lolz [<!ENTITY lol \"lol\">"
    L"<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    L"<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    L"<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    L"<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    L"<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    L"<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    L"<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    L"<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    L"<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
    L"]><lolz>&lol9;</lolz>";

// A null tree marks the row that the test body checks by hand. For "1&b;2", declaring b turns
// "x&#38;#38;y" into "x&#38;y", and using it decodes that to "x&y", which gives "1x&y2". Error
// positions tell when a problem is noticed: the undeclared &u; is reported at 47, just past its
// first use at 44 to 46, while the parameter entity (31) and the external one (40) are reported
// just past their declarations.
const ParseCase kEntityCases[] = {
    {L"<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e; x</r>",
     1,
     L"<!DOCTYPE r [<!ENTITY e \"v\">]>,r{\"v x\"}",
     {}},
    {L"<!DOCTYPE r [<!ENTITY q 'a b'>]><r>&q;</r>",
     1,
     L"<!DOCTYPE r [<!ENTITY q 'a b'>]>,r{\"a b\"}",
     {}},
    // References inside a value are resolved when it is used, character references when it is
    // declared; the first declaration of a name binds.
    {L"<!DOCTYPE r [<!ENTITY a \"1&b;2\"><!ENTITY b \"x&#38;#38;y\"><!ENTITY a 'no'>]><r>&a;</r>",
     1,
     L"<!DOCTYPE r [<!ENTITY a \"1&b;2\"><!ENTITY b \"x&#38;#38;y\"><!ENTITY a 'no'>]>,"
     L"r{\"1x&y2\"}",
     {}},
    // '>' and ']' inside quotes, comments and processing instructions do not end anything.
    {L"<!DOCTYPE r [<!-- it's ] > --><?pi ]>?><!ENTITY e \"a>b]c\">]><r>&e;</r>",
     1,
     L"<!DOCTYPE r [<!-- it's ] > --><?pi ]>?><!ENTITY e \"a>b]c\">]>,r{\"a>b]c\"}",
     {}},
    {L"<!DOCTYPE r\n [\n <!ENTITY e 'v'>\n ]\n><r/>",
     1,
     L"<!DOCTYPE r\n [\n <!ENTITY e 'v'>\n ]\n>,r",
     {}},
    // The predefined entities keep their meaning.
    {L"<!DOCTYPE r [<!ENTITY lt 'x'>]><r>&lt;</r>",
     1,
     L"<!DOCTYPE r [<!ENTITY lt 'x'>]>,r{\"<\"}",
     {}},
    {kLaughs, 0, nullptr, {}},
    {L"<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><r>&a;</r>",
     0,
     L"<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b '&a;'>]>",
     {{130, L"Entity '&a;' refers to itself or nests more than 32 levels deep.", 1, 56}}},
    {L"<!DOCTYPE r [<!ENTITY m '<b/>'>]><r>&m;</r>",
     0,
     L"<!DOCTYPE r [<!ENTITY m '<b/>'>]>",
     {{134, L"Entity '&m;' holds markup, which is not read in standard mode.", 1, 40}}},
    // Parameter and external entities are reported once each and not read.
    {L"<!DOCTYPE r [<!ENTITY % p 'x'> %p; %p;]><r>&u;&u;</r>",
     1,
     L"<!DOCTYPE r [<!ENTITY % p 'x'> %p; %p;]>,r{\"&u;&u;\"}",
     {{132, L"Parameter entity '%p;' is not read in standard mode.", 1, 31},
      {131, L"Entity '&u;' is not declared in the document; it is kept as it stands.", 1, 47}}},
    {L"<!DOCTYPE r [<!ENTITY x SYSTEM 'x.ent'>]><r>&x;&x;</r>",
     1,
     L"<!DOCTYPE r [<!ENTITY x SYSTEM 'x.ent'>]>,r{\"&x;&x;\"}",
     {{133, L"External entity '&x;' is not read; references to it are kept as they stand.", 1,
       40}}},
    {L"<!DOCTYPE r PUBLIC '-//X//DTD r//EN' 'r.dtd'><r>&nbsp;&nbsp;</r>",
     1,
     L"<!DOCTYPE r PUBLIC '-//X//DTD r//EN' 'r.dtd'>,r{\"&nbsp;&nbsp;\"}",
     {{131, L"Entity '&nbsp;' is not declared in the document; it is kept as it stands.", 1, 55}}},
    {L"<!DOCTYPE r [<!ENTITY e>]><r/>",
     1,
     L"<!DOCTYPE r [<!ENTITY e>]>,r",
     {{135, L"Malformed entity declaration '<!ENTITY e>'.", 1, 25}}},
    {L"<!DOCTYPE r [<!ENTITY e 'v'>",
     0,
     L"",
     {{102, L"Unexpected end of buffer while parsing DOCTYPE entry.", 1, 29}}},
};

class StandardEntities : public StandardTable {};
TEST_P(StandardEntities, Parse) {
    const ParseCase& c = GetParam();
    // Rows with an expected tree take the common path. The row without one is the chain of ten
    // entities, where lol1 stands for 10 copies of "lol" and each next level for ten times more,
    // so lol9 would need 10^9 copies, or 3,000,000,000 characters.
    if (c.tree != nullptr) {
        Check();
        return;
    }
    // The bound stops the expansion with one error instead of exhausting memory.
    EXPECT_EQ(0, Parse(c.text));
    // The count matters as much as the code: the error must not be repeated by each enclosing
    // level as the expansion unwinds. The chain is only ten levels deep, below the nesting limit
    // of 32, so it is the limit on inserted characters that stops it.
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(130, m_errors[0].code);
    EXPECT_EQ(L"Entity references insert more than 4194304 characters.", m_errors[0].message);
}
INSTANTIATE_TEST_SUITE_P(Table, StandardEntities, ::testing::ValuesIn(kEntityCases));

// Three parses by one parser, of which only the first declares e. In the second, &e; has to stay
// in the text as written, which shows that declarations do not outlive the document that made
// them.
TEST_F(ParserFixture, StandardEntitiesBelongToTheirDocument) {
    m_parser.SetStandardXml(1);
    EXPECT_EQ(1, Parse(L"<!DOCTYPE r [<!ENTITY e 'v'>]><r>&e;</r>"));
    EXPECT_EQ(1, Parse(L"<r>&e;</r>"));
    EXPECT_EQ(L"r{\"&e;\"}", Tree());
    // The parser's entity table, which the default mode reads, is not changed either.
    m_parser.SetStandardXml(0);
    // The default mode looks names up in the parser's own table. Had the standard parse entered e
    // there, this reference would resolve and the error 108 expected below would be missing.
    EXPECT_EQ(1, Parse(L"<r>&e;</r>"));
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(108, m_errors[0].code);
}

// A derived parser's entities are asked for names the document does not declare.
class EntityParser : public COXParser {
public:
    // The wide string is built so that the names are compared by content; comparing the two
    // pointers would not do that. The pointer returned is to a literal, so it stays valid after
    // the call, and all other names go to the base class.
    const wchar_t* GetLiteralString(const wchar_t* entity) override {
        return std::wstring(entity) == L"nbsp" ? L"\u00A0" : COXParser::GetLiteralString(entity);
    }
};

// The reference is placed in a value and in a text because both have to reach the override. &amp;
// next to it shows that the predefined entities still work when the override does not know the
// name.
TEST_F(ParserFixture, StandardModeAsksADerivedParserForEntities) {
    EntityParser parser;
    parser.SetStandardXml(1);
    ASSERT_EQ(1, parser.Parse_C(L"<a v='&nbsp;'>&nbsp;&amp;</a>"));
    EXPECT_EQ(L"a[v='\u00A0']{\"\u00A0&\"}", DumpChildren(parser.Root()));
}

TEST_F(ParserFixture, TheDefaultModeReadsAsBeforeAfterAStandardParse) {
    m_parser.SetStandardXml(1);
    // The missing end tag stops the parse while a is still open, at a point where white space
    // counts as content. The next parse must not start from that state.
    EXPECT_EQ(0, Parse(L"<a> <b> x </b>"));  // fails inside the document element
    EXPECT_EQ(1, Parse(L"<a> <b> x </b> </a>"));
    EXPECT_EQ(L"a{\" \",b{\" x \"},\" \"}", Tree());
    m_parser.SetStandardXml(0);
    EXPECT_EQ(1, Parse(L"<a> <b> x </b> </a>"));
    // The default mode drops the texts that are only white space and trims " x " to "x". The tree
    // differs from the standard one above for the same input, so a leftover of that mode would
    // show here.
    EXPECT_EQ(L"a{b{\"x\"}}", Tree());
    EXPECT_EQ(0, Parse(L"<a.b/>"));
}

// 136 is one past the last code of the standard mode and is listed to pin the end of the range: a
// code added later without a description of its own would still read as unknown.
TEST_F(ParserFixture, StandardErrorCodesHaveDescriptions) {
    const std::pair<int, const wchar_t*> codes[] = {
        {130, L"Entity expansion limit exceeded"},
        {131, L"Entity not declared in the document"},
        {132, L"Parameter entity not read"},
        {133, L"External entity not read"},
        {134, L"Entity holds markup"},
        {135, L"Malformed entity declaration"},
        {136, L"Unknown Error"},
    };
    for (const auto& code : codes) {
        EXPECT_EQ(std::wstring(code.second), m_parser.TranslateErrorCode(code.first));
    }
}

// ---- writing

class StandardWriter : public ParserFixture {
protected:
    // The mode is set for writing as well as parsing, since WriteFile picks its format by it. A
    // test that wants the default writer has to switch it off again.
    void SetUp() override {
        ParserFixture::SetUp();
        m_parser.SetStandardXml(1);
    }
    // The bytes WriteFile gives for the parser's tree; expects success.
    std::string Written() {
        // EXPECT is used because googletest's ASSERT macros return without a value and so cannot
        // stand in a function that returns a string. After a failed write the test goes on with
        // whatever the file holds.
        EXPECT_EQ(1, m_parser.WriteFile(L"C:\\out.xml"));
        return ReadFile(HostPath("out.xml"));
    }
    // The tree that parsing the written file in standard mode gives.
    std::wstring ReadBack() {
        // Call this after Written, whose file it reads. A second parser is used so that the tree
        // in m_parser stays as it is and can be compared with the result.
        COXParser again;
        again.SetStandardXml(1);
        EXPECT_EQ(1, again.ParseFile(L"C:\\out.xml"));
        return DumpChildren(again.Root());
    }
};

// Values are written in double quotes, so the apostrophes can stay as they are while the double
// quotes cannot. Tab, line feed and carriage return must become &#9;, &#10; and &#13;, because
// written raw they would be read back as spaces. The number 8 is quoted too and comes back as the
// string '8'.
TEST_F(StandardWriter, QuotesAndEncodesEveryAttributeValue) {
    COXParserElement* a = m_parser.Root()->AddElement(L"a");
    a->AddAttribute(L"s", L"Tom & \"Jerry\" <x> 'y'\t\n\r");
    a->AddAttribute(L"n", 8);
    EXPECT_EQ("<a s=\"Tom &amp; &quot;Jerry&quot; &lt;x> 'y'&#9;&#10;&#13;\" n=\"8\"/>\n",
              Written());
    EXPECT_EQ(L"a[s='Tom & \"Jerry\" <x> 'y'\t\n\r',n='8']", ReadBack());
}

TEST_F(StandardWriter, WritesTextAsItStands) {
    // The raw carriage return after y is already a line feed in the tree, as line ends are
    // normalized on reading, so it is written as a plain line feed.
    ASSERT_EQ(1, Parse(L"<r>\n  <b>a<c/>  x &amp; y\r</b>\n</r>"));
    EXPECT_EQ("<r>\n  <b>a<c/>  x &amp; y\n</b>\n</r>\n", Written());
    COXParserElement* r = m_parser.Root()->Object_Ele(0);
    // A carriage return put into the tree by code is different: it has to be written as &#13; or
    // reading would turn it into a line feed. The new text follows the text "\n" directly, and
    // since nothing in the file separates the two, they come back as one node. That is why the
    // tree read back is spelled out instead of compared with Tree().
    r->AddObject(new COXParserObject(r, OBJ_TEXT, L"a<b & c > d\r]]>"));
    EXPECT_EQ("<r>\n  <b>a<c/>  x &amp; y\n</b>\na&lt;b &amp; c &gt; d&#13;]]&gt;</r>\n",
              Written());
    EXPECT_EQ(L"r{\"\n  \",b{\"a\",c,\"  x & y\n\"},\"\na<b & c > d\r]]>\"}", ReadBack());
}

TEST_F(StandardWriter, WritesTheDoctypeWithItsInternalSubset) {
    const wchar_t* text =
        L"<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e \"v\">\n<!-- ] -->\n]>\n"
        L"<r a=\"1\"><!--c--><?pi x?><![CDATA[<&>]]>&e;</r>\n";
    // The subset holds a ']' inside a comment, which must not end it. The tree holds the expanded
    // text, so &e; is written as v; the trees still agree after reading back because the DOCTYPE
    // text itself is kept unchanged.
    ASSERT_EQ(1, Parse(text));
    EXPECT_EQ(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e \"v\">\n<!-- ] -->\n]>\n"
        "<r a=\"1\"><!--c--><?pi x?><![CDATA[<&>]]>v</r>\n",
        Written());
    EXPECT_EQ(Tree(), ReadBack());
}

TEST_F(StandardWriter, KeepsTheDeclaredEncodingWithReferencesForWhatItCannotHold) {
    ASSERT_EQ(
        1, Parse(L"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r a=\"\u00E9\">\u00E9\u20AC</r>"));
    // US-ASCII ends at 7F, so both E9 and 20AC need a reference, in the value and in the text
    // alike.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<r a=\"&#xE9;\">&#xE9;&#x20AC;</r>\n",
              Written());
    EXPECT_EQ(Tree(), ReadBack());

    ASSERT_EQ(1, Parse(L"<?xml version='1.0' encoding='ISO-8859-1'?><r>\u00E9\u20AC</r>"));
    // ISO-8859-1 has U+00E9 as the single byte E9, so only the euro sign still needs a reference.
    // The choice is made per character, not for the text as a whole.
    EXPECT_EQ("<?xml version='1.0' encoding='ISO-8859-1'?>\n<r>\xE9&#x20AC;</r>\n", Written());
    EXPECT_EQ(Tree(), ReadBack());

    // Without a declaration the file is UTF-8, whatever the narrow code page.
    ASSERT_EQ(1, Parse(L"<r>\u00E9</r>"));
    // U+00E9 is the two bytes C3 A9 in UTF-8. The parse before this one declared ISO-8859-1, so a
    // writer that remembered that encoding would give the single byte E9 instead.
    EXPECT_EQ("<r>\xC3\xA9</r>\n", Written());
}

TEST_F(StandardWriter, ReadsAFileInItsDeclaredEncoding) {
    WriteFile(HostPath("in.xml"),
              "<?xml version='1.0' encoding='ISO-8859-1'?><r a='\xE9'>\xE9</r>");
    ASSERT_EQ(1, m_parser.ParseFile(L"C:\\in.xml"));
    EXPECT_EQ(L"<?xml version='1.0' encoding='ISO-8859-1'?>,r[a='\u00E9']{\"\u00E9\"}", Tree());
    // The second file has no declaration and goes through the same parser. If the encoding of the
    // first were kept, the bytes C3 A9 would read as two characters instead of one.
    WriteFile(HostPath("in.xml"), "<r a='\xC3\xA9'/>");
    ASSERT_EQ(1, m_parser.ParseFile(L"C:\\in.xml"));
    EXPECT_EQ(L"r[a='\u00E9']", Tree());
}

// A tree that cannot be written as XML that reads back the same: WriteFile returns 0 and
// leaves the file as it was.
// Element a under root, with one child object of type and text.
void AddLeafUnderA(COXParserElement& root, int type, const wchar_t* text) {
    COXParserElement* a = root.AddElement(L"a");
    // Placing the leaf inside a single valid element keeps the rules about the top level
    // satisfied, so they cannot be what makes the write fail.
    a->AddObject(new COXParserObject(a, type, text));
}

struct UnwritableCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each one gets
    // the root of a fresh parser and has to build the whole tree from it.
    void (*build)(COXParserElement& root);
};

const UnwritableCase kUnwritable[] = {
    {"no element",
     [](COXParserElement& root) { root.AddObject(new COXParserObject(&root, OBJ_COMMENT, L"c")); }},
    {"two elements",
     [](COXParserElement& root) {
         root.AddElement(L"a");
         root.AddElement(L"b");
     }},
    {"text outside the element",
     [](COXParserElement& root) {
         root.AddElement(L"a");
         root.AddObject(new COXParserObject(&root, OBJ_TEXT, L"x"));
     }},
    {"a name with a space", [](COXParserElement& root) { root.AddElement(L"a b"); }},
    {"an empty name", [](COXParserElement& root) { root.AddElement(L""); }},
    {"an attribute name starting with a digit",
     [](COXParserElement& root) { root.AddElement(L"a")->AddAttribute(L"1x", L"v"); }},
    {"two attributes of one name",
     [](COXParserElement& root) {
         COXParserElement* a = root.AddElement(L"a");
         a->AddAttribute(L"x", L"1");
         // One value is a string and the other a number: the clash is in the names alone, whatever
         // the values or their types.
         a->AddAttribute(L"x", 2);
     }},
    {"two attributes of one name among many",
     [](COXParserElement& root) {
         COXParserElement* a = root.AddElement(L"a");
         // Forty distinct names, x0 to x39, come before the second x7, which puts 33 attributes
         // between the positions of the pair (7 and 40). Comparing neighbours, or only the first
         // few names, would miss it.
         for (int i = 0; i < 40; ++i) {
             a->AddAttribute((L"x" + std::to_wstring(i)).c_str(), i);
         }
         a->AddAttribute(L"x7", L"again");
     }},
    {"a DOCTYPE that lost its internal subset",
     [](COXParserElement& root) {
         // The text has the closing bracket of a subset but no opening one, so written out it
         // would not read back as a DOCTYPE.
         root.AddObject(new COXParserObject(&root, OBJ_MARKUP, L"DOCTYPE r ]"));
         root.AddElement(L"r");
     }},
    {"markup holding '>'",
     [](COXParserElement& root) { AddLeafUnderA(root, OBJ_MARKUP, L"ELEMENT a>b"); }},
    {"a control character in a text",
     [](COXParserElement& root) { AddLeafUnderA(root, OBJ_TEXT, L"x\x01y"); }},
    {"U+FFFF in a value",
     [](COXParserElement& root) { root.AddElement(L"a")->AddAttribute(L"v", L"\uFFFF"); }},
    {"-- in a comment", [](COXParserElement& root) { AddLeafUnderA(root, OBJ_COMMENT, L"a--b"); }},
    {"a comment ending with -",
     [](COXParserElement& root) { AddLeafUnderA(root, OBJ_COMMENT, L"a-"); }},
    {"]]> in CDATA", [](COXParserElement& root) { AddLeafUnderA(root, OBJ_CDATA, L"x]]>y"); }},
    {"?> in a processing instruction",
     [](COXParserElement& root) { AddLeafUnderA(root, OBJ_PROCINST, L"pi x?>y"); }},
    {"a processing instruction without target",
     [](COXParserElement& root) { AddLeafUnderA(root, OBJ_PROCINST, L" x"); }},
    {"an encoding iconv does not know",
     [](COXParserElement& root) {
         // A processing instruction whose text starts with xml acts as the XML declaration, so the
         // name given here selects the encoding of the output.
         root.AddObject(
             new COXParserObject(&root, OBJ_PROCINST, L"xml version='1.0' encoding='no-such'"));
         root.AddElement(L"a");
     }},
    {"a character the encoding cannot hold in a comment",
     [](COXParserElement& root) {
         root.AddObject(
             new COXParserObject(&root, OBJ_PROCINST, L"xml version='1.0' encoding='US-ASCII'"));
         COXParserElement* a = root.AddElement(L"a");
         // In a text or a value this character would be written as &#xE9;, but references are not
         // recognized inside a comment, so there is no way left to write it in US-ASCII.
         a->AddObject(new COXParserObject(a, OBJ_COMMENT, L"\u00E9"));
     }},
};

// StandardWriter already derives from the googletest base through its fixture, so only the
// parameter interface is added. TestWithParam would bring in a second Test base.
class StandardUnwritable : public StandardWriter,
                           public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(StandardUnwritable, WriteFileFailsAndLeavesTheFile) {
    GetParam().build(*m_parser.Root());
    // The old content is put in place first, so a writer that truncated the file before finding
    // the fault in the tree would leave something other than "keep".
    WriteFile(HostPath("out.xml"), "keep");
    EXPECT_EQ(0, m_parser.WriteFile(L"C:\\out.xml")) << GetParam().what;
    EXPECT_EQ("keep", ReadFile(HostPath("out.xml"))) << GetParam().what;
}
INSTANTIATE_TEST_SUITE_P(Table, StandardUnwritable, ::testing::ValuesIn(kUnwritable));

// The mode is off, yet the name a.b is accepted and the 8 is quoted, so the function does not
// consult the setting. The caller's handle stays open after a call, as the further call on it
// shows.
TEST_F(StandardWriter, WritesStandardXmlToAnOpenFile) {
    m_parser.SetStandardXml(0);  // whatever the mode
    m_parser.Root()->AddElement(L"a.b")->AddAttribute(L"n", 8);
    HANDLE file = CreateFileW(L"C:\\open.xml", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(1, m_parser.WriteStandardXml(file));
    m_parser.Root()->AddElement(L"second");
    EXPECT_EQ(0, m_parser.WriteStandardXml(file));  // two top-level elements: nothing written
    EXPECT_EQ(0, m_parser.WriteStandardXml(nullptr));
    // The file was opened with share mode 0, so the handle is closed before the file is read. The
    // expected content is exactly the first write: the refused second call added nothing after it.
    CloseHandle(file);
    EXPECT_EQ("<a.b n=\"8\"/>\n", ReadFile(HostPath("open.xml")));
}

TEST_F(StandardWriter, TheDefaultWriterIsUnchanged) {
    // The fixture's SetUp switched the standard mode on. The default format differs visibly from
    // it: the number is written without quotes, lines end in CR LF, and the text gets a line of
    // its own with an indent, which standard mode would have to read back as content.
    m_parser.SetStandardXml(0);
    COXParserElement* a = m_parser.Root()->AddElement(L"a");
    a->AddAttribute(L"x", L"1");
    a->AddAttribute(L"y", 2);
    a->AddObject(new COXParserObject(a, OBJ_TEXT, L"hello"));
    EXPECT_EQ("<a x=\"1\" y=2>\r\n   hello\r\n</a>\r\n", Written());
}

}  // namespace
