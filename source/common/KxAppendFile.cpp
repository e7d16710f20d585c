/*
 * Joins the pieces of an entry, opens the file, then converts the text and writes it with a single
 * call. Both overloads end in AppendText, which opens before converting, so a failed open costs no
 * text conversion. Path, joined text and narrow bytes each try a stack buffer first.
 */
#include "KxAppendFileInternal.h"

#include <limits.h>

#include <cstring>
#include <cwchar>
#include <memory>

#include "../platform/KxFileInternal.h"
#include "../platform/KxSystemInternal.h"
#include "KXBaseCommonFun.h"

namespace {

// Most entries and log lines are short: they are put together and made narrow on the stack.
constexpr size_t kStackTextChars = 512;
constexpr int kStackTextBytes = 2048;

// Appends the narrow form of text, up to its first zero.
int AppendText(const wchar_t* path, const wchar_t* text) {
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
    // Length -1 converts the terminator too, which strlen below relies on. A result over 2048
    // bytes returns 0 and is converted again on the heap.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, stackText, kStackTextBytes, nullptr, nullptr) <=
        0) {
        heapText.reset(KXBaseCommonFun::KX_T2A(text));
        bytes = heapText.get();
    }
    return file.WriteAndClose(bytes, std::strlen(bytes)) ? 1 : 0;
}

}  // namespace

int KxAppendToFile(const wchar_t* path, const CString& text) {
    return AppendText(path, text);
}

int KxAppendToFile(const wchar_t* path, const wchar_t* before, const CString& text,
                   const wchar_t* after) {
    const size_t beforeLength = std::wcslen(before);
    const size_t textLength = static_cast<size_t>(text.GetLength());
    const size_t afterLength = std::wcslen(after);
    // The terminator needs a place: 511 characters in all still fit, 512 take the CString route.
    if (beforeLength + textLength + afterLength >= kStackTextChars) {
        return AppendText(path, before + text + after);
    }
    wchar_t joined[kStackTextChars];
    std::wmemcpy(joined, before, beforeLength);
    std::wmemcpy(joined + beforeLength, text.GetString(), textLength);
    // The extra character is the zero of after, which ends the joined text.
    std::wmemcpy(joined + beforeLength + textLength, after, afterLength + 1);
    return AppendText(path, joined);
}
