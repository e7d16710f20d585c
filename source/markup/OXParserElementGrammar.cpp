// COXParser's element grammar: the element loop, start tags with their attributes, end tags,
// and the leniency hooks through which a derived parser relaxes end-tag checking.
#include <cstdint>
#include <memory>
#include <new>

#include "OXNodeListsInternal.h"
#include "OXParser.h"
#include "OXParserInternal.h"

using Reader = COXParserReader;

namespace {

// Reads the rest of a quoted value of an attribute of element whose opening quote has been
// read into attribute. Done when it is stored, failed (reported) when the text ends first or
// its copy cannot be made.
Reader::ReadResult ReadStringValue(COXParser& p, COXParserElement* element, COXAttribute& attribute,
                                   wchar_t quote) {
    const wchar_t* start = nullptr;
    size_t length = 0;
    int stored = 0;
    if (Reader::ScanPlainString(p, quote, start, length) == Reader::ReadResult::kDone) {
        stored = COXNodeTexts::SetStringValue(attribute, start, length);
    } else {
        std::wstring& value = Reader::State(p).m_Text;
        if (!Reader::ScanString(p, quote, value)) {
            return Reader::ReadResult::kFailed;
        }
        stored = COXNodeTexts::SetStringValue(attribute, value.data(), value.size());
    }
    return stored ? Reader::ReadResult::kDone
                  : Reader::Exhausted(p, Reader::Unmade::Attribute(element));
}

}  // namespace

Reader::ReadResult COXParserReader::AttributeError(COXParser& p, unsigned int code,
                                                   COXParserElement* element,
                                                   COXAttribute* attribute) {
    assert(code == 104 || code == 106);
    p.ReportError(code,
                  code == 104 ? L"Error while parsing attribute (element %s, name %s)."
                              : L"Unexpected token while parsing attribute (element %s, name %s).",
                  element->GetName(), attribute->GetText());
    return ReadResult::kFailed;
}

Reader::ReadResult COXParserReader::ReadPlainAttribute(COXParser& p, COXParserElement* element) {
    const COXParserState& state = *p.m_pState;
    const wchar_t* const name = p.m_pCurrent;
    if (state.m_nPastEnd != 0) {
        return ReadResult::kNotThisForm;
    }
    const wchar_t* const cur = state.FindNameEnd(name);
    const size_t nameLength = static_cast<size_t>(cur - name);
    if (nameLength == 0) {
        return ReadResult::kNotThisForm;
    }
    const int quoteType = AfterEquals(p, cur);
    if (!IsQuote(quoteType)) {
        return ReadResult::kNotThisForm;
    }
    const wchar_t quote = cur[1];
    const wchar_t* const value = cur + 2;
    const wchar_t* const end = OXFindFirstOf4(value, quote, p.m_chCR, p.m_chLF, quote);
    if (*end != quote || quote == p.m_chCR || quote == p.m_chLF) {
        return ReadResult::kNotThisForm;
    }
    const size_t valueLength = static_cast<size_t>(end - value);
    // As MakeNode makes a node, with the value as a second text: written out, so that a failure
    // leaves the hottest reader at once instead of at a test shared with success.
    wchar_t* storage = nullptr;
    std::unique_ptr<COXAttribute> attribute(COXNodeTexts::NewNode<COXAttribute>(
        COXNodeTexts::Room(nameLength) + COXNodeTexts::Room(valueLength), storage));
    if (!attribute ||
        !COXNodeTexts::Borrow(COXNodeTexts::Text(*attribute), storage, name, nameLength) ||
        !COXNodeTexts::Borrow(COXNodeTexts::Value(*attribute), storage, value, valueLength)) {
        return Exhausted(p, Unmade::Attribute(element));
    }
    attribute->SetAttributeType(ATTR_STRING);
    Cursor::RunTo(p, end + 1);
    p.m_Token.SetType(quoteType);
    COXNodeLists::AppendParsedAttribute(*element, attribute.get());
    attribute.release();
    return ReadResult::kDone;
}

int COXParser::IsEndTagMissing(const wchar_t*, const wchar_t*, int) {
    return 0;
}

int COXParser::IgnoreStartTag(COXParserElement*, int) {
    return 0;
}

int COXParser::IgnoreEndTag(const wchar_t*) {
    return 0;
}

void COXParser::AddObjectToElement(COXParserElement* parent, COXParserObject* object) {
    if (object != nullptr) {
        COXNodeLists::AppendObject(*parent, object);
    }
}

namespace {

// The step that read object, null when the reader failed (it has reported).
Reader::ElementStep ObjectRead(COXParserObject* read, COXParserObject*& object) {
    object = read;
    return read != nullptr ? Reader::ElementStep::kGoOn : Reader::ElementStep::kFailed;
}

}  // namespace

// A start tag in element's content: the child element it opens, read to its end and left in
// object; or element closed by it (the enclosing level reads the tag again); or nothing when
// the derived parser ignores it.
[[gnu::always_inline]] inline Reader::ElementStep COXParserReader::ReadChild(
    COXParser& p, COXParserElement* element, int depth, SAVEPOS& saved, COXParserObject*& object) {
    int isEmpty = 0;
    // The base class's steps are called directly; its hooks ignore no tag and miss no end tag.
    const bool base = BaseSteps(p);
    COXParserElement* child =
        base ? p.COXParser::ParseStartTag(element, isEmpty) : p.ParseStartTag(element, isEmpty);
    if (child == nullptr) {
        return ElementStep::kFailed;
    }
    // Owned here until attached, also when exhausted memory ends the parse.
    std::unique_ptr<COXParserElement> owned(child);
    if (!base) {
        if (p.IgnoreStartTag(child, isEmpty)) {
            return ElementStep::kGoOn;
        }
        if (depth > 0 && p.IsEndTagMissing(element->GetName(), child->GetName(), 0)) {
            p.RestoreBufferPos(saved);
            return ElementStep::kClosed;
        }
    }
    const int maxDepth = p.m_pState->m_nMaxDepth;
    if (depth >= maxDepth) {
        p.ReportError(103, L"Element '%s' is nested deeper than %d levels.", child->GetName(),
                      maxDepth);
        return ElementStep::kFailed;
    }
    if (static_cast<const char*>(__builtin_frame_address(0)) < p.m_pState->m_pStackFloor) {
        p.ReportError(103, L"Element '%s' at level %d is nested too deeply for the stack.",
                      child->GetName(), depth + 1);
        return ElementStep::kFailed;
    }
    if (isEmpty != 1 && (base ? p.COXParser::ParseElement(child, depth + 1)
                              : p.ParseElement(child, depth + 1)) != 1) {
        return ElementStep::kFailed;
    }
    object = owned.release();
    return ElementStep::kGoOn;
}

// An end tag in element's content: the end of element, of an enclosing element (read again
// there), or a tag that is dropped or, by m_bStopOnEndTagMismatch, fails the element.
[[gnu::always_inline]] inline Reader::ElementStep COXParserReader::ReadContentEndTag(
    COXParser& p, COXParserElement* element, int depth, SAVEPOS& saved) {
    COXQuickString& name = p.m_pState->m_EndTagName;
    COXNodeTexts::Clear(name);
    if (!p.ParseEndTag(element, name)) {
        return ElementStep::kFailed;
    }
    if (p.IgnoreEndTag(name)) {
        return ElementStep::kGoOn;
    }
    if (depth == 0) {
        p.ReportError(201, L"Unexpected end tag '%s'.", name.GetString());
        return ElementStep::kGoOn;
    }
    if (COXNodeTexts::SameText(name, COXNodeTexts::Text(*element)) ||
        (!Standard(p) && name.IsEqual(element->GetName(), 0))) {
        return ElementStep::kClosed;
    }
    if (p.IsEndTagMissing(element->GetName(), name, 1)) {
        p.RestoreBufferPos(saved);
        return ElementStep::kClosed;
    }
    p.ReportError(107, L"Expecting end tag '%s'. Found end tag '%s' instead.", element->GetName(),
                  name.GetString());
    return p.m_bStopOnEndTagMismatch ? ElementStep::kFailed : ElementStep::kGoOn;
}

namespace {

// The length of name when text starts with all its characters, else 0 (also for an empty
// name), as COXNodeTexts::Leads gives it. Where every character compared lies in the page of
// text, names of four or more characters are compared four at a time, the last block
// overlapping the one before; else, reading text only up to its first character that differs,
// one at a time.
[[gnu::always_inline]] inline unsigned int NameLeads(const COXQuickString& name,
                                                     const wchar_t* text) {
#if defined(OX_WIDE_SCAN_BLOCKS)
    const unsigned int length = name.GetLength();
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(text) & (kPage - 1);
    if (length >= 4 && offset + length * sizeof(wchar_t) <= kPage) {
        const wchar_t* const chars = name.GetString();
        const auto same = [chars, text](unsigned int at) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            return _mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) == 0xFFFF;
        };
        for (unsigned int at = 0; at + 4 < length; at += 4) {
            if (!same(at)) {
                return 0;
            }
        }
        return same(length - 4) ? length : 0;
    }
#endif
    return COXNodeTexts::Leads(name, text);
}

}  // namespace

// The end tag of element in its usual form, after "</": its name exactly, then the tag close
// character. For a parser of the base class, whose ParseEndTag would read that name and the
// character, and whose loop then closes element: the same read, with no copy of the name.
// False, with nothing read, for any other end tag and any other parser.
[[gnu::always_inline]] inline bool COXParserReader::QuickEndTag(COXParser& p,
                                                                COXParserElement* element,
                                                                int depth) {
    if (depth == 0 || !BaseSteps(p) || p.m_pState->m_nPastEnd != 0) {
        return false;
    }
    const wchar_t* const cur = p.m_pCurrent;
    // The name starts as a text token (not with a dash, which the general reading takes apart).
    if (FirstClass(p, cur, true) != TT_TEXT) {
        return false;
    }
    const unsigned int length = NameLeads(COXNodeTexts::Text(*element), cur);
    // The element's name was read by ScanName, and the base class's tag close character ends
    // a name: a name read here ends where the element's does.
    assert(length == 0 || p.m_pState->FindNameEnd(COXNodeTexts::Text(*element)) ==
                              COXNodeTexts::Text(*element) + length);
    if (length == 0 || FirstClass(p, cur + length, false) != TT_TAG_CLOSE) {
        return false;
    }
    assert(!p.m_pState->IsNameChar(cur[length]));
    Cursor::Run(p, length + 1);
    p.m_Token.SetType(TT_TAG_CLOSE);
    return true;
}

// ">", "/>" or "-->" in element's content: a text run in standard mode inside an element,
// else an error.
Reader::ElementStep COXParserReader::ReadOtherToken(COXParser& p, COXParserElement* element,
                                                    int depth, COXParserObject*& object) {
    if (depth > 0 && Standard(p)) {
        return ObjectRead(TokenStartsText(p, element), object);
    }
    p.ReportError(106, L"Unexpected token.");
    return ElementStep::kFailed;
}

// The step for the token just read in element's content.
[[gnu::always_inline]] inline Reader::ElementStep COXParserReader::ReadContent(
    COXParser& p, COXParserElement* element, int depth, SAVEPOS& saved, COXParserObject*& object) {
    switch (p.m_Token.GetType()) {
        case TT_PI_START:
            return ObjectRead(p.ParseProcessingInstruction(element), object);
        case TT_MARKUP_START:
            return ObjectRead(p.ParseMarkup(element), object);
        case TT_COMMENT_START:
            return ObjectRead(p.ParseComment(element), object);
        case TT_EQUALS:
        case TT_DOUBLE_QUOTE:
        case TT_SINGLE_QUOTE:
            p.UngetChar(1);  // the text run starts with the character of the token
            return ObjectRead(p.ParseText(element), object);
        case TT_TEXT:
            return ObjectRead(p.ParseText(element), object);
        case TT_START_TAG:
            return ReadChild(p, element, depth, saved, object);
        case TT_END_TAG:
            if (QuickEndTag(p, element, depth)) {
                return ElementStep::kClosed;
            }
            return ReadContentEndTag(p, element, depth, saved);
        default:
            return ReadOtherToken(p, element, depth, object);
    }
}

int COXParser::ParseElement(COXParserElement* element, int depth) {
    using Step = Reader::ElementStep;
    // Always the start of the token being handled, so that an element closed implicitly leaves
    // the tag that closed it to the enclosing level.
    SAVEPOS saved;
    SaveBufferPos(saved);
    for (;;) {
        const wchar_t* const stepStart = m_pCurrent;
        if (!Reader::Token(*this, m_Token, 0)) {
            break;  // the text ends
        }
        COXParserObject* object = nullptr;
        const Step step = Reader::ReadContent(*this, element, depth, saved, object);
        if (step == Step::kFailed) {
            return 0;
        }
        // The base class appends the object inline, and adds nothing for a step that made none.
        try {
            if (!Reader::BaseSteps(*this)) {
                AddObjectToElement(element, object);
            } else if (object != nullptr) {
                COXNodeLists::AppendObject(*element, object);
            }
        } catch (const std::bad_alloc&) {
            delete object;
            throw;
        }
        if (step == Step::kClosed) {
            return 1;
        }
        if (m_pCurrent == stepStart && *m_pCurrent != 0) {
            // Delimiters that share a character (a derived parser's), or a reader that read
            // nothing, would repeat this step forever.
            ReportError(111, L"Nothing can be read at '%c': delimiters that cannot be told apart.",
                        *m_pCurrent);
            return 0;
        }
        SaveBufferPos(saved);
    }
    if (depth == 0 || IsEndTagMissing(element->GetName(), nullptr, 1)) {
        return 1;
    }
    ReportError(107, L"Missing end tag '%s'.", element->GetName());
    return 0;
}

COXParserElement* COXParser::ParseStartTag(COXParserElement* parent, int& isEmpty) {
    if (Reader::TokenHere(*this, m_Token, TT_TEXT) != Reader::ReadResult::kDone &&
        !GetToken(m_Token, 0)) {
        ReportError(102, L"Unexpected end of buffer while searching for tag name.");
        return nullptr;
    }
    if (m_Token.GetType() != TT_TEXT) {
        ReportError(106, L"Expecting tag name - none found.");
        return nullptr;
    }
    const wchar_t* start = nullptr;
    size_t length = 0;
    if (!(Reader::Standard(*this) ? Reader::ScanXmlName(*this, start, length)
                                  : Reader::ScanName(*this, start, length))) {
        return nullptr;
    }
    // Made as COXParserElement(parent, nullptr) would make it, by the inline constructor,
    // with its name in its own block.
    std::unique_ptr<COXParserElement> element(
        Reader::MakeNode<COXParserElement>(*this, Reader::Unmade::Element(), start, length));
    if (!element) {
        return nullptr;
    }
    element->SetParent(parent);
    if (Reader::BaseSteps(*this)) {
        if (!Reader::TagCloseHere(*this) && !COXParser::ParseAttributes(element.get())) {
            return nullptr;
        }
    } else if (!ParseAttributes(element.get())) {
        return nullptr;
    }
    COXNodeLists::NoteAttributesRead(*element);
    isEmpty = 0;
    if (m_Token.GetType() == TT_EMPTY_TAG_CLOSE) {
        isEmpty = 1;
    } else if (m_Token.GetType() != TT_TAG_CLOSE) {
        ReportError(110, L"Closing bracket for start tag '%s' not found.", element->GetName());
        return nullptr;
    }
    return element.release();
}

int COXParser::ParseAttributes(COXParserElement* element) {
    if (Reader::Standard(*this)) {
        return Reader::XmlAttributes(*this, element);
    }
    // Many tags have no attribute: their end is the first token.
    if (!Reader::Token(*this, m_Token, 1)) {
        return 0;
    }
    if (m_Token.GetType() != TT_TEXT) {
        return 1;
    }
    for (;;) {
        Reader::ReadResult read = Reader::ReadPlainAttribute(*this, element);
        if (read == Reader::ReadResult::kNotThisForm) {
            read = Reader::ReadAttribute(*this, element);
        }
        if (read != Reader::ReadResult::kDone) {
            return 0;
        }
        if (!Reader::Token(*this, m_Token, 1)) {
            return 0;
        }
        if (m_Token.GetType() != TT_TEXT) {
            return 1;
        }
    }
}

Reader::ReadResult COXParserReader::ReadAttribute(COXParser& p, COXParserElement* element) {
    std::unique_ptr<COXAttribute> attribute(new (std::nothrow) COXAttribute);
    if (!attribute) {
        return Exhausted(p, Unmade::Attribute(element));
    }
    const wchar_t* start = nullptr;
    size_t length = 0;
    if (!ScanName(p, start, length)) {
        return ReadResult::kFailed;
    }
    if (!COXNodeTexts::Assign(COXNodeTexts::Text(*attribute), start, length)) {
        return Exhausted(p, Unmade::Attribute(element));
    }
    COXToken& token = p.m_Token;
    if (EqualsAndQuote(p, token) != ReadResult::kDone) {
        if (!p.GetToken(token, 0)) {
            return AttributeError(p, 104, element, attribute.get());
        }
        if (token.GetType() != TT_EQUALS) {
            return AttributeError(p, 106, element, attribute.get());
        }
        if (!p.GetToken(token, 0)) {
            return AttributeError(p, 104, element, attribute.get());
        }
    }
    const int type = token.GetType();
    if (type == TT_TEXT) {
        int value = 0;
        if (!p.GetNumberToken(value)) {
            return ReadResult::kFailed;
        }
        attribute->SetValue(value);
    } else if (IsQuote(type)) {
        const ReadResult read =
            ReadStringValue(p, element, *attribute, type == TT_DOUBLE_QUOTE ? L'"' : L'\'');
        if (read != ReadResult::kDone) {
            return read;
        }
    } else {
        return AttributeError(p, 106, element, attribute.get());
    }
    element->AddAttribute(attribute.get());
    attribute.release();
    return ReadResult::kDone;
}

int COXParser::ParseEndTag(COXParserElement* element, COXQuickString& name) {
    if (Reader::TokenHere(*this, m_Token, TT_TEXT) != Reader::ReadResult::kDone &&
        !GetToken(m_Token, 1)) {
        ReportError(104, L"Unexpected end of buffer while parsing endtag.");
        return 0;
    }
    if (m_Token.GetType() != TT_TEXT) {
        ReportError(106, L"Missing end tag name.");
        return 0;
    }
    if (!GetNameToken(name)) {
        return 0;
    }
    if (Reader::TokenHere(*this, m_Token, TT_TAG_CLOSE) != Reader::ReadResult::kDone &&
        (!GetToken(m_Token, 0) || m_Token.GetType() != TT_TAG_CLOSE)) {
        ReportError(104, L"Missing end bracket while parsing end tag '%s'.", name.GetString());
        return 0;
    }
    if (Reader::Standard(*this)) {
        Reader::XmlEndTagRead(*this, element, name);
    }
    return 1;
}
