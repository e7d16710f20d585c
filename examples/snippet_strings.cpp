// Text helpers: split a string, convert between wide and narrow text, narrow numbers safely.
#include <cstring>
#include <cwchar>

#include "snippet_drive.h"

int main() {
    UsePrivateDriveC();

    CStringArray parts;
    KXBaseCommonFun::SplitCString(L"red,,green", parts, L",");  // "red", "", "green"
    std::printf("%d parts, the last is %ls\n", parts.GetSize(), parts[2].GetString());

    char* narrow = KXBaseCommonFun::KX_W2A(L"Grüße");  // the narrow code page, UTF-8 by default
    wchar_t* wide = KXBaseCommonFun::KX_A2W(narrow);
    std::printf("%s has %zu bytes and %zu characters\n", narrow, std::strlen(narrow),
                std::wcslen(wide));
    delete[] narrow;  // the caller owns both buffers
    delete[] wide;

    wchar_t name[8];
    UGStr::tcsncpy(name, 8, L"a long file name", UGStr::KX_TRUNCATE);  // cut to fit: "a long "
    std::printf("bounded copy: \"%ls\", cast: %d\n", name, KxCast::ToInt(3.9));  // 3

    CString line;
    line.Format(L"%s(%d): %0x", L"main.cpp", 42, 0xbeefu);  // "main.cpp(42): beef"
    CString copy = line;                                    // no allocation
    std::printf("%ls\n", copy.GetString());
    return 0;
}
