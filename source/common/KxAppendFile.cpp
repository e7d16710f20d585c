#include "KxAppendFileInternal.h"

#include <limits.h>

#include <cstring>
#include <memory>

#include "../platform/KxFileInternal.h"
#include "../platform/KxSystemInternal.h"
#include "KXBaseCommonFun.h"

namespace {

// Most entries and log lines are short: their narrow form is made on the stack.
constexpr int kStackTextBytes = 2048;

}  // namespace

int KxAppendToFile(const wchar_t* path, const CString& text) {
    char mapped[PATH_MAX];
    const bool quick = KxNativePathInto(path, mapped, sizeof mapped);
    KxLockedAppend file(quick ? mapped : KxNativePath(path).c_str());
    if (!file.IsOpen()) {
        if (quick) {
            KxReportMissingRoot(path);
        }
        return 0;
    }
    char stackText[kStackTextBytes];
    std::unique_ptr<char[]> heapText;
    const char* bytes = stackText;
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, stackText, kStackTextBytes, nullptr, nullptr) <=
        0) {
        heapText.reset(KXBaseCommonFun::KX_T2A(text));
        bytes = heapText.get();
    }
    return file.WriteAndClose(bytes, std::strlen(bytes)) ? 1 : 0;
}
