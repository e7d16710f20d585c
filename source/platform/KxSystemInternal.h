// Stand-ins for the Windows calls the library makes, with the meanings its callers rely on.
// Paths go through KxPlatform::MapPath; narrow text is in the code page of
// KxPlatform::SetNarrowCodePage (UTF-8 by default).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "../KxWindowsCompat.h"
#include "KxString.h"
#include "KxTypes.h"

typedef void* HANDLE;
typedef void* HWND;
typedef unsigned long LCID;
typedef long long __time64_t;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(-1))
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr UINT CP_ACP = 0;
constexpr UINT MB_OK = 0;
constexpr int SW_RESTORE = 9;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr DWORD NORM_IGNORECASE = 0x00000001;
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// None of these calls is exported: the library's hidden visibility keeps them inside it, so a
// host that defines a function of the same name neither takes them over nor meets them.

// ---- the host path of a library path, as the operating system takes it (UTF-8 bytes)
std::string KxNativePath(const wchar_t* path);
// The same into buffer (size bytes, terminated) without allocating; false when it does not fit
// or the drive's default root is yet to be made (the caller then takes KxNativePath). A missing
// root folder or home folder is said on the debug output as by KxNativePath, but only once a
// file under it cannot be opened: the caller then calls KxReportMissingRoot with the same path.
bool KxNativePathInto(const wchar_t* path, char* buffer, size_t size);
void KxReportMissingRoot(const wchar_t* path);

// ---- the default drive roots. While one of these lives on a thread, that thread's mappings make
// no missing default root (the one under XDG_STATE_HOME or HOME): the library's housekeeping
// (the tracker's folder and emptied logs, the leak report at unload) then fails quietly instead,
// so that a run that never records and never writes a file leaves nothing behind.
class KxDefaultRootUntouched {
public:
    KxDefaultRootUntouched();
    ~KxDefaultRootUntouched();
    KxDefaultRootUntouched(const KxDefaultRootUntouched&) = delete;
    KxDefaultRootUntouched& operator=(const KxDefaultRootUntouched&) = delete;
};

// ---- UTF-8, the encoding of host file names and of text sent to standard error, whatever the
// narrow code page. Invalid input becomes U+FFFD.
std::string KxWideToUtf8(const wchar_t* text, size_t length);
std::wstring KxUtf8ToWide(const char* text, size_t length);
// The same into a buffer of size units: the units written (the UTF-8 form is then terminated),
// or kKxDoesNotFit.
constexpr size_t kKxDoesNotFit = static_cast<size_t>(-1);
size_t KxWideToUtf8Into(const wchar_t* text, size_t length, char* out, size_t size);
size_t KxUtf8ToWideInto(const char* text, size_t length, wchar_t* out, size_t size);

// ---- memory
// Asks the system to back the whole 2 MiB pages inside a fresh, still untouched buffer of
// bytes with huge pages, which its first touch then faults in 512 times fewer steps. Advice
// only: nothing changes for the buffer's owner, who frees it as before.
void KxAdviseHugePages(void* data, size_t bytes);
// The size from which a buffer that a conversion fills first is worth that advice.
constexpr size_t kKxHugePageBufferBytes = size_t(4) << 20;

// ---- directories and files
// open(path, flags, 0666), again after signals: the descriptor, or -1 with errno set.
int KxOpenRetrying(const std::string& path, int flags);
// Closes fd; false with errno set when the close reports an earlier write as failed (a close
// interrupted by a signal has closed the descriptor and reports nothing).
bool KxCloseReporting(int fd);
// Writes all count bytes to the file descriptor, retrying after signals and partial writes;
// false with errno set when the system refuses part of them.
bool KxWriteAll(int fd, const void* bytes, size_t count);
// Takes the exclusive flock of the file open at fd, waiting for it (again after signals); false
// with errno set when it cannot be taken.
bool KxLockExclusive(int fd);
// Resolves path through symbolic links into target (path itself when it cannot be resolved, or
// when pathIsFile tells that an absolute path has no link at its end) and creates an empty
// temporary file beside target, in its directory, named into temporary; its descriptor, open
// for writing, or -1 with errno set.
int KxCreateTemporaryBeside(const std::string& path, std::string& target, std::string& temporary,
                            bool pathIsFile = false);
// The number in the line "<field>:" of /proc/self/status, read in the given base; fallback
// when the line is missing.
long KxProcessStatusNumber(const char* field, int base, long fallback);
BOOL CreateDirectoryW(const wchar_t* path, void* securityAttributes);
BOOL DeleteFileW(const wchar_t* path);
// Creates or truncates (CREATE_ALWAYS, the only disposition, with GENERIC_WRITE access) a file
// for writing, with the exclusive lock of CFile; INVALID_HANDLE_VALUE on failure. Writes may be
// buffered inside the handle: a failed write is reported by that WriteFile or, at the latest, by
// CloseHandle.
HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD creation, DWORD flags, HANDLE templateFile);
// A handle like CreateFileW's that writes to a copy of the open descriptor fd, at its position,
// without a lock and without replacing anything (standard output, a device, a FIFO); the copy
// is closed by CloseHandle. INVALID_HANDLE_VALUE with errno set on failure.
HANDLE KxCreateHandleOnDescriptor(int fd);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE file);

// ---- debugger output, message box, shell (each through its KxPlatform hook)
void OutputDebugStringW(const wchar_t* text);
int AfxMessageBox(const wchar_t* text, UINT type = MB_OK, UINT helpId = 0);
HINSTANCE ShellExecuteW(HWND owner, const wchar_t* operation, const wchar_t* file,
                        const wchar_t* parameters, const wchar_t* directory, int showCommand);

// ---- time
DWORD GetTickCount();
// Calendar time through the KxPlatform clock hook; also stored in *result when it is not null.
__time64_t _time64(__time64_t* result);
// Local time of *time; 0 on success, an error number (and *result zeroed) on failure.
int _localtime64_s(struct tm* result, const __time64_t* time);

// ---- narrow / wide conversion in the narrow code page (codePage is CP_ACP)
// As the Windows calls: srcLength -1 means "zero-terminated, terminator included"; with a
// destination size of 0 they return the size needed; otherwise the count written, or 0 when it
// does not fit. Invalid narrow input becomes U+FFFD; a character the code page cannot hold, '?'.
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLength, char* dst,
                        int dstSize, const char* defaultChar, BOOL* usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, wchar_t* dst,
                        int dstSize);
// True when the narrow code page is UTF-8, in which every ASCII character is its own byte.
bool KxNarrowCodePageIsUtf8();
// Stores the UTF-8 form of the count characters of text at out, which has room for four bytes a
// character, as WideCharToMultiByte gives it in the UTF-8 code page ('?' for a value without a
// form); returns its length. Bytes past the form within the room may change.
size_t KxNarrowUtf8(const wchar_t* text, size_t count, char* out);
// Converts the leading characters of src (length characters) whose narrow form fits limit bytes,
// never splitting a character; returns the bytes written to dst.
size_t KxNarrowWholeChars(const wchar_t* src, size_t length, char* dst, size_t limit);

// ---- wide text, independent of the process locale
int lstrlenW(const wchar_t* text);  // 0 for null
// CSTR_LESS_THAN / CSTR_EQUAL / CSTR_GREATER_THAN; lengths of -1 mean zero-terminated.
int CompareStringW(LCID locale, DWORD flags, const wchar_t* a, int lengthA, const wchar_t* b,
                   int lengthB);
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count);
wchar_t* _wcsdup(const wchar_t* text);  // malloc'ed copy, released with free; null on failure
int _wtoi(const wchar_t* text);         // leading optionally signed decimal integer, else 0
// Classification and case mapping of the characters beyond ASCII (Unicode rules).
bool KxIsSpaceBeyondAscii(wchar_t ch);
bool KxIsAlphaBeyondAscii(wchar_t ch);
bool KxIsAlnumBeyondAscii(wchar_t ch);
bool KxIsUpperBeyondAscii(wchar_t ch);
wchar_t KxToLowerBeyondAscii(wchar_t ch);
wchar_t KxToUpperBeyondAscii(wchar_t ch);

// ---- bounded formatting with the framework's conversions (see CString::Format).
// Writes at most size characters including the terminator; returns the length of the full
// result (which may exceed size - 1, as vsnprintf does), or -1 for a bad format.
int KxFormatWide(wchar_t* buffer, size_t size, const wchar_t* format, va_list args);
int KxFormatNarrow(char* buffer, size_t size, const char* format, va_list args);

// ---- profile (INI) files: GetPrivateProfileStringW and WritePrivateProfileStringW, exported
// for ported code, are declared in ../KxWindowsCompat.h.

// ---- character classification and case mapping, independent of the process locale: inline for
// ASCII, the hot case of the parsers, with Unicode rules for the other characters.
inline bool KxIsAsciiCode(wchar_t ch) {
    return static_cast<std::uint32_t>(ch) < 0x80;
}
inline bool KxIsAsciiLetter(wchar_t ch) {
    return ((static_cast<std::uint32_t>(ch) | 0x20) - L'a') < 26u;
}
inline bool KxIsDigit(wchar_t ch) {  // 0-9 only
    return (static_cast<std::uint32_t>(ch) - L'0') < 10u;
}
inline bool KxIsXDigit(wchar_t ch) {  // 0-9, a-f, A-F only
    return KxIsDigit(ch) || ((static_cast<std::uint32_t>(ch) | 0x20) - L'a') < 6u;
}
inline bool KxIsSpace(wchar_t ch) {
    if (KxIsAsciiCode(ch)) {
        return ch == L' ' || (static_cast<std::uint32_t>(ch) - L'\t') < 5u;  // \t \n \v \f \r
    }
    return KxIsSpaceBeyondAscii(ch);
}
// KxIsSpace, with the characters beyond ASCII that are never white space (all but U+1680,
// U+2000-U+205F and U+3000) answered inline: for readers that class the letters of any script.
inline bool KxIsSpaceQuick(wchar_t ch) {
    const auto u = static_cast<std::uint32_t>(ch);
    if (u >= 0x80u && u != 0x1680u && u != 0x3000u && u - 0x2000u >= 0x60u) {
        return false;
    }
    return KxIsSpace(ch);
}
inline bool KxIsAlpha(wchar_t ch) {
    return KxIsAsciiCode(ch) ? KxIsAsciiLetter(ch) : KxIsAlphaBeyondAscii(ch);
}
inline bool KxIsAlnum(wchar_t ch) {
    return KxIsAsciiCode(ch) ? KxIsAsciiLetter(ch) || KxIsDigit(ch) : KxIsAlnumBeyondAscii(ch);
}
inline bool KxIsUpper(wchar_t ch) {
    return KxIsAsciiCode(ch) ? (static_cast<std::uint32_t>(ch) - L'A') < 26u
                             : KxIsUpperBeyondAscii(ch);
}
inline wchar_t KxToLower(wchar_t ch) {
    if (KxIsAsciiCode(ch)) {
        return (static_cast<std::uint32_t>(ch) - L'A') < 26u ? ch + (L'a' - L'A') : ch;
    }
    return KxToLowerBeyondAscii(ch);
}
inline wchar_t KxToUpper(wchar_t ch) {
    if (KxIsAsciiCode(ch)) {
        return (static_cast<std::uint32_t>(ch) - L'a') < 26u ? ch - (L'a' - L'A') : ch;
    }
    return KxToUpperBeyondAscii(ch);
}

// ---- Memory tracker settings (KxPlatform::SetBreakOnAllocation, SetAllocationBreak,
// SetTrackStacks), for the tracker.

// The serial SetBreakOnAllocation named, 0 when none: one load, for every registration.
extern std::atomic<int> g_kxBreakOnAllocationSerial;
inline int KxBreakOnAllocationSerial() {
    return g_kxBreakOnAllocationSerial.load(std::memory_order_relaxed);
}
// The whole setting; false when none.
bool KxBreakOnAllocation(std::string& file, int& line, int& serial);
// Calls the hook of SetAllocationBreak, or its default.
void KxAllocationBreak(const char* file, int line, int serial);
// What SetTrackStacks set: 1, 0, or -1 for the environment's choice.
extern std::atomic<int> g_kxTrackStacks;
inline int KxTrackStacksSetting() {
    return g_kxTrackStacks.load(std::memory_order_relaxed);
}
// The start of the heap block that holds text's characters (null for an empty string), for
// owners that must keep the block visibly reachable to leak checkers, which take a pointer into
// the middle of a block for a doubtful reference.
const void* KxStringStorage(const CString& text) noexcept;
