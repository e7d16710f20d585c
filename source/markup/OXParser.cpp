// COXParser: construction, the parse sequence and the parser's settings.
#include "OXParser.h"

#include <pthread.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

#include "OXHashSeedInternal.h"
#include "OXParserInternal.h"

// Found once per thread.
const char* OXThreadStackFloor() {
    thread_local const char* const floor = [] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
            return static_cast<const char*>(nullptr);
        }
        void* low = nullptr;
        size_t size = 0;
        const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
        pthread_attr_destroy(&attributes);
        constexpr size_t kReserve = 256 * 1024;
        return known ? static_cast<const char*>(low) + std::min(size / 4, kReserve) : nullptr;
    }();
    return floor;
}

namespace {

// A quick string's length stays below 2^32 - 1.
constexpr std::size_t kDefaultMaxNodeText = 0xFFFFFFFEu;
// Lines, columns and the steps of the readers count in int.
constexpr std::size_t kDefaultMaxParseText = INT_MAX - 1;
std::atomic<std::size_t> g_maxNodeText{kDefaultMaxNodeText};
std::atomic<std::size_t> g_maxParseText{kDefaultMaxParseText};

}  // namespace

std::size_t OXSetMaxNodeText(std::size_t characters) {
    return g_maxNodeText.exchange(characters != 0 ? characters : kDefaultMaxNodeText);
}

std::size_t OXMaxNodeText() {
    return g_maxNodeText.load(std::memory_order_relaxed);
}

std::size_t OXSetMaxParseText(std::size_t characters) {
    return g_maxParseText.exchange(characters != 0 ? characters : kDefaultMaxParseText);
}

std::size_t OXMaxParseText() {
    return g_maxParseText.load(std::memory_order_relaxed);
}

const ParserEntity COXParser::m_Entity[] = {
    {L"gt", L">"},   {L"lt", L"<"},    {L"amp", L"&"},
    {L"apos", L"'"}, {L"quot", L"\""}, {nullptr, nullptr},
};

namespace {

bool operator==(const COXParserState::Delimiters& a, const COXParserState::Delimiters& b) {
    return a.tagOpen == b.tagOpen && a.tagClose == b.tagClose && a.tagEnd == b.tagEnd &&
           a.dash == b.dash && a.entity == b.entity && a.cr == b.cr && a.lf == b.lf &&
           a.instruction == b.instruction && a.markup == b.markup;
}

const COXParserState::Delimiters kStandardDelimiters = {L'<', L'>', L'/', L'-', L'&',
                                                        13,   10,   L'?', L'!'};

}  // namespace

void COXParserState::SetDelimiters(const Delimiters& delimiters) {
    m_TagOpen = delimiters.tagOpen;
    m_Entity = delimiters.entity;
    m_CR = delimiters.cr;
    m_LF = delimiters.lf;
    // Every parse prepares the tables again, mostly for the same delimiters. A built table
    // always classes NUL as a stop, so a zero there means none has been built yet.
    if (m_Applied == delimiters && m_Tables.ascii[0] != 0) {
        return;
    }
    m_Applied = delimiters;
    if (delimiters == kStandardDelimiters) {
        // Most parsers keep the standard delimiters: their tables are built once per process.
        static const Tables standard = [] {
            COXParserState state;
            state.BuildTables(kStandardDelimiters);
            return state.m_Tables;
        }();
        m_Tables = standard;
        return;
    }
    BuildTables(delimiters);
}

void COXParserState::BuildTables(const Delimiters& delimiters) {
    // The classes that do not depend on the delimiters, worked out once per process.
    static const std::array<unsigned char, 128> base = [] {
        std::array<unsigned char, 128> classes{};
        for (unsigned int c = 0; c < 128; ++c) {
            const wchar_t ch = static_cast<wchar_t>(c);
            if (KxIsSpace(ch)) {
                classes[c] = kSpace | kEntityStop;
            } else if (c != 0 && (KxIsAlnum(ch) || ch == L':' || ch == L'_' || ch == L'-')) {
                classes[c] = kName;
            }
        }
        return classes;
    }();
    std::copy(base.begin(), base.end(), m_Tables.ascii);
    m_Tables.ascii[0] |= kTextStop | kEntityStop;
    m_Tables.ascii[static_cast<unsigned char>(L';')] |= kEntityStop;
    m_Tables.wideDelimiters = false;
    m_Tables.plainTagEnd = delimiters.tagEnd != delimiters.cr &&
                           delimiters.tagEnd != delimiters.lf &&
                           delimiters.tagEnd != delimiters.instruction;
    const auto mark = [this](wchar_t delimiter, unsigned char bits) {
        const unsigned int u = static_cast<unsigned int>(delimiter);
        if (u < 128) {
            m_Tables.ascii[u] |= bits;
        }
        return u >= 128;
    };
    for (wchar_t delimiter :
         {delimiters.tagOpen, delimiters.entity, delimiters.cr, delimiters.lf}) {
        m_Tables.wideDelimiters |= mark(delimiter, kTextStop);
    }
    mark(delimiters.tagOpen, kEntityStop);
    for (unsigned int c = 1; c < 128; ++c) {
        if ((m_Tables.ascii[c] & kSpace) != 0) {
            m_Tables.ascii[c] |= kNameEnd;
        }
    }
    for (wchar_t delimiter : {delimiters.tagClose, delimiters.tagEnd, L'='}) {
        if (delimiter != 0) {
            mark(delimiter, kNameEnd);
        }
    }
    SetSimpleTokens(delimiters);
}

void COXParserState::SetSimpleTokens(const Delimiters& delimiters) {
    for (unsigned int c = 0; c < 128; ++c) {
        const bool space = (m_Tables.ascii[c] & kSpace) != 0;
        if (space && c != 0 && c != static_cast<unsigned int>(delimiters.cr) &&
            c != static_cast<unsigned int>(delimiters.lf)) {
            m_Tables.ascii[c] |= kPlainSpace;
        }
        m_Tables.simpleToken[c] = space || c == 0 ? TT_NONE : TT_TEXT;
    }
    if (delimiters.lf == L'\n' && delimiters.cr != L'\n' &&
        (m_Tables.ascii[static_cast<unsigned char>(L' ')] &
         m_Tables.ascii[static_cast<unsigned char>(L'\t')] & kPlainSpace) != 0) {
        m_Tables.ascii[static_cast<unsigned char>(L'\n')] |= kLineIndent;
    }
    // In the order GetToken tests them: a character that is also an earlier delimiter takes
    // that one's meaning.
    const std::pair<wchar_t, int> tokens[] = {
        {delimiters.tagOpen, TT_START_TAG},
        {delimiters.tagClose, TT_TAG_CLOSE},
        {delimiters.tagEnd, TT_EMPTY_TAG_CLOSE},
        {L'=', TT_EQUALS},
        {L'"', TT_DOUBLE_QUOTE},
        {L'\'', TT_SINGLE_QUOTE},
        {delimiters.dash, TT_NONE},
    };
    bool taken[128] = {};
    for (const auto& token : tokens) {
        const unsigned int u = static_cast<unsigned int>(token.first);
        if (u < 128 && !taken[u]) {
            taken[u] = true;
            if (m_Tables.simpleToken[u] != TT_NONE) {
                m_Tables.simpleToken[u] = static_cast<signed char>(token.second);
            }
        }
    }
    // A line end first goes through the general reading, which folds it.
    for (wchar_t lineEnd : {delimiters.cr, delimiters.lf}) {
        const unsigned int u = static_cast<unsigned int>(lineEnd);
        if (u < 128) {
            m_Tables.simpleToken[u] = TT_NONE;
        }
    }
    for (wchar_t stop : {L'\0', delimiters.cr, delimiters.lf, delimiters.instruction,
                         delimiters.tagEnd, delimiters.markup}) {
        const unsigned int u = static_cast<unsigned int>(stop);
        if (u < 128) {
            m_Tables.ascii[u] |= kNoTagName;
        }
    }
}

void COXParserState::UseXmlContentClasses(bool content) {
    if (content == m_XmlContent) {
        return;
    }
    m_XmlContent = content;
    // Only the classes of the content's white space change: they are kept, not whole tables.
    const wchar_t spaces[kContentSpaces] = {L' ', L'\t', m_CR, m_LF};
    if (!content) {
        for (unsigned int i = kContentSpaces; i-- > 0;) {
            const unsigned int u = static_cast<unsigned int>(spaces[i]);
            if (u != 0 && u < 128) {
                m_Tables.ascii[u] = m_RootClasses[i].ascii;
                m_Tables.simpleToken[u] = m_RootClasses[i].token;
            }
        }
        return;
    }
    for (unsigned int i = 0; i < kContentSpaces; ++i) {
        const unsigned int u = static_cast<unsigned int>(spaces[i]);
        if (u != 0 && u < 128) {
            m_RootClasses[i] = {m_Tables.ascii[u], m_Tables.simpleToken[u]};
            if ((m_Tables.ascii[u] & kSpace) != 0) {
                m_Tables.simpleToken[u] = TT_TEXT;
                m_Tables.ascii[u] &= static_cast<unsigned char>(~(kPlainSpace | kLineIndent));
            }
        }
    }
}

COXParser::COXParser()
    : m_chTagOpen(L'<'),
      m_chTagClose(L'>'),
      m_chTagEnd(L'/'),
      m_chMarkup(L'!'),
      m_chInstruction(L'?'),
      m_chDash(L'-'),
      m_chCR(13),
      m_chLF(10),
      m_chEOB(0),
      m_chEntity(L'&'),
      m_pszIndent(L"   "),
      m_nLineWidth(80),
      m_bCaseSensitive(1),
      m_bStopOnEndTagMismatch(1),
      m_pBuffer(nullptr),
      m_pCurrent(nullptr),
      m_nLine(0),
      m_nColumn(0),
      m_pfnErrorRpt(nullptr),
      m_dwErrorRptData(0),
      m_pState(new COXParserState) {
    const auto addStandardEntities = [](COXHashTable& table) {
        bool added = true;
        for (const ParserEntity* entity = m_Entity; entity->name != nullptr; ++entity) {
            added = table.SetEntry(entity->name, entity->value) != 0 && added;
        }
        return added;
    };
    // Laid out once: each parser's table then receives the entities with one copy.
    static const COXHashSeed standardEntities(addStandardEntities);
    if (!standardEntities.Plant(m_EntityTable)) {
        addStandardEntities(m_EntityTable);
    }
    COXNodeTexts::Lend(m_pState->m_EndTagName, m_pState->m_EndTagRoom, COXParserState::kEndTagRoom);
    COXParserReader::Prepare(*this);
}

COXParser::~COXParser() {
    COXParser::Clear();
    delete m_pState;
}

void COXParser::Clear() {
    m_Token.Clear();
    if (!COXNodeRelease::DropTree(m_Root, m_pState->m_Nodes)) {
        m_Root.ClearObjects();
        m_Root.ClearAttributes();
    }
    m_pState->m_Nodes.Recycle();
    COXParserReader::Cursor::Reset(*this);
}

int COXParser::Initialize() {
    COXParserReader::Cursor::Start(*this);
    m_Root.SetParent(nullptr);
    // The name lies in the parser's state, which outlasts every use of the root.
    static constexpr wchar_t kRootName[] = L"[Root]";
    COXQuickString& name = COXNodeTexts::Text(m_Root);
    name.Empty();
    wchar_t* room = m_pState->m_RootName;
    return COXNodeTexts::Borrow(name, room, kRootName, std::size(kRootName) - 1);
}

int COXParser::Cleanup() {
    return 1;
}

bool COXParserReader::RefusedAsTooLong(COXParser& p, std::size_t length) {
    const std::size_t limit = OXMaxParseText();
    if (length <= limit) {
        return false;
    }
    const NoPosition wholeText(p);
    p.ReportError(113, L"The text is longer than the %llu characters a parse can read.",
                  static_cast<unsigned long long>(limit));
    return true;
}

bool COXParserReader::RefusedDelimiters(COXParser& p) {
    for (wchar_t delimiter : {p.m_chTagOpen, p.m_chTagClose, p.m_chTagEnd, p.m_chMarkup,
                              p.m_chInstruction, p.m_chDash, p.m_chCR, p.m_chLF, p.m_chEntity}) {
        if (delimiter == 0) {
            const NoPosition configuration(p);
            p.ReportError(111, L"A delimiter is the character that ends the text.");
            return true;
        }
    }
    return false;
}

int COXParser::Parse(wchar_t* text) {
    if (text == nullptr) {
        return 0;
    }
    return COXParserReader::ParseOfLength(*this, text, wcsnlen(text, OXMaxParseText() + 1));
}

int COXParserReader::ParseOfLength(COXParser& p, wchar_t* text, size_t length) {
    if (RefusedAsTooLong(p, length) || RefusedDelimiters(p)) {
        return 0;
    }
    p.Clear();
    p.m_pState->m_Nodes.Recycle();  // also after a derived Clear
    // Nothing refers into an earlier Parse_C copy any more (entity values are private copies),
    // unless the new text lies inside it.
    const wchar_t* copy = p.m_pState->m_TextCopy.get();
    const std::less<const wchar_t*> before;
    if (copy != nullptr && (before(text, copy) || before(copy + std::wcslen(copy), text))) {
        p.m_pState->m_TextCopy.reset();
    }
    p.m_pBuffer = text;
    p.m_pState->m_pTextStart = text;
    p.m_pState->m_pTextEnd = text + length;
    p.m_pState->m_pStackFloor = OXThreadStackFloor();
    // Derived constructors may have changed the delimiters since the last parse.
    Prepare(p);
    NoteParserClass(p);
    if (p.m_pState->Standard()) {
        StartStandardParse(p);
    }
    int result = 0;
    const COXNodeArena::Scope nodes(p.m_pState->m_Nodes, &p.m_Root, p.IsEmpty() != 0);
    try {
        // Initialize fails only when the root's name cannot be copied.
        result = p.Initialize() ? p.ParseElement(&p.m_Root, 0) : OutOfMemory(p);
    } catch (const std::bad_alloc&) {
        // The tree keeps what was complete before memory ran out, as after any failed element.
        result = OutOfMemory(p);
    }
    p.m_pState->UseXmlContentClasses(false);  // also after a parse that failed inside an element
    // The scratch buffers are kept for the next parse, unless a huge text made them huge.
    constexpr size_t kLargeScratch = 1 << 20;
    for (std::wstring* scratch :
         {&p.m_pState->m_Text, &p.m_pState->m_Name, &p.m_pState->m_Declaration}) {
        if (scratch->capacity() > kLargeScratch) {
            std::wstring().swap(*scratch);
        }
    }
    // The text stays attached, but the caller may change it from now on: its end is known no
    // longer, and the text readers measure what they read again.
    p.m_pState->m_pTextStart = nullptr;
    p.m_pState->m_pTextEnd = nullptr;
    p.Cleanup();
    return result;
}

int COXParserReader::ParseTransient(COXParser& p, wchar_t* text, size_t length) {
    const int result = ParseOfLength(p, text, length);
    Cursor::Detach(p);
    return result;
}

int COXParser::Parse_C(const wchar_t* text) {
    if (text == nullptr) {
        return 0;
    }
    const size_t length = std::wcslen(text);
    if (COXParserReader::RefusedAsTooLong(*this, length)) {
        return 0;
    }
    std::unique_ptr<wchar_t[]> copy(new (std::nothrow) wchar_t[length + 1]);
    if (!copy) {
        return COXParserReader::IntResult(
            COXParserReader::Exhausted(*this, COXParserReader::Unmade::TextCopy(length)));
    }
    std::wmemcpy(copy.get(), text, length + 1);
    // The previous copy goes only after the parse, when nothing can point into it.
    std::unique_ptr<wchar_t[]> previous = std::move(m_pState->m_TextCopy);
    m_pState->m_TextCopy = std::move(copy);
    return COXParserReader::ParseOfLength(*this, m_pState->m_TextCopy.get(), length);
}

int COXParser::ParseUtf8(const char* text, size_t length) {
    if (text == nullptr) {
        return 0;
    }
    const size_t bytes = strnlen(text, length);
    // A UTF-8 text never decodes to more characters than it has bytes.
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[bytes + 1]);
    if (!wide) {
        return COXParserReader::IntResult(
            COXParserReader::Exhausted(*this, COXParserReader::Unmade::Utf8Copy(bytes)));
    }
    if ((bytes + 1) * sizeof(wchar_t) >= kKxHugePageBufferBytes) {
        KxAdviseHugePages(wide.get(), (bytes + 1) * sizeof(wchar_t));
    }
    const size_t characters = bytes == 0 ? 0 : KxUtf8ToWideInto(text, bytes, wide.get(), bytes + 1);
    wide[characters] = 0;
    return COXParserReader::ParseTransient(*this, wide.get(), characters);
}

int COXParser::IsEmpty() const {
    return m_Root.NumObjects() == 0 && m_Root.NumAttributes() == 0;
}

void COXParser::SetMaxNestingDepth(int levels) {
    m_pState->m_nMaxDepth = levels < 1 ? 1 : levels;
}

int COXParser::GetMaxNestingDepth() const {
    return m_pState->m_nMaxDepth;
}

void COXParser::SetShareTexts(int share) {
    static_cast<void>(m_pState->m_Nodes.ShareTexts(share != 0));
}

int COXParser::GetShareTexts() const {
    return m_pState->m_Nodes.SharesTexts() ? 1 : 0;
}

void COXParser::SetStandardXml(int standard) {
    m_pState->SetStandard(standard != 0);
}

int COXParser::IsStandardXml() const {
    return m_pState->Standard() ? 1 : 0;
}
