/// \file
/// COXParser: reads a lenient XML dialect into a document tree under its root element, reports
/// what it finds wrong with code, message, line and column, and writes a tree back to a file.
/// Every reading and writing step is a virtual operation that a derived parser may replace.
#pragma once

#include "../platform/KxExport.h"
#include "OXHashTable.h"
#include "OXMarkupTypes.h"
#include "OXParserElement.h"
#include "OXParserObject.h"
#include "OXQuickString.h"
#include "OXToken.h"

/// One built-in entity: its name and its value text.
struct ParserEntity {
    const wchar_t* name;
    const wchar_t* value;
};

/// Receives every parse error: its code, the message, the line and column of the read position
/// and the data given to SetErrorRptFunction. The result is not used by the parser.
typedef int (*OXErrorRptFunction)(int code, const wchar_t* message, int line, int column,
                                  unsigned long data);

class COXParserState;
class COXParserReader;

class KXBASE_API COXParser {
public:
    /// An empty tree and the five built-in entities gt, lt, amp, apos and quot.
    COXParser();
    virtual ~COXParser();

    COXParser(const COXParser&) = delete;
    COXParser& operator=(const COXParser&) = delete;

    /// Destroys the tree under the root and detaches the text; entities, callback and flags stay.
    virtual void Clear();
    /// A short description of an error code; "Unknown Error" for a code the parser does not use.
    /// Code 120, "Document is empty", is never reported by the parser: a text with nothing but
    /// white space in it parses into an empty tree with result 1, as it always has. The code is
    /// for callers that hold an empty document to be a problem (kxmarkup reports it as a
    /// warning), so that they all name it alike.
    virtual const wchar_t* TranslateErrorCode(int code);
    /// Puts the reader at the start of the text (line 1, column 1) and names the root "[Root]".
    virtual int Initialize();
    /// Runs after every parse; the base version does nothing and returns 1.
    virtual int Cleanup();

    /// Readers for what follows "<?", "<!" and "<!--", and for a text run starting at the read
    /// position. Each returns a new object whose parent is set but which is not yet a child of
    /// parent, or null when the text ends too early or the object cannot be created.
    virtual COXParserObject* ParseProcessingInstruction(COXParserElement* parent);
    virtual COXParserObject* ParseMarkup(COXParserElement* parent);
    virtual COXParserObject* ParseComment(COXParserElement* parent);
    virtual COXParserObject* ParseText(COXParserElement* parent);
    /// Reads a start tag after its "<": a new element with its attributes (not yet a child of
    /// parent), isEmpty 1 when it ended with "/>"; null on error.
    virtual COXParserElement* ParseStartTag(COXParserElement* parent, int& isEmpty);

    /// Leniency hooks, all answering 0 in the base version. IsEndTagMissing: does the element
    /// elementName end here without its end tag? tagName is the start tag (atEndTag 0) or end tag
    /// (atEndTag 1) just read, or null at the end of the text.
    virtual int IsEndTagMissing(const wchar_t* elementName, const wchar_t* tagName, int atEndTag);
    /// Is the start tag just read (element, isEmpty 1 for "/>") to be dropped?
    virtual int IgnoreStartTag(COXParserElement* element, int isEmpty);
    /// Is the end tag just read to be dropped?
    virtual int IgnoreEndTag(const wchar_t* tagName);
    /// Attaches a finished object (null: nothing) to its parent.
    virtual void AddObjectToElement(COXParserElement* parent, COXParserObject* object);

    /// Reads the attributes of a start tag into element, leaving the token that ended them in
    /// m_Token. 1 on success.
    virtual int ParseAttributes(COXParserElement* element);
    /// Reads the content of element up to and including its end tag (no end tag at depth 0, the
    /// root level). 1 on success.
    virtual int ParseElement(COXParserElement* element, int depth);
    /// Reads an end tag after its "</" into name. 1 on success.
    virtual int ParseEndTag(COXParserElement* element, COXQuickString& name);
    /// The value of the reference between '&' and ';': an entity's value or the character of a
    /// character reference (valid until the next call on this thread); null when unresolvable.
    virtual const wchar_t* GetLiteralString(const wchar_t* entity);

    /// The entity reference that encodes ch ("&amp;" for '&'), or ch itself, in a buffer of the
    /// calling thread valid until its next call.
    virtual wchar_t* GetCharEntity(wchar_t ch);
    /// text with every character encoded by GetCharEntity.
    virtual COXQuickString EncodeText(const wchar_t* text) const;
    /// Writers of one object each to an open file (the handle of CreateFileW), depth indent
    /// units in; 1 on success, 0 when a write failed or there is nothing to write (an object of
    /// another type, a text of white space only). Elements, comments, CDATA, markup and
    /// processing instructions take one line each (an element also its children and its end
    /// tag); texts are entity-encoded (OBJ_RAWTEXT: not) and wrapped below m_nLineWidth
    /// characters. Lines end with CR LF. Names and values are written unencoded: a string value
    /// goes between double quotes, or between single quotes when it holds a double quote and no
    /// single quote; a value holding both kinds is written between double quotes as it is and
    /// does not read back the same.
    virtual int WriteAttributes(void* file, COXParserElement* element);
    virtual int WriteCData(void* file, COXParserObject* object, int depth);
    virtual int WriteComment(void* file, COXParserObject* object, int depth);
    virtual int WriteElement(void* file, COXParserElement* element, int depth);
    virtual int WriteMarkup(void* file, COXParserObject* object, int depth);
    virtual int WriteProcessingInstruction(void* file, COXParserObject* object, int depth);
    virtual int WriteText(void* file, COXParserObject* object, int depth);
    virtual int WriteObject(void* file, COXParserObject* object, int depth);

protected:
    /// Receives every error when no callback is installed; the base version returns 0.
    virtual int DefErrorHandler(unsigned int code, const wchar_t* message, int line, int column,
                                unsigned long data);

public:
    /// Parses text, which the caller keeps unchanged until the parse returns, into the tree
    /// under Root(). 1 when the whole text was read without an error that stops the parse; a
    /// null text gives 0 and keeps the previous tree.
    int Parse(wchar_t* text);
    /// Parses a private copy of text, kept until the next Parse_C or Parse of another text.
    int Parse_C(const wchar_t* text);
    /// Writes the children of the root to a file (created, or replaced), as narrow text in the
    /// narrow code page (UTF-8 by default). 0 when the root has no children (no file is touched),
    /// when the file cannot be created, or when a write or the close failed (a full disk);
    /// otherwise 1, also when some objects had nothing to write.
    int WriteFile(const wchar_t* fileName);
    /// Reads fileName (drive letters mapped), decodes it by its byte-order mark (UTF-8, UTF-16 LE
    /// or BE) or else from the narrow code page, and parses it as Parse_C does; invalid bytes and
    /// NUL characters become U+FFFD. A file that cannot be read gives 0 and error 101 naming it
    /// (and, in parentheses, the host file a drive path was mapped to), at line 0 and column 0,
    /// and the previous tree stays.
    int ParseFile(const wchar_t* fileName);

    /// The root element, the same for the parser's lifetime.
    COXParserElement* Root() { return &m_Root; }
    /// 1 when the root has neither children nor attributes.
    int IsEmpty() const;
    /// A flag for callers and derived parsers; the parser's own matching never reads it.
    int CaseSensitive() const { return m_bCaseSensitive; }
    void SetCaseSensitive(int caseSensitive) { m_bCaseSensitive = caseSensitive; }

    /// Sends every error to callback with data (null callback: to DefErrorHandler).
    void SetErrorRptFunction(OXErrorRptFunction callback, unsigned long data);

    /// Elements nested deeper than this many levels fail the parse with code 103 (default 1000,
    /// at least 1).
    void SetMaxNestingDepth(int levels);
    int GetMaxNestingDepth() const;

protected:
    // ---- character reader and tokenizer
    // Reads count characters (a CR LF pair or a lone CR arrives as one line feed) and returns
    // the last; at the end of the text the end character m_chEOB, reported when report is set.
    wchar_t GetNextChar(int count, int report);
    /// Steps back over the last count characters read.
    void UngetChar(int count);
    /// Skips white space; 1 when a character other than white space follows, 0 at the end.
    int RemoveWhiteSpace();
    void SaveBufferPos(SAVEPOS& pos) {
        pos.pCurrent = m_pCurrent;
        pos.nLine = m_nLine;
        pos.nColumn = m_nColumn;
    }
    void RestoreBufferPos(SAVEPOS& pos);
    /// Reads a name (letters, digits, ':', '_', '-'), leaving the character after it unread.
    int GetNameToken(COXQuickString& name);
    /// Reads an optionally signed decimal integer, clamped to the 32-bit range.
    int GetNumberToken(int& value);
    /// Reads the rest of a quoted string whose opening quote has been read.
    int GetStringToken(COXQuickString& text, wchar_t quote);
    /// Skips white space and classifies the next token into token; 0 when there is none.
    int GetToken(COXToken& token, int report);

    // ---- errors and entities
    // Formats a message (at most 511 characters) and hands it to the callback or to
    // DefErrorHandler with the current line and column; returns the receiver's result.
    int ReportError(unsigned int code, const wchar_t* format, ...);
    /// Appends value up to its first NUL or space.
    void InsertEntityValue(COXQuickString& text, const wchar_t* value);

    /// Writes depth indent units.
    int WriteTabs(void* file, int depth);

    wchar_t m_chTagOpen;
    wchar_t m_chTagClose;
    wchar_t m_chTagEnd;
    wchar_t m_chMarkup;
    wchar_t m_chInstruction;
    wchar_t m_chDash;
    wchar_t m_chCR;
    wchar_t m_chLF;
    wchar_t m_chEOB;
    wchar_t m_chEntity;
    const wchar_t* m_pszIndent;
    unsigned int m_nLineWidth;
    COXHashTable m_EntityTable;
    int m_bCaseSensitive;
    int m_bStopOnEndTagMismatch;
    COXParserElement m_Root;
    COXToken m_Token;
    const wchar_t* m_pBuffer;
    const wchar_t* m_pCurrent;
    int m_nLine;
    int m_nColumn;
    OXErrorRptFunction m_pfnErrorRpt;
    unsigned long m_dwErrorRptData;

    static const ParserEntity m_Entity[];

private:
    friend class COXParserReader;
    COXParserState* m_pState;  ///< scratch buffers, character classes, owned copies
};
