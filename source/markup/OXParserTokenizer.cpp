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
            m_pState->m_nPastEnd += count - done;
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
        if (m_pState->m_nPastEnd > 0) {
            --m_pState->m_nPastEnd;
            continue;
        }
        if (m_pCurrent == nullptr || m_pBuffer == nullptr || m_pCurrent <= m_pBuffer) {
            return;
        }
        const wchar_t* previous = m_pCurrent - 1;
        const wchar_t c = *previous;
        // A CR LF pair was delivered as one line feed: step back over both.
        if (c == m_chLF && previous > m_pBuffer && previous[-1] == m_chCR) {
            --previous;
        }
        m_pCurrent = previous;
        if (c == m_chLF || c == m_chCR) {
            --m_nLine;
            m_nColumn = ColumnOnLine(m_pBuffer, m_pCurrent, m_chLF, m_chCR);
        } else {
            --m_nColumn;
        }
    }
}

int COXParser::RemoveWhiteSpace() {
    return m_pCurrent != nullptr && Reader::SkipSpace(*this);
}

void COXParser::RestoreBufferPos(SAVEPOS& pos) {
    m_pCurrent = pos.pCurrent;
    m_nLine = pos.nLine;
    m_nColumn = pos.nColumn;
    m_pState->m_nPastEnd = 0;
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
        ++p.m_pState->m_nPastEnd;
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
                Advance(p, hit, &out);
                Skip(p, 1);
                return 1;
            }
            Advance(p, EndOfText(p.m_pCurrent), nullptr);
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

int COXParserReader::ScanPlainString(COXParser& p, wchar_t quote, const wchar_t*& start,
                                     size_t& length) {
    const wchar_t cr = p.m_chCR;
    const wchar_t lf = p.m_chLF;
    start = p.m_pCurrent;
    if (start == nullptr || quote == 0 || quote == cr || quote == lf) {
        return 0;
    }
    const wchar_t* cur = OXFindFirstOf4(start, quote, cr, lf, quote);
    if (*cur != quote) {
        return 0;
    }
    length = static_cast<size_t>(cur - start);
    p.m_pCurrent = cur + 1;
    p.m_nColumn += static_cast<int>(length + 1);
    return 1;
}

int COXParser::GetStringToken(COXQuickString& text, wchar_t quote) {
    const wchar_t* start = nullptr;
    size_t length = 0;
    if (Reader::ScanPlainString(*this, quote, start, length)) {
        return COXNodeTexts::Assign(text, start, length);
    }
    std::wstring& collected = m_pState->m_Text;
    if (!Reader::ScanString(*this, quote, collected)) {
        text.Empty();
        return 0;
    }
    return COXNodeTexts::Assign(text, collected.data(), collected.size());
}

int COXParserReader::ClassifyPlain(COXParser& p, COXToken& token) {
    const wchar_t* cur = p.m_pCurrent;
    const auto plain = [&p](wchar_t c) { return c != 0 && c != p.m_chCR && c != p.m_chLF; };
    const wchar_t c = cur[0];
    if (p.m_pState->m_nPastEnd != 0 || !plain(c)) {
        return 0;
    }
    const wchar_t d = cur[1];
    int type = TT_TEXT;
    int length = 0;
    if (c == p.m_chTagOpen) {
        if (!plain(d) || d == p.m_chMarkup) {
            return 0;
        }
        type = d == p.m_chInstruction ? TT_PI_START : d == p.m_chTagEnd ? TT_END_TAG : TT_START_TAG;
        length = type == TT_START_TAG ? 1 : 2;
    } else if (c == p.m_chTagClose) {
        type = TT_TAG_CLOSE;
        length = 1;
    } else if (c == p.m_chTagEnd) {
        if (!plain(d) || d != p.m_chTagClose) {
            return 0;
        }
        type = TT_EMPTY_TAG_CLOSE;
        length = 2;
    } else if (c == L'=' || c == L'"' || c == L'\'') {
        type = c == L'=' ? TT_EQUALS : c == L'"' ? TT_DOUBLE_QUOTE : TT_SINGLE_QUOTE;
        length = 1;
    } else if (c == p.m_chDash) {
        return 0;
    }
    Skip(p, length);
    token.SetType(type);
    return 1;
}

int COXParser::GetToken(COXToken& token, int report) {
    return Reader::Token(*this, token, report);
}

int COXParserReader::ClassifyMarkupStart(COXParser& p, COXToken& token) {
    // As the general reading takes "<!" and looks at up to two dashes after it, when none of
    // the characters it reads is a line end or the end.
    const wchar_t* cur = p.m_pCurrent;
    const auto plain = [&p](wchar_t c) { return c != 0 && c != p.m_chCR && c != p.m_chLF; };
    if (p.m_pState->m_nPastEnd != 0 || cur[0] != p.m_chTagOpen || !plain(cur[0]) ||
        cur[1] != p.m_chMarkup || !plain(cur[1]) || cur[1] == p.m_chInstruction ||
        cur[1] == p.m_chTagEnd || !plain(cur[2])) {
        return 0;
    }
    int length = 2;
    int type = TT_MARKUP_START;
    if (cur[2] == p.m_chDash) {
        if (!plain(cur[3])) {
            return 0;
        }
        if (cur[3] == p.m_chDash) {
            length = 4;
            type = TT_COMMENT_START;
        }
    }
    Skip(p, length);
    token.SetType(type);
    return 1;
}

// Kept out of GetToken, so that its quick path saves no registers.
[[gnu::noinline]] int COXParserReader::SkipSpaceAndReadToken(COXParser& p, COXToken& token,
                                                             int report) {
    // Runs of white space and line ends, as between the lines of a document.
    if (!SkipSpace(p)) {
        return 0;
    }
    return QuickToken(p, p.m_pCurrent, token) || ClassifyMarkupStart(p, token) ||
           ClassifyPlain(p, token) || ReadToken(p, token, report);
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
