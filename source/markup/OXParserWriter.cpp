// COXParser's writer: the tree under the root as indented, wrapped, entity-encoded narrow text
// with CR LF line ends.
//
// Every piece goes through the platform's ::WriteFile on the caller's handle, which may buffer.
// Pieces are composed in one growable byte buffer per thread, so that no piece is ever cut and
// two threads writing with different parsers do not meet. The buffers never hold content across
// a call to a virtual operation: an override may write with them itself.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "../platform/KxSystemInternal.h"
#include "../platform/KxUtf8BlocksInternal.h"
#include "OXParser.h"
#include "OXParserInternal.h"

namespace {

constexpr size_t kEntityBufferSize = 256;          // GetCharEntity's buffer, in characters
constexpr size_t kInitialPieceSize = 512;          // first size of the byte buffer
constexpr size_t kFlushSize = 64 * 1024;           // wrapped text is written in pieces of this size
constexpr size_t kConvertChunk = size_t(1) << 20;  // characters converted in one call
constexpr size_t kMaxBytesPerChar = 4;             // narrow bytes of one character, usually

// White space as the quick string's trimming sees it, in a table of the Basic Multilingual
// Plane: the platform classifies characters beyond ASCII by one fixed Unicode locale, so the
// answers never change, and a text in any script is wrapped without a call per character.
class SpaceClass {
public:
    SpaceClass() {
        for (unsigned int c = 0; c < kTableSize; ++c) {
            if (KxIsSpace(static_cast<wchar_t>(c))) {
                m_bits[c / 64] |= std::uint64_t(1) << (c % 64);
            }
        }
    }
    bool operator()(wchar_t ch) const {
        const unsigned int u = static_cast<unsigned int>(ch);
        return u < kTableSize ? (m_bits[u / 64] >> (u % 64)) & 1 : KxIsSpace(ch);
    }

private:
    static constexpr unsigned int kTableSize = 0x10000;
    std::uint64_t m_bits[kTableSize / 64] = {};
};

const SpaceClass& IsSpace() {
    static const SpaceClass spaces;
    return spaces;
}

#if defined(__SSE2__)
// The low bytes of the sixteen characters a, b, c, d: values below 128 pass both saturating packs
// unchanged; any other gives 0 or a byte from 0x80 on.
inline __m128i AsciiBytes(__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// Chars characters (sixteen or eight) read at once: the low byte of each, and a bit per
// character for those that are 0 and for those beyond ASCII.
template <size_t Chars>
struct WideBlock {
    static_assert(Chars == 16 || Chars == 8, "four or two vectors of characters");
    static constexpr size_t kChars = Chars;

    explicit WideBlock(const wchar_t* at) {
        static_assert(sizeof(wchar_t) == 4, "four characters in a vector");
        const __m128i* in = reinterpret_cast<const __m128i*>(at);
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        // Eight characters leave the high half 0: no byte, no bit.
        const __m128i c = Chars == 16 ? _mm_loadu_si128(in + 2) : zero;
        const __m128i d = Chars == 16 ? _mm_loadu_si128(in + 3) : zero;
        const __m128i high = _mm_set1_epi32(~0x7F);
        auto lanes = [](__m128i w, __m128i x, __m128i y, __m128i z) {
            return static_cast<unsigned int>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(w, x), _mm_packs_epi32(y, z))));
        };
        auto isZero = [zero](__m128i v) { return _mm_cmpeq_epi32(v, zero); };
        auto isAscii = [zero, high](__m128i v) {
            return _mm_cmpeq_epi32(_mm_and_si128(v, high), zero);
        };
        constexpr unsigned int kLanes = (1u << Chars) - 1;
        bytes = AsciiBytes(a, b, c, d);
        zeros = lanes(isZero(a), isZero(b), isZero(c), isZero(d)) & kLanes;
        wide = ~lanes(isAscii(a), isAscii(b), isAscii(c), isAscii(d)) & kLanes;
    }
    void StoreBytes(char* out) const {
        if (Chars == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        }
    }

    __m128i bytes;
    unsigned int zeros;
    unsigned int wide;
};
#endif

#if defined(__SSE2__)
// The bytes of eight characters at at, in the low half of a vector whose high half is 0, and a
// bit for each that is 0 or beyond ASCII (two saturating packs pass only 0 to 127 unchanged).
struct AsciiBlock {
    static constexpr size_t kChars = 8;

    explicit AsciiBlock(const wchar_t* at) {
        static_assert(sizeof(wchar_t) == 4, "four characters in a vector");
        const __m128i* in = reinterpret_cast<const __m128i*>(at);
        const __m128i zero = _mm_setzero_si128();
        bytes =
            _mm_packus_epi16(_mm_packs_epi32(_mm_loadu_si128(in), _mm_loadu_si128(in + 1)), zero);
        other = static_cast<unsigned int>(
                    _mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, zero)))) &
                0xFF;
    }
    void Store(char* out) const { _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes); }

    __m128i bytes;
    unsigned int other;
};

// Where CopyAsciiBlocks notes the quotes it copies.
struct QuotesSeen {
    __m128i doubleQuotes = _mm_setzero_si128();  // a byte set where a block had one
    __m128i singleQuotes = _mm_setzero_si128();

    void Add(const AsciiBlock& block) {
        doubleQuotes = _mm_or_si128(doubleQuotes, _mm_cmpeq_epi8(block.bytes, _mm_set1_epi8('"')));
        singleQuotes = _mm_or_si128(singleQuotes, _mm_cmpeq_epi8(block.bytes, _mm_set1_epi8('\'')));
    }
    bool Double() const { return _mm_movemask_epi8(doubleQuotes) != 0; }
    bool Single() const { return _mm_movemask_epi8(singleQuotes) != 0; }
};

// The length from which CopyAsciiBlocks takes a text.
constexpr size_t kBlockCopied = AsciiBlock::kChars;

// Copies the characters from start to length at text (length at least kBlockCopied, start
// at most kBlockCopied and those before it copied) to out, which has room for length bytes,
// eight at a time while they are ASCII, the last eight overlapping those before; returns how
// many from the start of text are copied (all of them, or fewer before a character that is 0 or
// beyond ASCII). quotes, when given, notes the quotes among those it copies.
inline size_t CopyAsciiBlocks(const wchar_t* text, size_t start, size_t length, char* out,
                              QuotesSeen* quotes) {
    for (size_t at = start;; at += AsciiBlock::kChars) {
        at = std::min(at, length - AsciiBlock::kChars);
        const AsciiBlock block(text + at);
        if (block.other != 0) {
            return at;
        }
        block.Store(out + at);
        if (quotes != nullptr) {
            quotes->Add(block);
        }
        if (at + AsciiBlock::kChars == length) {
            return length;
        }
    }
}
#else
constexpr size_t kBlockCopied = 8;
#endif

// Whether text, which a string's GetString gave, ends where the string's stored length says
// (no shorter: copies from the stored length on stay within the text).
inline bool HoldsLength(const wchar_t* text, size_t length) {
    // A string that is empty gives a shared empty text, whatever its length says.
    return text[0] != 0 && text[length] == 0;
}

// A growable buffer of characters that keeps its room when cleared.
template <class Char>
class TextBuffer {
public:
    void Clear() { m_size = 0; }
    const Char* Data() const { return m_data.get(); }
    size_t Size() const { return m_size; }

    void Append(const Char* text, size_t count) {
        if (count == 0) {
            return;
        }
        Reserve(m_size + count);
        std::memcpy(m_data.get() + m_size, text, count * sizeof(Char));
        m_size += count;
    }
    void Push(Char ch) {
        Reserve(m_size + 1);
        m_data[m_size++] = ch;
    }
    // Adds count characters, not set yet, at the end; returns the first of them.
    Char* Extend(size_t count) {
        Reserve(m_size + count);
        Char* added = m_data.get() + m_size;
        m_size += count;
        return added;
    }
    // Keeps the first size characters (at most Size()).
    void Truncate(size_t size) { m_size = size; }
#if defined(__SSE2__)
    // Appends count characters of a text that may be read in whole blocks of sixteen bytes past
    // them, a block a step: short runs without a call.
    void AppendBlocks(const Char* text, size_t count) {
        constexpr size_t kBlock = 16 / sizeof(Char);
        Reserve(m_size + count + kBlock);
        Char* out = m_data.get() + m_size;
        for (size_t at = 0; at < count; at += kBlock) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
        }
        m_size += count;
    }
#endif
    // Replaces the character at index (below Size()).
    void Set(size_t index, Char ch) {
        m_data[index] = ch;
    }
    // Appends a copy of the first count characters (at most Size()).
    void AppendFromStart(size_t count) {
        Reserve(m_size + count);
        std::memcpy(m_data.get() + m_size, m_data.get(), count * sizeof(Char));
        m_size += count;
    }

protected:
    void Reserve(size_t size) {
        if (size > m_capacity) {
            Grow(size);
        }
    }
    // Apart, so that the test of room stays inline in each append.
    [[gnu::noinline]] void Grow(size_t size) {
        const size_t capacity = std::max({size, m_capacity * 2, kInitialPieceSize});
        std::unique_ptr<Char[]> data(new Char[capacity]);
        if (m_size != 0) {
            std::memcpy(data.get(), m_data.get(), m_size * sizeof(Char));
        }
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<Char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// A growable byte buffer that narrow pieces are composed in before they are written.
class NarrowText : public TextBuffer<char> {
public:
    template <size_t N>
    void AppendLiteral(const char (&literal)[N]) {
        Append(literal, N - 1);
    }
    // Appends the bytes of an indentation that Indentation gave: a short one, as most are, in
    // blocks; a deep one, where a bulk copy takes longer steps, by memcpy.
    void AppendIndentation(std::string_view levels) {
#if defined(__SSE2__)
        constexpr size_t kShortIndentation = 64;
        if (levels.size() <= kShortIndentation) {
            AppendBlocks(levels.data(), levels.size());
            return;
        }
#endif
        Append(levels.data(), levels.size());
    }
    void AppendInt(int value) {
        char digits[16];
        const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
        Append(digits, static_cast<size_t>(result.ptr - digits));
    }
    // Appends count characters of text converted to the narrow code page, as KX_T2A converts
    // them ('?' for a character the code page cannot hold).
    void AppendWide(const wchar_t* text, size_t count);
    // Appends the text of string as AppendWide(string.GetString()) does: a text of eight
    // characters or more whose length the string knows has its ASCII start copied eight
    // characters a step from its first, a shorter one character after the other.
    [[gnu::always_inline]] void AppendWide(const COXQuickString& string) {
        const wchar_t* text = string.GetString();
        if (KxNarrowCodePageIsUtf8()) {
#if defined(__SSE2__)
            const size_t length = string.GetLength();
            if (length >= kBlockCopied && HoldsLength(text, length)) {
                Reserve(m_size + length);
                const size_t done =
                    CopyAsciiBlocks(text, 0, length, m_data.get() + m_size, nullptr);
                m_size += done;
                text += done;
            } else
#endif
            {
                text += AppendAsciiStart(text, kBlockCopied);
            }
            if (*text == 0) {
                return;
            }
        }
        AppendWide(text);
    }
    void AppendWide(const wchar_t* text) {
        if (text == nullptr) {
            return;
        }
        if (KxNarrowCodePageIsUtf8()) {
            // The ASCII start of a text, and so most names and values whole, in one pass that
            // also finds the end.
            text += AppendAsciiStart(text, 32);
            if (*text == 0) {
                return;
            }
        }
        AppendWide(text, std::wcslen(text));
    }

private:
    // Appends the ASCII characters (NUL excepted) at the start of text, up to limit of them;
    // gives how many. Inline, so that each caller's loop keeps its constant limit.
    [[gnu::always_inline]] size_t AppendAsciiStart(const wchar_t* text, size_t limit) {
        Reserve(m_size + limit);
        char* out = m_data.get() + m_size;
        size_t done = 0;
        for (std::uint32_t u;
             done < limit && (u = static_cast<std::uint32_t>(text[done])) - 1 < 0x7F; ++done) {
            out[done] = static_cast<char>(u);
        }
        m_size += done;
        return done;
    }
    // The converted length of the chunk, written at the end when it fits in room bytes.
    static int Convert(const wchar_t* text, size_t count, char* out, size_t room) {
        return WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(count), out,
                                   static_cast<int>(std::min<size_t>(room, 0x7fffffff)), nullptr,
                                   nullptr);
    }
};

void NarrowText::AppendWide(const wchar_t* text, size_t count) {
    if (KxNarrowCodePageIsUtf8()) {
        // A short text, as most names and values are, starts with ASCII copied here; the rest
        // goes straight to the encoder, with room for the longest forms.
        constexpr size_t kShortText = 16;
        if (count < kShortText) {
            Reserve(m_size + count);
            char* out = m_data.get() + m_size;
            size_t done = 0;
            for (std::uint32_t u;
                 done < count && (u = static_cast<std::uint32_t>(text[done])) < 0x80; ++done) {
                out[done] = static_cast<char>(u);
            }
            m_size += done;
            text += done;
            count -= done;
        }
        while (count != 0) {
            const size_t chunk = std::min(count, kConvertChunk);
            Reserve(m_size + chunk * kMaxBytesPerChar);
            m_size += KxNarrowUtf8(text, chunk, m_data.get() + m_size);
            text += chunk;
            count -= chunk;
        }
        return;
    }
    while (count != 0) {
        const size_t chunk = std::min(count, kConvertChunk);
        Reserve(m_size + chunk * kMaxBytesPerChar);
        int written = Convert(text, chunk, m_data.get() + m_size, m_capacity - m_size);
        if (written <= 0) {
            // A code page with longer sequences: ask for the size and convert again.
            const int needed = Convert(text, chunk, nullptr, 0);
            Reserve(m_size + static_cast<size_t>(std::max(needed, 0)));
            written = Convert(text, chunk, m_data.get() + m_size, m_capacity - m_size);
        }
        m_size += static_cast<size_t>(std::max(written, 0));
        text += chunk;
        count -= chunk;
    }
}

// Bytes past an indentation that may be read with it (see NarrowText::AppendIndentation).
constexpr size_t kIndentationSlack = 16;

// The indentation of a depth in narrow bytes: the converted unit, repeated for the deepest
// level asked so far. The unit is converted at each use, so that a changed indent or code page
// shows at once.
class Indentation {
public:
    // The bytes of depth levels of indent, valid until the next call.
    std::string_view Of(const wchar_t* indent, int depth) {
        return depth > 0 && Prepare(indent) ? Levels(depth) : std::string_view();
    }
    // Takes indent as the unit of Levels; false when it converts to no bytes.
    bool Prepare(const wchar_t* indent) {
        if (indent == nullptr || *indent == 0) {
            return false;
        }
        if (!IsKeptAsciiUnit(indent)) {
            ConvertUnit(indent);
        }
        return m_unitSize != 0;
    }
    // The bytes of depth levels of the unit that Prepare took last (and found not empty), valid
    // until the next call.
    std::string_view Levels(int depth) {
        if (depth <= 0) {
            return {};
        }
        // Each copy doubles the levels held, so a deeper level costs a few copies, once; the
        // bytes held stay whole units, the copies' source. The units held past those asked for
        // cover kIndentationSlack, for AppendIndentation.
        const size_t total = m_unitSize * static_cast<size_t>(depth);
        const size_t held = total + m_slack;
        while (m_levels.Size() < held) {
            m_levels.AppendFromStart(std::min(m_levels.Size(), held - m_levels.Size()));
        }
        return {m_levels.Data(), total};
    }

private:
    // 1 when indent is the kept unit, all ASCII, in UTF-8: its bytes are then its characters,
    // and the levels are right without a conversion.
    bool IsKeptAsciiUnit(const wchar_t* indent) const {
        if (m_unitSize == 0 || !KxNarrowCodePageIsUtf8()) {
            return false;
        }
        const char* bytes = m_levels.Data();
        for (size_t k = 0; k < m_unitSize; ++k) {
            const unsigned int u = static_cast<unsigned int>(indent[k]);
            if (u >= 0x80 || u != static_cast<unsigned char>(bytes[k])) {
                return false;  // also at the end of a shorter indent, whose 0 differs
            }
        }
        return indent[m_unitSize] == 0;
    }

    // Converts indent, and starts the levels anew when its bytes changed.
    void ConvertUnit(const wchar_t* indent) {
        m_unit.Clear();
        m_unit.AppendWide(indent);
        const size_t unit = m_unit.Size();
        if (unit != m_unitSize ||
            (unit != 0 && std::memcmp(m_levels.Data(), m_unit.Data(), unit) != 0)) {
            m_levels.Clear();
            m_levels.Append(m_unit.Data(), unit);
            m_unitSize = unit;
            m_slack = unit == 0 ? 0 : (kIndentationSlack + unit - 1) / unit * unit;
        }
    }

    NarrowText m_unit;
    NarrowText m_levels;  // the unit of m_unitSize bytes, repeated
    size_t m_unitSize = 0;
    size_t m_slack = 0;  // the whole units that cover kIndentationSlack
};

// The handle that the running WriteFile of this thread writes to, and whether a write to it
// failed: WriteFile reports such a failure although the write operations' results are ignored.
// tooDeep: an element lay too deep for the stack; nothing more is written.
struct WriteSession {
    void* file;
    bool failed;
    bool tooDeep;
    const char* stackFloor;  // OXThreadStackFloor of the thread
};

// The writer's state on this thread, in one object so that an operation finds it with one
// thread-local look-up: the session, the piece being composed, the indentations and a text's
// encoded form.
struct WriterThread {
    WriteSession session = {nullptr, false, false, nullptr};
    NarrowText piece;
    NarrowText tree;  // the bytes of a tree written without nested calls (WriteTree)
    Indentation indentation;
    TextBuffer<wchar_t> encoded;
    TextBuffer<wchar_t> joined;  // pieces of GetCharEntity (JoinCharEntities)
    bool joining = false;
};

// Not inlined: the compiler would otherwise compute the thread-local address again (a call) at
// each use of the state instead of keeping it.
[[gnu::noinline]] WriterThread& ThisThread() {
    thread_local WriterThread state;
    return state;
}

// The piece of this thread, emptied, then holding the indentation of depth.
NarrowText& StartPiece(const wchar_t* indent, int depth) {
    WriterThread& thread = ThisThread();
    const std::string_view levels = thread.indentation.Of(indent, depth);
    thread.piece.Clear();
    thread.piece.AppendIndentation(levels);
    return thread.piece;
}

int WriteBytes(void* file, const char* bytes, size_t count) {
    if (!OXWriteAll(file, bytes, count)) {
        WriteSession& session = ThisThread().session;
        if (session.file == file) {
            session.failed = true;
        }
        return 0;
    }
    return 1;
}

int WriteOut(void* file, const NarrowText& text) {
    return WriteBytes(file, text.Data(), text.Size());
}

template <size_t N>
int WriteLiteral(void* file, const char (&literal)[N]) {
    return WriteBytes(file, literal, N - 1);
}

// Bytes composed for one file and written to it once they reach kFlushSize: a run of objects
// composed together goes out in few calls, and no piece is ever cut.
class Output {
public:
    Output(void* file, NarrowText& bytes) : m_file(file), m_bytes(bytes) { m_bytes.Clear(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    NarrowText& Bytes() { return m_bytes; }
    // Writes the bytes composed so far when they have reached kFlushSize; 0 when that failed.
    int Spill() { return m_bytes.Size() < kFlushSize ? 1 : Flush(); }
    // Writes the bytes composed so far; 0 when that failed.
    int Flush() {
        const int written = WriteOut(m_file, m_bytes);
        m_bytes.Clear();
        return written;
    }

private:
    void* m_file;
    NarrowText& m_bytes;
};

// The literals around the text of a leaf object, by its type; null for a type with none.
struct LeafLiterals {
    std::string_view opening;
    std::string_view closing;
};

const LeafLiterals* LiteralsOf(int type) {
    static const LeafLiterals cdata{"<![CDATA[", "]]>\r\n"};
    static const LeafLiterals comment{"<!--", "-->\r\n"};
    static const LeafLiterals markup{"<!", ">\r\n"};
    static const LeafLiterals instruction{"<?", "?>\r\n"};
    switch (type) {
        case OBJ_CDATA:
            return &cdata;
        case OBJ_COMMENT:
            return &comment;
        case OBJ_MARKUP:
            return &markup;
        case OBJ_PROCINST:
            return &instruction;
        default:
            return nullptr;
    }
}

// Indent, opening literal, text unchanged, closing literal: a leaf object.
void AppendEnclosed(NarrowText& out, std::string_view indentation, const LeafLiterals& literals,
                    const COXQuickString& text) {
    out.AppendIndentation(indentation);
    out.Append(literals.opening.data(), literals.opening.size());
    out.AppendWide(text);
    out.Append(literals.closing.data(), literals.closing.size());
}

int WriteEnclosed(void* file, const wchar_t* indent, int depth, const LeafLiterals& literals,
                  const COXQuickString& text) {
    WriterThread& thread = ThisThread();
    Output output(file, thread.piece);
    AppendEnclosed(output.Bytes(), thread.indentation.Of(indent, depth), literals, text);
    return output.Flush();
}

// The end of the line that starts at line in a text ending at end: the words that fit in fewer
// than width characters, each with the one white-space character after it; a longer first word
// fills the line alone, and a line feed ends its line. Only the line feed is searched forward
// (in bulk); the last space that fits is found backwards from the limit, so a character is
// looked at about once whatever the width.
// feed is the first line feed from line on, or end.
const wchar_t* LineEnd(const SpaceClass& isSpace, const wchar_t* line, const wchar_t* end,
                       size_t width, const wchar_t* feed) {
    // A separator at offset below limit keeps the next word on the line.
    const size_t limit = width == 0 ? 0 : width - 1;
    const size_t left = static_cast<size_t>(end - line);
    const wchar_t* window = line + std::min(left, limit);
    if (feed < window) {
        return feed + 1;
    }
    if (left < limit) {
        return end;
    }
    for (const wchar_t* pos = window; pos > line; --pos) {
        if (isSpace(pos[-1])) {
            return pos;
        }
    }
    const wchar_t* pos = window;
    while (pos < end && !isSpace(*pos)) {
        ++pos;
    }
    return pos < end ? pos + 1 : end;
}

// Cuts text (trimmed, not empty) into lines at LineEnd; each line is composed indented and
// ended by CR LF. 0 when a write of the output failed.
int AppendWrapped(Output& output, const SpaceClass& isSpace, std::string_view indentation,
                  const wchar_t* begin, const wchar_t* end, size_t width) {
    NarrowText& out = output.Bytes();
    // The next line feed, searched once in bulk for all the lines before it.
    auto nextFeed = [end](const wchar_t* from) {
        const wchar_t* feed = std::wmemchr(from, L'\n', static_cast<size_t>(end - from));
        return feed != nullptr ? feed : end;
    };
    const wchar_t* feed = nextFeed(begin);
    for (const wchar_t* line = begin; line < end;) {
        if (feed < line) {
            feed = nextFeed(line);
        }
        const wchar_t* lineEnd = LineEnd(isSpace, line, end, width, feed);
        out.AppendIndentation(indentation);
        out.AppendWide(line, static_cast<size_t>(lineEnd - line));
        out.AppendLiteral("\r\n");
        if (!output.Spill()) {
            return 0;
        }
        line = lineEnd;
    }
    return 1;
}

// The length of a text of a few characters (an entity reference or name), where a call to
// wcslen costs more than the scan.
size_t ShortLength(const wchar_t* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// 1 when a value of exactly one character, ch, stands before endChar.
bool IsSingleCharValue(const wchar_t* value, wchar_t ch, wchar_t endChar) {
    return value != nullptr && ch != 0 && value[0] == ch && value[1] == endChar;
}

// The name of the first entry, in the table's iteration order, whose value is ch alone.
const wchar_t* FindEntityName(const COXHashTable& table, wchar_t ch, wchar_t endChar) {
    for (POSITION pos = table.GetFirstPosition(); pos != nullptr;) {
        const wchar_t* name = nullptr;
        const wchar_t* value = nullptr;
        table.GetNextEntry(pos, name, value);
        if (IsSingleCharValue(value, ch, endChar)) {
            return name;
        }
    }
    return nullptr;
}

class EntityLookup;

// The encoded form of every ASCII character in a slot of eight characters ("&name;" or the
// character itself), so that a text is encoded without a branch per character: each character
// copies its whole slot and the output advances by the slot's length. Made only for a lookup that
// encodes nothing beyond ASCII with names of six characters at most.
class ReferenceSlots {
public:
    static constexpr size_t kSlot = 8;

    static std::unique_ptr<ReferenceSlots> For(const EntityLookup& lookup);

    // Writes the encoded form at out, which has room for it and kSlot - 1 characters more;
    // returns its end.
    wchar_t* Encode(const wchar_t* begin, const wchar_t* end, wchar_t* out) const {
        for (const wchar_t* pos = begin; pos < end; ++pos) {
            const unsigned int u = static_cast<unsigned int>(*pos);
            const unsigned int ascii = AsciiMask(u);
            const Slot& slot = m_slots[u & ascii];
            std::memcpy(out, slot.text, sizeof slot.text);
            // NUL's slot starts with 0, where a character beyond ASCII goes.
            out[0] = static_cast<wchar_t>(static_cast<unsigned int>(slot.text[0]) | (u & ~ascii));
            out += slot.length;
        }
        return out;
    }

private:
    struct Slot {
        wchar_t text[kSlot] = {};
        size_t length = 1;
    };
    // All ones for an ASCII character, else 0: characters beyond ASCII share the slot of NUL,
    // which a text never holds and which leaves them as they are. Masks, not branches: a text in
    // a script beyond ASCII changes between the two all the time.
    static unsigned int AsciiMask(unsigned int u) {
        return 0u - static_cast<unsigned int>(u < 128);
    }

    Slot m_slots[128];
};

// The characters an entity table encodes, each with its name: the first entry, in the table's
// iteration order, whose value is that character alone. Reading them walks the whole table, so
// a lookup is made once per state of a table (see LookupCache) and then answers for a character
// in one look, whatever the table holds.
class EntityLookup {
public:
    EntityLookup(const COXHashTable& table, wchar_t endChar) {
        for (POSITION pos = table.GetFirstPosition(); pos != nullptr;) {
            const wchar_t* name = nullptr;
            const wchar_t* value = nullptr;
            table.GetNextEntry(pos, name, value);
            if (value != nullptr && IsSingleCharValue(value, value[0], endChar)) {
                Add(value[0], name);
            }
        }
        // Sorted for a binary search; of the entries of one character the first stays.
        std::stable_sort(m_others.begin(), m_others.end(),
                         [](const Other& a, const Other& b) { return a.first < b.first; });
        m_others.erase(
            std::unique(m_others.begin(), m_others.end(),
                        [](const Other& a, const Other& b) { return a.first == b.first; }),
            m_others.end());
        m_slots = ReferenceSlots::For(*this);
        PrepareBlockTest();
    }
    // The entity name a character is encoded with (none: the character stays).
    struct Reference {
        const wchar_t* name = nullptr;
        size_t length = 0;
    };

    Reference ReferenceFor(wchar_t ch) const {
        const unsigned int u = static_cast<unsigned int>(ch);
        if (u - m_lowest > m_highest - m_lowest) {
            return {};  // most characters of a text, in one comparison
        }
        if (u < 128) {
            return m_ascii[u];
        }
        const auto found = std::lower_bound(
            m_others.begin(), m_others.end(), ch,
            [](const Other& entry, wchar_t wanted) { return entry.first < wanted; });
        return found != m_others.end() && found->first == ch ? found->second : Reference{};
    }
    const wchar_t* NameFor(wchar_t ch) const { return ReferenceFor(ch).name; }
    // Whether the block of sixteen characters at at may hold an encoded character: when one lies
    // in the range of the encoded ones and, where the lookup encodes a few ASCII characters only,
    // is one of them.
    bool MayEncodeIn16(const wchar_t* at) const {
#if defined(__SSE2__)
        return m_bytesTested ? EncodedIn16(at) != 0 : InRange16(at);
#else
        for (int k = 0; k < 16; ++k) {
            if (static_cast<unsigned int>(at[k]) - m_lowest <= m_highest - m_lowest) {
                return true;
            }
        }
        return false;
#endif
    }

    // The first block of sixteen characters from pos on that may hold an encoded character
    // (MayEncodeIn16), or the last characters before end, which are fewer: most of a text is
    // passed over sixteen characters a test where the vector instructions are there.
    const wchar_t* SkipOutOfRange(const wchar_t* pos, const wchar_t* end) const {
#if defined(__SSE2__)
        while (end - pos >= 16 && !MayEncodeIn16(pos)) {
            pos += 16;
        }
#else
        static_cast<void>(end);
#endif
        return pos;
    }
    bool EncodesBeyondAscii() const {
        return !m_others.empty();
    }
    // Whether the ASCII character u is encoded.
    bool EncodesAscii(unsigned int u) const {
        return m_ascii[u].name != nullptr;
    }
#if defined(__SSE2__)
    // Whether EncodedIn answers for this lookup: it encodes a few ASCII characters at most.
    bool TestsBlockBytes() const {
        return m_bytesTested;
    }
    // A bit for each of the sixteen characters at at that the lookup encodes, where
    // TestsBlockBytes: no character beyond ASCII is encoded, nor any that the packs make of one.
    // Most blocks hold none, and fail the test of the bytes' range already.
    unsigned int EncodedIn16(const wchar_t* at) const {
        const __m128i* in = reinterpret_cast<const __m128i*>(at);
        const __m128i bytes = AsciiBytes(_mm_loadu_si128(in), _mm_loadu_si128(in + 1),
                                         _mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3));
        const __m128i offset = _mm_sub_epi8(bytes, m_byteLowest);
        const __m128i inRange = _mm_cmpeq_epi8(_mm_min_epu8(offset, m_byteSpan), offset);
        return _mm_movemask_epi8(inRange) != 0 ? EncodedIn(bytes) : 0;
    }
    // The range of the encoded characters' bytes, where TestsBlockBytes: its first byte, and its
    // span less one.
    unsigned char LowestByte() const {
        return static_cast<unsigned char>(_mm_cvtsi128_si32(m_byteLowest));
    }
    unsigned char ByteSpan() const {
        return static_cast<unsigned char>(_mm_cvtsi128_si32(m_byteSpan));
    }
    // A bit for each of the bytes of characters (as a WideBlock makes them) that stands for a
    // character the lookup encodes, where TestsBlockBytes.
    unsigned int EncodedIn(__m128i bytes) const {
        if (m_blockTested == 0) {
            return 0;
        }
        // All the slots, the ones past the listed characters repeating the first: no loop.
        __m128i hits = _mm_setzero_si128();
        for (size_t k = 0; k < kMaxBlockTested; ++k) {
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, m_blockChars[k]));
        }
        return static_cast<unsigned int>(_mm_movemask_epi8(hits));
    }
#endif

    // Slots for encoding texts in bulk; null when the table does not allow them or memory is
    // short.
    const ReferenceSlots* Slots() const {
        return m_slots.get();
    }

private:
    using Other = std::pair<wchar_t, Reference>;

#if defined(__SSE2__)
    // Whether one of the sixteen characters at at lies in the range of the encoded ones.
    bool InRange16(const wchar_t* at) const {
        static_assert(sizeof(wchar_t) == 4, "four characters in a vector");
        // Unsigned comparisons as signed ones of the values with the sign bit flipped.
        const __m128i sign = _mm_set1_epi32(INT_MIN);
        const __m128i lowest = _mm_set1_epi32(static_cast<int>(m_lowest));
        const __m128i span =
            _mm_xor_si128(_mm_set1_epi32(static_cast<int>(m_highest - m_lowest)), sign);
        auto outside = [&](const wchar_t* four) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
            return _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(chars, lowest), sign), span);
        };
        const __m128i all = _mm_and_si128(_mm_and_si128(outside(at), outside(at + 4)),
                                          _mm_and_si128(outside(at + 8), outside(at + 12)));
        return _mm_movemask_epi8(all) != 0xFFFF;
    }
#endif

    // Lists the encoded characters for MayEncodeIn16 when they are a few ASCII ones.
    void PrepareBlockTest() {
#if defined(__SSE2__)
        if (EncodesBeyondAscii()) {
            return;
        }
        size_t count = 0;
        for (unsigned int u = 1; u < 128; ++u) {
            if (m_ascii[u].name == nullptr) {
                continue;
            }
            if (count == kMaxBlockTested) {
                return;  // too many to list: the block test is by range
            }
            m_blockChars[count++] = _mm_set1_epi8(static_cast<char>(u));
        }
        m_blockTested = count;
        m_bytesTested = true;
        if (count != 0) {
            std::fill(m_blockChars + count, m_blockChars + kMaxBlockTested, m_blockChars[0]);
            m_byteLowest = _mm_set1_epi8(static_cast<char>(m_lowest));
            m_byteSpan = _mm_set1_epi8(static_cast<char>(m_highest - m_lowest));
        }
#endif
    }

    void Add(wchar_t ch, const wchar_t* name) {
        const unsigned int u = static_cast<unsigned int>(ch);
        const Reference reference{name, ShortLength(name)};
        if (u < 128) {
            if (m_ascii[u].name == nullptr) {
                m_ascii[u] = reference;  // an earlier entry in iteration order wins
            }
        } else {
            m_others.emplace_back(ch, reference);
        }
        m_lowest = std::min(m_lowest, u);
        m_highest = std::max(m_highest, u);
    }

    unsigned int m_lowest = ~0u;  // the range of the encoded characters, empty at first
    unsigned int m_highest = 0;
    Reference m_ascii[128] = {};
    std::vector<Other> m_others;
    std::unique_ptr<ReferenceSlots> m_slots;
#if defined(__SSE2__)
    static constexpr size_t kMaxBlockTested = 8;
    size_t m_blockTested = 0;               // characters in m_blockChars, the first repeated after
    bool m_bytesTested = false;             // m_blockChars lists every encoded character
    __m128i m_blockChars[kMaxBlockTested];  // each encoded character in every byte
    // The range of the encoded characters' bytes, where m_bytesTested (none: the byte 0 alone,
    // which no encoded character has).
    __m128i m_byteLowest = _mm_setzero_si128();
    __m128i m_byteSpan = _mm_setzero_si128();
#endif
};

std::unique_ptr<ReferenceSlots> ReferenceSlots::For(const EntityLookup& lookup) {
    if (lookup.EncodesBeyondAscii()) {
        return nullptr;
    }
    std::unique_ptr<ReferenceSlots> slots(new (std::nothrow) ReferenceSlots);
    if (slots == nullptr) {
        return nullptr;
    }
    for (unsigned int u = 0; u < 128; ++u) {
        Slot& slot = slots->m_slots[u];
        const EntityLookup::Reference reference = lookup.ReferenceFor(static_cast<wchar_t>(u));
        if (reference.name == nullptr || u == 0) {
            slot.text[0] = static_cast<wchar_t>(u);
            continue;
        }
        if (reference.length + 2 > kSlot) {
            return nullptr;
        }
        slot.text[0] = L'&';
        std::wmemcpy(slot.text + 1, reference.name, reference.length);
        slot.text[reference.length + 1] = L';';
        slot.length = reference.length + 2;
    }
    return slots;
}

// The lookups of the last tables this thread encoded with, each used while its table keeps the
// change stamp it was made at: a table changed between two texts (by a derived writer) is read
// again, one that stays is read once. Per thread, so that encoding, a const operation, needs
// no lock.
class LookupCache {
public:
    LookupCache() = default;
    ~LookupCache();
    LookupCache(const LookupCache&) = delete;
    LookupCache& operator=(const LookupCache&) = delete;

    // The lookup of table as it is now, valid until the next call on this thread; null when
    // memory is exhausted.
    const EntityLookup* For(const COXHashTable& table, wchar_t endChar) {
        const unsigned long long stamp = table.GetChangeStamp();
        for (Kept& kept : m_kept) {
            if (stamp != 0 && kept.stamp == stamp && kept.endChar == endChar && kept.lookup) {
                return kept.lookup.get();
            }
        }
        Kept& kept = m_kept[m_next];
        m_next = (m_next + 1) % kKept;
        kept.lookup.reset();
        kept.stamp = stamp;
        kept.endChar = endChar;
        try {
            kept.lookup.reset(new EntityLookup(table, endChar));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return kept.lookup.get();
    }

private:
    static constexpr size_t kKept = 4;
    struct Kept {
        unsigned long long stamp = 0;
        wchar_t endChar = 0;
        std::unique_ptr<EntityLookup> lookup;
    };
    Kept m_kept[kKept];
    size_t m_next = 0;
};

// The last lookup this thread used, in plain thread-local data that needs no initialisation
// check, in the initial thread-local block (a few bytes): encoding through GetCharEntity asks
// for it once per character.
struct LastLookup {
    unsigned long long stamp;
    wchar_t endChar;
    const EntityLookup* lookup;
};
thread_local LastLookup t_lastLookup __attribute__((tls_model("initial-exec"))) = {0, 0, nullptr};

LookupCache::~LookupCache() {
    t_lastLookup = {0, 0, nullptr};  // the lookups go with the thread's cache
}

[[gnu::noinline]] const EntityLookup* CachedLookupOf(const COXHashTable& table, wchar_t endChar,
                                                     unsigned long long stamp) {
    thread_local LookupCache cache;
    const EntityLookup* lookup = cache.For(table, endChar);
    t_lastLookup = {lookup != nullptr ? stamp : 0, endChar, lookup};
    return lookup;
}

// The lookup of table as it is now, valid until the next call on this thread; null when memory
// is exhausted.
inline const EntityLookup* LookupOf(const COXHashTable& table, wchar_t endChar) {
    const unsigned long long stamp = table.GetChangeStamp();
    const LastLookup& last = t_lastLookup;
    if (stamp != 0 && last.stamp == stamp && last.endChar == endChar) {
        return last.lookup;
    }
    return CachedLookupOf(table, endChar, stamp);
}

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define OX_HAVE_AVX2_SKIP 1
// The first block of 32 characters from pos on with a byte (as AsciiBytes makes them, in the
// order of the 128-bit lanes, which the test ignores) in the range from lowest to lowest + span,
// or the last characters before end, which are fewer: a text without encoded characters is
// passed over at twice the pace of the SSE2 blocks.
__attribute__((target("avx2"))) const wchar_t* SkipQuietBlocksAvx2(const wchar_t* pos,
                                                                   const wchar_t* end,
                                                                   unsigned char lowest,
                                                                   unsigned char span) {
    const __m256i low = _mm256_set1_epi8(static_cast<char>(lowest));
    const __m256i spans = _mm256_set1_epi8(static_cast<char>(span));
    for (; end - pos >= 32; pos += 32) {
        const __m256i* in = reinterpret_cast<const __m256i*>(pos);
        const __m256i bytes = _mm256_packus_epi16(
            _mm256_packs_epi32(_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1)),
            _mm256_packs_epi32(_mm256_loadu_si256(in + 2), _mm256_loadu_si256(in + 3)));
        const __m256i offset = _mm256_sub_epi8(bytes, low);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(offset, spans), offset)) != 0) {
            break;
        }
    }
    return pos;
}
#endif

// The first character from pos on that the lookup encodes, or end.
const wchar_t* NextEncoded(const EntityLookup& lookup, const wchar_t* pos, const wchar_t* end) {
#if defined(__SSE2__)
    if (lookup.TestsBlockBytes()) {
#if defined(OX_HAVE_AVX2_SKIP)
        int wide = -1;  // whether the AVX2 blocks run, asked when they would first be used
#endif
        // The block's bits are exact: the first of them is the character.
        for (; end - pos >= 16; pos += 16) {
            if (const unsigned int hits = lookup.EncodedIn16(pos)) {
                return pos + __builtin_ctz(hits);
            }
#if defined(OX_HAVE_AVX2_SKIP)
            // After a block without one, as in a text dense with references, the next is
            // mostly without one too.
            if (end - pos >= 48 &&
                (wide >= 0 ? wide : (wide = KxUtf8CurrentPath() >= KxUtf8DecodePath::kAvx2))) {
                pos =
                    SkipQuietBlocksAvx2(pos + 16, end, lookup.LowestByte(), lookup.ByteSpan()) - 16;
            }
#endif
        }
        while (pos < end && lookup.NameFor(*pos) == nullptr) {
            ++pos;
        }
        return pos;
    }
#endif
    for (;;) {
        pos = lookup.SkipOutOfRange(pos, end);
        const wchar_t* stop = pos + std::min<std::ptrdiff_t>(end - pos, 16);
        while (pos < stop && lookup.NameFor(*pos) == nullptr) {
            ++pos;
        }
        if (pos != stop || pos == end) {
            return pos;
        }
    }
}

// Gives append(characters, count) the pieces that COXParser's GetCharEntity gives for the
// characters from text to end, joined into runs: the unchanged stretches and the references.
template <class Append>
void EncodeRuns(const EntityLookup& lookup, const wchar_t* text, const wchar_t* end,
                Append&& append) {
    for (const wchar_t* pos = NextEncoded(lookup, text, end); pos < end;
         pos = NextEncoded(lookup, text, end)) {
        const wchar_t* name = lookup.NameFor(*pos);
        append(text, static_cast<size_t>(pos - text));
        append(L"&", 1);
        append(name, ShortLength(name));
        append(L";", 1);
        text = pos + 1;
    }
    append(text, static_cast<size_t>(end - text));
}

// The text from begin to end as COXParser's EncodeText gives it: the text itself when nothing in
// it is encoded, else its encoded form, kept in encoded.
std::pair<const wchar_t*, const wchar_t*> EncodeForWriting(const EntityLookup& lookup,
                                                           const wchar_t* begin, const wchar_t* end,
                                                           TextBuffer<wchar_t>& encoded) {
    const wchar_t* first = NextEncoded(lookup, begin, end);
    if (first == end) {
        return {begin, end};
    }
    encoded.Clear();
    if (const ReferenceSlots* slots = lookup.Slots()) {
        // Blocks of sixteen characters that hold no encoded character are copied whole: a text
        // with a few references costs little more than a copy. Each block gets room for its
        // longest form first, and the buffer is cut to what it took.
        constexpr size_t kBlock = 16;
        const size_t head = static_cast<size_t>(first - begin);
        std::copy(begin, first, encoded.Extend(head));
        const wchar_t* pos = first;
        for (; end - pos >= static_cast<std::ptrdiff_t>(kBlock); pos += kBlock) {
            wchar_t* out = encoded.Extend(kBlock * ReferenceSlots::kSlot);
            out = lookup.MayEncodeIn16(pos) ? slots->Encode(pos, pos + kBlock, out)
                                            : std::copy(pos, pos + kBlock, out);
            encoded.Truncate(static_cast<size_t>(out - encoded.Data()));
        }
        wchar_t* out = encoded.Extend(static_cast<size_t>(end - pos) * ReferenceSlots::kSlot +
                                      ReferenceSlots::kSlot);
        out = slots->Encode(pos, end, out);
        encoded.Truncate(static_cast<size_t>(out - encoded.Data()));
        return {encoded.Data(), encoded.Data() + encoded.Size()};
    }
    // One pass for the exact size, one that writes without a check of room: "&name;" takes the
    // place of each encoded character.
    size_t size = static_cast<size_t>(end - begin);
    for (const wchar_t* pos = first; pos < end; ++pos) {
        const EntityLookup::Reference reference = lookup.ReferenceFor(*pos);
        if (reference.name != nullptr) {
            size += reference.length + 1;
        }
    }
    wchar_t* out = std::copy(begin, first, encoded.Extend(size));
    for (const wchar_t* pos = first; pos < end; ++pos) {
        const EntityLookup::Reference reference = lookup.ReferenceFor(*pos);
        if (reference.name == nullptr) {
            *out++ = *pos;
            continue;
        }
        *out++ = L'&';
        out = std::copy_n(reference.name, reference.length, out);
        *out++ = L';';
    }
    return {encoded.Data(), encoded.Data() + encoded.Size()};
}

// 1 for a parser of this very class: its write and encoding operations are the ones in this
// file, so the writer may walk the tree without nested calls and encode a text in runs instead
// of a call per character. Any derived parser goes through its virtual operations.
bool IsPlainParser(const COXParser& parser) {
    return typeid(parser) == typeid(COXParser);
}

// "&name;" in GetCharEntity's buffer of this thread, which grows for a name that does not fit.
// The usual short reference goes to a few bytes in the initial thread-local block, reached
// without a call.
wchar_t* EntityReference(const wchar_t* name) {
    thread_local wchar_t shortBuffer[16] __attribute__((tls_model("initial-exec")));
    const size_t length = ShortLength(name);
    wchar_t* out = shortBuffer;
    if (length + 3 > sizeof shortBuffer / sizeof shortBuffer[0]) {
        thread_local wchar_t buffer[kEntityBufferSize];
        thread_local std::unique_ptr<wchar_t[]> longBuffer;
        out = buffer;
        if (length + 3 > kEntityBufferSize) {
            longBuffer.reset(new wchar_t[length + 3]);
            out = longBuffer.get();
        }
    }
    out[0] = L'&';
    std::wmemcpy(out + 1, name, length);
    out[length + 1] = L';';
    out[length + 2] = 0;
    return out;
}

wchar_t* SingleChar(wchar_t ch) {
    thread_local wchar_t buffer[2] __attribute__((tls_model("initial-exec")));
    buffer[0] = ch;
    buffer[1] = 0;
    return buffer;
}

// Closes the handle of WriteFile also when a write operation throws, and keeps the session of
// an enclosing WriteFile (a derived writer may write another file).
class FileSession {
public:
    explicit FileSession(HANDLE file) : m_file(file), m_outer(ThisThread().session) {
        ThisThread().session = {file, false, false, OXThreadStackFloor()};
    }
    ~FileSession() {
        if (m_file != nullptr) {
            CloseHandle(m_file);
        }
        ThisThread().session = m_outer;
    }
    FileSession(const FileSession&) = delete;
    FileSession& operator=(const FileSession&) = delete;

    // 1 when every write and the close succeeded.
    int Close() {
        const BOOL closed = CloseHandle(m_file);
        m_file = nullptr;
        return closed && !ThisThread().session.failed ? 1 : 0;
    }

private:
    HANDLE m_file;
    WriteSession m_outer;
};

// 1 when the running WriteFile of this thread writes file and has stopped at an element too
// deep for the stack.
bool StoppedTooDeep(void* file) {
    const WriteSession& session = ThisThread().session;
    return session.file == file && session.tooDeep;
}

// The start tag of element, depth indent units in, with its attributes, closed by "/>" when
// the element has no children and by ">" otherwise, and the line end. 0 when a write failed.
int WriteStartTag(COXParser& parser, void* file, const wchar_t* indent, COXParserElement* element,
                  int depth) {
    NarrowText& open = StartPiece(indent, depth);
    open.AppendLiteral("<");
    open.AppendWide(COXNodeTexts::Text(*element));
    if (!WriteOut(file, open) || !parser.WriteAttributes(file, element)) {
        return 0;
    }
    return element->NumObjects() == 0 ? WriteLiteral(file, "/>\r\n") : WriteLiteral(file, ">\r\n");
}

int WriteEndTag(void* file, const wchar_t* indent, COXParserElement* element, int depth) {
    NarrowText& close = StartPiece(indent, depth);
    close.AppendLiteral("</");
    close.AppendWide(COXNodeTexts::Text(*element));
    close.AppendLiteral(">\r\n");
    return WriteOut(file, close);
}

// The element object is, or null for any other object (WriteObject writes nothing for an
// object of the element type that is no element). The usual node of the element class itself
// is told by its type alone, without a search of the class tree.
COXParserElement* AsElement(COXParserObject* object) {
    if (object == nullptr || object->GetType() != OBJ_ELEMENT) {
        return nullptr;
    }
    return typeid(*object) == typeid(COXParserElement) ? static_cast<COXParserElement*>(object)
                                                       : dynamic_cast<COXParserElement*>(object);
}

// Values up to this length are copied in blocks that also look for quotes; longer ones go to
// the bulk search and the encoder, which take more characters a step.
constexpr size_t kBlockCopiedValue = 32;

// Appends a string value between quotes. Quoted values are read literally: a value with a
// double quote and no single quote is written between single quotes, to read back the same.
// A value is mostly short: its ASCII start is copied as its quotes are looked for (eight
// characters a step when the value knows its length), and only the rest is measured, searched
// and converted.
void AppendQuoted(NarrowText& out, const COXQuickString& value) {
    const wchar_t* text = value.GetString();
    const size_t opening = out.Size();
    char* bytes = out.Extend(1 + kBlockCopied) + 1;
    // One test a character for either quote (and '#', '&', which share their bits but for two);
    // the few bytes copied are searched for each only after one of them.
    bool quoteLike = false;
    size_t done = 0;
    for (std::uint32_t u;
         done < kBlockCopied && (u = static_cast<std::uint32_t>(text[done])) - 1 < 0x7F; ++done) {
        bytes[done] = static_cast<char>(u);
        quoteLike |= (u | 5) == '\'';
    }
    bool doubleQuote = quoteLike && std::memchr(bytes, '"', done) != nullptr;
    bool singleQuote = quoteLike && std::memchr(bytes, '\'', done) != nullptr;
#if defined(__SSE2__)
    const size_t length = value.GetLength();
    if (done == kBlockCopied && length <= kBlockCopiedValue && text[done] != 0 &&
        HoldsLength(text, length)) {
        QuotesSeen quotes;
        bytes = out.Extend(length - done) - done;
        done = CopyAsciiBlocks(text, done, length, bytes, &quotes);
        doubleQuote = doubleQuote || quotes.Double();
        singleQuote = singleQuote || quotes.Single();
    }
#endif
    out.Truncate(opening + 1 + done);
    const wchar_t* rest = text + done;
    if (*rest != 0) {
        // A longer value, or one beyond ASCII: searched in bulk.
        const size_t length = std::wcslen(rest);
        doubleQuote = doubleQuote || std::wmemchr(rest, L'"', length) != nullptr;
        singleQuote = singleQuote || (doubleQuote && std::wmemchr(rest, L'\'', length) != nullptr);
        out.AppendWide(rest, length);
    }
    const char quote = doubleQuote && !singleQuote ? '\'' : '"';
    out.Set(opening, quote);
    out.Push(quote);
}

// The attributes of element as WriteAttributes writes them. 0 when a write of the output failed.
int AppendAttributes(Output& output, COXParserElement* element) {
    NarrowText& out = output.Bytes();
    for (int index = 0; index < element->NumAttributes(); ++index) {
        COXAttribute* attribute = element->Attribute(index);
        out.AppendLiteral(" ");
        out.AppendWide(COXNodeTexts::Text(*attribute));
        out.AppendLiteral("=");
        switch (attribute->GetAttributeType()) {
            case ATTR_STRING:
                AppendQuoted(out, COXNodeTexts::Value(*attribute));
                break;
            case ATTR_INTEGER:
                out.AppendInt(attribute->GetIntValue());
                break;
            default:
                out.AppendLiteral("\"\"");
                break;
        }
        if (!output.Spill()) {
            return 0;
        }
    }
    return 1;
}

#if defined(__SSE2__)
// CopyShortText in blocks of Chars characters, length at least Chars.
template <size_t Chars>
bool CopyShortBlocks(const EntityLookup* lookup, const wchar_t* text, size_t length, char* bytes,
                     bool& wide) {
    for (size_t at = 0;; at += Chars) {
        at = std::min(at, length - Chars);
        const WideBlock<Chars> block(text + at);
        if (block.zeros != 0 || (lookup != nullptr && lookup->EncodedIn(block.bytes) != 0)) {
            return false;
        }
        wide = wide || block.wide != 0;
        block.StoreBytes(bytes + at);
        if (at + Chars == length) {
            return true;
        }
    }
}
#endif

// Copies a byte for each of the length characters at text to bytes, which has room for
// max(length, 16): the character for ASCII, a byte from 0x80 on or 0 for any other. False when
// one of them is 0 or encoded by lookup (null: none is; else it encodes nothing beyond ASCII);
// wide tells whether one lies beyond ASCII. Blocks of sixteen or eight where the text has them,
// the last one overlapping the one before.
bool CopyShortText(const EntityLookup* lookup, const wchar_t* text, size_t length, char* bytes,
                   bool& wide) {
#if defined(__SSE2__)
    if (length >= 8 && (lookup == nullptr || lookup->TestsBlockBytes())) {
        return length >= 16 ? CopyShortBlocks<16>(lookup, text, length, bytes, wide)
                            : CopyShortBlocks<8>(lookup, text, length, bytes, wide);
    }
#endif
    for (size_t index = 0; index < length; ++index) {
        const std::uint32_t u = static_cast<std::uint32_t>(text[index]);
        if (u == 0 || (u < 0x80 && lookup != nullptr && lookup->EncodesAscii(u))) {
            return false;
        }
        wide = wide || u >= 0x80;
        bytes[index] = static_cast<char>(u < 0x80 ? u : 0x80);
    }
    return true;
}

// Appends a text of length characters that fits on one line as AppendWrapped writes it,
// indented and ended by CR LF, found in one pass over its characters: a short text (trimmed,
// fewer characters than a line holds) with no line feed inside and no character that lookup
// encodes (null: a raw text, which is written as it is). Such a text is most of the texts of a
// document, and the general steps (measure, search for references, trim, search for line feeds,
// convert) would pass over it several times. False, with nothing appended, for any other text.
bool AppendShortLine(NarrowText& out, const SpaceClass& isSpace, std::string_view indentation,
                     const EntityLookup* lookup, const wchar_t* text, size_t length, size_t width) {
    // White space around the text: a longer text is surely no short line.
    constexpr size_t kSpaceAround = 16;
    const size_t limit = width == 0 ? 0 : width - 1;
    if (limit == 0 || length >= limit + kSpaceAround || text[length] != 0 ||
        (lookup != nullptr && lookup->EncodesBeyondAscii()) || !KxNarrowCodePageIsUtf8()) {
        return false;
    }
    const size_t start = out.Size();
    out.AppendIndentation(indentation);
    const size_t textStart = out.Size();
    char* bytes = out.Extend(std::max<size_t>(length, 16));
    bool wide = false;
    if (!CopyShortText(lookup, text, length, bytes, wide)) {
        out.Truncate(start);
        return false;
    }
    const wchar_t* begin = text;
    const wchar_t* end = text + length;
    while (begin < end && isSpace(*begin)) {
        ++begin;
    }
    while (end > begin && isSpace(end[-1])) {
        --end;
    }
    const size_t count = static_cast<size_t>(end - begin);
    const char* first = bytes + (begin - text);
    // A character beyond ASCII has a byte from 0x80 on or 0 here, never a line feed.
    if (count >= limit || std::memchr(first, '\n', count) != nullptr) {
        out.Truncate(start);
        return false;
    }
    if (count == 0) {
        out.Truncate(start);  // an empty text writes nothing
        return true;
    }
    if (wide) {
        out.Truncate(textStart);
        out.AppendWide(begin, count);
    } else {
        std::memmove(bytes, first, count);
        out.Truncate(textStart + count);
    }
    out.AppendLiteral("\r\n");
    return true;
}

// The text of a text object as WriteText writes it, trimmed: a raw text as it is, any other
// encoded through lookup, or through the parser's EncodeText when there is none (holder then
// keeps the result).
std::pair<const wchar_t*, const wchar_t*> TextToWrite(
    const COXParser& parser, COXParserObject* object, const EntityLookup* lookup,
    const SpaceClass& isSpace, TextBuffer<wchar_t>& encoded, COXQuickString& holder) {
    const wchar_t* begin = object->GetText();
    const wchar_t* end = nullptr;
    if (object->GetType() == OBJ_RAWTEXT) {
        end = begin + std::wcslen(begin);
    } else if (lookup != nullptr) {
        end = begin + std::wcslen(begin);
        std::tie(begin, end) = EncodeForWriting(*lookup, begin, end, encoded);
    } else {
        holder = parser.EncodeText(begin);
        begin = holder.GetString();
        end = begin + holder.GetLength();
    }
    while (begin < end && isSpace(*begin)) {
        ++begin;
    }
    while (end > begin && isSpace(end[-1])) {
        --end;
    }
    return {begin, end};
}

// What a tree is written with: the parser's indent unit, its entity table as a lookup (null
// when memory is short: the parser's EncodeText then encodes) and its line width.
struct TreeStyle {
    const wchar_t* indent;
    const EntityLookup* lookup;
    size_t width;
};

// Composes a text object as WriteText writes it, a short one in one pass. 0 when a write of the
// output failed.
int AppendText(Output& output, const COXParser& parser, COXParserObject* object,
               const TreeStyle& style, const SpaceClass& isSpace, std::string_view indentation,
               TextBuffer<wchar_t>& encoded) {
    const bool raw = object->GetType() == OBJ_RAWTEXT;
    if ((raw || style.lookup != nullptr) &&
        AppendShortLine(output.Bytes(), isSpace, indentation, raw ? nullptr : style.lookup,
                        object->GetText(), COXNodeTexts::Text(*object).GetLength(), style.width)) {
        return 1;
    }
    COXQuickString holder;
    const auto text = TextToWrite(parser, object, style.lookup, isSpace, encoded, holder);
    return text.first == text.second ||
                   AppendWrapped(output, isSpace, indentation, text.first, text.second, style.width)
               ? 1
               : 0;
}

// Composes the children of root as COXParser's WriteObject and WriteElement write them, for a
// parser of that very class, in one output, with the open elements on an explicit stack instead
// of nested calls: no depth of tree exhausts the call stack. Stops at the first failed write.
void WriteTree(const COXParser& parser, void* file, const TreeStyle& style,
               COXParserElement& root) {
    struct Level {
        COXParserElement* element;
        int next;  // the index of its next child to write
    };
    WriterThread& thread = ThisThread();
    const SpaceClass& isSpace = IsSpace();
    const bool indented = thread.indentation.Prepare(style.indent);
    auto indentation = [&thread, indented](int depth) {
        return indented ? thread.indentation.Levels(depth) : std::string_view();
    };
    Output output(file, thread.tree);
    NarrowText& out = output.Bytes();
    std::vector<Level> open;  // the elements above the current one
    COXParserElement* element = &root;
    int next = 0;
    for (;;) {
        const int depth = static_cast<int>(open.size());
        if (next < element->NumObjects()) {
            COXParserObject* object = element->Object(next++);
            const int type = object != nullptr ? object->GetType() : -1;
            if (COXParserElement* child = AsElement(object)) {
                const std::string_view levels = indentation(depth);
                out.AppendIndentation(levels);
                out.AppendLiteral("<");
                out.AppendWide(COXNodeTexts::Text(*child));
                if (!AppendAttributes(output, child)) {
                    return;
                }
                if (child->NumObjects() == 0) {
                    out.AppendLiteral("/>\r\n");
                } else {
                    out.AppendLiteral(">\r\n");
                    open.push_back({element, next});
                    element = child;
                    next = 0;
                }
            } else if (type == OBJ_TEXT || type == OBJ_RAWTEXT) {
                if (!AppendText(output, parser, object, style, isSpace, indentation(depth),
                                thread.encoded)) {
                    return;
                }
            } else if (const LeafLiterals* literals = LiteralsOf(type)) {
                AppendEnclosed(out, indentation(depth), *literals, COXNodeTexts::Text(*object));
            }
            if (!output.Spill()) {
                return;
            }
            continue;
        }
        if (open.empty()) {
            output.Flush();
            return;
        }
        const std::string_view levels = indentation(depth - 1);
        out.AppendIndentation(levels);
        out.AppendLiteral("</");
        out.AppendWide(COXNodeTexts::Text(*element));
        out.AppendLiteral(">\r\n");
        if (!output.Spill()) {
            return;
        }
        element = open.back().element;
        next = open.back().next;
        open.pop_back();
    }
}

}  // namespace

int COXParser::WriteFile(const wchar_t* fileName) {
    if (m_Root.NumObjects() == 0 || fileName == nullptr) {
        return 0;
    }
    if (COXParserReader::Standard(*this)) {
        return COXParserReader::WriteXmlFile(*this, fileName);
    }
    HANDLE file = CreateFileW(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        return 0;
    }
    FileSession session(file);
    try {
        if (IsPlainParser(*this)) {
            WriteTree(*this, file, {m_pszIndent, LookupOf(m_EntityTable, m_chEOB), m_nLineWidth},
                      m_Root);
        } else {
            // A derived parser's write operations may do anything around the nested calls, so
            // its levels nest as calls, and WriteElement stops where the stack runs short.
            for (int index = 0; index < m_Root.NumObjects() && !StoppedTooDeep(file); ++index) {
                WriteObject(file, m_Root.Object(index), 0);
            }
        }
    } catch (const std::bad_alloc&) {
        ThisThread().session.failed = true;  // the file holds only a part of the tree
    }
    return session.Close();
}

int COXParser::WriteTabs(void* file, int depth) {
    NarrowText& out = StartPiece(m_pszIndent, depth);
    return WriteOut(file, out);
}

int COXParser::WriteObject(void* file, COXParserObject* object, int depth) {
    if (object == nullptr || StoppedTooDeep(file)) {
        return 0;
    }
    switch (object->GetType()) {
        case OBJ_CDATA:
            return WriteCData(file, object, depth);
        case OBJ_COMMENT:
            return WriteComment(file, object, depth);
        case OBJ_ELEMENT: {
            // Only a real element has children and attributes to write.
            COXParserElement* element = AsElement(object);
            return element != nullptr ? WriteElement(file, element, depth) : 0;
        }
        case OBJ_MARKUP:
            return WriteMarkup(file, object, depth);
        case OBJ_TEXT:
        case OBJ_RAWTEXT:
            return WriteText(file, object, depth);
        case OBJ_PROCINST:
            return WriteProcessingInstruction(file, object, depth);
        default:
            return 0;
    }
}

int COXParser::WriteElement(void* file, COXParserElement* element, int depth) {
    if (element == nullptr || element->GetType() != OBJ_ELEMENT) {
        return 0;
    }
    WriteSession& session = ThisThread().session;
    const bool inSession = session.file == file;
    if (inSession && session.tooDeep) {
        return 0;
    }
    const char* floor = inSession ? session.stackFloor : OXThreadStackFloor();
    if (static_cast<const char*>(__builtin_frame_address(0)) < floor) {
        if (inSession) {
            session.failed = session.tooDeep = true;
        }
        const COXParserReader::NoPosition write(*this);
        ReportError(112, L"Element '%s' at level %d is nested too deeply for the stack to write.",
                    element->GetName(), depth + 1);
        return 0;
    }
    const int started = WriteStartTag(*this, file, m_pszIndent, element, depth);
    if (!started || element->NumObjects() == 0) {
        return started;
    }
    for (int index = 0; index < element->NumObjects(); ++index) {
        WriteObject(file, element->Object(index), depth + 1);
    }
    return WriteEndTag(file, m_pszIndent, element, depth);
}

int COXParser::WriteAttributes(void* file, COXParserElement* element) {
    if (element == nullptr) {
        return 0;
    }
    // All attributes in one piece, written when it grows big and at the end.
    Output output(file, ThisThread().piece);
    return AppendAttributes(output, element) ? output.Flush() : 0;
}

int COXParser::WriteText(void* file, COXParserObject* object, int depth) {
    if (object == nullptr) {
        return 0;
    }
    const int type = object->GetType();
    if (type != OBJ_TEXT && type != OBJ_RAWTEXT) {
        return 0;
    }
    WriterThread& thread = ThisThread();
    const SpaceClass& isSpace = IsSpace();
    const EntityLookup* lookup =
        type == OBJ_TEXT && IsPlainParser(*this) ? LookupOf(m_EntityTable, m_chEOB) : nullptr;
    COXQuickString holder;
    const auto text = TextToWrite(*this, object, lookup, isSpace, thread.encoded, holder);
    if (text.first == text.second) {
        return 0;
    }
    Output output(file, thread.piece);
    return AppendWrapped(output, isSpace, thread.indentation.Of(m_pszIndent, depth), text.first,
                         text.second, m_nLineWidth) &&
                   output.Flush()
               ? 1
               : 0;
}

int COXParser::WriteCData(void* file, COXParserObject* object, int depth) {
    if (object == nullptr || object->GetType() != OBJ_CDATA) {
        return 0;
    }
    return WriteEnclosed(file, m_pszIndent, depth, *LiteralsOf(OBJ_CDATA),
                         COXNodeTexts::Text(*object));
}

int COXParser::WriteComment(void* file, COXParserObject* object, int depth) {
    if (object == nullptr || object->GetType() != OBJ_COMMENT) {
        return 0;
    }
    return WriteEnclosed(file, m_pszIndent, depth, *LiteralsOf(OBJ_COMMENT),
                         COXNodeTexts::Text(*object));
}

int COXParser::WriteMarkup(void* file, COXParserObject* object, int depth) {
    if (object == nullptr || object->GetType() != OBJ_MARKUP) {
        return 0;
    }
    return WriteEnclosed(file, m_pszIndent, depth, *LiteralsOf(OBJ_MARKUP),
                         COXNodeTexts::Text(*object));
}

int COXParser::WriteProcessingInstruction(void* file, COXParserObject* object, int depth) {
    if (object == nullptr || object->GetType() != OBJ_PROCINST) {
        return 0;
    }
    return WriteEnclosed(file, m_pszIndent, depth, *LiteralsOf(OBJ_PROCINST),
                         COXNodeTexts::Text(*object));
}

namespace {

// Joins the pieces that GetCharEntity gives for the characters of text in the joining buffer of
// this thread, or in a buffer of its own when an override of GetCharEntity encodes a text itself
// while the thread's is in use, and hands them to result at once.
void JoinCharEntities(COXParser& parser, const wchar_t* text, size_t length,
                      COXQuickString& result) {
    WriterThread& thread = ThisThread();
    TextBuffer<wchar_t> own;
    const bool shared = !thread.joining;
    TextBuffer<wchar_t>& joined = shared ? thread.joined : own;
    thread.joining = true;
    joined.Clear();
    struct Release {
        WriterThread& thread;
        bool shared;
        ~Release() {
            if (shared) {
                thread.joining = false;
            }
        }
    } release{thread, shared};
    // Room for the text unchanged; a reference grows it as it comes.
    joined.Extend(length + 1);
    joined.Truncate(0);
    for (const wchar_t* pos = text; *pos != 0; ++pos) {
        const wchar_t* piece = parser.GetCharEntity(*pos);
        if (piece == nullptr || piece[0] == 0) {
            continue;
        }
        if (piece[1] == 0) {
            joined.Push(piece[0]);
        } else {
            joined.Append(piece, ShortLength(piece));
        }
    }
    if (joined.Size() != 0) {
        COXNodeTexts::Assign(result, joined.Data(), joined.Size());
    }
}

}  // namespace

COXQuickString COXParser::EncodeText(const wchar_t* text) const {
    COXQuickString result;
    if (text == nullptr || *text == 0) {
        return result;
    }
    const size_t length = std::wcslen(text);
    // A derived parser may encode characters its own way: each goes through its GetCharEntity.
    const EntityLookup* lookup = IsPlainParser(*this) ? LookupOf(m_EntityTable, m_chEOB) : nullptr;
    if (lookup == nullptr) {
        JoinCharEntities(*const_cast<COXParser*>(this), text, length, result);
        return result;
    }
    size_t capacity = length + 1;
    result.SetBufferSize(static_cast<unsigned int>(capacity));
    // The buffer doubles when a piece does not fit, so encoding stays linear.
    auto append = [&result, &capacity](const wchar_t* piece, size_t count) {
        if (count == 0) {
            return;
        }
        const size_t needed = result.GetLength() + count + 1;
        if (needed > capacity) {
            capacity = std::max(needed, capacity * 2);
            result.SetBufferSize(static_cast<unsigned int>(capacity));
        }
        result.AppendString(piece, static_cast<int>(count));
    };
    EncodeRuns(*lookup, text, text + length, append);
    return result;
}

wchar_t* COXParser::GetCharEntity(wchar_t ch) {
    const EntityLookup* lookup = LookupOf(m_EntityTable, m_chEOB);
    const wchar_t* name =
        lookup != nullptr ? lookup->NameFor(ch) : FindEntityName(m_EntityTable, ch, m_chEOB);
    return name != nullptr ? EntityReference(name) : SingleChar(ch);
}

bool OXWriteAll(void* file, const char* bytes, size_t count) {
    while (count != 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, size_t(1) << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk) {
            return false;
        }
        bytes += chunk;
        count -= chunk;
    }
    return true;
}
