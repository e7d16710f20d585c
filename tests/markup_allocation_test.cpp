// Node allocation: nodes and classes derived from them come from the library's pool with new,
// plain or nothrow, and go back through delete or the element that owns them, on any thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "markup/OXMarkupTypes.h"
#include "markup/OXNodeArenaInternal.h"
#include "markup/OXParser.h"
#include "markup_parse_helpers.h"
#include "support/KxFailingAllocator.h"

namespace {

constexpr bool kTreeMemoryFreedAtOnce = COXNodeArena::kPoisonsReleased;

int g_liveHostNodes = 0;

// A host's node with a payload larger than any pooled block, and one a little larger than the
// base class: both must be freed with their own sizes through the base's virtual destructor.
template <std::size_t kPayload>
class HostNode : public COXParserElement {
public:
    explicit HostNode(const wchar_t* name) : COXParserElement(nullptr, name) {
        ++g_liveHostNodes;
        m_Payload[0] = 'x';
    }
    ~HostNode() override { --g_liveHostNodes; }

private:
    char m_Payload[kPayload];
};

class ThrowingNode : public COXParserObject {
public:
    ThrowingNode() : COXParserObject(nullptr, OBJ_TEXT, L"never") {
        throw std::runtime_error("refused");
    }
};

TEST(NodeAllocation, HostNodesOfAnySizeAreFreedThroughTheTree) {
    {
        COXParserElement root;
        root.AddObject(new HostNode<8>(L"small"));
        root.AddObject(new HostNode<4096>(L"large"));
        root.AddObject(new (std::nothrow) HostNode<200>(L"nothrow"));
        COXParserElement* inner = root.AddElement(L"inner");
        inner->AddObject(new COXParserObject(inner, OBJ_TEXT, L"text"));
        inner->AddAttribute(new COXAttribute(L"a", L"b"));
        EXPECT_EQ(3, g_liveHostNodes);
        EXPECT_EQ(1, root.DelObject(1));
        EXPECT_EQ(2, g_liveHostNodes);
    }
    EXPECT_EQ(0, g_liveHostNodes);
}

// A host's node whose class needs 16-byte alignment, as vector types do.
struct AlignedNode : COXParserObject {
    alignas(16) unsigned char m_Vector[16];
};

TEST(NodeAllocation, NodesOfClassesAlignedTo16AreAlignedTo16) {
    static_assert(alignof(AlignedNode) == 16, "the test needs an over-aligned class");
    std::vector<std::unique_ptr<COXParserObject>> nodes;
    for (int i = 0; i < 64; ++i) {
        // Nodes of other sizes in between move the pool's carving position.
        nodes.emplace_back(new COXParserObject);
        nodes.emplace_back(i % 2 == 0 ? new AlignedNode : new (std::nothrow) AlignedNode);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(nodes.back().get()) % 16) << i;
        nodes.emplace_back(new COXAttribute);
    }
}

TEST(NodeAllocation, AConstructorThatThrowsLeavesNothingAllocated) {
    EXPECT_THROW(delete new ThrowingNode, std::runtime_error);
    EXPECT_THROW(delete new (std::nothrow) ThrowingNode, std::runtime_error);
    // The pool stays usable afterwards.
    std::unique_ptr<COXParserObject> kept(new COXParserObject(nullptr, OBJ_TEXT, L"kept"));
    EXPECT_STREQ(L"kept", kept->GetText());
}

TEST(NodeAllocation, TreesBuiltAndDestroyedOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([t, &results] {
            std::wstring text = L"<r>";
            for (int i = 0; i < 500; ++i) {
                text += L"<e a='" + std::to_wstring(i) + L"'>x" + std::to_wstring(t) + L"</e>";
            }
            text += L"</r>";
            int ok = 1;
            for (int round = 0; round < 20 && ok; ++round) {
                COXParser parser;
                ok = parser.Parse_C(text.c_str()) == 1 &&
                     parser.Root()->Object_Ele(0)->NumObjects() == 500;
            }
            results[t] = ok;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int ok : results) {
        EXPECT_EQ(1, ok);
    }
}

// A node freed on another thread than the one that made it.
TEST(NodeAllocation, ATreeMadeOnOneThreadIsDestroyedOnAnother) {
    auto parser = std::make_unique<COXParser>();
    ASSERT_EQ(1, parser->Parse_C(L"<a><b c='1'>text</b><!-- note --></a>"));
    std::thread([&parser] { parser.reset(); }).join();
    EXPECT_EQ(nullptr, parser);
}

// ---- the nodes a parse makes: bulk release, and nodes that outlive their tree

// Keeps the objects of one type (elements: of one name) it is handed instead of adding them to
// the tree: a host's way to take nodes, and whole subtrees, out of a parse.
class NodeKeeper : public COXParser {
public:
    explicit NodeKeeper(int type, const wchar_t* name = nullptr) : m_Type(type), m_Name(name) {}
    void AddObjectToElement(COXParserElement* parent, COXParserObject* object) override {
        if (object != nullptr && object->GetType() == m_Type &&
            (m_Name == nullptr || object->IsText(m_Name, 1))) {
            kept.emplace_back(object);
            return;
        }
        COXParser::AddObjectToElement(parent, object);
    }
    std::vector<std::unique_ptr<COXParserObject>> kept;

private:
    int m_Type;
    const wchar_t* m_Name;
};

const wchar_t kDocument[] =
    L"<doc kind='test'><item n='1'>first</item><!-- note --><item n='2'><sub a='x'/>"
    L"second</item><empty/></doc>";

std::wstring TreeOf(COXParser& parser) {
    return DumpChildren(parser.Root());
}

// Documents big enough to fill several chunks of the arena.
std::wstring LargeDocument(int items) {
    std::wstring text = L"<r>";
    for (int i = 0; i < items; ++i) {
        text += L"<e a='" + std::to_wstring(i) + L"'>text " + std::to_wstring(i) + L"</e>";
    }
    return text + L"</r>";
}

}  // namespace

TEST(NodeArena, ADetachedSubtreeOutlivesClearAndTheNextParses) {
    NodeKeeper parser(OBJ_ELEMENT, L"item");
    ASSERT_EQ(1, parser.Parse_C(kDocument));
    ASSERT_EQ(2u, parser.kept.size());
    std::unique_ptr<COXParserObject> item = std::move(parser.kept[1]);
    parser.kept.clear();
    const std::wstring large = LargeDocument(2000);
    for (int round = 0; round < 3; ++round) {
        // Clearing and parsing again reuse the arena's memory for everything but the
        // detached nodes.
        parser.Clear();
        ASSERT_EQ(1, parser.Parse_C(round == 1 ? large.c_str() : kDocument));
        parser.kept.clear();
    }
    auto* element = static_cast<COXParserElement*>(item.get());
    EXPECT_STREQ(L"item", element->GetName());
    EXPECT_STREQ(L"2", element->GetAttributeValue(L"n", true));
    EXPECT_STREQ(L"x", element->Object_Ele(0)->GetAttributeValue(L"a", true));
    EXPECT_STREQ(L"second", element->GetElementValue());
    EXPECT_EQ(L"doc[kind='test']{<!-- note -->,empty}", TreeOf(parser));
}

TEST(NodeArena, NodesKeptByAHostOutliveTheParserThatMadeThem) {
    std::vector<std::unique_ptr<COXParserObject>> kept;
    {
        NodeKeeper parser(OBJ_COMMENT);
        ASSERT_EQ(1, parser.Parse_C(L"<a><!--one--><b/><!--two--></a><!--three-->"));
        EXPECT_EQ(L"a{b}", TreeOf(parser));
        kept = std::move(parser.kept);
    }
    ASSERT_EQ(3u, kept.size());
    EXPECT_STREQ(L"one", kept[0]->GetText());
    EXPECT_STREQ(L"three", kept[2]->GetText());
    // Freed on another thread than the one that parsed them.
    std::thread([&kept] { kept.clear(); }).join();
}

TEST(NodeArena, ANodeMovesToTheTreeOfAnotherParser) {
    COXParser target;
    ASSERT_EQ(1, target.Parse_C(L"<t/>"));
    {
        NodeKeeper source(OBJ_ELEMENT, L"item");
        ASSERT_EQ(1, source.Parse_C(kDocument));
        target.Root()->Object_Ele(0)->AddObject(source.kept[0].release());
    }
    COXParserElement* moved = target.Root()->Object_Ele(0)->Object_Ele(0);
    ASSERT_NE(nullptr, moved);
    EXPECT_STREQ(L"first", moved->GetElementValue());
    moved->SetText(L"renamed item with a much longer name than it had");
    EXPECT_EQ(L"t{renamed item with a much longer name than it had[n='1']{\"first\"}}",
              TreeOf(target));
    // Parsing again releases the moved node with the rest of the target's tree.
    ASSERT_EQ(1, target.Parse_C(L"<u/>"));
}

TEST(NodeArena, TheHostDeletesParsedNodes) {
    COXParser parser;
    ASSERT_EQ(1, parser.Parse_C(kDocument));
    COXParserElement* doc = parser.Root()->Object_Ele(0);
    EXPECT_EQ(1, doc->DelObject(1));  // the comment
    EXPECT_EQ(1, doc->Object_Ele(1)->DelAttribute(0));
    EXPECT_EQ(1, doc->DelObject(doc->Object(0)));
    EXPECT_EQ(1, doc->DelAttribute(doc->Attribute(0)));
    EXPECT_EQ(L"doc{item{sub[a='x'],\"second\"},empty}", TreeOf(parser));
    doc->ClearObjects();
    EXPECT_EQ(L"doc", TreeOf(parser));
    ASSERT_EQ(1, parser.Parse_C(kDocument));
}

TEST(NodeArena, EditedNodesKeepTheirEditsUntilTheTreeGoes) {
    COXParser parser;
    ASSERT_EQ(1, parser.Parse_C(kDocument));
    COXParserElement* doc = parser.Root()->Object_Ele(0);
    const std::wstring longText(300, L'z');
    // Texts that grow beyond the node's block, lists that grow beyond the parse's blocks, and
    // nodes of the host among the parser's.
    doc->SetText(L"document");
    doc->Attribute(0)->SetValue(longText.c_str());
    doc->Object(1)->SetText(L"a longer comment than before");
    COXParserElement* empty = doc->Object_Ele(2);
    for (int i = 0; i < 40; ++i) {
        empty->AddElement(L"child")->AddAttribute(L"i", i);
        doc->AddAttribute(L"extra", L"value");
    }
    doc->InsertObject(0, new COXParserObject(doc, OBJ_TEXT, L"host text"));
    doc->Object_Ele(0)->Attribute(0)->SetValue(7);
    EXPECT_EQ(longText, doc->GetAttributeValue(L"kind", true));
    EXPECT_EQ(40, empty->NumObjects());
    EXPECT_STREQ(L"a longer comment than before", doc->Object(2)->GetText());
    EXPECT_EQ(41, doc->NumAttributes());
    const std::wstring tree = TreeOf(parser);
    EXPECT_NE(std::wstring::npos, tree.find(L"document[kind='zzz"));
    EXPECT_NE(std::wstring::npos, tree.find(L"{\"host text\",item[n=7]{"));
    ASSERT_EQ(1, parser.Parse_C(kDocument));
    EXPECT_EQ(
        L"doc[kind='test']{item[n='1']{\"first\"},<!-- note -->,"
        L"item[n='2']{sub[a='x'],\"second\"},empty}",
        TreeOf(parser));
}

namespace {

// A document of rows <e a0='..' a1='..' .../> under <r>, row k with counts[k] attributes, each
// valued value, or its own index when value is null.
template <std::size_t N>
std::wstring RowsOfAttributes(const int (&counts)[N], const wchar_t* value) {
    std::wstring text = L"<r>";
    for (int count : counts) {
        text += L"<e";
        for (int i = 0; i < count; ++i) {
            text += L" a" + std::to_wstring(i) + L"='" +
                    (value != nullptr ? std::wstring(value) : std::to_wstring(i)) + L"'";
        }
        text += L"/>";
    }
    return text + L"</r>";
}

// The attribute lists of parsed elements: rows with more, fewer and as many attributes as the
// row before, each edited afterwards at every position.
TEST(NodeArena, AttributeListsOfEveryLengthTakeEditsAtEveryPosition) {
    const int counts[] = {1, 13, 13, 3, 40, 0, 2, 2, 33, 1};
    const std::wstring text = RowsOfAttributes(counts, nullptr);
    COXParser parser;
    ASSERT_EQ(1, parser.Parse_C(text.c_str()));
    COXParserElement* r = parser.Root()->Object_Ele(0);
    ASSERT_EQ(static_cast<int>(sizeof counts / sizeof counts[0]), r->NumElement());
    for (int row = 0; row < r->NumElement(); ++row) {
        COXParserElement* e = r->Object_Ele(row);
        const int count = counts[row];
        ASSERT_EQ(count, e->NumAttributes());
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(L"a" + std::to_wstring(i), e->Attribute(i)->GetName());
            EXPECT_EQ(std::to_wstring(i), e->Attribute(i)->GetStringValue());
        }
        // Delete every other attribute from the end, add as many again, and the order holds.
        for (int i = count - 1; i >= 0; i -= 2) {
            ASSERT_EQ(1, e->DelAttribute(i));
        }
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(nullptr, e->AddAttribute(L"n", i));
        }
        std::wstring expected;
        std::wstring actual;
        for (int i = 0; i < count; ++i) {
            expected += i % 2 == (count - 1) % 2 ? L"" : L"a" + std::to_wstring(i) + L",";
        }
        expected += L"n,n,n,n,n,";
        for (int i = 0; i < e->NumAttributes(); ++i) {
            actual += std::wstring(e->Attribute(i)->GetName()) + L",";
        }
        EXPECT_EQ(expected, actual) << "row " << row;
    }
    // Children moved into, within and out of the parsed rows at every position.
    for (int index = 0; index <= r->NumObjects(); ++index) {
        ASSERT_NE(nullptr, r->InsertElement(index, L"in"));
        ASSERT_EQ(1, r->DelObject(index));
    }
    COXParserObject* last = r->Object(r->NumObjects() - 1);
    for (int index = 0; index < r->NumObjects(); ++index) {
        ASSERT_EQ(last, r->MoveObject(index, last));
        EXPECT_EQ(last, r->Object(index));
    }
    ASSERT_EQ(1, parser.Parse_C(text.c_str()));
    EXPECT_EQ(counts[4], parser.Root()->Object_Ele(0)->Object_Ele(4)->NumAttributes());
}

// Rows whose attribute lists the parse makes for exactly as many as the row before had, from
// one: a row with more grows its list (leaving the smaller block for a later list), a row with
// fewer takes a block given back. Every list takes edits at every position, and a parse of such
// rows that runs out of memory reports it once.
// A list block given back during a parse serves the next list of its size, once; a size that
// none was given back of, or one of no size class, is carved from the free rest.
TEST(NodeArena, ListBlocksGivenBackServeTheNextListsOfTheirSize) {
    COXNodeArena arena;
    const COXParserElement root;
    std::vector<std::pair<void*, std::size_t>> held;
    const auto take = [&](std::size_t bytes) {
        void* block = arena.AllocateList(bytes);
        held.emplace_back(block, bytes);
        return block;
    };
    const auto giveBack = [&](void* block) {
        for (auto at = held.begin(); at != held.end(); ++at) {
            if (at->first == block) {
                EXPECT_TRUE(COXNodeArena::ReleaseList(block, at->second));
                held.erase(at);
                return;
            }
        }
        ADD_FAILURE() << "not held";
    };
    {
        const COXNodeArena::Scope scope(arena, &root, true);
        void* const a = take(16);
        void* const b = take(16);
        void* const c = take(32);
        void* const odd = take(24);
        ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr && odd != nullptr);
        giveBack(a);
        giveBack(c);
        giveBack(odd);
        EXPECT_NE(a, take(8));  // no block of 8 bytes was given back
        EXPECT_EQ(a, take(16));
        void* const carved = take(16);
        EXPECT_TRUE(carved != a && carved != b);
        EXPECT_EQ(c, take(32));
        EXPECT_NE(c, take(32));
        EXPECT_NE(odd, take(24));  // a size of no class is never kept
        giveBack(b);
        giveBack(carved);
        EXPECT_EQ(carved, take(16));  // the block given back last comes first
        EXPECT_EQ(b, take(16));
    }
    for (const auto& block : held) {
        EXPECT_TRUE(COXNodeArena::ReleaseList(block.first, block.second));
    }
}

TEST(NodeArena, AttributeListsMadeForOneTakeEditsAtEveryPosition) {
    const int counts[] = {1, 1, 2, 1, 1, 3, 1, 2, 2, 1};
    const std::wstring text = RowsOfAttributes(counts, L"v");
    for (int position = 0; position <= 3; ++position) {
        SCOPED_TRACE(position);
        COXParser parser;
        ASSERT_EQ(1, parser.Parse_C(text.c_str()));
        COXParserElement* r = parser.Root()->Object_Ele(0);
        for (int row = 0; row < r->NumElement(); ++row) {
            COXParserElement* e = r->Object_Ele(row);
            const int count = counts[row];
            ASSERT_EQ(count, e->NumAttributes());
            const int at = position < count ? position : count;
            std::vector<COXAttribute*> before;
            for (int i = 0; i < count; ++i) {
                before.push_back(e->Attribute(i));
            }
            // An insertion at the position (appended at the end), then the deletion of the
            // attribute that was there before.
            COXAttribute* added = new COXAttribute(L"n", 1);
            ASSERT_EQ(added, e->AddAttribute(added));
            before.push_back(added);
            if (at < count) {
                ASSERT_EQ(1, e->DelAttribute(at));
                before.erase(before.begin() + at);
            }
            ASSERT_EQ(static_cast<int>(before.size()), e->NumAttributes());
            for (int i = 0; i < e->NumAttributes(); ++i) {
                EXPECT_EQ(before[static_cast<std::size_t>(i)], e->Attribute(i)) << "row " << row;
            }
        }
    }
    const std::size_t reported = ParseFailingEachAllocation(
        [] { return std::make_unique<COXParser>(); },
        [&](COXParser& parser) { return parser.Parse_C(text.c_str()); }, [](COXParser&, int) {});
    EXPECT_GT(reported, 0u);
}

int g_liveHostTexts = 0;

// A text node of the host's own class, made by a derived parser's reading step.
class HostText : public COXParserObject {
public:
    HostText(COXParserElement* parent, const wchar_t* text)
        : COXParserObject(parent, OBJ_TEXT, text) {
        ++g_liveHostTexts;
    }
    ~HostText() override { --g_liveHostTexts; }
};

class HostTextParser : public COXParser {
public:
    COXParserObject* ParseText(COXParserElement* parent) override {
        std::unique_ptr<COXParserObject> text(COXParser::ParseText(parent));
        return text ? new HostText(parent, text->GetText()) : nullptr;
    }
};

TEST(NodeArena, NodesOfDerivedClassesFromAReadingStepAreDestroyed) {
    {
        HostTextParser parser;
        ASSERT_EQ(1, parser.Parse_C(L"<a>one<b>two</b>three</a>"));
        EXPECT_EQ(3, g_liveHostTexts);
        EXPECT_EQ(L"a{\"one\",b{\"two\"},\"three\"}", TreeOf(parser));
        ASSERT_EQ(1, parser.Parse_C(L"<a>again</a>"));
        EXPECT_EQ(1, g_liveHostTexts);
        // A host's node first at the root, before the parse made any node of its own.
        ASSERT_EQ(1, parser.Parse_C(L"lead<a/><b/><c/>"));
        EXPECT_EQ(1, g_liveHostTexts);
        ASSERT_EQ(1, parser.Parse_C(L"<a/>"));
        EXPECT_EQ(0, g_liveHostTexts);
    }
    EXPECT_EQ(0, g_liveHostTexts);
}

// A parsed tree is dropped whole when nothing changed it; every change through the model makes
// the next clear take it apart node by node, so that nothing a change added is lost or leaked
// (the sanitizer build reports a leak or a node freed twice).
TEST(NodeArena, EveryChangeOfAParsedTreeIsReleasedWithIt) {
    const std::wstring longText(100, L'y');
    const std::vector<std::function<void(COXParserElement & root)>> changes = {
        [](COXParserElement& root) { root.AddObject(new HostText(&root, L"at the end")); },
        [](COXParserElement& root) {
            root.Object_Ele(0)->InsertObject(0, new HostText(nullptr, L"first"));
        },
        [](COXParserElement& root) {
            root.FindElement(L"doc\\empty", 1)->AddObject(new HostText(nullptr, L"in a leaf"));
        },
        [&](COXParserElement& root) { root.Object_Ele(0)->SetText(longText.c_str()); },
        [&](COXParserElement& root) {
            root.Object_Ele(0)->Attribute(0)->SetValue(longText.c_str());
        },
        [&](COXParserElement& root) { root.Object_Ele(0)->Object(1)->SetText(longText.c_str()); },
        [](COXParserElement& root) {
            COXParserElement* doc = root.Object_Ele(0);
            doc->MoveObject(0, doc->Object(2));
        },
        [](COXParserElement& root) { root.Object_Ele(0)->AddAttribute(L"added", L"value"); },
        [](COXParserElement& root) { root.Object_Ele(0)->Object_Ele(0)->AddAttribute(L"i", 3); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        COXParser parser;
        ASSERT_EQ(1, parser.Parse_C(kDocument));
        changes[i](*parser.Root());
        ASSERT_EQ(1, parser.Parse_C(kDocument));
        EXPECT_EQ(0, g_liveHostTexts);
        changes[i](*parser.Root());
    }
    EXPECT_EQ(0, g_liveHostTexts);
}

// Adds a node of the host's after every node the parse adds.
class AddingParser : public COXParser {
public:
    void AddObjectToElement(COXParserElement* parent, COXParserObject* object) override {
        COXParser::AddObjectToElement(parent, object);
        parent->AddObject(new HostText(parent, L"added"));
    }
};

// Puts a node of the host's at the root before the parse adds anything there.
class RootAddingParser : public COXParser {
public:
    void AddObjectToElement(COXParserElement* parent, COXParserObject* object) override {
        if (Root()->NumObjects() == 0) {
            Root()->AddObject(new HostText(Root(), L"first"));
        }
        COXParser::AddObjectToElement(parent, object);
    }
};

TEST(NodeArena, NodesAHostAddsDuringTheParseAreReleasedWithTheTree) {
    {
        RootAddingParser parser;
        ASSERT_EQ(1, parser.Parse_C(L"<a><b/></a><c/>"));
        EXPECT_EQ(1, g_liveHostTexts);
        ASSERT_EQ(1, parser.Parse_C(L"<a/>"));
        EXPECT_EQ(1, g_liveHostTexts);
    }
    EXPECT_EQ(0, g_liveHostTexts);
    {
        AddingParser parser;
        ASSERT_EQ(1, parser.Parse_C(L"<a><b/>text</a>"));
        const int added = g_liveHostTexts;
        EXPECT_LE(3, added);
        ASSERT_EQ(1, parser.Parse_C(L"<a/>"));
        EXPECT_GT(added, g_liveHostTexts);
        EXPECT_LT(0, g_liveHostTexts);
    }
    EXPECT_EQ(0, g_liveHostTexts);
}

// A parse started from a step of another parse has nodes of its own arena.
class NestingParser : public COXParser {
public:
    void AddObjectToElement(COXParserElement* parent, COXParserObject* object) override {
        if (!m_InnerParsed) {
            m_InnerParsed = true;
            EXPECT_EQ(1, inner.Parse_C(L"<inner>text</inner>"));
        }
        COXParser::AddObjectToElement(parent, object);
    }
    NodeKeeper inner{OBJ_ELEMENT, L"inner"};

private:
    bool m_InnerParsed = false;
};

TEST(NodeArena, AParseStartedDuringAnotherKeepsItsOwnNodes) {
    std::unique_ptr<COXParserObject> innerNode;
    {
        NestingParser outer;
        ASSERT_EQ(1, outer.Parse_C(L"<outer><x/></outer>"));
        ASSERT_EQ(1u, outer.inner.kept.size());
        innerNode = std::move(outer.inner.kept[0]);
        ASSERT_EQ(1, outer.Parse_C(L"<again/>"));
        EXPECT_EQ(L"again", TreeOf(outer));
    }
    EXPECT_STREQ(L"text", static_cast<COXParserElement*>(innerNode.get())->GetElementValue());
}

TEST(NodeArena, ManyParsesOfOneParserGiveTheSameTree) {
    COXParser parser;
    const std::wstring large = LargeDocument(5000);
    ASSERT_EQ(1, parser.Parse_C(large.c_str()));
    const std::wstring first = TreeOf(parser);
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(1, parser.Parse_C(large.c_str()));
        ASSERT_EQ(first, TreeOf(parser));
    }
}

// What a parser held, counted from before the first of rounds parses of document, each
// followed by a clear.
struct ParseRounds {
    std::vector<int> results;
    std::vector<long long> parsed;   // bytes held after each parse
    std::vector<long long> cleared;  // and after each clear
    std::size_t allocations = 0;
    std::size_t largest = 0;  // the largest allocation
};

ParseRounds ParseAndClear(COXParser& parser, std::wstring document, int rounds) {
    ParseRounds counted;
    counted.results.reserve(rounds);
    counted.parsed.reserve(rounds);
    counted.cleared.reserve(rounds);
    KxFailingAllocator::Arm(0);
    for (int round = 0; round < rounds; ++round) {
        counted.results.push_back(parser.Parse(&document[0]));
        counted.parsed.push_back(KxFailingAllocator::LiveBytes());
        parser.Clear();
        counted.cleared.push_back(KxFailingAllocator::LiveBytes());
    }
    counted.largest = KxFailingAllocator::Largest();
    counted.allocations = KxFailingAllocator::Disarm();
    return counted;
}

// A parser that parses the same document again and again takes the memory of each tree from what
// the tree before it gave back: after the first parse, it holds the same after every parse and
// after every clear, and nothing is allocated for the nodes.
TEST(NodeArena, ParsingAgainReusesTheMemoryOfTheTreeBefore) {
    std::wstring document = LargeDocument(5000);
    COXParser parser;
    ASSERT_EQ(1, parser.Parse(&document[0]));
    parser.Clear();
    const ParseRounds counted = ParseAndClear(parser, document, 3);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), counted.results);
    EXPECT_EQ((std::vector<long long>{0, 0, 0}), counted.cleared);
    EXPECT_EQ(counted.parsed[0], counted.parsed[2]);
    // Under AddressSanitizer a tree's memory is freed when it goes, so that a use after that is
    // caught, and the next tree allocates its own.
    if (!kTreeMemoryFreedAtOnce) {
        EXPECT_EQ((std::vector<long long>{0, 0, 0}), counted.parsed);
        EXPECT_EQ(0u, counted.allocations);
    }
}

// Texts of several pages take memory of their own size, which goes back when the tree goes: a
// parser that parses such a document again and again holds no more after each parse than after
// the first.
TEST(NodeArena, LargeTextsTakeMemoryOfTheirSizeGivenBackWithTheTree) {
    constexpr std::size_t kChars = 20000;
    const std::wstring document =
        L"<a v='" + std::wstring(kChars, L'v') + L"'>" + std::wstring(kChars, L't') + L"</a>";
    const long long textBytes = (kChars + 1) * sizeof(wchar_t);
    COXParser parser;
    const ParseRounds counted = ParseAndClear(parser, document, 4);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), counted.results);
    // The value's and the text's blocks, each of its size and a small header.
    EXPECT_GE(counted.largest, static_cast<std::size_t>(textBytes));
    EXPECT_LE(counted.largest, static_cast<std::size_t>(textBytes) + 64);
    EXPECT_GE(counted.parsed[0] - counted.cleared[0], 2 * textBytes);
    EXPECT_EQ(counted.parsed[1], counted.parsed[3]);
    EXPECT_EQ(counted.cleared[1], counted.cleared[3]);
    ASSERT_EQ(1, parser.Parse_C(document.c_str()));
    EXPECT_EQ(std::wstring(kChars, L'v'),
              parser.Root()->Object_Ele(0)->GetAttributeValue(L"v", true));
    EXPECT_EQ(std::wstring(kChars, L't'), parser.Root()->Object_Ele(0)->GetElementValue());
}

}  // namespace
