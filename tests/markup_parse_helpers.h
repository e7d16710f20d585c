// Helpers shared by the markup parser tests: a parser fixture that collects every reported
// error, a compact text form of a parsed tree for table-driven comparisons, and parses with each
// allocation failing in turn.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "markup/OXParser.h"
#include "support/KxFailingAllocator.h"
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

// Runs parse on a new parser (made by make before the allocator is armed) with each allocation
// failing in turn, until a parse makes no allocation fail: a parse that fails has reported
// exhausted memory (103) exactly once, one that succeeds never. inspect sees each parser and its
// result afterwards. Gives the number of parses that reported exhausted memory.
template <class Make, class Parse, class Inspect>
std::size_t ParseFailingEachAllocation(Make make, Parse parse, Inspect inspect) {
    std::vector<ParseError> errors;
    errors.reserve(16);
    std::unique_ptr<COXParser> parser;
    const auto fresh = [&] {
        errors.clear();
        parser = make();
        parser->SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&errors));
    };
    fresh();
    int result = 0;
    std::size_t reported = 0;
    KxFailingAllocator::ForEachFailure([&] { result = parse(*parser); },
                                       [&](std::size_t failAt, bool) {
                                           SCOPED_TRACE(failAt);
                                           std::size_t exhausted = 0;
                                           for (const ParseError& error : errors) {
                                               exhausted += error.code == 103 ? 1 : 0;
                                           }
                                           EXPECT_EQ(result == 1 ? 0u : 1u, exhausted);
                                           inspect(*parser, result);
                                           reported += exhausted;
                                           fresh();
                                       });
    return reported;
}
