// Writing a document of about 20 million characters against parsing it, in the same run, and
// encoding texts made only of characters that become entity references.
//
//   BM_ParseDocument   Parse of the generated text
//   BM_WriteDocument   WriteFile of the tree that text gives (to a temporary folder)
//   BM_WriteDocumentToMemory  the same to a folder in memory (/dev/shm, tmpfs)
//   BM_WriteOverParse  both in each iteration; the counter write_over_parse is their ratio
//   BM_EncodeEntities  EncodeText of n '&' characters (linear: the complexity fit is O(n))
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "markup/OXParser.h"

namespace {

constexpr size_t kDocumentCharacters = 20u * 1000u * 1000u;

const wchar_t* const kWords[] = {
    L"lorem", L"ipsum", L"dolor",  L"sit",   L"amet",    L"consectetur",   L"adipiscing", L"elit",
    L"sed",   L"do",    L"tempor", L"magna", L"&amp;",   L"aliqua",        L"&lt;ut&gt;", L"enim",
    L"ad",    L"minim", L"veniam", L"quis",  L"nostrud", L"\u00e9t\u00e9", L"ullamco",    L"nisi",
};

// A record-like document: items with string and integer attributes, texts of a few dozen
// words (some with entity references), nested notes, comments and CDATA sections.
std::wstring MakeDocument() {
    std::wstring text = L"<?xml version='1.0'?>\n<!DOCTYPE catalog>\n<catalog>\n";
    unsigned int seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    auto words = [&](int count) {
        std::wstring run;
        for (int i = 0; i < count; ++i) {
            if (i != 0) {
                run += L' ';
            }
            run += kWords[next() % (sizeof kWords / sizeof kWords[0])];
        }
        return run;
    };
    for (int item = 0; text.size() < kDocumentCharacters; ++item) {
        text += L"  <item id=" + std::to_wstring(item) + L" name=\"item " + std::to_wstring(item) +
                L"\" kind='" + words(1) + L"'>\n";
        text += L"    <title>" + words(4) + L"</title>\n";
        text +=
            L"    <description>" + words(20 + static_cast<int>(next() % 40)) + L"</description>\n";
        text += L"    <notes><note level=2>" + words(8) + L"</note><note/></notes>\n";
        if (item % 10 == 0) {
            text += L"    <!-- " + words(6) + L" -->\n";
            text += L"    <![CDATA[" + words(5) + L" <raw> & ]]>\n";
        }
        text += L"  </item>\n";
    }
    text += L"</catalog>\n";
    return text;
}

const std::wstring& Document() {
    static const std::wstring document = MakeDocument();
    return document;
}

// The path of a file in a private folder made under base, removed at exit.
std::wstring MakeOutputPath(const std::filesystem::path& base) {
    static std::vector<std::string> folders;
    std::string folder = (base / "kxbase-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    if (folders.empty()) {
        std::atexit([] {
            for (const std::string& made : folders) {
                std::error_code ignored;
                std::filesystem::remove_all(made, ignored);
            }
        });
    }
    folders.push_back(folder);
    const std::string file = folder + "/catalog.xml";
    return std::wstring(file.begin(), file.end());
}

// A file in the temporary folder (often on a disk).
const std::wstring& OutputPath() {
    static const std::wstring path = MakeOutputPath(std::filesystem::temp_directory_path());
    return path;
}

// A file in memory (tmpfs), where the disk hides none of the writer's own time; empty when the
// system has no /dev/shm.
const std::wstring& MemoryOutputPath() {
    static const std::wstring path =
        std::filesystem::is_directory("/dev/shm") ? MakeOutputPath("/dev/shm") : std::wstring();
    return path;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Document().size() * sizeof(wchar_t)));
}

void BM_ParseDocument(benchmark::State& state) {
    std::wstring text = Document();
    COXParser parser;
    for (auto _ : state) {
        if (parser.Parse(&text[0]) != 1) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    SetBytes(state);
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void WriteDocument(benchmark::State& state, const std::wstring& path) {
    if (path.empty()) {
        state.SkipWithError("no folder to write to");
        return;
    }
    std::wstring text = Document();
    COXParser parser;
    if (parser.Parse(&text[0]) != 1) {
        state.SkipWithError("parse failed");
        return;
    }
    for (auto _ : state) {
        if (parser.WriteFile(path.c_str()) != 1) {
            state.SkipWithError("write failed");
            break;
        }
    }
    SetBytes(state);
    state.counters["file_MB"] =
        static_cast<double>(std::filesystem::file_size(std::string(path.begin(), path.end()))) /
        1e6;
}

void BM_WriteDocument(benchmark::State& state) {
    WriteDocument(state, OutputPath());
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WriteDocumentToMemory(benchmark::State& state) {
    WriteDocument(state, MemoryOutputPath());
}
BENCHMARK(BM_WriteDocumentToMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WriteOverParse(benchmark::State& state) {
    std::wstring text = Document();
    COXParser parser;
    kxbench::TimeSideBySide(
        state, "parse", [&] { return parser.Parse(&text[0]) == 1; }, "write",
        [&] { return parser.WriteFile(OutputPath().c_str()) == 1; });
}
BENCHMARK(BM_WriteOverParse)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_EncodeEntities(benchmark::State& state) {
    const std::wstring text(static_cast<size_t>(state.range(0)), L'&');
    COXParser parser;
    for (auto _ : state) {
        COXQuickString encoded = parser.EncodeText(text.c_str());
        benchmark::DoNotOptimize(encoded.GetString());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EncodeEntities)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 20)
    ->Complexity(benchmark::oN);

}  // namespace
