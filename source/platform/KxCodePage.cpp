// Narrow/wide conversion in the process's narrow code page: UTF-8 through a hand-written
// converter, any other code page through iconv.
//
// The current code page is an atomic pointer to an immutable object that is never freed, so a
// conversion that loaded it keeps a valid object even while another thread switches pages.
// iconv descriptors carry conversion state and cannot be shared, so each thread keeps its own
// pair for the page it last used.
#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KxPlatform.h"
#include "KxSystemInternal.h"
#include "KxUtf8BlocksInternal.h"

namespace {

static_assert(sizeof(wchar_t) == 4, "wide text is one code point per wchar_t");

constexpr UINT kCodePageUtf8 = 65001;
constexpr DWORD kMultiByteErrorOnInvalid = 0x08;  // MB_ERR_INVALID_CHARS
constexpr DWORD kWideErrorOnInvalid = 0x80;       // WC_ERR_INVALID_CHARS
constexpr wchar_t kReplacementChar = 0xFFFD;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kWideEncoding = "UTF-32LE";
#else
constexpr const char* kWideEncoding = "UTF-32BE";
#endif

// Constant-initialised, so conversions made by other static constructors already see UTF-8.
struct CodePage {
    const char* name;
    bool utf8;
    const CodePage* next;  // registry chain
};

constexpr CodePage kUtf8Page{"UTF-8", true, nullptr};
std::atomic<const CodePage*> g_currentPage{&kUtf8Page};
std::mutex g_registryLock;             // guards g_registry and changes of g_currentPage
const CodePage* g_registry = nullptr;  // every iconv page made so far, reused by name

struct Conversion {
    size_t length = 0;      // units written (or needed when only counting)
    bool fits = true;       // false: stopped at the first character past the destination
    bool replaced = false;  // some character became the replacement
    bool invalid = false;   // some input was not valid text
};

struct Replacement {
    const char* bytes;
    size_t length;
};

// ---- UTF-8

// Whether the 8 characters at text are all ASCII: four 64-bit words, two characters each.
bool IsAsciiBlock(const wchar_t* text) {
    std::uint64_t words[4];
    std::memcpy(words, text, sizeof words);
    return ((words[0] | words[1] | words[2] | words[3]) & 0xFFFFFF80FFFFFF80ull) == 0;
}

// Writes the 8 ASCII characters at text as 8 bytes with one store.
void NarrowAsciiBlock(const wchar_t* text, char* out) {
    std::uint64_t packed = 0;
    for (int k = 0; k < 8; ++k) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        const int shift = 8 * k;
#else
        const int shift = 8 * (7 - k);
#endif
        packed |= static_cast<std::uint64_t>(text[k]) << shift;
    }
    std::memcpy(out, &packed, sizeof packed);
}

// UTF-8 form of one code point in bytes; 0 for a surrogate or a value past U+10FFFF.
size_t EncodeCodePoint(std::uint32_t cp, char* bytes) {
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            return 0;
        }
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > kMaxCodePoint) {
        return 0;
    }
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool IsEncodable(std::uint32_t cp) {
    return cp <= kMaxCodePoint && (cp < 0xD800 || cp > 0xDFFF);
}

// UTF-8 bytes of the n characters at text, and in bad how many of them need the replacement.
inline std::uint32_t FormLengths(const wchar_t* text, size_t n, std::uint32_t& bad) {
    std::uint32_t total = 0;
    for (size_t k = 0; k < n; ++k) {
        const std::uint32_t cp = static_cast<std::uint32_t>(text[k]);
        total += 1 + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
        bad += !IsEncodable(cp);
    }
    return total;
}

// Bytes of the UTF-8 form of src, counted eight characters at a time: a block of ASCII in one
// test, any other block without a branch per character. Only a text with characters that need
// the replacement is counted again, one character at a time.
Conversion MeasureUtf8(const wchar_t* src, size_t count, const Replacement& replacement) {
    Conversion result;
    size_t total = 0;
    std::uint32_t bad = 0;
    size_t i = 0;
    for (; count - i >= 8; i += 8) {
        total += IsAsciiBlock(src + i) ? 8 : FormLengths(src + i, 8, bad);
    }
    total += FormLengths(src + i, count - i, bad);
    if (bad != 0) {
        total = 0;
        for (i = 0; i < count; ++i) {
            const std::uint32_t cp = static_cast<std::uint32_t>(src[i]);
            total += IsEncodable(cp) ? 1 + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000)
                                     : replacement.length;
        }
    }
    result.length = total;
    result.replaced = result.invalid = bad != 0;
    return result;
}

// Writes the UTF-8 form of cp (encodable) at out, which has room for four bytes; returns its
// length. No branch on the length: in a text that mixes scripts the lengths follow no pattern,
// and a branch on them would be mispredicted at every change.
inline size_t PutCodePoint(std::uint32_t cp, char* out) {
    const size_t length = 1 + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
    // The six-bit groups of the four-byte form, first byte lowest; a shorter form is its tail
    // with the marks of its length.
    const std::uint32_t groups =
        (cp >> 18) | ((cp >> 12) & 0x3F) << 8 | ((cp >> 6) & 0x3F) << 16 | (cp & 0x3F) << 24;
    static constexpr std::uint32_t kMarks[5] = {0, 0, 0x80C0, 0x8080E0, 0x808080F0};
    const std::uint32_t form = cp < 0x80 ? cp : (groups >> (32 - 8 * length)) | kMarks[length];
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<char>(form >> (8 * k));  // past a shorter form: no harm
    }
    return length;
}

// The bits set in any of the 16 characters at text: below 0x80 they are all ASCII, below 0x800
// they all have one or two bytes.
inline std::uint32_t BitsOf16(const wchar_t* text) {
#if defined(__SSE2__)
    static_assert(sizeof(wchar_t) == 4, "four characters in a vector");
    const __m128i* in = reinterpret_cast<const __m128i*>(text);
    __m128i bits = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(in), _mm_loadu_si128(in + 1)),
                                _mm_or_si128(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3)));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0x4E));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(bits));
#else
    std::uint32_t bits = 0;
    for (int k = 0; k < 16; ++k) {
        bits |= static_cast<std::uint32_t>(text[k]);
    }
    return bits;
#endif
}

// Writes the 16 ASCII characters at text as 16 bytes.
inline void PackAscii16(const wchar_t* text, char* out) {
#if defined(__SSE2__)
    const __m128i* in = reinterpret_cast<const __m128i*>(text);
    // Values below 128 pass both saturating packs unchanged.
    const __m128i low = _mm_packs_epi32(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
    const __m128i high = _mm_packs_epi32(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
#else
    NarrowAsciiBlock(text, out);
    NarrowAsciiBlock(text + 8, out + 8);
#endif
}

// Writes the UTF-8 form of the 16 characters at text, each of one or two bytes, at out, which
// has room for four bytes a character; returns its length. Without a branch per character: in
// text that mixes ASCII with accented, Greek or Cyrillic letters the lengths follow no pattern.
inline size_t PutShortForms16(const wchar_t* text, char* out) {
    char* const start = out;
    for (int k = 0; k < 16; ++k) {
        const std::uint32_t cp = static_cast<std::uint32_t>(text[k]);
        const std::uint32_t pair = (0xC0 | (cp >> 6)) | (0x80 | (cp & 0x3F)) << 8;
        const std::uint32_t form = cp < 0x80 ? cp : pair;
        out[0] = static_cast<char>(form);
        out[1] = static_cast<char>(form >> 8);  // past the form of an ASCII character: no harm
        out += 1 + (cp >= 0x80);
    }
    return static_cast<size_t>(out - start);
}

// Encodes src from i on while the destination has room for four bytes a character and the
// characters are encodable; returns where it stopped, out advanced past the bytes written.
// The block encoder first; where it is missing (no SSSE3), sixteen characters at a time: a block
// of ASCII in one store, a block of one- and two-byte characters without a branch per
// character. Any other one character after the other.
size_t EncodeWithRoom(const wchar_t* src, size_t i, size_t count, char* dst, size_t& written) {
    // A local count: stores through dst could otherwise change written, so it would be
    // reloaded after each byte.
    size_t out = written;
    while (i < count) {
        if (count - i >= 16) {
            const KxUtf8EncodedRun run = KxEncodeUtf8Blocks(src + i, count - i, dst + out);
            if (run.characters != 0) {
                i += run.characters;
                out += run.bytes;
                continue;
            }
            const std::uint32_t bits = BitsOf16(src + i);
            if (bits < 0x80) {
                PackAscii16(src + i, dst + out);
                out += 16;
                i += 16;
                continue;
            }
            if (bits < 0x800) {
                out += PutShortForms16(src + i, dst + out);
                i += 16;
                continue;
            }
        }
        const size_t stop = i + std::min<size_t>(count - i, 16);
        for (; i < stop; ++i) {
            const std::uint32_t cp = static_cast<std::uint32_t>(src[i]);
            if (!IsEncodable(cp)) {
                written = out;
                return i;
            }
            out += PutCodePoint(cp, dst + out);
        }
    }
    written = out;
    return i;
}

Conversion EncodeUtf8(const wchar_t* src, size_t count, char* dst, size_t capacity,
                      const Replacement& replacement) {
    Conversion result;
    size_t out = 0;
    for (size_t i = 0; i < count;) {
        // As many characters as have room for their longest form go without a check of room
        // per character; the rest, with room for less, go one at a time.
        const size_t batch = std::min(count - i, (capacity - out) / 4);
        if (batch != 0) {
            const size_t stop = i + batch;
            i = EncodeWithRoom(src, i, stop, dst, out);
            if (i == stop) {
                continue;
            }
        }
        const size_t room = capacity - out;
        const std::uint32_t cp = static_cast<std::uint32_t>(src[i]);
        if (cp < 0x80 && count - i >= 8 && room >= 8 && IsAsciiBlock(src + i)) {
            NarrowAsciiBlock(src + i, dst + out);
            out += 8;
            i += 8;
            continue;
        }
        if (room >= 4 && IsEncodable(cp)) {
            out += EncodeCodePoint(cp, dst + out);
            ++i;
            continue;
        }
        char bytes[4];
        const char* piece = bytes;
        size_t length = EncodeCodePoint(cp, bytes);
        if (length == 0) {
            piece = replacement.bytes;
            length = replacement.length;
            result.replaced = result.invalid = true;
        }
        if (room < length) {
            result.fits = false;
            break;
        }
        std::memcpy(dst + out, piece, length);
        out += length;
        ++i;
    }
    result.length = out;
    return result;
}

bool IsTail(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes the character at text (left > 0 bytes, not ASCII) into cp; returns the bytes it
// takes, and clears valid for an ill-formed sequence. The well-formed two- and three-byte forms
// that need no range check on the second byte (all of CJK among them) are taken inline, the rest
// by KxDecodeUtf8Sequence.
inline size_t DecodeMultiByte(const unsigned char* text, size_t left, std::uint32_t& cp,
                              bool& valid) {
    const unsigned int lead = text[0];
    if (left >= 4) {
        // Lead and tails tested in one word: 1110xxxx 10xxxxxx 10xxxxxx or 110xxxxx 10xxxxxx.
        std::uint32_t word;
        std::memcpy(&word, text, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap32(word);
#endif
        if ((word & 0xC0C0F0u) == 0x8080E0u && lead != 0xE0 && lead != 0xED) {
            cp = (word & 0x0Fu) << 12 | (word & 0x3F00u) >> 2 | (word & 0x3F0000u) >> 16;
            return 3;
        }
        if ((word & 0xC0E0u) == 0x80C0u && lead >= 0xC2) {
            cp = (word & 0x1Fu) << 6 | (word & 0x3F00u) >> 8;
            return 2;
        }
    } else if (lead - 0xE1u < 0x0Fu && lead != 0xED && left >= 3 && IsTail(text[1]) &&
               IsTail(text[2])) {
        cp = (lead & 0x0Fu) << 12 | (text[1] & 0x3Fu) << 6 | (text[2] & 0x3Fu);
        return 3;
    }
    if (lead - 0xC2u < 0x1Eu && left >= 2 && IsTail(text[1])) {
        cp = (lead & 0x1Fu) << 6 | (text[1] & 0x3Fu);
        return 2;
    }
    const KxUtf8Decoded decoded = KxDecodeUtf8Sequence(text, left);
    cp = decoded.cp;
    valid = valid && decoded.valid;
    return decoded.length;
}

#if defined(__SSE2__)
// The number of ASCII bytes the 16 bytes at src start with (0 to 16), widened to dst when it is
// not null. Characters past that prefix are written only when left (the bytes from src to the end)
// is at least 64: the rest of the text then decodes to 16 characters or more, which overwrite them.
inline size_t WidenAsciiRun16(const unsigned char* src, size_t left, wchar_t* dst) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const unsigned int high = static_cast<unsigned int>(_mm_movemask_epi8(bytes));
    const size_t ascii = high == 0 ? 16 : static_cast<size_t>(__builtin_ctz(high));
    if (dst != nullptr && (ascii == 16 || left >= 64)) {
        KxWiden16(bytes, dst);
        return ascii;
    }
    return dst == nullptr ? ascii : 0;
}
#endif

template <bool kWrite>
Conversion DecodeUtf8(const unsigned char* src, size_t count, wchar_t* dst, size_t capacity) {
    Conversion result;
    bool valid = true;
    size_t out = 0;
    size_t i = 0;
    while (i < count) {
        if (kWrite && count - i >= kKxUtf8BlockInput) {
            // Whole blocks at a time, ASCII or mixed, where they hold no surprise.
            const KxUtf8BlockRun run =
                KxDecodeUtf8Blocks(src + i, count - i, dst + out, capacity - out);
            if (run.bytes != 0) {
                i += run.bytes;
                out += run.characters;
                continue;
            }
        }
#if defined(__SSE2__)
        if (src[i] < 0x80 && count - i >= 16 && (!kWrite || capacity - out >= 16)) {
            const size_t ascii = WidenAsciiRun16(src + i, count - i, kWrite ? dst + out : nullptr);
            if (ascii != 0) {
                out += ascii;
                i += ascii;
                continue;
            }
        }
#endif
        if (src[i] < 0x80 && count - i >= 8 && (!kWrite || capacity - out >= 8)) {
            std::uint64_t block;
            std::memcpy(&block, src + i, sizeof block);
            if ((block & 0x8080808080808080ull) == 0) {
                if (kWrite) {
                    for (int k = 0; k < 8; ++k) {
                        dst[out + k] = src[i + k];
                    }
                }
                out += 8;
                i += 8;
                continue;
            }
        }
        if (kWrite && out == capacity) {
            result.fits = false;
            break;
        }
        std::uint32_t cp = src[i];
        const size_t length = cp < 0x80 ? 1 : DecodeMultiByte(src + i, count - i, cp, valid);
        if (kWrite) {
            dst[out] = static_cast<wchar_t>(cp);
        }
        ++out;
        i += length;
    }
    result.replaced = result.invalid = !valid;
    result.length = out;
    return result;
}

// ---- iconv

bool IsDescriptor(iconv_t cd) {
    return cd != reinterpret_cast<iconv_t>(-1);
}

// The iconv descriptors of one thread, for the code page it converted with last (none while
// page is null). Trivially destructible, so a conversion made by a static destructor after the
// thread's own cleanup still finds a valid object.
struct IconvPair {
    const CodePage* page;
    iconv_t toNarrow;
    iconv_t toWide;
};

thread_local IconvPair t_iconv{nullptr, nullptr, nullptr};

void CloseIconv() {
    if (t_iconv.page != nullptr) {
        iconv_close(t_iconv.toNarrow);
        iconv_close(t_iconv.toWide);
        t_iconv.page = nullptr;
    }
}

// Closes the thread's descriptors when the thread ends.
struct IconvCloser {
    ~IconvCloser() { CloseIconv(); }
};

thread_local IconvCloser t_iconvCloser;

bool OpenIconv(const CodePage* page) {
    if (t_iconv.page == page) {
        return true;
    }
    CloseIconv();
    const iconv_t toNarrow = iconv_open(page->name, kWideEncoding);
    const iconv_t toWide = iconv_open(kWideEncoding, page->name);
    if (!IsDescriptor(toNarrow) || !IsDescriptor(toWide)) {
        if (IsDescriptor(toNarrow)) {
            iconv_close(toNarrow);
        }
        if (IsDescriptor(toWide)) {
            iconv_close(toWide);
        }
        return false;
    }
    static_cast<void>(&t_iconvCloser);  // first use in this thread arms its destructor
    t_iconv = IconvPair{page, toNarrow, toWide};
    return true;
}

// Runs cd over inBytes bytes of in. A sequence iconv rejects (invalid, or not representable in
// the target) becomes replacement and inUnit bytes of input are skipped; an incomplete sequence
// at the end becomes one replacement. With dst null the output goes to a scratch buffer and is
// only counted. Lengths are in bytes.
class IconvRun {
public:
    IconvRun(iconv_t cd, char* dst, size_t capacity) : m_cd(cd), m_dst(dst), m_capacity(capacity) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }

    Conversion Run(const char* in, size_t inBytes, size_t inUnit, const Replacement& replacement,
                   bool (*isInvalid)(const char* unit)) {
        char* inPtr = const_cast<char*>(in);
        size_t inLeft = inBytes;
        while (inLeft > 0 && m_result.fits) {
            if (Step(&inPtr, &inLeft)) {
                continue;
            }
            const int error = errno;
            if (error == E2BIG) {
                continue;
            }
            if (isInvalid(inPtr)) {
                m_result.invalid = true;
            }
            m_result.replaced = true;
            Put(replacement);
            const size_t skip = error == EILSEQ && inUnit < inLeft ? inUnit : inLeft;
            inPtr += skip;
            inLeft -= skip;
        }
        while (m_result.fits && !Step(nullptr, nullptr) && errno == E2BIG) {
            // the final shift sequence of a stateful code page did not fit the scratch buffer
        }
        return m_result;
    }

private:
    // One iconv call into the free part of the destination; false on an error (see errno).
    // E2BIG on a real destination means the text does not fit.
    bool Step(char** inPtr, size_t* inLeft) {
        char* outStart = m_dst ? m_dst + m_result.length : m_scratch;
        size_t outLeft = m_dst ? m_capacity - m_result.length : sizeof m_scratch;
        char* outPtr = outStart;
        const size_t rc = iconv(m_cd, inPtr, inLeft, &outPtr, &outLeft);
        m_result.length += static_cast<size_t>(outPtr - outStart);
        if (rc != static_cast<size_t>(-1)) {
            return true;
        }
        if (errno == E2BIG && m_dst) {
            m_result.fits = false;
        }
        return false;
    }

    void Put(const Replacement& replacement) {
        if (m_dst) {
            if (m_capacity - m_result.length < replacement.length) {
                m_result.fits = false;
                return;
            }
            std::memcpy(m_dst + m_result.length, replacement.bytes, replacement.length);
        }
        m_result.length += replacement.length;
    }

    iconv_t m_cd;
    char* m_dst;
    size_t m_capacity;
    Conversion m_result;
    char m_scratch[256];
};

bool IsInvalidWideUnit(const char* unit) {
    std::uint32_t cp;
    std::memcpy(&cp, unit, sizeof cp);
    return cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF);
}

bool IsInvalidNarrowUnit(const char*) {
    return true;
}

// ---- code pages

const CodePage* PageOf(UINT codePage) {
    if (codePage == CP_ACP) {
        return g_currentPage.load(std::memory_order_acquire);
    }
    return codePage == kCodePageUtf8 ? &kUtf8Page : nullptr;
}

bool IsUtf8Name(const char* name) {
    return name == nullptr || strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

// The bytes iconv gives for count characters of text with a fresh state, the end of that state
// included; false when iconv rejects a character (not representable, or any other reason).
bool NarrowBytes(iconv_t toNarrow, const wchar_t* text, size_t count, std::string& bytes) {
    iconv(toNarrow, nullptr, nullptr, nullptr, nullptr);
    char out[64];
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text));
    size_t inLeft = count * sizeof(wchar_t);
    char* outPtr = out;
    size_t outLeft = sizeof out;
    const bool converted =
        iconv(toNarrow, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
        iconv(toNarrow, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    bytes.assign(out, static_cast<size_t>(outPtr - out));
    return converted && inLeft == 0;
}

// Narrow text is zero-terminated, cut and joined at any character and mixed with ASCII file
// names and markup, so a code page is only taken when iconv knows it both ways, each ASCII
// character is its own single byte, and it is stateless with no zero byte in other characters:
// a character's bytes never depend on what came before, and a text ends at its first zero byte.
// Characters from a spread of scripts stand for the others (those the page cannot hold are
// skipped): this refuses UTF-7, UTF-16, UTF-32 and the ISO-2022 family, whose shift sequences or
// zero bytes show in any of them.
bool IsSoundNarrowPage(iconv_t toNarrow) {
    std::string bytes;
    for (unsigned int c = 0; c < 128; ++c) {
        const wchar_t ascii = static_cast<wchar_t>(c);
        if (!NarrowBytes(toNarrow, &ascii, 1, bytes) || bytes.size() != 1 ||
            static_cast<unsigned char>(bytes[0]) != c) {
            return false;
        }
    }
    static const wchar_t kSamples[] = {0xA0,   0xE9,   0xFF,   0x152,  0x3B1,  0x436,
                                       0x5D0,  0x627,  0xE01,  0x2014, 0x20AC, 0x3042,
                                       0x30A2, 0x4E2D, 0x6587, 0xAC00, 0xFF21, 0x1F600};
    std::string alone;
    for (wchar_t sample : kSamples) {
        if (!NarrowBytes(toNarrow, &sample, 1, alone)) {
            continue;
        }
        const wchar_t joined[] = {L'a', sample, sample, L'a'};
        if (alone.empty() || alone.find('\0') != std::string::npos ||
            !NarrowBytes(toNarrow, joined, 4, bytes) || bytes != "a" + alone + alone + "a") {
            return false;
        }
    }
    return true;
}

bool IsUsableIconvName(const char* name) {
    const iconv_t toNarrow = iconv_open(name, kWideEncoding);
    if (!IsDescriptor(toNarrow)) {
        return false;
    }
    const iconv_t toWide = iconv_open(kWideEncoding, name);
    bool usable = IsDescriptor(toWide);
    if (usable) {
        iconv_close(toWide);
        usable = IsSoundNarrowPage(toNarrow);
    }
    iconv_close(toNarrow);
    return usable;
}

// Caller holds g_registryLock.
const CodePage* FindOrMakePage(const char* name) {
    if (IsUtf8Name(name)) {
        return &kUtf8Page;
    }
    for (const CodePage* page = g_registry; page; page = page->next) {
        if (strcasecmp(page->name, name) == 0) {
            return page;
        }
    }
    // An empty name would make iconv take the process locale's character set.
    if (*name == '\0' || !IsUsableIconvName(name)) {
        return nullptr;
    }
    char* ownName = new char[std::strlen(name) + 1];
    std::strcpy(ownName, name);
    g_registry = new CodePage{ownName, false, g_registry};
    return g_registry;
}

// Units in src for a srcLength of the Windows calls (-1: up to and including the terminator).
template <class Char>
bool SourceUnits(const Char* src, int srcLength, size_t* units) {
    if (src == nullptr || srcLength == 0 || srcLength < -1) {
        return false;
    }
    *units =
        srcLength == -1 ? std::char_traits<Char>::length(src) + 1 : static_cast<size_t>(srcLength);
    return true;
}

Conversion WideToNarrow(const CodePage* page, const wchar_t* src, size_t units, char* dst,
                        size_t capacity, const Replacement& replacement) {
    if (page->utf8) {
        return dst ? EncodeUtf8(src, units, dst, capacity, replacement)
                   : MeasureUtf8(src, units, replacement);
    }
    if (!OpenIconv(page)) {
        Conversion failed;
        failed.fits = false;
        return failed;
    }
    return IconvRun(t_iconv.toNarrow, dst, capacity)
        .Run(reinterpret_cast<const char*>(src), units * sizeof(wchar_t), sizeof(wchar_t),
             replacement, IsInvalidWideUnit);
}

Conversion NarrowToWide(const CodePage* page, const char* src, size_t units, wchar_t* dst,
                        size_t capacity) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(src);
    if (page->utf8) {
        return dst ? DecodeUtf8<true>(bytes, units, dst, capacity)
                   : DecodeUtf8<false>(bytes, units, nullptr, 0);
    }
    Conversion result;
    if (!OpenIconv(page)) {
        result.fits = false;
        return result;
    }
    const wchar_t replacementChar = kReplacementChar;
    const Replacement replacement{reinterpret_cast<const char*>(&replacementChar),
                                  sizeof replacementChar};
    result = IconvRun(t_iconv.toWide, reinterpret_cast<char*>(dst), capacity * sizeof(wchar_t))
                 .Run(src, units, 1, replacement, IsInvalidNarrowUnit);
    result.length /= sizeof(wchar_t);
    return result;
}

// The Windows result: the count, or 0 when the text did not fit or had to be refused.
int CountOf(const Conversion& result, bool refuseInvalid) {
    if (!result.fits || (refuseInvalid && result.invalid) || result.length > INT_MAX) {
        return 0;
    }
    return static_cast<int>(result.length);
}

}  // namespace

std::string KxPlatform::SetNarrowCodePage(const char* name) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    const CodePage* page = FindOrMakePage(name);
    if (page == nullptr) {
        return std::string();
    }
    return g_currentPage.exchange(page, std::memory_order_acq_rel)->name;
}

// Besides CP_ACP, CP_UTF8 (65001) converts UTF-8 whatever the narrow code page is. A destination
// that is too small receives the whole characters that fit, and the result is 0.
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLength, char* dst,
                        int dstSize, const char* defaultChar, BOOL* usedDefaultChar) {
    const CodePage* page = PageOf(codePage);
    size_t units = 0;
    if (page == nullptr || !SourceUnits(src, srcLength, &units) || dstSize < 0 ||
        (dstSize > 0 && dst == nullptr)) {
        return 0;
    }
    const Replacement replacement = defaultChar && *defaultChar
                                        ? Replacement{defaultChar, std::strlen(defaultChar)}
                                        : Replacement{"?", 1};
    const Conversion result = WideToNarrow(page, src, units, dstSize > 0 ? dst : nullptr,
                                           static_cast<size_t>(dstSize), replacement);
    if (usedDefaultChar) {
        *usedDefaultChar = result.replaced ? TRUE : FALSE;
    }
    return CountOf(result, (flags & kWideErrorOnInvalid) != 0);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, wchar_t* dst,
                        int dstSize) {
    const CodePage* page = PageOf(codePage);
    size_t units = 0;
    if (page == nullptr || !SourceUnits(src, srcLength, &units) || dstSize < 0 ||
        (dstSize > 0 && dst == nullptr)) {
        return 0;
    }
    const Conversion result =
        NarrowToWide(page, src, units, dstSize > 0 ? dst : nullptr, static_cast<size_t>(dstSize));
    return CountOf(result, (flags & kMultiByteErrorOnInvalid) != 0);
}

bool KxNarrowCodePageIsUtf8() {
    return g_currentPage.load(std::memory_order_acquire)->utf8;
}

size_t KxNarrowUtf8(const wchar_t* text, size_t count, char* out) {
    // Blocks first, straight; what they leave is mostly a few characters at the end, encoded
    // one after the other, and only a longer rest (after a value without a form) goes to the
    // general encoder.
    const KxUtf8EncodedRun run = KxEncodeUtf8Blocks(text, count, out);
    text += run.characters;
    count -= run.characters;
    out += run.bytes;
    constexpr size_t kShortText = 16;
    if (count >= kShortText) {
        return run.bytes + EncodeUtf8(text, count, out, 4 * count, Replacement{"?", 1}).length;
    }
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
        if (IsEncodable(cp)) {
            written += PutCodePoint(cp, out + written);
        } else {
            out[written++] = '?';
        }
    }
    return run.bytes + written;
}

size_t KxNarrowWholeChars(const wchar_t* src, size_t length, char* dst, size_t limit) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        char bytes[16];
        const int size =
            WideCharToMultiByte(CP_ACP, 0, src + i, 1, bytes, sizeof bytes, nullptr, nullptr);
        if (size <= 0 || static_cast<size_t>(size) > limit - written) {
            break;
        }
        std::memcpy(dst + written, bytes, static_cast<size_t>(size));
        written += static_cast<size_t>(size);
    }
    return written;
}

namespace {

const Replacement kUtf8Replacement{"\xEF\xBF\xBD", 3};

}  // namespace

// UTF-8 whatever the narrow code page is: host paths, terminal text and BOM-marked files.
std::string KxWideToUtf8(const wchar_t* text, size_t length) {
    std::string out;
    if (text == nullptr || length == 0) {
        return out;
    }
    const Conversion measured = MeasureUtf8(text, length, kUtf8Replacement);
    out.resize(measured.length);
    EncodeUtf8(text, length, out.data(), out.size(), kUtf8Replacement);
    return out;
}

size_t KxWideToUtf8Into(const wchar_t* text, size_t length, char* out, size_t size) {
    if (size == 0) {
        return kKxDoesNotFit;
    }
    const Conversion result =
        length == 0 ? Conversion() : EncodeUtf8(text, length, out, size - 1, kUtf8Replacement);
    if (!result.fits) {
        return kKxDoesNotFit;
    }
    out[result.length] = 0;
    return result.length;
}

std::wstring KxUtf8ToWide(const char* text, size_t length) {
    std::wstring out;
    if (text == nullptr || length == 0) {
        return out;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    out.resize(DecodeUtf8<false>(bytes, length, nullptr, 0).length);
    DecodeUtf8<true>(bytes, length, out.data(), out.size());
    return out;
}

size_t KxUtf8ToWideInto(const char* text, size_t length, wchar_t* out, size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const Conversion result =
        length == 0 ? Conversion() : DecodeUtf8<true>(bytes, length, out, size);
    return result.fits ? result.length : kKxDoesNotFit;
}
