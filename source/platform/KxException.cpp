/*
 * Supplies the message text of the framework's exceptions. The derived classes compose a CString
 * and pass it to CopyMessage, which cuts and terminates it, while the base class has no text and
 * leaves an empty string.
 */
#include "KxException.h"

#include <string.h>

#include <algorithm>
#include <cwchar>

namespace {

// Copies text into buffer, cut to maxChars - 1 characters; false when there is no room at all.
bool CopyMessage(const CString& text, wchar_t* buffer, unsigned int maxChars) {
    if (buffer == nullptr || maxChars == 0) {
        return false;
    }
    // The check above keeps maxChars - 1 from wrapping at zero. With maxChars 5, "Out of memory."
    // becomes "Out " and the terminator, and the result is still true.
    size_t length = std::min(static_cast<size_t>(text.GetLength()), size_t{maxChars} - 1);
    wmemcpy(buffer, text.GetString(), length);
    buffer[length] = 0;
    return true;
}

}  // namespace

CException::~CException() = default;

bool CException::GetErrorMessage(wchar_t* buffer, unsigned int maxChars) const {
    if (buffer != nullptr && maxChars > 0) {
        buffer[0] = 0;
    }
    return false;
}

CFileException::CFileException(int osError, const CString& fileName)
    : m_lOsError(osError), m_strFileName(fileName) {}

CFileException::~CFileException() = default;

bool CFileException::GetErrorMessage(wchar_t* buffer, unsigned int maxChars) const {
    // The English description, whatever the process locale: it is plain ASCII.
    const char* description = m_lOsError != 0 ? strerrordesc_np(m_lOsError) : nullptr;
    CString message;
    // Null for error 0, which is not looked up, and for numbers the C library does not know; the
    // message then carries the bare number.
    if (description != nullptr) {
        message.Format(L"Access to \"%s\" failed: %hs.", m_strFileName.GetString(), description);
    } else {
        message.Format(L"Access to \"%s\" failed (error %d).", m_strFileName.GetString(),
                       m_lOsError);
    }
    return CopyMessage(message, buffer, maxChars);
}

CMemoryException::~CMemoryException() = default;

bool CMemoryException::GetErrorMessage(wchar_t* buffer, unsigned int maxChars) const {
    return CopyMessage(CString(L"Out of memory."), buffer, maxChars);
}
