// The parser on arbitrary bytes read as narrow (UTF-8) text.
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
    return 0;
}
