// The parser on raw wide characters, any 32-bit value included: bytes below 0x80 stand for
// themselves (so markup tokens stay easy to find), a byte from 0x80 to 0xBF starts a character
// of 24 bits, a byte from 0xC0 up starts a raw 32-bit value. A parser of the base class reads
// it with the text readers' block paths as it does one character at a time.
#include "FuzzSupport.h"
#include "markup/OXParserInternal.h"

namespace {

std::wstring WideText(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t lead = data[at++];
        std::uint32_t value = lead;
        if (lead >= 0x80) {
            const std::size_t count = lead >= 0xC0 ? 4 : 3;
            value = 0;
            for (std::size_t i = 0; i < count && at < size; ++i) {
                value = (value << 8) | data[at++];
            }
        }
        if (value == 0) {
            break;  // the parser reads zero-terminated text
        }
        text.push_back(static_cast<wchar_t>(value));
    }
    return text;
}

// Parses text with a parser of the base class, letter case as in options, with the block paths
// or without, and gives what the parse gave.
kxfuzz::ParseOutcome ParseBase(const std::wstring& text, std::uint8_t options, bool blocks) {
    COXParser parser;
    parser.SetCaseSensitive(options & 1);
    kxfuzz::ParseOutcome outcome;
    parser.SetErrorRptFunction(kxfuzz::RecordError, reinterpret_cast<unsigned long>(&outcome));
    const bool previous = OXUseTextBlocks(blocks);
    outcome.result = parser.Parse_C(text.c_str());
    OXUseTextBlocks(previous);
    kxfuzz::DumpTree(parser.Root(), outcome.tree);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::DriveRoot();
    if (size == 0) {
        return 0;
    }
    std::wstring text = WideText(data + 1, size - 1);
    kxfuzz::FuzzParser parser;
    parser.Configure(data[0]);
    kxfuzz::ParseChecked(parser, text, (data[0] & 4) != 0);
    const kxfuzz::ParseOutcome blocks = ParseBase(text, data[0], true);
    const kxfuzz::ParseOutcome single = ParseBase(text, data[0], false);
    kxfuzz::Check(blocks.result == single.result, "the block paths give another result");
    kxfuzz::Check(blocks.tree == single.tree, "the block paths give another tree");
    kxfuzz::Check(blocks.errors == single.errors, "the block paths report other errors");
    return 0;
}
