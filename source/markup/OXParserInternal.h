// The parser's private state and the character-level helpers its sources share: table-driven
// character classes, a reader that advances over whole runs while counting lines and columns
// exactly as GetNextChar would, and the scratch buffers that texts are collected in.
#pragma once

#include <cassert>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "../platform/KxSystemInternal.h"
#include "OXNodeArenaInternal.h"
#include "OXParser.h"
#include "OXParserLimitsInternal.h"
#include "OXStandardXmlInternal.h"
#include "OXWideScanInternal.h"

class COXTextCollector;

// The lowest frame address of this thread at which one more level of nested reading or writing
// may still start: the stack's low end plus room for the calls below one level (readers, writers,
// error reports and the caller's callback). Null when the extent cannot be found.
const char* OXThreadStackFloor();

// Per-parser state that the public header does not show.
class COXParserState {
public:
    enum : unsigned char {
        kSpace = 1,        // white space
        kName = 2,         // may continue a name
        kTextStop = 4,     // ends a run of plain text: NUL, '<', '&', CR, LF
        kEntityStop = 8,   // ends an entity name: NUL, '<', ';', white space
        kPlainSpace = 16,  // white space that is not a line end
        kNameEnd = 32,     // may follow a name: white space, '>', '/', '='
        kLineIndent = 64,  // of '\n' alone: IndentsAfterLineFeed
        kNoTagName = 128,  // may not follow the tag open character in a start tag
    };

    bool IsSpace(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? (m_Tables.ascii[u] & kSpace) != 0 : KxIsSpace(c);
    }
    bool IsNameChar(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? (m_Tables.ascii[u] & kName) != 0 : (!KxIsSpace(c) && KxIsAlnum(c));
    }
    // The first position from name on where a name stops (IsNameChar).
    const wchar_t* FindNameEnd(const wchar_t* name) const {
        while (IsNameChar(*name)) {
            ++name;
        }
        return name;
    }
    bool IsTextStop(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? (m_Tables.ascii[u] & kTextStop) != 0
                       : m_Tables.wideDelimiters &&
                             (c == m_TagOpen || c == m_Entity || c == m_CR || c == m_LF);
    }
    // The first position from text on where a run of plain text stops (IsTextStop).
    const wchar_t* FindTextStop(const wchar_t* text) const {
        return OXFindFirstOf4(text, m_TagOpen, m_Entity, m_CR, m_LF);
    }
    bool IsEntityStop(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? (m_Tables.ascii[u] & kEntityStop) != 0
                       : KxIsSpace(c) || (m_Tables.wideDelimiters && c == m_TagOpen);
    }

    // An ASCII character that may follow a name; any other character is tested by the caller.
    bool IsAsciiNameEnd(unsigned int u) const { return (m_Tables.ascii[u] & kNameEnd) != 0; }
    // An ASCII character u that is white space.
    bool IsAsciiSpace(unsigned int u) const { return (m_Tables.ascii[u] & kSpace) != 0; }
    // '\n' ends a line, as a line end of its own, after which a space and a tab are white
    // space that ends no line: the usual indentation.
    bool IndentsAfterLineFeed() const { return (m_Tables.ascii[L'\n'] & kLineIndent) != 0; }
    bool IsPlainSpace(wchar_t c) const {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 && (m_Tables.ascii[u] & kPlainSpace) != 0;
    }
    // The token that an ASCII character u starts as far as the character alone tells: a text,
    // whose character stays for the reader of the text; the tag close character, '=' or a
    // quote, taking the character; the tag open or tag end character, which the next character
    // confirms or changes; TT_NONE for any other character, which needs the general reading.
    int SimpleToken(unsigned int u) const {
        assert(u < 128);
        return m_Tables.simpleToken[u];
    }
    // After the tag open character, an ASCII character u that starts a start tag's name: not
    // the end, a line end, or the instruction, tag end or markup character.
    bool StartsTagName(unsigned int u) const { return (m_Tables.ascii[u] & kNoTagName) == 0; }
    // The tag end character after the tag open character makes "</" whatever else is in use.
    bool HasPlainTagEnd() const { return m_Tables.plainTagEnd; }

    // The delimiter characters in use; they stay the same during a parse.
    struct Delimiters {
        wchar_t tagOpen, tagClose, tagEnd, dash, entity, cr, lf, instruction, markup;
    };
    // Rebuilds the classes from the delimiter characters in use.
    void SetDelimiters(const Delimiters& delimiters);

    int m_nPastEnd = 0;      // reads at the end of the text that did not move
    int m_nMaxDepth = 1000;  // deepest element level accepted
    // Below this frame address the thread's stack has too little room left for one more
    // element level; null when the stack's extent is unknown.
    const char* m_pStackFloor = nullptr;
    std::wstring m_Text;  // text being collected by a reader
    std::wstring m_Name;  // name being collected (element, attribute, entity)
    std::wstring m_Declaration;
    // What a reference to each of the predefined names gt, lt, amp, apos and quot, in that
    // order, inserts by the entity table while its change stamp is stamp, when that is at most
    // one character: the character, 0 for nothing; -1 for a longer value or a name the table
    // lacks. A stamp of 0 holds nothing.
    struct PredefinedValues {
        unsigned long long stamp = 0;
        long characters[5] = {};
    };
    PredefinedValues m_Predefined;
    // The quick references resolved before, by their characters: while the predefined values
    // stay, a reference of the same characters inserts the same again. Sets of two slots, the
    // one stored last first; a slot whose key is 0 holds nothing (every key holds the ';' that
    // ends its reference).
    struct ReferenceMemo {
        struct Slot {
            std::uint64_t key;        // the reference's characters after '&', ';' included
            std::uint32_t character;  // what it inserts,
            std::uint32_t inserted;   // if anything (1)
        };
        static constexpr unsigned kSetBits = 7;
        // The two slots that key may be in: the top bits of a multiplicative hash choose them.
        Slot* Set(std::uint64_t key) {
            return &slots[2 * ((key * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits))];
        }
        Slot slots[2u << kSetBits];
    };
    // Made with the first text that needs collecting (one holding a reference or a carriage
    // return): parsers that read only plain texts do not pay for it.
    std::unique_ptr<ReferenceMemo> m_ReferenceMemo;
    bool m_bCollectedText = false;  // the last text run read needed collecting
    COXQuickString m_EndTagName;    // the name of the end tag being read, its block reused
    // Where the end-tag name is read to while it fits, and the root's name: a small parse then
    // takes no block of the shared pool for either.
    static constexpr unsigned int kEndTagRoom = 24;
    wchar_t m_EndTagRoom[kEndTagRoom];
    wchar_t m_RootName[sizeof("[Root]")];
    std::unique_ptr<wchar_t[]> m_TextCopy;  // the text of the last Parse_C
    // The text the parse under way started on and its end (its first NUL), for the text readers
    // that read whole blocks up to the end: a read position from start to end lies in that text.
    // Null outside a parse.
    const wchar_t* m_pTextStart = nullptr;
    const wchar_t* m_pTextEnd = nullptr;
    // Private copies of the values of entities declared in a DOCTYPE, by address.
    std::unordered_map<const wchar_t*, std::unique_ptr<wchar_t[]>> m_EntityValues;
    COXNodeArena m_Nodes;  // the nodes, texts and lists of the tree a parse builds
    // Standard XML mode (SetStandardXml).
    bool Standard() const { return m_bStandard; }
    void SetStandard(bool standard) {
        m_bStandard = standard;
        m_bBaseStepsOutsideStandard = m_bBaseSteps && !standard;
    }
    // The parser is of the base class, so that its reading steps are the ones this library
    // defines; set as each parse starts (a derived parser may call its steps outside a parse).
    bool BaseSteps() const { return m_bBaseSteps; }
    void SetBaseSteps(bool base) {
        m_bBaseSteps = base;
        m_bBaseStepsOutsideStandard = base && !m_bStandard;
    }
    // BaseSteps outside standard mode, one flag for the element loop's tests.
    bool BaseStepsOutsideStandard() const { return m_bBaseStepsOutsideStandard; }
    // The entities of the document read in standard mode; made at the start of such a parse.
    std::unique_ptr<COXStandardEntities> m_Standard;

    // Standard mode inside the document element (true): white space starts a text run instead
    // of being skipped before a token; false puts the classes of the root level back.
    void UseXmlContentClasses(bool content);

private:
    bool m_bStandard = false;
    bool m_bBaseSteps = false;
    bool m_bBaseStepsOutsideStandard = false;

    void SetSimpleTokens(const Delimiters& delimiters);

    // The classes of the ASCII characters under one set of delimiters.
    struct Tables {
        unsigned char ascii[128];
        signed char simpleToken[128];
        bool wideDelimiters;  // a delimiter lies beyond ASCII
        bool plainTagEnd;     // the tag end character is neither a line end nor the instruction's
    };
    // Fills m_Tables from the delimiters.
    void BuildTables(const Delimiters& delimiters);

    Tables m_Tables = {};
    // The classes of space, tab, CR and LF in m_Tables while UseXmlContentClasses(true) holds.
    static constexpr unsigned int kContentSpaces = 4;
    struct CharClasses {
        unsigned char ascii;
        signed char token;
    };
    CharClasses m_RootClasses[kContentSpaces] = {};
    bool m_XmlContent = false;  // UseXmlContentClasses(true) holds
    Delimiters m_Applied = {};  // the delimiters m_Tables was built for
    wchar_t m_TagOpen = 0, m_Entity = 0, m_CR = 0, m_LF = 0;
};

// Fills the texts of the nodes the parser makes straight from a range of the text being read,
// whose length is already known: the public setters take terminated texts only and scan them
// again for their length.
class COXNodeTexts {
public:
    // Texts of nodes the parser makes share the node's block up to this many characters.
    static constexpr size_t kLargestRoom = 1 << 16;
    static constexpr size_t kLongestShared = COXNodeArena::kLongestSharedText;
    static COXQuickString& Text(COXParserObject& node) { return node.m_Text; }
    static COXQuickString& Value(COXAttribute& attribute) { return attribute.m_Value; }
    // Gives string, empty and without a buffer, the chars characters at room as its buffer,
    // which texts that fit are then kept in (Refill); room outlives the string's use of it.
    static void Lend(COXQuickString& string, wchar_t* room, unsigned int chars) {
        assert(string.m_Buffer == nullptr && chars != 0);
        room[0] = L'\0';
        string.m_Buffer = room;
        string.m_Reserved = chars | COXQuickString::kBorrowedBlock;
    }
    // Replaces the text of string by the length characters at text, which hold no NUL, as
    // SetString(text, length) does. 0 when the copy cannot be made.
    static int Assign(COXQuickString& string, const wchar_t* text, size_t length) {
        assert(std::wmemchr(text, L'\0', length) == nullptr);
        if (length == 0) {
            string.Empty();
            return 1;
        }
        // A length that no buffer can hold fails the copy.
        constexpr size_t kTooLong = UINT_MAX;
        return string.Assign(text,
                             static_cast<unsigned int>(length < kTooLong ? length : kTooLong));
    }
    // A new node made by T's default constructor, with room for texts of chars characters in
    // all (terminators included), which Borrow then places; storage is where the first goes. The
    // room lies in the arena of the parse, or else in the node's own block. Null when memory is
    // exhausted. The texts need no block of their own and go with the node; a text changed later
    // gets a block of its own as usual.
    template <class T>
    static T* NewNode(size_t chars, wchar_t*& storage) {
        // In a parse, the texts go to the arena's text memory, beside the blocks of the nodes.
        if (COXNodeArena* arena = COXNodeArena::Current()) {
            void* block = arena->Allocate(sizeof(T));
            T* node = block != nullptr ? ::new (block) T : nullptr;
            if (node != nullptr && arena->SharesTexts()) {
                storage = nullptr;  // Borrow places each text, or shares it
                return node;
            }
            storage = node != nullptr ? arena->AllocateText(chars) : nullptr;
            if (storage == nullptr) {
                delete node;
                return nullptr;
            }
            return node;
        }
        // Long texts gain nothing from sharing a block: they get one of their own.
        if (chars > kLargestRoom) {
            T* node = new (std::nothrow) T;
            storage = nullptr;
            return node;
        }
        void* block = COXParserObject::AllocateNode(sizeof(T), chars * sizeof(wchar_t));
        if (block == nullptr) {
            return nullptr;
        }
        storage = reinterpret_cast<wchar_t*>(static_cast<char*>(block) + sizeof(T) +
                                             sizeof(std::uint32_t));
        return ::new (block) T;
    }
    // The room a text of length characters takes in a node's block: none when it is empty,
    // as an empty text has no buffer.
    static size_t Room(size_t length) { return length == 0 ? 0 : length + 1; }
    // Makes string (empty, of a node made by NewNode) hold the length characters at text, which
    // hold no NUL, in the node's block at storage; storage moves past them. Without room in
    // the block (storage null) the text gets a block of its own: 0 when it cannot be had.
    [[gnu::always_inline]] static int Borrow(COXQuickString& string, wchar_t*& storage,
                                             const wchar_t* text, size_t length) {
        assert(std::wmemchr(text, L'\0', length) == nullptr);
        if (storage == nullptr) {
            return Place(string, text, length);
        }
        assert(string.m_Buffer == nullptr);
        if (length != 0) {
            OXCopyChars(storage, text, length);
            storage[length] = L'\0';
            Hold(string, storage, length, 0);
            storage += length + 1;
        }
        return 1;
    }
    // Makes string (empty) hold the length characters at text, which hold no NUL, for a node that
    // has no room for its texts: in the arena of the parse when it shares texts (a short text
    // it met shortly before takes the copy made then), else in a block of its own. 0 when the
    // memory is exhausted.
    [[gnu::noinline]] static int Place(COXQuickString& string, const wchar_t* text, size_t length) {
        COXNodeArena* arena = COXNodeArena::Current();
        if (arena != nullptr && arena->SharesTexts() && length - 1 < kLongestShared) {
            const size_t slot = COXNodeArena::TextSlot(text, length);
            if (const wchar_t* known = arena->KnownText(slot, text, length)) {
                // A text remembered was shareable when it was first met.
                Hold(string, const_cast<wchar_t*>(known), length, COXQuickString::kSharedBlock);
                return 1;
            }
        }
        return PlaceCopy(string, text, length);
    }
    // As Place, for a text that takes a copy.
    [[gnu::noinline]] static int PlaceCopy(COXQuickString& string, const wchar_t* text,
                                           size_t length) {
        COXNodeArena* arena = COXNodeArena::Current();
        if (arena == nullptr || !arena->SharesTexts() || length == 0) {
            return Assign(string, text, length);
        }
        wchar_t* buffer = arena->AllocateText(length + 1);
        if (buffer == nullptr) {
            return 0;
        }
        OXCopyChars(buffer, text, length);
        buffer[length] = L'\0';
        // Only a text that trimming leaves as it is is shared: it is never written to.
        const bool shareable =
            length <= kLongestShared && !KxIsSpace(text[0]) && !KxIsSpace(text[length - 1]);
        if (shareable) {
            arena->RememberText(COXNodeArena::TextSlot(text, length), buffer, length);
        }
        Hold(string, buffer, length, shareable ? COXQuickString::kSharedBlock : 0);
        return 1;
    }
    // Makes string (empty) hold the length characters at buffer, which outlive it.
    static void Hold(COXQuickString& string, wchar_t* buffer, size_t length, unsigned int shared) {
        const unsigned int characters = static_cast<unsigned int>(length) + 1;
        string.m_Buffer = buffer;
        string.m_Reserved = characters | COXQuickString::kBorrowedBlock | shared;
        string.m_Capacity = characters;
        string.m_Length = characters - 1;
    }
    // Empties string as Empty does, but keeps its block for Refill.
    static void Clear(COXQuickString& string) {
        if (string.m_Buffer != nullptr) {
            string.m_Buffer[0] = L'\0';
        }
        string.m_Capacity = 0;
        string.m_Length = 0;
        string.m_GrowBy = COXQuickString::kDefaultGrowBy;
    }
    // As Assign, but in the block string already has when it is large enough: for a string that
    // the parser fills again and again from the text it reads (never from the string itself).
    static int Refill(COXQuickString& string, const wchar_t* text, size_t length) {
        if (string.m_Buffer == nullptr || length == 0 ||
            length >= (string.m_Reserved & ~COXQuickString::kSharedBorrowed) ||
            (string.m_Reserved & COXQuickString::kSharedBlock) != 0) {
            return Assign(string, text, length);
        }
        assert(std::wmemchr(text, L'\0', length) == nullptr);
        OXCopyChars(string.m_Buffer, text, length);
        string.m_Buffer[length] = L'\0';
        string.m_Capacity = static_cast<unsigned int>(length) + 1;
        string.m_Length = static_cast<unsigned int>(length);
        string.m_GrowBy = COXQuickString::kDefaultGrowBy;
        return 1;
    }
    // 1 when name, which holds no NUL, has exactly the characters of other: the common case of
    // an end tag and its element, which IsEqual then also finds equal.
    static bool SameText(const COXQuickString& name, const COXQuickString& other) {
        return name.m_Length != 0 && name.m_Length == other.m_Length &&
               Leads(other, name.m_Buffer) != 0;
    }
    // The length of name when text starts with all its characters, else 0 (also for an empty
    // name). Reads text only up to its first character that differs, so never past its end.
    static unsigned int Leads(const COXQuickString& name, const wchar_t* text) {
        const unsigned int length = name.m_Length;
        for (unsigned int i = 0; i < length; ++i) {
            if (name.m_Buffer[i] != text[i]) {
                return 0;
            }
        }
        return length;
    }
    // Makes attribute a string attribute holding the length characters at value, as
    // SetValue(const wchar_t*) does with a terminated text. 0 when the copy cannot be made.
    static int SetStringValue(COXAttribute& attribute, const wchar_t* value, size_t length) {
        const int done = Assign(attribute.m_Value, value, length);
        attribute.SetAttributeType(ATTR_STRING);
        return done;
    }
};

// Character-level reading on a parser's members. All functions expect m_pCurrent not null.
class COXParserReader {
public:
    // The result of each reader that tries one form of what follows: read, not this form (nothing
    // read, another reader takes it), or failed (reported). A quick reading of a common form
    // fails only when memory is exhausted: what it does not read, a general one does. A result
    // may not be dropped, so that no caller loses a failure.
    enum class [[nodiscard]] ReadResult{kDone, kNotThisForm, kFailed};
    // The int result (1 done, 0 failed) of a step whose reading ended with read.
    static int IntResult(ReadResult read) { return read == ReadResult::kDone ? 1 : 0; }

    // What a step could not make when memory ran out, which the report names: the parse as a
    // whole, a copy of the text to parse (of count characters, or count bytes of UTF-8), an
    // element, an attribute of element, or an object with a text of count characters.
    struct Unmade {
        enum Kind { kParse, kTextCopy, kUtf8Copy, kElement, kAttribute, kObject };
        Kind kind;
        // Two words, passed in registers.
        union {
            COXParserElement* element;
            unsigned long long count;
        };
        static Unmade Parse() { return Counted(kParse, 0); }
        static Unmade TextCopy(size_t characters) { return Counted(kTextCopy, characters); }
        static Unmade Utf8Copy(size_t bytes) { return Counted(kUtf8Copy, bytes); }
        static Unmade Element() { return Counted(kElement, 0); }
        static Unmade Attribute(COXParserElement* of) { return {kAttribute, {of}}; }
        static Unmade Object(size_t length) { return Counted(kObject, length); }
        static Unmade Counted(Kind kind, unsigned long long count) {
            Unmade what{kind, {nullptr}};
            what.count = count;
            return what;
        }
    };
    // The one report of exhausted memory (code 103), naming what could not be made. Gives
    // kFailed, the result of the step that it ends.
    [[gnu::cold, gnu::noinline]] static ReadResult Exhausted(COXParser& p, Unmade what);
    // A node of type T made for a reading step, with the length characters at text, which
    // hold no NUL, as its text in its own block (NewNode, Borrow). The caller owns the node.
    // Null, reported as what, when memory is exhausted.
    template <class T>
    [[gnu::always_inline]] static T* MakeNode(COXParser& p, Unmade what, const wchar_t* text,
                                              size_t length);
    static COXParserState& State(COXParser& p) { return *p.m_pState; }
    // Notes for the parse about to start whether the parser is of the base class.
    static void NoteParserClass(COXParser& p) {
        p.m_pState->SetBaseSteps(typeid(p) == typeid(COXParser));
    }
    static void Prepare(COXParser& p) {
        p.m_pState->SetDelimiters({p.m_chTagOpen, p.m_chTagClose, p.m_chTagEnd, p.m_chDash,
                                   p.m_chEntity, p.m_chCR, p.m_chLF, p.m_chInstruction,
                                   p.m_chMarkup});
        Cursor::ForgetPastEnd(p);
    }

    // The read position of a parse: the only code that moves m_pCurrent, m_nLine, m_nColumn
    // and the count of reads past the end. Its steps keep the line and column as reading one
    // character at a time with GetNextChar would: a line end (CR, LF or CR LF, delivered as one
    // line feed) starts the next line at column 0, any other character adds one column, and a
    // read at the end does not move but is counted, so that stepping back undoes it first.
    class Cursor {
    public:
        // A plain run: reads count characters, none of them a line end or the end.
        [[gnu::always_inline]] static void Run(COXParser& p, size_t count) {
            p.m_pCurrent += count;
            p.m_nColumn += static_cast<int>(count);
        }
        // A plain run from the read position up to end.
        [[gnu::always_inline]] static void RunTo(COXParser& p, const wchar_t* end) {
            Run(p, static_cast<size_t>(end - p.m_pCurrent));
        }
        // Reads up to end over lines line ends, the last of which ends just before lineStart: a
        // plain run when lines is 0. For readers that scan a run in locals and move once.
        [[gnu::always_inline]] static void RunOverLines(COXParser& p, const wchar_t* end, int lines,
                                                        const wchar_t* lineStart) {
            if (lines != 0) {
                p.m_nLine += lines;
                p.m_nColumn = 0;
            }
            p.m_nColumn += static_cast<int>(end - lineStart);
            p.m_pCurrent = end;
        }
        // The position where the line end c, read just before next, ends: a CR LF pair is one
        // line end.
        [[gnu::always_inline]] static const wchar_t* LineEndFrom(const COXParser& p, wchar_t c,
                                                                 const wchar_t* next) {
            return c == p.m_chCR && *next == p.m_chLF ? next + 1 : next;
        }
        // Reads the line end at the read position.
        [[gnu::always_inline]] static void LineEnd(COXParser& p) {
            const wchar_t* cur = p.m_pCurrent;
            p.m_pCurrent = LineEndFrom(p, *cur, cur + 1);
            ++p.m_nLine;
            p.m_nColumn = 0;
        }
        // count reads at the end of the text, which stay there.
        static void PastEnd(COXParser& p, int count = 1) { p.m_pState->m_nPastEnd += count; }
        static void ForgetPastEnd(COXParser& p) { p.m_pState->m_nPastEnd = 0; }
        // Reads one character (a line end as one line feed); at the end, 0, counted.
        [[gnu::always_inline]] static wchar_t Read(COXParser& p) {
            const wchar_t c = *p.m_pCurrent;
            if (c == 0) {
                PastEnd(p);
                return 0;
            }
            if (c == p.m_chCR || c == p.m_chLF) {
                LineEnd(p);
                return p.m_chLF;
            }
            Run(p, 1);
            return c;
        }
        // Reads the run of white space at the read position, line ends included: 1 when a
        // character other than white space follows, 0 (a read past the end) at the end.
        [[gnu::always_inline]] static int SpaceRun(COXParser& p) {
            const COXParserState& state = *p.m_pState;
            const wchar_t* cur = p.m_pCurrent;
            for (;;) {
                // Indentation: a run of spaces that are not line ends moves only the column.
                const wchar_t* run = cur;
                while (state.IsPlainSpace(*cur)) {
                    ++cur;
                }
                p.m_nColumn += static_cast<int>(cur - run);
                const wchar_t c = *cur;
                if (c == 0 || !state.IsSpace(c)) {
                    break;
                }
                ++cur;
                if (c == p.m_chCR || c == p.m_chLF) {
                    cur = LineEndFrom(p, c, cur);
                    ++p.m_nLine;
                    p.m_nColumn = 0;
                } else {
                    ++p.m_nColumn;
                }
            }
            p.m_pCurrent = cur;
            if (*cur == 0) {
                PastEnd(p);
                return 0;
            }
            return 1;
        }
        // Moves the read position forward to 'to' as repeated reads would, appending the
        // characters delivered (line ends as single line feeds) to out when it is not null.
        static void AdvanceTo(COXParser& p, const wchar_t* to, std::wstring* out) {
            const wchar_t cr = p.m_chCR;
            const wchar_t lf = p.m_chLF;
            while (p.m_pCurrent < to) {
                const wchar_t* run = p.m_pCurrent;
                const wchar_t* cur = run;
                while (cur < to && *cur != cr && *cur != lf) {
                    ++cur;
                }
                if (out) {
                    out->append(run, static_cast<size_t>(cur - run));
                }
                RunTo(p, cur);
                if (cur == to) {
                    break;
                }
                LineEnd(p);
                if (out) {
                    out->push_back(lf);
                }
            }
        }
        // Takes back one read: a read past the end first, else the character before the read
        // position (a CR LF pair as one). False, with nothing moved, at the start of the text
        // or without one.
        static bool StepBack(COXParser& p);
        // Puts the read position back where pos was saved; no read past the end stays.
        static void MoveTo(COXParser& p, const SAVEPOS& pos) {
            p.m_pCurrent = pos.pCurrent;
            p.m_nLine = pos.nLine;
            p.m_nColumn = pos.nColumn;
            ForgetPastEnd(p);
        }
        // Sets the line and column that errors report, the read position staying.
        static void SetLineAndColumn(COXParser& p, int line, int column) {
            p.m_nLine = line;
            p.m_nColumn = column;
        }
        // Starts reading the attached text at its first character: line 1, column 1.
        static void Start(COXParser& p) {
            p.m_pCurrent = p.m_pBuffer;
            SetLineAndColumn(p, 1, 1);
            ForgetPastEnd(p);
        }
        // Lets go of the text, which is about to go away: no text and no read position stay,
        // while the line and column keep what the last error reported.
        static void Detach(COXParser& p) {
            p.m_pBuffer = nullptr;
            p.m_pCurrent = nullptr;
            ForgetPastEnd(p);
        }
        // No text, no read position, line and column 0: as the parser is made.
        static void Reset(COXParser& p) {
            Detach(p);
            SetLineAndColumn(p, 0, 0);
        }
    };

    // GetNextChar(1, report) on an attached text.
    static wchar_t Next(COXParser& p, int report) {
        const wchar_t c = Cursor::Read(p);
        if (c == p.m_chEOB) {
            if (report) {
                p.ReportError(102, L"Unexpected end of buffer.");
            }
            return p.m_chEOB;
        }
        return c;
    }

    // RemoveWhiteSpace on an attached text: skips the run, counting lines and columns as
    // reading it would; 1 when a character other than white space follows, 0 at the end.
    [[gnu::always_inline]] static int SkipSpace(COXParser& p) {
        const wchar_t c = *p.m_pCurrent;
        if (c != 0 && !p.m_pState->IsSpace(c)) {
            return 1;  // the common case inside tags: nothing to skip
        }
        return Cursor::SpaceRun(p);
    }

    static const wchar_t* EndOfText(const wchar_t* from) { return from + std::wcslen(from); }

    // Moves the read position forward to end as Advance does and gives the characters that
    // reading delivers: the range itself, or, when it holds a carriage return, its copy with
    // the line ends folded in the scratch text.
    static void ReadRange(COXParser& p, const wchar_t* end, const wchar_t*& text, size_t& length);

    // Reads up to the first occurrence of the closing sequence of length 1 to 3 (first, second,
    // third), giving what comes before it as ReadRange does, and reads the sequence too. 0 when
    // the text ends first; the read position is then at the end.
    static int ReadUntil(COXParser& p, const wchar_t* sequence, int length, const wchar_t*& text,
                         size_t& textLength);

    // GetToken's general case, after the white space: reads the token's characters one at a
    // time, stepping back over those that do not belong to it.
    [[gnu::noinline]] static int ReadToken(COXParser& p, COXToken& token, int report);
    // A character that reading delivers as it stands: neither a line end nor the end.
    static bool IsPlain(const COXParser& p, wchar_t c) {
        return c != 0 && c != p.m_chCR && c != p.m_chLF;
    }
    // The simple token that a character beyond ASCII, which is not white space, starts under
    // the delimiters in use: the first of its delimiters in GetToken's order, else a text.
    static int WideToken(const COXParser& p, wchar_t c);
    // The token at a position as GetToken reads it, told from the characters there: its type
    // and the characters it takes (none for a text, whose first character stays for the reader
    // of the text). TT_NONE when only the general reading can decide: white space to skip, a
    // line end or the end among the characters looked at, a dash, or reads past the end.
    struct TokenAt {
        int type;
        int length;
    };
    // The class of the character at cur, the first step of Classify: the token it makes alone
    // (a text, the tag close character, '=', a quote: complete), the two-character tokens it
    // may start (the tag open or tag end character), or TT_NONE. An ASCII character is classed
    // by the table of simple tokens, any other by the delimiters, and only after the white
    // space is skipped (spaceSkipped), as one that is then not white space. Reads past the end
    // are the caller's to test.
    [[gnu::always_inline]] static int FirstClass(const COXParser& p, const wchar_t* cur,
                                                 bool spaceSkipped) {
        const unsigned int u = static_cast<unsigned int>(cur[0]);
        return u < 128        ? p.m_pState->SimpleToken(u)
               : spaceSkipped ? WideToken(p, cur[0])
                              : static_cast<int>(TT_NONE);
    }
    // The token at cur. With markupLeft, "<!" is given as TT_MARKUP_START whatever follows,
    // for a caller that leaves it to the general reading.
    [[gnu::always_inline]] static TokenAt Classify(const COXParser& p, const wchar_t* cur,
                                                   bool spaceSkipped, bool markupLeft = false) {
        int type = FirstClass(p, cur, spaceSkipped);
        if (type == TT_NONE || p.m_pState->m_nPastEnd != 0) {
            return {TT_NONE, 0};
        }
        int length = type != TT_TEXT ? 1 : 0;  // a text's first character stays unread
        // The usual tags: no delimiter, or only the tag end character, to test the character
        // after the tag open against.
        if (type == TT_START_TAG && static_cast<unsigned int>(cur[1]) < 128) {
            if (p.m_pState->StartsTagName(static_cast<unsigned int>(cur[1]))) {
                return {TT_START_TAG, 1};
            }
            if (cur[1] == p.m_chTagEnd && p.m_pState->HasPlainTagEnd()) {
                return {TT_END_TAG, 2};
            }
        }
        if (type == TT_START_TAG || type == TT_EMPTY_TAG_CLOSE) {
            // Two-character tokens, when their second character is no line end or the end.
            const wchar_t next = cur[1];
            if (!IsPlain(p, next)) {
                return {TT_NONE, 0};
            }
            if (type == TT_EMPTY_TAG_CLOSE) {
                if (next != p.m_chTagClose) {
                    return {TT_NONE, 0};
                }
                length = 2;
            } else if (next == p.m_chInstruction || next == p.m_chTagEnd) {
                type = next == p.m_chInstruction ? TT_PI_START : TT_END_TAG;
                length = 2;
            } else if (next == p.m_chMarkup) {
                return markupLeft ? TokenAt{TT_MARKUP_START, 2} : MarkupStart(p, cur);
            }
        }
        return {type, length};
    }
    // "<!" at cur, "<!--" when two dashes follow.
    [[gnu::noinline]] static TokenAt MarkupStart(const COXParser& p, const wchar_t* cur) {
        if (!IsPlain(p, cur[2])) {
            return {TT_NONE, 0};
        }
        if (cur[2] != p.m_chDash) {
            return {TT_MARKUP_START, 2};
        }
        if (!IsPlain(p, cur[3])) {
            return {TT_NONE, 0};
        }
        return cur[3] == p.m_chDash ? TokenAt{TT_COMMENT_START, 4} : TokenAt{TT_MARKUP_START, 2};
    }
    // Reads the token that Classify decided at cur (at most one plain space after the read
    // position): 1, or 0 with nothing read when it needs the general reading.
    [[gnu::always_inline]] static int TakeToken(COXParser& p, const wchar_t* cur, TokenAt at,
                                                COXToken& token) {
        if (at.type == TT_NONE) {
            return 0;
        }
        Cursor::RunTo(p, cur + at.length);
        token.SetType(at.type);
        return 1;
    }
    // What follows an "=" at cur, the usual start of an attribute's value, as FirstClass
    // classes it (TT_DOUBLE_QUOTE or TT_SINGLE_QUOTE for a quote); TT_NONE without the "=".
    // Reads past the end are the caller's to test.
    [[gnu::always_inline]] static int AfterEquals(const COXParser& p, const wchar_t* cur) {
        return FirstClass(p, cur, false) == TT_EQUALS ? FirstClass(p, cur + 1, false)
                                                      : static_cast<int>(TT_NONE);
    }
    static bool IsQuote(int type) { return type == TT_DOUBLE_QUOTE || type == TT_SINGLE_QUOTE; }
    // The two tokens after an attribute's name in their usual form, "=" and the opening quote
    // straight after it: reads both as GetToken would and leaves the quote's type in token.
    // Not this form, with nothing read, for any other.
    static ReadResult EqualsAndQuote(COXParser& p, COXToken& token) {
        const int quote = AfterEquals(p, p.m_pCurrent);
        if (!IsQuote(quote) || p.m_pState->m_nPastEnd != 0) {
            return ReadResult::kNotThisForm;
        }
        Cursor::Run(p, 2);
        token.SetType(quote);
        return ReadResult::kDone;
    }
    // The token of type expected when the character at the read position makes it alone: a
    // text's first character (left unread, as after "<" and "</") or the tag close character
    // (read, as after an end tag's name), as GetToken gives them. Not this form, with nothing
    // read, for any other character.
    static ReadResult TokenHere(COXParser& p, COXToken& token, int expected) {
        assert(expected == TT_TEXT || expected == TT_TAG_CLOSE);
        // Both are complete with their first character.
        if (p.m_pState->m_nPastEnd != 0 || FirstClass(p, p.m_pCurrent, false) != expected) {
            return ReadResult::kNotThisForm;
        }
        if (expected != TT_TEXT) {
            Cursor::Run(p, 1);
        }
        token.SetType(expected);
        return ReadResult::kDone;
    }
    // The tag close character straight after a start tag's name: read as the first token of
    // ParseAttributes, which then reads no attribute, would read it. False, with nothing read,
    // for any other character (a read past the end leaves the position at the terminator, which
    // closes nothing).
    [[gnu::always_inline]] static bool TagCloseHere(COXParser& p) {
        if (FirstClass(p, p.m_pCurrent, false) != TT_TAG_CLOSE) {
            return false;
        }
        Cursor::Run(p, 1);
        p.m_Token.SetType(TT_TAG_CLOSE);
        return true;
    }
    // GetToken from its start, for what its quick path leaves.
    static int SkipSpaceAndReadToken(COXParser& p, COXToken& token, int report);
    // SkipSpaceAndReadToken's body from cur, where lines line ends have been read, the last of
    // them ending just before lineStart.
    static int SpaceThenToken(COXParser& p, COXToken& token, int report, const wchar_t* cur,
                              int lines, const wchar_t* lineStart);
    // SkipSpaceAndReadToken's end at cur, the read position, which the white space before it
    // has moved to: the token there, a character of ASCII that is not white space.
    static int TokenAfterSpace(COXParser& p, COXToken& token, int report, const wchar_t* cur);
    // SkipSpaceAndReadToken for white space that starts with a line feed: mostly the
    // indentation of the next line, read without the general classes, long runs of spaces in
    // blocks. Out of line, so that its registers cost the other white space nothing.
    [[gnu::noinline]] static int LineFeedThenToken(COXParser& p, COXToken& token, int report);
    // SkipSpaceAndReadToken for what its quick path leaves: white space beyond ASCII, "<!",
    // and a token the table does not decide.
    [[gnu::noinline]] static int SkipSpaceAndReadTokenInFull(COXParser& p, COXToken& token,
                                                             int report);
    // GetToken, inline for the parser's own steps.
    [[gnu::always_inline]] static int Token(COXParser& p, COXToken& token, int report) {
        const wchar_t* cur = p.m_pCurrent;
        if (cur == nullptr) {
            return 0;
        }
        // Inside tags a token mostly follows one space or none and is told by its first
        // character: the read position moves straight to where reading would leave it.
        if (p.m_pState->IsPlainSpace(*cur)) {
            ++cur;
        }
        if (TakeToken(p, cur, Classify(p, cur, false), token)) {
            return 1;
        }
        // A character beyond ASCII, as a text after a tag starts, needs the general reading.
        return static_cast<unsigned int>(*cur) < 128
                   ? SkipSpaceAndReadToken(p, token, report)
                   : SkipSpaceAndReadTokenInFull(p, token, report);
    }

    // Reads a name at the read position (the character after it stays unread) and gives its
    // place in the text. Reports and returns 0 for the end of the text or a character that
    // cannot follow a name.
    [[gnu::always_inline]] static int ScanName(COXParser& p, const wchar_t*& start,
                                               size_t& length) {
        if (p.m_pCurrent == nullptr) {
            return NoNameText(p, start, length);
        }
        return TakeName(p, p.m_pState->FindNameEnd(p.m_pCurrent), true, start, length);
    }
    // The name scanners' common end: reads the name from the read position up to end, where
    // their rule for the name's characters stops it, and gives its place in the text; 1 when
    // the character at end may follow a name (white space, the tag close or tag end character,
    // '=') and the name is not empty, unless mayBeEmpty. Otherwise reports (BadNameEnd), 0.
    [[gnu::always_inline]] static int TakeName(COXParser& p, const wchar_t* end, bool mayBeEmpty,
                                               const wchar_t*& start, size_t& length) {
        const wchar_t c = *end;
        const unsigned int u = static_cast<unsigned int>(c);
        if ((mayBeEmpty || end != p.m_pCurrent) &&
            (u < 128 ? p.m_pState->IsAsciiNameEnd(u)
                     : c == p.m_chTagClose || c == p.m_chTagEnd || p.m_pState->IsSpace(c))) {
            ReadNameTo(p, end, start, length);
            return 1;
        }
        return BadNameEnd(p, end, start, length);
    }
    // Reads the name from the read position up to end and gives its place in the text.
    [[gnu::always_inline]] static void ReadNameTo(COXParser& p, const wchar_t* end,
                                                  const wchar_t*& start, size_t& length) {
        start = p.m_pCurrent;
        length = static_cast<size_t>(end - start);
        Cursor::Run(p, length);
    }
    // The name scanners' report when no text is attached (102); gives 0 and an empty name.
    static int NoNameText(COXParser& p, const wchar_t*& start, size_t& length);
    // TakeName for a name that ends where no name may: reads it, then reports 102 at the end of
    // the text, else 105 for the character there, which is read. Gives 0.
    static int BadNameEnd(COXParser& p, const wchar_t* end, const wchar_t*& start, size_t& length);
    // Reads the rest of a quoted string into out, the closing quote included. Reports and
    // returns 0 (out empty) when the text ends first.
    static int ScanString(COXParser& p, wchar_t quote, std::wstring& out);
    // ScanString for the common string that holds no line end: reads it with its closing quote
    // and gives its place in the text. Not this form, with nothing read, for any other string.
    static ReadResult ScanPlainString(COXParser& p, wchar_t quote, const wchar_t*& start,
                                      size_t& length);
    // ParseAttributes' reading of the usual attribute, a name followed straight by "=" and a
    // quoted value that holds no line end, made in one block with both its texts and added to
    // element. Fails only when memory is exhausted. The read position, line, column and token
    // end as the general reading leaves them.
    static ReadResult ReadPlainAttribute(COXParser& p, COXParserElement* element);
    // ParseAttributes' general reading of one attribute, at its name: name, "=", and a number
    // or a quoted value, added to element. Done, or failed (reported).
    static ReadResult ReadAttribute(COXParser& p, COXParserElement* element);
    // Reports an error in an attribute of element: 104 when no token follows its name or its
    // "=", 106 when one that does not belong there does. Gives kFailed, the attribute reader's
    // result.
    [[gnu::cold]] static ReadResult AttributeError(COXParser& p, unsigned int code,
                                                   COXParserElement* element,
                                                   COXAttribute* attribute);

    // The element loop's steps (OXParserElementGrammar.cpp): one for each kind of token read
    // in an element's content, each giving the loop what to do next: read on, end the element
    // (closed), or fail it (reported). An object read is left in object for the loop to attach.
    enum class ElementStep { kGoOn, kClosed, kFailed };
    static ElementStep ReadContent(COXParser& p, COXParserElement* element, int depth,
                                   SAVEPOS& saved, COXParserObject*& object);
    static ElementStep ReadChild(COXParser& p, COXParserElement* element, int depth, SAVEPOS& saved,
                                 COXParserObject*& object);
    static ElementStep ReadContentEndTag(COXParser& p, COXParserElement* element, int depth,
                                         SAVEPOS& saved);
    // A parser of the base class outside standard mode: its element loop may read the usual
    // forms of tags straight, as its own steps would read them, without calling them.
    static bool BaseSteps(const COXParser& p) { return p.m_pState->BaseStepsOutsideStandard(); }
    static bool QuickEndTag(COXParser& p, COXParserElement* element, int depth);
    static ElementStep ReadOtherToken(COXParser& p, COXParserElement* element, int depth,
                                      COXParserObject*& object);

    // Section readers' steps (see their definitions).
    static wchar_t ReadToTagClose(COXParser& p, std::wstring& out);
    static wchar_t ScanInternalSubset(COXParser& p);
    static void RegisterEntity(COXParser& p, const std::wstring& declaration, const wchar_t* start);
    static int ReadReference(COXParser& p, COXTextCollector& text);
    // For a parser of the base class, whose GetLiteralString looks names up in the entity table
    // as it stands: the values of the predefined names in the table now, with which a reference
    // to one of them or a character reference is resolved without a call. Null for a derived
    // parser, which is asked for every reference.
    static const COXParserState::PredefinedValues* QuickValues(COXParser& p);
    // Reads a text run up to the tag open character or the end, references resolved, and gives
    // its characters: a range of the text when it needed no change, else the scratch text. When
    // such a range was also copied into the room of the parse's arena (TextRoom), copied is
    // that copy, for NewObjectHolding; else null.
    static void ReadText(COXParser& p, const wchar_t*& text, size_t& length, wchar_t*& copied);
    // ReadText's general case: appends the rest of the run to text, a character at a time
    // where references are resolved and line ends folded.
    static void CollectText(COXParser& p, COXTextCollector& text);
    // CollectText for a parser of the base class on a processor with AVX2: plain characters
    // eight at a time, and a reference resolved before taken from memo. textEnd is the end of
    // the text being read (TextEnd).
    static void CollectQuickText(COXParser& p, COXTextCollector& text,
                                 const COXParserState::PredefinedValues& quick,
                                 COXParserState::ReferenceMemo& memo, const wchar_t* textEnd);
    // The end (the first NUL) of the text that the read position cur lies in, when it is the
    // text the parse started on; else null.
    static const wchar_t* TextEnd(const COXParser& p, const wchar_t* cur) {
        const COXParserState& state = *p.m_pState;
        return p.m_pBuffer == state.m_pTextStart && state.m_pTextStart <= cur &&
                       cur <= state.m_pTextEnd
                   ? state.m_pTextEnd
                   : nullptr;
    }
    // The step of either loop for the stop c at cur that it does not read itself: a line end,
    // or a reference read in general. Takes the characters written up to out into text, reads
    // the stop into it and gives false when the run ends with it; else true, with cur at the
    // read position. out is where the next character goes; the room after it is the caller's to
    // make. Inline, so that the loops' positions stay in registers.
    [[gnu::always_inline]] static bool CollectGeneral(COXParser& p, COXTextCollector& text,
                                                      wchar_t c, const wchar_t*& cur,
                                                      wchar_t*& out);
    // Whether the text delimiters are the usual ones: '<', '&', CR and LF.
    static bool HasPlainDelimiters(const COXParser& p);
    // The first position from text on that stops a run under the usual delimiters, other than
    // a line feed; lines counts the line feeds before it, the last of which ends just before
    // lineStart. Whole blocks of eight characters at a time, where the processor allows.
    static const wchar_t* ScanPlainRun(const wchar_t* text, int& lines, const wchar_t*& lineStart);
    // ScanPlainRun of a text that ends (at its first NUL) at textEnd, copying the characters
    // before the stop to out, which has room for room characters, as it reads them: whole tells
    // whether all of them were copied (with room left for a terminator), which fails only
    // when the room ends before the run.
    static const wchar_t* ScanPlainRunInto(const wchar_t* text, const wchar_t* textEnd,
                                           wchar_t* out, size_t room, int& lines,
                                           const wchar_t*& lineStart, bool& whole);
    // A new leaf object with a copy of the length characters at text; null, reported, when the
    // text is longer than a node holds (113) or the object or its copy cannot be made (103).
    static COXParserObject* NewObject(COXParser& p, COXParserElement* parent, int type,
                                      const wchar_t* text, size_t length);
    // NewObject for a text of length characters read into room of the arena of the parse
    // (TextRoom) with at least two characters to spare, which the object takes as it stands.
    static COXParserObject* NewObjectHolding(COXParser& p, COXParserElement* parent, int type,
                                             wchar_t* text, size_t length);
    // Reports a text too long for a node (113): true when length is.
    static bool RefusedAsNodeText(COXParser& p, size_t length);

    // ---- standard XML mode (OXParserStandard.cpp). Its entry points stay out of line, so that
    // the default mode's steps that test for it keep their inlined helpers.
    static bool Standard(const COXParser& p) { return p.m_pState->Standard(); }
    // Starts a parse in standard mode: no entity of an earlier document is known.
    [[gnu::noinline]] static void StartStandardParse(COXParser& p);
    // ScanName by XML's rules: a NameStartChar, then NameChars.
    [[gnu::noinline]] static int ScanXmlName(COXParser& p, const wchar_t*& start, size_t& length);
    // ParseAttributes in standard mode: quoted values only, references resolved and white
    // space normalised as XML reads attribute values.
    [[gnu::noinline]] static int XmlAttributes(COXParser& p, COXParserElement* element);
    // ParseText in standard mode: the run as it stands (no trimming), references resolved.
    [[gnu::noinline]] static COXParserObject* XmlText(COXParser& p, COXParserElement* parent);
    // ParseMarkup's DOCTYPE branch in standard mode: the whole declaration, internal subset
    // included, becomes the text; the general entities it declares are registered.
    [[gnu::noinline]] static COXParserObject* XmlDoctype(COXParser& p, COXParserElement* parent);
    // The element loop's token ">", "/>" or "-->" inside an element in standard mode: in XML it
    // starts a text run, which is read from it.
    [[gnu::noinline]] static COXParserObject* TokenStartsText(COXParser& p,
                                                              COXParserElement* element);
    // ParseEndTag in standard mode, after a complete end tag named name inside element: the
    // end of the document element puts the root level's character classes back.
    [[gnu::noinline]] static void XmlEndTagRead(COXParser& p, COXParserElement* element,
                                                const COXQuickString& name);
    // WriteFile in standard mode (OXParserStandardWriter.cpp).
    [[gnu::noinline]] static int WriteXmlFile(COXParser& p, const wchar_t* fileName);
    // Standard mode's steps (see their definitions).
    static int ReadXmlValue(COXParser& p, wchar_t quote, std::wstring& out);
    static int ReadXmlReference(COXParser& p, std::wstring& out, bool inAttribute);
    static int InsertEntity(COXParser& p, const std::wstring& name, std::wstring& out,
                            bool inAttribute, int depth);
    static int ExpandEntityValue(COXParser& p, const std::wstring& name, const std::wstring& value,
                                 std::wstring& out, bool inAttribute, int depth);
    static int ReadInternalSubset(COXParser& p, std::wstring& text);
    static void ReadEntityDeclaration(COXParser& p, const std::wstring& declaration);
    static void ReportOnce(COXParser& p, int code, const std::wstring& name, const wchar_t* format);

    // For its lifetime the reported line and column are 0, for an error that has no text
    // position (a text refused whole, a write).
    class NoPosition {
    public:
        explicit NoPosition(COXParser& p) : m_p(p), m_line(p.m_nLine), m_column(p.m_nColumn) {
            Cursor::SetLineAndColumn(p, 0, 0);
        }
        ~NoPosition() { Cursor::SetLineAndColumn(m_p, m_line, m_column); }
        NoPosition(const NoPosition&) = delete;
        NoPosition& operator=(const NoPosition&) = delete;

    private:
        COXParser& m_p;
        int m_line;
        int m_column;
    };

    // Reports a text of length characters that is too long to parse (code 113): true when it
    // is, and the parse does not start.
    static bool RefusedAsTooLong(COXParser& p, std::size_t length);
    // Reports delimiters that a parse cannot use (code 111): a delimiter of a derived parser that
    // is NUL, the character that ends every text. True when the parse does not start.
    static bool RefusedDelimiters(COXParser& p);
    // Parse of text, whose length characters before its NUL are known (any length: a text
    // longer than a parse can read is refused): the text is not measured again.
    static int ParseOfLength(COXParser& p, wchar_t* text, size_t length);
    // ParseOfLength of text, which goes away when the caller returns: afterwards no text is
    // attached, so that nothing points into it.
    static int ParseTransient(COXParser& p, wchar_t* text, size_t length);
    // Reports exhausted memory (code 103) and gives 0, the result of the parse it ends.
    static int OutOfMemory(COXParser& p);
};

template <class T>
inline T* COXParserReader::MakeNode(COXParser& p, Unmade what, const wchar_t* text, size_t length) {
    wchar_t* storage = nullptr;
    T* node = COXNodeTexts::NewNode<T>(COXNodeTexts::Room(length), storage);
    if (node == nullptr ||
        !COXNodeTexts::Borrow(COXNodeTexts::Text(*node), storage, text, length)) {
        delete node;
        static_cast<void>(Exhausted(p, what));
        return nullptr;
    }
    return node;
}

// Writes count bytes to an open file in calls of at most 1 GiB; false when a write failed or
// was short.
bool OXWriteAll(void* file, const char* bytes, size_t count);

// Lets the text readers use the block paths the processor has (true, the default) or read one
// character at a time, in every thread, so that tests can compare both; returns the setting it
// replaces.
bool OXUseTextBlocks(bool use);

// The length of an entity value as a reference inserts it: up to its first NUL or space.
inline size_t EntityValueLength(const wchar_t* value) {
    size_t length = 0;
    while (value[length] != 0 && value[length] != L' ') {
        ++length;
    }
    return length;
}
