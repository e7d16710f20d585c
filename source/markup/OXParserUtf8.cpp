// COXParser's reading of UTF-8 text without a widened copy of the whole text: the wide reader
// works on a window that holds the decoded characters of whole constructs (tags, text runs,
// comments, processing instructions, markup), each with the white space before it, as one step
// of the element loop reads them: a construct ends where the reader stops in it, or beyond, so
// that it reads there exactly the characters it would read in the widened text. A step of a
// parser of the base class that succeeds reads a whole construct, so every step starts at the
// start of one; the window moves on when the reader has read all it holds. Line and column go
// on across windows.
#include <algorithm>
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

// The first of the bytes a, b and c at or after from, or end; sixteen bytes at a time where
// sixteen are left.
const Byte* FindFirstOf3(const Byte* from, const Byte* end, Byte a, Byte b, Byte c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    while (end - from >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i hits =
            _mm_or_si128(_mm_cmpeq_epi8(block, va),
                         _mm_or_si128(_mm_cmpeq_epi8(block, vb), _mm_cmpeq_epi8(block, vc)));
        const unsigned int mask = static_cast<unsigned int>(_mm_movemask_epi8(hits));
        if (mask != 0) {
            return from + __builtin_ctz(mask);
        }
        from += 16;
    }
#endif
    while (from < end && *from != a && *from != b && *from != c) {
        ++from;
    }
    return from;
}

// The end of a start tag whose name begins at from: past the first '>' outside quotes. The
// reader reads a tag no further: a quote it reads outside a value is an error that stops it, so
// up to where it stops, the quotes it reads pair as they do here.
const Byte* StartTagEnd(const Byte* from, const Byte* end) {
    for (;;) {
        const Byte* at = FindFirstOf3(from, end, '>', '"', '\'');
        if (at == end) {
            return end;
        }
        if (*at == '>') {
            return at + 1;
        }
        const void* close = std::memchr(at + 1, *at, static_cast<size_t>(end - at - 1));
        if (close == nullptr) {
            return end;
        }
        from = static_cast<const Byte*>(close) + 1;
    }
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

// What one step of the element loop reads: the bytes up to end; with peek, also the '<' at end,
// which it looks at but leaves for the next step; and the window must reach needed.
struct Construct {
    const Byte* end;
    bool peek;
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
        return {tagEnd, false, tagEnd};
    }
    const Byte* close = PastFirst(at + 1, end, "]", 1);
    const Byte* tagEnd = PastFirst(close, end, ">", 1);
    return {tagEnd, false, PastFirst(tagEnd, end, " ", 1)};
}

// The position chars characters after from.
const Byte* SkipChars(const Byte* from, const Byte* end, size_t chars) {
    for (; chars > 0 && from < end; --chars) {
        std::uint32_t codePoint = 0;
        from += KxDecodeUtf8Char(from, static_cast<size_t>(end - from), codePoint);
    }
    return from;
}

}  // namespace

namespace {

// What one step of the element loop reads from from on: the white space, then the construct it
// begins.
Construct ConstructAt(const COXParserState& state, const Byte* from, const Byte* end) {
    const Byte* at = from;
    while (at < end) {
        std::uint32_t c = *at;
        size_t length = 1;
        if (c >= 0x80) {
            length = KxDecodeUtf8Char(at, static_cast<size_t>(end - at), c);
        }
        if (!state.IsSpace(static_cast<wchar_t>(c))) {
            break;
        }
        at += length;
    }
    const auto upTo = [](const Byte* to) { return Construct{to, false, to}; };
    if (at == end) {
        return upTo(end);
    }
    if (*at != '<') {
        const void* stop = std::memchr(at, '<', static_cast<size_t>(end - at));
        if (stop == nullptr) {
            return upTo(end);
        }
        const Byte* lessThan = static_cast<const Byte*>(stop);
        return {lessThan, true, lessThan + 1};
    }
    const Byte* after = at + 1;
    const size_t left = static_cast<size_t>(end - after);
    if (left == 0) {
        return upTo(end);
    }
    switch (after[0]) {
        case '/':
            return upTo(PastFirst(after + 1, end, ">", 1));
        case '?':
            return upTo(PastFirst(after + 1, end, "?>", 2));
        case '!':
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
        default:
            return upTo(StartTagEnd(after, end));
    }
}

}  // namespace

void COXParserReader::MoveWindow(COXParser& p) {
    COXParserState& state = *p.m_pState;
    COXParserState::Utf8Text& text = state.m_Utf8;
    // Where the reader stands in the bytes: mostly at the window's end, or after a text run on
    // the '<' that ends it.
    const size_t read = static_cast<size_t>(p.m_pCurrent - p.m_pBuffer);
    const Byte* from = text.windowEnd;
    if (read + 1 == text.windowChars && text.endsAtStop) {
        from = text.windowEnd - 1;
    } else if (read != text.windowChars) {
        from = SkipChars(text.windowStart, text.end, read);
    }
    // Whole constructs, up to a few thousand bytes unless one construct is longer.
    constexpr size_t kWindowBytes = 8 * 1024;
    const Byte* to = from;
    const Byte* needed = from;
    bool peek = false;
    do {
        const Construct construct = ConstructAt(state, to, text.end);
        to = construct.end;
        peek = construct.peek;
        needed = std::max(needed, construct.needed);
    } while (to < text.end && (static_cast<size_t>(to - from) < kWindowBytes || to < needed));
    peek = peek && to < text.end;
    if (peek) {
        ++to;
    }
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
    text.endsAtStop = peek;
    text.refillAt = window + chars - (peek ? 1 : 0);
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
    state.m_Utf8 = {text, text + length, text, text, 0, false, state.m_Window.get()};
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
