// Node allocation: nodes and classes derived from them come from the library's pool with new,
// plain or nothrow, and go back through delete or the element that owns them, on any thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "markup/OXMarkupTypes.h"
#include "markup/OXParser.h"

namespace {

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

}  // namespace
