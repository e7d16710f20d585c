// Whatever parses with result 1 is written, read back and parsed again, and must give the same
// tree, up to the white space that the writer's wrapping, indenting and trimming change.
// Bit 2 of the first byte selects the standard XML mode, in which the tree must read back
// exactly (neighbouring texts joined, empty texts gone) or WriteFile must refuse it without
// writing; bit 3 then also builds a tree as a host would, with the input's characters in its
// names, values and texts, which writes exactly when XML can carry them.
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "FuzzSupport.h"
#include "markup/OXStandardXmlInternal.h"
#include "platform/KxSystemInternal.h"

namespace {

// Text with every run of white space made one blank, and none at either end.
std::wstring Squeezed(const wchar_t* text) {
    std::wstring out;
    bool pendingBlank = false;
    for (; *text != 0; ++text) {
        if (KxIsSpace(*text)) {
            pendingBlank = !out.empty();
        } else {
            if (pendingBlank) {
                out.push_back(L' ');
                pendingBlank = false;
            }
            out.push_back(*text);
        }
    }
    return out;
}

bool IsTextRun(int type) {
    return type == 5 || type == 7;
}

// One line per node, depth first; neighbouring text runs are joined, as the writer puts them
// on lines next to each other, and runs without text vanish, as the writer skips them.
void Describe(COXParserElement* element, int depth, std::wstring& out) {
    const std::wstring indent(depth, L' ');
    for (int i = 0; i < element->NumAttributes(); ++i) {
        COXAttribute* attribute = element->Attribute(i);
        out += indent + L"@" + attribute->GetName() + L"=" + attribute->GetStringValue() + L"\n";
    }
    std::wstring run;
    auto flushRun = [&] {
        if (!run.empty()) {
            out += indent + L"text " + run + L"\n";
            run.clear();
        }
    };
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* object = element->Object(i);
        const int type = object->GetType();
        if (IsTextRun(type)) {
            std::wstring text = Squeezed(object->GetText());
            if (!text.empty()) {
                run += run.empty() ? text : L" " + text;
            }
            continue;
        }
        flushRun();
        if (type == 3) {
            auto* child = static_cast<COXParserElement*>(object);
            out += indent + L"<" + child->GetName() + L">\n";
            Describe(child, depth + 1, out);
        } else {
            out += indent + std::to_wstring(type) + L" " + Squeezed(object->GetText()) + L"\n";
        }
    }
    flushRun();
}

// A DOCTYPE whose kept text holds a '[' reads back with an internal subset that the first
// parse did not see (the reader drops the subset it scanned): such documents cannot round trip.
bool HasBracketInDoctype(COXParserElement* element) {
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* object = element->Object(i);
        const wchar_t* text = object->GetText();
        if (object->GetType() == 3 && HasBracketInDoctype(static_cast<COXParserElement*>(object))) {
            return true;
        }
        if (object->GetType() == 4 && std::wcsncmp(text, L"DOCTYPE", 7) == 0 &&
            std::wcschr(text, L'[') != nullptr) {
            return true;
        }
    }
    return false;
}

// The tree exactly, one line per node; neighbouring texts joined and empty ones left out, as
// they read back from a written file.
void DescribeExactly(COXParserElement* element, int depth, std::wstring& out) {
    const std::wstring indent(depth, L' ');
    for (int i = 0; i < element->NumAttributes(); ++i) {
        COXAttribute* attribute = element->Attribute(i);
        const std::wstring value = attribute->GetAttributeType() == ATTR_STRING ||
                                           attribute->GetAttributeType() == ATTR_INTEGER
                                       ? attribute->GetStringValue()
                                       : L"";
        out += indent + L"@" + attribute->GetName() + L"=" + value + L"\n";
    }
    std::wstring run;
    // White space outside the element is not kept.
    const auto endRun = [&] {
        if (!run.empty() &&
            (depth > 0 || run.find_first_not_of(L" \t\n\r") != std::wstring::npos)) {
            out += indent + L"text " + run + L"\n";
        }
        run.clear();
    };
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* object = element->Object(i);
        if (IsTextRun(object->GetType())) {
            run += object->GetText();
            continue;
        }
        endRun();
        out += indent + std::to_wstring(object->GetType()) + L" " + object->GetText() + L"\n";
        if (object->GetType() == 3) {
            DescribeExactly(static_cast<COXParserElement*>(object), depth + 1, out);
        }
    }
    endRun();
}

bool IsXmlText(const std::wstring& text) {
    for (wchar_t c : text) {
        if (!OXIsXmlChar(c)) {
            return false;
        }
    }
    return true;
}

bool FileExists(const std::string& hostPath) {
    return std::ifstream(hostPath).good();
}

std::string ReadBytes(const std::string& hostPath) {
    std::ifstream file(hostPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Ends the run with failure, showing the file that was written.
[[noreturn]] void FailShowingWritten(const std::string& hostPath, const char* failure) {
    std::fprintf(stderr, "written:\n%s\n", ReadBytes(hostPath).c_str());
    kxfuzz::Fail(failure);
}

// Ends the run with failure, showing both, when the descriptions of two trees differ.
void CheckSameTree(const std::wstring& before, const std::wstring& after, const char* failure) {
    if (before != after) {
        std::fprintf(stderr, "before:\n%ls\nafter:\n%ls\n", before.c_str(), after.c_str());
        kxfuzz::Fail(failure);
    }
}

}  // namespace

// Writes parser's tree in standard mode: it reads back exactly, or WriteFile refuses it and
// writes nothing. expected: 1 or 0 when the caller knows whether the tree can be written, -1
// when it does not.
void CheckStandardRoundTrip(kxfuzz::FuzzParser& parser, const std::string& hostPath, int expected,
                            unsigned char selector) {
    std::remove(hostPath.c_str());
    const int written = parser.WriteFile(L"C:\\roundtrip.xml");
    if (expected >= 0) {
        kxfuzz::Check(written == expected, "standard WriteFile result");
    }
    if (written == 0) {
        kxfuzz::Check(!FileExists(hostPath), "a refused tree left a file");
        return;
    }
    kxfuzz::FuzzParser again;
    again.Configure(selector);
    again.SetErrorRptFunction(kxfuzz::CheckError, 0);
    if (again.ParseFile(L"C:\\roundtrip.xml") != 1) {
        FailShowingWritten(hostPath, "written standard XML does not parse");
    }
    std::wstring before, after;
    DescribeExactly(parser.Root(), 0, before);
    DescribeExactly(again.Root(), 0, after);
    CheckSameTree(before, after, "written standard XML reads back differently");
}

// A tree built from pieces of text (split at '|'): an element name, an attribute name and
// value, a text, a child element name and its attribute name. It writes exactly when every
// name is an XML name, every character one XML carries, and the attribute names of an element
// differ.
void CheckHostTree(const std::wstring& text, const std::string& hostPath, unsigned char selector) {
    std::vector<std::wstring> pieces(6);
    size_t piece = 0;
    for (wchar_t c : text) {
        if (c == L'|' && piece + 1 < pieces.size()) {
            ++piece;
        } else {
            pieces[piece].push_back(c);
        }
    }
    kxfuzz::FuzzParser parser;
    parser.Configure(selector);
    COXParserElement* element = parser.Root()->AddElement(pieces[0].c_str());
    element->AddAttribute(pieces[1].c_str(), pieces[2].c_str());
    element->AddObject(new COXParserObject(element, OBJ_TEXT, pieces[3].c_str()));
    COXParserElement* child = element->AddElement(pieces[4].c_str());
    child->AddAttribute(pieces[5].c_str(), static_cast<int>(text.size()));
    const auto isName = [](const std::wstring& name) {
        return OXIsXmlName(name.c_str(), name.size());
    };
    const bool writable = isName(pieces[0]) && isName(pieces[1]) && isName(pieces[4]) &&
                          isName(pieces[5]) && IsXmlText(pieces[2]) && IsXmlText(pieces[3]);
    CheckStandardRoundTrip(parser, hostPath, writable ? 1 : 0, selector);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string hostPath = kxfuzz::DriveRoot() + "/roundtrip.xml";
    if (size == 0) {
        return 0;
    }
    const bool standard = (data[0] & 4) != 0;
    if (standard && (data[0] & 8) != 0) {
        CheckHostTree(kxfuzz::Widen(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)),
                      hostPath, data[0]);
        return 0;
    }
    std::wstring text =
        kxfuzz::Widen(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    kxfuzz::FuzzParser first;
    first.Configure(data[0]);
    if (kxfuzz::ParseChecked(first, text, false) != 1) {
        return 0;
    }
    if (standard) {
        CheckStandardRoundTrip(first, hostPath, -1, data[0]);
        return 0;
    }
    if (HasBracketInDoctype(first.Root())) {
        return 0;
    }
    std::remove(hostPath.c_str());
    const int written = first.WriteFile(L"C:\\roundtrip.xml");
    kxfuzz::Check(written == (first.Root()->NumObjects() > 0 ? 1 : 0), "WriteFile result");
    if (written == 0) {
        return 0;
    }
    // The written file is UTF-8: read back through the UTF-8 entry by a parser of the base
    // class, which reads the bytes themselves.
    const std::string again = ReadBytes(hostPath);
    COXParser second;
    second.SetErrorRptFunction(kxfuzz::CheckError, 0);
    second.SetCaseSensitive(data[0] & 1);
    if (second.ParseUtf8(again.data(), again.size()) != 1) {
        FailShowingWritten(hostPath, "written text does not parse");
    }
    kxfuzz::CheckTree(second.Root());
    std::wstring before, after;
    Describe(first.Root(), 0, before);
    Describe(second.Root(), 0, after);
    CheckSameTree(before, after, "written tree differs from the parsed one");
    return 0;
}
