// Parse cost per byte of single huge constructs: a text run, comment, CDATA section, processing
// instruction, name and quoted value of 1 MB and 10 MB should cost the same per character.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "markup/OXParser.h"

namespace {

// glibc hands blocks above its mmap threshold (at most 32 MB) out as fresh pages that the
// kernel zeroes on every iteration, while smaller blocks are reused: serve all sizes from the
// heap so that both sizes measure the parse and not the kernel's page faults.
const int g_heapForLargeBlocks = mallopt(M_MMAP_THRESHOLD, 1 << 30) + mallopt(M_TRIM_THRESHOLD, -1);

enum Construct { kText, kComment, kCData, kInstruction, kName, kQuoted, kEntities, kReferences };

std::wstring Document(Construct construct, size_t size) {
    const std::wstring filler(size, L'x');
    switch (construct) {
        case kText:
            return L"<a>" + filler + L"</a>";
        case kComment:
            return L"<!--" + filler + L"-->";
        case kCData:
            return L"<![CDATA[" + filler + L"]]>";
        case kInstruction:
            return L"<?" + filler + L"?>";
        case kName:
            return L"<" + filler + L"/>";
        case kQuoted:
            return L"<a v='" + filler + L"'/>";
        case kEntities: {
            std::wstring text = L"<a>";
            while (text.size() < size) {
                text += L"ab&amp;\r\n";
            }
            return text + L"</a>";
        }
        case kReferences: {  // named and character references between short words
            std::wstring text = L"<a>";
            while (text.size() < size) {
                text += L"w\u00F6rd &apos;&lt;x &#x4E2D;&#x26; &#233;&quot; &amp;&gt;";
            }
            return text + L"</a>";
        }
    }
    return std::wstring();
}

void BM_Parse(benchmark::State& state) {
    std::wstring text =
        Document(static_cast<Construct>(state.range(0)), static_cast<size_t>(state.range(1)));
    COXParser parser;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.Parse(&text[0]));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size() * sizeof(wchar_t)));
}

BENCHMARK(BM_Parse)
    ->ArgsProduct({{kText, kComment, kCData, kInstruction, kName, kQuoted, kEntities, kReferences},
                   {1 << 20, 10 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
