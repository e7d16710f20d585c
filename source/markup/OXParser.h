/// \file
/// COXParser: reads a lenient XML dialect into a document tree under its root element, reports
/// what it finds wrong with code, message, line and column, and writes a tree back to a file.
/// Every reading and writing step is a virtual operation that a derived parser may replace.
#pragma once

#include <cstddef>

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
    /// Codes 111 "Delimiters that cannot be told apart", 112 "Tree too deep to write" and 113
    /// "Text too long for a node" report what a parse or a write cannot do (see Parse, WriteFile).
    /// Standard XML mode (SetStandardXml) adds:
    /// - 130 "Entity expansion limit exceeded": a reference nests more than 32 entities deep,
    ///   refers to itself, or references have inserted more than 4,194,304 characters in one
    ///   parse ("billion laughs"); the parse fails.
    /// - 131 "Entity not declared in the document": a reference to an entity that a DTD outside
    ///   the document (an external subset, a parameter entity) may declare; reported once a
    ///   name, the reference stays as it stands and the parse goes on.
    /// - 132 "Parameter entity not read": a parameter entity declared or referenced in the
    ///   internal subset; reported once a name; the parse goes on.
    /// - 133 "External entity not read": a general entity declared with SYSTEM or PUBLIC;
    ///   reported once a name, references stay as they stand; the parse goes on.
    /// - 134 "Entity holds markup": a referenced entity whose text holds `<` (elements are not
    ///   read from entity text); the parse fails.
    /// - 135 "Malformed entity declaration": an ENTITY declaration without name or closing
    ///   quote; it is skipped and the parse goes on.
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
    /// calling thread valid until its next call. The table is read once per change (SetEntry,
    /// RemoveEntry, Clear): a value changed in place, or through FindEntry's entry, is not seen.
    virtual wchar_t* GetCharEntity(wchar_t ch);
    /// text with every character encoded by GetCharEntity: in time linear in the text's length
    /// whatever the entity table holds; a derived parser's GetCharEntity is called for each
    /// character.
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
    /// null text gives 0 and keeps the previous tree. Failures the reader cannot recover from are
    /// reported before the 0: 103 exhausted memory; 111 a step that reads nothing, for a derived
    /// parser's delimiters that share a character ("Nothing can be read at '<c>': delimiters that
    /// cannot be told apart."), or a delimiter that is NUL, refused whole at line 0 and column 0
    /// with the previous tree kept ("A delimiter is the character that ends the text."); 113 a text
    /// of 2^31 - 1 characters or more, refused whole at line 0 and column 0, the previous tree kept
    /// ("The text is longer than the N characters a parse can read."), or a text for one node of
    /// 2^32 - 1 characters or more ("A text of N characters is longer than a node holds (M).").
    int Parse(wchar_t* text);
    /// Parses a private copy of text, kept until the next Parse_C or Parse of another text.
    int Parse_C(const wchar_t* text);
    /// Parses UTF-8 text: the length bytes at text, or those before the first NUL among them
    /// (a NUL ends the text, as it ends a text that KX_A2W widens). Result, tree and errors
    /// (codes, messages, lines, columns counted in characters) are exactly those of Parse on
    /// the bytes decoded as KX_A2W decodes UTF-8: each ill-formed sequence becomes one U+FFFD,
    /// whatever the narrow code page. A null text gives 0 and keeps the previous tree, as for
    /// Parse. When it returns, the parser keeps no pointer into text or into a copy of it.
    /// The bytes are widened into a copy, freed before it returns, that Parse reads: a derived
    /// parser's reading steps find the text through GetNextChar and m_pCurrent as always.
    int ParseUtf8(const char* text, size_t length);
    /// Writes the children of the root to a file (created, or replaced), as narrow text in the
    /// narrow code page (UTF-8 by default). 0 when the root has no children (no file is touched),
    /// when the file cannot be created, or when a write or the close failed (a full disk or
    /// exhausted memory); otherwise 1, also when some objects had nothing to write. A parser of
    /// this class writes a tree of any depth; in a derived parser, whose write operations nest as
    /// calls, an element too deep for the thread's stack stops the write with 0 and error 112
    /// ("Element '<name>' at level N is nested too deeply for the stack to write.", at line 0
    /// and column 0).
    int WriteFile(const wchar_t* fileName);
    /// Writes the children of the root to an open file (a handle of CreateFileW) as WriteFile
    /// does in standard XML mode, whatever the mode. 0, with nothing written, when the root has
    /// no children or the tree cannot be written as standard XML (see SetStandardXml); 0 also
    /// when a write failed; otherwise 1.
    int WriteStandardXml(void* file);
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

    /// Shared texts, off by default (1 on, 0 off; kept across parses): the nodes a parse makes
    /// with a short name, value or text (up to 32 characters, without white space at either
    /// end) that it met shortly before hold one copy of it between them instead of one each,
    /// which makes trees of like rows up to a quarter smaller and their parse slower (some tens
    /// of instructions more per short text). What the model reads and writes stays the same: a
    /// node's text changes only through its own setters, never through another node's.
    /// GetShareTexts gives 0 after SetShareTexts(1) when memory for it was exhausted.
    void SetShareTexts(int share);
    int GetShareTexts() const;

    /// Standard XML mode, off by default (1 on, 0 off; kept across parses; no data member of
    /// its own, so the class keeps its size). The default mode reads and writes the lenient
    /// dialect described above, unchanged. In standard mode the same classes read and write
    /// XML 1.0 as other XML tools (xmllint, pugixml) do.
    ///
    /// Reading:
    /// - Names follow XML's NameStartChar and NameChar (`a.b`, a middle dot, combining marks); a
    ///   name that starts with a digit, `-` or `.` gives 105. End tags match case-sensitively.
    /// - Attribute values must be quoted and follow `=`. They are decoded: the five predefined
    ///   entities (exact case), character references and the document's declared entities; a
    ///   tab, line feed, carriage return or CR LF pair written as such becomes one space (XML's
    ///   attribute-value normalisation for CDATA attributes), a character reference to one
    ///   stays that character. Every attribute read is a string attribute.
    /// - Text inside the document element is kept as it stands: runs are not trimmed, white
    ///   space only runs between tags are text objects (as pugixml's parse_ws_pcdata and
    ///   libxml2 keep them), and a run may start with `>`. References are resolved as in
    ///   attribute values, without the normalisation. White space outside the document element
    ///   is dropped (should a derived parser close the document element without its end tag,
    ///   white space after it up to the next construct is read as text).
    /// - A DOCTYPE is read whole: its markup object's text is "DOCTYPE" and everything up to the
    ///   closing `>`, internal subset included (quotes, comments and processing instructions in
    ///   it may hold `>` and `]`). The general entities of the internal subset
    ///   (`<!ENTITY name 'value'>`) are known to the rest of that document only: the first
    ///   declaration of a name binds, character references in a value are expanded when it is
    ///   declared, entity references when it is used, at most 32 deep and 4,194,304 inserted
    ///   characters a parse. Parameter and external entities are not read (codes 131 to 133);
    ///   a name the document does not declare is asked of GetLiteralString, which a derived
    ///   parser may override (the base version knows no names in this mode). The parser's
    ///   entity table is neither read nor changed.
    /// - Line ends arrive as line feeds, as in the default mode.
    /// - Kept lenient: `<` in an attribute value, an attribute name given twice, and a
    ///   processing instruction or comment that XML forbids are read without an error.
    /// - ParseFile decodes a file without byte-order mark by the encoding its XML declaration
    ///   (`<?xml version="1.0" encoding="..."?>`) names, UTF-8 without one, not by the narrow
    ///   code page.
    ///
    /// Writing: WriteFile writes XML 1.0 without adding white space anywhere, so that what was
    /// read reads back to the same tree: the children of the root with a line feed after each
    /// top-level node; elements as `<name attributes>children</name>` or `<name attributes/>`;
    /// every attribute value, integer or string, between double quotes with `&`, `<`, the
    /// double quote, tab, line feed and carriage return as references; texts with `&`, `<`, `>`
    /// and carriage return as references (OBJ_RAWTEXT unchanged); CDATA, comments, processing
    /// instructions and markup (a DOCTYPE with its internal subset) as they stand.
    /// The declaration is kept as it is and the bytes follow it: the file is written in the
    /// encoding that a leading XML declaration of the tree names (an XML encoding name that
    /// iconv knows; UTF-16 is written little-endian after a byte-order mark; any other must
    /// write ASCII as ASCII), else in UTF-8, whatever the narrow code page. A character of a
    /// text or attribute value that the encoding cannot hold is written as a character
    /// reference (`&#xE9;`).
    /// WriteFile returns 0 without touching the file when the tree cannot be written as XML
    /// that reads back the same: no or several elements at the top level, text other than white
    /// space at the top level, a name that is not an XML name, two attributes of one element
    /// with one name, a character that XML cannot carry (controls other than tab, line feed and
    /// carriage return, U+FFFE, U+FFFF, surrogates), a character the encoding cannot hold
    /// outside a text or attribute value, `--` in or `-` at the end of a comment, `]]>` in
    /// CDATA, `?>` in or a target that is not a name for a processing instruction, markup
    /// other than a DOCTYPE that holds `>`, a DOCTYPE with a `]` before any `[` (as the default
    /// mode leaves it), or an encoding it cannot write. A tree that writes reads back the same,
    /// except that neighbouring texts read back as one text and an empty text is not read back.
    /// The virtual write operations are not called in standard mode.
    void SetStandardXml(int standard);
    int IsStandardXml() const;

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
