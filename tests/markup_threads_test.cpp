// Parsers and writers on separate threads, each with its own tree: the ThreadSanitizer build
// runs this to show that separate parsers share nothing unprotected.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "markup_parse_helpers.h"

namespace {

class MarkupThreads : public KxTestEnv {};

TEST_F(MarkupThreads, SeparateParsersParseAndWriteAtOnce) {
    constexpr int kThreads = 8;
    const std::wstring document =
        L"<!DOCTYPE d [<!ENTITY e value >]><d a=\"1\" b='x &amp; y'><!-- c --><![CDATA[<x>]]>"
        L"text &lt; &e; &#65; <e/><?pi p?></d>";
    std::vector<std::wstring> trees(kThreads);
    std::vector<int> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            for (int round = 0; round < 50; ++round) {
                COXParser parser;
                int ok = parser.Parse_C(document.c_str());
                parser.Root()->Object_Ele(0)->GetAttributeValue(L"b", false);
                const std::wstring file = L"C:\\thread" + std::to_wstring(index) + L".xml";
                ok = ok && parser.WriteFile(file.c_str());
                trees[index] = DumpChildren(parser.Root());
                results[index] += ok;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int index = 0; index < kThreads; ++index) {
        EXPECT_EQ(50, results[index]);
        EXPECT_EQ(trees[0], trees[index]);
        EXPECT_EQ(ReadFile(HostPath("thread0.xml")),
                  ReadFile(HostPath("thread" + std::to_string(index) + ".xml")));
    }
}

// Trees handed from producer threads to one consumer, which checks and deletes them.
class TreeQueue {
public:
    void Push(std::unique_ptr<COXParser> parser) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Parsers.push_back(std::move(parser));
        m_Ready.notify_one();
    }
    std::unique_ptr<COXParser> Pop() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Ready.wait(lock, [this] { return !m_Parsers.empty(); });
        std::unique_ptr<COXParser> parser = std::move(m_Parsers.front());
        m_Parsers.pop_front();
        return parser;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::deque<std::unique_ptr<COXParser>> m_Parsers;
};

const wchar_t kHandedDocument[] =
    L"<d a=\"1\" b='some longer value'><e x=\"y\">text &amp; more</e><!-- c --><f/></d>";

std::unique_ptr<COXParser> ParseHanded() {
    auto parser = std::make_unique<COXParser>();
    EXPECT_EQ(1, parser->Parse_C(kHandedDocument));
    return parser;
}

// Nodes and texts released on another thread than the one that made them, while that thread
// goes on building trees, and after it has exited with its trees still alive.
TEST_F(MarkupThreads, TreesDeletedOnAnotherThreadThanTheirParser) {
    constexpr int kProducers = 4;
    constexpr int kTrees = 200;
    const std::wstring expected = DumpChildren(ParseHanded()->Root());
    TreeQueue queue;
    std::vector<std::thread> producers;
    for (int index = 0; index < kProducers; ++index) {
        producers.emplace_back([&] {
            for (int tree = 0; tree < kTrees; ++tree) {
                queue.Push(ParseHanded());
            }
        });
    }
    // The first half is read and deleted while the producers still parse.
    int checked = 0;
    for (; checked < kProducers * kTrees / 2; ++checked) {
        EXPECT_EQ(expected, DumpChildren(queue.Pop()->Root()));
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    // The rest outlived the threads that built them; they also take new nodes of this thread.
    for (; checked < kProducers * kTrees; ++checked) {
        std::unique_ptr<COXParser> parser = queue.Pop();
        EXPECT_EQ(expected, DumpChildren(parser->Root()));
        ASSERT_NE(nullptr, parser->Root()->Object_Ele(0)->AddAttribute(L"late", L"value"));
    }
}

// Nodes made on one thread, released by several threads at once while each builds trees of
// its own.
TEST_F(MarkupThreads, NodesOfOneThreadReleasedBySeveralAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kNodes = 4000;
    std::vector<COXParserElement*> nodes;
    for (int index = 0; index < kNodes; ++index) {
        auto* node = new COXParserElement(nullptr, L"node");
        ASSERT_NE(nullptr, node->AddAttribute(L"n", std::to_wstring(index).c_str()));
        nodes.push_back(node);
    }
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            COXParser own;
            for (int node = index; node < kNodes; node += kThreads) {
                EXPECT_EQ(std::to_wstring(node), nodes[node]->GetAttributeValue(L"n", true));
                delete nodes[node];
                if (node % 400 == index) {
                    EXPECT_EQ(1, own.Parse_C(kHandedDocument));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The main thread's heap takes its released blocks back and serves new nodes.
    COXParser parser;
    EXPECT_EQ(1, parser.Parse_C(kHandedDocument));
}

}  // namespace
