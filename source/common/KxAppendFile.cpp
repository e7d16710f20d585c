#include "KxAppendFileInternal.h"

#include <cstring>
#include <memory>

#include "../platform/KxFileInternal.h"
#include "KXBaseCommonFun.h"

int KxAppendToFile(const wchar_t* path, const CString& text) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite)) {
        return 0;
    }
    std::unique_ptr<char[]> bytes(KXBaseCommonFun::KX_T2A(text));
    try {
        file.Seek(0, CFile::end);
        file.Write(bytes.get(), static_cast<unsigned int>(std::strlen(bytes.get())));
        file.Close();
    } catch (const CException&) {
        return 0;
    }
    return 1;
}
