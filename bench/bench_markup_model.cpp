// Document model and quick string: building text character by character, appending encoded
// pieces, and building, searching and deleting trees through the model's API.
#include <benchmark/benchmark.h>

#include <string>

#include "markup/OXParserElement.h"
#include "markup/OXQuickString.h"

namespace {

// Collecting a text one character at a time, as the tokenizer does, after reserving 100.
void BM_QuickStringAppendChar(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    for (auto _ : state) {
        COXQuickString text;
        text.SetBufferSize(100);
        for (int i = 0; i < length; ++i) {
            text.AppendChar(static_cast<wchar_t>(L'a' + i % 26));
        }
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_QuickStringAppendChar)->Arg(64)->Arg(4096)->Arg(65536);

// Appending short pieces to a reserved string, as the entity encoder does.
void BM_QuickStringAppendPieces(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        COXQuickString text;
        text.SetBufferSize(static_cast<unsigned int>(count) + 1);
        for (int i = 0; i < count; ++i) {
            text.AppendString(i % 8 == 0 ? L"&amp;" : L"x");
        }
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_QuickStringAppendPieces)->Arg(4096)->Arg(65536);

// A tree of count elements, each with two attributes and a text, under groups of 100.
void BuildTree(COXParserElement& root, int count) {
    COXParserElement* group = nullptr;
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0) {
            group = root.AddElement(L"group");
        }
        COXParserElement* item = group->AddElement(L"item");
        item->AddAttribute(L"id", i);
        item->AddAttribute(L"name", L"value");
        item->AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"some text"));
    }
}

void BM_ModelBuildAndDelete(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        COXParserElement root;
        BuildTree(root, count);
        benchmark::DoNotOptimize(root.NumObjects());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ModelBuildAndDelete)->Arg(1000)->Arg(100000);

void BM_ModelFindElement(benchmark::State& state) {
    COXParserElement root;
    BuildTree(root, 10000);
    root.AddElement(L"last")->AddElement(L"Target");
    for (auto _ : state) {
        benchmark::DoNotOptimize(root.FindElement(L"LAST\\target", 0));
    }
}
BENCHMARK(BM_ModelFindElement);

}  // namespace
