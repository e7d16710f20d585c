// The parser on arbitrary bytes read as narrow (UTF-8) text, widened by KX_A2W and parsed, and
// through ParseUtf8, which must give the same result, tree and errors, also when it shares texts
// between nodes.
#include <utility>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::DriveRoot();
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the options; the rest, up to a NUL, is the text.
    std::wstring text =
        kxfuzz::Widen(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    kxfuzz::FuzzParser parser;
    parser.Configure(data[0]);
    kxfuzz::ParseChecked(parser, text, (data[0] & 4) != 0);
    // A second parse with the same parser starts from an empty tree.
    kxfuzz::ParseChecked(parser, text, false);

    // The UTF-8 entry gives what the wide path gives, for a parser of the base class and for a
    // derived one, on a fresh parser and on one that has parsed before. The bytes are passed
    // without a terminator after them.
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const std::size_t length = size - 1;
    COXParser wideBase;
    COXParser utf8Base;
    for (COXParser* base : {&wideBase, &utf8Base}) {
        base->SetCaseSensitive(data[0] & 1);
        base->SetStandardXml((data[0] >> 2) & 1);
    }
    kxfuzz::FuzzParser wideDerived;
    kxfuzz::FuzzParser utf8Derived;
    wideDerived.Configure(data[0]);
    utf8Derived.Configure(data[0]);
    // Texts shared between nodes leave the tree as it is without.
    utf8Base.SetShareTexts((data[0] >> 3) & 1);
    utf8Derived.SetShareTexts((data[0] >> 3) & 1);
    const std::pair<COXParser*, COXParser*> pairs[] = {{&wideBase, &utf8Base},
                                                       {&wideDerived, &utf8Derived}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& pair : pairs) {
            const kxfuzz::ParseOutcome wide = kxfuzz::ParseBytes(*pair.first, bytes, length, false);
            const kxfuzz::ParseOutcome utf8 = kxfuzz::ParseBytes(*pair.second, bytes, length, true);
            kxfuzz::Check(wide.result == utf8.result, "ParseUtf8 gives another result");
            kxfuzz::Check(wide.tree == utf8.tree, "ParseUtf8 gives another tree");
            kxfuzz::Check(wide.errors == utf8.errors, "ParseUtf8 reports other errors");
        }
    }
    return 0;
}
