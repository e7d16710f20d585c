// Reading one key of a profile file must stay linear in the file's size, whatever its lines hold.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/KxPlatform.h"
#include "platform/KxSystemInternal.h"

namespace {

// A drive root of its own, removed when the program ends.
class TemporaryDrive {
public:
    TemporaryDrive() {
        char pattern[] = "/tmp/kxbase-bench-XXXXXX";
        m_root = mkdtemp(pattern);
        std::wstring wide(m_root.begin(), m_root.end());
        KxPlatform::SetDriveRoot(L'C', wide.c_str());
    }
    ~TemporaryDrive() {
        unlink((m_root + "/bench.ini").c_str());
        rmdir(m_root.c_str());
    }
    std::string Path(const char* name) const { return m_root + "/" + name; }

private:
    std::string m_root;
};

// A section of state.range(0) lines of plain text (no '='), then the key asked for.
void BM_ReadKeyAfterPlainLines(benchmark::State& state) {
    static TemporaryDrive drive;
    {
        std::ofstream file(drive.Path("bench.ini"), std::ios::trunc);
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
