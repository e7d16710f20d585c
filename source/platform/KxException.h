/// \file
/// Framework exception classes. Exceptions are thrown by value and caught by reference.
#pragma once

#include "KxExport.h"
#include "KxString.h"

/// Base of the framework's exceptions and of the library's exported exception classes.
class KXBASE_API CException {
public:
    CException() = default;
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
    virtual ~CException();

    /// Writes a description into buffer (at most maxChars characters with the terminator);
    /// returns false when there is nothing to describe.
    virtual bool GetErrorMessage(wchar_t* buffer, unsigned int maxChars) const;
};

/// A read or write of an opened file failed (a full disk, a lost device, ...). Its message names
/// the file and the system's description of the error.
class KXBASE_API CFileException : public CException {
public:
    CFileException(int osError, const CString& fileName);
    ~CFileException() override;
    bool GetErrorMessage(wchar_t* buffer, unsigned int maxChars) const override;

    int m_lOsError;         ///< errno of the failed call
    CString m_strFileName;  ///< the file as the caller named it
};

/// Memory is exhausted. The library's allocator reports exhaustion with std::bad_alloc; this
/// class exists for host code that names the framework's type.
class KXBASE_API CMemoryException : public CException {
public:
    ~CMemoryException() override;
    bool GetErrorMessage(wchar_t* buffer, unsigned int maxChars) const override;
};
