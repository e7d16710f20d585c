// COXParser's standard XML mode, writing side: the tree as XML 1.0 that reads back to the same
// tree, in the encoding its XML declaration names, checked before the file is touched.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../platform/KxSystemInternal.h"
#include "OXParser.h"
#include "OXParserInternal.h"

namespace {

bool IsXmlSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// The value of the encoding pseudo-attribute of an XML declaration's text ("xml version=...
// encoding='X'"), or empty.
std::string DeclaredEncoding(const wchar_t* declaration) {
    // Every failure gives an empty name, which Encoding takes as UTF-8: no pseudo-attribute, no
    // '=', no opening or closing quote, a character outside ASCII, or a name that XML does not
    // allow for an encoding.
    const wchar_t* at = std::wcsstr(declaration, L"encoding");
    if (at == nullptr) {
        return {};
    }
    at += 8;
    while (IsXmlSpace(*at)) {
        ++at;
    }
    if (*at++ != L'=') {
        return {};
    }
    while (IsXmlSpace(*at)) {
        ++at;
    }
    const wchar_t quote = *at;
    if (quote != L'"' && quote != L'\'') {
        return {};
    }
    std::string name;
    for (++at; *at != 0 && *at != quote; ++at) {
        if (static_cast<unsigned int>(*at) >= 0x80) {
            return {};
        }
        name.push_back(static_cast<char>(*at));
    }
    return *at == quote && OXIsXmlEncodingName(name) ? name : std::string();
}

// 1 when object is an XML declaration: a processing instruction with the target "xml".
bool IsXmlDeclaration(COXParserObject* object) {
    const wchar_t* text = object->GetText();
    // The fourth character decides between "xml version=..." and another target that merely begins
    // the same way, such as "xml-stylesheet".
    return object->GetType() == OBJ_PROCINST && std::wcsncmp(text, L"xml", 3) == 0 &&
           (text[3] == 0 || IsXmlSpace(text[3]));
}

// The output encoding: which characters it holds, and the conversion of the composed text.
// UTF-16 is written little-endian after a byte-order mark; any other encoding must write the
// characters of ASCII as ASCII, so that a reader finds the declaration that names it.
class Encoding {
public:
    // An empty name means UTF-8, XML's default, which needs no iconv handle. The flags and the
    // handle must be set before the trial below, because Convert depends on them.
    explicit Encoding(const std::string& name) : m_name(name.empty() ? "UTF-8" : name) {
        m_utf8 = SameName(m_name, "UTF-8") || SameName(m_name, "UTF8");
        m_utf16 = SameName(m_name, "UTF-16");
        m_unicode = m_utf8 || m_utf16;
        if (!m_utf8) {
            // Naming the byte order keeps iconv from choosing one or adding a mark of its own;
            // Convert puts the mark in front.
            m_iconv = iconv_open(m_utf16 ? "UTF-16LE" : m_name.c_str(), "WCHAR_T");
        }
        if (!m_utf8 && !m_utf16 && m_iconv != reinterpret_cast<iconv_t>(-1)) {
            // The trial converts tab, line feed, carriage return and the 95 printable ASCII
            // characters, 98 in all, and asks for the same bytes back. An EBCDIC encoding fails
            // it, as does one that writes two bytes for each letter.
            std::wstring ascii = L"\t\n\r";
            for (wchar_t c = 0x20; c < 0x7F; ++c) {
                ascii.push_back(c);
            }
            std::string bytes;
            m_asciiCompatible = Convert(ascii.data(), ascii.size(), bytes) &&
                                bytes == std::string(ascii.begin(), ascii.end());
        }
    }
    ~Encoding() {
        if (m_iconv != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(m_iconv);
        }
    }
    // A copy would close the same iconv handle a second time.
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;

    // Has to be asked before Holds or Convert is used for output, since with an unknown name there
    // is no handle to convert with.
    bool Known() const {
        return m_utf8 ||
               (m_iconv != reinterpret_cast<iconv_t>(-1) && (m_utf16 || m_asciiCompatible));
    }

    // 1 when the encoding holds ch.
    bool Holds(wchar_t ch) {
        // The Unicode encodings hold every character that XML allows, and the others are accepted
        // by Known() after passing the ASCII trial, so neither case needs a conversion.
        if (m_unicode || static_cast<unsigned int>(ch) < 0x80) {
            return true;
        }
        const auto found = m_holds.find(ch);
        if (found != m_holds.end()) {
            return found->second;
        }
        // The answer comes from converting the single character, and is remembered because a text
        // tends to repeat its characters.
        std::string bytes;
        const bool holds = Convert(&ch, 1, bytes);
        m_holds.emplace(ch, holds);
        return holds;
    }

    // text converted into bytes; 0 when a character cannot be converted.
    bool Convert(const wchar_t* text, size_t count, std::string& bytes) {
        if (m_utf8) {
            bytes = KxWideToUtf8(text, count);
            return true;
        }
        // Returns the handle to its initial state; an earlier call that failed, as Holds may
        // cause, can leave it in the middle of a shift sequence.
        iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
        // Starts with four bytes per character and 16 spare, 56 bytes for 10 characters. It is a
        // first guess, and the loop enlarges it.
        bytes.assign(count * 4 + 16, '\0');
        char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text));
        size_t inLeft = count * sizeof(wchar_t);
        char* out = &bytes[0];
        size_t outLeft = bytes.size();
        while (inLeft != 0) {
            if (iconv(m_iconv, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) {
                continue;
            }
            // A full buffer is the one error that can be mended. Others mean a character that the
            // encoding lacks or that is invalid.
            if (errno != E2BIG) {
                return false;
            }
            // The offset is taken before the resize, which may move the buffer. With 56 bytes and
            // 2 left, 54 are in use; after doubling to 112, writing resumes at 54 with 58 left.
            // The input pointer stays where iconv stopped, so nothing is converted twice.
            const size_t used = bytes.size() - outLeft;
            bytes.resize(bytes.size() * 2);
            out = &bytes[0] + used;
            outLeft = bytes.size() - used;
        }
        // Without input, iconv writes the sequence that returns a stateful encoding such as
        // ISO-2022-JP to its initial state; without it the output could end in a shifted state.
        if (iconv(m_iconv, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
            return false;
        }
        bytes.resize(bytes.size() - outLeft);
        if (m_utf16) {
            bytes.insert(0, "\xFF\xFE");
        }
        return true;
    }

private:
    std::string m_name;
    bool m_unicode = false;
    bool m_utf8 = false;
    bool m_utf16 = false;
    bool m_asciiCompatible = false;
    // The value for "not open": it stands for UTF-8, which uses no handle, as well as for a name
    // that iconv does not know.
    iconv_t m_iconv = reinterpret_cast<iconv_t>(-1);
    std::unordered_map<wchar_t, bool> m_holds;
};

// Composes the XML text of a tree, failing at the first thing XML cannot carry.
class XmlComposer {
public:
    // The composer keeps a reference, so the encoding must outlive it.
    explicit XmlComposer(Encoding& encoding) : m_encoding(encoding) {}

    // Writes each top-level node on a line of its own and requires exactly one element among them.
    // After a false the text holds whatever was composed so far and must be dropped.
    bool Document(COXParserElement& root) {
        int elements = 0;
        for (int index = 0; index < root.NumObjects(); ++index) {
            COXParserObject* object = root.Object(index);
            const int type = object->GetType();
            if (type == OBJ_TEXT || type == OBJ_RAWTEXT) {
                // Only white space may stand outside the document element; it is not kept.
                for (const wchar_t* c = object->GetText(); *c != 0; ++c) {
                    if (!IsXmlSpace(*c)) {
                        return false;
                    }
                }
                // White space read between top-level nodes is dropped, since the line feed below
                // replaces it; keeping both would add lines with each reading and writing.
                continue;
            }
            if (type == OBJ_ELEMENT) {
                ++elements;
            }
            if (!Node(object)) {
                return false;
            }
            m_out.push_back(L'\n');
        }
        return elements == 1;
    }

    const std::wstring& Text() const { return m_out; }

private:
    // An element with its subtree, walked with a stack of its own; any other node.
    bool Node(COXParserObject* object) {
        if (object->GetType() != OBJ_ELEMENT) {
            return Leaf(object);
        }
        std::vector<std::pair<COXParserElement*, int>> open;
        auto* element = dynamic_cast<COXParserElement*>(object);
        if (element == nullptr || !StartTag(*element)) {
            return false;
        }
        // An element without children has been closed by StartTag with "/>" and must not be
        // pushed, or it would get an end tag too.
        if (element->NumObjects() != 0) {
            open.emplace_back(element, 0);
        }
        while (!open.empty()) {
            COXParserElement& parent = *open.back().first;
            // The index is advanced before a child is pushed, because the push may move the
            // stack's entries. The reference parent stays valid, as it refers to the element and
            // not to its entry.
            const int index = open.back().second++;
            if (index == parent.NumObjects()) {
                m_out += L"</";
                m_out += parent.GetName();
                m_out += L'>';
                open.pop_back();
                continue;
            }
            COXParserObject* child = parent.Object(index);
            if (child->GetType() != OBJ_ELEMENT) {
                if (!Leaf(child)) {
                    return false;
                }
                continue;
            }
            auto* childElement = dynamic_cast<COXParserElement*>(child);
            if (childElement == nullptr || !StartTag(*childElement)) {
                return false;
            }
            if (childElement->NumObjects() != 0) {
                open.emplace_back(childElement, 0);
            }
        }
        return true;
    }

    bool StartTag(COXParserElement& element) {
        const wchar_t* name = element.GetName();
        if (!Name(name, std::wcslen(name))) {
            return false;
        }
        m_out.push_back(L'<');
        m_out += name;
        if (HasTwoAttributesOfOneName(element)) {
            return false;
        }
        for (int index = 0; index < element.NumAttributes(); ++index) {
            COXAttribute* attribute = element.Attribute(index);
            const wchar_t* attributeName = attribute->GetName();
            if (!Name(attributeName, std::wcslen(attributeName))) {
                return false;
            }
            m_out.push_back(L' ');
            m_out += attributeName;
            m_out += L"=\"";
            std::wstring value;
            // An attribute of neither type is written with an empty value, since value stays
            // empty.
            if (attribute->GetAttributeType() == ATTR_STRING) {
                value = attribute->GetStringValue();
            } else if (attribute->GetAttributeType() == ATTR_INTEGER) {
                value = std::to_wstring(attribute->GetIntValue());
            }
            if (!Escaped(value.c_str(), true)) {
                return false;
            }
            m_out.push_back(L'"');
        }
        // The same test on NumObjects() decides in Node whether an end tag follows, so the two
        // must change together.
        m_out += element.NumObjects() == 0 ? L"/>" : L">";
        return true;
    }

    // Few attributes are compared pair by pair, many through a set.
    static bool HasTwoAttributesOfOneName(COXParserElement& element) {
        const int count = element.NumAttributes();
        constexpr int kPairwise = 16;
        if (count <= kPairwise) {
            for (int i = 1; i < count; ++i) {
                for (int j = 0; j < i; ++j) {
                    if (std::wcscmp(element.Attribute(i)->GetName(),
                                    element.Attribute(j)->GetName()) == 0) {
                        return true;
                    }
                }
            }
            return false;
        }
        std::unordered_set<std::wstring> names;
        for (int i = 0; i < count; ++i) {
            if (!names.insert(element.Attribute(i)->GetName()).second) {
                return true;
            }
        }
        return false;
    }

    bool Leaf(COXParserObject* object) {
        const wchar_t* text = object->GetText();
        switch (object->GetType()) {
            case OBJ_TEXT:
                return Escaped(text, false);
            case OBJ_RAWTEXT:
                return Verbatim(text);
            case OBJ_CDATA:
                // CDATA has no way to escape its own end, so a text that holds "]]>" fails instead
                // of being cut short there.
                return std::wcsstr(text, L"]]>") == nullptr && Enclosed(L"<![CDATA[", text, L"]]>");
            case OBJ_COMMENT: {
                const size_t length = std::wcslen(text);
                // XML bars "--" within a comment, and a '-' at the end would run into the closing
                // characters and give "--->".
                return std::wcsstr(text, L"--") == nullptr &&
                       (length == 0 || text[length - 1] != L'-') && Enclosed(L"<!--", text, L"-->");
            }
            case OBJ_PROCINST: {
                // The target runs to the first white space, so for "xml version='1.0'" the first
                // three characters are checked as a name.
                size_t target = 0;
                while (text[target] != 0 && !IsXmlSpace(text[target])) {
                    ++target;
                }
                return Name(text, target) && std::wcsstr(text, L"?>") == nullptr &&
                       Enclosed(L"<?", text, L"?>");
            }
            case OBJ_MARKUP: {
                // A DOCTYPE holds its internal subset whole (one the default mode read has lost
                // its '[' and cannot be written); other markup ends at its first '>'.
                const bool doctype = std::wcsncmp(text, L"DOCTYPE", 7) == 0;
                const wchar_t* open = std::wcschr(text, L'[');
                const wchar_t* close = std::wcschr(text, L']');
                // For a DOCTYPE the first '[' has to come before the first ']', or neither may
                // occur: "DOCTYPE a" passes, while a text with ']' alone is refused.
                const bool whole = doctype ? close == nullptr || (open != nullptr && open < close)
                                           : std::wcschr(text, L'>') == nullptr;
                return whole && Enclosed(L"<!", text, L">");
            }
            default:
                return false;
        }
    }

    // The length is passed because a processing instruction's target is only the front of its
    // text. Names cannot contain character references, so a character the encoding lacks fails the
    // document here, where Escaped would write a reference.
    bool Name(const wchar_t* name, size_t length) {
        if (!OXIsXmlName(name, length)) {
            return false;
        }
        for (size_t i = 0; i < length; ++i) {
            if (!m_encoding.Holds(name[i])) {
                return false;
            }
        }
        return true;
    }

    bool Enclosed(const wchar_t* opening, const wchar_t* text, const wchar_t* closing) {
        m_out += opening;
        if (!Verbatim(text)) {
            return false;
        }
        m_out += closing;
        return true;
    }

    // text as it stands, every character one XML carries and the encoding holds.
    bool Verbatim(const wchar_t* text) {
        // References are not recognised in comments, CDATA or processing instructions, so a
        // character that the encoding lacks cannot be replaced and the text is refused. It is
        // checked to its end before any of it is appended.
        for (const wchar_t* c = text; *c != 0; ++c) {
            if (!OXIsXmlChar(*c) || !m_encoding.Holds(*c)) {
                return false;
            }
        }
        m_out += text;
        return true;
    }

    // A text or an attribute value, with the characters that would not read back the same as
    // references.
    bool Escaped(const wchar_t* text, bool inAttribute) {
        for (const wchar_t* c = text; *c != 0; ++c) {
            const wchar_t ch = *c;
            if (!OXIsXmlChar(ch)) {
                return false;
            }
            switch (ch) {
                case L'&':
                    m_out += L"&amp;";
                    // Inside the switch, continue goes on with the next character of the loop and
                    // skips the tests below.
                    continue;
                case L'<':
                    m_out += L"&lt;";
                    continue;
                // A reader turns a bare carriage return into a line feed, so it is written as a
                // reference in texts and attribute values alike.
                case L'\r':
                    m_out += L"&#13;";
                    continue;
                default:
                    break;
            }
            // A bare tab or line feed in an attribute value would be read back as a space, and a
            // '"' would end the value, which StartTag puts in double quotes.
            if (inAttribute && (ch == L'"' || ch == L'\t' || ch == L'\n')) {
                m_out += ch == L'"' ? L"&quot;" : ch == L'\t' ? L"&#9;" : L"&#10;";
            } else if (!inAttribute && ch == L'>') {
                m_out += L"&gt;";
            } else if (!m_encoding.Holds(ch)) {
                // The highest code point gives "&#x10FFFF;", ten characters and the terminator, so
                // 16 are enough. In ISO-8859-1 the euro sign is written as "&#x20AC;".
                wchar_t reference[16];
                std::swprintf(reference, 16, L"&#x%X;", static_cast<unsigned int>(ch));
                m_out += reference;
            } else {
                m_out.push_back(ch);
            }
        }
        return true;
    }

    Encoding& m_encoding;
    std::wstring m_out;
};

// The bytes of root's children as standard XML; false when they cannot be written so.
bool ComposeXml(COXParserElement& root, std::string& bytes) {
    std::string declared;
    if (IsXmlDeclaration(root.Object(0))) {
        declared = DeclaredEncoding(root.Object(0)->GetText());
    }
    Encoding encoding(declared);
    XmlComposer composer(encoding);
    // Known() is asked first because Document already queries the encoding for the characters it
    // holds.
    if (!encoding.Known() || !composer.Document(root)) {
        return false;
    }
    const std::wstring& text = composer.Text();
    return encoding.Convert(text.data(), text.size(), bytes);
}

}  // namespace

int COXParserReader::WriteXmlFile(COXParser& p, const wchar_t* fileName) {
    std::string bytes;
    // The whole document is composed in memory before CREATE_ALWAYS empties the file, so a tree
    // that cannot be written leaves an existing file as it was.
    if (p.m_Root.NumObjects() == 0 || fileName == nullptr || !ComposeXml(p.m_Root, bytes)) {
        return 0;
    }
    HANDLE file = CreateFileW(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        return 0;
    }
    const bool written = OXWriteAll(file, bytes.data(), bytes.size());
    // The close comes first in the condition so that the handle is released after a failed write
    // too; success needs both.
    return CloseHandle(file) && written ? 1 : 0;
}

// Writes to a handle that the caller opened and still has to close. The bytes are complete before
// the first write, so a tree that cannot be composed puts nothing into the file.
int COXParser::WriteStandardXml(void* file) {
    std::string bytes;
    if (file == nullptr || m_Root.NumObjects() == 0 || !ComposeXml(m_Root, bytes)) {
        return 0;
    }
    return OXWriteAll(file, bytes.data(), bytes.size()) ? 1 : 0;
}
