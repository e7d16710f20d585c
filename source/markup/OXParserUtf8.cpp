// COXParser's reading of UTF-8 text without a widened copy of the whole text: the wide reader
// works on a window that holds the decoded characters of whole constructs (tags, text runs,
// comments, processing instructions, markup), each with the white space before it, as one step
// of the element loop reads them: a construct ends where the reader stops in it, or beyond, so
// that it reads there exactly the characters it would read in the widened text. A step of a
// parser of the base class that succeeds reads a whole construct, so every step starts at the
// start of one; the window moves on when the reader has read all it holds. Line and column go
// on across windows.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "../platform/KxUtf8BlocksInternal.h"
#include "OXParser.h"
#include "OXParserInternal.h"

namespace {

using Byte = unsigned char;

// The end of the first sequence (ASCII, length bytes) at or after from, or end.
const Byte* PastFirst(const Byte* from, const Byte* end, const char* sequence, size_t length) {
    while (from < end) {
        const void* hit = std::memchr(from, sequence[0], static_cast<size_t>(end - from));
        if (hit == nullptr) {
            break;
        }
        const Byte* at = static_cast<const Byte*>(hit);
        if (static_cast<size_t>(end - at) < length) {
            break;
        }
        if (std::memcmp(at, sequence, length) == 0) {
            return at + length;
        }
        from = at + 1;
    }
    return end;
}

// Widens the bytes from to to into out when they are all ASCII, sixteen at a time, writing up
// to 15 characters past them; false, with nothing known, when they are not or when fewer than
// sixteen bytes of the text are left to read at a time.
bool WidenAscii(const Byte* from, const Byte* to, const Byte* textEnd, wchar_t* out) {
#if defined(__SSE2__)
    while (from < to) {
        if (textEnd - from < 16) {
            return false;
        }
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const size_t take = std::min<size_t>(16, static_cast<size_t>(to - from));
        const unsigned int high = static_cast<unsigned int>(_mm_movemask_epi8(block));
        if ((high & ((1u << take) - 1)) != 0) {
            return false;
        }
        KxWiden16(block, out);
        from += take;
        out += take;
    }
    return true;
#else
    static_cast<void>(textEnd);
    static_cast<void>(out);
    return from == to;
#endif
}

// What one step of the element loop reads: the bytes up to end; and the window must reach
// needed.
struct Construct {
    const Byte* end;
    const Byte* needed;
};

// A DOCTYPE whose keyword begins at from: up to the '>' that ends it, after the internal subset
// when there is one. The values of the entities the subset declares run on to the first space,
// which may lie beyond the declaration: the window must take that too.
Construct Doctype(const Byte* from, const Byte* end) {
    const Byte* at = from;
    while (at < end && *at != '>' && *at != '[') {
        ++at;
    }
    if (at == end || *at == '>') {
        const Byte* tagEnd = at == end ? end : at + 1;
        return {tagEnd, tagEnd};
    }
    const Byte* close = PastFirst(at + 1, end, "]", 1);
    const Byte* tagEnd = PastFirst(close, end, ">", 1);
    return {tagEnd, PastFirst(tagEnd, end, " ", 1)};
}

// The position chars characters after from.
const Byte* SkipChars(const Byte* from, const Byte* end, size_t chars) {
    for (; chars > 0 && from < end; --chars) {
        std::uint32_t codePoint = 0;
        from += KxDecodeUtf8Char(from, static_cast<size_t>(end - from), codePoint);
    }
    return from;
}

// A construct that begins with "<?" or "<!", after at its '?' or '!'.
Construct Declaration(const Byte* after, const Byte* end) {
    const auto upTo = [](const Byte* to) { return Construct{to, to}; };
    const size_t left = static_cast<size_t>(end - after);
    if (after[0] == '?') {
        return upTo(PastFirst(after + 1, end, "?>", 2));
    }
    if (left >= 3 && after[1] == '-' && after[2] == '-') {
        return upTo(PastFirst(after + 3, end, "-->", 3));
    }
    if (left >= 8 && std::memcmp(after + 1, "[CDATA[", 7) == 0) {
        return upTo(PastFirst(after + 8, end, "]]>", 3));
    }
    if (left >= 8 && std::memcmp(after + 1, "DOCTYPE", 7) == 0) {
        return Doctype(after + 1, end);
    }
    return upTo(PastFirst(after + 1, end, ">", 1));
}

// The bytes among the count (at most 16) at from that may change the scan's mode: '<', '>' and
// the quotes, one bit each.
unsigned int ScanMask(const Byte* from, size_t count) {
#if defined(__SSE2__)
    if (count == 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('<')),
                                                       _mm_cmpeq_epi8(block, _mm_set1_epi8('>'))),
                                          _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                       _mm_cmpeq_epi8(block, _mm_set1_epi8('\''))));
        return static_cast<unsigned int>(_mm_movemask_epi8(hits));
    }
#endif
    unsigned int mask = 0;
    for (size_t k = 0; k < count; ++k) {
        const Byte c = from[k];
        if (c == '<' || c == '>' || c == '"' || c == '\'') {
            mask |= 1u << k;
        }
    }
    return mask;
}

// The end of a window from from on: whole constructs, each the white space and text up to a
// '<' and the construct that begins there, at least least bytes of them, or the rest of the
// text when it is less than twice that. A start tag runs to the first '>' outside quotes: the
// reader reads a tag no further, since a quote it reads outside a value is an error that stops it,
// so up to where it stops the quotes it reads pair as they do here. White space and text are not
// told apart: both end at the next '<'.
const Byte* WindowEnd(const Byte* from, const Byte* end, size_t least) {
    // The rest of the text, when it is short, needs no scan: it ends where the text ends.
    if (static_cast<size_t>(end - from) / 2 <= least) {
        return end;
    }
    enum Mode { kText, kTag, kEndTag, kQuote };
    Mode mode = kText;
    Byte quote = 0;
    const Byte* const goal = from + least;
    const Byte* needed = from;
    const Byte* at = from;
    while (at < end) {
        const size_t count = std::min<size_t>(16, static_cast<size_t>(end - at));
        const Byte* const block = at;
        at += count;
        for (unsigned int mask = ScanMask(block, count); mask != 0; mask &= mask - 1) {
            const Byte* const hit = block + __builtin_ctz(mask);
            const Byte c = *hit;
            if (mode == kQuote) {
                mode = c == quote ? kTag : kQuote;
            } else if (mode == kText) {
                if (c != '<') {
                    continue;
                }
                if (hit + 1 == end) {
                    return end;
                }
                if (hit[1] == '/') {
                    mode = kEndTag;
                } else if (hit[1] == '!' || hit[1] == '?') {
                    const Construct construct = Declaration(hit + 1, end);
                    needed = std::max(needed, construct.needed);
                    at = construct.end;
                    if (at >= goal && at >= needed) {
                        return at;
                    }
                    break;  // the scan goes on after the construct
                } else {
                    mode = kTag;
                }
            } else if (c == '>') {
                mode = kText;
                if (hit + 1 >= goal && hit + 1 >= needed) {
                    return hit + 1;
                }
            } else if (mode == kTag && c != '<') {
                quote = c;
                mode = kQuote;
            }
        }
    }
    return end;
}

constexpr size_t kDefaultWindowBytes = 32 * 1024;
std::atomic<size_t> g_windowBytes{kDefaultWindowBytes};

}  // namespace

std::size_t OXSetUtf8WindowBytes(std::size_t bytes) {
    return g_windowBytes.exchange(bytes != 0 ? bytes : kDefaultWindowBytes);
}

std::size_t OXUtf8WindowBytes() {
    return g_windowBytes.load(std::memory_order_relaxed);
}

// Out of line: it runs once a window, the element loop that tests for it once a step.
[[gnu::noinline]] void COXParserReader::MoveWindow(COXParser& p) {
    COXParserState& state = *p.m_pState;
    COXParserState::Utf8Text& text = state.m_Utf8;
    // Where the reader stands in the bytes: at the window's end, as every step that succeeds
    // ends after a whole construct; counted from the window's start otherwise.
    const size_t read = static_cast<size_t>(p.m_pCurrent - p.m_pBuffer);
    const Byte* const from =
        read == text.windowChars ? text.windowEnd : SkipChars(text.windowStart, text.end, read);
    // Whole constructs, some 32 KiB of them unless one construct is longer.
    const Byte* const to = WindowEnd(from, text.end, OXUtf8WindowBytes());
    // A UTF-8 text never decodes to more characters than it has bytes.
    const size_t bytes = static_cast<size_t>(to - from);
    constexpr size_t kSlack = 16;  // for the characters WidenAscii writes past the window
    if (bytes + kSlack > state.m_WindowRoom) {
        const size_t room = std::max(bytes + kSlack, 2 * state.m_WindowRoom);
        state.m_Window.reset();  // the reader points into it no more
        state.m_WindowRoom = 0;
        state.m_Window.reset(new wchar_t[room]);
        state.m_WindowRoom = room;
    }
    wchar_t* const window = state.m_Window.get();
    constexpr size_t kShort = 64;
    const size_t chars =
        bytes < kShort && WidenAscii(from, to, text.end, window)
            ? bytes
            : KxUtf8ToWideInto(reinterpret_cast<const char*>(from), bytes, window, bytes + 1);
    window[chars] = 0;
    text.windowStart = from;
    text.windowEnd = to;
    text.windowChars = chars;
    text.refillAt = window + chars;
    state.m_nBufferColumn = p.m_nColumn;
    p.m_pBuffer = window;
    p.m_pCurrent = window;
}

int COXParserReader::ParseUtf8Windows(COXParser& p, const unsigned char* text, size_t length) {
    if (RefusedDelimiters(p)) {
        return 0;
    }
    COXParserState& state = *p.m_pState;
    if (state.m_WindowRoom == 0) {
        state.m_Window.reset(new (std::nothrow) wchar_t[1]);
        if (!state.m_Window) {
            return OutOfMemory(p);
        }
        state.m_WindowRoom = 1;
    }
    // The first window is empty: the element loop's first step fills it.
    state.m_Window[0] = 0;
    state.m_Utf8 = {text, text + length, text, text, 0, state.m_Window.get()};
    const int result = Run(p, state.m_Window.get());
    state.m_Utf8 = COXParserState::Utf8Text();
    // Nothing points into the window or the bytes once the parse has returned.
    p.m_pBuffer = nullptr;
    p.m_pCurrent = nullptr;
    constexpr size_t kLargeWindow = 1 << 18;
    if (state.m_WindowRoom > kLargeWindow) {
        state.m_Window.reset();
        state.m_WindowRoom = 0;
    }
    return result;
}
