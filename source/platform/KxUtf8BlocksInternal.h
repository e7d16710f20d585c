// UTF-8 to wide text in blocks of 16 or 32 bytes and wide text to UTF-8 sixteen characters at a
// time, for text that mixes ASCII with two- and three-byte characters (accented Latin, Greek,
// Cyrillic, Indic, CJK). Converting such text one character at a time spends most of its time on
// mispredicted branches, since the character lengths follow no pattern; here a whole block is
// classified, checked and converted without a branch per character. The decoder of a single
// sequence, which the blocks and the character-by-character decoder share, is here too.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whether byte is a continuation byte in [low, high] (the second byte of some leads has a
// narrower range).
inline bool KxIsUtf8Continuation(unsigned char byte, unsigned char low = 0x80,
                                 unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

struct KxUtf8Decoded {
    std::uint32_t cp;
    std::size_t length;  // bytes consumed
    bool valid;
};

// Decodes the sequence at text (left > 0 bytes). An ill-formed sequence consumes its longest
// valid prefix (at least one byte) and decodes as U+FFFD, so a truncated character gives one
// replacement and the byte that broke it starts the next character. The second byte's range
// excludes overlong forms, surrogates and values past U+10FFFF.
inline KxUtf8Decoded KxDecodeUtf8Sequence(const unsigned char* text, std::size_t left) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    const unsigned char lead = text[0];
    const KxUtf8Decoded bad{kReplacement, 1, false};
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    if (lead < 0xC2 || lead > 0xF4) {
        return bad;
    }
    if (lead < 0xE0) {
        if (left < 2 || !KxIsUtf8Continuation(text[1])) {
            return bad;
        }
        return {(lead & 0x1Fu) << 6 | (text[1] & 0x3Fu), 2, true};
    }
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xE0) {
        low = 0xA0;
    } else if (lead == 0xED) {
        high = 0x9F;
    } else if (lead == 0xF0) {
        low = 0x90;
    } else if (lead == 0xF4) {
        high = 0x8F;
    }
    const std::size_t length = lead < 0xF0 ? 3 : 4;
    if (left < 2 || !KxIsUtf8Continuation(text[1], low, high)) {
        return bad;
    }
    std::uint32_t cp = (lead & (length == 3 ? 0x0Fu : 0x07u));
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= left || !KxIsUtf8Continuation(text[k])) {
            return {kReplacement, k, false};
        }
        cp = cp << 6 | (text[k] & 0x3Fu);
    }
    return {cp, length, true};
}

struct KxUtf8BlockRun {
    std::size_t bytes;       // input bytes decoded
    std::size_t characters;  // wide characters written
};

// The input bytes the blocks need ahead of them.
constexpr std::size_t kKxUtf8BlockInput = 80;

// Decodes the count bytes at src into dst (room for capacity characters) for as long as blocks
// of well-formed characters follow (those of four bytes taken one at a time between blocks), and
// stops before the first ill-formed sequence, leaving it to the caller's decoder, which decodes
// the rest exactly as it would have. Works only while at least 80 bytes of input and 32
// characters of room are left; it writes up to 8 characters past those it decoded, which the at
// least 11 characters that the remaining input decodes to then overwrite. {0, 0} when the
// processor lacks SSSE3, the path is limited to kScalar, or nothing could be taken.
KxUtf8BlockRun KxDecodeUtf8Blocks(const unsigned char* src, std::size_t count, wchar_t* dst,
                                  std::size_t capacity);

// The instruction sets the block decoder and encoder run on, lowest first; on each they convert
// the same (the encoder runs its AVX2 path on kAvx512, AVX-512 F and BW).
enum class KxUtf8DecodePath { kScalar, kSsse3, kAvx2, kAvx512 };

// The highest path this processor can run.
KxUtf8DecodePath KxUtf8BestDecodePath();

// Keeps the block decoder and encoder, in every thread, on paths no higher than limit (kScalar:
// no blocks), so that tests can compare each path with the others; returns the limit it replaces.
KxUtf8DecodePath KxLimitUtf8DecodePath(KxUtf8DecodePath limit);

// The path the blocks run on now: the best one, within the limit.
KxUtf8DecodePath KxUtf8CurrentPath();

struct KxUtf8EncodedRun {
    std::size_t characters;  // wide characters encoded
    std::size_t bytes;       // UTF-8 bytes written
};

// Encodes the count characters at src into dst for as long as they have UTF-8 forms (up to
// U+10FFFF, no surrogate), sixteen or eight characters of one or two bytes, eight of up to three
// bytes (AVX2), or four others, at a time (with AVX2 also a last four to fifteen of one or two
// bytes at once), and stops before the
// first four that hold a value without a form or when fewer than four are left, leaving the rest
// to the caller's encoder. dst must have room for four bytes a character of count; bytes past the
// forms written may be changed within that room. {0, 0} when the processor lacks SSSE3, the path
// is limited to kScalar, or nothing could be taken.
KxUtf8EncodedRun KxEncodeUtf8Blocks(const wchar_t* src, std::size_t count, char* dst);

#if defined(__SSE2__)
// Widens 16 bytes to 16 characters at dst as if they were all ASCII.
inline void KxWiden16(const __m128i bytes, wchar_t* dst) {
    static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit code points");
    const __m128i zero = _mm_setzero_si128();
    const __m128i low8 = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high8 = _mm_unpackhi_epi8(bytes, zero);
    __m128i* out = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(low8, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low8, zero));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high8, zero));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high8, zero));
}
#endif
