// The parser on raw wide characters, any 32-bit value included: bytes below 0x80 stand for
// themselves (so markup tokens stay easy to find), a byte from 0x80 to 0xBF starts a character
// of 24 bits, a byte from 0xC0 up starts a raw 32-bit value.
#include "FuzzSupport.h"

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
    return 0;
}
