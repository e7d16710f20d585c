// Settings and hooks: where drive C lies, what the library shows, the narrow code page.
#include <cstring>
#include <string>
#include <vector>

#include "snippet_drive.h"

std::vector<std::wstring> g_debugLines;

void CollectDebugOutput(const wchar_t* text) {
    g_debugLines.push_back(text);
}

int AnswerMessageBox(const wchar_t* text, unsigned int) {
    std::printf("message box: %ls", text);
    return 1;  // IDOK
}

void PrintShellOpen(const wchar_t* path) {
    std::printf("would open %ls\n", path);
}

int main() {
    // "C:\..." paths of the library map to this folder (or $KXBASE_DRIVE_C, or a private
    // folder under $XDG_STATE_HOME/kxbase).
    UsePrivateDriveC();
    std::printf("C:\\Temp\\timing.log is %ls\n",
                KxPlatform::MapPath(L"C:\\Temp\\timing.log").GetString());

    KxPlatform::SetDebugOutput(CollectDebugOutput);  // default: stderr under a debugger or with
                                                     // KXBASE_DEBUG_OUTPUT=stderr, else dropped
    KxPlatform::SetMessageBox(AnswerMessageBox);     // default: a desktop dialog or the terminal
    KxPlatform::SetShellOpen(PrintShellOpen);        // default: xdg-open on a desktop

    KxPlatform::SetNarrowCodePage("GBK");  // files written and read in GBK from now on
    char* gbk = KXBaseCommonFun::KX_W2A(L"中文");
    std::printf("GBK bytes: %zu\n", std::strlen(gbk));  // 4
    delete[] gbk;
    KxPlatform::SetNarrowCodePage(nullptr);  // back to UTF-8
    return 0;
}
