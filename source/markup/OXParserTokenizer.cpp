// COXParser's character reader and tokenizer: line and column counting, exact stepping back,
// and the readers of tokens, names, numbers and quoted strings.
#include <climits>
#include <cstdint>

#include "OXParser.h"
#include "OXParserInternal.h"

using Reader = COXParserReader;

namespace {

// The column of position counted from the start of its line, as the reader counts it (line 1
// starts at column 1, later lines at column 0): stepping back over a line end must not leave a
// column that goes negative on the next step back.
int ColumnOnLine(const wchar_t* buffer, const wchar_t* position, wchar_t lineFeed,
                 wchar_t carriageReturn) {
    const wchar_t* lineStart = position;
    while (lineStart > buffer && lineStart[-1] != lineFeed && lineStart[-1] != carriageReturn) {
        --lineStart;
    }
    return (lineStart == buffer ? 1 : 0) + static_cast<int>(position - lineStart);
}

}  // namespace

wchar_t COXParser::GetNextChar(int count, int report) {
    if (m_pCurrent == nullptr) {
        if (report) {
            ReportError(101, L"NULL buffer supplied.");
        }
        return m_chEOB;
    }
    if (count == 1) {
        return Reader::Next(*this, report);
    }
    wchar_t c = *m_pCurrent;
    for (int done = 0; done < count; ++done) {
        if (*m_pCurrent == 0) {
            // Remember the reads that stayed at the end, so that stepping back undoes them first.
            Reader::Cursor::PastEnd(*this, count - done);
            c = 0;
            break;
        }
        c = Reader::Next(*this, 0);
    }
    if (c == m_chEOB) {
        if (report) {
            ReportError(102, L"Unexpected end of buffer.");
        }
        return m_chEOB;
    }
    return c;
}

void COXParser::UngetChar(int count) {
    for (; count > 0; --count) {
        if (!Reader::Cursor::StepBack(*this)) {
            return;
        }
    }
}

bool COXParserReader::Cursor::StepBack(COXParser& p) {
    if (p.m_pState->m_nPastEnd > 0) {
        --p.m_pState->m_nPastEnd;
        return true;
    }
    if (p.m_pCurrent == nullptr || p.m_pBuffer == nullptr || p.m_pCurrent <= p.m_pBuffer) {
        return false;
    }
    const wchar_t* previous = p.m_pCurrent - 1;
    const wchar_t c = *previous;
    // A CR LF pair was delivered as one line feed: step back over both.
    if (c == p.m_chLF && previous > p.m_pBuffer && previous[-1] == p.m_chCR) {
        --previous;
    }
    p.m_pCurrent = previous;
    if (c == p.m_chLF || c == p.m_chCR) {
        --p.m_nLine;
        p.m_nColumn = ColumnOnLine(p.m_pBuffer, p.m_pCurrent, p.m_chLF, p.m_chCR);
    } else {
        --p.m_nColumn;
    }
    return true;
}

int COXParser::RemoveWhiteSpace() {
    return m_pCurrent != nullptr && Reader::SkipSpace(*this);
}

void COXParser::RestoreBufferPos(SAVEPOS& pos) {
    Reader::Cursor::MoveTo(*this, pos);
}

int COXParserReader::NoNameText(COXParser& p, const wchar_t*& start, size_t& length) {
    start = nullptr;
    length = 0;
    p.ReportError(102, L"Unexpected end of buffer while name.");
    return 0;
}

int COXParserReader::BadNameEnd(COXParser& p, const wchar_t* end, const wchar_t*& start,
                                size_t& length) {
    ReadNameTo(p, end, start, length);
    if (*p.m_pCurrent == 0) {
        Cursor::PastEnd(p);
        p.ReportError(102, L"Unexpected end of buffer while name.");
        return 0;
    }
    const wchar_t illegal = Next(p, 0);
    p.ReportError(105, L"Illegal character (%c) encountered while parsing name.", illegal);
    return 0;
}

int COXParser::GetNameToken(COXQuickString& name) {
    const wchar_t* start = nullptr;
    size_t length = 0;
    const int scanned = Reader::Standard(*this) ? Reader::ScanXmlName(*this, start, length)
                                                : Reader::ScanName(*this, start, length);
    if (!scanned) {
        name.Empty();
        return 0;
    }
    // The parser's own end-tag name keeps its block from one end tag to the next.
    if (&name == &m_pState->m_EndTagName) {
        return COXNodeTexts::Refill(name, start, length);
    }
    return COXNodeTexts::Assign(name, start, length);
}

int COXParser::GetNumberToken(int& value) {
    wchar_t c = GetNextChar(1, 0);
    bool negative = false;
    if (c == L'-') {
        negative = true;
        c = GetNextChar(1, 0);
    } else if (c == L'+') {
        c = GetNextChar(1, 0);
    }
    // Digits beyond the 32-bit range saturate: the value clamps to the nearest 32-bit value.
    long long magnitude = 0;
    while (c >= L'0' && c <= L'9') {
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) {
            magnitude = magnitude * 10 + (c - L'0');
        }
        c = GetNextChar(1, 0);
    }
    if (c == m_chEOB) {
        ReportError(102, L"Unexpected end of buffer while parsing integer.");
        return 0;
    }
    UngetChar(1);
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX) {
        value = INT_MAX;
    } else if (signedValue < INT_MIN) {
        value = INT_MIN;
    } else {
        value = static_cast<int>(signedValue);
    }
    return 1;
}

int COXParserReader::ScanString(COXParser& p, wchar_t quote, std::wstring& out) {
    out.clear();
    if (p.m_pCurrent != nullptr) {
        if (quote != 0 && quote != p.m_chCR && quote != p.m_chLF) {
            const wchar_t* hit = std::wcschr(p.m_pCurrent, quote);
            if (hit != nullptr) {
                Cursor::AdvanceTo(p, hit, &out);
                Cursor::Run(p, 1);
                return 1;
            }
            Cursor::AdvanceTo(p, EndOfText(p.m_pCurrent), nullptr);
        } else {
            // A line-end quote compares with the folded characters: read one at a time.
            for (wchar_t c = Next(p, 0); c != 0; c = Next(p, 0)) {
                if (c == quote) {
                    return 1;
                }
                out.push_back(c);
            }
        }
    }
    out.clear();
    p.ReportError(102, L"Unexpected end of buffer while parsing string.");
    return 0;
}

Reader::ReadResult COXParserReader::ScanPlainString(COXParser& p, wchar_t quote,
                                                    const wchar_t*& start, size_t& length) {
    const wchar_t cr = p.m_chCR;
    const wchar_t lf = p.m_chLF;
    start = p.m_pCurrent;
    if (start == nullptr || quote == 0 || quote == cr || quote == lf) {
        return ReadResult::kNotThisForm;
    }
    const wchar_t* cur = OXFindFirstOf4(start, quote, cr, lf, quote);
    if (*cur != quote) {
        return ReadResult::kNotThisForm;
    }
    length = static_cast<size_t>(cur - start);
    Cursor::Run(p, length + 1);
    return ReadResult::kDone;
}

int COXParser::GetStringToken(COXQuickString& text, wchar_t quote) {
    const wchar_t* start = nullptr;
    size_t length = 0;
    if (Reader::ScanPlainString(*this, quote, start, length) == Reader::ReadResult::kDone) {
        return COXNodeTexts::Assign(text, start, length);
    }
    std::wstring& collected = m_pState->m_Text;
    if (!Reader::ScanString(*this, quote, collected)) {
        text.Empty();
        return 0;
    }
    return COXNodeTexts::Assign(text, collected.data(), collected.size());
}

int COXParser::GetToken(COXToken& token, int report) {
    return Reader::Token(*this, token, report);
}

int COXParserReader::WideToken(const COXParser& p, wchar_t c) {
    int type = TT_TEXT;
    if (!IsPlain(p, c)) {
        type = TT_NONE;
    } else if (c == p.m_chTagOpen) {
        type = TT_START_TAG;
    } else if (c == p.m_chTagClose) {
        type = TT_TAG_CLOSE;
    } else if (c == p.m_chTagEnd) {
        type = TT_EMPTY_TAG_CLOSE;
    } else if (c == p.m_chDash) {
        type = TT_NONE;
    }
    return type;
}

namespace {

// The first position from text on that is not a space (' '). In blocks of eight characters
// where the processor allows: from text while a block lies in its page, then aligned ones,
// which may reach past the terminator, never past its page.
const wchar_t* SkipSpaces(const wchar_t* text) {
#if defined(OX_WIDE_SCAN_BLOCKS)
    static_assert(sizeof(wchar_t) == 4, "eight characters to a 32-byte block");
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kBlock = 32;
    const __m128i space = _mm_set1_epi32(L' ');
    // Two mask bits a character, set for a space.
    const auto spaces = [space](const __m128i low, const __m128i high) {
        return static_cast<unsigned int>(_mm_movemask_epi8(
            _mm_packs_epi32(_mm_cmpeq_epi32(low, space), _mm_cmpeq_epi32(high, space))));
    };
    for (; (reinterpret_cast<std::uintptr_t>(text) & (kPage - 1)) <= kPage - kBlock; text += 8) {
        const unsigned int others =
            ~spaces(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 4))) &
            0xFFFF;
        if (others != 0) {
            return text + (__builtin_ctz(others) >> 1);
        }
    }
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(text) & (kBlock - 1);
    const wchar_t* block = text - offset / sizeof(wchar_t);
    // The characters before text count as spaces.
    unsigned int before = (1u << (offset / 2)) - 1;
    for (;; block += 8, before = 0) {
        const unsigned int others =
            ~(spaces(_mm_load_si128(reinterpret_cast<const __m128i*>(block)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(block + 4))) |
              before) &
            0xFFFF;
        if (others != 0) {
            return block + (__builtin_ctz(others) >> 1);
        }
    }
#else
    while (*text == L' ') {
        ++text;
    }
    return text;
#endif
}

}  // namespace

// The white space between the lines of a document is read here in locals, its line ends
// counted as they come; what is rare (a character beyond ASCII, a token the table does not
// decide) is left to helpers called last, so that this path saves no registers.
[[gnu::always_inline]] inline int COXParserReader::SpaceThenToken(COXParser& p, COXToken& token,
                                                                  int report, const wchar_t* cur,
                                                                  int lines,
                                                                  const wchar_t* lineStart) {
    const COXParserState& state = *p.m_pState;
    unsigned int u;
    for (;;) {
        while (state.IsPlainSpace(*cur)) {
            ++cur;
        }
        u = static_cast<unsigned int>(*cur);
        if (u >= 128) {
            Cursor::RunOverLines(p, cur, lines, lineStart);
            return SkipSpaceAndReadTokenInFull(p, token, report);
        }
        if (u == 0 || !state.IsAsciiSpace(u)) {
            break;
        }
        ++cur;
        const wchar_t c = static_cast<wchar_t>(u);
        if (c == p.m_chCR || c == p.m_chLF) {
            cur = Cursor::LineEndFrom(p, c, cur);
            ++lines;
            lineStart = cur;
        }
    }
    Cursor::RunOverLines(p, cur, lines, lineStart);
    if (u == 0) {
        Cursor::PastEnd(p);
        return 0;
    }
    return TokenAfterSpace(p, token, report, cur);
}

[[gnu::always_inline]] inline int COXParserReader::TokenAfterSpace(COXParser& p, COXToken& token,
                                                                   int report, const wchar_t* cur) {
    const TokenAt at = Classify(p, cur, true, true);
    if (at.type == TT_MARKUP_START) {
        return SkipSpaceAndReadTokenInFull(p, token, report);
    }
    if (TakeToken(p, cur, at, token)) {
        return 1;
    }
    return ReadToken(p, token, report);
}

// Kept out of GetToken, so that its quick path saves no registers.
[[gnu::noinline]] int COXParserReader::SkipSpaceAndReadToken(COXParser& p, COXToken& token,
                                                             int report) {
    const wchar_t* cur = p.m_pCurrent;
    if (*cur == L'\n') {
        return LineFeedThenToken(p, token, report);
    }
    return SpaceThenToken(p, token, report, cur, 0, cur);
}

int COXParserReader::LineFeedThenToken(COXParser& p, COXToken& token, int report) {
    const COXParserState& state = *p.m_pState;
    const wchar_t* const lineFeed = p.m_pCurrent;
    if (!state.IndentsAfterLineFeed()) {
        return SpaceThenToken(p, token, report, lineFeed, 0, lineFeed);
    }
    const wchar_t* const lineStart = lineFeed + 1;
    const wchar_t* cur = lineStart;
    // Indentation by spaces is mostly longer than a few: skipped in blocks.
    if (cur[0] == L' ' && cur[1] == L' ') {
        cur = SkipSpaces(cur + 2);
    }
    while (*cur == L'\t' || *cur == L' ') {
        ++cur;
    }
    const unsigned int u = static_cast<unsigned int>(*cur);
    if (u >= 128 || u == 0 || state.IsAsciiSpace(u)) {
        return SpaceThenToken(p, token, report, cur, 1, lineStart);
    }
    Cursor::RunOverLines(p, cur, 1, lineStart);
    return TokenAfterSpace(p, token, report, cur);
}

int COXParserReader::SkipSpaceAndReadTokenInFull(COXParser& p, COXToken& token, int report) {
    if (!SkipSpace(p)) {
        return 0;
    }
    const wchar_t* cur = p.m_pCurrent;
    return TakeToken(p, cur, Classify(p, cur, true), token) || ReadToken(p, token, report);
}

int COXParserReader::ReadToken(COXParser& p, COXToken& token, int report) {
    token.SetType(TT_NONE);
    // RemoveWhiteSpace found a character: the text is attached, so the reads need no check.
    const wchar_t c = Next(p, report);
    if (c == 0) {
        return 0;
    }
    if (c == p.m_chTagOpen) {
        const wchar_t d = Next(p, report);
        if (d == 0) {
            return 0;
        }
        if (d == p.m_chInstruction) {
            token.SetType(TT_PI_START);
        } else if (d == p.m_chTagEnd) {
            token.SetType(TT_END_TAG);
        } else if (d == p.m_chMarkup) {
            token.SetType(TT_MARKUP_START);
            if (Next(p, report) != p.m_chDash) {
                p.UngetChar(1);
            } else if (Next(p, report) == p.m_chDash) {
                token.SetType(TT_COMMENT_START);
            } else {
                p.UngetChar(2);
            }
        } else {
            p.UngetChar(1);
            token.SetType(TT_START_TAG);
        }
    } else if (c == p.m_chTagClose) {
        token.SetType(TT_TAG_CLOSE);
    } else if (c == p.m_chTagEnd) {
        const wchar_t d = Next(p, report);
        if (d == 0) {
            return 0;
        }
        if (d == p.m_chTagClose) {
            token.SetType(TT_EMPTY_TAG_CLOSE);
        } else {
            p.UngetChar(2);
            token.SetType(TT_TEXT);
        }
    } else if (c == L'=') {
        token.SetType(TT_EQUALS);
    } else if (c == L'"') {
        token.SetType(TT_DOUBLE_QUOTE);
    } else if (c == L'\'') {
        token.SetType(TT_SINGLE_QUOTE);
    } else if (c == p.m_chDash) {
        if (Next(p, report) != p.m_chDash) {
            p.UngetChar(2);
            token.SetType(TT_TEXT);
        } else if (Next(p, report) == p.m_chTagClose) {
            token.SetType(TT_COMMENT_END);
        } else {
            p.UngetChar(3);
            token.SetType(TT_TEXT);
        }
    } else {
        p.UngetChar(1);
        token.SetType(TT_TEXT);
    }
    return 1;
}
