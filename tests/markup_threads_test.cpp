// Parsers and writers on separate threads, each with its own tree: the ThreadSanitizer build
// runs this to show that separate parsers share nothing unprotected.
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

}  // namespace
