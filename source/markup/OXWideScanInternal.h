// Wide-text helpers of the markup classes. Searching for the first of a few characters, four
// characters at a time where the processor allows: the parser's runs of plain text and quoted
// values end at one of at most four delimiters or at the terminating NUL, and this search
// replaces a loop that tests one character at a time. Copying the short texts that names and
// values mostly are, without a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The block search reads whole aligned 16-byte blocks, which may reach past the terminator
// (never past its page). AddressSanitizer reports such reads, so its builds test one character
// at a time.
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define OX_WIDE_SCAN_BLOCKS 1
#endif
#else
#define OX_WIDE_SCAN_BLOCKS 1
#endif
#endif

// The first position from text on that holds NUL or one of a, b, c and d.
inline const wchar_t* OXFindFirstOf4(const wchar_t* text, wchar_t a, wchar_t b, wchar_t c,
                                     wchar_t d) {
#if defined(OX_WIDE_SCAN_BLOCKS)
    static_assert(sizeof(wchar_t) == 4, "four characters to a 16-byte block");
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_set1_epi32(static_cast<int>(a));
    const __m128i vb = _mm_set1_epi32(static_cast<int>(b));
    const __m128i vc = _mm_set1_epi32(static_cast<int>(c));
    const __m128i vd = _mm_set1_epi32(static_cast<int>(d));
    const auto hits = [&](const wchar_t* at) {
        const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i found = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi32(block, zero), _mm_cmpeq_epi32(block, va)),
            _mm_or_si128(_mm_cmpeq_epi32(block, vb),
                         _mm_or_si128(_mm_cmpeq_epi32(block, vc), _mm_cmpeq_epi32(block, vd))));
        return static_cast<unsigned int>(_mm_movemask_epi8(found));
    };
    // The texts searched are mostly short: the search starts with the whole aligned block that
    // holds text, the characters before text dropped.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
    const wchar_t* block = reinterpret_cast<const wchar_t*>(address & ~std::uintptr_t{15});
    unsigned int mask = hits(block) & (0xFFFFu << (address & 15));
    while (mask == 0) {
        block += 4;
        mask = hits(block);
    }
    return block + (__builtin_ctz(mask) >> 2);
#else
    while (*text != 0 && *text != a && *text != b && *text != c && *text != d) {
        ++text;
    }
    return text;
#endif
}

// Copies n characters. Names and short values are a few characters long: up to eight are
// copied by two overlapping fixed-size moves each way, without a call to memcpy.
[[gnu::always_inline]] inline void OXCopyChars(wchar_t* to, const wchar_t* from, std::size_t n) {
    if (n > 8) {
        std::memcpy(to, from, n * sizeof(wchar_t));
    } else if (n >= 4) {
        std::memcpy(to, from, 4 * sizeof(wchar_t));
        std::memcpy(to + n - 4, from + n - 4, 4 * sizeof(wchar_t));
    } else if (n >= 2) {
        std::memcpy(to, from, 2 * sizeof(wchar_t));
        std::memcpy(to + n - 2, from + n - 2, 2 * sizeof(wchar_t));
    } else if (n == 1) {
        to[0] = from[0];
    }
}
