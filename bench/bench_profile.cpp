// Reading one key of a profile file must stay linear in the file's size, whatever its lines hold.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "platform/KxSystemInternal.h"

namespace {

// A section of state.range(0) lines of plain text (no '='), then the key asked for.
void BM_ReadKeyAfterPlainLines(benchmark::State& state) {
    {
        std::ofstream file(kxbench::DriveRoot() + "/bench.ini", std::ios::trunc);
        file << "[S]\n";
        for (int64_t line = 0; line < state.range(0); ++line) {
            file << "a line of notes without any sign\n";
        }
        file << "key=1\n";
    }
    wchar_t value[16];
    for (auto _ : state) {
        GetPrivateProfileStringW(L"S", L"key", L"0", value, 16, L"C:\\bench.ini");
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadKeyAfterPlainLines)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

}  // namespace
