// The UTF-8 entry: ParseUtf8 gives the result, tree and errors (codes, messages, lines and
// columns) that Parse gives on the same bytes widened by KX_A2W, for the base class, for
// standard XML mode and for derived parsers whose overridden steps must still be called.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/KXBaseCommonFun.h"
#include "markup/OXParserLimitsInternal.h"
#include "markup_parse_helpers.h"
#include "support/KxFailingAllocator.h"

namespace {

// What one parse gives: its result, the tree, every error, and what the parser logged.
struct Outcome {
    int result = -1;
    std::wstring tree;
    std::vector<ParseError> errors;
    std::vector<std::wstring> log;
};

void ExpectSame(const Outcome& wide, const Outcome& utf8) {
    EXPECT_EQ(wide.result, utf8.result);
    EXPECT_EQ(wide.tree, utf8.tree);
    EXPECT_EQ(wide.errors, utf8.errors);
    EXPECT_EQ(wide.log, utf8.log);
}

// The bytes as KX_A2W widens them: up to the first NUL.
std::wstring Widened(const std::string& bytes) {
    std::unique_ptr<wchar_t[]> wide(KXBaseCommonFun::KX_A2W(bytes.c_str()));
    return std::wstring(wide.get());
}

// Parses bytes with parser, through the wide path (KX_A2W and Parse) or through ParseUtf8 from
// a buffer of exactly their length, without a terminator after them.
template <class Parser>
Outcome ParseWith(Parser& parser, const std::string& bytes, bool utf8) {
    Outcome outcome;
    parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&outcome.errors));
    if (utf8) {
        std::unique_ptr<char[]> exact(new char[bytes.size() + 1]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        outcome.result = parser.ParseUtf8(exact.get(), bytes.size());
    } else {
        std::wstring text = Widened(bytes);
        outcome.result = parser.Parse(&text[0]);
    }
    outcome.tree = DumpChildren(parser.Root());
    return outcome;
}

// The bytes of a literal, NULs in it included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Documents with every construct, line ends of each kind, invalid bytes and 1 to 4 byte
// characters in names, values and texts, and errors at odd places. Each is also parsed cut
// after every byte, which ends it inside names, values, references, sequences and tags.
const std::vector<std::string>& Documents() {
    static const std::vector<std::string> documents = {
        "",
        " \r\n\t ",
        "<a/>",
        "<a></a>",
        "<a b=5 c='x' d=\"y z\"/>",
        "<a b = -5 c\t=\r\n'x'></a>",
        "<a b='x\r\ny'\r/><c d=\"1\r\r\n2\n\"/>",
        "<a b=1c=2 e=+7 f=-/>",
        "<a b=\"&amp;<'\" c='\"&lt;'/>",
        "<A>x</a><b/>text",
        "<a>=x 'y' \"z\"</a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n  <item id='1'>one</item>\r\n"
        "  <item id='2'/>\r\n</root>\r\n",
        "<a>text &amp; &lt;&gt;&apos;&quot; &AMP; &#233;&#x4E2D;&#X1F600; &unknown; &amp</a>",
        "<a>&#xD800; &#1114112; &#; &#x; &#12a; &bad name; &\xC3\xA9; &amp\xE4\xB8\xAD</a>",
        "<a>&lt</a><b>&#60</b>",
        "<a><![CDATA[x<y]]>\r\n]]></a><![CDATA[]]><![CDATA[\xE4\xB8\xAD\r]]>",
        "<!-- c\r\n -- \xC3\xA9 --><a><!----></a>",
        "<?pi \xF0\x9F\x98\x80\r\n?><a><?"
        "?></a>",
        "<!DOCTYPE d [<!ENTITY e 'v\xC3\xA9'><!ENTITY f \"\xE4\xB8\xAD x\">\r\n]>"
        "<d>&e;&f;&E;</d>",
        "<!DOCTYPE d SYSTEM \"x.dtd\"><!ELEMENT x (#PCDATA)><d/>",
        "<!DOCTYPE d [<!ENTITY x 'a'>] trailing><d>&x;</d>",
        "<!-x><!x><!>",
        "a\rb\r\n\rc\n\nd",
        "<a>\r\n\t\xE4\xB8\xAD\xE6\x96\x87\r\n</a>",
        "<\xC3\xA9l\xE4\xB8\xAD\xF0\x9F\x98\x80 \xC3\xA9='\xF0\x9F\x98\x80'>\xE4\xB8\xAD"
        "</\xC3\xA9l\xE4\xB8\xAD\xF0\x9F\x98\x80>",
        "<a b='\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82' c=\"\xD0\xBC\xD0\xB8\xD1\x80\"/>",
        // Values ending at each place of the blocks they are looked for in.
        "<a b='' cc=\"1'\" d='12\xC3\xA9' eee=\"123\r\n4\" f='1234\"567' g=\"12345678\"/>",
        "<a>\x80</a>",
        "<a b='\xC0\xAF'>\xC1\xBF</a>",
        "<a>\xED\xA0\x80\xED\xBF\xBF</a>",
        "<a>\xE4\xB8</a>",
        "<a>x\xF0\x9F\x98",
        "<a>\xF4\x90\x80\x80\xF5\xFF\xFE</a>",
        "<a\x80>",
        "<a\xC3\xA9\x80/>",
        "<a\xC2\xA0"
        "b='1'/>",
        "<a\xE3\x80\x80"
        "b='1'\xE2\x80\xA8/>",
        "<a\r\nb='1'\r\n/>",
        "<ab\xC3\xA9",
        "<a b='\xC3\xA9",
        "<a b=\"\xE4\xB8\xAD\r\n",
        "<a>\r\n\xE4\xB8\xAD</b>",
        "<a b=\xC3\xA9/>",
        "<a b=12\xC3\xA9/>",
        "<a b=99999999999/>",
        "</\xC3\xA9>",
        "</x><a/>",
        "<a>> x</a>",
        "<a>/> x</a>",
        "<a>--> x</a>",
        "<a>-x --x -- x</a>",
        "<a>/x</a>",
        "<a><!-- x",
        "<a><![CDATA[x",
        "<?pi",
        "<!DOCTYPE x [",
        "<!DOCTYPE x [<!ENTITY y 'z'>]",
        "<!markup",
        "<a/><",
        "<a/></",
        "<a b>",
        "<a b=>",
        "<a b='1'c>",
        "<>",
        "< a >x</ a >",
        "<a><b></a>",
        "<a>\r\n<b>\r\n</a>",
        "<a></a ",
        "<a></a b>",
        "<a></\r\n>",
        "<a/b>",
        "<a b='1'/ >",
        std::string("<a>x\0<b/></a>", 13),
        std::string("\0<a/>", 5),
        // A NUL among the first blocks of a long text of one- to three-byte characters, and one
        // in the bytes after its last block.
        Bytes("<a b='\xC3\xA9t\xC3\xA9'>the quick brown fox \xCE\xBA\xCF\x8C\xCF\x83"
              "\xCE\xBC\xCE\xBF\xCF\x82 \xE4\xB8\xAD\xE6\x96\x87 jumps over the lazy "
              "dog \xD0\xBC\xD0\xB8\xD1\x80 \xE2\x82\xAC\0</a><b c='\xC3\xA9'>"
              "words \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82 and more</b>"
              "<c>more words after the end</c><c>and more words after those</c>"
              "<c>\xE4\xB8\xAD\xE6\x96\x87 still</c>"),
        Bytes("<a>the quick brown fox jumps over the lazy dog; \xCE\xBA\xCF\x8C\xCF\x83"
              "\xCE\xBC\xCE\xBF\xCF\x82 \xE4\xB8\xAD \xD0\xBC\xD0\xB8\xD1\x80 and "
              "the rest of the text runs on</a><b>x\xC3\0y</b>"),
        "<a>\xEF\xBB\xBF\xEF\xBF\xBD\xEF\xBF\xBE</a>",
        // Steps back over a line end right after a construct began, on the line before.
        "<a/>  <\r\nb/> \xC3\xA9<\r\n/a><!\r\n-->",
        "<a>x</a> \t<\rc d='1'\r>\r\n<\r\n/c>",
        "<a/>-\r\n-><b/>/\r\n>",
        // White space beyond ASCII between constructs and around texts.
        "<a>\xE3\x80\x80<b/>\xE3\x80\x80x\xC2\xA0\xE2\x80\xA8</a>\xE3\x80\x80",
        "<a b='<>' c=\"'>'\"><b\r\n/></a>",
        "<a b='x\xE4\xB8\xAD>y'>z</a><c d=\"\xC3\xA9\r\n>\"/>",
        "<!DOCTYPE d [<!ENTITY e x>]>\xC3\xA9<d>&e;</d> <e/>",
        "<!DOCTYPE d [<!ENTITY e \xE4\xB8\xAD>]>\r\n<d>&e;</d>",
        // End tags that name their element straight after "</" and those that only nearly do.
        "<a><bc>x</bc></a><d></d>",
        "<a><bc>x</bc ></a>\t</a\t>",
        "<ab><a></ab></a></ab>",
        "<a><ab></a></ab></a>",
        "<Ab>x</aB><c>y</C>",
        "<a:b-c.d_e><f1>x</f1></a:b-c.d_e>",
        "<-a>x</-a><--b>y</--b><-- >z</-->",
        "<a>x</a\r\n><b>y</b\n>",
        "<a><b></b></a></a>",
        "<a>x</a>>",
        "<\xC3\xA9><\xE4\xB8\xAD>x</\xE4\xB8\xAD></\xC3\xA9>",
        "<a>x</a\xC3\xA9><a\xC3\xA9>y</a>",
        // Names of four characters and more, compared in blocks: differing in each block.
        "<abcd>x</abcd><abcde>y</abcdf></abcde><bbcde>z</abcde></bbcde>",
        "<abcdefgh><abcdefghi>x</abcdefgh></abcdefghi></abcdefgh>",
        "<abcdefghijklm>x</abcdefghijklM></abcdefghijklm><Abcd>y</abcd>",
        "<abcdefghi>x</abcdXfghi></abcdefghi ><abcdefghi>y</abcdefgh>",
        // Start tags closed straight after their name, and nearly so.
        "<a><b></b><c/><d >x</d><e\r\n>y</e><f\t/><g\xC3\xA9>z</g\xC3\xA9></a>",
    };
    return documents;
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out;
}

// Calls check with each document, whole and cut after every byte, until one check fails.
template <class Check>
void ForAllCuts(Check check) {
    for (const std::string& document : Documents()) {
        for (size_t cut = 0; cut <= document.size(); ++cut) {
            const std::string bytes = document.substr(0, cut);
            SCOPED_TRACE(Printable(bytes));
            check(bytes);
            if (::testing::Test::HasFailure()) {
                return;  // one document's report is enough
            }
        }
    }
}

// Each document, whole and cut after every byte, through both paths of one parser class, with
// the parser set up by configure.
template <class Parser, class Configure>
void CompareAllCuts(Configure configure) {
    ForAllCuts([&configure](const std::string& bytes) {
        Parser wideParser;
        Parser utf8Parser;
        configure(wideParser);
        configure(utf8Parser);
        ExpectSame(ParseWith(wideParser, bytes, false), ParseWith(utf8Parser, bytes, true));
    });
}

class MarkupUtf8Test : public KxTestEnv {};

TEST_F(MarkupUtf8Test, BaseParserGivesTheWidePathsTreeAndErrors) {
    CompareAllCuts<COXParser>([](COXParser&) {});
}

// A text longer in bytes than a parse reads is read widened, and refused only when its
// characters are too many too.
TEST_F(MarkupUtf8Test, LengthLimitCountsCharacters) {
    struct Restore {
        ~Restore() { OXSetMaxParseText(0); }
    } restore;
    OXSetMaxParseText(4);
    for (const std::string bytes : {"\xE4\xB8\xAD\xE4\xB8\xAD", "\xE4\xB8\xAD<a/>", "ab"}) {
        SCOPED_TRACE(Printable(bytes));
        COXParser wideParser;
        COXParser utf8Parser;
        ExpectSame(ParseWith(wideParser, bytes, false), ParseWith(utf8Parser, bytes, true));
    }
}

TEST_F(MarkupUtf8Test, BaseParserAgreesInEitherLetterCaseMode) {
    CompareAllCuts<COXParser>([](COXParser& parser) { parser.SetCaseSensitive(0); });
}

TEST_F(MarkupUtf8Test, StandardXmlModeGivesTheWidePathsTreeAndErrors) {
    CompareAllCuts<COXParser>([](COXParser& parser) { parser.SetStandardXml(1); });
}

// A derived parser that changes nothing still takes the path of a derived parser.
class PlainDerived : public COXParser {};

TEST_F(MarkupUtf8Test, DerivedParserGivesTheWidePathsTreeAndErrors) {
    CompareAllCuts<PlainDerived>([](PlainDerived&) {});
}

// The base class reads the usual forms of tags straight, a derived parser through its steps:
// both give the same result, tree and errors at the same positions.
TEST_F(MarkupUtf8Test, BaseParserReadsAsADerivedOneThatChangesNothing) {
    for (const bool caseSensitive : {false, true}) {
        ForAllCuts([caseSensitive](const std::string& bytes) {
            COXParser base;
            PlainDerived derived;
            base.SetCaseSensitive(caseSensitive);
            derived.SetCaseSensitive(caseSensitive);
            ExpectSame(ParseWith(derived, bytes, false), ParseWith(base, bytes, false));
        });
    }
}

// A derived parser that runs its reading steps itself, outside a parse.
class StepsOutsideAParse : public COXParser {
public:
    int endTags = 0;
    int ParseEndTag(COXParserElement* element, COXQuickString& name) override {
        ++endTags;
        return COXParser::ParseEndTag(element, name);
    }
    int Read(wchar_t* text) {
        m_pBuffer = text;
        m_pCurrent = text;
        m_nLine = 1;
        m_nColumn = 1;
        return ParseElement(Root(), 0);
    }
};

TEST_F(MarkupUtf8Test, DerivedStepsRunOutsideAParseCallTheirOverrides) {
    StepsOutsideAParse parser;
    std::wstring text = L"<a><b>x</b></a>";
    EXPECT_EQ(1, parser.Read(&text[0]));
    EXPECT_EQ(2, parser.endTags);
    EXPECT_EQ(L"a{b{\"x\"}}", DumpChildren(parser.Root()));
}

// Entities declared in one text stay known for later parses through either entry.
TEST_F(MarkupUtf8Test, DeclaredEntitiesStayKnownAcrossEntries) {
    COXParser parser;
    std::vector<ParseError> errors;
    parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&errors));
    const std::string declare = "<!DOCTYPE d [<!ENTITY e \xC3\xA9t\xC3\xA9 >]><d/>";
    ASSERT_EQ(1, parser.ParseUtf8(declare.data(), declare.size()));
    const std::string use = "<d>&e;</d>";
    ASSERT_EQ(1, parser.ParseUtf8(use.data(), use.size()));
    EXPECT_EQ(L"d{\"\u00e9t\u00e9\"}", DumpChildren(parser.Root()));
    std::wstring wide = L"<d>&E;</d>";
    ASSERT_EQ(1, parser.Parse(&wide[0]));
    EXPECT_EQ(L"d{\"\u00e9t\u00e9\"}", DumpChildren(parser.Root()));
    EXPECT_TRUE(errors.empty());
}

// Columns count characters, whatever their number of bytes; an ill-formed sequence counts as
// the U+FFFD characters it becomes.
TEST_F(MarkupUtf8Test, ColumnsCountCharacters) {
    const struct {
        std::string bytes;
        ParseError error;
    } cases[] = {
        {"<\xC3\xA4>", {107, L"Missing end tag '\u00e4'.", 1, 4}},
        {"<a>\xE4\xB8\xAD\xF0\x9F\x98\x80", {107, L"Missing end tag 'a'.", 1, 6}},
        {"\r\n<\xE4\xB8\xAD\xC3\xA9>", {107, L"Missing end tag '\u4e2d\u00e9'.", 2, 4}},
        {"<a\xE4\xB8>", {105, L"Illegal character (\ufffd) encountered while parsing name.", 1, 4}},
        {"<a>\xE4\xB8\xE4\xB8", {107, L"Missing end tag 'a'.", 1, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Printable(c.bytes));
        COXParser parser;
        std::vector<ParseError> errors;
        parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&errors));
        EXPECT_EQ(0, parser.ParseUtf8(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(std::vector<ParseError>{c.error}, errors);
    }
}

TEST_F(MarkupUtf8Test, NulEndsTheTextAndNullTextKeepsTheTree) {
    COXParser parser;
    ASSERT_EQ(1, parser.ParseUtf8("<keep/>", 7));
    EXPECT_EQ(0, parser.ParseUtf8(nullptr, 5));
    EXPECT_EQ(L"keep", DumpChildren(parser.Root()));
    // The length may reach past the NUL: the text ends there.
    ASSERT_EQ(1, parser.ParseUtf8("<a/>\0<b>", 8));
    EXPECT_EQ(L"a", DumpChildren(parser.Root()));
    // A length of 0 is an empty text.
    ASSERT_EQ(1, parser.ParseUtf8("<b/>", 0));
    EXPECT_EQ(L"", DumpChildren(parser.Root()));
}

// A length is a bound, not a promise that so many bytes can be read: a text whose NUL lies
// just before an unreadable page parses with a length far beyond it as the same bytes on the
// heap do, whatever the text's last block holds (characters cut included).
TEST_F(MarkupUtf8Test, NothingPastTheNulIsRead) {
    const long page = sysconf(_SC_PAGESIZE);
    void* const pages =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pages);
    ASSERT_EQ(0, mprotect(static_cast<char*>(pages) + page, page, PROT_NONE));
    char* const pageEnd = static_cast<char*>(pages) + page;
    std::string body = "<a>";
    for (int i = 0; i < 40; ++i) {
        body += "text \xC3\xA9\xE4\xB8\x80 ";
    }
    for (size_t tail = 0; tail < 130; ++tail) {
        std::string bytes = body.substr(0, body.size() - tail) + "</a>";
        bytes.push_back('\0');
        char* const start = pageEnd - bytes.size();
        std::memcpy(start, bytes.data(), bytes.size());
        COXParser onHeap;
        COXParser atPageEnd;
        SCOPED_TRACE(tail);
        ASSERT_EQ(onHeap.ParseUtf8(bytes.data(), bytes.size()),
                  atPageEnd.ParseUtf8(start, bytes.size() + 4096));
        EXPECT_EQ(DumpChildren(onHeap.Root()), DumpChildren(atPageEnd.Root()));
    }
    munmap(pages, 2 * page);
}

// ---- derived parsers: every overridden step is still called, seeing what it sees on the wide
// path (its reader state and arguments), whichever entry parses.
class OverridingParser : public COXParser {
public:
    explicit OverridingParser(const char* step) : m_Step(step) {}

    std::vector<std::wstring> m_Log;

    COXParserObject* ParseProcessingInstruction(COXParserElement* parent) override {
        Log("ParseProcessingInstruction");
        return COXParser::ParseProcessingInstruction(parent);
    }
    COXParserObject* ParseMarkup(COXParserElement* parent) override {
        Log("ParseMarkup");
        return COXParser::ParseMarkup(parent);
    }
    // Reads the comment itself with the character reader's steps.
    COXParserObject* ParseComment(COXParserElement* parent) override {
        if (!Is("ParseComment")) {
            return COXParser::ParseComment(parent);
        }
        Log("ParseComment");
        std::wstring text;
        SAVEPOS start;
        SaveBufferPos(start);
        for (wchar_t c = GetNextChar(1, 1); c != m_chEOB; c = GetNextChar(1, 1)) {
            if (c == m_chTagClose && text.size() >= 2 &&
                text.compare(text.size() - 2, 2, L"--") == 0) {
                text.resize(text.size() - 2);
                return new COXParserObject(parent, OBJ_COMMENT, text.c_str());
            }
            text.push_back(c);
        }
        RestoreBufferPos(start);
        return nullptr;
    }
    // Reads a text run itself, one token and one character at a time.
    COXParserObject* ParseText(COXParserElement* parent) override {
        if (!Is("ParseText")) {
            return COXParser::ParseText(parent);
        }
        Log("ParseText");
        std::wstring text;
        for (;;) {
            const wchar_t c = GetNextChar(1, 0);
            if (c == m_chEOB) {
                break;
            }
            if (c == m_chTagOpen) {
                UngetChar(1);
                break;
            }
            text.push_back(c);
        }
        return new COXParserObject(parent, OBJ_TEXT, (L"[" + text + L"]").c_str());
    }
    // Reads the tag's name with GetToken and GetNameToken.
    COXParserElement* ParseStartTag(COXParserElement* parent, int& isEmpty) override {
        if (!Is("ParseStartTag")) {
            return COXParser::ParseStartTag(parent, isEmpty);
        }
        Log("ParseStartTag");
        COXToken token;
        COXQuickString name;
        if (!GetToken(token, 1) || token.GetType() != TT_TEXT || !GetNameToken(name)) {
            return nullptr;
        }
        auto* element = new COXParserElement(parent, name);
        if (!ParseAttributes(element)) {
            delete element;
            return nullptr;
        }
        isEmpty = m_Token.GetType() == TT_EMPTY_TAG_CLOSE;
        return element;
    }
    int IsEndTagMissing(const wchar_t* elementName, const wchar_t* tagName, int) override {
        Log("IsEndTagMissing", elementName, tagName);
        return Is("IsEndTagMissing") && std::wcscmp(elementName, L"p") == 0;
    }
    int IgnoreStartTag(COXParserElement* element, int isEmpty) override {
        Log("IgnoreStartTag", element->GetName());
        return Is("IgnoreStartTag") && std::wcscmp(element->GetName(), L"skip") == 0 && isEmpty;
    }
    int IgnoreEndTag(const wchar_t* tagName) override {
        Log("IgnoreEndTag", tagName);
        return Is("IgnoreEndTag") && std::wcscmp(tagName, L"skip") == 0;
    }
    void AddObjectToElement(COXParserElement* parent, COXParserObject* object) override {
        Log("AddObjectToElement", object != nullptr ? object->GetText() : L"-");
        if (Is("AddObjectToElement") && object != nullptr && object->GetType() == OBJ_COMMENT) {
            delete object;
            return;
        }
        COXParser::AddObjectToElement(parent, object);
    }
    // Reads number attributes itself with GetNumberToken, and quoted ones with GetStringToken.
    int ParseAttributes(COXParserElement* element) override {
        if (!Is("ParseAttributes")) {
            return COXParser::ParseAttributes(element);
        }
        Log("ParseAttributes", element->GetName());
        for (;;) {
            if (!GetToken(m_Token, 1)) {
                return 0;
            }
            if (m_Token.GetType() != TT_TEXT) {
                return 1;
            }
            COXQuickString name;
            COXToken token;
            if (!GetNameToken(name) || !RemoveWhiteSpace() || !GetToken(token, 0) ||
                token.GetType() != TT_EQUALS || !GetToken(token, 0)) {
                return 0;
            }
            auto* attribute = new COXAttribute;
            attribute->SetText(name);
            if (token.GetType() == TT_TEXT) {
                int value = 0;
                if (!GetNumberToken(value)) {
                    delete attribute;
                    return 0;
                }
                attribute->SetValue(value + 1000);
            } else {
                COXQuickString value;
                if (!GetStringToken(value, token.GetType() == TT_DOUBLE_QUOTE ? L'"' : L'\'')) {
                    delete attribute;
                    return 0;
                }
                attribute->SetValue((L"{" + std::wstring(value) + L"}").c_str());
            }
            element->AddAttribute(attribute);
        }
    }
    int ParseElement(COXParserElement* element, int depth) override {
        Log("ParseElement", element->GetName());
        return COXParser::ParseElement(element, depth);
    }
    int ParseEndTag(COXParserElement* element, COXQuickString& name) override {
        Log("ParseEndTag", element->GetName());
        return COXParser::ParseEndTag(element, name);
    }
    const wchar_t* GetLiteralString(const wchar_t* entity) override {
        Log("GetLiteralString", entity);
        if (Is("GetLiteralString") && std::wcscmp(entity, L"nbsp") == 0) {
            return L"\u00a0";
        }
        return COXParser::GetLiteralString(entity);
    }
    int Initialize() override {
        Log("Initialize");
        return COXParser::Initialize();
    }
    int Cleanup() override {
        Log("Cleanup");
        return COXParser::Cleanup();
    }
    void Clear() override {
        Log("Clear");
        COXParser::Clear();
    }

protected:
    int DefErrorHandler(unsigned int code, const wchar_t* message, int line, int column,
                        unsigned long data) override {
        Log("DefErrorHandler", message);
        return COXParser::DefErrorHandler(code, message, line, column, data);
    }

private:
    bool Is(const char* step) const { return std::strcmp(step, m_Step) == 0; }
    // Logs a call of the step under test with the reader's position and the character there.
    void Log(const char* step, const wchar_t* first = nullptr, const wchar_t* second = nullptr) {
        if (!Is(step)) {
            return;
        }
        std::wstring entry = std::to_wstring(m_nLine) + L":" + std::to_wstring(m_nColumn);
        if (m_pCurrent != nullptr) {
            entry += L" at '" + std::wstring(1, *m_pCurrent) + L"'";
        }
        for (const wchar_t* argument : {first, second}) {
            entry += L" " + std::wstring(argument != nullptr ? argument : L"(null)");
        }
        m_Log.push_back(entry);
    }

    const char* m_Step;
};

struct OverrideCase {
    const char* step;
    std::string document;
};

std::ostream& operator<<(std::ostream& out, const OverrideCase& c) {
    return out << c.step;
}

class MarkupUtf8Overrides : public KxTestEnv, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(MarkupUtf8Overrides, OverrideIsCalledAsOnTheWidePath) {
    const OverrideCase& c = GetParam();
    const bool defaultHandler = std::strcmp(c.step, "DefErrorHandler") == 0;
    for (size_t cut = 0; cut <= c.document.size(); ++cut) {
        const std::string bytes = c.document.substr(0, cut);
        SCOPED_TRACE(Printable(bytes));
        Outcome outcomes[2];
        for (const bool utf8 : {false, true}) {
            OverridingParser parser(c.step);
            Outcome& outcome = outcomes[utf8];
            outcome = ParseWith(parser, bytes, utf8);
            if (defaultHandler) {
                // Without a callback, every error goes to the overridden handler.
                parser.SetErrorRptFunction(nullptr, 0);
                parser.m_Log.clear();
                std::wstring wide = Widened(bytes);
                outcome.result =
                    utf8 ? parser.ParseUtf8(bytes.data(), bytes.size()) : parser.Parse(&wide[0]);
                outcome.tree = DumpChildren(parser.Root());
            }
            outcome.log = parser.m_Log;
        }
        ExpectSame(outcomes[0], outcomes[1]);
        if (cut == c.document.size()) {
            EXPECT_FALSE(outcomes[1].log.empty()) << "the override was not called";
        }
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, MarkupUtf8Overrides,
    ::testing::Values(
        OverrideCase{"ParseProcessingInstruction", "<?pi \xC3\xA9?><a><?x y?></a>"},
        OverrideCase{"ParseMarkup", "<!DOCTYPE \xE4\xB8\xAD><a><![CDATA[\xC3\xA9]]></a>"},
        OverrideCase{"ParseComment", "<a><!-- \xC3\xA9\r\n- -\xE4\xB8\xAD --></a><!-- x"},
        OverrideCase{"ParseText", "<a>\xC3\xA9 &amp;\r\n\xF0\x9F\x98\x80</a>tail\xE4\xB8\xAD"},
        OverrideCase{"ParseStartTag", "<\xC3\xA9 b='1'>x</\xC3\xA9><c/><d e=2>"},
        OverrideCase{"IsEndTagMissing", "<p>one<p>two\xC3\xA9</p></p><q>"},
        OverrideCase{"IgnoreStartTag", "<a><skip/>\xC3\xA9<skip>x</skip></a>"},
        OverrideCase{"IgnoreEndTag", "<a>\xC3\xA9</skip></a></skip>"},
        OverrideCase{"AddObjectToElement", "<a><!-- \xC3\xA9 -->x<b/></a>"},
        OverrideCase{"ParseAttributes", "<a b = 12 c='\xC3\xA9\r\nx' d=\"\xE4\xB8\xAD\"/><e f=>"},
        OverrideCase{"ParseAttributes", "<a><b></b><c/><d\r\n>\xC3\xA9</d></a><e>"},
        OverrideCase{"ParseElement", "<a><b>\xC3\xA9</b></a><c>"},
        OverrideCase{"ParseEndTag", "<\xC3\xA9></\xC3\xA9 ></x>"},
        OverrideCase{"ParseEndTag", "<a><b>x</b></a>"},
        OverrideCase{"IgnoreEndTag", "<skip><a>x</a></skip>"},
        OverrideCase{"IsEndTagMissing", "<p><b>x</b></p>"},
        OverrideCase{"GetLiteralString", "<a>&nbsp;&amp;&#233;&\xC3\xA9;&x</a>"},
        OverrideCase{"Initialize", "<a>\xC3\xA9</a>"}, OverrideCase{"Cleanup", "<a>\xC3\xA9</a>"},
        OverrideCase{"Clear", "<a>\xC3\xA9</a>"},
        OverrideCase{"DefErrorHandler", "</x><a>\xC3\xA9</b>\r\n<c d>"}));

}  // namespace
