// Parses a file the way bench/peers measures kxbase-a2w (a new parser, the bytes widened with
// KX_A2W, Parse), or with "utf8" as kxbase (a new parser, ParseUtf8 on the bytes), a number of
// times, for counting instructions: under callgrind only those steps are counted, not reading
// the file or deleting the trees.
//
//   valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/dev/null
//            build-bench/bench/kxbase_parse_count FILE [TIMES [utf8] [release] [shared]]
//
// (one command line) gives the instructions of TIMES parses (default 1) as "I refs"; they repeat
// exactly from run to run, unlike timings on a busy machine. With "release", only deleting the
// last parser with its tree is counted instead (one release, after TIMES - 1 earlier ones), as
// bench/peers releases a tree. With "shared", the parser shares texts between nodes
// (SetShareTexts). Without valgrind's headers the program still parses.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CountingSupport.h"
#include "common/KXBaseCommonFun.h"
#include "markup/OXParser.h"

int main(int argc, char** argv) {
    bool countRelease = false;
    bool utf8 = false;
    bool shared = false;
    bool known = argc >= 2;
    for (int i = 3; i < argc; ++i) {
        const std::string mode(argv[i]);
        countRelease = countRelease || mode == "release";
        utf8 = utf8 || mode == "utf8";
        shared = shared || mode == "shared";
        known = known && (mode == "release" || mode == "utf8" || mode == "shared");
    }
    if (!known || argc > 6) {
        std::fprintf(stderr, "usage: %s FILE [TIMES [utf8] [release] [shared]]\n", argv[0]);
        return 2;
    }
    std::string bytes;
    if (!kxbench::ReadInput(argv[0], argv[1], bytes)) {
        return 1;
    }
    const int times = argc >= 3 ? std::atoi(argv[2]) : 1;
    for (int i = 0; i < times; ++i) {
        if (!countRelease) {
            KXBENCH_TOGGLE_COUNTING();
        }
        std::unique_ptr<COXParser> parser(new COXParser);
        if (shared) {
            parser->SetShareTexts(1);
        }
        int parsed = 0;
        if (utf8) {
            parsed = parser->ParseUtf8(bytes.data(), bytes.size());
        } else {
            std::unique_ptr<wchar_t[]> text(KXBaseCommonFun::KX_A2W(bytes.c_str()));
            parsed = parser->Parse(text.get());
        }
        if (!countRelease) {
            KXBENCH_TOGGLE_COUNTING();
        }
        if (parsed != 1) {
            std::fprintf(stderr, "%s: %s does not parse\n", argv[0], argv[1]);
            return 1;
        }
        if (countRelease && i == times - 1) {
            KXBENCH_TOGGLE_COUNTING();
            parser.reset();
            KXBENCH_TOGGLE_COUNTING();
        }
    }
    return 0;
}
