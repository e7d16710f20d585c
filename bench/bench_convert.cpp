// KX_W2A / KX_A2W against glibc's wcstombs / mbstowcs in a UTF-8 locale, on the same texts.
// Both sides produce a new buffer holding the converted text, so each glibc run also sizes
// and allocates one (the size call with a null destination, then the conversion).
#include <benchmark/benchmark.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/KXBaseCommonFun.h"

namespace {

std::wstring MakeText(const wchar_t* unit, size_t bytes, size_t bytesPerChar) {
    std::wstring text;
    const size_t characters = bytes / bytesPerChar;
    while (text.size() < characters) {
        text += unit;
    }
    text.resize(characters);
    return text;
}

const wchar_t* kAscii = L"Memory leak at source/markup/OXParser.cpp(1024), serial 42. ";
const wchar_t* kChinese = L"内存泄漏检测报告文件函数运行时间统计结果解析错误";
const wchar_t* kCyrillic = L"Утечка памяти в модуле разбора текста, отчёт о времени ";
// Markup-like text: ASCII words with accented Latin, Greek and some Chinese among them.
const wchar_t* kMixed =
    L"<p>foxtrot κόσμος golf Grüße quebec naïve Ångström résumé 数据 kilo</p>\n";

// Chat-like text: four-byte characters among short words, where the blocks stop often.
const wchar_t* kEmoji = L"see you soon \U0001F600 ok \U0001F44D thanks \u00e9t\u00e9 \U0001F389 ";

// The texts' kinds, by the bytes of their characters; Text and NarrowText take them by index.
struct TextKind {
    const char* label;
    const wchar_t* unit;
    size_t bytesPerChar;  // about
};
const TextKind kKinds[] = {{"ascii", kAscii, 1},
                           {"chinese", kChinese, 3},
                           {"cyrillic", kCyrillic, 2},
                           {"mixed", kMixed, 1},
                           {"emoji", kEmoji, 1}};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// Texts of about 1 KB and 64 KB of UTF-8.
const std::wstring& Text(int kind, int size) {
    static const auto texts = [] {
        std::vector<std::array<std::wstring, 2>> made;
        for (const TextKind& k : kKinds) {
            made.push_back(
                {MakeText(k.unit, 1024, k.bytesPerChar), MakeText(k.unit, 65536, k.bytesPerChar)});
        }
        return made;
    }();
    return texts[kind][size];
}

const std::string& NarrowText(int kind, int size) {
    static const auto texts = [] {
        std::vector<std::array<std::string, 2>> made;
        for (int k = 0; k < kKindCount; ++k) {
            made.push_back(
                {std::unique_ptr<char[]>(KXBaseCommonFun::KX_W2A(Text(k, 0).c_str())).get(),
                 std::unique_ptr<char[]>(KXBaseCommonFun::KX_W2A(Text(k, 1).c_str())).get()});
        }
        return made;
    }();
    return texts[kind][size];
}

void SetUtf8Locale() {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        std::abort();
    }
}

void SetLabel(benchmark::State& state, const std::string& narrow) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * narrow.size()));
    state.SetLabel(kKinds[state.range(0)].label);
}

void BM_KX_W2A(benchmark::State& state) {
    const std::wstring& text = Text(state.range(0), state.range(1));
    for (auto _ : state) {
        std::unique_ptr<char[]> narrow(KXBaseCommonFun::KX_W2A(text.c_str()));
        benchmark::DoNotOptimize(narrow.get());
    }
    SetLabel(state, NarrowText(state.range(0), state.range(1)));
}

void BM_glibc_wcstombs(benchmark::State& state) {
    SetUtf8Locale();
    const std::wstring& text = Text(state.range(0), state.range(1));
    for (auto _ : state) {
        const size_t size = std::wcstombs(nullptr, text.c_str(), 0) + 1;
        std::unique_ptr<char[]> narrow(new char[size]);
        benchmark::DoNotOptimize(std::wcstombs(narrow.get(), text.c_str(), size));
    }
    SetLabel(state, NarrowText(state.range(0), state.range(1)));
}

void BM_KX_A2W(benchmark::State& state) {
    const std::string& text = NarrowText(state.range(0), state.range(1));
    for (auto _ : state) {
        std::unique_ptr<wchar_t[]> wide(KXBaseCommonFun::KX_A2W(text.c_str()));
        benchmark::DoNotOptimize(wide.get());
    }
    SetLabel(state, text);
}

void BM_glibc_mbstowcs(benchmark::State& state) {
    SetUtf8Locale();
    const std::string& text = NarrowText(state.range(0), state.range(1));
    for (auto _ : state) {
        const size_t size = std::mbstowcs(nullptr, text.c_str(), 0) + 1;
        std::unique_ptr<wchar_t[]> wide(new wchar_t[size]);
        benchmark::DoNotOptimize(std::mbstowcs(wide.get(), text.c_str(), size));
    }
    SetLabel(state, text);
}

// A document-sized text (24 MB, mostly ASCII with some Greek and Chinese): its wide buffer of
// 96 MB is fresh memory at each call, so the figure includes the first touch of every page.
void BM_KX_A2W_Document(benchmark::State& state) {
    static const std::string text = [] {
        std::string unit =
            "<record id=\"42\">kilo \xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xbf\xcf\x82 "
            "\xe6\x95\xb0\xe6\x8d\xae whiskey</record>\n";
        std::string document;
        while (document.size() < (size_t(24) << 20)) {
            document += unit;
        }
        return document;
    }();
    for (auto _ : state) {
        std::unique_ptr<wchar_t[]> wide(KXBaseCommonFun::KX_A2W(text.c_str()));
        benchmark::DoNotOptimize(wide.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Arguments: {kind (0 ASCII, 1 Chinese, 2 Cyrillic, 3 mixed, 4 emoji), 0 ~1 KB / 1 ~64 KB}.
#define KX_CONVERT_ARGS ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
BENCHMARK(BM_KX_W2A)->KX_CONVERT_ARGS;
BENCHMARK(BM_glibc_wcstombs)->KX_CONVERT_ARGS;
BENCHMARK(BM_KX_A2W)->KX_CONVERT_ARGS;
BENCHMARK(BM_glibc_mbstowcs)->KX_CONVERT_ARGS;
BENCHMARK(BM_KX_A2W_Document)->Unit(benchmark::kMillisecond);

}  // namespace
