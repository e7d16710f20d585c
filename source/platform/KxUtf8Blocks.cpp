#include "KxUtf8BlocksInternal.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#define KX_UTF8_BLOCKS 1
#endif

#if defined(KX_UTF8_BLOCKS)

namespace {

static_assert(sizeof(wchar_t) == 4, "wide text is one code point per wchar_t");

constexpr std::size_t kBlock = 16;
// A block's characters are written as 16 wide characters whatever their number, so the caller's
// later characters must be sure to overwrite the surplus: the input left after a block must
// decode to at least 16 characters, which any 64 bytes do (a character takes at most 4 bytes).
constexpr std::size_t kInputAhead = kBlock + 64;

// For each of 256 masks, the byte shuffle that gathers the bytes of a vector that the mask picks
// to its front, in order, and clears the rest, and how many units of unitBytes bytes it picks.
struct ShuffleTable {
    std::array<std::array<std::uint8_t, 16>, 256> shuffles;
    std::array<std::uint8_t, 256> counts;
};

// picks(mask, byte): whether mask picks the byte at that place.
template <class Picks>
constexpr ShuffleTable MakeShuffleTable(Picks picks, unsigned int unitBytes = 1) {
    ShuffleTable table{};
    for (unsigned int mask = 0; mask < 256; ++mask) {
        unsigned int next = 0;
        for (unsigned int byte = 0; byte < 16; ++byte) {
            if (picks(mask, byte)) {
                table.shuffles[mask][next++] = static_cast<std::uint8_t>(byte);
            }
        }
        table.counts[mask] = static_cast<std::uint8_t>(next / unitBytes);
        for (unsigned int slot = next; slot < 16; ++slot) {
            table.shuffles[mask][slot] = 0x80;
        }
    }
    return table;
}

// For every choice among 8 16-bit lanes (a bit per lane), the chosen lanes; counts are lanes.
constexpr ShuffleTable kCompact = MakeShuffleTable(
    [](unsigned int mask, unsigned int byte) { return ((mask >> (byte / 2)) & 1) != 0; }, 2);

// Bytes of the block that compare (as unsigned) at least as large as limit, a bit per byte.
__attribute__((target("ssse3"))) inline unsigned int AtLeast(__m128i bytes, unsigned char limit) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i below = _mm_set1_epi8(static_cast<char>((limit - 1) ^ 0x80));
    return static_cast<unsigned int>(
        _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(bytes, bias), below)));
}

__attribute__((target("ssse3"))) inline unsigned int Equal(__m128i bytes, unsigned char value) {
    return static_cast<unsigned int>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)))));
}

unsigned int LowBits(unsigned int n) {
    return n >= 32 ? ~0u : (1u << n) - 1;
}

unsigned int HighestBit(unsigned int bits) {
    return 31 - static_cast<unsigned int>(__builtin_clz(bits));
}

// How many bytes from the block's start hold whole, well-formed characters of one to three
// bytes. high has a bit for every byte from 0x80 on, leads for every byte from 0xC0 on.
__attribute__((target("ssse3"))) inline unsigned int TakenBytes(__m128i bytes, __m128i nextBytes,
                                                                unsigned int high,
                                                                unsigned int leads) {
    const unsigned int threeByte = AtLeast(bytes, 0xE0);
    // Leads that stop the block: C0 and C1 (always overlong) and F0 on (four-byte or invalid);
    // E0 and ED only when their second byte is out of range (overlong, or a surrogate).
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i stopping = _mm_or_si128(
        _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xFE))), c0),
        _mm_cmpeq_epi8(_mm_max_epu8(bytes, f0), bytes));
    unsigned int bad = static_cast<unsigned int>(_mm_movemask_epi8(stopping));
    const unsigned int e0 = Equal(bytes, 0xE0);
    const unsigned int ed = Equal(bytes, 0xED);
    if ((e0 | ed) != 0) {
        const unsigned int secondAtLeastA0 = AtLeast(nextBytes, 0xA0);
        bad |= (e0 & ~secondAtLeastA0) | (ed & secondAtLeastA0);
    }
    unsigned int taken = bad != 0 ? static_cast<unsigned int>(__builtin_ctz(bad)) : kBlock;
    // The continuation bytes the leads call for, against those there are.
    const unsigned int expected = (leads << 1) | (threeByte << 2);
    const unsigned int continuations = high & ~leads;
    const unsigned int starts = ~continuations & 0xFFFFu;
    const unsigned int mismatch = (expected ^ continuations) & LowBits(taken);
    if (mismatch != 0) {
        const unsigned int at = static_cast<unsigned int>(__builtin_ctz(mismatch));
        // A continuation byte without its lead ends the run there; a missing continuation
        // breaks the character whose lead called for it.
        const unsigned int before = starts & LowBits(at);
        taken = (expected >> at) & 1 ? (before != 0 ? HighestBit(before) : 0) : at;
    }
    // The last character before that point may run past it: it is left for later.
    const unsigned int before = starts & LowBits(taken);
    const unsigned int calledFor = ((leads & before) << 1) | ((threeByte & before) << 2);
    if ((calledFor >> taken) != 0) {
        taken = HighestBit(before);
    }
    return taken;
}

// The code points of the characters starting in 8 consecutive bytes, as 16-bit lanes: b holds
// the bytes, b1 and b2 the bytes one and two places further.
__attribute__((target("ssse3"))) inline __m128i CodePoints(__m128i b, __m128i b1, __m128i b2) {
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, _mm_set1_epi16(0x1F)), 6),
                                     _mm_and_si128(b1, low6));
    const __m128i three = _mm_or_si128(
        _mm_slli_epi16(_mm_and_si128(b, _mm_set1_epi16(0x0F)), 12),
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b1, low6), 6), _mm_and_si128(b2, low6)));
    const __m128i ascii = _mm_cmplt_epi16(b, _mm_set1_epi16(0x80));
    const __m128i isThree = _mm_cmpgt_epi16(b, _mm_set1_epi16(0xDF));
    const __m128i isTwo = _mm_andnot_si128(_mm_or_si128(ascii, isThree), _mm_set1_epi16(-1));
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(ascii, b), _mm_and_si128(isThree, three)),
                        _mm_and_si128(isTwo, two));
}

// Writes the lanes of points that chosen selects, widened, at dst; returns their number.
__attribute__((target("ssse3"))) inline unsigned int StoreChosen(__m128i points,
                                                                 unsigned int chosen,
                                                                 wchar_t* dst) {
    const __m128i shuffle =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompact.shuffles[chosen].data()));
    const __m128i packed = _mm_shuffle_epi8(points, shuffle);
    const __m128i zero = _mm_setzero_si128();
    __m128i* out = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(packed, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(packed, zero));
    return kCompact.counts[chosen];
}

__attribute__((target("ssse3"))) KxUtf8BlockRun DecodeBlocks(const unsigned char* src,
                                                             std::size_t count, wchar_t* dst,
                                                             std::size_t capacity) {
    KxUtf8BlockRun run{0, 0};
    const __m128i zero = _mm_setzero_si128();
    while (count - run.bytes >= kInputAhead && capacity - run.characters >= kBlock) {
        const unsigned char* at = src + run.bytes;
        wchar_t* out = dst + run.characters;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned int high = static_cast<unsigned int>(_mm_movemask_epi8(bytes));
        if (high == 0) {
            KxWiden16(bytes, out);
            run.bytes += kBlock;
            run.characters += kBlock;
            continue;
        }
        // The bytes one and two places on; the input goes on for at least 64 more bytes.
        const __m128i next1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i next2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
        const unsigned int leads = AtLeast(bytes, 0xC0);
        const unsigned int taken = TakenBytes(bytes, next1, high, leads);
        if (taken == 0) {
            break;
        }
        // Every byte that is not a continuation byte starts a character.
        const unsigned int chosen = ~(high & ~leads) & LowBits(taken);
        const __m128i points0 =
            CodePoints(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(next1, zero),
                       _mm_unpacklo_epi8(next2, zero));
        const __m128i points1 =
            CodePoints(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(next1, zero),
                       _mm_unpackhi_epi8(next2, zero));
        const unsigned int first = StoreChosen(points0, chosen & 0xFF, out);
        const unsigned int second = StoreChosen(points1, chosen >> 8, out + first);
        run.bytes += taken;
        run.characters += first + second;
        if (taken < kBlock / 2) {
            break;  // something the caller must decode follows soon: hand over
        }
    }
    return run;
}

// For each choice of lengths of four characters, two bits a character (bit k: character k takes
// two bytes or more, bit 4 + k: three), the bytes of their forms, each form in a 32-bit lane
// first byte lowest; counts are the length of the joined forms.
constexpr ShuffleTable kJoin = MakeShuffleTable([](unsigned int mask, unsigned int byte) {
    const unsigned int lane = byte / 4;
    return byte % 4 < 1 + ((mask >> lane) & 1) + ((mask >> (4 + lane)) & 1);
});

// For each choice of lengths of eight characters below U+0800 (bit k: character k takes two
// bytes), the bytes of their forms, each form in a 16-bit lane first byte lowest; counts are the
// length of the joined forms.
constexpr ShuffleTable kPairs = MakeShuffleTable([](unsigned int mask, unsigned int byte) {
    return byte % 2 == 0 || ((mask >> (byte / 2)) & 1) != 0;
});

// Writes the UTF-8 forms of the eight characters in low and high (each below U+0800) at dst,
// which has room for 16 bytes; returns their length. The forms are built in 16-bit lanes.
__attribute__((target("ssse3"))) inline unsigned int EncodeEightShort(__m128i low, __m128i high,
                                                                      char* dst) {
    const __m128i chars = _mm_packs_epi32(low, high);  // below 0x800: unchanged
    const __m128i two = _mm_or_si128(
        _mm_or_si128(_mm_srli_epi16(chars, 6), _mm_set1_epi16(0xC0)),
        _mm_slli_epi16(
            _mm_or_si128(_mm_and_si128(chars, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80)), 8));
    const __m128i isTwo = _mm_cmpgt_epi16(chars, _mm_set1_epi16(0x7F));
    const __m128i forms = _mm_or_si128(_mm_and_si128(isTwo, two), _mm_andnot_si128(isTwo, chars));
    const unsigned int mask =
        static_cast<unsigned int>(_mm_movemask_epi8(_mm_packs_epi16(isTwo, _mm_setzero_si128())));
    const __m128i shuffle =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPairs.shuffles[mask].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(forms, shuffle));
    return kPairs.counts[mask];
}

// The forms of each character in chars as one of two and of three bytes, each in its 32-bit
// lane first byte lowest, and the continuation bytes of its lowest and middle six bits.
struct LaneForms {
    __m128i last;
    __m128i middle;
    __m128i two;
    __m128i three;
};

__attribute__((target("ssse3"))) inline LaneForms MakeLaneForms(__m128i chars) {
    const __m128i low6 = _mm_set1_epi32(0x3F);
    const __m128i tail = _mm_set1_epi32(0x80);
    LaneForms forms;
    forms.last = _mm_or_si128(_mm_and_si128(chars, low6), tail);
    forms.middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(chars, 6), low6), tail);
    forms.two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(chars, 6), _mm_set1_epi32(0xC0)),
                             _mm_slli_epi32(forms.last, 8));
    forms.three =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(chars, 12), _mm_set1_epi32(0xE0)),
                     _mm_or_si128(_mm_slli_epi32(forms.middle, 8), _mm_slli_epi32(forms.last, 16)));
    return forms;
}

// Writes the UTF-8 forms of the four characters in chars (each below U+10000, no surrogate) at
// dst, which has room for 16 bytes; returns their length.
__attribute__((target("ssse3"))) inline unsigned int EncodeFour(__m128i chars, char* dst) {
    const LaneForms lanes = MakeLaneForms(chars);
    const __m128i two = lanes.two;
    const __m128i three = lanes.three;
    const __m128i atLeastTwo = _mm_cmpgt_epi32(chars, _mm_set1_epi32(0x7F));
    const __m128i isThree = _mm_cmpgt_epi32(chars, _mm_set1_epi32(0x7FF));
    const __m128i longer =
        _mm_or_si128(_mm_andnot_si128(isThree, two), _mm_and_si128(isThree, three));
    const __m128i forms =
        _mm_or_si128(_mm_andnot_si128(atLeastTwo, chars), _mm_and_si128(atLeastTwo, longer));
    const unsigned int mask =
        static_cast<unsigned int>(_mm_movemask_ps(_mm_castsi128_ps(atLeastTwo))) |
        static_cast<unsigned int>(_mm_movemask_ps(_mm_castsi128_ps(isThree))) << 4;
    const __m128i shuffle =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kJoin.shuffles[mask].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(forms, shuffle));
    return kJoin.counts[mask];
}

// Whether the four characters in chars all have forms of one to three bytes: below U+10000,
// none a surrogate.
__attribute__((target("ssse3"))) inline bool AreShortForms(__m128i chars) {
    const __m128i beyond = _mm_xor_si128(
        _mm_cmpeq_epi32(_mm_and_si128(chars, _mm_set1_epi32(~0xFFFF)), _mm_setzero_si128()),
        _mm_set1_epi32(-1));
    const __m128i surrogate =
        _mm_cmpeq_epi32(_mm_and_si128(chars, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800));
    return _mm_movemask_epi8(_mm_or_si128(beyond, surrogate)) == 0;
}

// Whether the four characters in chars all have UTF-8 forms: up to U+10FFFF, no surrogate.
__attribute__((target("ssse3"))) inline bool AreEncodable(__m128i chars) {
    const __m128i beyond = _mm_or_si128(_mm_cmpgt_epi32(chars, _mm_set1_epi32(0x10FFFF)),
                                        _mm_cmplt_epi32(chars, _mm_setzero_si128()));
    const __m128i surrogate =
        _mm_cmpeq_epi32(_mm_and_si128(chars, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800));
    return _mm_movemask_epi8(_mm_or_si128(beyond, surrogate)) == 0;
}

// Writes the UTF-8 forms of the four characters in chars (encodable, some of four bytes) at dst,
// which has room for 16 bytes; returns their length. Each form is built in its 32-bit lane and
// the lanes are stored one after the other, each at the end of the one before.
__attribute__((target("ssse3"))) inline unsigned int EncodeFourWithLongForms(__m128i chars,
                                                                             char* dst) {
    const LaneForms lanes = MakeLaneForms(chars);
    const __m128i last = lanes.last;
    const __m128i middle = lanes.middle;
    const __m128i two = lanes.two;
    const __m128i three = lanes.three;
    const __m128i high = _mm_or_si128(
        _mm_and_si128(_mm_srli_epi32(chars, 12), _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
    const __m128i four = _mm_or_si128(
        _mm_or_si128(_mm_srli_epi32(chars, 18), _mm_set1_epi32(0xF0)),
        _mm_or_si128(_mm_slli_epi32(high, 8),
                     _mm_or_si128(_mm_slli_epi32(middle, 16), _mm_slli_epi32(last, 24))));
    const __m128i atLeastTwo = _mm_cmpgt_epi32(chars, _mm_set1_epi32(0x7F));
    const __m128i atLeastThree = _mm_cmpgt_epi32(chars, _mm_set1_epi32(0x7FF));
    const __m128i isFour = _mm_cmpgt_epi32(chars, _mm_set1_epi32(0xFFFF));
    auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    const __m128i forms =
        select(atLeastTwo, select(atLeastThree, select(isFour, four, three), two), chars);
    // The masks are -1 where set: each one taken off 1 adds a byte.
    const __m128i lengths = _mm_sub_epi32(
        _mm_sub_epi32(_mm_sub_epi32(_mm_set1_epi32(1), atLeastTwo), atLeastThree), isFour);
    std::uint32_t formOf[4];
    std::uint32_t lengthOf[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(formOf), forms);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lengthOf), lengths);
    unsigned int written = 0;
    for (int lane = 0; lane < 4; ++lane) {
        std::memcpy(dst + written, &formOf[lane], sizeof formOf[lane]);  // little-endian x86
        written += lengthOf[lane];
    }
    return written;
}

__attribute__((target("ssse3"))) KxUtf8EncodedRun EncodeBlocks(const wchar_t* src,
                                                               std::size_t count, char* dst) {
    static_assert(sizeof(wchar_t) == 4, "four characters in a vector");
    KxUtf8EncodedRun run{0, 0};
    // Sixteen ASCII characters in two packs, sixteen of one or two bytes eight at a time; any
    // other four characters of short forms joined, four with a form of four bytes among them
    // lane by lane.
    while (count - run.characters >= 4) {
        const __m128i* in = reinterpret_cast<const __m128i*>(src + run.characters);
        char* out = dst + run.bytes;
        if (count - run.characters >= kBlock) {
            const __m128i a = _mm_loadu_si128(in);
            const __m128i b = _mm_loadu_si128(in + 1);
            const __m128i c = _mm_loadu_si128(in + 2);
            const __m128i d = _mm_loadu_si128(in + 3);
            const __m128i bits = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(~0x7F)),
                                                  _mm_setzero_si128())) == 0xFFFF) {
                // Values below 128 pass both saturating packs unchanged.
                const __m128i packed =
                    _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
                run.characters += kBlock;
                run.bytes += kBlock;
                continue;
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(~0x7FF)),
                                                  _mm_setzero_si128())) == 0xFFFF) {
                const unsigned int first = EncodeEightShort(a, b, out);
                run.bytes += first + EncodeEightShort(c, d, out + first);
                run.characters += kBlock;
                continue;
            }
        }
        if (count - run.characters >= kBlock / 2) {
            // Eight of one or two bytes, where the sixteen are not: the first half of a block
            // with a longer form in its second half.
            const __m128i a = _mm_loadu_si128(in);
            const __m128i b = _mm_loadu_si128(in + 1);
            if (_mm_movemask_epi8(
                    _mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi32(~0x7FF)),
                                    _mm_setzero_si128())) == 0xFFFF) {
                run.bytes += EncodeEightShort(a, b, out);
                run.characters += kBlock / 2;
                continue;
            }
        }
        const __m128i chars = _mm_loadu_si128(in);
        if (AreShortForms(chars)) {
            run.bytes += EncodeFour(chars, out);
        } else if (AreEncodable(chars)) {
            run.bytes += EncodeFourWithLongForms(chars, out);
        } else {
            break;
        }
        run.characters += 4;
    }
    return run;
}

bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();  // may run before the compiler runtime's own constructors
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

}  // namespace

KxUtf8BlockRun KxDecodeUtf8Blocks(const unsigned char* src, std::size_t count, wchar_t* dst,
                                  std::size_t capacity) {
    if (!HasSsse3()) {
        return {0, 0};
    }
    return DecodeBlocks(src, count, dst, capacity);
}

KxUtf8EncodedRun KxEncodeUtf8Blocks(const wchar_t* src, std::size_t count, char* dst) {
    if (!HasSsse3()) {
        return {0, 0};
    }
    return EncodeBlocks(src, count, dst);
}

#else

KxUtf8BlockRun KxDecodeUtf8Blocks(const unsigned char*, std::size_t, wchar_t*, std::size_t) {
    return {0, 0};
}

KxUtf8EncodedRun KxEncodeUtf8Blocks(const wchar_t*, std::size_t, char*) {
    return {0, 0};
}

#endif
