// Writes the tree of a file the way bench/peers measures kxbase (the bytes widened with KX_A2W,
// Parse, then WriteFile to an output path), a number of times, for counting instructions: under
// callgrind only the WriteFile calls are counted, not reading, parsing or a first write that
// sets up what every later write reuses (the tables of the writer, the file's folder in caches).
//
//   valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/dev/null
//            build-bench/bench/kxbase_write_count FILE OUTPUT [TIMES]
//
// (one command line) gives the instructions of TIMES writes (default 1) as "I refs". An OUTPUT
// in /dev/shm (tmpfs) keeps the disk out of the figure. Without valgrind's headers the program
// still writes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CountingSupport.h"
#include "common/KXBaseCommonFun.h"
#include "markup/OXParser.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s FILE OUTPUT [TIMES]\n", argv[0]);
        return 2;
    }
    std::string bytes;
    if (!kxbench::ReadInput(argv[0], argv[1], bytes)) {
        return 1;
    }
    COXParser parser;
    std::unique_ptr<wchar_t[]> text(KXBaseCommonFun::KX_A2W(bytes.c_str()));
    if (parser.Parse(text.get()) != 1) {
        std::fprintf(stderr, "%s: %s does not parse\n", argv[0], argv[1]);
        return 1;
    }
    std::unique_ptr<wchar_t[]> output(KXBaseCommonFun::KX_A2W(argv[2]));
    const int times = argc == 4 ? std::atoi(argv[3]) : 1;
    for (int i = 0; i <= times; ++i) {
        const bool counted = i != 0;
        if (counted) {
            KXBENCH_TOGGLE_COUNTING();
        }
        const int written = parser.WriteFile(output.get());
        if (counted) {
            KXBENCH_TOGGLE_COUNTING();
        }
        if (written != 1) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
            return 1;
        }
    }
    return 0;
}
