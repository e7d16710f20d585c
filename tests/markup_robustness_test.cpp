// The parser and writer when allocations fail: every allocation of a parse and of a write is
// made to fail in turn (throwing and nothrow forms alike). Each run must end without a crash or
// a leak, report failure rather than a wrong tree, and leave the parser usable.
#define KX_FAILING_ALLOCATOR_DEFINE
#include "support/KxFailingAllocator.h"

#include <new>

#include "markup_parse_helpers.h"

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
    EXPECT_GT(runs, 10u);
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

}  // namespace
