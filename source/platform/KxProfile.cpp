#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "KxSystemInternal.h"

// Profile (INI) files: "[section]" lines and "key=value" lines. Names compare case-insensitively
// and, like values, are read without the white space around them; lines that are blank, begin
// with ';' or '#', or are neither kind are kept but carry nothing. The writer changes only the
// bytes of the one value it sets (or the lines it adds or removes), so every other line keeps
// its text, its line end and its encoding.
namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8MarkSize = 3;

struct Line {
    enum Kind { kOther, kSection, kKey };

    size_t start = 0;  // bytes of the line's text, line end excluded
    size_t end = 0;
    size_t next = 0;  // start of the next line
    Kind kind = kOther;
    std::wstring name;      // section or key name, trimmed
    std::wstring value;     // key value, trimmed
    size_t valueStart = 0;  // bytes of the value, trimmed of ASCII blanks
    size_t valueEnd = 0;
};

struct Profile {
    std::string bytes;
    bool utf8Mark = false;  // the file begins with a UTF-8 byte-order mark: its text is UTF-8
    std::string lineEnd = "\r\n";  // the file's own line end; CR LF for a new file
    std::vector<Line> lines;
};

std::wstring Decode(const Profile& profile, size_t start, size_t end) {
    const char* text = profile.bytes.data() + start;
    int length = static_cast<int>(end - start);
    if (profile.utf8Mark || length == 0) {
        return KxUtf8ToWide(text, end - start);
    }
    int needed = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring wide(needed > 0 ? static_cast<size_t>(needed) : 0, L'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], needed);
    }
    return wide;
}

std::string Encode(const Profile& profile, const std::wstring& text) {
    if (profile.utf8Mark || text.empty()) {
        return KxWideToUtf8(text.data(), text.size());
    }
    int length = static_cast<int>(text.size());
    int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_ACP, 0, text.data(), length, &narrow[0], needed, nullptr, nullptr);
    }
    return narrow;
}

std::wstring Trimmed(const std::wstring& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && KxIsSpace(text[first])) {
        ++first;
    }
    while (last > first && KxIsSpace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

bool IsBlankByte(char byte) {
    return byte == ' ' || byte == '\t';
}

// Sorts one line into section header, key line or other. The '=' of a key line is found among
// the bytes: the narrow code pages never use its byte inside a multi-byte character.
void Classify(const Profile& profile, Line& line) {
    std::wstring text = Trimmed(Decode(profile, line.start, line.end));
    if (text.empty() || text[0] == L';' || text[0] == L'#') {
        return;
    }
    if (text[0] == L'[') {
        size_t close = text.rfind(L']');
        if (close != std::wstring::npos) {
            line.kind = Line::kSection;
            line.name = Trimmed(text.substr(1, close - 1));
        }
        return;
    }
    const char* bytes = profile.bytes.data();
    const void* sign = memchr(bytes + line.start, '=', line.end - line.start);
    if (sign == nullptr) {
        return;
    }
    size_t equals = static_cast<size_t>(static_cast<const char*>(sign) - bytes);
    line.name = Trimmed(Decode(profile, line.start, equals));
    if (line.name.empty()) {
        return;
    }
    line.kind = Line::kKey;
    line.valueStart = equals + 1;
    line.valueEnd = line.end;
    while (line.valueStart < line.valueEnd && IsBlankByte(profile.bytes[line.valueStart])) {
        ++line.valueStart;
    }
    while (line.valueEnd > line.valueStart && IsBlankByte(profile.bytes[line.valueEnd - 1])) {
        --line.valueEnd;
    }
    line.value = Trimmed(Decode(profile, line.valueStart, line.valueEnd));
}

void SplitLines(Profile& profile) {
    const std::string& bytes = profile.bytes;
    profile.utf8Mark = bytes.compare(0, kUtf8MarkSize, kUtf8Mark) == 0;
    size_t start = profile.utf8Mark ? kUtf8MarkSize : 0;
    bool lineEndSeen = false;
    while (start < bytes.size()) {
        Line line;
        line.start = start;
        size_t newline = bytes.find('\n', start);
        line.end = newline == std::string::npos ? bytes.size() : newline;
        line.next = newline == std::string::npos ? bytes.size() : newline + 1;
        bool crLf = line.end > start && bytes[line.end - 1] == '\r';
        if (crLf) {
            --line.end;
        }
        if (!lineEndSeen && newline != std::string::npos) {
            profile.lineEnd = crLf ? "\r\n" : "\n";
            lineEndSeen = true;
        }
        Classify(profile, line);
        profile.lines.push_back(std::move(line));
        start = profile.lines.back().next;
    }
}

// Reads the file open at fd; false with errno set when it cannot be read. Only a regular file
// is read (else EINVAL): a device or a pipe may never end.
bool Read(int fd, Profile& profile) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return false;
    }
    char chunk[16384];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        profile.bytes.append(chunk, static_cast<size_t>(got));
    }
    SplitLines(profile);
    return true;
}

// Reads the file at path as Read does; false with ENOENT when it is absent.
bool Load(const std::string& path, Profile& profile) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool ok = Read(fd, profile);
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// Where a section and a key are: the first header of the section, the last key line of that
// first section, and every key line of the key in any section of that name.
struct Placement {
    int section = -1;
    int lastKeyOfSection = -1;
    bool pastFirstSection = false;
    std::vector<int> keys;
    std::vector<int> sectionLines;  // every line of every section of that name, headers too
};

Placement Locate(const Profile& profile, const std::wstring& section, const std::wstring* key) {
    Placement found;
    bool inside = false;
    for (int index = 0; index < static_cast<int>(profile.lines.size()); ++index) {
        const Line& line = profile.lines[index];
        if (line.kind == Line::kSection) {
            found.pastFirstSection = found.pastFirstSection || inside;
            inside = SameName(line.name, section);
            if (inside && found.section < 0) {
                found.section = index;
            }
        }
        if (!inside) {
            continue;
        }
        found.sectionLines.push_back(index);
        if (line.kind == Line::kKey && key != nullptr && SameName(line.name, *key)) {
            found.keys.push_back(index);
        }
        if (line.kind == Line::kKey && !found.pastFirstSection) {
            found.lastKeyOfSection = index;
        }
    }
    return found;
}

// Mode for a new file: what the process umask leaves of 0666.
mode_t NewFileMode() {
    return 0666 & ~static_cast<mode_t>(KxProcessStatusNumber("Umask", 8, 022));
}

// Replaces the file at path (the target of a symbolic link) by bytes: a temporary file in the
// same directory is written in full and then renamed over it, so a reader sees either the old
// or the new content, never a part.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // Renaming over a device or a pipe would change what its name stands for.
        errno = EINVAL;
        return false;
    }
    const mode_t mode = exists ? (info.st_mode & 07777) : NewFileMode();
    std::string target;
    std::string temporary;
    int fd = KxCreateTemporaryBeside(path, target, temporary);
    if (fd < 0) {
        return false;
    }
    bool ok = KxWriteAll(fd, bytes.data(), bytes.size()) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        int error = errno;
        unlink(temporary.c_str());
        errno = error;
    }
    return ok;
}

// The new content: lines marked for removal dropped, the value of one key line replaced, and
// extra text inserted after one line (or at the end when after is -1).
struct Edit {
    std::vector<bool> removed;
    int replacedLine = -1;
    std::string newValue;
    int insertAfter = -1;
    std::string insertion;
};

std::string Apply(const Profile& profile, const Edit& edit) {
    const std::string& bytes = profile.bytes;
    std::string out(bytes, 0, profile.utf8Mark ? kUtf8MarkSize : 0);
    out.reserve(bytes.size() + edit.newValue.size() + edit.insertion.size() + 8);
    for (int index = 0; index < static_cast<int>(profile.lines.size()); ++index) {
        const Line& line = profile.lines[index];
        if (!edit.removed.empty() && edit.removed[index]) {
            continue;
        }
        if (index == edit.replacedLine) {
            out.append(bytes, line.start, line.valueStart - line.start);
            out += edit.newValue;
            out.append(bytes, line.valueEnd, line.next - line.valueEnd);
        } else {
            out.append(bytes, line.start, line.next - line.start);
        }
        if (index == edit.insertAfter) {
            if (bytes[line.next - 1] != '\n') {  // the last line had no line end
                out += profile.lineEnd;
            }
            out += edit.insertion;
        }
    }
    if (!edit.insertion.empty() && edit.insertAfter < 0) {
        if (!out.empty() && out.back() != '\n' &&
            out.size() > (profile.utf8Mark ? kUtf8MarkSize : 0)) {
            out += profile.lineEnd;
        }
        out += edit.insertion;
    }
    return out;
}

bool HasLineBreak(const wchar_t* text) {
    return wcspbrk(text, L"\r\n") != nullptr;
}

// A key line must read back as one: its name cannot start like a comment or a section header.
bool IsKeyName(const std::wstring& name) {
    return !name.empty() && name[0] != L';' && name[0] != L'#' && name[0] != L'[';
}

// Text that would break the file's structure is refused rather than written.
bool Writable(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    std::wstring name = Trimmed(section);
    if (name.empty() || HasLineBreak(section) || wcschr(section, L']') != nullptr) {
        return false;
    }
    if (key != nullptr &&
        (!IsKeyName(Trimmed(key)) || HasLineBreak(key) || wcschr(key, L'=') != nullptr)) {
        return false;
    }
    return value == nullptr || !HasLineBreak(value);
}

// The edit that sets (value not null), removes (value null) the key, or removes the whole
// section (key null). False when the file needs no change.
bool PlanEdit(const Profile& profile, const wchar_t* section, const wchar_t* key,
              const wchar_t* value, Edit& edit) {
    std::wstring sectionName = Trimmed(section);
    std::wstring keyName = key != nullptr ? Trimmed(key) : std::wstring();
    Placement found = Locate(profile, sectionName, key != nullptr ? &keyName : nullptr);
    if (key == nullptr || value == nullptr) {
        const std::vector<int>& doomed = key == nullptr ? found.sectionLines : found.keys;
        edit.removed.assign(profile.lines.size(), false);
        for (int index : doomed) {
            edit.removed[index] = true;
        }
        return !doomed.empty();
    }
    std::wstring keyLine = std::wstring(key) + L"=" + value;
    if (!found.keys.empty()) {
        edit.replacedLine = found.keys.front();
        edit.newValue = Encode(profile, value);
    } else if (found.section >= 0) {
        edit.insertAfter = found.lastKeyOfSection >= 0 ? found.lastKeyOfSection : found.section;
        edit.insertion = Encode(profile, keyLine) + profile.lineEnd;
    } else {
        edit.insertion = Encode(profile, L"[" + std::wstring(section) + L"]") + profile.lineEnd +
                         Encode(profile, keyLine) + profile.lineEnd;
    }
    return true;
}

// One writer at a time in this process. The file lock below also keeps threads apart on a local
// disk, but where flock is emulated with record locks (NFS) it only keeps processes apart.
std::mutex g_writeLock;

// Holds an exclusive flock across one update's read, change and replace, so that writers in
// other processes wait instead of losing each other's changes. The lock is taken on the file
// itself, so nothing is left beside it; as the replace gives the path a new inode, a writer that
// waited on the old one sees, once it has the lock, that the path names another file and takes
// that one's lock instead. While the file does not exist the lock is on its directory, held until
// the first replace makes the file, which every later writer then locks.
class UpdateLock {
public:
    UpdateLock() = default;
    ~UpdateLock() { Release(); }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // False with errno set when neither the file nor its directory can be locked.
    bool Acquire(const std::string& path) {
        for (;;) {
            const bool fileExisted = OpenFile(path);
            m_onFile = fileExisted;
            if (m_fd < 0 && (errno != ENOENT || !OpenDirectory(path))) {
                return false;
            }
            if (!Lock()) {
                return false;
            }
            if (StillNamesLocked(path, fileExisted)) {
                return true;
            }
            Release();
        }
    }

    // The locked file, open for reading; -1 while the file does not exist.
    int File() const { return m_onFile ? m_fd : -1; }

private:
    // Opens the file for locking; false (and no descriptor) when it is absent.
    bool OpenFile(const std::string& path) {
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        return m_fd >= 0;
    }
    bool OpenDirectory(const std::string& path) {
        const size_t slash = path.rfind('/');
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : path.substr(0, slash);
        m_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return m_fd >= 0;
    }
    bool Lock() {
        if (KxLockExclusive(m_fd)) {
            return true;
        }
        const int error = errno;
        Release();
        errno = error;
        return false;
    }
    // Whether the path still names the locked file (or, for a directory lock, still names none).
    bool StillNamesLocked(const std::string& path, bool fileLocked) const {
        struct stat named;
        if (stat(path.c_str(), &named) != 0) {
            return !fileLocked && errno == ENOENT;
        }
        struct stat locked;
        return fileLocked && fstat(m_fd, &locked) == 0 && locked.st_dev == named.st_dev &&
               locked.st_ino == named.st_ino;
    }
    void Release() {
        if (m_fd >= 0) {
            close(m_fd);  // the lock goes with the descriptor
            m_fd = -1;
        }
    }

    int m_fd = -1;
    bool m_onFile = false;  // m_fd is the file, not its directory
};

}  // namespace

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                               const wchar_t* defaultValue, wchar_t* buffer, DWORD size,
                               const wchar_t* fileName) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::wstring value = defaultValue != nullptr ? defaultValue : L"";
    Profile profile;
    if (section != nullptr && key != nullptr && fileName != nullptr &&
        Load(KxNativePath(fileName), profile)) {
        std::wstring keyName = Trimmed(key);
        Placement found = Locate(profile, Trimmed(section), &keyName);
        if (!found.keys.empty()) {
            value = profile.lines[found.keys.front()].value;
        }
    }
    size_t count = value.size() < size - 1 ? value.size() : size - 1;
    wmemcpy(buffer, value.data(), count);
    buffer[count] = 0;
    return static_cast<DWORD>(count);
}

BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName) {
    if (section == nullptr || fileName == nullptr || !Writable(section, key, value)) {
        errno = EINVAL;
        return FALSE;
    }
    std::string path = KxNativePath(fileName);
    std::lock_guard<std::mutex> guard(g_writeLock);
    UpdateLock fileLock;
    if (!fileLock.Acquire(path)) {
        return FALSE;
    }
    Profile profile;
    if (fileLock.File() >= 0 && !Read(fileLock.File(), profile)) {
        return FALSE;
    }
    Edit edit;
    if (!PlanEdit(profile, section, key, value, edit)) {
        return TRUE;  // nothing to remove
    }
    return ReplaceFile(path, Apply(profile, edit)) ? TRUE : FALSE;
}
