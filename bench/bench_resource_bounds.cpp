// Parse cost and memory of documents at the bounds of size: deep nesting, many attributes on one
// element, one huge text run and many entity declarations. Time per item should stay flat as
// the size grows tenfold (linear cost), and the memory counters should stay small constants:
//   tree_per_input: heap the parsed tree (and the parser's scratch) keeps, per input byte;
//   peak_per_tree:  the resident-memory high-water mark of a parse, per byte of that heap.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "markup/OXParser.h"

namespace {

enum Shape { kNesting, kAttributes, kText, kEntities };

std::wstring Document(Shape shape, long count) {
    std::wstring text;
    switch (shape) {
        case kNesting:
            for (long i = 0; i < count; ++i) {
                text += L"<a>";
            }
            for (long i = 0; i < count; ++i) {
                text += L"</a>";
            }
            break;
        case kAttributes:
            text = L"<e";
            for (long i = 0; i < count; ++i) {
                text += L" a" + std::to_wstring(i) + L"='v'";
            }
            text += L"/>";
            break;
        case kText:
            text = L"<a>" + std::wstring(static_cast<size_t>(count), L'x') + L"</a>";
            break;
        case kEntities: {
            text = L"<!DOCTYPE d [";
            std::wstring references;
            for (long i = 0; i < count; ++i) {
                const std::wstring n = std::to_wstring(i);
                text += L"<!ENTITY e" + n + L" v" + n + L" >";
                references += L"&e" + n + L";";
            }
            text += L"]><d>" + references + L"</d>";
            break;
        }
    }
    return text;
}

// Bytes of heap in use.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
size_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line[length] == ':') {
            return std::stoul(line.substr(length + 1)) * 1024;
        }
    }
    return 0;
}

// Restarts the resident-memory high-water mark at the current resident size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_ParseAtBounds(benchmark::State& state) {
    const Shape shape = static_cast<Shape>(state.range(0));
    const long count = static_cast<long>(state.range(1));
    std::wstring text = Document(shape, count);
    const double inputBytes = static_cast<double>(text.size() * sizeof(wchar_t));
    int result = 0;
    {
        malloc_trim(0);
        const size_t heapBefore = HeapInUse();
        ResetPeak();
        const size_t residentBefore = StatusBytes("VmRSS");
        COXParser parser;
        parser.SetMaxNestingDepth(INT_MAX);
        result = parser.Parse(&text[0]);
        const double tree = static_cast<double>(HeapInUse() - heapBefore);
        const double peak = static_cast<double>(StatusBytes("VmHWM") - residentBefore);
        state.counters["tree_per_input"] = tree / inputBytes;
        state.counters["peak_per_tree"] = peak / tree;
    }
    for (auto _ : state) {
        COXParser parser;
        parser.SetMaxNestingDepth(INT_MAX);
        benchmark::DoNotOptimize(parser.Parse(&text[0]));
    }
    state.counters["result"] = result;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// Nesting stays below the depth the stack allows (about 40,000 levels on an 8 MB stack).
BENCHMARK(BM_ParseAtBounds)
    ->Args({kNesting, 3000})
    ->Args({kNesting, 30000})
    ->Args({kAttributes, 100000})
    ->Args({kAttributes, 1000000})
    ->Args({kText, 10000000})
    ->Args({kText, 100000000})
    ->Args({kEntities, 1000})
    ->Args({kEntities, 10000})
    ->Unit(benchmark::kMillisecond);

// A document nested 100,000 levels deep fails at the default depth limit of 1,000 levels.
void BM_DeepNestingAtTheLimit(benchmark::State& state) {
    std::wstring text = Document(kNesting, static_cast<long>(state.range(0)));
    COXParser parser;
    int result = 1;
    for (auto _ : state) {
        result = parser.Parse(&text[0]);
    }
    state.counters["result"] = result;
}

BENCHMARK(BM_DeepNestingAtTheLimit)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
