// COXParser's standard XML mode, reading side: XML names, attribute values decoded and
// normalised, text runs kept as they stand, and the DOCTYPE read whole with the general
// entities its internal subset declares.
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "OXParser.h"
#include "OXParserInternal.h"

using Reader = COXParserReader;

namespace {

// Characters that entity references may insert in one parse, and how deeply references may
// nest: a document that declares entities which grow exponentially ("billion laughs") fails at
// this bound instead of exhausting memory.
constexpr size_t kMaxExpansion = size_t(1) << 22;
// The depth starts at 0 in ReadXmlReference and grows by one for each entity opened inside
// another, so a chain of 32 entities is read and the 33rd, arriving with depth 32, fails.
constexpr int kMaxEntityDepth = 32;

bool IsXmlSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

// The code point of a character reference named by name ("#65", "#x41"), or -1.
long CharacterOf(const std::wstring& name) {
    // The name must begin with '#', which both callers of this kind check first. For "#x41" two
    // characters are skipped and "41" is read as hexadecimal; for "#65" one is skipped and "65" is
    // read as decimal. Both give 65.
    const bool hexadecimal = name.size() > 1 && (name[1] == L'x' || name[1] == L'X');
    const long codePoint = OXCharacterReference(name.c_str() + (hexadecimal ? 2 : 1), hexadecimal);
    return codePoint >= 0 && OXIsXmlChar(static_cast<wchar_t>(codePoint)) ? codePoint : -1;
}

// value with its character references replaced by their characters, as XML does when it
// reads an entity declaration; general entity references stay for the time of their use.
std::wstring ExpandCharacterReferences(const std::wstring& value) {
    // One pass over value, never over out, so a character that a reference produces is not read
    // again. "&#38;lt;" becomes "&lt;" here and is resolved when the entity is used. A reference
    // that names no XML character stays as written.
    std::wstring out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == L'&' && i + 1 < value.size() && value[i + 1] == L'#') {
            const size_t end = value.find(L';', i);
            if (end != std::wstring::npos) {
                const long codePoint = CharacterOf(value.substr(i + 1, end - i - 1));
                if (codePoint >= 0) {
                    out.push_back(static_cast<wchar_t>(codePoint));
                    // Moves to the ';', and the loop's own increment then steps past it.
                    i = end;
                    continue;
                }
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

// The reference to name written back as it stands, for an entity that is not read.
void KeepReference(wchar_t entityChar, const std::wstring& name, std::wstring& out) {
    out.push_back(entityChar);
    out += name;
    out.push_back(L';');
}

}  // namespace

// A fresh object for each parse: declared entities, the expansion count and the set of reported
// names must not carry over from the last one. It has to run before the other functions here,
// which use m_Standard without a test for null.
void COXParserReader::StartStandardParse(COXParser& p) {
    p.m_pState->m_Standard.reset(new COXStandardEntities);
}

void COXParserReader::ReportOnce(COXParser& p, int code, const std::wstring& name,
                                 const wchar_t* format) {
    // The key joins code and name, such as "132:x", so one name can still be reported under
    // another code. The insertion succeeds the first time alone, which is what silences the
    // repeats. The format gets name as its single argument.
    if (p.m_pState->m_Standard->reported.insert(std::to_wstring(code) + L":" + name).second) {
        p.ReportError(static_cast<unsigned int>(code), format, name.c_str());
    }
}

// Measures the longest XML name at the cursor and lets TakeName take it. When the first character
// cannot start a name, end stays at the cursor and TakeName gets an empty run, so the decision
// about a missing name rests there.
int COXParserReader::ScanXmlName(COXParser& p, const wchar_t*& start, size_t& length) {
    if (p.m_pCurrent == nullptr) {
        return NoNameText(p, start, length);
    }
    const wchar_t* end = p.m_pCurrent;
    if (OXIsXmlNameStart(*end)) {
        ++end;
        while (OXIsXmlNameChar(*end)) {
            ++end;
        }
    }
    if (!TakeName(p, end, false, start, length)) {
        return 0;
    }
    // Inside the document element white space is no token separator for the tokenizer (it
    // starts text): what follows a name inside a tag is skipped here.
    p.RemoveWhiteSpace();
    return 1;
}

// The tokenizer has already consumed characters that turn out to be text, such as a '>' between
// two tags. They are put back by the length of the token, one for TT_TAG_CLOSE, two for
// TT_EMPTY_TAG_CLOSE and three for other types, so that ParseText sees them again. m_Token must
// still be the token read last.
COXParserObject* COXParserReader::TokenStartsText(COXParser& p, COXParserElement* element) {
    const int type = p.m_Token.GetType();
    p.UngetChar(type == TT_TAG_CLOSE ? 1 : type == TT_EMPTY_TAG_CLOSE ? 2 : 3);
    return p.ParseText(element);
}

void COXParserReader::XmlEndTagRead(COXParser& p, COXParserElement* element,
                                    const COXQuickString& name) {
    // The parent test matters as well as the name: in "<a><a></a> </a>" the inner end tag has the
    // same name, but its element is not a child of the root, so white space goes on being text
    // until the outer end tag.
    if (element != nullptr && element->GetParent() == &p.m_Root &&
        COXNodeTexts::SameText(name, COXNodeTexts::Text(*element))) {
        p.m_pState->UseXmlContentClasses(false);
    }
}

// Appends to out up to the closing quote, which is consumed but not stored; the caller clears out
// first. The other kind of quote is an ordinary character here.
int COXParserReader::ReadXmlValue(COXParser& p, wchar_t quote, std::wstring& out) {
    for (;;) {
        wchar_t c = Next(p, 0);  // a CR LF pair arrives as one line feed
        if (c == 0) {
            p.ReportError(102, L"Unexpected end of buffer while parsing string.");
            return 0;
        }
        if (c == quote) {
            return 1;
        }
        if (c == p.m_chEntity) {
            if (!ReadXmlReference(p, out, true)) {
                return 0;
            }
            continue;
        }
        // XML's normalisation applies to white space typed in the value. A line feed written as
        // "&#10;" is appended by ReadXmlReference and does not pass here, so it stays a line feed;
        // the writer relies on this when it escapes tabs and line feeds.
        if (c == L'\t' || c == L'\n' || c == L'\r') {
            c = L' ';
        }
        out.push_back(c);
    }
}

// Reads name, '=' and quoted value until a token that is not text turns up. That token stays in
// m_Token for the caller, who learns from it whether the tag was closed, was empty or is broken; a
// result of 1 says no more than that the attributes before it were read.
int COXParserReader::XmlAttributes(COXParser& p, COXParserElement* element) {
    for (;;) {
        p.RemoveWhiteSpace();
        if (!Token(p, p.m_Token, 1)) {
            return 0;
        }
        if (p.m_Token.GetType() != TT_TEXT) {
            // Inside the document element, white space is text: its start tag switches the
            // character classes (its end tag, or the end of the parse, switches them back).
            if (p.m_Token.GetType() == TT_TAG_CLOSE && element->GetParent() == &p.m_Root) {
                p.m_pState->UseXmlContentClasses(true);
            }
            return 1;
        }
        const wchar_t* start = nullptr;
        size_t length = 0;
        if (!ScanXmlName(p, start, length)) {
            return 0;
        }
        // Until it is added to the element, the attribute belongs to this pointer, so each early
        // return below frees it.
        std::unique_ptr<COXAttribute> attribute(new (std::nothrow) COXAttribute);
        if (!attribute || !COXNodeTexts::Assign(COXNodeTexts::Text(*attribute), start, length)) {
            return IntResult(Exhausted(p, Unmade::Attribute(element)));
        }
        if (!p.GetToken(p.m_Token, 0)) {
            return IntResult(AttributeError(p, 104, element, attribute.get()));
        }
        const bool equals = p.m_Token.GetType() == TT_EQUALS;
        // The comma operator skips white space after the '=' before the next token is fetched;
        // without '=' nothing more is read and the test below reports the error.
        if (equals && (p.RemoveWhiteSpace(), !p.GetToken(p.m_Token, 0))) {
            return IntResult(AttributeError(p, 104, element, attribute.get()));
        }
        const int type = p.m_Token.GetType();
        if (!equals || (type != TT_DOUBLE_QUOTE && type != TT_SINGLE_QUOTE)) {
            // Also a value without quotes, which XML does not allow.
            return IntResult(AttributeError(p, 106, element, attribute.get()));
        }
        // The buffer is shared with XmlText and with the attributes before this one, and
        // ReadXmlValue appends, so it is cleared for each value.
        std::wstring& value = p.m_pState->m_Text;
        value.clear();
        if (!ReadXmlValue(p, type == TT_DOUBLE_QUOTE ? L'"' : L'\'', value)) {
            return 0;
        }
        if (!COXNodeTexts::SetStringValue(*attribute, value.data(), value.size())) {
            return IntResult(Exhausted(p, Unmade::Attribute(element)));
        }
        element->AddAttribute(attribute.get());
        // The element owns the attribute from here on; without the release it would be deleted at
        // the end of this turn of the loop.
        attribute.release();
    }
}

// Expects the cursor just past the '&' and appends what the reference stands for. Malformed and
// unknown references are reported and kept as text with a result of 1; a 0, which ends the parse,
// comes from InsertEntity alone.
int COXParserReader::ReadXmlReference(COXParser& p, std::wstring& out, bool inAttribute) {
    const COXParserState& state = *p.m_pState;
    const wchar_t* const start = p.m_pCurrent;
    const wchar_t* cur = start;
    while (!state.IsEntityStop(*cur)) {
        ++cur;
    }
    const std::wstring name(start, static_cast<size_t>(cur - start));
    if (*cur != L';' || name.empty()) {
        // The '&' stays literally; what follows it is read as ordinary characters.
        p.ReportError(108, L"Missing ';' on character entity '&%s'.", name.c_str());
        // Nothing after the '&' has been consumed, so in "&;" the ';' is read next as an ordinary
        // character.
        out.push_back(p.m_chEntity);
        return 1;
    }
    // Consumes the name and its ';', three characters for "lt;". From here on the reference must
    // be written back through KeepReference if it cannot be resolved.
    Cursor::Run(p, name.size() + 1);
    if (name[0] == L'#') {
        const long codePoint = CharacterOf(name);
        if (codePoint < 0) {
            p.ReportError(108, L"Bad character entity '&%s;' encountered.", name.c_str());
            KeepReference(p.m_chEntity, name, out);
            return 1;
        }
        out.push_back(static_cast<wchar_t>(codePoint));
        return 1;
    }
    return InsertEntity(p, name, out, inAttribute, 0);
}

// Looks a name up in the parser's fixed table first, then among the declared entities, then
// through GetLiteralString. A document therefore cannot redefine a name of the table by declaring
// it.
int COXParserReader::InsertEntity(COXParser& p, const std::wstring& name, std::wstring& out,
                                  bool inAttribute, int depth) {
    for (const ParserEntity* entity = COXParser::m_Entity; entity->name != nullptr; ++entity) {
        if (name == entity->name) {
            // The value goes straight to out without ExpandEntityValue, so a '<' in it counts as a
            // character and not as markup.
            out += entity->value;
            return 1;
        }
    }
    COXStandardEntities& entities = *p.m_pState->m_Standard;
    const auto found = entities.general.find(name);
    if (found == entities.general.end()) {
        // A derived parser may know entities of its own; the base version knows none here.
        if (const wchar_t* value = p.GetLiteralString(name.c_str())) {
            out += value;
            return 1;
        }
        // With an external DTD or an unread parameter entity the declaration may exist elsewhere,
        // so the name is reported once under 131. Otherwise the reference is an error, reported
        // each time it occurs.
        if (entities.outsideDeclarations) {
            ReportOnce(p, 131, name,
                       L"Entity '&%s;' is not declared in the document; it is kept as it stands.");
        } else {
            p.ReportError(108, L"Bad character entity '&%s;' encountered.", name.c_str());
        }
        KeepReference(p.m_chEntity, name, out);
        return 1;
    }
    COXStandardEntities::Entity& entity = found->second;
    if (entity.external) {
        // Reported where it was declared.
        KeepReference(p.m_chEntity, name, out);
        return 1;
    }
    // The mark finds a cycle on its second visit: if a holds "&b;" and b holds "&a;", the inner
    // reference to a finds it still expanding. The depth bound stops long chains that have no
    // cycle.
    if (entity.expanding || depth >= kMaxEntityDepth) {
        p.ReportError(130, L"Entity '&%s;' refers to itself or nests more than %d levels deep.",
                      name.c_str(), kMaxEntityDepth);
        return 0;
    }
    entity.expanding = true;
    const int done = ExpandEntityValue(p, name, entity.value, out, inAttribute, depth + 1);
    // Cleared after failure too, and before the next sibling, so "&a;&a;" expands twice without
    // being taken for a cycle.
    entity.expanding = false;
    return done;
}

// Appends a stored value to out and resolves the references left in it, calling back into
// InsertEntity for named ones. An '&' without a ';' after it, or with a bad character reference,
// is copied as a character.
int COXParserReader::ExpandEntityValue(COXParser& p, const std::wstring& name,
                                       const std::wstring& value, std::wstring& out,
                                       bool inAttribute, int depth) {
    COXStandardEntities& entities = *p.m_pState->m_Standard;
    for (size_t i = 0; i < value.size(); ++i) {
        wchar_t c = value[i];
        if (c == L'&') {
            const size_t end = value.find(L';', i);
            const std::wstring inner =
                end == std::wstring::npos ? std::wstring() : value.substr(i + 1, end - i - 1);
            const long codePoint = !inner.empty() && inner[0] == L'#' ? CharacterOf(inner) : -1;
            // A character reference that survived the declaration gives plain data. An entity
            // declared as "&#38;#60;" is stored as "&#60;" and yields '<' here, past the markup
            // test below; one declared as "&#60;" is stored as '<' and fails that test.
            if (codePoint >= 0) {
                out.push_back(static_cast<wchar_t>(codePoint));
                i = end;
                continue;
            }
            if (!inner.empty() && inner[0] != L'#') {
                if (!InsertEntity(p, inner, out, inAttribute, depth)) {
                    return 0;
                }
                i = end;
                continue;
            }
        } else if (c == L'<') {
            p.ReportError(134, L"Entity '&%s;' holds markup, which is not read in standard mode.",
                          name.c_str());
            return 0;
        } else if (inAttribute && (c == L'\t' || c == L'\n' || c == L'\r')) {
            c = L' ';
        }
        out.push_back(c);
        // The count belongs to the parse and not to one reference, so many small expansions add
        // up. The 4,194,304th character counted here still passes and the next one fails.
        if (++entities.expanded > kMaxExpansion) {
            p.ReportError(130, L"Entity references insert more than %u characters.",
                          static_cast<unsigned int>(kMaxExpansion));
            return 0;
        }
    }
    return 1;
}

// Gathers text up to the next tag or the end of the buffer, with references resolved on the way.
// White space and '>' are kept. Without a buffer the node is made with empty text.
COXParserObject* COXParserReader::XmlText(COXParser& p, COXParserElement* parent) {
    std::wstring& text = p.m_pState->m_Text;
    text.clear();
    if (p.m_pCurrent != nullptr) {
        for (;;) {
            const wchar_t* stop = p.m_pCurrent;
            while (*stop != 0 && *stop != p.m_chTagOpen && *stop != p.m_chEntity) {
                ++stop;
            }
            Cursor::AdvanceTo(p, stop, &text);
            // The test for the terminator comes first so that the end of the buffer ends the text
            // even if m_chEntity is 0.
            if (*stop == 0 || *stop != p.m_chEntity) {
                break;
            }
            // Steps over the '&', since ReadXmlReference starts at the name; in ReadXmlValue the
            // call to Next has already done so.
            Cursor::Run(p, 1);
            if (!ReadXmlReference(p, text, false)) {
                return nullptr;
            }
        }
    }
    return NewObject(p, parent, OBJ_TEXT, text.data(), text.size());
}

// Takes one whole declaration from '<' to '>' and files it in the general entities. For <!ENTITY a
// "x&#65;"> the name is at index 9, the quote at 11 and its partner at 18, so the six characters
// between them are stored as "xA".
void COXParserReader::ReadEntityDeclaration(COXParser& p, const std::wstring& declaration) {
    // "<!ENTITY" S ["%" S] Name S (quoted value | external id) S? ">"
    const size_t size = declaration.size();
    // The caller has checked the eight characters of "<!ENTITY", so reading starts right behind
    // them.
    size_t i = 8;
    const auto skipSpace = [&] {
        const size_t from = i;
        while (i < size && IsXmlSpace(declaration[i])) {
            ++i;
        }
        return i > from;
    };
    if (!skipSpace()) {
        return;  // "<!ENTITYx": not a declaration this reader knows
    }
    bool parameter = false;
    if (i < size && declaration[i] == L'%') {
        parameter = true;
        ++i;
        skipSpace();
    }
    const size_t nameStart = i;
    while (i < size && OXIsXmlNameChar(declaration[i])) {
        ++i;
    }
    const std::wstring name = declaration.substr(nameStart, i - nameStart);
    if (name.empty() || !skipSpace() || i >= size) {
        p.ReportError(135, L"Malformed entity declaration '%s'.", declaration.c_str());
        return;
    }
    const wchar_t quote = declaration[i];
    // Parameter entities have names of their own in XML. Storing one would let it take the place
    // of a general entity of the same name.
    if (parameter) {
        ReportOnce(p, 132, name, L"Parameter entity '%%%s;' is not read in standard mode.");
        return;
    }
    COXStandardEntities& entities = *p.m_pState->m_Standard;
    if (quote == L'"' || quote == L'\'') {
        const size_t end = declaration.find(quote, i + 1);
        if (end == std::wstring::npos) {
            p.ReportError(135, L"Malformed entity declaration '%s'.", declaration.c_str());
            return;
        }
        // The first declaration of a name binds; later ones are ignored, as XML says.
        if (entities.general.find(name) == entities.general.end()) {
            COXStandardEntities::Entity entity;
            entity.value = ExpandCharacterReferences(declaration.substr(i + 1, end - i - 1));
            entities.general.emplace(name, std::move(entity));
        }
        return;
    }
    ReportOnce(p, 133, name,
               L"External entity '&%s;' is not read; references to it are kept as they stand.");
    // The entry has no value but still claims the name, so that a later internal declaration does
    // not override it and InsertEntity keeps the references as written.
    if (entities.general.find(name) == entities.general.end()) {
        COXStandardEntities::Entity entity;
        entity.external = true;
        entities.general.emplace(name, std::move(entity));
    }
}

// Starts behind the '[' and appends everything through the matching ']' to text, because the node
// keeps the subset for writing. Entity declarations are handed on as they pass. A ']' inside a
// declaration, comment or processing instruction is consumed by the inner loop and does not end
// the subset.
int COXParserReader::ReadInternalSubset(COXParser& p, std::wstring& text) {
    const auto fail = [&p] {
        p.ReportError(102, L"Unexpected end of buffer while parsing DOCTYPE entry.");
        return 0;
    };
    const auto endsWith = [&text](const wchar_t* tail, size_t length) {
        return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
    };
    for (;;) {
        const wchar_t c = Next(p, 0);
        if (c == 0) {
            return fail();
        }
        text.push_back(c);
        if (c == L']') {
            return 1;
        }
        if (c == L'%') {
            const size_t nameStart = text.size();
            wchar_t d = 0;
            while ((d = Next(p, 0)) != 0 && OXIsXmlNameChar(d)) {
                text.push_back(d);
            }
            if (d == 0) {
                return fail();
            }
            const std::wstring name = text.substr(nameStart);
            text.push_back(d);
            // What the parameter entity would have declared is unknown from here on, so
            // InsertEntity treats undeclared names more mildly.
            p.m_pState->m_Standard->outsideDeclarations = true;
            ReportOnce(p, 132, name, L"Parameter entity '%%%s;' is not read in standard mode.");
            continue;
        }
        if (c != L'<') {
            continue;
        }
        // A declaration, a comment or a processing instruction, read to its end.
        const size_t begin = text.size() - 1;
        wchar_t quote = 0;
        for (;;) {
            const wchar_t d = Next(p, 0);
            if (d == 0) {
                return fail();
            }
            text.push_back(d);
            // A comment or a processing instruction runs to its closing characters (which
            // cannot overlap its opening ones), whatever it holds.
            const size_t length = text.size() - begin;
            // Recognised by length, so "<!--" counts at the start of the construct alone. A
            // comment is at least 4 + 3 characters long: "<!-->" ends with "-->" but has 5, so
            // reading goes on. Quotes are not tracked in here, and an apostrophe in a comment
            // opens nothing.
            const wchar_t* close = length == 4 && endsWith(L"<!--", 4) ? L"-->"
                                   : length == 2 && d == L'?'          ? L"?>"
                                                                       : nullptr;
            if (close != nullptr) {
                const size_t closeLength = std::wcslen(close);
                while (!(text.size() - begin >= length + closeLength &&
                         endsWith(close, closeLength))) {
                    const wchar_t e = Next(p, 0);
                    if (e == 0) {
                        return fail();
                    }
                    text.push_back(e);
                }
                break;
            }
            if (quote != 0) {
                // Only the same kind of quote closes, so a '>' within a quoted value, as in "x>y",
                // does not end the declaration.
                quote = d == quote ? 0 : quote;
            } else if (d == L'"' || d == L'\'') {
                quote = d;
            } else if (d == L'>') {
                const std::wstring declaration = text.substr(begin);
                // Other declarations, such as ELEMENT or ATTLIST, stay in the text of the node
                // without being interpreted.
                if (declaration.compare(0, 8, L"<!ENTITY") == 0) {
                    ReadEntityDeclaration(p, declaration);
                }
                break;
            }
        }
    }
}

// Collects the DOCTYPE up to its '>', which is left out of the node's text and added again by the
// writer. Brackets and '>' inside quoted identifiers are passed over.
COXParserObject* COXParserReader::XmlDoctype(COXParser& p, COXParserElement* parent) {
    std::wstring& text = p.m_pState->m_Declaration;
    text.clear();
    wchar_t quote = 0;
    bool subset = false;
    std::wstring word;  // the last word before the internal subset
    for (;;) {
        const wchar_t c = Next(p, 0);
        if (c == 0) {
            p.ReportError(102, L"Unexpected end of buffer while parsing DOCTYPE entry.");
            return nullptr;
        }
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == L'"' || c == L'\'') {
            quote = c;
        } else if (c == p.m_chTagClose) {
            break;
        } else if (c == L'[' && !subset) {
            subset = true;
            text.push_back(c);
            if (!ReadInternalSubset(p, text)) {
                return nullptr;
            }
            // ReadInternalSubset has already appended everything through ']', so the append at the
            // end of the loop must not run.
            continue;
        } else if (!subset) {
            // An external identifier means a DTD outside the document may declare entities.
            if (OXIsXmlNameChar(c)) {
                word.push_back(c);
            } else {
                word.clear();
            }
            // Quoted characters are handled by the first branch and never reach word, so an
            // identifier that contains "SYSTEM" in its quotes does not count.
            if (word == L"SYSTEM" || word == L"PUBLIC") {
                p.m_pState->m_Standard->outsideDeclarations = true;
            }
        }
        text.push_back(c);
    }
    return NewObject(p, parent, OBJ_MARKUP, text.data(), text.size());
}
