#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "KxFileInternal.h"
#include "KxSystemInternal.h"

namespace {

// The writer lock of a file is an exclusive flock, taken by every open for writing; a second
// writer, in this process or another, waits for the first to close. A thread that already
// holds a file's lock would wait for itself forever, so its second open fails instead (EBUSY),
// like an open without share flags.
class WriterLocks {
public:
    // Never destroyed: the library's unload sequence (its leak report) writes files after the
    // statics made since the load are gone.
    static WriterLocks& Instance() {
        static WriterLocks& locks = *new WriterLocks;
        return locks;
    }

    // Takes the lock of fd, whose file info describes; false with errno set when it cannot be
    // had.
    bool Acquire(int fd, const struct stat& info) {
        const FileId id(info.st_dev, info.st_ino);
        if (HeldByThisThread(id) || !KxLockExclusive(fd)) {
            return false;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        try {
            m_holders[id] = std::this_thread::get_id();
        } catch (const std::bad_alloc&) {
            // Without its holder entry the lock must not stay taken: the caller closes fd.
            flock(fd, LOCK_UN);
            errno = ENOMEM;
            return false;
        }
        m_recorded.store(m_holders.size(), std::memory_order_relaxed);
        return true;
    }

    // Takes the lock of fd for a writer that keeps it only within one call of its own, opening
    // nothing else meanwhile, and so is not recorded as its holder. A thread's holds are recorded
    // by that thread alone, so while it sees no holder recorded at all it holds no file, and the
    // check for a file it holds already (fstat and look-up) is left out.
    bool AcquireUnrecorded(int fd) {
        if (m_recorded.load(std::memory_order_relaxed) != 0) {
            FileId id;
            if (!IdOf(fd, id) || HeldByThisThread(id)) {
                return false;
            }
        }
        return KxLockExclusive(fd);
    }

    // Forgets the holder of fd's file; the lock itself goes with the close of fd.
    void Release(int fd) {
        struct stat info;
        if (fstat(fd, &info) == 0) {
            Release(info);
        }
    }
    // The same for the file that info describes, as Acquire was given it.
    void Release(const struct stat& info) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_holders.erase(FileId(info.st_dev, info.st_ino));
        m_recorded.store(m_holders.size(), std::memory_order_relaxed);
    }

private:
    using FileId = std::pair<dev_t, ino_t>;

    // True, with errno EBUSY, when the calling thread holds the lock of file id.
    bool HeldByThisThread(const FileId& id) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto holder = m_holders.find(id);
        if (holder != m_holders.end() && holder->second == std::this_thread::get_id()) {
            errno = EBUSY;
            return true;
        }
        return false;
    }

    static bool IdOf(int fd, FileId& id) {
        struct stat info;
        if (fstat(fd, &info) != 0) {
            return false;
        }
        id = FileId(info.st_dev, info.st_ino);
        return true;
    }

    std::mutex m_lock;
    std::map<FileId, std::thread::id> m_holders;
    std::atomic<size_t> m_recorded{0};  // entries in m_holders
};

// What OpenLockedForWriting found: the file's status when the lock was taken, and whether path
// named the file itself, no symbolic link at its end.
struct OpenedFile {
    struct stat info;
    bool notLink;
};

// Opens path for writing with the writer lock; truncates it (a regular file) once the lock is
// held, so that no other writer's text is cut. -1 with errno set on failure. opened, when
// given, receives what was found.
int OpenLockedForWriting(const std::string& path, int access, bool create, bool truncate,
                         OpenedFile* opened = nullptr) {
    const int flags = access | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    // Tried first without following a link at the end, which then tells without a look-up of its
    // own whether the path names the file; a link is opened where it leads, as before.
    int fd = opened != nullptr ? KxOpenRetrying(path, flags | O_NOFOLLOW) : -1;
    const bool notLink = fd >= 0;
    if (fd < 0 && (opened == nullptr || errno == ELOOP)) {
        fd = KxOpenRetrying(path, flags);
    }
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && (S_ISDIR(info.st_mode) ? (errno = EISDIR, false) : true) &&
              WriterLocks::Instance().Acquire(fd, info);
    if (ok && truncate && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
        int error = errno;
        WriterLocks::Instance().Release(fd);
        errno = error;
        ok = false;
    }
    if (!ok) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (opened != nullptr) {
        *opened = {info, notLink};
    }
    return fd;
}

int OpenForReading(const std::string& path) {
    const int fd = KxOpenRetrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// Hands all count bytes to put(bytes, count), a write call, again after a signal and after a
// short write; calls it at least once, even for no bytes. False with errno set on failure (ENOSPC
// when nothing more is taken).
template <class Put>
bool PutAll(const char* bytes, size_t count, Put put) {
    do {
        const ssize_t written = put(bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 || (written == 0 && count > 0)) {
            if (written == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    } while (count > 0);
    return true;
}

// Writes all count bytes at the end of fd, open with O_APPEND, where pwrite puts them whatever
// its offset. A file without positions (a FIFO, a terminal) refuses pwrite, even of no bytes,
// as it refuses a seek to its end: such a file takes no appended text.
bool AppendAll(int fd, const char* bytes, size_t count) {
    return PutAll(bytes, count,
                  [fd](const char* next, size_t left) { return pwrite(fd, next, left, 0); });
}

// What a HANDLE of CreateFileW points to: the file and the bytes not yet written to it.
struct FileHandle {
    static constexpr size_t kBufferSize = 64 * 1024;

    int fd = -1;
    int error = 0;       // errno of the first failed write, reported again by CloseHandle
    bool locked = true;  // fd holds the writer lock (not so on a descriptor handed in)
    // When fd is a temporary that replaces an existing file on close: the file, open and locked,
    // its path through symbolic links, and the temporary's path.
    int replaced = -1;
    struct stat lockedInfo = {};  // the file that holds the writer lock, when locked
    std::string target;
    std::string temporary;
    off_t size = 0;         // bytes in the file so far
    off_t reserved = 0;     // end of the blocks allocated ahead of the bytes (past size: cut them)
    bool inMemory = false;  // the temporary lies in a file system held in memory (see Reserve)
    size_t used = 0;
    char buffer[kBufferSize];

    bool Flush() {
        if (error == 0 && used > 0 && !Write(buffer, used)) {
            error = errno;
        }
        used = 0;
        return error == 0;
    }

    // Appends count bytes to the file.
    bool Write(const void* bytes, size_t count) {
        Reserve(static_cast<off_t>(count));
        if (!KxWriteAll(fd, bytes, count)) {
            return false;
        }
        size += static_cast<off_t>(count);
        return true;
    }

    // A temporary gets its blocks before its bytes: a file renamed over another with blocks
    // not yet allocated is written out to the disk within the rename (a file system's guard
    // against losing the new content in a crash), which costs more than the whole write. Up to
    // 1 MiB each piece gets exactly its blocks; a bigger file gets them ahead in growing steps,
    // so that it takes few calls, and extends over them until Trim. A file system in memory
    // writes nothing out, and there allocating ahead would only clear pages the bytes then fill.
    void Reserve(off_t count) {
        constexpr off_t kExactUpTo = off_t(1) << 20;
        constexpr off_t kMaxStep = off_t(8) << 20;
        if (replaced < 0 || inMemory || size + count <= reserved) {
            return;
        }
        const off_t ahead = size < kExactUpTo ? count : std::max(count, std::min(size, kMaxStep));
        if (fallocate(fd, 0, size, ahead) == 0) {
            reserved = size + ahead;
        } else {
            // Not supported or no room: no more tries, and a cut at the end, since a failed
            // call may have allocated a part.
            reserved = std::numeric_limits<off_t>::max();
        }
    }

    // Cuts the file to its bytes when blocks were allocated past them; false with errno set.
    bool Trim() {
        if (error != 0 || reserved == size || replaced < 0 || inMemory) {
            return error == 0;
        }
        if (ftruncate(fd, size) != 0) {
            error = errno;
            return false;
        }
        return true;
    }
};

}  // namespace

namespace {

// path with its symbolic links resolved, or path itself when it cannot be resolved. An absolute
// path whose last part is no link already names the file in its own directory (links among the
// directories lead to the same one), so it is kept without the look-up of every part.
std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!path.empty() && path[0] == '/' && readlink(path.c_str(), resolved, sizeof resolved) < 0 &&
        errno == EINVAL) {
        return path;
    }
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

}  // namespace

int KxCreateTemporaryBeside(const std::string& path, std::string& target, std::string& temporary,
                            bool pathIsFile) {
    target = pathIsFile && !path.empty() && path[0] == '/' ? path : ResolvedPath(path);
    const size_t slash = target.find_last_of('/');
    temporary = slash == std::string::npos
                    ? "." + target
                    : target.substr(0, slash + 1) + "." + target.substr(slash + 1);
    temporary += ".XXXXXX";
    return mkostemp(&temporary[0], O_CLOEXEC);
}

int KxOpenRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool KxCloseReporting(int fd) {
    return close(fd) == 0 || errno == EINTR;
}

bool KxWriteAll(int fd, const void* bytes, size_t count) {
    return count == 0 ||
           PutAll(static_cast<const char*>(bytes), count,
                  [fd](const char* next, size_t left) { return write(fd, next, left); });
}

bool KxLockExclusive(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// ---- appends

KxLockedAppend::KxLockedAppend(const char* nativePath) {
    do {
        m_fd = open(nativePath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd >= 0 && !WriterLocks::Instance().AcquireUnrecorded(m_fd)) {
        const int error = errno;
        close(m_fd);
        m_fd = -1;
        errno = error;
    }
}

KxLockedAppend::~KxLockedAppend() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool KxLockedAppend::WriteAndClose(const void* bytes, size_t count) {
    const int fd = m_fd;
    m_fd = -1;
    const bool written = AppendAll(fd, static_cast<const char*>(bytes), count);
    if (!written) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    return KxCloseReporting(fd);
}

// ---- CFile

CFile::~CFile() {
    CloseQuietly();
}

void CFile::CloseQuietly() noexcept {
    if (m_fd >= 0) {
        if (m_bWriteLock) {
            WriterLocks::Instance().Release(m_fd);
        }
        close(m_fd);
        m_fd = -1;
    }
    m_bWriteLock = false;
}

bool CFile::Open(const wchar_t* fileName, unsigned int openFlags) {
    CloseQuietly();
    m_strFileName = fileName;
    std::string path = KxNativePath(fileName);
    unsigned int access = openFlags & (modeWrite | modeReadWrite);
    bool create = (openFlags & modeCreate) != 0;
    if (access == modeRead && !create) {
        m_fd = OpenForReading(path);
        return m_fd >= 0;
    }
    // Creating or truncating changes the file: that takes the writer lock as well.
    int system = access == modeWrite ? O_WRONLY : O_RDWR;
    m_fd = OpenLockedForWriting(path, system, create, create && !(openFlags & modeNoTruncate));
    m_bWriteLock = m_fd >= 0;
    return m_fd >= 0;
}

void CFile::Fail(int error) const {
    throw CFileException(error, m_strFileName);
}

std::uint64_t CFile::Seek(std::int64_t offset, unsigned int from) {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (m_fd < 0 || from > end) {
        Fail(m_fd < 0 ? EBADF : EINVAL);
    }
    off_t position = lseek(m_fd, static_cast<off_t>(offset), kWhence[from]);
    if (position < 0) {
        Fail(errno);
    }
    return static_cast<std::uint64_t>(position);
}

void CFile::Write(const void* buffer, unsigned int count) {
    if (m_fd < 0) {
        Fail(EBADF);
    }
    if (count > 0 && (buffer == nullptr || !KxWriteAll(m_fd, buffer, count))) {
        Fail(buffer == nullptr ? EINVAL : errno);
    }
}

unsigned int CFile::Read(void* buffer, unsigned int count) {
    if (m_fd < 0) {
        Fail(EBADF);
    }
    unsigned int done = 0;
    while (done < count) {
        ssize_t got = read(m_fd, static_cast<char*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Fail(errno);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<unsigned int>(got);
    }
    return done;
}

std::uint64_t CFile::GetLength() const {
    struct stat info;
    if (m_fd < 0 || fstat(m_fd, &info) != 0) {
        Fail(m_fd < 0 ? EBADF : errno);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

void CFile::Close() {
    if (m_fd < 0) {
        return;
    }
    int fd = m_fd;
    m_fd = -1;
    if (m_bWriteLock) {
        WriterLocks::Instance().Release(fd);
        m_bWriteLock = false;
    }
    if (!KxCloseReporting(fd)) {
        Fail(errno);
    }
}

// ---- directories and files

BOOL CreateDirectoryW(const wchar_t* path, void*) {
    return path != nullptr && mkdir(KxNativePath(path).c_str(), 0777) == 0;
}

BOOL DeleteFileW(const wchar_t* path) {
    return path != nullptr && unlink(KxNativePath(path).c_str()) == 0;
}

namespace {

// Whether the file system of fd, the device that st_dev names, is held in memory. The answer
// for the last device asked on this thread is kept: a device number names one mounted file
// system at a time, and a wrong answer after a remount would only cost speed (see Reserve).
bool IsInMemory(int fd, dev_t device) {
    thread_local dev_t t_device = 0;
    thread_local bool t_known = false;
    thread_local bool t_inMemory = false;
    if (!t_known || t_device != device) {
        struct statfs system;
        t_inMemory = fstatfs(fd, &system) == 0 &&
                     (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC);
        t_device = device;
        t_known = true;
    }
    return t_inMemory;
}

// Points the handle at a new temporary beside the existing file that opened describes, which it
// keeps open and locked until CloseHandle renames the temporary over it; false (handle
// unchanged) when no temporary can be made there.
bool WriteBeside(FileHandle& handle, const std::string& path, const OpenedFile& opened) {
    try {
        const int temporary =
            KxCreateTemporaryBeside(path, handle.target, handle.temporary, opened.notLink);
        if (temporary < 0) {
            return false;
        }
        if (fchmod(temporary, opened.info.st_mode & 07777) != 0) {
            close(temporary);
            unlink(handle.temporary.c_str());
            return false;
        }
        handle.inMemory = IsInMemory(temporary, opened.info.st_dev);
        handle.replaced = handle.fd;
        handle.fd = temporary;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD, void*, DWORD creation, DWORD, HANDLE) {
    if (path == nullptr || access != GENERIC_WRITE || creation != CREATE_ALWAYS) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    // A system call reports exhausted memory as a failed open, never by an exception.
    std::unique_ptr<FileHandle> handle(new (std::nothrow) FileHandle);
    std::string nativePath;
    try {
        nativePath = KxNativePath(path);
    } catch (const std::bad_alloc&) {
        handle.reset();
    }
    if (handle == nullptr) {
        errno = ENOMEM;
        return INVALID_HANDLE_VALUE;
    }
    OpenedFile opened;
    handle->fd = OpenLockedForWriting(nativePath, O_WRONLY, true, false, &opened);
    if (handle->fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    handle->lockedInfo = opened.info;
    const struct stat& info = opened.info;
    if (S_ISREG(info.st_mode) && info.st_size > 0 && !WriteBeside(*handle, nativePath, opened) &&
        ftruncate(handle->fd, 0) != 0) {
        const int error = errno;
        WriterLocks::Instance().Release(info);
        close(handle->fd);
        errno = error;
        return INVALID_HANDLE_VALUE;
    }
    return handle.release();
}

HANDLE KxCreateHandleOnDescriptor(int fd) {
    std::unique_ptr<FileHandle> handle(new (std::nothrow) FileHandle);
    if (handle == nullptr) {
        errno = ENOMEM;
        return INVALID_HANDLE_VALUE;
    }
    handle->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (handle->fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    handle->locked = false;
    return handle.release();
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void*) {
    if (written != nullptr) {
        *written = 0;
    }
    auto* handle = static_cast<FileHandle*>(file);
    if (file == nullptr || file == INVALID_HANDLE_VALUE || (buffer == nullptr && count > 0)) {
        errno = EINVAL;
        return FALSE;
    }
    if (handle->error != 0) {
        errno = handle->error;
        return FALSE;
    }
    if (handle->used + count > FileHandle::kBufferSize && !handle->Flush()) {
        errno = handle->error;
        return FALSE;
    }
    if (count >= FileHandle::kBufferSize) {  // large pieces go straight to the file
        if (!handle->Write(buffer, count)) {
            handle->error = errno;
            return FALSE;
        }
    } else if (count > 0) {
        memcpy(handle->buffer + handle->used, buffer, count);
        handle->used += count;
    }
    if (written != nullptr) {
        *written = count;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE file) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        errno = EINVAL;
        return FALSE;
    }
    auto* handle = static_cast<FileHandle*>(file);
    bool ok = handle->Flush() && handle->Trim();
    // The writer lock is on the file written, or on the file a temporary replaces.
    const int locked = handle->replaced >= 0 ? handle->replaced : handle->fd;
    if (handle->replaced < 0 && handle->locked) {
        WriterLocks::Instance().Release(handle->lockedInfo);
    }
    if (!KxCloseReporting(handle->fd) && ok) {
        handle->error = errno;
        ok = false;
    }
    if (handle->replaced >= 0) {
        // The old content goes only when the whole new content is in the temporary.
        if (ok && rename(handle->temporary.c_str(), handle->target.c_str()) != 0) {
            handle->error = errno;
            ok = false;
        }
        if (!ok) {
            unlink(handle->temporary.c_str());
        }
        WriterLocks::Instance().Release(handle->lockedInfo);
        close(locked);
    }
    int error = handle->error;
    delete handle;
    if (!ok) {
        errno = error;
    }
    return ok ? TRUE : FALSE;
}
