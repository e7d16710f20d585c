// Uses kxbase the ways its users include it: the umbrella header, a header by its subsystem
// path, headers by their flat names (as code written for the framework does), the version header
// and the opt-in Windows names, with the profile-file calls they bring.
#include <kxbase/KxWindowsCompat.h>
#include <kxbase/kxbase.h>
#include <kxbase/markup/OXParser.h>

#include <UGStr.h>

#include "KxVersion.h"
#include "OXParser.h"

#include <cstdio>
#include <cstring>

namespace {

// Writes and reads back one key of a settings file in the root of drive C.
bool ProfileRoundTrip() {
    const BOOL written =
        WritePrivateProfileStringW(L"Consumer", L"Key", L"value", L"C:\\consumer.ini");
    wchar_t value[16] = {};
    const DWORD length =
        GetPrivateProfileStringW(L"Consumer", L"Key", L"", value, 16, L"C:\\consumer.ini");
    return written == TRUE && length == 5 && std::wcscmp(value, L"value") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", KXBASE_VERSION_STRING);
        return 0;
    }
    CStringArray parts;
    KXBaseCommonFun::SplitCString(L"a,b,c", parts, L",");

    COXParser parser;
    const int parsed = parser.Parse_C(L"<a x=\"1\"><b/>text</a>");
    const COXParserElement* root = parser.Root();
    const bool profile = ProfileRoundTrip();
    std::printf("parts=%d parsed=%d children=%d profile=%d\n", parts.GetSize(), parsed,
                root ? root->NumObjects() : -1, profile ? 1 : 0);
    return parts.GetSize() == 3 && parsed == 1 && profile ? 0 : 1;
}
