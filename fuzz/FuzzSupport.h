// Shared pieces of the fuzz targets: a private drive root, quiet hooks, an error callback that
// checks what the parser reports, and a comparison of trees that ignores the white space the
// writer may move.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/KXBaseCommonFun.h"
#include "markup/OXParser.h"
#include "platform/KxPlatform.h"

namespace kxfuzz {

// Stops the run with a message the fuzzer shows beside the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void Check(bool condition, const char* what) {
    if (!condition) {
        Fail(what);
    }
}

// Points drive C at a fresh temporary folder (the unload sequence writes its leak report
// there) and keeps message boxes and debug output away from the terminal.
inline const std::string& DriveRoot() {
    static const std::string root = [] {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temp != nullptr && *temp != 0 ? temp : "/tmp") + "/kxbase-fuzz-XXXXXX";
        const char* made = mkdtemp(&pattern[0]);
        Check(made != nullptr, "cannot make a temporary drive root");
        setenv("KXBASE_DRIVE_C", made, 1);
        KxPlatform::SetDebugOutput([](const wchar_t*) {});
        KxPlatform::SetMessageBox([](const wchar_t*, unsigned int) { return 1; });
        KxPlatform::SetShellOpen([](const wchar_t*) {});
        return std::string(made);
    }();
    return root;
}

// Error callback: every code is one the parser documents and every position is sane.
// Columns start at 0 right after a line break, so only the line must be positive.
inline int CheckError(int code, const wchar_t* message, int line, int column, unsigned long) {
    const bool known = (code >= 101 && code <= 110) || (code >= 130 && code <= 135) || code == 201;
    Check(known, "error code outside 101-110, 130-135 and 201");
    Check(message != nullptr, "null error message");
    Check(std::wcslen(message) <= 511, "error message longer than 511 characters");
    Check(line >= 1, "error line not positive");
    Check(column >= 0, "negative error column");
    return 0;
}

// Narrow text (up to its first NUL) widened as the library widens it.
inline std::wstring Widen(const std::string& narrow) {
    std::unique_ptr<wchar_t[]> wide(KXBaseCommonFun::KX_A2W(narrow.c_str()));
    return std::wstring(wide.get());
}

// A parser whose protected options the targets can set.
class FuzzParser : public COXParser {
public:
    FuzzParser() { SetErrorRptFunction(CheckError, 0); }
    // Takes the options from the low bits of a selector byte.
    void Configure(unsigned char selector) {
        SetCaseSensitive(selector & 1);
        m_bStopOnEndTagMismatch = (selector >> 1) & 1;
        SetStandardXml((selector >> 2) & 1);
    }
};

// Every node below element reports element as its parent, and every node is readable.
inline void CheckTree(COXParserElement* element) {
    for (int i = 0; i < element->NumAttributes(); ++i) {
        COXAttribute* attribute = element->Attribute(i);
        Check(attribute != nullptr && attribute->GetName() != nullptr, "unreadable attribute");
        Check(attribute->GetStringValue() != nullptr, "attribute without a value text");
    }
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* object = element->Object(i);
        Check(object != nullptr && object->GetText() != nullptr, "unreadable object");
        Check(object->GetParent() == element, "child does not report its parent");
        if (object->GetType() == OBJ_ELEMENT) {
            CheckTree(static_cast<COXParserElement*>(object));
        }
    }
}

// The whole tree under element as text: every node's type and text (length first, so that no
// text can pass for another's structure), every attribute's type and value, in order.
inline void DumpTree(COXParserElement* element, std::wstring& out) {
    for (int i = 0; i < element->NumAttributes(); ++i) {
        COXAttribute* attribute = element->Attribute(i);
        const std::wstring name = attribute->GetName();
        const std::wstring value = attribute->GetStringValue();
        out += L"@" + std::to_wstring(name.size()) + L":" + name + L"=" +
               std::to_wstring(attribute->GetAttributeType()) + L"," +
               std::to_wstring(value.size()) + L":" + value;
    }
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* object = element->Object(i);
        const std::wstring text = object->GetText();
        out += L"(" + std::to_wstring(object->GetType()) + L"," + std::to_wstring(text.size()) +
               L":" + text;
        if (object->GetType() == OBJ_ELEMENT) {
            DumpTree(static_cast<COXParserElement*>(object), out);
        }
        out += L")";
    }
}

// Everything a parse gives: its result, the tree, and every error with its position.
struct ParseOutcome {
    int result = -1;
    std::wstring tree;
    std::wstring errors;
    bool operator==(const ParseOutcome& other) const {
        return result == other.result && tree == other.tree && errors == other.errors;
    }
};

// Error callback that checks each error as CheckError does and appends it to the errors of the
// ParseOutcome given as data.
inline int RecordError(int code, const wchar_t* message, int line, int column, unsigned long data) {
    CheckError(code, message, line, column, data);
    reinterpret_cast<ParseOutcome*>(data)->errors +=
        std::to_wstring(code) + L" " + std::to_wstring(line) + L":" + std::to_wstring(column) +
        L" " + message + L"\n";
    return 0;
}

// Parses bytes with parser, through ParseUtf8 or through KX_A2W and Parse, and gives what the
// parse gave. The parser's error callback is replaced.
inline ParseOutcome ParseBytes(COXParser& parser, const char* bytes, std::size_t size, bool utf8) {
    ParseOutcome outcome;
    parser.SetErrorRptFunction(RecordError, reinterpret_cast<unsigned long>(&outcome));
    if (utf8) {
        outcome.result = parser.ParseUtf8(bytes, size);
    } else {
        std::wstring text = Widen(std::string(bytes, size));
        outcome.result = parser.Parse(&text[0]);
    }
    DumpTree(parser.Root(), outcome.tree);
    return outcome;
}

// Parses text (Parse_C, or Parse on a writable copy) and checks the result and the tree.
inline int ParseChecked(FuzzParser& parser, std::wstring& text, bool inPlace) {
    int result = inPlace ? parser.Parse(&text[0]) : parser.Parse_C(text.c_str());
    Check(result == 0 || result == 1, "parse result neither 0 nor 1");
    CheckTree(parser.Root());
    return result;
}

}  // namespace kxfuzz
