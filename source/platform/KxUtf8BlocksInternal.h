// UTF-8 to wide text sixteen bytes at a time and wide text to UTF-8 sixteen characters at a
// time, for text that mixes ASCII with two- and three-byte characters (accented Latin, Greek,
// Cyrillic, Indic, CJK). Converting such text one character at a time spends most of its time on
// mispredicted branches, since the character lengths follow no pattern; here a whole block is
// classified, checked and converted without a branch per character.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct KxUtf8BlockRun {
    std::size_t bytes;       // input bytes decoded
    std::size_t characters;  // wide characters written
};

// Decodes the count bytes at src into dst (room for capacity characters) for as long as blocks
// of well-formed characters of one to three bytes follow, and stops before the first character
// it does not take (a four-byte or ill-formed sequence), leaving it to the caller's decoder,
// which decodes the rest exactly as it would have. Works only while at least 80 bytes of input
// and 32 characters of room are left; it writes up to 8 characters past those it decoded,
// which the at least 12 characters that the remaining input decodes to then overwrite.
// {0, 0} when the processor lacks SSSE3 or nothing could be taken.
KxUtf8BlockRun KxDecodeUtf8Blocks(const unsigned char* src, std::size_t count, wchar_t* dst,
                                  std::size_t capacity);

// The instruction sets the block decoder runs on, lowest first; on each it decodes the same.
enum class KxUtf8DecodePath { kScalar, kSsse3, kAvx2 };

// The highest path this processor can run.
KxUtf8DecodePath KxUtf8BestDecodePath();

// Keeps the block decoder, in every thread, on paths no higher than limit (kScalar: no blocks),
// so that tests can compare each path with the others; returns the limit it replaces.
KxUtf8DecodePath KxLimitUtf8DecodePath(KxUtf8DecodePath limit);

struct KxUtf8EncodedRun {
    std::size_t characters;  // wide characters encoded
    std::size_t bytes;       // UTF-8 bytes written
};

// Encodes the count characters at src into dst for as long as they have UTF-8 forms (up to
// U+10FFFF, no surrogate), sixteen ASCII characters or four others at a time, and stops before
// the first four that hold a value without a form or when fewer than four are left,
// leaving the rest to the caller's encoder. dst must have room for four bytes a character of
// count; bytes past the forms written may be changed within that room. {0, 0} when the
// processor lacks SSSE3 or nothing could be taken.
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
