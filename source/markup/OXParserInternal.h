// The parser's private state and the character-level helpers its sources share: table-driven
// character classes, a reader that advances over whole runs while counting lines and columns
// exactly as GetNextChar would, and the scratch buffers that texts are collected in.
#pragma once

#include <cwchar>
#include <memory>
#include <string>
#include <unordered_map>

#include "../platform/KxSystemInternal.h"
#include "OXParser.h"

// Per-parser state that the public header does not show.
class COXParserState {
public:
    enum : unsigned char {
        kSpace = 1,       // white space
        kName = 2,        // may continue a name
        kTextStop = 4,    // ends a run of plain text: NUL, '<', '&', CR, LF
        kEntityStop = 8,  // ends an entity name: NUL, '<', ';', white space
    };

    bool IsSpace(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? (m_Ascii[u] & kSpace) != 0 : KxIsSpace(c);
    }
    bool IsNameChar(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? (m_Ascii[u] & kName) != 0 : (!KxIsSpace(c) && KxIsAlnum(c));
    }
    bool IsTextStop(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? (m_Ascii[u] & kTextStop) != 0
                       : m_bWideDelimiters &&
                             (c == m_TagOpen || c == m_Entity || c == m_CR || c == m_LF);
    }
    bool IsEntityStop(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? (m_Ascii[u] & kEntityStop) != 0
                       : KxIsSpace(c) || (m_bWideDelimiters && c == m_TagOpen);
    }

    // Rebuilds the classes from the delimiter characters in use.
    void SetDelimiters(wchar_t tagOpen, wchar_t entity, wchar_t cr, wchar_t lf);

    int m_nPastEnd = 0;      // reads at the end of the text that did not move
    int m_nMaxDepth = 1000;  // deepest element level accepted
    // Below this frame address the thread's stack has too little room left for one more
    // element level; null when the stack's extent is unknown.
    const char* m_pStackFloor = nullptr;
    std::wstring m_Text;  // text being collected by a reader
    std::wstring m_Name;  // name being collected (element, attribute, entity)
    std::wstring m_Declaration;
    std::unique_ptr<wchar_t[]> m_TextCopy;  // the text of the last Parse_C
    // Private copies of the values of entities declared in a DOCTYPE, by address.
    std::unordered_map<const wchar_t*, std::unique_ptr<wchar_t[]>> m_EntityValues;

private:
    unsigned char m_Ascii[128] = {};
    bool m_bWideDelimiters = false;
    wchar_t m_TagOpen = 0, m_Entity = 0, m_CR = 0, m_LF = 0;
};

// Character-level reading on a parser's members. All functions expect m_pCurrent not null.
class COXParserReader {
public:
    static COXParserState& State(COXParser& p) { return *p.m_pState; }
    static void Prepare(COXParser& p) {
        p.m_pState->SetDelimiters(p.m_chTagOpen, p.m_chEntity, p.m_chCR, p.m_chLF);
        p.m_pState->m_nPastEnd = 0;
    }

    // GetNextChar(1, report) on an attached text.
    static wchar_t Next(COXParser& p, int report) {
        const wchar_t* cur = p.m_pCurrent;
        wchar_t c = *cur;
        if (c == 0) {
            ++p.m_pState->m_nPastEnd;
        } else {
            ++cur;
            if (c == p.m_chCR) {
                c = p.m_chLF;
                if (*cur == p.m_chLF) {
                    ++cur;
                }
            }
            p.m_pCurrent = cur;
            ++p.m_nColumn;
            if (c == p.m_chLF) {
                ++p.m_nLine;
                p.m_nColumn = 0;
            }
        }
        if (c == p.m_chEOB) {
            if (report) {
                p.ReportError(102, L"Unexpected end of buffer.");
            }
            return p.m_chEOB;
        }
        return c;
    }

    // Moves the read position forward to 'to' as repeated reads would, appending the characters
    // delivered (line ends as single line feeds) to out when it is not null.
    static void Advance(COXParser& p, const wchar_t* to, std::wstring* out) {
        const wchar_t* cur = p.m_pCurrent;
        const wchar_t cr = p.m_chCR;
        const wchar_t lf = p.m_chLF;
        while (cur < to) {
            const wchar_t* run = cur;
            while (cur < to && *cur != cr && *cur != lf) {
                ++cur;
            }
            if (out) {
                out->append(run, static_cast<size_t>(cur - run));
            }
            p.m_nColumn += static_cast<int>(cur - run);
            if (cur == to) {
                break;
            }
            if (*cur++ == cr && *cur == lf) {
                ++cur;
            }
            if (out) {
                out->push_back(lf);
            }
            ++p.m_nLine;
            p.m_nColumn = 0;
        }
        p.m_pCurrent = cur;
    }

    // Steps over count characters that are known not to be line ends or the end.
    static void Skip(COXParser& p, int count) {
        p.m_pCurrent += count;
        p.m_nColumn += count;
    }

    static const wchar_t* EndOfText(const wchar_t* from) { return from + std::wcslen(from); }

    // Reads up to the first occurrence of the closing sequence of length 1 to 3 (first, second,
    // third), collecting what comes before it into out, and reads the sequence too. 0 when the
    // text ends first; the read position is then at the end.
    static int ReadUntil(COXParser& p, const wchar_t* sequence, int length, std::wstring& out);

    // GetToken's classification for the common tokens whose characters, read ahead and put
    // back, are neither line ends nor the end of the text: the read position moves straight to
    // where reading and stepping back would leave it. 0 (nothing moved) for every other case.
    static int ClassifyPlain(COXParser& p, COXToken& token);

    // Reads a name at the read position (the character after it stays unread) and gives its
    // place in the text. Reports and returns 0 for the end of the text or a character that
    // cannot follow a name.
    static int ScanName(COXParser& p, const wchar_t*& start, size_t& length);
    // Reads the rest of a quoted string into out, the closing quote included. Reports and
    // returns 0 (out empty) when the text ends first.
    static int ScanString(COXParser& p, wchar_t quote, std::wstring& out);

    // Section readers' steps (see their definitions).
    static wchar_t ReadToTagClose(COXParser& p, std::wstring& out);
    static wchar_t ScanInternalSubset(COXParser& p);
    static void RegisterEntity(COXParser& p, const std::wstring& declaration, const wchar_t* start);
    static int ReadReference(COXParser& p, std::wstring& text);
    // A new leaf object with a copy of text; null when the object or its copy cannot be made.
    static COXParserObject* NewObject(COXParserElement* parent, int type, const wchar_t* text);

    // Reports exhausted memory (code 103) and gives 0, the result of the parse it ends.
    static int OutOfMemory(COXParser& p);
};

// The length of an entity value as a reference inserts it: up to its first NUL or space.
inline size_t EntityValueLength(const wchar_t* value) {
    size_t length = 0;
    while (value[length] != 0 && value[length] != L' ') {
        ++length;
    }
    return length;
}
