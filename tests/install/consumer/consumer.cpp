// Uses an installed kxbase through its umbrella header: splits a text and parses a document.
#include <kxbase/kxbase.h>

#include <cstdio>

int main() {
    CStringArray parts;
    KXBaseCommonFun::SplitCString(L"a,b,c", parts, L",");

    COXParser parser;
    const int parsed = parser.Parse_C(L"<a x=\"1\"><b/>text</a>");
    const COXParserElement* root = parser.Root();
    std::printf("parts=%d parsed=%d children=%d\n", parts.GetSize(), parsed,
                root ? root->NumObjects() : -1);
    return parts.GetSize() == 3 && parsed == 1 ? 0 : 1;
}
