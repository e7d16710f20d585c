// COXParser's readers for everything that is not an element: processing instructions,
// comments, markup declarations (DOCTYPE with its entity declarations, CDATA sections) and
// text runs with their entity and character references.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>

#include "../platform/KxUtf8BlocksInternal.h"
#include "OXParser.h"
#include "OXParserInternal.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Functions built for AVX2, run only where the processor has it.
#define OX_TEXT_AVX2 __attribute__((target("avx2,popcnt")))
// Reads of whole aligned blocks around a text (see OXWideScanInternal.h).
#if defined(OX_WIDE_SCAN_BLOCKS)
#define OX_TEXT_BLOCK_SCAN 1
#endif
#endif

using Reader = COXParserReader;

namespace {

// The block paths of the text readers: references and the runs with them in blocks with AVX2,
// and plain runs scanned in whole aligned blocks (which count their line feeds).
enum : unsigned { kAvx2Path = 1, kBlockScanPath = 2 };

// The paths this processor runs (the AVX2 check is the one the UTF-8 decoder makes).
unsigned int DetectedPaths() {
    unsigned int paths = 0;
#if defined(OX_TEXT_AVX2)
    if (KxUtf8BestDecodePath() >= KxUtf8DecodePath::kAvx2) {
        paths |= kAvx2Path;
#if defined(OX_TEXT_BLOCK_SCAN)
        if (__builtin_cpu_supports("popcnt")) {
            paths |= kBlockScanPath;
        }
#endif
    }
#endif
    return paths;
}
const unsigned int kDetectedPaths = DetectedPaths();

// The paths in use: the detected ones, or none (OXUseTextBlocks).
std::atomic<unsigned int> g_textPaths{kDetectedPaths};

bool UseAvx2() {
    return (g_textPaths.load(std::memory_order_relaxed) & kAvx2Path) != 0;
}
bool UseBlockScan() {
    return (g_textPaths.load(std::memory_order_relaxed) & kBlockScanPath) != 0;
}

// Characters in a block of 32 bytes.
constexpr size_t kBlock = 32 / sizeof(wchar_t);
// The room the quick text reader keeps beyond its bound, for a reference's character, and how
// far ahead of the position it makes more.
constexpr size_t kSpareRoom = 8;
constexpr size_t kRoomStep = 1024;

// The character of the last character reference resolved on this thread. Initial-exec: the
// library's own small thread-locals are reached without a call to the TLS resolver.
thread_local wchar_t t_literal[2] __attribute__((tls_model("initial-exec")));

// Names up to this length (terminator included) are passed to GetLiteralString from the stack.
constexpr size_t kShortNameSize = 32;

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

bool AtEnd(const wchar_t* position) {
    return position == nullptr || *position == 0;
}

// Reads the digits of a character reference (hexadecimal or decimal) from digits on and leaves
// digits on the first character that is not one. A value past the last code point stops
// growing there, before it could overflow.
inline std::uint32_t ScanCodePoint(const wchar_t*& digits, bool hexadecimal) {
    const std::uint32_t base = hexadecimal ? 16 : 10;
    std::uint32_t value = 0;
    for (;; ++digits) {
        const std::uint32_t c = static_cast<std::uint32_t>(*digits);
        std::uint32_t digit = c - L'0';
        if (digit >= 10) {
            // a-f or A-F: setting the case bit maps exactly these onto a-f.
            const std::uint32_t letter = (c | 0x20) - L'a';
            if (!hexadecimal || letter >= 6) {
                return value;
            }
            digit = letter + 10;
        }
        if (value <= kLastCodePoint) {
            value = value * base + digit;
        }
    }
}

// A Unicode scalar value: a code point that is not a surrogate.
inline bool IsScalarValue(std::uint32_t value) {
    return value <= kLastCodePoint && (value < 0xD800 || value > 0xDFFF);
}

// Up to this many digits the scanners below give a character reference's exact value; after
// more the value may have wrapped round, and ScanCodePoint reads them again.
constexpr size_t kExactDigits = 7;

// Reads hexadecimal digits from digits on into value and gives the first character after them.
inline const wchar_t* ScanHexDigits(const wchar_t* digits, std::uint32_t& value) {
    std::uint32_t scanned = 0;
    for (;; ++digits) {
        const std::uint32_t c = static_cast<std::uint32_t>(*digits);
        std::uint32_t digit = c - L'0';
        if (digit >= 10) {
            const std::uint32_t letter = (c | 0x20) - L'a';  // as in ScanCodePoint
            if (letter >= 6) {
                break;
            }
            digit = letter + 10;
        }
        scanned = scanned << 4 | digit;
    }
    value = scanned;
    return digits;
}

// Reads decimal digits from digits on into value and gives the first character after them.
inline const wchar_t* ScanDecimalDigits(const wchar_t* digits, std::uint32_t& value) {
    std::uint32_t scanned = 0;
    for (;; ++digits) {
        const std::uint32_t digit = static_cast<std::uint32_t>(*digits) - L'0';
        if (digit >= 10) {
            break;
        }
        scanned = scanned * 10 + digit;
    }
    value = scanned;
    return digits;
}

// 1 when c is the ASCII letter lower (a small letter) in either case.
inline bool IsLetter(wchar_t c, char lower) {
    return (static_cast<std::uint32_t>(c) | 0x20) == static_cast<std::uint32_t>(lower);
}

// The predefined name at name, in any letter case and followed by ';': its index in the order
// of COXParserState::PredefinedValues, and in length the characters it takes, ';' included.
// -1 for any other text. Reads no character past one that does not match, so never past the
// text's end.
inline int PredefinedName(const wchar_t* name, int& length) {
    switch (static_cast<std::uint32_t>(name[0]) | 0x20) {
        case 'g':
        case 'l':
            length = 3;
            return IsLetter(name[1], 't') && name[2] == L';' ? (IsLetter(name[0], 'g') ? 0 : 1)
                                                             : -1;
        case 'a':
            if (IsLetter(name[1], 'm')) {
                length = 4;
                return IsLetter(name[2], 'p') && name[3] == L';' ? 2 : -1;
            }
            length = 5;
            return IsLetter(name[1], 'p') && IsLetter(name[2], 'o') && IsLetter(name[3], 's') &&
                           name[4] == L';'
                       ? 3
                       : -1;
        case 'q':
            length = 5;
            return IsLetter(name[1], 'u') && IsLetter(name[2], 'o') && IsLetter(name[3], 't') &&
                           name[4] == L';'
                       ? 4
                       : -1;
        default:
            return -1;
    }
}

// The names of COXParserState::PredefinedValues, in its order.
const wchar_t* const kPredefinedNames[] = {L"gt", L"lt", L"amp", L"apos", L"quot"};

}  // namespace

bool OXUseTextBlocks(bool use) {
    return g_textPaths.exchange(use ? kDetectedPaths : 0, std::memory_order_relaxed) != 0;
}

long OXCharacterReference(const wchar_t* digits, bool hexadecimal) {
    const wchar_t* end = digits;
    const std::uint32_t value = ScanCodePoint(end, hexadecimal);
    if (end == digits || *end != 0 || !IsScalarValue(value)) {
        return -1;
    }
    return static_cast<long>(value);
}

// A text being collected in place: characters are written straight into the storage of a
// scratch string, whose size is the room it has and grows by doubling (so a run of references
// costs no call per character). The string keeps its size after the text is taken, so that the
// next text is written into room that is already there.
class COXTextCollector {
public:
    explicit COXTextCollector(std::wstring& storage)
        : m_Text(storage), m_pOut(&storage[0]), m_pLimit(m_pOut + storage.size()) {}

    void Append(const wchar_t* from, size_t count) {
        Reserve(count);
        Write(from, count);
    }
    void Push(wchar_t c) {
        Reserve(1);
        Write(c);
    }
    // Makes room for count more characters, which Write then adds without checks.
    void Reserve(size_t count) {
        if (count > static_cast<size_t>(m_pLimit - m_pOut)) {
            Grow(count);
        }
    }
    void Write(const wchar_t* from, size_t count) {
        // Most pieces are a character or a few: copied here, without a call.
        if (count <= kShortCopy) {
            for (size_t index = 0; index < count; ++index) {
                m_pOut[index] = from[index];
            }
        } else {
            std::wmemcpy(m_pOut, from, count);
        }
        m_pOut += count;
    }
    void Write(wchar_t c) { *m_pOut++ = c; }
    // The place of the next character, for writing in place into room made with Reserve;
    // Commit takes the place after the last character written.
    wchar_t* Out() const { return m_pOut; }
    void Commit(wchar_t* out) { m_pOut = out; }
    // The room from out, a place given by Out, on.
    size_t RoomAt(const wchar_t* out) const { return static_cast<size_t>(m_pLimit - out); }
    // The characters collected, not terminated.
    const wchar_t* Text() const { return m_Text.data(); }
    size_t Length() const { return static_cast<size_t>(m_pOut - m_Text.data()); }

private:
    static constexpr size_t kMinimumRoom = 256;
    static constexpr size_t kShortCopy = 8;

    // Makes room for count more characters (std::bad_alloc when there is none, as appending
    // to the string would throw).
    void Grow(size_t count) {
        const size_t used = Length();
        m_Text.resize(std::max({used + count, 2 * m_Text.size(), kMinimumRoom}));
        m_pOut = &m_Text[0] + used;
        m_pLimit = &m_Text[0] + m_Text.size();
    }

    std::wstring& m_Text;
    wchar_t* m_pOut;
    wchar_t* m_pLimit;
};

bool COXParserReader::RefusedAsNodeText(COXParser& p, size_t length) {
    if (length <= OXMaxNodeText()) {
        return false;
    }
    p.ReportError(113, L"A text of %llu characters is longer than a node holds (%llu).",
                  static_cast<unsigned long long>(length),
                  static_cast<unsigned long long>(OXMaxNodeText()));
    return true;
}

COXParserObject* COXParserReader::NewObject(COXParser& p, COXParserElement* parent, int type,
                                            const wchar_t* text, size_t length) {
    if (RefusedAsNodeText(p, length)) {
        return nullptr;
    }
    // Made as COXParserObject(parent, type, nullptr) would make it, by the inline constructor,
    // with its text in its own block. An object whose text could not be copied would lose it:
    // it counts as not made.
    COXParserObject* object = MakeNode<COXParserObject>(p, Unmade::Object(length), text, length);
    if (object != nullptr) {
        object->SetParent(parent);
        object->SetType(type);
    }
    return object;
}

COXParserObject* COXParserReader::NewObjectHolding(COXParser& p, COXParserElement* parent, int type,
                                                   wchar_t* text, size_t length) {
    if (RefusedAsNodeText(p, length)) {
        return nullptr;
    }
    // As NewObject makes it, the text taken from the room it was read into instead of copied.
    COXNodeArena& arena = *COXNodeArena::Current();
    text[length] = L'\0';
    arena.TakeText(length + 1);
    void* block = arena.Allocate(sizeof(COXParserObject));
    if (block == nullptr) {
        static_cast<void>(Exhausted(p, Unmade::Object(length)));
        return nullptr;
    }
    COXParserObject* object = ::new (block) COXParserObject;
    COXNodeTexts::Hold(COXNodeTexts::Text(*object), text, length, 0);
    object->SetParent(parent);
    object->SetType(type);
    return object;
}

void COXParserReader::ReadRange(COXParser& p, const wchar_t* end, const wchar_t*& text,
                                size_t& length) {
    const wchar_t* start = p.m_pCurrent;
    const wchar_t cr = p.m_chCR;
    const wchar_t lf = p.m_chLF;
    // One pass counting the lines, as long as no carriage return needs folding.
    const wchar_t* lineStart = start;
    int lines = 0;
    const wchar_t* cur = start;
    while (cur < end && *cur != cr) {
        if (*cur++ == lf) {
            ++lines;
            lineStart = cur;
        }
    }
    if (cur == end) {
        Cursor::RunOverLines(p, end, lines, lineStart);
        text = start;
        length = static_cast<size_t>(end - start);
        return;
    }
    std::wstring& folded = p.m_pState->m_Text;
    folded.clear();
    Cursor::AdvanceTo(p, end, &folded);
    text = folded.data();
    length = folded.size();
}

int COXParserReader::ReadUntil(COXParser& p, const wchar_t* sequence, int length,
                               const wchar_t*& text, size_t& textLength) {
    const wchar_t first = sequence[0];
    for (const wchar_t* hit = p.m_pCurrent; first != 0; ++hit) {
        hit = std::wcschr(hit, first);
        if (hit == nullptr) {
            break;
        }
        int matched = 1;
        while (matched < length && hit[matched] != 0 && hit[matched] == sequence[matched]) {
            ++matched;
        }
        if (matched == length) {
            ReadRange(p, hit, text, textLength);
            Cursor::Run(p, static_cast<size_t>(length));
            return 1;
        }
    }
    Cursor::AdvanceTo(p, EndOfText(p.m_pCurrent), nullptr);
    return 0;
}

COXParserObject* COXParser::ParseProcessingInstruction(COXParserElement* parent) {
    const wchar_t* text = L"";
    size_t length = 0;
    if (!AtEnd(m_pCurrent)) {
        const wchar_t close[] = {m_chInstruction, m_chTagClose};
        if (!Reader::ReadUntil(*this, close, 2, text, length)) {
            ReportError(102, L"Unexpected end of buffer while parsing processing instruction.");
            return nullptr;
        }
    }
    return Reader::NewObject(*this, parent, OBJ_PROCINST, text, length);
}

COXParserObject* COXParser::ParseComment(COXParserElement* parent) {
    const wchar_t* text = L"";
    size_t length = 0;
    if (!AtEnd(m_pCurrent)) {
        const wchar_t close[] = {m_chDash, m_chDash, m_chTagClose};
        if (!Reader::ReadUntil(*this, close, 3, text, length)) {
            ReportError(102, L"Unexpected end of buffer while parsing comment.");
            return nullptr;
        }
    }
    return Reader::NewObject(*this, parent, OBJ_COMMENT, text, length);
}

// Registers the entity of a declaration "!ENTITY name value" read from the internal subset.
// start is where the declaration begins in the text, just after its '<'.
void COXParserReader::RegisterEntity(COXParser& p, const std::wstring& declaration,
                                     const wchar_t* start) {
    constexpr size_t kPrefix = 8;  // "!ENTITY "
    const size_t space = declaration.find(L' ', kPrefix);
    if (space == std::wstring::npos) {
        return;
    }
    const std::wstring name = declaration.substr(kPrefix, space - kPrefix);
    const wchar_t* value = start + space;
    while (*value == L' ' || *value == L'\t') {
        ++value;
    }
    // The private copy runs to the first space, which it includes, or to the end of the text:
    // a reference inserts up to the space, and only a value that ends the text is one
    // character long for the writer.
    const wchar_t* end = value;
    while (*end != 0 && *end != L' ') {
        ++end;
    }
    if (*end == L' ') {
        ++end;
    }
    const size_t length = static_cast<size_t>(end - value);
    std::unique_ptr<wchar_t[]> copy(new wchar_t[length + 1]);
    std::wmemcpy(copy.get(), value, length);
    copy[length] = 0;
    std::unordered_map<const wchar_t*, std::unique_ptr<wchar_t[]>>& owned =
        p.m_pState->m_EntityValues;
    const wchar_t* stored = copy.get();
    // A name declared again, in any letter case, keeps its entry and takes the new value, as
    // SetEntry would do it; the value it replaces is freed when it is one of ours.
    COXHashTable::HashEntry* existing = p.m_EntityTable.FindEntry(name.c_str());
    if (existing != nullptr) {
        const wchar_t* previous = existing->value;
        owned.emplace(stored, std::move(copy));
        p.m_EntityTable.SetEntry(existing->name, stored);  // through SetEntry: a change it counts
        owned.erase(previous);
        return;
    }
    owned.emplace(stored, std::move(copy));
    if (!p.m_EntityTable.SetEntry(name.c_str(), stored)) {
        // A lost declaration would silently change the text of every reference to it.
        owned.erase(stored);
        throw std::bad_alloc();
    }
}

// Scans the internal subset of a DOCTYPE from its '[' (already read) to the ']' that ends it,
// registering the entities it declares. Returns the character that ended it: ']' or the end.
wchar_t COXParserReader::ScanInternalSubset(COXParser& p) {
    std::wstring& declaration = p.m_pState->m_Declaration;
    declaration.clear();
    bool inDeclaration = false;
    const wchar_t* start = nullptr;
    wchar_t c = L'[';
    while (c != 0 && c != L']') {
        if (!inDeclaration) {
            if (c == L'<') {
                inDeclaration = true;
                start = p.m_pCurrent;
            }
        } else if (c == L'>') {
            if (declaration.size() > 8 &&
                CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, declaration.c_str(), 8,
                               L"!ENTITY ", 8) == CSTR_EQUAL) {
                RegisterEntity(p, declaration, start);
            }
            declaration.clear();
            inDeclaration = false;
        } else {
            declaration.push_back(c);
        }
        c = Next(p, 0);
    }
    return c;
}

// Reads the characters up to the end or the first m_chTagClose into out; the character that
// stopped it is read too and returned.
wchar_t COXParserReader::ReadToTagClose(COXParser& p, std::wstring& out) {
    const wchar_t* cur = p.m_pCurrent;
    while (*cur != 0 && *cur != p.m_chTagClose) {
        ++cur;
    }
    Cursor::AdvanceTo(p, cur, &out);
    return Next(p, 0);
}

COXParserObject* COXParser::ParseMarkup(COXParserElement* parent) {
    std::wstring& text = m_pState->m_Text;
    text.clear();
    if (m_pCurrent != nullptr && std::wcsncmp(m_pCurrent, L"DOCTYPE", 7) == 0) {
        if (Reader::Standard(*this)) {
            return Reader::XmlDoctype(*this, parent);
        }
        const wchar_t* cur = m_pCurrent;
        while (*cur != 0 && *cur != m_chTagClose && *cur != L'[') {
            ++cur;
        }
        Reader::Cursor::AdvanceTo(*this, cur, &text);
        wchar_t c = Reader::Next(*this, 0);
        if (c == L'[') {
            c = Reader::ScanInternalSubset(*this);
        }
        if (c != 0 && c != m_chTagClose) {
            text.push_back(c);
            c = Reader::ReadToTagClose(*this, text);
        }
        if (c == 0) {
            ReportError(102, L"Unexpected end of buffer while parsing DOCTYPE entry.");
            return nullptr;
        }
        return Reader::NewObject(*this, parent, OBJ_MARKUP, text.data(), text.size());
    }
    if (m_pCurrent != nullptr && std::wcsncmp(m_pCurrent, L"[CDATA[", 7) == 0) {
        Reader::Cursor::Run(*this, 7);
        const wchar_t* content = L"";
        size_t length = 0;
        if (!AtEnd(m_pCurrent)) {
            const wchar_t close[] = {L']', L']', m_chTagClose};
            if (!Reader::ReadUntil(*this, close, 3, content, length)) {
                ReportError(102, L"Unexpected end of buffer while CDATA.");
                return nullptr;
            }
        }
        return Reader::NewObject(*this, parent, OBJ_CDATA, content, length);
    }
    if (m_pCurrent == nullptr || Reader::ReadToTagClose(*this, text) == 0) {
        ReportError(102, L"Unexpected end of buffer while parsing markup.");
        return nullptr;
    }
    return Reader::NewObject(*this, parent, OBJ_MARKUP, text.data(), text.size());
}

namespace {

// Appends an entity value as a reference inserts it: up to its first NUL or space.
inline void InsertValue(COXTextCollector& text, const wchar_t* value) {
    if (value[0] != 0 && value[0] != L' ' && (value[1] == 0 || value[1] == L' ')) {
        text.Push(value[0]);  // the usual value: one character
    } else {
        text.Append(value, EntityValueLength(value));
    }
}

// Resolves the reference after an '&' at reference when it is one that a parser of the base
// class resolves without a message into at most one character: a predefined name whose value
// in the table is that short, or a valid character reference. Writes that character into the
// room text has for it (none for a value that inserts nothing: an empty one, a space, NUL) and
// gives the characters the reference takes after the '&', ';' included; 0, with nothing
// written, for every other reference.
inline int ReadQuickReference(const wchar_t* reference,
                              const COXParserState::PredefinedValues& predefined, wchar_t*& out) {
    if (reference[0] != L'#') {
        int length = 0;
        const int index = PredefinedName(reference, length);
        const long character = index >= 0 ? predefined.characters[index] : -1;
        if (character < 0) {
            return 0;
        }
        if (character != 0) {
            *out++ = static_cast<wchar_t>(character);
        }
        return length;
    }
    const bool hexadecimal = IsLetter(reference[1], 'x');
    const wchar_t* const digits = reference + (hexadecimal ? 2 : 1);
    std::uint32_t codePoint = 0;
    const wchar_t* end =
        hexadecimal ? ScanHexDigits(digits, codePoint) : ScanDecimalDigits(digits, codePoint);
    // One test for the usual count of digits: at least one, at most kExactDigits.
    if (static_cast<size_t>(end - digits) - 1 >= kExactDigits) {
        if (end == digits) {
            return 0;
        }
        end = digits;  // leading zeros or a value too large: read again without overflowing
        codePoint = ScanCodePoint(end, hexadecimal);
    }
    if (*end != L';') {
        return 0;
    }
    // Most characters lie after the space and before the surrogates: one test for them.
    if (codePoint - 0x21 >= 0xD800 - 0x21) {
        if (!IsScalarValue(codePoint)) {
            return 0;
        }
        if (codePoint == 0 || codePoint == L' ') {
            return static_cast<int>(end - reference) + 1;  // inserts nothing
        }
    }
    *out++ = static_cast<wchar_t>(codePoint);
    return static_cast<int>(end - reference) + 1;
}

// What a reference to value inserts when that is at most one character: the character, 0 for
// nothing; -1 for a longer value or none.
long SingleCharacter(const wchar_t* value) {
    if (value == nullptr) {
        return -1;
    }
    const size_t length = EntityValueLength(value);
    return length == 0 ? 0 : length == 1 ? static_cast<long>(value[0]) : -1;
}

// The first tag open character from text on, or the text's end.
const wchar_t* RunEnd(const wchar_t* text, wchar_t tagOpen) {
    const wchar_t* found = std::wcschr(text, tagOpen);
    return found != nullptr ? found : text + std::wcslen(text);
}

}  // namespace

const COXParserState::PredefinedValues* COXParserReader::QuickValues(COXParser& p) {
    if (!p.m_pState->BaseSteps()) {
        return nullptr;
    }
    // The base class never changes the table's letter-case mode, but a table that compares
    // names exactly would find fewer of them: such a table is asked for every name.
    const COXHashTable& table = p.m_EntityTable;
    const unsigned long long stamp = table.GetChangeStamp();
    if (stamp == 0 || table.CaseSensitive()) {
        return nullptr;
    }
    // Without regard to case every letter case of a name finds the entry its small letters
    // find, so one lookup per name serves all its spellings until the table changes.
    COXParserState::PredefinedValues& predefined = p.m_pState->m_Predefined;
    if (predefined.stamp != stamp) {
        for (size_t index = 0; index < std::size(kPredefinedNames); ++index) {
            const wchar_t* value = nullptr;
            table.GetEntryValue(kPredefinedNames[index], value);
            predefined.characters[index] = SingleCharacter(value);
        }
        predefined.stamp = stamp;
        if (p.m_pState->m_ReferenceMemo != nullptr) {
            *p.m_pState->m_ReferenceMemo = {};  // what the names inserted may have changed
        }
    }
    return &predefined;
}

// Reads an entity reference after its '&' and appends what it stands for to text: its value,
// or its characters literally when it cannot be resolved (after reporting 108). Returns 0
// when the run ends with the character that ended the reference.
int COXParserReader::ReadReference(COXParser& p, COXTextCollector& text) {
    const COXParserState& state = *p.m_pState;
    const wchar_t* const start = p.m_pCurrent;
    // GetLiteralString takes the name with a terminator: a short one is copied to the stack,
    // a long one into the scratch name.
    wchar_t shortName[kShortNameSize];
    const wchar_t* cur = start;
    while (!state.IsEntityStop(*cur)) {
        ++cur;
    }
    const size_t length = static_cast<size_t>(cur - start);
    const wchar_t* name = shortName;
    if (length < kShortNameSize) {
        OXCopyChars(shortName, start, length);
        shortName[length] = 0;
    } else {
        p.m_pState->m_Name.assign(start, length);
        name = p.m_pState->m_Name.c_str();
    }
    wchar_t end = *cur;
    if (end == L';' && end != p.m_chCR && end != p.m_chLF) {
        Cursor::Run(p, length + 1);  // the usual end, read as Next would read it
    } else {
        Cursor::Run(p, length);
        end = Next(p, 0);
    }
    if (end == L';') {
        const wchar_t* value = p.GetLiteralString(name);
        if (value != nullptr) {
            InsertValue(text, value);
        } else {
            p.ReportError(108, L"Bad character entity '&%s;' encountered.", name);
            text.Push(p.m_chEntity);
            text.Append(start, length);
            text.Push(L';');
        }
        return 1;
    }
    p.ReportError(108, L"Missing ';' on character entity '&%s'.", name);
    text.Push(p.m_chEntity);
    text.Append(start, length);
    if (end == 0) {
        return 0;
    }
    if (end == p.m_chTagOpen) {
        p.UngetChar(1);
        return 0;
    }
    text.Push(end);
    return 1;
}

void COXParserReader::ReadText(COXParser& p, const wchar_t*& text, size_t& length,
                               wchar_t*& copied) {
    text = L"";
    length = 0;
    copied = nullptr;
    const wchar_t* const start = p.m_pCurrent;
    if (start == nullptr) {
        return;
    }
    // Most runs need no change: no reference, no carriage return to fold. Such a run is
    // read in one pass and given as the range of the text it covers; in a parse it is copied
    // as it is read, into the room of the parse's arena where a node can keep it.
    const wchar_t* cur = start;
    const wchar_t* lineStart = start;
    int lines = 0;
    COXParserState& state = *p.m_pState;
    if (UseBlockScan() && HasPlainDelimiters(p)) {
        // Runs mostly need what the run before needed: after one that was collected, the copy
        // would mostly be lost.
        COXNodeArena* const arena = COXNodeArena::Current();
        const wchar_t* const textEnd = TextEnd(p, start);
        if (!state.m_bCollectedText && arena != nullptr && textEnd != nullptr &&
            !arena->SharesTexts()) {
            size_t room = 0;
            wchar_t* const into = arena->TextRoom(room);
            bool whole = false;
            cur = ScanPlainRunInto(start, textEnd, into, room, lines, lineStart, whole);
            copied = whole ? into : nullptr;
        } else {
            cur = ScanPlainRun(start, lines, lineStart);
        }
    } else {
        const bool plainLineFeed = p.m_chLF != p.m_chCR && p.m_chLF != p.m_chEntity;
        for (;; ++cur) {
            cur = state.FindTextStop(cur);
            if (*cur != p.m_chLF || !plainLineFeed || *cur == 0 || *cur == p.m_chTagOpen) {
                break;
            }
            ++lines;
            lineStart = cur + 1;
        }
    }
    Cursor::RunOverLines(p, cur, lines, lineStart);
    if (*cur == 0 || *cur == p.m_chTagOpen) {
        text = start;  // the '<' stays for the next token
        length = static_cast<size_t>(cur - start);
        state.m_bCollectedText = false;
        return;
    }
    copied = nullptr;  // the run is collected
    state.m_bCollectedText = true;
    COXTextCollector collected(p.m_pState->m_Text);
    collected.Append(start, static_cast<size_t>(cur - start));
    CollectText(p, collected);
    text = collected.Text();
    length = collected.Length();
}

inline bool COXParserReader::CollectGeneral(COXParser& p, COXTextCollector& collector, wchar_t c,
                                            const wchar_t*& cur, wchar_t*& out) {
    collector.Commit(out);
    bool goOn = true;
    if (c == p.m_chEntity) {
        Cursor::RunTo(p, cur + 1);
        goOn = ReadReference(p, collector) != 0;
    } else {
        Cursor::RunTo(p, cur);
        collector.Push(Next(p, 0));  // a line end, as one line feed
    }
    cur = p.m_pCurrent;
    out = collector.Out();
    return goOn;
}

void COXParserReader::CollectText(COXParser& p, COXTextCollector& collector) {
    const COXParserState& state = *p.m_pState;
    const COXParserState::PredefinedValues* const quick = QuickValues(p);
    const wchar_t* const textEnd = TextEnd(p, p.m_pCurrent);
    if (quick != nullptr && textEnd != nullptr && UseAvx2() && HasPlainDelimiters(p)) {
        std::unique_ptr<COXParserState::ReferenceMemo>& memo = p.m_pState->m_ReferenceMemo;
        if (memo == nullptr) {
            memo.reset(new (std::nothrow) COXParserState::ReferenceMemo());
        }
        if (memo != nullptr) {
            CollectQuickText(p, collector, *quick, *memo, textEnd);
            return;
        }
    }
    // The run ends at the first tag open character or the end, and none of the pieces read
    // here grows in the collected text (a plain character or a line end gives one character, a
    // quick reference at most one), so with room for the characters up to there the loop
    // writes without checks. The general reading of a reference may insert more: room is made
    // again after it.
    // Stores into the text could change the parser's members as far as the compiler knows: the
    // delimiters are read once.
    const wchar_t entity = p.m_chEntity;
    const wchar_t tagOpen = p.m_chTagOpen;
    const wchar_t* cur = p.m_pCurrent;
    const wchar_t* runEnd = RunEnd(cur, tagOpen);
    collector.Reserve(static_cast<size_t>(runEnd - cur));
    // Plain characters and quick references are all on one line: the read position stays
    // behind in the parser and takes them as one plain run before the next line end or
    // general reference, which read from it.
    wchar_t* out = collector.Out();
    for (;;) {
        wchar_t c;
        size_t count = 0;
        while (!state.IsTextStop(c = cur[count])) {
            out[count] = c;
            ++count;
        }
        cur += count;
        out += count;
        // Tested first as the most frequent stop; a quick parser's reference character is
        // neither the end nor the tag open character.
        if (c == entity && quick != nullptr) {
            const int length = ReadQuickReference(cur + 1, *quick, out);
            if (length != 0) {
                cur += 1 + length;
                continue;
            }
        } else if (c == 0 || c == tagOpen) {
            break;  // the '<' stays for the next token
        }
        if (!CollectGeneral(p, collector, c, cur, out)) {
            break;
        }
        if (cur > runEnd) {
            runEnd = RunEnd(cur, tagOpen);
        }
        collector.Reserve(static_cast<size_t>(runEnd - cur));
        out = collector.Out();
    }
    collector.Commit(out);
    Cursor::RunTo(p, cur);
}

bool COXParserReader::HasPlainDelimiters(const COXParser& p) {
    return p.m_chTagOpen == L'<' && p.m_chEntity == L'&' && p.m_chCR == L'\r' && p.m_chLF == L'\n';
}

#if defined(OX_TEXT_AVX2)
namespace {

// The stops of a run of text under the usual delimiters, NUL, LF, CR, '&' and '<', differ in
// their low four bits: for each value of those bits, the stop that has it, or a byte that
// does not have it.
OX_TEXT_AVX2 inline __m256i TextStopTable() {
    const __m128i stops = _mm_setr_epi8(0x00, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, L'&', 0x08, 0x07, 0x06,
                                        L'\n', 0x04, L'<', L'\r', 0x01, 0x10);
    return _mm256_broadcastsi128_si256(stops);
}

// The lanes of the eight characters of block that stop a run (see TextStopTable), all ones:
// those whose low byte is the stop of its low four bits and whose other bytes are 0, as the
// table's entry for a 0 index is.
OX_TEXT_AVX2 inline __m256i TextStopLanes(__m256i block, __m256i table) {
    const __m256i lowBytes = _mm256_and_si256(block, _mm256_set1_epi32(0xFF));
    const __m256i bytesMatch = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, lowBytes), block);
    return _mm256_cmpeq_epi32(bytesMatch, _mm256_set1_epi32(-1));
}
#if defined(OX_TEXT_BLOCK_SCAN)
// A bit for each of them.
OX_TEXT_AVX2 inline unsigned int TextStops(__m256i block, __m256i table) {
    return static_cast<unsigned int>(
        _mm256_movemask_ps(_mm256_castsi256_ps(TextStopLanes(block, table))));
}

// For the eight characters chars at block, whose stops are known: line feeds go on with the
// run, so those before the first other stop are counted into lines and lineStart. Gives the
// other stops, of which the first ends the run (0: it goes on past the block).
OX_TEXT_AVX2 inline unsigned int StopsAfterLineFeeds(__m256i chars, unsigned int stops,
                                                     const wchar_t* block, int& lines,
                                                     const wchar_t*& lineStart) {
    const unsigned int feeds = static_cast<unsigned int>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(chars, _mm256_set1_epi32(L'\n')))));
    const unsigned int ends = stops & ~feeds;
    const unsigned int before = ends != 0 ? (ends & (0u - ends)) - 1 : 0xFFu;
    const unsigned int counted = stops & feeds & before;
    if (counted != 0) {
        lines += __builtin_popcount(counted);
        lineStart = block + (32 - __builtin_clz(counted));
    }
    return ends;
}
#endif
// Four bits for each of them: the first one set is the first stop's byte offset.
OX_TEXT_AVX2 inline unsigned int TextStopBytes(__m256i block, __m256i table) {
    return static_cast<unsigned int>(_mm256_movemask_epi8(TextStopLanes(block, table)));
}

// The key of a memo slot keeps the bytes of a reference up to its ';': for each position of
// the ';' among eight characters, the mask of those bytes.
constexpr std::uint64_t kKeyMasks[kBlock] = {
    0xFFull,         0xFFFFull,         0xFFFFFFull,         0xFFFFFFFFull,
    0xFFFFFFFFFFull, 0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};

}  // namespace

#if defined(OX_TEXT_BLOCK_SCAN)
OX_TEXT_AVX2 const wchar_t* COXParserReader::ScanPlainRun(const wchar_t* text, int& lines,
                                                          const wchar_t*& lineStart) {
    // Whole aligned blocks, which may reach before the text and past its end but never into
    // another page; the bits of the characters before the text are dropped.
    const __m256i table = TextStopTable();
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
    const wchar_t* block = reinterpret_cast<const wchar_t*>(address & ~std::uintptr_t{31});
    const unsigned int skipped = static_cast<unsigned int>(text - block);
    __m256i chars = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    unsigned int stops = (TextStops(chars, table) >> skipped) << skipped;
    for (;;) {
        while (stops == 0) {
            block += kBlock;
            chars = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
            stops = TextStops(chars, table);
        }
        const unsigned int ends = StopsAfterLineFeeds(chars, stops, block, lines, lineStart);
        if (ends != 0) {
            return block + __builtin_ctz(ends);
        }
        stops = 0;
    }
}

OX_TEXT_AVX2 const wchar_t* COXParserReader::ScanPlainRunInto(const wchar_t* text,
                                                              const wchar_t* textEnd, wchar_t* out,
                                                              size_t room, int& lines,
                                                              const wchar_t*& lineStart,
                                                              bool& whole) {
    // Blocks of eight read and written where neither the text nor the room ends within them;
    // two characters of the room stay, for the terminator and the rounding of the room taken.
    const __m256i table = TextStopTable();
    const size_t textLeft = static_cast<size_t>(textEnd - text);
    const size_t limit = room < 2 ? 0 : std::min(textLeft, room - 2);
    const wchar_t* cur = text;
    wchar_t* to = out;
    // The last position a block is read from, as an address: below text when there is none.
    const std::uintptr_t lastBlock =
        reinterpret_cast<std::uintptr_t>(text) + (limit - kBlock) * sizeof(wchar_t);
    for (; reinterpret_cast<std::uintptr_t>(cur) <= lastBlock; cur += kBlock, to += kBlock) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), chars);
        const unsigned int stops = TextStops(chars, table);
        if (stops == 0) {
            continue;
        }
        const unsigned int ends = StopsAfterLineFeeds(chars, stops, cur, lines, lineStart);
        if (ends != 0) {
            whole = true;
            return cur + __builtin_ctz(ends);
        }
    }
    if (limit != textLeft) {
        whole = false;  // the room ends first: the rest is only read
        return ScanPlainRun(cur, lines, lineStart);
    }
    // The last characters before the text's end, one at a time.
    for (;; ++cur, ++to) {
        const wchar_t c = *cur;
        if (c == 0 || c == L'<' || c == L'&' || c == L'\r') {
            whole = true;
            return cur;
        }
        *to = c;
        if (c == L'\n') {
            ++lines;
            lineStart = cur + 1;
        }
    }
}
#endif

OX_TEXT_AVX2 void COXParserReader::CollectQuickText(COXParser& p, COXTextCollector& collector,
                                                    const COXParserState::PredefinedValues& quick,
                                                    COXParserState::ReferenceMemo& memo,
                                                    const wchar_t* textEnd) {
    using Slot = COXParserState::ReferenceMemo::Slot;
    const COXParserState& state = *p.m_pState;
    // As CollectText under the usual delimiters. No step writes more characters than it reads,
    // so the characters read from a position up to a bound fit into as much room as the bound
    // is ahead of it. The bound is the text's end, or less where the room ends first: blocks
    // are read while the text holds all eight of their characters and the collected text has
    // room for them, and one character at a time only before the text's end.
    const wchar_t* cur = p.m_pCurrent;
    wchar_t* out = collector.Out();
    for (;;) {
        const size_t room = collector.RoomAt(out);
        const size_t left = static_cast<size_t>(textEnd - cur);
        const bool roomFirst = room < kSpareRoom + left;
        // The quick part, which calls nothing (so that its constants stay in registers): whole
        // blocks of plain characters, and the references that the memo has, while the bound
        // lies past the eight characters read from the position. It stops at any other
        // character.
        const __m256i table = TextStopTable();
        const __m256i semicolons = _mm256_set1_epi32(L';');
        const __m256i firstAndFifth = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
        const std::uintptr_t lastBlock =
            reinterpret_cast<std::uintptr_t>(cur) +
            ((roomFirst ? room - kSpareRoom : left) - kBlock) * sizeof(wchar_t);
        // The slots for the reference at the position, and its key, when the memo lacks it.
        Slot* slots = nullptr;
        std::uint64_t key = 0;
        while (reinterpret_cast<std::uintptr_t>(cur) <= lastBlock) {
            if (*cur != L'&') {
                const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), block);
                const unsigned int stopBytes = TextStopBytes(block, table);
                if (stopBytes == 0) {
                    cur += kBlock;
                    out += kBlock;
                    continue;
                }
                const std::uint64_t plainBytes = static_cast<std::uint64_t>(
                    __builtin_ctzll(static_cast<std::uint64_t>(stopBytes)));
                cur = reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(cur) +
                                                       plainBytes);
                out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(out) + plainBytes);
                if (*cur != L'&' || reinterpret_cast<std::uintptr_t>(cur) > lastBlock) {
                    break;
                }
            }
            // A reference of the usual length ends among the eight characters after the '&',
            // and its characters up to the ';' (each of them beyond 0xFF packed to 0 or 0xFF,
            // which no quick reference holds) are its key.
            const __m256i body = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + 1));
            const unsigned int ends = static_cast<unsigned int>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(body, semicolons))));
            if (ends == 0) {
                break;
            }
            const unsigned int length = static_cast<unsigned int>(__builtin_ctz(ends));
            __m256i bytes = _mm256_packus_epi32(body, body);
            bytes = _mm256_packus_epi16(bytes, bytes);
            bytes = _mm256_permutevar8x32_epi32(bytes, firstAndFifth);
            const std::uint64_t bodyKey =
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(bytes))) &
                kKeyMasks[length];
            Slot* const set = memo.Set(bodyKey);
            const Slot* const hit = set + (set[0].key != bodyKey ? 1 : 0);
            if (hit->key != bodyKey) {
                slots = set;
                key = bodyKey;
                break;
            }
            *out = static_cast<wchar_t>(hit->character);
            out += hit->inserted;
            cur += length + 2;
        }
        if (roomFirst && reinterpret_cast<std::uintptr_t>(cur) > lastBlock) {
            // More room, for blocks up to the text's end or a step ahead.
            collector.Commit(out);
            collector.Reserve(kSpareRoom + kBlock +
                              std::min(static_cast<size_t>(textEnd - cur), kRoomStep));
            out = collector.Out();
            continue;
        }
        // The rest, one character at a time.
        wchar_t c;
        while (!state.IsTextStop(c = *cur)) {
            *out++ = c;
            ++cur;
        }
        if (c == L'&') {
            wchar_t* const written = out;
            const int length = ReadQuickReference(cur + 1, quick, out);
            if (length != 0) {
                if (slots != nullptr) {
                    assert((key >> (8 * length - 8)) == L';');
                    const std::uint32_t inserted = static_cast<std::uint32_t>(out - written);
                    slots[1] = slots[0];
                    slots[0] = {key, inserted != 0 ? static_cast<std::uint32_t>(written[0]) : 0,
                                inserted};
                }
                cur += 1 + length;
                continue;
            }
        } else if (c == 0 || c == L'<') {
            break;  // the '<' stays for the next token
        }
        if (!CollectGeneral(p, collector, c, cur, out)) {
            break;
        }
    }
    collector.Commit(out);
    Cursor::RunTo(p, cur);
}
#else
void COXParserReader::CollectQuickText(COXParser&, COXTextCollector&,
                                       const COXParserState::PredefinedValues&,
                                       COXParserState::ReferenceMemo&, const wchar_t*) {}
#endif

#if !defined(OX_TEXT_BLOCK_SCAN)
// Never called where the block scan is not built (UseBlockScan is false).
const wchar_t* COXParserReader::ScanPlainRun(const wchar_t* text, int&, const wchar_t*&) {
    return text;
}
const wchar_t* COXParserReader::ScanPlainRunInto(const wchar_t* text, const wchar_t*, wchar_t*,
                                                 size_t, int&, const wchar_t*&, bool& whole) {
    whole = false;
    return text;
}
#endif

COXParserObject* COXParser::ParseText(COXParserElement* parent) {
    if (Reader::Standard(*this)) {
        return Reader::XmlText(*this, parent);
    }
    const wchar_t* text = nullptr;
    size_t length = 0;
    wchar_t* copied = nullptr;
    Reader::ReadText(*this, text, length, copied);
    const COXParserState& state = *m_pState;
    // The ends of a text are mostly letters, of any script.
    const auto isSpace = [&state](wchar_t c) {
        const unsigned int u = static_cast<unsigned int>(c);
        return u < 128 ? state.IsAsciiSpace(u) : KxIsSpaceQuick(c);
    };
    size_t first = 0;
    size_t last = length;
    while (first < last && isSpace(text[first])) {
        ++first;
    }
    while (last > first && isSpace(text[last - 1])) {
        --last;
    }
    if (copied != nullptr && first == 0 && last != 0) {
        return Reader::NewObjectHolding(*this, parent, OBJ_TEXT, copied, last);
    }
    return Reader::NewObject(*this, parent, OBJ_TEXT, text + first, last - first);
}

const wchar_t* COXParser::GetLiteralString(const wchar_t* entity) {
    t_literal[0] = 0;
    if (entity == nullptr) {
        return nullptr;
    }
    if (entity[0] != L'#') {
        if (Reader::Standard(*this)) {
            return nullptr;  // the reader knows the document's entities; none case-insensitively
        }
        const wchar_t* value = nullptr;
        m_EntityTable.GetEntryValue(entity, value);
        return value;
    }
    const bool hexadecimal = entity[1] == L'x' || entity[1] == L'X';
    const long codePoint = OXCharacterReference(entity + (hexadecimal ? 2 : 1), hexadecimal);
    if (codePoint < 0) {
        return nullptr;
    }
    t_literal[0] = static_cast<wchar_t>(codePoint);
    t_literal[1] = 0;
    return t_literal;
}

void COXParser::InsertEntityValue(COXQuickString& text, const wchar_t* value) {
    if (value != nullptr) {
        text.AppendString(value, static_cast<int>(EntityValueLength(value)));
    }
}
