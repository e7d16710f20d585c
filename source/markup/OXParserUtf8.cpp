// COXParser's reading of UTF-8 text without a widened copy of the whole text: the wide reader
// works on a window that holds the decoded characters of the construct (tag, text run, comment,
// processing instruction, markup) read in the current step of the element loop, with the white
// space before it. A window ends where the reader stops in that construct, or beyond, so that
// it reads there exactly the characters it would read in the widened text; line and column go on
// across windows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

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

// The end of a start tag whose name begins at from: past the first '>' outside quotes. The
// reader reads a tag no further: a quote it reads outside a value is an error that stops it, so
// up to where it stops, the quotes it reads pair as they do here.
const Byte* StartTagEnd(const Byte* from, const Byte* end) {
    Byte quote = 0;
    for (const Byte* at = from; at < end; ++at) {
        const Byte c = *at;
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at + 1;
        }
    }
    return end;
}

// The end of a DOCTYPE whose keyword begins at from: past the '>' that ends it, after the
// internal subset when there is one. The values of the entities the subset declares run on to
// the first space, which may lie beyond the declaration: the window takes that too.
const Byte* DoctypeEnd(const Byte* from, const Byte* end) {
    const Byte* at = from;
    while (at < end && *at != '>' && *at != '[') {
        ++at;
    }
    if (at == end) {
        return end;
    }
    if (*at == '>') {
        return at + 1;
    }
    const Byte* close = PastFirst(at + 1, end, "]", 1);
    const Byte* tagEnd = PastFirst(close, end, ">", 1);
    return PastFirst(tagEnd, end, " ", 1);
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

// The end of the bytes that one step of the element loop reads from from on: the white space,
// then the construct it begins. endsAtStop is set when the window ends with the '<' after a
// text run, which the reader looks at but leaves for the next step.
const Byte* ConstructEnd(const COXParserState& state, const Byte* from, const Byte* end,
                         bool& endsAtStop) {
    endsAtStop = false;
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
    if (at == end) {
        return end;
    }
    if (*at != '<') {
        const void* stop = std::memchr(at, '<', static_cast<size_t>(end - at));
        if (stop == nullptr) {
            return end;
        }
        endsAtStop = true;
        return static_cast<const Byte*>(stop) + 1;
    }
    const Byte* after = at + 1;
    const size_t left = static_cast<size_t>(end - after);
    if (left == 0) {
        return end;
    }
    switch (after[0]) {
        case '/':
            return PastFirst(after + 1, end, ">", 1);
        case '?':
            return PastFirst(after + 1, end, "?>", 2);
        case '!':
            if (left >= 3 && after[1] == '-' && after[2] == '-') {
                return PastFirst(after + 3, end, "-->", 3);
            }
            if (left >= 8 && std::memcmp(after + 1, "[CDATA[", 7) == 0) {
                return PastFirst(after + 8, end, "]]>", 3);
            }
            if (left >= 8 && std::memcmp(after + 1, "DOCTYPE", 7) == 0) {
                return DoctypeEnd(after + 1, end);
            }
            return PastFirst(after + 1, end, ">", 1);
        default:
            return StartTagEnd(after, end);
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
    bool endsAtStop = false;
    const Byte* to = ConstructEnd(state, from, text.end, endsAtStop);
    // A UTF-8 text never decodes to more characters than it has bytes.
    const size_t bytes = static_cast<size_t>(to - from);
    if (bytes + 1 > state.m_WindowRoom) {
        const size_t room = std::max(bytes + 1, 2 * state.m_WindowRoom);
        state.m_Window.reset();  // the reader points into it no more
        state.m_WindowRoom = 0;
        state.m_Window.reset(new wchar_t[room]);
        state.m_WindowRoom = room;
    }
    wchar_t* const window = state.m_Window.get();
    const size_t chars = bytes == 0 ? 0
                                    : KxUtf8ToWideInto(reinterpret_cast<const char*>(from), bytes,
                                                       window, bytes + 1);
    window[chars] = 0;
    text.windowStart = from;
    text.windowEnd = to;
    text.windowChars = chars;
    text.endsAtStop = endsAtStop;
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
    state.m_Utf8 = {text, text + length, text, text, 0, false};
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
