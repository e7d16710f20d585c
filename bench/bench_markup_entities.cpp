// Writing and encoding with a huge entity table: a document declares 1,000,000 entities and
// holds 20,000 texts with characters that are written as references. The entity lookup is made
// once per state of the table, so a parser of a derived class, which encodes each character
// through its GetCharEntity, stays within a small factor of the base class.
//
//   BM_WriteWithManyEntities/0   WriteFile by a COXParser
//   BM_WriteWithManyEntities/1   WriteFile by a derived parser overriding GetCharEntity
//   BM_EncodeWithManyEntities/0  EncodeText of the 20,000 texts by a COXParser
//   BM_EncodeWithManyEntities/1  the same by the derived parser
//   BM_DerivedOverPlainWrite     both writes in each iteration; derived_over_plain is the ratio
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "markup/OXParser.h"

namespace {

constexpr int kEntities = 1000000;
constexpr int kTexts = 20000;

std::wstring TextNumber(int index) {
    return L"text " + std::to_wstring(index) + L" of fish & chips <today> caf\u00e9 \"q\" 'a'";
}

std::wstring MakeDocument() {
    std::wstring text = L"<!DOCTYPE d [";
    for (int i = 0; i < kEntities; ++i) {
        text += L"<!ENTITY e" + std::to_wstring(i) + L" v" + std::to_wstring(i) + L" >";
    }
    text += L"]><d>";
    for (int i = 0; i < kTexts; ++i) {
        text += L"<t>text " + std::to_wstring(i) +
                L" of fish &amp; chips &lt;today&gt; caf\u00e9 &quot;q&quot; &apos;a&apos;</t>";
    }
    text += L"</d>";
    return text;
}

// Encodes each character through its own GetCharEntity, which gives the base class's answer.
class DerivedParser : public COXParser {
public:
    wchar_t* GetCharEntity(wchar_t ch) override { return COXParser::GetCharEntity(ch); }
};

// The two parsers, each with the document parsed: index 0 the base class, 1 the derived one.
COXParser& Parser(int index) {
    static const std::vector<std::unique_ptr<COXParser>> parsers = [] {
        const std::wstring document = MakeDocument();
        std::vector<std::unique_ptr<COXParser>> made;
        made.emplace_back(new COXParser);
        made.emplace_back(new DerivedParser);
        for (const std::unique_ptr<COXParser>& parser : made) {
            if (parser->Parse_C(document.c_str()) != 1) {
                std::fprintf(stderr, "the document did not parse\n");
                std::exit(1);
            }
        }
        return made;
    }();
    return *parsers[static_cast<size_t>(index)];
}

// A file in the benchmark's private drive root, removed at exit.
std::wstring OutputPath(const char* name) {
    const std::string file = kxbench::DriveRoot() + "/" + name;
    return std::wstring(file.begin(), file.end());
}

// Each parser's first write reads its table into the entity lookup (about 0.15 s for the
// million entries); the benchmarks measure the writes after it, where the two classes differ.
void WarmUp(const std::wstring& path) {
    for (int index = 0; index < 2; ++index) {
        Parser(index).WriteFile(path.c_str());
    }
}

void BM_WriteWithManyEntities(benchmark::State& state) {
    COXParser& parser = Parser(static_cast<int>(state.range(0)));
    const std::wstring path = OutputPath("entities.xml");
    WarmUp(path);
    for (auto _ : state) {
        if (parser.WriteFile(path.c_str()) != 1) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTexts);
}
BENCHMARK(BM_WriteWithManyEntities)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EncodeWithManyEntities(benchmark::State& state) {
    COXParser& parser = Parser(static_cast<int>(state.range(0)));
    std::vector<std::wstring> texts;
    for (int i = 0; i < kTexts; ++i) {
        texts.push_back(TextNumber(i));
    }
    parser.EncodeText(texts[0].c_str());  // reads the table into the lookup
    for (auto _ : state) {
        for (const std::wstring& text : texts) {
            COXQuickString encoded = parser.EncodeText(text.c_str());
            benchmark::DoNotOptimize(encoded.GetString());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTexts);
}
BENCHMARK(BM_EncodeWithManyEntities)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DerivedOverPlainWrite(benchmark::State& state) {
    const std::wstring path = OutputPath("both.xml");
    WarmUp(path);
    kxbench::TimeSideBySide(
        state, "plain", [&] { return Parser(0).WriteFile(path.c_str()) == 1; }, "derived",
        [&] { return Parser(1).WriteFile(path.c_str()) == 1; });
}
BENCHMARK(BM_DerivedOverPlainWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
