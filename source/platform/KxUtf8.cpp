/*
 * Converts wide text to UTF-8 and back one character at a time, taking each wchar_t as a code
 * point. Neither direction reports failure: what has no valid form becomes U+FFFD. Lengths are
 * explicit, so a zero character is converted like any other.
 */
#include <cstdint>
#include <string>

#include "KxSystemInternal.h"

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, std::uint32_t code) {
    // A negative wchar_t arrives here as a huge unsigned value and is replaced too.
    if (code >= 0xD800 && (code <= 0xDFFF || code > 0x10FFFF)) {
        code = kReplacement;  // surrogates and values beyond Unicode have no encoding
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes the sequence at text[index]; advances index past it (past one byte when invalid).
std::uint32_t DecodeOne(const unsigned char* text, size_t length, size_t& index) {
    unsigned char lead = text[index++];
    if (lead < 0x80) {
        return lead;
    }
    int trailCount = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // index is already past the lead, so this catches a sequence cut by the end of the text before
    // its trail bytes are read.
    if (trailCount == 0 || lead > 0xF4 || index + trailCount > length) {
        return kReplacement;
    }
    // Keeps the lead's payload bits: masks 0x1F, 0x0F and 0x07 for one, two and three trail bytes.
    std::uint32_t code = lead & (0x3F >> trailCount);
    for (int trail = 0; trail < trailCount; ++trail) {
        unsigned char next = text[index + trail];
        if ((next & 0xC0) != 0x80) {
            // index still points just after the lead, so the offending byte is decoded afresh: C3
            // 41 gives U+FFFD, then 'A'.
            return kReplacement;
        }
        code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum 0x80, and is refused.
    if (code < kSmallest[trailCount] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return kReplacement;  // overlong forms, surrogates and values beyond Unicode
    }
    index += trailCount;
    return code;
}

}  // namespace

std::string KxWideToUtf8(const wchar_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t index = 0; index < length; ++index) {
        auto code = static_cast<std::uint32_t>(text[index]);
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else {
            AppendUtf8(out, code);
        }
    }
    return out;
}

std::wstring KxUtf8ToWide(const char* text, size_t length) {
    std::wstring out;
    // Enough for any input, since each character consumes at least one byte.
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t index = 0;
    while (index < length) {
        out += static_cast<wchar_t>(DecodeOne(bytes, length, index));
    }
    return out;
}
