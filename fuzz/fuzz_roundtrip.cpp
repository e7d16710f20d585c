// Whatever parses with result 1 is written, read back and parsed again, and must give the same
// tree, up to the white space that the writer's wrapping, indenting and trimming change.
#include <fstream>
#include <iterator>

#include "FuzzSupport.h"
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

std::string ReadBytes(const std::string& hostPath) {
    std::ifstream file(hostPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::wstring ReadBack(const std::string& hostPath) {
    return kxfuzz::Widen(ReadBytes(hostPath));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string hostPath = kxfuzz::DriveRoot() + "/roundtrip.xml";
    if (size == 0) {
        return 0;
    }
    std::wstring text =
        kxfuzz::Widen(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    kxfuzz::FuzzParser first;
    first.Configure(data[0]);
    if (kxfuzz::ParseChecked(first, text, false) != 1 || HasBracketInDoctype(first.Root())) {
        return 0;
    }
    std::remove(hostPath.c_str());
    const int written = first.WriteFile(L"C:\\roundtrip.xml");
    kxfuzz::Check(written == (first.Root()->NumObjects() > 0 ? 1 : 0), "WriteFile result");
    if (written == 0) {
        return 0;
    }
    std::wstring again = ReadBack(hostPath);
    kxfuzz::FuzzParser second;
    second.Configure(data[0]);
    if (kxfuzz::ParseChecked(second, again, false) != 1) {
        std::fprintf(stderr, "written:\n%s\n", ReadBytes(hostPath).c_str());
        kxfuzz::Fail("written text does not parse");
    }
    std::wstring before, after;
    Describe(first.Root(), 0, before);
    Describe(second.Root(), 0, after);
    if (before != after) {
        std::fprintf(stderr, "before:\n%ls\nafter:\n%ls\n", before.c_str(), after.c_str());
        kxfuzz::Fail("written tree differs from the parsed one");
    }
    return 0;
}
