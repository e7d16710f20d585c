// The UTF-8 decoder on arbitrary bytes: every block path this processor runs (none, SSSE3, AVX2,
// AVX-512) gives the characters the scalar decoder gives, as many as the counting pass finds, and
// writes nothing past a destination of exactly that room. The input is repeated to some hundreds of
// bytes after a few ASCII ones, so that the blocks, which need 80 bytes ahead, take part at
// every alignment.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/KxSystemInternal.h"
#include "platform/KxUtf8BlocksInternal.h"

namespace {

constexpr std::size_t kGuard = 40;

std::wstring DecodeOn(KxUtf8DecodePath path, const std::string& text, std::size_t room) {
    const KxUtf8DecodePath previous = KxLimitUtf8DecodePath(path);
    std::vector<wchar_t> buffer(room + kGuard, L'#');
    const std::size_t written = KxUtf8ToWideInto(text.data(), text.size(), buffer.data(), room);
    KxLimitUtf8DecodePath(previous);
    kxfuzz::Check(written == room, "the decoder gives another number of characters");
    for (std::size_t i = room; i < buffer.size(); ++i) {
        kxfuzz::Check(buffer[i] == L'#', "the decoder writes past its room");
    }
    return std::wstring(buffer.data(), written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string text(data[0] % 48, 'a');
    do {
        text += input.empty() ? std::string("x") : input;
    } while (text.size() < 240);
    const std::wstring counted = KxUtf8ToWide(text.data(), text.size());
    const std::wstring scalar = DecodeOn(KxUtf8DecodePath::kScalar, text, counted.size());
    kxfuzz::Check(scalar == counted, "decoding and counting differ");
    for (KxUtf8DecodePath path :
         {KxUtf8DecodePath::kSsse3, KxUtf8DecodePath::kAvx2, KxUtf8DecodePath::kAvx512}) {
        if (path <= KxUtf8BestDecodePath()) {
            kxfuzz::Check(DecodeOn(path, text, scalar.size()) == scalar,
                          "a block path decodes otherwise than the scalar one");
        }
    }
    return 0;
}
