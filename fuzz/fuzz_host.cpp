// The library driven as a host drives it: a derived parser that overrides readers, leniency
// hooks and writer steps, and may change its delimiters and entity table; several parses on one
// parser with the tree edited and written between them; and a tree built through the model API,
// written and read back.
//
// Input: a selector byte, then parts separated by 0xFF bytes. Each part is a document: its first
// byte chooses the delimiters, an entity change and the parse call, the others are its text
// (bytes from 0x80 stand for characters from U+0120). The same parser parses the parts in turn
// and edits and writes each tree. The bytes of the last part are then also a program for
// building a tree through the model API.
#include <unistd.h>

#include <vector>

#include "FuzzSupport.h"
#include "platform/KxSystemInternal.h"

namespace {

// Error callback of the host: the documented codes, 111 to 113 included; a file that cannot be
// read and the writer's error have no text position.
int HostError(int code, const wchar_t* message, int line, int column, unsigned long) {
    const bool known = (code >= 101 && code <= 113) || code == 201;
    kxfuzz::Check(known, "error code outside 101-113 and 201");
    kxfuzz::Check(message != nullptr && std::wcslen(message) <= 511, "bad error message");
    if (code == 101 || code == 112 || code == 113) {
        kxfuzz::Check(line == 0 && column == 0, "an error without position gives one");
    } else {
        // 111 also refuses a whole configuration, at line 0.
        kxfuzz::Check(line >= (code == 111 ? 0 : 1), "error line out of range");
    }
    kxfuzz::Check(column >= 0, "negative error column");
    return 0;
}

// Delimiter sets a host may choose, some with characters shared between delimiters.
struct DelimiterSet {
    wchar_t tagOpen, tagClose, tagEnd, markup, instruction, dash, cr, lf, entity;
};
const DelimiterSet kDelimiterSets[] = {
    {L'<', L'>', L'/', L'!', L'?', L'-', 13, 10, L'&'},
    {L'[', L']', L'/', L'!', L'?', L'-', 13, 10, L'&'},
    {L'<', L'>', L'/', L'!', L'?', L'-', L'<', 10, L'&'},
    {L'<', L'<', L'<', L'!', L'?', L'-', 13, 10, L'<'},
    {L'<', L'>', L'>', L'>', L'>', L'>', 13, 13, L'&'},
    {L'{', L'}', L'/', L'!', L'?', L'-', 10, 10, L'%'},
};

// Values for entities the host declares; the table keeps pointers to them.
const wchar_t* const kEntityValues[] = {L"#", L"\u00e9",     L"x",     L"<",
                                        L"&", L"long value", L"\u4e2d"};

class HostParser : public COXParser {
public:
    explicit HostParser(unsigned char selector) : m_selector(selector) {
        SetErrorRptFunction(HostError, 0);
        SetCaseSensitive(selector & 1);
        m_bStopOnEndTagMismatch = (selector >> 1) & 1;
        m_pszIndent = (selector & 4) != 0 ? L"\t" : L"";
        m_nLineWidth = 1 + (selector >> 3) * 7;
    }

    // Between parses, as a derived constructor or a host would: delimiters and entities.
    void Reconfigure(unsigned char choice) {
        const DelimiterSet& set =
            kDelimiterSets[choice % (sizeof kDelimiterSets / sizeof kDelimiterSets[0])];
        m_chTagOpen = set.tagOpen;
        m_chTagClose = set.tagClose;
        m_chTagEnd = set.tagEnd;
        m_chMarkup = set.markup;
        m_chInstruction = set.instruction;
        m_chDash = set.dash;
        m_chCR = set.cr;
        m_chLF = set.lf;
        m_chEntity = set.entity;
        const wchar_t names[][4] = {L"h0", L"h1", L"h2", L"h3"};
        const wchar_t* name = names[(choice >> 3) & 3];
        if ((choice & 0x20) != 0) {
            m_EntityTable.RemoveEntry(name);
        } else {
            m_EntityTable.SetEntry(name, kEntityValues[(choice >> 5) % 7]);
        }
    }

    // ---- readers: the base reading, with a few host twists
    COXParserObject* ParseText(COXParserElement* parent) override {
        ++m_texts;
        return COXParser::ParseText(parent);
    }
    COXParserObject* ParseComment(COXParserElement* parent) override {
        COXParserObject* comment = COXParser::ParseComment(parent);
        if (comment != nullptr && (m_selector & 0x40) != 0) {
            comment->SetType(OBJ_RAWTEXT);  // comments kept as raw text
        }
        return comment;
    }
    COXParserElement* ParseStartTag(COXParserElement* parent, int& isEmpty) override {
        COXParserElement* element = COXParser::ParseStartTag(parent, isEmpty);
        if (element != nullptr && element->NumAttributes() > 3) {
            element->AddAttribute(L"host", m_texts);
        }
        return element;
    }
    const wchar_t* GetLiteralString(const wchar_t* entity) override {
        if (entity != nullptr && std::wcscmp(entity, L"host") == 0) {
            return L"[host]";
        }
        return COXParser::GetLiteralString(entity);
    }

    // ---- leniency hooks, as a host reading sloppy markup sets them
    int IsEndTagMissing(const wchar_t* elementName, const wchar_t* tagName, int atEndTag) override {
        if (elementName == nullptr || elementName[0] == 0) {
            return 0;
        }
        // "p" ends where another start tag of "p" or any end tag begins, "li" at the end.
        const bool paragraph = std::wcscmp(elementName, L"p") == 0;
        return (paragraph &&
                (atEndTag || (tagName != nullptr && std::wcscmp(tagName, L"p") == 0))) ||
               (std::wcscmp(elementName, L"li") == 0 && tagName == nullptr);
    }
    int IgnoreStartTag(COXParserElement* element, int isEmpty) override {
        return isEmpty && element != nullptr && std::wcscmp(element->GetName(), L"br") == 0;
    }
    int IgnoreEndTag(const wchar_t* tagName) override {
        return tagName != nullptr && std::wcscmp(tagName, L"br") == 0;
    }
    void AddObjectToElement(COXParserElement* parent, COXParserObject* object) override {
        if (object != nullptr && object->GetType() == OBJ_TEXT && *object->GetText() == 0) {
            delete object;  // empty texts dropped
            return;
        }
        COXParser::AddObjectToElement(parent, object);
    }

    // ---- writer steps
    wchar_t* GetCharEntity(wchar_t ch) override {
        static thread_local wchar_t tab[] = L"&#9;";
        return ch == L'\t' ? tab : COXParser::GetCharEntity(ch);
    }
    int WriteElement(void* file, COXParserElement* element, int depth) override {
        if (element != nullptr && std::wcscmp(element->GetName(), L"secret") == 0) {
            return 0;  // not written
        }
        const int written = COXParser::WriteElement(file, element, depth);
        if (written && depth == 0 && (m_selector & 0x80) != 0) {
            WriteTabs(file, depth);  // a trailing indent after each top-level element
        }
        return written;
    }
    int WriteComment(void* file, COXParserObject* object, int depth) override {
        // Comments that change the entity table while the tree is written.
        if (object != nullptr && std::wcscmp(object->GetText(), L"drop amp") == 0) {
            m_EntityTable.RemoveEntry(L"amp");
        }
        return COXParser::WriteComment(file, object, depth);
    }
    int WriteObject(void* file, COXParserObject* object, int depth) override {
        return COXParser::WriteObject(file, object, depth);
    }

private:
    unsigned char m_selector;
    int m_texts = 0;
};

std::wstring Document(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            break;
        }
        text.push_back(data[i] < 0x80 ? static_cast<wchar_t>(data[i])
                                      : static_cast<wchar_t>(0xA0 + data[i]));
    }
    return text;
}

// Edits a parsed tree as a host would before writing it: drops, adds and inserts nodes.
void EditTree(COXParserElement* root, unsigned char choice) {
    if (root->NumObjects() > 0 && (choice & 1) != 0) {
        root->DelObject(root->NumObjects() - 1);
    }
    COXParserElement* added = root->AddElement(L"added");
    added->AddAttribute(L"n", static_cast<int>(choice));
    added->AddAttribute(L"s", L"value & \"quoted\"");
    added->AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"text\twith <markup> & tab"));
    if (root->NumObjects() > 1 && root->Object(0)->GetType() == OBJ_ELEMENT) {
        auto* first = static_cast<COXParserElement*>(root->Object(0));
        first->InsertObject(0, new COXParserObject(nullptr, OBJ_COMMENT, L"drop amp"));
    }
}

// Builds a tree from a program of bytes: each byte opens an element, adds a leaf of some kind or
// an attribute, or closes the current element.
void BuildTree(COXParserElement* root, const std::uint8_t* data, std::size_t size) {
    COXParserElement* current = root;
    static const wchar_t* const kTexts[] = {
        L"plain", L"a & b < c", L"  spaced  out  ", L"", L"\u00e9\u4e2d", L"x]]>y", L"--", L"?>"};
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned int op = data[i] & 7;
        const wchar_t* text = kTexts[(data[i] >> 3) & 7];
        switch (op) {
            case 0:
            case 1:
                current = current->AddElement(op == 0 ? L"e" : L"deep");
                break;
            case 2:
                if (current != root && current->GetParent() != nullptr) {
                    current = static_cast<COXParserElement*>(current->GetParent());
                }
                break;
            case 3:
                current->AddAttribute(L"a", text);
                break;
            case 4:
                current->AddAttribute(L"i", static_cast<int>(data[i]));
                break;
            default: {
                const int types[] = {OBJ_TEXT, OBJ_CDATA, OBJ_COMMENT};
                current->AddObject(new COXParserObject(nullptr, types[op - 5], text));
                break;
            }
        }
    }
}

const std::wstring& OutputPath() {
    static const std::wstring path = [] {
        const std::string file = kxfuzz::DriveRoot() + "/host-" + std::to_string(getpid()) + ".xml";
        return std::wstring(file.begin(), file.end());
    }();
    return path;
}

void WriteChecked(COXParser& parser) {
    const int written = parser.WriteFile(OutputPath().c_str());
    kxfuzz::Check(written == 0 || written == 1, "write result neither 0 nor 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::DriveRoot();
    if (size < 2) {
        return 0;
    }
    HostParser parser(data[0]);
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t start = 1;
    for (std::size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0xFF) {
            parts.emplace_back(start, i - start);
            start = i + 1;
        }
    }
    for (std::size_t part = 0; part < parts.size() && part < 8; ++part) {
        const std::uint8_t* bytes = data + parts[part].first;
        const std::size_t length = parts[part].second;
        if (length == 0) {
            continue;
        }
        parser.Reconfigure(bytes[0]);
        std::wstring text = Document(bytes + 1, length - 1);
        // Bit 6 parses in place, bit 7 with it the text's UTF-8 form through ParseUtf8; neither,
        // a private copy.
        int result = 0;
        if ((bytes[0] & 0xC0) == 0xC0) {
            const std::string utf8 = KxWideToUtf8(text.data(), text.size());
            result = parser.ParseUtf8(utf8.data(), utf8.size());
        } else {
            result = (bytes[0] & 0x40) != 0 ? parser.Parse(&text[0]) : parser.Parse_C(text.c_str());
        }
        kxfuzz::Check(result == 0 || result == 1, "parse result neither 0 nor 1");
        kxfuzz::CheckTree(parser.Root());
        EditTree(parser.Root(), bytes[0]);
        kxfuzz::CheckTree(parser.Root());
        WriteChecked(parser);
    }
    // A tree built through the model, written by the host parser and by the base class, whose
    // file must read back.
    const std::uint8_t* program = data + parts.back().first;
    COXParser plain;
    plain.SetErrorRptFunction(HostError, 0);
    parser.Root()->ClearObjects();
    BuildTree(parser.Root(), program, parts.back().second);
    BuildTree(plain.Root(), program, parts.back().second);
    kxfuzz::CheckTree(parser.Root());
    WriteChecked(parser);
    WriteChecked(plain);
    const int reread = plain.ParseFile(OutputPath().c_str());
    kxfuzz::Check(reread == 0 || reread == 1, "parse result neither 0 nor 1");
    kxfuzz::CheckTree(plain.Root());
    return 0;
}
