/// \file
/// COXToken, the type of the token the markup tokenizer read last, and SAVEPOS, a saved state of
/// the parser's character reader.
#pragma once

#include "../platform/KxExport.h"

/// Token types, as COXToken::GetType returns them.
constexpr int TT_NONE = -1;            ///< no token
constexpr int TT_START_TAG = 0;        ///< '<' and a character that starts a tag name
constexpr int TT_END_TAG = 1;          ///< "</"
constexpr int TT_PI_START = 2;         ///< "<?"
constexpr int TT_TAG_CLOSE = 4;        ///< '>'
constexpr int TT_EMPTY_TAG_CLOSE = 5;  ///< "/>"
constexpr int TT_COMMENT_START = 6;    ///< "<!--"
constexpr int TT_MARKUP_START = 7;     ///< "<!" not followed by "--"
constexpr int TT_COMMENT_END = 8;      ///< "-->"
constexpr int TT_EQUALS = 9;           ///< '='
constexpr int TT_DOUBLE_QUOTE = 10;    ///< '"'
constexpr int TT_SINGLE_QUOTE = 11;    ///< '\''
constexpr int TT_TEXT = 12;            ///< anything else: a name, a number or text

/// The type of one token; the token's characters stay in the text being read.
class KXBASE_API COXToken {
public:
    COXToken() { Clear(); }
    COXToken(const COXToken& other) : m_nType(other.m_nType) {}
    ~COXToken() { Clear(); }

    /// Makes the type TT_NONE.
    void Clear() { m_nType = TT_NONE; }
    int GetType() const { return m_nType; }
    void SetType(int type) { m_nType = type; }
    COXToken& operator=(const COXToken& other) {
        m_nType = other.m_nType;
        return *this;
    }

protected:
    int m_nType;
};

/// A state of the character reader: read position, line and column.
struct SAVEPOS {
    const wchar_t* pCurrent;
    int nLine;
    int nColumn;
};
