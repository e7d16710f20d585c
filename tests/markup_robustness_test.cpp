// The parser and writer when allocations fail: every allocation of a parse and of a write is
// made to fail in turn (throwing and nothrow forms alike). Each run must end without a crash or
// a leak, report failure rather than a wrong tree, and leave the parser usable.
#define KX_FAILING_ALLOCATOR_DEFINE
#include "support/KxFailingAllocator.h"

#include <climits>
#include <new>
#include <string>

#include "markup/OXParserLimitsInternal.h"
#include "markup_parse_helpers.h"
#include "support/KxStackThread.h"

namespace {

// A document with every kind of content the parser reads.
const wchar_t kDocument[] =
    L"<?xml version=\"1.0\"?>\r\n"
    L"<!DOCTYPE doc [<!ENTITY co Company >]>\r\n"
    L"<!ELEMENT doc ANY>\r\n"
    L"<doc id=7 name=\"n &amp; m\" quote='say \"hi\"'>\r\n"
    L"  <!-- a comment -->\r\n"
    L"  <![CDATA[<raw>&amp;</raw>]]>\r\n"
    L"  text &lt;with&gt; &co; &#65;&#x42; AT&T\r\n"
    L"  <empty/><pair a=\"1\"></pair>\r\n"
    L"  <deep><er><est>words that are long enough to wrap at the writer's line width of "
    L"seventy-eight characters</est></er></deep>\r\n"
    L"  <?pi data?>\r\n"
    L"</doc>\r\n";

bool IsParserCode(int code) {
    return (code >= 101 && code <= 110) || code == 201;
}

class MarkupAllocationFailure : public ParserFixture {
protected:
    void SetUp() override {
        ParserFixture::SetUp();
        ASSERT_EQ(1, Parse(kDocument));
        m_reference = Tree();
        ASSERT_EQ(1, m_parser.WriteFile(L"C:\\reference.xml"));
        m_referenceFile = ReadFile(HostPath("reference.xml"));
    }

    // The parser still parses and writes as it did before any failure.
    void ExpectUsable() {
        ASSERT_EQ(1, Parse(kDocument));
        ASSERT_EQ(m_reference, Tree());
        ASSERT_EQ(1, m_parser.WriteFile(L"C:\\again.xml"));
        ASSERT_EQ(m_referenceFile, ReadFile(HostPath("again.xml")));
    }

    std::wstring m_reference;
    std::string m_referenceFile;
};

TEST_F(MarkupAllocationFailure, ParseFailsCleanlyAtEveryAllocation) {
    int result = 0;
    bool threw = false;
    const std::size_t runs = KxFailingAllocator::ForEachFailure(
        [&] {
            threw = false;
            try {
                result = Parse(kDocument);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        },
        [&](std::size_t failAt, bool failed) {
            SCOPED_TRACE(failAt);
            EXPECT_FALSE(threw) << "an allocation failure escaped the parse";
            for (const ParseError& error : m_errors) {
                EXPECT_TRUE(IsParserCode(error.code)) << error;
            }
            if (!failed || result == 1) {
                // Success is claimed only for the whole tree.
                EXPECT_EQ(1, result);
                EXPECT_EQ(m_reference, Tree());
            }
            ExpectUsable();
        });
    // Outside the sanitizer build nodes, texts and element lists come from the node pool, whose
    // chunks are reused from one parse to the next: the failures reach the parse's other
    // allocations (scratch texts, entity values, long texts).
    EXPECT_GT(runs, 5u);
}

TEST_F(MarkupAllocationFailure, WriteFailsCleanlyAtEveryAllocation) {
    int result = 0;
    bool threw = false;
    KxFailingAllocator::ForEachFailure(
        [&] {
            threw = false;
            try {
                result = m_parser.WriteFile(L"C:\\out.xml");
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        },
        [&](std::size_t failAt, bool failed) {
            SCOPED_TRACE(failAt);
            EXPECT_FALSE(threw) << "an allocation failure escaped the write";
            EXPECT_TRUE(result == 0 || result == 1);
            EXPECT_EQ(m_reference, Tree()) << "writing changed the tree";
            if (!failed) {
                EXPECT_EQ(m_referenceFile, ReadFile(HostPath("out.xml")));
            }
            ExpectUsable();
        });
}

// A parse that fails for want of memory says so: whichever allocation fails, a result of 0
// comes with an error through the callback. The long texts take blocks of their own.
TEST_F(MarkupAllocationFailure, EveryFailedParseIsReported) {
    std::wstring document = L"<doc>" + std::wstring(70000, L'x') + L"<!--" +
                            std::wstring(70000, L'c') + L"--><e a='" + std::wstring(70000, L'v') +
                            L"'/>" + kDocument + L"</doc>";
    int result = 0;
    const std::size_t runs = KxFailingAllocator::ForEachFailure(
        [&] {
            try {
                result = Parse(document.c_str());
            } catch (const std::bad_alloc&) {
                result = -1;
            }
        },
        [&](std::size_t failAt, bool) {
            SCOPED_TRACE(failAt);
            EXPECT_NE(-1, result);
            if (result == 0) {
                EXPECT_FALSE(m_errors.empty()) << "a failed parse reported nothing";
            }
        });
    EXPECT_GT(runs, 3u);
}

// Exhausted memory ends a parse with exactly one report, the last, naming what could not be
// made: whichever allocation fails, a failed parse never reports it twice or not at all.
TEST_F(MarkupAllocationFailure, ExhaustedMemoryIsReportedOnceNamingWhatWasNotMade) {
    const std::wstring document = L"<doc>" + std::wstring(70000, L'x') + L"<e a='" +
                                  std::wstring(70000, L'v') + L"' n=5/>" + kDocument + L"</doc>";
    const wchar_t* const kMessages[] = {
        L"Out of memory: the text could not be parsed.",
        L"Unable to copy the text to parse (",
        L"Unable to create new parser Element",
        L"Unable to create new attribute (element ",
        L"Unable to create a new object for a text of ",
    };
    int result = 0;
    std::size_t reported = 0;
    const auto check = [&](std::size_t failAt, bool) {
        SCOPED_TRACE(failAt);
        std::size_t exhausted = 0;
        for (const ParseError& error : m_errors) {
            exhausted += error.code == 103 ? 1 : 0;
        }
        if (result == 1) {
            EXPECT_EQ(0u, exhausted);
            return;
        }
        ASSERT_EQ(1u, exhausted);
        const ParseError& last = m_errors.back();
        EXPECT_EQ(103, last.code) << last;
        bool known = false;
        for (const wchar_t* message : kMessages) {
            known = known || last.message.rfind(message, 0) == 0;
        }
        EXPECT_TRUE(known) << last;
        ++reported;
    };
    KxFailingAllocator::ForEachFailure([&] { result = Parse(document.c_str()); }, check);
    EXPECT_GT(reported, 0u);
}

// The sizes the parser cannot hold, lowered so that small texts reach them: a text run, a
// comment or the whole text that is too long fails with error 113, not silently.
class MarkupSizeLimits : public ParserFixture {
protected:
    void TearDown() override {
        OXSetMaxNodeText(0);
        OXSetMaxParseText(0);
        ParserFixture::TearDown();
    }
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const ParseError& error : m_errors) {
            codes.push_back(error.code);
        }
        return codes;
    }
};

TEST_F(MarkupSizeLimits, NodeTextLongerThanANodeHoldsIsReported) {
    OXSetMaxNodeText(10);
    for (const wchar_t* text : {L"<a>0123456789x</a>", L"<!--0123456789x-->", L"<?0123456789x?>",
                                L"<![CDATA[0123456789x]]>"}) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(text)));
        EXPECT_EQ(0, Parse(text));
        EXPECT_EQ(std::vector<int>{113}, Codes());
    }
    EXPECT_EQ(1, Parse(L"<a>0123456789</a>"));
    EXPECT_STREQ(L"Text too long for a node", m_parser.TranslateErrorCode(113));
}

TEST_F(MarkupSizeLimits, WholeTextLongerThanAParseReadsIsRefusedKeepingTheTree) {
    ASSERT_EQ(1, Parse(L"<kept/>"));
    OXSetMaxParseText(20);
    std::wstring text = L"<a>" + std::wstring(30, L'x') + L"</a>";
    EXPECT_EQ(0, Parse(text.c_str()));
    EXPECT_EQ(std::vector<int>{113}, Codes());
    EXPECT_EQ(0, m_errors.at(0).line);  // the whole text is refused: no position in it
    m_errors.clear();
    EXPECT_EQ(0, m_parser.Parse(&text[0]));
    EXPECT_EQ(std::vector<int>{113}, Codes());
    EXPECT_EQ(L"kept", Tree());
    WriteFile(HostPath("long.xml"), std::string(text.begin(), text.end()));
    m_errors.clear();
    EXPECT_EQ(0, m_parser.ParseFile(L"C:\\long.xml"));
    EXPECT_EQ(std::vector<int>{113}, Codes());
    EXPECT_EQ(1, Parse(L"<a>short</a>"));
}

// Documents at the bounds of size: each parses, or fails with a clear error.
class MarkupResourceBounds : public ParserFixture {
protected:
    static std::wstring Nested(int levels) {
        std::wstring text;
        text.reserve(static_cast<size_t>(levels) * 7);
        for (int i = 0; i < levels; ++i) {
            text += L"<a>";
        }
        for (int i = 0; i < levels; ++i) {
            text += L"</a>";
        }
        return text;
    }

    // The single error of the last parse, which must have failed with code 103.
    std::wstring OnlyError() {
        EXPECT_EQ(1u, m_errors.size());
        if (m_errors.empty()) {
            return std::wstring();
        }
        EXPECT_EQ(103, m_errors[0].code);
        EXPECT_GT(m_errors[0].line, 0);
        EXPECT_GT(m_errors[0].column, 0);
        return m_errors[0].message;
    }
};

TEST_F(MarkupResourceBounds, DeepNestingFailsAtTheDepthLimit) {
    EXPECT_EQ(0, Parse(Nested(100000).c_str()));
    EXPECT_EQ(L"Element 'a' is nested deeper than 1000 levels.", OnlyError());
    EXPECT_EQ(0, m_parser.Root()->NumObjects());
}

// With the depth limit lifted, the thread's stack is the limit: the parse fails cleanly before
// it runs out, on the main thread and on a thread with a small stack.
void* ParseWithoutDepthLimit(void* argument) {
    auto& result = *static_cast<std::pair<int, std::vector<ParseError>>*>(argument);
    COXParser parser;
    parser.SetMaxNestingDepth(INT_MAX);
    parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&result.second));
    std::wstring text;
    for (int i = 0; i < 1000000; ++i) {
        text += L"<a>";
    }
    result.first = parser.Parse(&text[0]);
    return nullptr;
}

TEST_F(MarkupResourceBounds, DeepNestingFailsBeforeTheStackRunsOut) {
    for (size_t stack : {size_t(0), size_t(1) << 20}) {
        SCOPED_TRACE(stack);
        std::pair<int, std::vector<ParseError>> result{-1, {}};
        ASSERT_TRUE(KxRunOnStack(stack, [&result] { ParseWithoutDepthLimit(&result); }));
        EXPECT_EQ(0, result.first);
        ASSERT_EQ(1u, result.second.size());
        EXPECT_EQ(103, result.second[0].code);
        EXPECT_NE(std::wstring::npos, result.second[0].message.find(L"too deeply for the stack"))
            << result.second[0].message;
    }
}

TEST_F(MarkupResourceBounds, ManyAttributesOnOneElement) {
    constexpr int kCount = 100000;
    std::wstring text = L"<e";
    for (int i = 0; i < kCount; ++i) {
        text += L" a" + std::to_wstring(i) + L"='" + std::to_wstring(i) + L"'";
    }
    text += L"/>";
    ASSERT_EQ(1, Parse(text.c_str()));
    auto* element = dynamic_cast<COXParserElement*>(m_parser.Root()->Object(0));
    ASSERT_NE(nullptr, element);
    ASSERT_EQ(kCount, element->NumAttributes());
    EXPECT_STREQ(L"a99999", element->Attribute(kCount - 1)->GetName());
    EXPECT_STREQ(L"99999", element->Attribute(kCount - 1)->GetStringValue());
}

TEST_F(MarkupResourceBounds, LargeTextRun) {
    const std::wstring words(4 << 20, L'w');
    ASSERT_EQ(1, Parse((L"<a>" + words + L"</a>").c_str()));
    auto* element = dynamic_cast<COXParserElement*>(m_parser.Root()->Object(0));
    ASSERT_NE(nullptr, element);
    EXPECT_TRUE(words == element->Object(0)->GetText());
}

TEST_F(MarkupResourceBounds, ManyEntityDeclarations) {
    constexpr int kCount = 10000;
    std::wstring text = L"<!DOCTYPE d [";
    std::wstring references;
    std::wstring expected;
    for (int i = 0; i < kCount; ++i) {
        const std::wstring n = std::to_wstring(i);
        text += L"<!ENTITY e" + n + L" v" + n + L" >";  // a value ends at a space
        references += L"&e" + n + L";";
        expected += L"v" + n;
    }
    ASSERT_EQ(1, Parse((text + L"]><d>" + references + L"</d>").c_str()));
    EXPECT_TRUE(m_errors.empty());
    auto* element = dynamic_cast<COXParserElement*>(m_parser.Root()->Object(1));
    ASSERT_NE(nullptr, element);
    EXPECT_TRUE(expected == element->Object(0)->GetText());
}

}  // namespace
