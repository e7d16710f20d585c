#include "KxUtf8BlocksInternal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define KX_UTF8_BLOCKS 1
#endif

#if defined(KX_UTF8_BLOCKS)

namespace {

static_assert(sizeof(wchar_t) == 4, "wide text is one code point per wchar_t");

constexpr std::size_t kBlock = 16;
constexpr std::size_t kWideBlock = 32;  // bytes a step of the AVX2 decoder reads
// A block's characters are written eight at a time whatever their number, so the caller's later
// characters must be sure to overwrite the surplus: the input left after a block and the
// character after it must decode to at least 8 characters, which any 32 bytes do (a character
// takes at most 4 bytes). The input also goes on for two bytes past a block, read with it.
constexpr std::size_t kInputAhead = kKxUtf8BlockInput;
static_assert(kInputAhead >= kWideBlock + 4 + 32 + 2, "input ahead of a block");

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

std::uint64_t LowBits(unsigned int n) {
    return n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
}

unsigned int HighestBit(std::uint64_t bits) {
    return 63 - static_cast<unsigned int>(__builtin_clzll(bits));
}

// What a block's bytes are, a bit per byte (bit k: byte k), whatever the vector width.
struct BlockMasks {
    std::uint64_t high;       // 0x80 on
    std::uint64_t leads;      // 0xC0 on
    std::uint64_t threeByte;  // 0xE0 on
    // Leads that stop the block: C0 and C1 (always overlong), F0 on (four-byte or invalid), and
    // E0 and ED when their second byte is out of range (overlong, or a surrogate).
    std::uint64_t stopping;
};

// How many bytes from the start of a block of width bytes hold whole, well-formed characters of
// one to three bytes, in general, from the block's masks (see BlockMasks). Kept out of the loops
// and given the masks in registers: only blocks with something irregular in them come here.
__attribute__((noinline)) unsigned int TakenBytesOfAny(std::uint64_t high, std::uint64_t leads,
                                                       std::uint64_t threeByte,
                                                       std::uint64_t stopping, unsigned int width) {
    unsigned int taken =
        stopping != 0 ? static_cast<unsigned int>(__builtin_ctzll(stopping)) : width;
    // The continuation bytes the leads call for, against those there are.
    const std::uint64_t expected = (leads << 1) | (threeByte << 2);
    const std::uint64_t continuations = high & ~leads;
    const std::uint64_t starts = ~continuations & LowBits(width);
    const std::uint64_t mismatch = (expected ^ continuations) & LowBits(taken);
    if (mismatch != 0) {
        const unsigned int at = static_cast<unsigned int>(__builtin_ctzll(mismatch));
        // A continuation byte without its lead ends the run there; a missing continuation
        // breaks the character whose lead called for it.
        const std::uint64_t before = starts & LowBits(at);
        taken = (expected >> at) & 1 ? (before != 0 ? HighestBit(before) : 0) : at;
    }
    // The last character before that point may run past it: it is left for later.
    const std::uint64_t before = starts & LowBits(taken);
    const std::uint64_t calledFor = ((leads & before) << 1) | ((threeByte & before) << 2);
    if ((calledFor >> taken) != 0) {
        taken = HighestBit(before);
    }
    return taken;
}

// TakenBytesOfAny for the block of width bytes at block. In a block of well-formed characters,
// all of one to three bytes, with only the last one perhaps cut by the block's end, that is the
// width less the bytes of a cut character, read off the last two bytes: such blocks take a
// short path, so that the next block's start does not wait for the general reckoning.
inline unsigned int TakenBytes(const BlockMasks& masks, unsigned int width,
                               const unsigned char* block) {
    const std::uint64_t expected = (masks.leads << 1) | (masks.threeByte << 2);
    const std::uint64_t continuations = masks.high & ~masks.leads;
    if (__builtin_expect(masks.stopping == 0 && ((expected ^ continuations) & LowBits(width)) == 0,
                         1)) {
        return width - (block[width - 1] >= 0xC0 ? 1 : 0) - (block[width - 2] >= 0xE0 ? 2 : 0);
    }
    return TakenBytesOfAny(masks.high, masks.leads, masks.threeByte, masks.stopping, width);
}

// Decodes the sequence at which blocks stopped, unless it is ill-formed: the blocks then go on
// after it. False leaves it to the caller.
inline bool TakeSequence(const unsigned char* src, std::size_t count, wchar_t* dst,
                         KxUtf8BlockRun& run) {
    const KxUtf8Decoded next = KxDecodeUtf8Sequence(src + run.bytes, count - run.bytes);
    if (!next.valid) {
        return false;
    }
    dst[run.characters++] = static_cast<wchar_t>(next.cp);
    run.bytes += next.length;
    return true;
}

// ---- sixteen bytes a step (SSSE3)

// Bytes of the block that compare (as unsigned) at least as large as limit, a bit per byte.
__attribute__((target("ssse3"))) inline __m128i AtLeast(__m128i bytes, unsigned char limit) {
    return _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(static_cast<char>(limit))), bytes);
}

__attribute__((target("ssse3"))) inline unsigned int Bits(__m128i lanes) {
    return static_cast<unsigned int>(_mm_movemask_epi8(lanes));
}

__attribute__((target("ssse3"))) inline __m128i Equal(__m128i bytes, unsigned char value) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)));
}

// The masks of the block bytes; nextBytes are the bytes one place on, high has a bit for every
// byte from 0x80 on.
__attribute__((target("ssse3"))) inline BlockMasks MasksOf(__m128i bytes, __m128i nextBytes,
                                                           unsigned int high) {
    BlockMasks masks;
    masks.high = high;
    masks.leads = Bits(AtLeast(bytes, 0xC0));
    masks.threeByte = Bits(AtLeast(bytes, 0xE0));
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i secondAtLeastA0 = AtLeast(nextBytes, 0xA0);
    const __m128i overlongOrSurrogate =
        _mm_or_si128(_mm_andnot_si128(secondAtLeastA0, Equal(bytes, 0xE0)),
                     _mm_and_si128(secondAtLeastA0, Equal(bytes, 0xED)));
    masks.stopping = Bits(_mm_or_si128(
        _mm_or_si128(
            _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xFE))), c0),
            AtLeast(bytes, 0xF0)),
        overlongOrSurrogate));
    return masks;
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

__attribute__((target("ssse3"))) inline __m128i CompactShuffle(unsigned int chosen) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompact.shuffles[chosen].data()));
}

// Writes the lanes of points that chosen selects, widened, at dst; returns their number.
__attribute__((target("ssse3"))) inline unsigned int StoreChosen(__m128i points,
                                                                 unsigned int chosen,
                                                                 wchar_t* dst) {
    const __m128i packed = _mm_shuffle_epi8(points, CompactShuffle(chosen));
    const __m128i zero = _mm_setzero_si128();
    __m128i* out = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(packed, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(packed, zero));
    return kCompact.counts[chosen];
}

// Decodes the block of 16 bytes at at (at least kInputAhead bytes of input), whose bytes and
// mask of high bits are given, to out (room for 16 characters): returns its bytes taken (0: the
// block starts with a character of four bytes or an ill-formed one) and adds the characters
// written to characters.
__attribute__((target("ssse3"))) inline unsigned int DecodeBlock(const unsigned char* at,
                                                                 __m128i bytes, unsigned int high,
                                                                 wchar_t* out,
                                                                 std::size_t& characters) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i next1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i next2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
    const BlockMasks masks = MasksOf(bytes, next1, high);
    const unsigned int taken = TakenBytes(masks, kBlock, at);
    // Every byte that is not a continuation byte starts a character.
    const unsigned int chosen =
        static_cast<unsigned int>(~(masks.high & ~masks.leads) & LowBits(taken));
    const __m128i points0 =
        CodePoints(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(next1, zero),
                   _mm_unpacklo_epi8(next2, zero));
    const __m128i points1 =
        CodePoints(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(next1, zero),
                   _mm_unpackhi_epi8(next2, zero));
    const unsigned int first = StoreChosen(points0, chosen & 0xFF, out);
    characters += first + StoreChosen(points1, chosen >> 8, out + first);
    return taken;
}

__attribute__((target("ssse3"))) KxUtf8BlockRun DecodeBlocksSsse3(const unsigned char* src,
                                                                  std::size_t count, wchar_t* dst,
                                                                  std::size_t capacity) {
    KxUtf8BlockRun run{0, 0};
    while (count - run.bytes >= kInputAhead && capacity - run.characters >= kBlock) {
        const unsigned char* at = src + run.bytes;
        wchar_t* out = dst + run.characters;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned int high = Bits(bytes);
        if (high == 0) {
            KxWiden16(bytes, out);
            run.bytes += kBlock;
            run.characters += kBlock;
            continue;
        }
        const unsigned int taken = DecodeBlock(at, bytes, high, out, run.characters);
        run.bytes += taken;
        // Short of a cut last character, the block stopped at one of four bytes or an ill-formed
        // one.
        if (taken + 2 < kBlock && !TakeSequence(src, count, dst, run)) {
            break;
        }
    }
    return run;
}

// ---- thirty-two bytes a step (AVX2)

#define KX_AVX2 __attribute__((target("avx2")))

KX_AVX2 inline unsigned int Bits(__m256i lanes) {
    return static_cast<unsigned int>(_mm256_movemask_epi8(lanes));
}

KX_AVX2 inline __m256i AtLeast(__m256i bytes, unsigned char limit) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, _mm256_set1_epi8(static_cast<char>(limit))),
                             bytes);
}

KX_AVX2 inline __m256i Equal(__m256i bytes, unsigned char value) {
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(value)));
}

// A bit per byte of the bit that shift places below the top one.
KX_AVX2 inline unsigned int BitsBelowTop(__m256i bytes, int shift) {
    // A 16-bit shift moves no bit across the top of either byte for shifts up to 7.
    return Bits(_mm256_slli_epi16(bytes, shift));
}

// The masks of the block, from its bytes' top bits where that will do, so that few constants
// are needed (they then stay in registers through the loop).
KX_AVX2 inline BlockMasks MasksOf(__m256i bytes, __m256i nextBytes, unsigned int high) {
    BlockMasks masks;
    masks.high = high;
    masks.leads = high & BitsBelowTop(bytes, 1);
    masks.threeByte = masks.leads & BitsBelowTop(bytes, 2);
    const unsigned int fourByteOrMore = masks.threeByte & BitsBelowTop(bytes, 3);
    const unsigned int c0OrC1 = masks.leads & ~Bits(AtLeast(bytes, 0xC2));
    const __m256i secondAtLeastA0 = AtLeast(nextBytes, 0xA0);
    const unsigned int overlongOrSurrogate =
        Bits(_mm256_or_si256(_mm256_andnot_si256(secondAtLeastA0, Equal(bytes, 0xE0)),
                             _mm256_and_si256(secondAtLeastA0, Equal(bytes, 0xED))));
    masks.stopping = c0OrC1 | fourByteOrMore | overlongOrSurrogate;
    return masks;
}

// The code points of the characters starting at 16 consecutive bytes, as 16-bit lanes: b holds
// the bytes, b1 and b2 the bytes one and two places further, signs the bytes sign-extended
// (all ones in a lane whose byte is not ASCII). The forms are taken apart by arithmetic on
// 16-bit lanes, where the bits shifted past the top fall away: 110xxxxx 10yyyyyy is
// (b << 6) + b1 - 0x3080, 1110xxxx 10yyyyyy 10zzzzzz is (b << 12) + (b1 << 6) + b2 - 0x2080.
KX_AVX2 inline __m256i CodePoints(__m256i b, __m256i b1, __m256i b2, __m256i signs) {
    const __m256i joined = _mm256_add_epi16(_mm256_slli_epi16(b, 6), b1);
    const __m256i two = _mm256_sub_epi16(joined, _mm256_set1_epi16(0x3080));
    const __m256i three = _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(joined, 6), b2),
                                           _mm256_set1_epi16(0x2080));
    // Among leads, the three-byte ones have bit 5 set: spread it over the lane.
    const __m256i isThree = _mm256_srai_epi16(_mm256_slli_epi16(b, 10), 15);
    return _mm256_blendv_epi8(b, _mm256_blendv_epi8(two, three, isThree), signs);
}

// Writes the lanes of points (two groups of 8, one per 128-bit half) that chosen selects (a bit
// per lane, 16 bits), widened, at dst; returns their number.
KX_AVX2 inline unsigned int StoreChosen(__m256i points, unsigned int chosen, wchar_t* dst) {
    const unsigned int low = chosen & 0xFF;
    const unsigned int high = chosen >> 8;
    const __m256i shuffle = _mm256_setr_m128i(CompactShuffle(low), CompactShuffle(high));
    const __m256i packed = _mm256_shuffle_epi8(points, shuffle);
    const unsigned int first = kCompact.counts[low];
    __m256i* out = reinterpret_cast<__m256i*>(dst);
    _mm256_storeu_si256(out, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(packed)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + first),
                        _mm256_cvtepu16_epi32(_mm256_extracti128_si256(packed, 1)));
    return first + kCompact.counts[high];
}

// Widens 32 ASCII bytes to 32 characters at dst.
KX_AVX2 inline void Widen32(__m256i bytes, wchar_t* dst) {
    const __m128i low = _mm256_castsi256_si128(bytes);
    const __m128i high = _mm256_extracti128_si256(bytes, 1);
    __m256i* out = reinterpret_cast<__m256i*>(dst);
    _mm256_storeu_si256(out, _mm256_cvtepu8_epi32(low));
    _mm256_storeu_si256(out + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
    _mm256_storeu_si256(out + 2, _mm256_cvtepu8_epi32(high));
    _mm256_storeu_si256(out + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
}

// The 16 bytes at src, each in a 16-bit lane.
KX_AVX2 inline __m256i Lanes16(const unsigned char* src) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
}

// The code points of the characters starting in the 16 bytes at src, as 16-bit lanes.
KX_AVX2 inline __m256i CodePointsAt(const unsigned char* src) {
    const __m256i signs =
        _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    return CodePoints(Lanes16(src), Lanes16(src + 1), Lanes16(src + 2), signs);
}

KX_AVX2 KxUtf8BlockRun DecodeBlocksAvx2(const unsigned char* src, std::size_t count, wchar_t* dst,
                                        std::size_t capacity) {
    KxUtf8BlockRun run{0, 0};
    while (count - run.bytes >= kInputAhead && capacity - run.characters >= kWideBlock) {
        const unsigned char* at = src + run.bytes;
        wchar_t* out = dst + run.characters;
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const unsigned int high = Bits(bytes);
        if (high == 0) {
            Widen32(bytes, out);
            run.bytes += kWideBlock;
            run.characters += kWideBlock;
            continue;
        }
        const __m256i next1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        const BlockMasks masks = MasksOf(bytes, next1, high);
        const unsigned int taken = TakenBytes(masks, kWideBlock, at);
        const unsigned int chosen =
            static_cast<unsigned int>(~(masks.high & ~masks.leads) & LowBits(taken));
        const unsigned int first = StoreChosen(CodePointsAt(at), chosen & 0xFFFF, out);
        run.characters += first + StoreChosen(CodePointsAt(at + 16), chosen >> 16, out + first);
        run.bytes += taken;
        if (taken + 2 < kWideBlock && !TakeSequence(src, count, dst, run)) {
            break;
        }
    }
    return run;
}

// ---- sixty-four bytes a step (AVX-512: F and BW)

#define KX_AVX512 __attribute__((target("avx512f,avx512bw")))

constexpr std::size_t kZmmBlock = 64;
static_assert(kInputAhead >= kZmmBlock + 2, "input ahead of a 64-byte block");

// The code points of the characters starting at the 16 bytes at src, in 32-bit lanes, where
// twoOrMore and three mark the leads of two or more and of three bytes (a bit per byte). The
// forms are taken apart as in CodePoints, which in 32-bit lanes is exact for well-formed ones:
// 110xxxxx 10yyyyyy is (b << 6) + b1 - 0x3080, 1110xxxx 10yyyyyy 10zzzzzz is
// (b << 12) + (b1 << 6) + b2 - 0xE2080.
// The forms with a full mask stand for the plain intrinsics, which GCC 12 reports as reading an
// uninitialized value.
constexpr __mmask16 kAllLanes = 0xFFFF;

// The 16 bytes at src, each in a 32-bit lane.
KX_AVX512 inline __m512i Lanes32(const unsigned char* src) {
    return _mm512_maskz_cvtepu8_epi32(kAllLanes,
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
}

KX_AVX512 inline __m512i ShiftLeft32(__m512i lanes, unsigned int bits) {
    return _mm512_maskz_slli_epi32(kAllLanes, lanes, bits);
}

KX_AVX512 inline __m512i CodePoints16(const unsigned char* src, __mmask16 twoOrMore,
                                      __mmask16 three) {
    const __m512i b = Lanes32(src);
    const __m512i joined = _mm512_add_epi32(ShiftLeft32(b, 6), Lanes32(src + 1));
    const __m512i points = _mm512_mask_add_epi32(b, twoOrMore, joined, _mm512_set1_epi32(-0x3080));
    return _mm512_mask_add_epi32(points, three,
                                 _mm512_add_epi32(ShiftLeft32(joined, 6), Lanes32(src + 2)),
                                 _mm512_set1_epi32(-0xE2080));
}

// The bytes at least limit, and those equal to value, a bit per byte.
KX_AVX512 inline std::uint64_t AtLeastMask(__m512i bytes, unsigned char limit) {
    return _mm512_cmpge_epu8_mask(bytes, _mm512_set1_epi8(static_cast<char>(limit)));
}

KX_AVX512 inline std::uint64_t EqualMask(__m512i bytes, unsigned char value) {
    return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(value)));
}

// Decodes the 64 bytes at at (at least kInputAhead bytes of input) to out (room for 64
// characters) when they are ASCII, or well-formed characters of one to three bytes with perhaps
// the last one cut by the block's end: adds the bytes taken and characters written to run and
// gives kTaken; kNul (kToNul) when the block holds a NUL and kIrregular for any other block, with
// nothing taken. Writes up to 15 characters past those it decoded when overwritten says that
// later ones overwrite them, none otherwise.
enum class Step { kTaken, kIrregular, kNul };

template <bool kToNul>
KX_AVX512 __attribute__((always_inline)) inline Step StepAvx512(const unsigned char* at,
                                                                wchar_t* out, bool overwritten,
                                                                KxUtf8BlockRun& run) {
    const __m512i bytes = _mm512_loadu_si512(at);
    const __m512i zero = _mm512_setzero_si512();
    const std::uint64_t high = _mm512_movepi8_mask(bytes);
    const std::uint64_t nuls = kToNul ? _mm512_cmpeq_epi8_mask(bytes, zero) : 0;
    if (nuls != 0) {
        return Step::kNul;
    }
    if (high == 0) {
        for (int quarter = 0; quarter < 4; ++quarter) {
            _mm512_storeu_si512(out + 16 * quarter, Lanes32(at + 16 * quarter));
        }
        run.bytes += kZmmBlock;
        run.characters += kZmmBlock;
        return Step::kTaken;
    }
    const std::uint64_t leads = AtLeastMask(bytes, 0xC0);
    const std::uint64_t threeByte = AtLeastMask(bytes, 0xE0);
    const std::uint64_t secondAtLeastA0 = AtLeastMask(_mm512_loadu_si512(at + 1), 0xA0);
    // As BlockMasks' stopping leads.
    const std::uint64_t stopping = (leads & ~AtLeastMask(bytes, 0xC2)) | AtLeastMask(bytes, 0xF0) |
                                   (EqualMask(bytes, 0xE0) & ~secondAtLeastA0) |
                                   (EqualMask(bytes, 0xED) & secondAtLeastA0);
    // The continuation bytes the leads call for, against those there are (those called for
    // past the block are cut off here and left by taken).
    const std::uint64_t continuations = high & ~leads;
    if (stopping != 0 || (((leads << 1) | (threeByte << 2)) ^ continuations) != 0) {
        return Step::kIrregular;
    }
    const unsigned int taken = static_cast<unsigned int>(kZmmBlock) -
                               (at[kZmmBlock - 1] >= 0xC0 ? 1 : 0) -
                               (at[kZmmBlock - 2] >= 0xE0 ? 2 : 0);
    const std::uint64_t chosen = ~continuations & LowBits(taken);
    wchar_t* next = out;
    for (unsigned int quarter = 0; quarter < 4; ++quarter) {
        const unsigned int shift = 16 * quarter;
        const __mmask16 starts = static_cast<__mmask16>(chosen >> shift);
        const __m512i points = CodePoints16(at + shift, static_cast<__mmask16>(leads >> shift),
                                            static_cast<__mmask16>(threeByte >> shift));
        const __m512i gathered = _mm512_maskz_compress_epi32(starts, points);
        const unsigned int written = static_cast<unsigned int>(__builtin_popcount(starts));
        // A quarter's lanes past its characters are overwritten by the next quarter's, and the
        // last quarter's by the characters that the input after the block decodes to when
        // overwritten; otherwise it writes its characters only (a masked store, which costs
        // more).
        if (quarter < 3 || overwritten) {
            _mm512_storeu_si512(next, gathered);
        } else {
            _mm512_mask_storeu_epi32(next, static_cast<__mmask16>((1u << written) - 1), gathered);
        }
        next += written;
    }
    run.bytes += taken;
    run.characters += static_cast<std::size_t>(next - out);
    return Step::kTaken;
}

// 64 bytes a step where they hold ASCII or well-formed characters of up to three bytes, steps of
// the AVX2 decoder (32 bytes, with the general reckoning) after any other block: where one block
// is irregular the next ones often are too (four-byte characters), so a run of AVX2 steps that
// used up its input is followed, at the next irregular block, by one given twice that input. With
// kToNul the blocks stop 64 bytes or fewer before the first NUL, for the caller to find it.
template <bool kToNul>
KX_AVX512 KxUtf8BlockRun DecodeBlocksAvx512(const unsigned char* src, std::size_t count,
                                            wchar_t* dst, std::size_t capacity) {
    constexpr std::size_t kFirstIrregularRun = kInputAhead + 3 * kWideBlock;
    KxUtf8BlockRun run{0, 0};
    std::size_t irregularRun = kFirstIrregularRun;
    while (count - run.bytes >= kInputAhead && capacity - run.characters >= kZmmBlock) {
        const unsigned char* at = src + run.bytes;
        // The 80 bytes after a block decode to at least 20 characters; with kToNul units past
        // the characters may be changed.
        const bool overwritten = kToNul || count - run.bytes >= kZmmBlock + kInputAhead;
        switch (StepAvx512<kToNul>(at, dst + run.characters, overwritten, run)) {
            case Step::kTaken:
                irregularRun = kFirstIrregularRun;
                continue;
            case Step::kIrregular:
                break;
            case Step::kNul:
                return run;
        }
        // The AVX2 steps read no more than the input they are given, which must end at a NUL.
        std::size_t input = std::min(count - run.bytes, irregularRun);
        if (kToNul) {
            if (const void* nul = std::memchr(at, 0, input)) {
                input = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - at);
            }
        }
        const KxUtf8BlockRun step =
            DecodeBlocksAvx2(at, input, dst + run.characters, capacity - run.characters);
        if (step.bytes == 0) {
            break;
        }
        run.bytes += step.bytes;
        run.characters += step.characters;
        // Steps that used up their input met irregular blocks all the way.
        irregularRun = step.bytes + kInputAhead > input ? std::min(2 * irregularRun, count)
                                                        : kFirstIrregularRun;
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

// Writes the UTF-8 forms of the four characters in chars at dst, which has room for 16 bytes,
// and adds their length to bytes; false, with nothing written, when one of them has no form.
__attribute__((target("ssse3"))) inline bool EncodeFourOfAny(__m128i chars, char* dst,
                                                             std::size_t& bytes) {
    if (AreShortForms(chars)) {
        bytes += EncodeFour(chars, dst);
    } else if (AreEncodable(chars)) {
        bytes += EncodeFourWithLongForms(chars, dst);
    } else {
        return false;
    }
    return true;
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
        if (!EncodeFourOfAny(_mm_loadu_si128(in), out, run.bytes)) {
            break;
        }
        run.characters += 4;
    }
    return run;
}

// ---- wide text to UTF-8 sixteen characters a step (AVX2)

// Whether no character of chars has a bit outside keep.
KX_AVX2 inline bool AllWithin(__m256i chars, int keep) {
    return _mm256_testz_si256(chars, _mm256_set1_epi32(~keep)) != 0;
}

// The sixteen characters of a and b (each below U+8000) as 16-bit lanes, in order.
KX_AVX2 inline __m256i Narrow16(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// Writes the sixteen characters in chars (16-bit lanes, each below 128) at dst as bytes.
KX_AVX2 inline void StoreAscii16(__m256i chars, char* dst) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst),
        _mm_packus_epi16(_mm256_castsi256_si128(chars), _mm256_extracti128_si256(chars, 1)));
}

// Joins the bytes of each half of forms that the table picks for its choice (low for the first
// half, high for the second) and stores the halves at dst one after the other; returns their
// length.
KX_AVX2 inline unsigned int StoreJoinedHalves(__m256i forms, const ShuffleTable& table,
                                              unsigned int low, unsigned int high, char* dst) {
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.shuffles[low].data()))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.shuffles[high].data())), 1);
    const __m256i joined = _mm256_shuffle_epi8(forms, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(joined));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + table.counts[low]),
                     _mm256_extracti128_si256(joined, 1));
    return table.counts[low] + table.counts[high];
}

// Writes the UTF-8 forms of the sixteen characters in chars (16-bit lanes, each below U+0800) at
// dst, which has room for 32 bytes; returns their length. Each half is joined as
// EncodeEightShort joins its eight, and stored after the other.
KX_AVX2 inline unsigned int EncodeSixteenShort(__m256i chars, char* dst) {
    const __m256i two = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi16(chars, 6), _mm256_set1_epi16(0xC0)),
        _mm256_slli_epi16(_mm256_or_si256(_mm256_and_si256(chars, _mm256_set1_epi16(0x3F)),
                                          _mm256_set1_epi16(0x80)),
                          8));
    const __m256i isTwo = _mm256_cmpgt_epi16(chars, _mm256_set1_epi16(0x7F));
    const __m256i forms = _mm256_blendv_epi8(chars, two, isTwo);
    // A byte a character, the first half's in bits 0-7, the second's in bits 16-23.
    const unsigned int bits = static_cast<unsigned int>(
        _mm256_movemask_epi8(_mm256_packs_epi16(isTwo, _mm256_setzero_si256())));
    const unsigned int low = bits & 0xFF;
    const unsigned int high = bits >> 16 & 0xFF;
    return StoreJoinedHalves(forms, kPairs, low, high, dst);
}

// The first n (below 8) characters at src, the other lanes zero, reading nothing past them.
KX_AVX2 inline __m256i LoadFirst(const wchar_t* src, std::size_t n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i wanted = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), lanes);
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(src), wanted);
}

// Encodes the n (4 to 15) characters at src when all are below U+0800, with room at dst for
// four bytes a character; returns the bytes written, or 0 (nothing written) for other
// characters. The lanes past the text read as zeros, each of which joins the forms as one byte
// at their end, within the room.
KX_AVX2 inline unsigned int EncodeShortTail(const wchar_t* src, std::size_t n, char* dst) {
    const __m256i a =
        n >= 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)) : LoadFirst(src, n);
    const __m256i b = n > 8 ? LoadFirst(src + 8, n - 8) : _mm256_setzero_si256();
    const __m256i bits = _mm256_or_si256(a, b);
    if (AllWithin(bits, 0x7F)) {
        StoreAscii16(Narrow16(a, b), dst);
        return static_cast<unsigned int>(n);
    }
    if (!AllWithin(bits, 0x7FF)) {
        return 0;
    }
    if (n >= 8) {
        return EncodeSixteenShort(Narrow16(a, b), dst) - static_cast<unsigned int>(16 - n);
    }
    return EncodeEightShort(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1), dst) -
           static_cast<unsigned int>(8 - n);
}

// Whether the eight characters in chars all have forms of one to three bytes: below U+10000,
// none a surrogate.
KX_AVX2 inline bool AreShortForms8(__m256i chars) {
    const __m256i surrogate = _mm256_cmpeq_epi32(_mm256_and_si256(chars, _mm256_set1_epi32(0xF800)),
                                                 _mm256_set1_epi32(0xD800));
    return AllWithin(chars, 0xFFFF) && _mm256_testz_si256(surrogate, surrogate) != 0;
}

// Writes the UTF-8 forms of the eight characters in chars (each below U+10000, no surrogate) at
// dst, which has room for 32 bytes; returns their length. Each half is joined as EncodeFour
// joins its four, and stored after the other.
KX_AVX2 inline unsigned int EncodeEightMedium(__m256i chars, char* dst) {
    const __m256i low6 = _mm256_set1_epi32(0x3F);
    const __m256i tail = _mm256_set1_epi32(0x80);
    const __m256i last = _mm256_or_si256(_mm256_and_si256(chars, low6), tail);
    const __m256i middle =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(chars, 6), low6), tail);
    const __m256i two =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(chars, 6), _mm256_set1_epi32(0xC0)),
                        _mm256_slli_epi32(last, 8));
    const __m256i three =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(chars, 12), _mm256_set1_epi32(0xE0)),
                        _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(last, 16)));
    const __m256i atLeastTwo = _mm256_cmpgt_epi32(chars, _mm256_set1_epi32(0x7F));
    const __m256i isThree = _mm256_cmpgt_epi32(chars, _mm256_set1_epi32(0x7FF));
    const __m256i forms =
        _mm256_blendv_epi8(chars, _mm256_blendv_epi8(two, three, isThree), atLeastTwo);
    const unsigned int longer =
        static_cast<unsigned int>(_mm256_movemask_ps(_mm256_castsi256_ps(atLeastTwo)));
    const unsigned int longest =
        static_cast<unsigned int>(_mm256_movemask_ps(_mm256_castsi256_ps(isThree)));
    const unsigned int low = (longer & 0xF) | (longest & 0xF) << 4;
    const unsigned int high = longer >> 4 | (longest & 0xF0);
    return StoreJoinedHalves(forms, kJoin, low, high, dst);
}

// Encodes the eight characters in chars after the run at dst (room for four bytes a character),
// those of one to three bytes in one step, others four at a time, and adds them to run; false
// when it stopped before four with a value without a form.
KX_AVX2 __attribute__((always_inline)) inline bool EncodeEightOfAny(__m256i chars, char* dst,
                                                                    KxUtf8EncodedRun& run) {
    const __m128i low = _mm256_castsi256_si128(chars);
    const __m128i high = _mm256_extracti128_si256(chars, 1);
    if (AllWithin(chars, 0x7FF)) {
        run.bytes += EncodeEightShort(low, high, dst + run.bytes);
        run.characters += 8;
        return true;
    }
    if (AreShortForms8(chars)) {
        run.bytes += EncodeEightMedium(chars, dst + run.bytes);
        run.characters += 8;
        return true;
    }
    for (const __m128i four : {low, high}) {
        if (!EncodeFourOfAny(four, dst + run.bytes, run.bytes)) {
            return false;
        }
        run.characters += 4;
    }
    return true;
}

KX_AVX2 KxUtf8EncodedRun EncodeBlocksAvx2(const wchar_t* src, std::size_t count, char* dst) {
    KxUtf8EncodedRun run{0, 0};
    // Sixteen characters of one or two bytes a step, any other block in halves; a tail of four
    // to fifteen of one or two bytes at once, any other four at a time.
    while (count - run.characters >= kBlock) {
        const __m256i* in = reinterpret_cast<const __m256i*>(src + run.characters);
        char* out = dst + run.bytes;
        const __m256i a = _mm256_loadu_si256(in);
        const __m256i b = _mm256_loadu_si256(in + 1);
        const __m256i bits = _mm256_or_si256(a, b);
        if (AllWithin(bits, 0x7F)) {
            StoreAscii16(Narrow16(a, b), out);
            run.bytes += kBlock;
        } else if (AllWithin(bits, 0x7FF)) {
            run.bytes += EncodeSixteenShort(Narrow16(a, b), out);
        } else {
            if (!EncodeEightOfAny(a, dst, run) || !EncodeEightOfAny(b, dst, run)) {
                return run;
            }
            continue;
        }
        run.characters += kBlock;
    }
    if (count - run.characters >= 4) {
        const std::size_t left = count - run.characters;
        const unsigned int bytes = EncodeShortTail(src + run.characters, left, dst + run.bytes);
        if (bytes != 0) {
            run.bytes += bytes;
            run.characters += left;
            return run;
        }
    }
    while (count - run.characters >= 4 &&
           EncodeFourOfAny(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + run.characters)),
                           dst + run.bytes, run.bytes)) {
        run.characters += 4;
    }
    return run;
}

#undef KX_AVX2

bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();  // may run before the compiler runtime's own constructors
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

KxUtf8DecodePath BestDecodePath() {
    static const KxUtf8DecodePath best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
            return KxUtf8DecodePath::kAvx512;
        }
        if (__builtin_cpu_supports("avx2")) {
            return KxUtf8DecodePath::kAvx2;
        }
        return HasSsse3() ? KxUtf8DecodePath::kSsse3 : KxUtf8DecodePath::kScalar;
    }();
    return best;
}

std::atomic<KxUtf8DecodePath> g_decodeLimit{KxUtf8DecodePath::kAvx512};

KxUtf8DecodePath DecodePath() {
    return std::min(BestDecodePath(), g_decodeLimit.load(std::memory_order_relaxed));
}

}  // namespace

KxUtf8DecodePath KxUtf8BestDecodePath() {
    return BestDecodePath();
}

KxUtf8DecodePath KxLimitUtf8DecodePath(KxUtf8DecodePath limit) {
    return g_decodeLimit.exchange(limit, std::memory_order_relaxed);
}

KxUtf8DecodePath KxUtf8CurrentPath() {
    return DecodePath();
}

KxUtf8BlockRun KxDecodeUtf8Blocks(const unsigned char* src, std::size_t count, wchar_t* dst,
                                  std::size_t capacity) {
    switch (DecodePath()) {
        case KxUtf8DecodePath::kAvx512:
            return DecodeBlocksAvx512<false>(src, count, dst, capacity);
        case KxUtf8DecodePath::kAvx2:
            return DecodeBlocksAvx2(src, count, dst, capacity);
        case KxUtf8DecodePath::kSsse3:
            return DecodeBlocksSsse3(src, count, dst, capacity);
        case KxUtf8DecodePath::kScalar:
            break;
    }
    return {0, 0};
}

bool KxUtf8BlocksFindNul() {
    return DecodePath() == KxUtf8DecodePath::kAvx512;
}

KxUtf8BlockRun KxDecodeUtf8BlocksToNul(const unsigned char* src, std::size_t count, wchar_t* dst,
                                       std::size_t capacity) {
    return KxUtf8BlocksFindNul() ? DecodeBlocksAvx512<true>(src, count, dst, capacity)
                                 : KxUtf8BlockRun{0, 0};
}

KxUtf8EncodedRun KxEncodeUtf8Blocks(const wchar_t* src, std::size_t count, char* dst) {
    switch (DecodePath()) {
        case KxUtf8DecodePath::kAvx512:  // the encoder has no wider path
        case KxUtf8DecodePath::kAvx2:
            return EncodeBlocksAvx2(src, count, dst);
        case KxUtf8DecodePath::kSsse3:
            return EncodeBlocks(src, count, dst);
        case KxUtf8DecodePath::kScalar:
            break;
    }
    return {0, 0};
}

#else

KxUtf8DecodePath KxUtf8BestDecodePath() {
    return KxUtf8DecodePath::kScalar;
}

KxUtf8DecodePath KxLimitUtf8DecodePath(KxUtf8DecodePath) {
    return KxUtf8DecodePath::kScalar;
}

KxUtf8DecodePath KxUtf8CurrentPath() {
    return KxUtf8DecodePath::kScalar;
}

KxUtf8BlockRun KxDecodeUtf8Blocks(const unsigned char*, std::size_t, wchar_t*, std::size_t) {
    return {0, 0};
}

bool KxUtf8BlocksFindNul() {
    return false;
}

KxUtf8BlockRun KxDecodeUtf8BlocksToNul(const unsigned char*, std::size_t, wchar_t*, std::size_t) {
    return {0, 0};
}

KxUtf8EncodedRun KxEncodeUtf8Blocks(const wchar_t*, std::size_t, char*) {
    return {0, 0};
}

#endif
