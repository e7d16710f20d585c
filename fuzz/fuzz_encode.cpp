// The UTF-8 encoder on arbitrary wide text: every block path this processor runs (none, SSSE3,
// AVX2) gives the bytes the scalar encoder gives and writes nothing past room for four bytes a
// character. Each three input bytes make a character of some length, or a value without a form
// (a surrogate, one beyond U+10FFFF); the characters are repeated to some tens after a few ASCII
// ones, so that blocks and tails of every length take part at every alignment.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/KxSystemInternal.h"
#include "platform/KxUtf8BlocksInternal.h"

namespace {

constexpr std::size_t kGuard = 16;

wchar_t CharacterOf(std::uint8_t kind, std::uint8_t high, std::uint8_t low) {
    const std::uint32_t value = static_cast<std::uint32_t>(high) << 8 | low;
    switch (kind % 8) {
        case 0:
        case 1:
        case 2:
            return static_cast<wchar_t>(low & 0x7F);
        case 3:
            return static_cast<wchar_t>(0x80 + value % 0x780);
        case 4:
            return static_cast<wchar_t>(0x800 + value % 0xF800);
        case 5:
            return static_cast<wchar_t>(0xD800 + value % 0x800);
        case 6:
            return static_cast<wchar_t>(0x10000 + value * 16 + kind / 8);
        default:
            return static_cast<wchar_t>(value << 16 | kind);
    }
}

std::string EncodeOn(KxUtf8DecodePath path, const std::wstring& text) {
    // An exact copy, so that a read past the text's end leaves its allocation.
    const std::vector<wchar_t> exact(text.begin(), text.end());
    const KxUtf8DecodePath previous = KxLimitUtf8DecodePath(path);
    std::vector<char> buffer(4 * text.size() + kGuard, '#');
    const std::size_t written = KxNarrowUtf8(exact.data(), exact.size(), buffer.data());
    KxLimitUtf8DecodePath(previous);
    kxfuzz::Check(written <= 4 * text.size(), "the encoder writes more than its room");
    for (std::size_t i = 4 * text.size(); i < buffer.size(); ++i) {
        kxfuzz::Check(buffer[i] == '#', "the encoder writes past its room");
    }
    return std::string(buffer.data(), written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    std::wstring characters;
    for (std::size_t i = 1; i + 2 < size; i += 3) {
        characters += CharacterOf(data[i], data[i + 1], data[i + 2]);
    }
    std::wstring text(data[0] % 20, L'a');
    while (text.size() < 40) {
        text += characters;
    }
    text.resize(40 + (data[0] >> 3) % 24);
    const std::string scalar = EncodeOn(KxUtf8DecodePath::kScalar, text);
    for (KxUtf8DecodePath path : {KxUtf8DecodePath::kSsse3, KxUtf8DecodePath::kAvx2}) {
        if (path <= KxUtf8BestDecodePath()) {
            kxfuzz::Check(EncodeOn(path, text) == scalar,
                          "a block path encodes otherwise than the scalar one");
        }
    }
    return 0;
}
