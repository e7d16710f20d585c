// Parse cost per node of documents made of many small nodes: elements with attributes, nested
// elements, short texts between tags, comments. Reported as nodes per second; the tree of the
// previous round is deleted outside the measured time.
#include <benchmark/benchmark.h>

#include <string>

#include "markup/OXParser.h"

namespace {

enum Shape { kAttributes, kNested, kTexts, kComments };

constexpr int kNodes = 20000;

// The document, and in nodes the number of elements, attributes, texts and comments it holds.
std::wstring Document(Shape shape, int& nodes) {
    std::wstring text = L"<root>\n";
    nodes = 1;
    for (int i = 0; nodes < kNodes; ++i) {
        const std::wstring n = std::to_wstring(i);
        switch (shape) {
            case kAttributes:
                text += L" <row id=\"" + n + L"\" name='alpha' x=\"12\" y=\"-3\" class=\"c" + n +
                        L"\"/>\n";
                nodes += 6;
                break;
            case kNested:
                text += L"<a d=\"" + n + L"\"><b><c>x</c></b></a>";
                nodes += 5;
                break;
            case kTexts:
                text += L"<p>word " + n + L" and more</p>\n";
                nodes += 2;
                break;
            case kComments:
                text += L"<!-- note " + n + L" -->\n";
                nodes += 1;
                break;
        }
    }
    return text + L"</root>";
}

void BM_ParseNodes(benchmark::State& state) {
    int nodes = 0;
    std::wstring text = Document(static_cast<Shape>(state.range(0)), nodes);
    COXParser parser;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.Parse(&text[0]));
        state.PauseTiming();
        parser.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nodes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size() * sizeof(wchar_t)));
}

BENCHMARK(BM_ParseNodes)
    ->Arg(kAttributes)
    ->Arg(kNested)
    ->Arg(kTexts)
    ->Arg(kComments)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
