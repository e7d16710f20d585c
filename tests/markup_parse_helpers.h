// Helpers shared by the markup parser tests: a parser fixture that collects every reported
// error, and a compact text form of a parsed tree for table-driven comparisons.
#pragma once

#include <string>
#include <vector>

#include "markup/OXParser.h"
#include "support/KxTestEnv.h"

struct ParseError {
    int code;
    std::wstring message;
    int line;
    int column;
    bool operator==(const ParseError& other) const {
        return code == other.code && message == other.message && line == other.line &&
               column == other.column;
    }
};

inline std::ostream& operator<<(std::ostream& out, const ParseError& error) {
    return out << error.code << " '" << ::testing::PrintToString(error.message) << "' "
               << error.line << ":" << error.column;
}

// The attributes of element as [name='text',name=number], empty when it has none.
inline std::wstring DumpAttributes(COXParserElement* element) {
    if (element->NumAttributes() == 0) {
        return std::wstring();
    }
    std::wstring out = L"[";
    for (int index = 0; index < element->NumAttributes(); ++index) {
        COXAttribute* attribute = element->Attribute(index);
        out += (index > 0 ? L"," : L"") + std::wstring(attribute->GetName()) + L'=';
        if (attribute->GetAttributeType() == ATTR_STRING) {
            out += L'\'' + std::wstring(attribute->GetStringValue()) + L'\'';
        } else {
            out += std::to_wstring(attribute->GetIntValue());
        }
    }
    return out + L']';
}

// Children of element as text: elements as name[attributes]{children}, texts in double quotes,
// and the other kinds in their markup form: <?pi?>, <!--comment-->, <!markup>, <![cdata]>.
inline std::wstring DumpChildren(COXParserElement* element) {
    std::wstring out;
    for (int i = 0; i < element->NumObjects(); ++i) {
        if (i > 0) {
            out += L',';
        }
        COXParserObject* object = element->Object(i);
        const std::wstring text = object->GetText();
        switch (object->GetType()) {
            case OBJ_ELEMENT: {
                auto* child = static_cast<COXParserElement*>(object);
                out += text + DumpAttributes(child);
                if (child->NumObjects() > 0) {
                    out += L'{' + DumpChildren(child) + L'}';
                }
                break;
            }
            case OBJ_TEXT:
                out += L'"' + text + L'"';
                break;
            case OBJ_PROCINST:
                out += L"<?" + text + L"?>";
                break;
            case OBJ_COMMENT:
                out += L"<!--" + text + L"-->";
                break;
            case OBJ_MARKUP:
                out += L"<!" + text + L">";
                break;
            case OBJ_CDATA:
                out += L"<![" + text + L"]>";
                break;
            default:
                out += L"?";
                break;
        }
    }
    return out;
}

// Collects what a parser reports through its callback.
inline int CollectError(int code, const wchar_t* message, int line, int column,
                        unsigned long data) {
    reinterpret_cast<std::vector<ParseError>*>(data)->push_back({code, message, line, column});
    return 0;
}

template <class Parser>
class ParserFixtureOf : public KxTestEnv {
protected:
    void SetUp() override {
        KxTestEnv::SetUp();
        m_parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&m_errors));
    }
    int Parse(const wchar_t* text) {
        m_errors.clear();
        return m_parser.Parse_C(text);
    }
    std::wstring Tree() { return DumpChildren(m_parser.Root()); }

    Parser m_parser;
    std::vector<ParseError> m_errors;
};

using ParserFixture = ParserFixtureOf<COXParser>;

// One case of a table: a text, the parse result, the tree and the errors reported.
struct ParseCase {
    const wchar_t* text;
    int result;
    const wchar_t* tree;
    std::vector<ParseError> errors;
};

inline std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    return out << ::testing::PrintToString(std::wstring(c.text));
}

// Runs every case of a table on a fresh parser.
class ParseTable : public ParserFixture, public ::testing::WithParamInterface<ParseCase> {
protected:
    void Check() {
        const ParseCase& c = GetParam();
        EXPECT_EQ(c.result, Parse(c.text));
        EXPECT_EQ(std::wstring(c.tree), Tree());
        EXPECT_EQ(c.errors, m_errors);
    }
};
