// CFile: the framework's file class, as the library's log and report writers use it.
//
// Opens for writing take an exclusive advisory lock on the file and wait for another holder
// (thread or process) to close it, so concurrent appenders are serialised; an open fails only
// for a real reason (no right, no directory, ...), or when the opening thread itself already
// holds the file open for writing (it would wait for itself). Paths go through
// KxPlatform::MapPath.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KxException.h"
#include "KxString.h"

class CFile {
public:
    enum OpenFlags : unsigned int {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,      // create, or truncate an existing file to length 0
        modeNoTruncate = 0x2000,  // with modeCreate: keep an existing file's content
    };
    enum SeekPosition : unsigned int { begin = 0, current = 1, end = 2 };

    CFile() noexcept = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile();  // closes the file if it is still open, without throwing

    // Opens fileName with the given OpenFlags; false when it cannot be opened (for reading:
    // when it is absent). Never throws.
    bool Open(const wchar_t* fileName, unsigned int openFlags);
    // Moves the position; returns the new position. Throws CFileException on failure.
    std::uint64_t Seek(std::int64_t offset, unsigned int from);
    std::uint64_t SeekToEnd() { return Seek(0, end); }
    // Writes all count bytes at the position, in one write; throws CFileException on failure.
    void Write(const void* buffer, unsigned int count);
    // Reads up to count bytes; returns how many were read (0 at the end).
    unsigned int Read(void* buffer, unsigned int count);
    std::uint64_t GetLength() const;
    // Closes the file (releasing its lock); throws CFileException when the close reports a
    // failed write.
    void Close();
    bool IsOpen() const noexcept { return m_fd >= 0; }

private:
    [[noreturn]] void Fail(int error) const;  // throws CFileException for this file
    void CloseQuietly() noexcept;

    int m_fd = -1;
    bool m_bWriteLock = false;  // this open holds the file's writer lock
    CString m_strFileName;
};

// A file open for one append, under the writer lock of CFile (so appenders in this and other
// processes never interleave), at a host path (see KxNativePath): created with mode 0666 less
// the umask when missing, its content kept.
class KxLockedAppend {
public:
    explicit KxLockedAppend(const char* nativePath);  // see IsOpen; errno set on failure
    KxLockedAppend(const KxLockedAppend&) = delete;
    KxLockedAppend& operator=(const KxLockedAppend&) = delete;
    ~KxLockedAppend();  // closes the file if it is still open

    bool IsOpen() const noexcept { return m_fd >= 0; }
    // Writes the count bytes at the end of the open file and closes it; false with errno set
    // when a write or the close fails, or the file has no end to write at (a FIFO, a terminal).
    bool WriteAndClose(const void* bytes, size_t count);

private:
    int m_fd = -1;
};
