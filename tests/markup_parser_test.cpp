// The element grammar: start tags, attributes, end tags, the element loop, the leniency hooks,
// the parse sequence and the nesting limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

#include "markup_parse_helpers.h"

namespace {

class ElementGrammar : public ParseTable {};

TEST_P(ElementGrammar, Parses) {
    Check();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementGrammar,
    ::testing::Values(
        ParseCase{L"", 1, L"", {}}, ParseCase{L" \r\n\t ", 1, L"", {}},
        ParseCase{L"<a/>", 1, L"a", {}}, ParseCase{L"<a></a>", 1, L"a", {}},
        ParseCase{L"<A>x</a>", 1, L"A{\"x\"}", {}}, ParseCase{L"< a >x</ a >", 1, L"a{\"x\"}", {}},
        ParseCase{L"<a>x</a><b/>text", 1, L"a{\"x\"},b,\"text\"", {}},
        ParseCase{L"<a><b><c/></b>t</a>", 1, L"a{b{c},\"t\"}", {}},
        ParseCase{L"<a b=5 c='x' d=\"y z\"/>", 1, L"a[b=5,c='x',d='y z']", {}},
        ParseCase{L"<a b = -5 c\t=\r\n'x'></a>", 1, L"a[b=-5,c='x']", {}},
        ParseCase{L"<a b=1 b=2/>", 1, L"a[b=1,b=2]", {}},
        ParseCase{L"<a b='x\r\ny'/>", 1, L"a[b='x\ny']", {}},
        ParseCase{L"<a b=\"&amp;<'\"/>", 1, L"a[b='&amp;<'']", {}},
        ParseCase{L"<a b=1c=2/>", 1, L"a[b=1,c=2]", {}},
        ParseCase{L"<a>=x</a>", 1, L"a{\"=x\"}", {}},
        ParseCase{L"<a>'x' \"y\"</a>", 1, L"a{\"'x' \"y\"\"}", {}},
        ParseCase{L"<a/><", 1, L"a", {}},
        ParseCase{
            L"<a/></", 0, L"a", {{104, L"Unexpected end of buffer while parsing endtag.", 1, 7}}},
        ParseCase{L"</x><a/>", 1, L"a", {{201, L"Unexpected end tag 'x'.", 1, 5}}},
        ParseCase{L"<a>", 0, L"", {{107, L"Missing end tag 'a'.", 1, 4}}},
        ParseCase{L"<a ", 0, L"", {}},
        ParseCase{L"<a", 0, L"", {{102, L"Unexpected end of buffer while name.", 1, 3}}},
        ParseCase{L"<b/><a><b></a>",
                  0,
                  L"b",
                  {{107, L"Expecting end tag 'b'. Found end tag 'a' instead.", 1, 15}}},
        ParseCase{L"<a>\r\n<b>\r\n</a>",
                  0,
                  L"",
                  {{107, L"Expecting end tag 'b'. Found end tag 'a' instead.", 3, 4}}},
        ParseCase{L"<a b>",
                  0,
                  L"",
                  {{106, L"Unexpected token while parsing attribute (element a, name b).", 1, 6}}},
        ParseCase{
            L"<a b=12px/>",
            0,
            L"",
            {{106, L"Unexpected token while parsing attribute (element a, name px).", 1, 12}}},
        ParseCase{L"<a b=>",
                  0,
                  L"",
                  {{106, L"Unexpected token while parsing attribute (element a, name b).", 1, 7}}},
        ParseCase{
            L"<a b=", 0, L"", {{104, L"Error while parsing attribute (element a, name b).", 1, 6}}},
        ParseCase{L"<a b", 0, L"", {{102, L"Unexpected end of buffer while name.", 1, 5}}},
        ParseCase{
            L"<a b='x", 0, L"", {{102, L"Unexpected end of buffer while parsing string.", 1, 8}}},
        ParseCase{
            L"<a b=12", 0, L"", {{102, L"Unexpected end of buffer while parsing integer.", 1, 8}}},
        ParseCase{L"<a b='1'", 0, L"", {}},
        ParseCase{L"<a b='1'/", 0, L"", {{102, L"Unexpected end of buffer.", 1, 10}}},
        ParseCase{
            L"<a b='1'=", 0, L"", {{110, L"Closing bracket for start tag 'a' not found.", 1, 10}}},
        ParseCase{L"<a>> x</a>", 0, L"", {{106, L"Unexpected token.", 1, 5}}},
        ParseCase{L"<a>/></a>", 0, L"", {{106, L"Unexpected token.", 1, 6}}},
        ParseCase{L"<a>--></a>", 0, L"", {{106, L"Unexpected token.", 1, 7}}},
        ParseCase{L"<>", 0, L"", {{106, L"Expecting tag name - none found.", 1, 3}}},
        ParseCase{L"<a.b/>",
                  0,
                  L"",
                  {{105, L"Illegal character (.) encountered while parsing name.", 1, 4}}},
        ParseCase{
            L"<a></a x>", 0, L"", {{104, L"Missing end bracket while parsing end tag 'a'.", 1, 8}}},
        ParseCase{L"<a></>", 0, L"", {{106, L"Missing end tag name.", 1, 7}}},
        ParseCase{
            L"<a></", 0, L"", {{104, L"Unexpected end of buffer while parsing endtag.", 1, 6}}}));

using ParserBasics = ParserFixture;

// A quoted value is looked for in blocks of characters: values of every length, starting at every
// place of a block, end at their quote, go on over the other quote, fold their line ends, and
// fail where the text ends inside them, as a reading one character at a time does.
TEST_F(ParserBasics, QuotedValuesEndAtTheirQuoteFromEveryPlaceOfABlock) {
    const std::wstring letters = L"abcdefghijklmnopq";
    for (size_t shift = 0; shift < 8; ++shift) {
        const std::wstring name(1 + shift, L'n');  // moves the value's start along the blocks
        for (size_t length = 0; length < letters.size(); ++length) {
            const std::wstring plain = letters.substr(0, length);
            for (const wchar_t quote : {L'"', L'\''}) {
                const std::wstring other(1, quote == L'"' ? L'\'' : L'"');
                const struct {
                    std::wstring written;
                    std::wstring read;
                } pieces[] = {
                    {L"", L""}, {other, other}, {L"\r\n", L"\n"}, {L"\r", L"\n"}, {L"\n", L"\n"}};
                for (const auto& piece : pieces) {
                    for (size_t at = 0; at <= length; ++at) {
                        const std::wstring before = plain.substr(0, at);
                        const std::wstring after = plain.substr(at);
                        const std::wstring text = L"<a " + name + L'=' + quote + before +
                                                  piece.written + after + quote + L"/>";
                        SCOPED_TRACE(::testing::PrintToString(text));
                        EXPECT_EQ(1, Parse(text.c_str()));
                        EXPECT_EQ(L"a[" + name + L"='" + before + piece.read + after + L"']",
                                  Tree());
                        EXPECT_TRUE(m_errors.empty());
                    }
                }
                const std::wstring cut = L"<a " + name + L'=' + quote + plain;
                SCOPED_TRACE(::testing::PrintToString(cut));
                EXPECT_EQ(0, Parse(cut.c_str()));
                const std::vector<ParseError> ended = {
                    {102, L"Unexpected end of buffer while parsing string.", 1,
                     static_cast<int>(cut.size()) + 1}};
                EXPECT_EQ(ended, m_errors);
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_F(ParserBasics, EmptyUntilSomethingIsParsed) {
    EXPECT_EQ(1, m_parser.IsEmpty());
    EXPECT_EQ(1, Parse(L"<a/>"));
    EXPECT_EQ(0, m_parser.IsEmpty());
    EXPECT_STREQ(L"[Root]", m_parser.Root()->GetName());
    m_parser.Clear();
    EXPECT_EQ(1, m_parser.IsEmpty());
}

TEST_F(ParserBasics, NullTextKeepsThePreviousTree) {
    ASSERT_EQ(1, Parse(L"<a><b/></a>"));
    COXParserElement* root = m_parser.Root();
    EXPECT_EQ(0, m_parser.Parse(nullptr));
    EXPECT_EQ(0, m_parser.Parse_C(nullptr));
    EXPECT_EQ(root, m_parser.Root());
    EXPECT_EQ(L"a{b}", Tree());
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(ParserBasics, ParseAndParseCopyBuildTheSameTree) {
    std::wstring text = L"<r x='1'><!-- c --><?p q?>t &amp; u<e/></r>";
    ASSERT_EQ(1, m_parser.Parse(&text[0]));
    const std::wstring inPlace = Tree();
    ASSERT_EQ(1, Parse(text.c_str()));
    EXPECT_EQ(inPlace, Tree());
    EXPECT_EQ(L"r[x='1']{<!-- c -->,<?p q?>,\"t & u\",e}", inPlace);
}

TEST_F(ParserBasics, FailedParseKeepsWhatWasAttachedBeforeTheFailure) {
    EXPECT_EQ(0, Parse(L"<a/>text<b><c></b>"));
    EXPECT_EQ(L"a,\"text\"", Tree());
}

TEST_F(ParserBasics, ANewParseReplacesTheTree) {
    ASSERT_EQ(1, Parse(L"<a/>"));
    ASSERT_EQ(1, Parse(L"<b/>"));
    EXPECT_EQ(L"b", Tree());
}

// Reaches the protected texts of any node, as a derived class may reach its own.
struct NodeTexts : COXParserObject {
    static COXQuickString& Text(COXParserObject& node) { return node.*(&NodeTexts::m_Text); }
};

// The texts of parsed nodes can be changed, grown, cut and taken out like any other, and what
// was taken out stays valid once the tree is gone.
TEST_F(ParserBasics, TextsOfParsedNodesBehaveAsAnyOther) {
    ASSERT_EQ(1, Parse(L"<r a='one' b=\"two\">text<e/>more</r>"));
    auto* r = static_cast<COXParserElement*>(m_parser.Root()->Object(0));
    COXQuickString& name = NodeTexts::Text(*r);
    EXPECT_EQ(1, name.AppendString(L"oot"));
    EXPECT_EQ(1, name.AppendChar(L'!'));
    COXAttribute* a = r->Attribute(0);
    EXPECT_EQ(1, NodeTexts::Text(*a).TrimLeft());
    a->SetValue(L"a much longer value than before");
    r->Attribute(1)->SetValue(7);
    COXQuickString& text = NodeTexts::Text(*r->Object(0));
    EXPECT_EQ(1, text.SetBufferSize(2));
    EXPECT_EQ(1, NodeTexts::Text(*r->Object(2)).SetString(L"changed"));
    EXPECT_EQ(L"root![a='a much longer value than before',b=7]{\"te\",e,\"changed\"}", Tree());

    COXQuickString taken(std::move(NodeTexts::Text(*r->Object(1))));
    COXQuickString assigned;
    assigned = std::move(NodeTexts::Text(*r->Attribute(0)));
    EXPECT_EQ(1, Parse(L"<other/>"));
    m_parser.Clear();
    EXPECT_STREQ(L"e", taken.GetString());
    EXPECT_STREQ(L"a", assigned.GetString());
}

// A derived parser that parses again from a place inside the text it holds.
class ReparsingParser : public COXParser {
public:
    int ParseAgainFrom(int offset) { return Parse(const_cast<wchar_t*>(m_pBuffer) + offset); }
};

TEST(ParserCopies, ParsingAPartOfTheLastCopyKeepsTheCopy) {
    ReparsingParser parser;
    ASSERT_EQ(1, parser.Parse_C(L"<a/><b x='1'/>"));
    ASSERT_EQ(1, parser.ParseAgainFrom(4));
    EXPECT_EQ(L"b[x='1']", DumpChildren(parser.Root()));
}

// A parser that shows where its reading stands between calls.
class PositionParser : public COXParser {
public:
    std::wstring Position() const {
        return std::wstring(m_pBuffer != nullptr ? L"text" : L"no text") +
               (m_pCurrent != nullptr ? L" read" : L"") + L" " + std::to_wstring(m_nLine) + L":" +
               std::to_wstring(m_nColumn);
    }
};

using ReadPosition = ParserFixtureOf<PositionParser>;

// A copy made by Parse_C stays attached after the parse; a text that goes away with the call
// (ParseUtf8, ParseFile) leaves none, only the line and column where reading ended. A file that
// cannot be read reports no position and keeps the one there was; Clear forgets everything.
TEST_F(ReadPosition, EachEntryLeavesThePositionItsTextAllows) {
    WriteFile(HostPath("doc.xml"), "<a>\r\nx</a>");
    ASSERT_EQ(1, Parse(L"<a>\r\nx</a>"));
    EXPECT_EQ(L"text read 2:5", m_parser.Position());
    ASSERT_EQ(1, m_parser.ParseUtf8("<b/>", 4));
    EXPECT_EQ(L"no text 1:5", m_parser.Position());
    ASSERT_EQ(1, m_parser.ParseFile(L"C:\\doc.xml"));
    EXPECT_EQ(L"no text 2:5", m_parser.Position());
    EXPECT_EQ(0, m_parser.ParseFile(L"C:\\missing.xml"));
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(0, m_errors[0].line);
    EXPECT_EQ(0, m_errors[0].column);
    EXPECT_EQ(L"no text 2:5", m_parser.Position());
    m_parser.Clear();
    EXPECT_EQ(L"no text 0:0", m_parser.Position());
}

// A parser whose tags are written with square brackets; it can switch back to angle brackets.
class BracketParser : public COXParser {
public:
    void UseBrackets(bool brackets) {
        m_chTagOpen = brackets ? L'[' : L'<';
        m_chTagClose = brackets ? L']' : L'>';
    }
};

// The character classes follow the delimiters from one parse to the next, in both directions.
TEST(ParserDelimiters, ChangedDelimitersTakeEffectAtTheNextParse) {
    BracketParser parser;
    parser.UseBrackets(true);
    ASSERT_EQ(1, parser.Parse(const_cast<wchar_t*>(L"[a x='1']<b>[/a]")));
    EXPECT_EQ(L"a[x='1']{\"<b>\"}", DumpChildren(parser.Root()));
    parser.UseBrackets(false);
    ASSERT_EQ(1, parser.Parse(const_cast<wchar_t*>(L"<a>[b]</a>")));
    EXPECT_EQ(L"a{\"[b]\"}", DumpChildren(parser.Root()));
    BracketParser other;  // a second parser with the standard delimiters is not affected
    ASSERT_EQ(1, other.Parse(const_cast<wchar_t*>(L"<c/>")));
    EXPECT_EQ(L"c", DumpChildren(other.Root()));
}

// A parser whose constructor sets every delimiter, the end character included.
class DelimiterParser : public COXParser {
public:
    static constexpr int kCount = 10;
    explicit DelimiterParser(const wchar_t (&chars)[kCount]) {
        wchar_t* const slots[kCount] = {&m_chTagOpen,     &m_chTagClose, &m_chTagEnd, &m_chMarkup,
                                        &m_chInstruction, &m_chDash,     &m_chCR,     &m_chLF,
                                        &m_chEntity,      &m_chEOB};
        for (int i = 0; i < kCount; ++i) {
            *slots[i] = chars[i];
        }
    }
};

const wchar_t* const kDelimiterDocuments[] = {
    L"<",
    L"<a>text</a>",
    L"<?pi data?><!-- c --><!DOCTYPE d [<!ENTITY e x >]><a b='1' c=\"2\" d=3>t &amp; &e; "
    L"&#65;\r\n x<![CDATA[y]]><e/></a>",
    L"a\rb\nc\r\n",
    L"</x><a/>&<!<!-<?-->/>?>",
    L"<<<>>>///!!!??"
    L"?---\r\r\n\n&&&",
};

// Runs every parse of a sweep of delimiter sets, each with two delimiters made equal, in a
// child process; the child reports each case before it starts and exits 0 when all ended.
void SweepEqualDelimiters(int reportFd) {
    const wchar_t standard[DelimiterParser::kCount] = {L'<', L'>', L'/', L'!', L'?',
                                                       L'-', 13,   10,   L'&', 0};
    for (int first = 0; first < DelimiterParser::kCount; ++first) {
        for (int second = first + 1; second < DelimiterParser::kCount; ++second) {
            for (int which = 0; which < 2; ++which) {
                wchar_t chars[DelimiterParser::kCount];
                std::copy(standard, standard + DelimiterParser::kCount, chars);
                if (which == 0) {
                    chars[second] = chars[first];
                } else {
                    chars[first] = chars[second];
                }
                DelimiterParser parser(chars);
                for (const wchar_t* document : kDelimiterDocuments) {
                    const std::string line = std::to_string(first) + "," + std::to_string(second) +
                                             "," + std::to_string(which) + "\n";
                    if (write(reportFd, line.data(), line.size()) < 0) {
                        _exit(3);
                    }
                    parser.Parse_C(document);
                    parser.WriteFile(L"C:\\sweep.xml");
                }
            }
        }
    }
}

// Delimiters a derived parser makes equal never keep a parse from ending: a reader that cannot
// get past a character stops with error 111.
class ParserDelimiterSweep : public KxTestEnv {};

TEST_F(ParserDelimiterSweep, EveryParseEndsWhateverDelimitersAreEqual) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        SweepEqualDelimiters(pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string reported;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = -1;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        reported.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    const size_t lastLine = reported.rfind('\n', reported.size() >= 2 ? reported.size() - 2 : 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ", stuck at case "
        << reported.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
}

TEST(ParserDelimiters, ATagOpenThatIsAlsoTheLineEndStopsWithAnError) {
    wchar_t chars[DelimiterParser::kCount] = {L'<', L'>', L'/', L'!', L'?',
                                              L'-', L'<', 10,   L'&', 0};
    DelimiterParser parser(chars);
    std::vector<int> codes;
    parser.SetErrorRptFunction(
        [](int code, const wchar_t*, int, int, unsigned long data) {
            reinterpret_cast<std::vector<int>*>(data)->push_back(code);
            return 0;
        },
        reinterpret_cast<unsigned long>(&codes));
    EXPECT_EQ(0, parser.Parse_C(L"<"));
    EXPECT_EQ(std::vector<int>{111}, codes);
    EXPECT_STREQ(L"Delimiters that cannot be told apart", parser.TranslateErrorCode(111));
    // A line end that is NUL, the end of every text, is refused before the parse starts.
    codes.clear();
    DelimiterParser zero({L'<', L'>', L'/', L'!', L'?', L'-', 13, 0, L'&', 0});
    zero.SetErrorRptFunction(
        [](int code, const wchar_t*, int line, int, unsigned long data) {
            reinterpret_cast<std::vector<int>*>(data)->push_back(line == 0 ? code : -code);
            return 0;
        },
        reinterpret_cast<unsigned long>(&codes));
    EXPECT_EQ(0, zero.Parse_C(L"a\rb"));
    EXPECT_EQ(std::vector<int>{111}, codes);
}

// Parses text placed at the end of a page that an unreadable one follows, and a copy of it on
// the heap: result, tree and errors with their positions are the same, and nothing past the
// text's page is read.
class PageEndTexts {
public:
    PageEndTexts() : m_page(sysconf(_SC_PAGESIZE)) {
        m_pages =
            mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_pages != MAP_FAILED) {
            mprotect(static_cast<char*>(m_pages) + m_page, m_page, PROT_NONE);
        }
    }
    ~PageEndTexts() {
        if (m_pages != MAP_FAILED) {
            munmap(m_pages, 2 * m_page);
        }
    }
    PageEndTexts(const PageEndTexts&) = delete;
    PageEndTexts& operator=(const PageEndTexts&) = delete;

    void ExpectSameAsOnTheHeap(const std::wstring& text) {
        ASSERT_NE(MAP_FAILED, m_pages);
        wchar_t* const pageEnd = reinterpret_cast<wchar_t*>(static_cast<char*>(m_pages) + m_page);
        wchar_t* const start = pageEnd - text.size() - 1;
        std::wmemcpy(start, text.c_str(), text.size() + 1);
        std::wstring copy = text;
        COXParser atPageEnd;
        COXParser onHeap;
        std::vector<ParseError> pageErrors;
        std::vector<ParseError> heapErrors;
        atPageEnd.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&pageErrors));
        onHeap.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&heapErrors));
        const std::string where = testing::PrintToString(text);
        EXPECT_EQ(onHeap.Parse(&copy[0]), atPageEnd.Parse(start)) << where;
        EXPECT_EQ(DumpChildren(onHeap.Root()), DumpChildren(atPageEnd.Root())) << where;
        EXPECT_EQ(heapErrors, pageErrors) << where;
    }

private:
    long m_page;
    void* m_pages;
};

// An end tag whose name runs up to the end of the page, cut at every character of the name.
TEST(ParserPageEnds, EndTagNamesAreReadWithinTheirPage) {
    PageEndTexts pages;
    const std::wstring whole = L"<abcdefghijk>x</abcdefghijk>";
    for (size_t cut = whole.find(L"</") + 2; cut <= whole.size(); ++cut) {
        pages.ExpectSameAsOnTheHeap(whole.substr(0, cut));
    }
}

// Indentation of every length up to the end of the page, before a tag or the end.
TEST(ParserPageEnds, IndentationIsReadWithinItsPage) {
    PageEndTexts pages;
    for (size_t spaces = 0; spaces <= 20; ++spaces) {
        const std::wstring indent = L"\n" + std::wstring(spaces, L' ');
        for (const std::wstring& text :
             {L"<a>" + indent, L"<a>" + indent + L"<b/>", L"<a>" + indent + L"</a>",
              L"<a>" + indent + L"<b/>" + indent}) {
            pages.ExpectSameAsOnTheHeap(text);
        }
    }
}

// A parser that drops end-tag mismatches instead of failing.
class LenientMismatchParser : public COXParser {
public:
    LenientMismatchParser() { m_bStopOnEndTagMismatch = 0; }
};

TEST(ParserMismatch, DroppedWhenStopOnMismatchIsOff) {
    LenientMismatchParser parser;
    std::vector<ParseError> errors;
    parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&errors));
    EXPECT_EQ(1, parser.Parse_C(L"<a><b>x</c></b></a>"));
    EXPECT_EQ(L"a{b{\"x\"}}", DumpChildren(parser.Root()));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(107, errors[0].code);
    EXPECT_EQ(L"Expecting end tag 'b'. Found end tag 'c' instead.", errors[0].message);
}

// HTML-like leniency: p closes at the next p, at its parent's end tag and at the end of the
// text; br elements are dropped; end tags of br are ignored.
class HtmlLikeParser : public COXParser {
public:
    bool closeAtEnd = true;
    int attached = 0;
    int attachedNull = 0;

protected:
    int IsEndTagMissing(const wchar_t* element, const wchar_t* tag, int atEndTag) override {
        if (wcscasecmp(element, L"p") != 0) {
            return 0;
        }
        if (tag == nullptr) {
            return closeAtEnd ? 1 : 0;
        }
        return atEndTag || wcscasecmp(tag, L"p") == 0;
    }
    int IgnoreStartTag(COXParserElement* element, int) override {
        return element->IsName(L"br", 0);
    }
    int IgnoreEndTag(const wchar_t* tag) override { return wcscasecmp(tag, L"br") == 0; }
    void AddObjectToElement(COXParserElement* parent, COXParserObject* object) override {
        ++(object ? attached : attachedNull);
        COXParser::AddObjectToElement(parent, object);
    }
};

using LeniencyHooks = ParserFixtureOf<HtmlLikeParser>;

TEST_F(LeniencyHooks, UnclosedParagraphsBecomeSiblings) {
    EXPECT_EQ(1, Parse(L"<p>one<p>two"));
    EXPECT_EQ(L"p{\"one\"},p{\"two\"}", Tree());
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(LeniencyHooks, ParentEndTagClosesTheParagraph) {
    EXPECT_EQ(1, Parse(L"<body><p>one<p>two</body><p>three"));
    EXPECT_EQ(L"body{p{\"one\"},p{\"two\"}},p{\"three\"}", Tree());
}

TEST_F(LeniencyHooks, EndOfTextNeedsTheHookToo) {
    m_parser.closeAtEnd = false;
    EXPECT_EQ(0, Parse(L"<p>one<p>two"));
    EXPECT_EQ(L"p{\"one\"}", Tree());
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(L"Missing end tag 'p'.", m_errors[0].message);
}

TEST_F(LeniencyHooks, IgnoredTagsAreDropped) {
    EXPECT_EQ(1, Parse(L"<a>x<br>y</br><BR/>z</a>"));
    EXPECT_EQ(L"a{\"x\",\"y\",\"z\"}", Tree());
}

TEST_F(LeniencyHooks, EverySuccessfulStepAttaches) {
    // a, its text, the end tag of a (null), then b: every step of both loops.
    EXPECT_EQ(1, Parse(L"<a>x</a><b/>"));
    EXPECT_EQ(3, m_parser.attached);
    EXPECT_EQ(1, m_parser.attachedNull);
}

// Overrides reached from inside the base class's own loop.
class OverridingParser : public COXParser {
protected:
    const wchar_t* GetLiteralString(const wchar_t* entity) override {
        if (wcscmp(entity, L"nbsp") == 0) {
            return L"\u00a0";
        }
        return COXParser::GetLiteralString(entity);
    }
    COXParserObject* ParseComment(COXParserElement*) override { return nullptr; }
};

using VirtualDispatch = ParserFixtureOf<OverridingParser>;

TEST_F(VirtualDispatch, DerivedStepsAreUsedEverywhere) {
    EXPECT_EQ(1, Parse(L"<a><b>x&nbsp;&lt;</b></a>"));
    EXPECT_EQ(L"a{b{\"x\u00a0<\"}}", Tree());
    EXPECT_EQ(0, Parse(L"<a><b><!-- c --></b></a>"));
}

std::wstring Nested(int depth) {
    std::wstring text;
    for (int i = 0; i < depth; ++i) {
        text += L"<e>";
    }
    for (int i = 0; i < depth; ++i) {
        text += L"</e>";
    }
    return text;
}

using NestingLimit = ParserFixture;

TEST_F(NestingLimit, DefaultLimitIsAThousandLevels) {
    EXPECT_EQ(1000, m_parser.GetMaxNestingDepth());
    EXPECT_EQ(1, Parse(Nested(1000).c_str()));
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(0, Parse(Nested(1001).c_str()));
    EXPECT_EQ(0, m_parser.Root()->NumObjects());
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(103, m_errors[0].code);
    EXPECT_EQ(L"Element 'e' is nested deeper than 1000 levels.", m_errors[0].message);
}

TEST_F(NestingLimit, EmptyElementsCountToo) {
    m_parser.SetMaxNestingDepth(2);
    EXPECT_EQ(1, Parse(L"<a><b/></a>"));
    EXPECT_EQ(0, Parse(L"<a><b><c/></b></a>"));
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(L"Element 'c' is nested deeper than 2 levels.", m_errors[0].message);
}

TEST_F(NestingLimit, VeryDeepTextFailsWithoutOverflowingTheStack) {
    std::wstring text;
    for (int i = 0; i < 200000; ++i) {
        text += L"<e>";
    }
    EXPECT_EQ(0, Parse(text.c_str()));
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_EQ(103, m_errors[0].code);
}

}  // namespace
