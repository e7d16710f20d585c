#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <set>
#include <string>

#include "KxPlatform.h"
#include "KxSystemInternal.h"

namespace {

constexpr int kDriveCount = 26;

struct DriveTable {
    std::mutex lock;
    std::wstring roots[kDriveCount];  // what SetDriveRoot set; empty when nothing is set
    std::string createdDefault;       // the last default root made (or found) on disk
    std::set<std::string> reported;   // missing folders already named on the debug output
};

// Threads inside a KxDefaultRootUntouched scope: their mappings make no default root.
thread_local int t_untouchedScopes = 0;

// Never destroyed: the library's unload sequence (its leak report) maps paths after the statics
// made since the load are gone.
DriveTable& Drives() {
    static DriveTable& table = *new DriveTable;
    return table;
}

int DriveIndex(wchar_t drive) {
    if (drive >= L'a' && drive <= L'z') {
        return drive - L'a';
    }
    if (drive >= L'A' && drive <= L'Z') {
        return drive - L'A';
    }
    return -1;
}

std::string HomeDirectory() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != 0) {
        return home;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return std::string();
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Says once per process and folder, on the debug output, that folder is missing and that the
// files of drive index are therefore not written.
void ReportMissingFolder(const char* what, const std::string& folder, int index) {
    DriveTable& drives = Drives();
    {
        std::lock_guard<std::mutex> guard(drives.lock);
        if (!drives.reported.insert(folder).second) {
            return;
        }
    }
    std::wstring line = L"kxbase: " + KxUtf8ToWide(what, strlen(what)) + L" \"" +
                        KxUtf8ToWide(folder.data(), folder.size()) +
                        L"\" does not exist: files on drive " + static_cast<wchar_t>(L'A' + index) +
                        L": are not written\n";
    OutputDebugStringW(line.c_str());
}

// Makes dir and its missing parents, each private to the user (mode 0700).
bool MakePrivateDirectories(const std::string& dir) {
    struct stat info;
    if (stat(dir.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakePrivateDirectories(dir.substr(0, slash))) {
        return false;
    }
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// XDG_STATE_HOME when it is set and absolute (the XDG rules say to ignore it otherwise), else
// null.
const char* StateHome() {
    const char* state = getenv("XDG_STATE_HOME");
    return state != nullptr && state[0] == '/' ? state : nullptr;
}

// What follows XDG_STATE_HOME (fromState) or the home folder in the default root of drive index.
struct DefaultRootTail {
    DefaultRootTail(int index, bool fromState) {
        snprintf(text, sizeof text, "%s/kxbase/drive_%c", fromState ? "" : "/.local/state",
                 'a' + index);
    }
    char text[32];
};

// $XDG_STATE_HOME/kxbase/drive_<x>, with $HOME/.local/state when XDG_STATE_HOME is unset (or
// not absolute, which the XDG rules say to ignore); made on disk the first time it is needed,
// outside KxDefaultRootUntouched scopes. Nothing is made under a home folder that does not
// exist: the root then stays absent, and every write to the drive fails.
std::wstring DefaultRoot(int index) {
    std::string base;
    bool mayMake = t_untouchedScopes == 0;
    const char* state = StateHome();
    if (state != nullptr) {
        base = state;
    } else {
        std::string home = HomeDirectory();
        if (!IsDirectory(home)) {
            ReportMissingFolder("the home folder", home, index);
            mayMake = false;
        }
        base = home.empty() ? std::string("/dev/null") : home;
    }
    std::string root = base + DefaultRootTail(index, state != nullptr).text;
    if (mayMake) {
        DriveTable& drives = Drives();
        std::lock_guard<std::mutex> guard(drives.lock);
        if (drives.createdDefault != root && MakePrivateDirectories(root)) {
            drives.createdDefault = root;
        }
    }
    return KxUtf8ToWide(root.data(), root.size());
}

// A wide text of at most Capacity characters held in place, with the members of std::wstring
// that the mapping uses; a text that does not fit marks it overflowed.
template <size_t Capacity>
class FixedWide {
public:
    const wchar_t* data() const { return m_chars; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool overflowed() const { return m_overflowed; }
    wchar_t back() const { return m_chars[m_size - 1]; }
    void pop_back() { --m_size; }
    void clear() { m_size = 0; }
    FixedWide& operator+=(wchar_t ch) {
        if (m_size < Capacity) {
            m_chars[m_size++] = ch;
        } else {
            m_overflowed = true;
        }
        return *this;
    }
    void assign(const wchar_t* chars, size_t count) {
        m_overflowed = count > Capacity;
        m_size = m_overflowed ? 0 : count;
        std::wmemcpy(m_chars, chars, m_size);
    }
    void assignUtf8(const char* bytes, size_t count) {
        const size_t length = KxUtf8ToWideInto(bytes, count, m_chars, Capacity);
        m_overflowed = length == kKxDoesNotFit;
        m_size = m_overflowed ? 0 : length;
    }

private:
    wchar_t m_chars[Capacity];
    size_t m_size = 0;
    bool m_overflowed = false;
};

void AssignUtf8(std::wstring& text, const char* bytes, size_t count) {
    text = KxUtf8ToWide(bytes, count);
}

template <size_t Capacity>
void AssignUtf8(FixedWide<Capacity>& text, const char* bytes, size_t count) {
    text.assignUtf8(bytes, count);
}

// The root of drive index in the environment variable named here, or null when none is set.
struct EnvironmentRoot {
    explicit EnvironmentRoot(int drive) : index(drive) {
        name[sizeof(name) - 2] = static_cast<char>('A' + index);
        const char* value = getenv(name);
        root = value != nullptr && value[0] != 0 ? value : nullptr;
    }
    // Says on the debug output (once per folder) that the root is missing.
    void Check() const {
        if (root != nullptr && !IsDirectory(root)) {
            ReportMissingFolder(name, root, index);
        }
    }

    int index;
    char name[sizeof("KXBASE_DRIVE_X")] = "KXBASE_DRIVE_X";
    const char* root;
};

// Puts the default root of drive index into root when it is the one last made on disk, so that
// nothing is to be made now; else false. The check that the home folder exists is then left to
// KxReportMissingRoot.
template <class Out>
bool MadeDefaultRootInto(int index, Out& root) {
    // Where DefaultRoot puts it, unless it asks the password database for a missing HOME.
    const char* state = StateHome();
    const char* base = state != nullptr ? state : getenv("HOME");
    if (base == nullptr || base[0] == 0) {
        return false;
    }
    const DefaultRootTail tail(index, state != nullptr);
    const size_t baseLength = strlen(base);
    DriveTable& drives = Drives();
    std::lock_guard<std::mutex> guard(drives.lock);
    const std::string& made = drives.createdDefault;
    if (made.size() != baseLength + strlen(tail.text) || made.compare(0, baseLength, base) != 0 ||
        made.compare(baseLength, std::string::npos, tail.text) != 0) {
        return false;
    }
    AssignUtf8(root, made.data(), made.size());
    return true;
}

// Puts the root of drive index into root. A quick mapping (quick) leaves the check that the
// folder of the root exists to KxReportMissingRoot, and gives false for a drive whose default
// root is yet to be made, which it leaves to the full mapping.
template <class Out>
bool RootInto(int index, Out& root, bool quick) {
    DriveTable& drives = Drives();
    {
        std::lock_guard<std::mutex> guard(drives.lock);
        const std::wstring& set = drives.roots[index];
        if (!set.empty()) {
            root.assign(set.data(), set.size());
            return true;
        }
    }
    const EnvironmentRoot environment(index);
    if (environment.root != nullptr) {
        if (!quick) {
            environment.Check();
        }
        AssignUtf8(root, environment.root, strlen(environment.root));
        return true;
    }
    if (quick) {
        return MadeDefaultRootInto(index, root);
    }
    const std::wstring made = DefaultRoot(index);
    root.assign(made.data(), made.size());
    return true;
}

int DriveOf(const wchar_t* path) {
    return path[0] != 0 && path[1] == L':' ? DriveIndex(path[0]) : -1;
}

// The mapped path into mapped: "X:" + rest becomes <root of X> + "/" + rest with each '\'
// turned into '/'. False when a quick mapping (see RootInto) cannot be made.
template <class Out>
bool MapToHost(const wchar_t* path, Out& mapped, bool quick) {
    mapped.clear();
    if (path == nullptr) {
        return true;
    }
    const int index = DriveOf(path);
    if (index < 0) {
        mapped.assign(path, std::wcslen(path));
        return true;
    }
    if (!RootInto(index, mapped, quick)) {
        return false;
    }
    while (mapped.size() > 1 && mapped.back() == L'/') {
        mapped.pop_back();
    }
    if (mapped.size() == 1 && mapped.back() == L'/') {
        mapped.clear();
    }
    const wchar_t* rest = path + 2;
    if (*rest != 0 && *rest != L'\\' && *rest != L'/') {
        mapped += L'/';
    }
    for (; *rest != 0; ++rest) {
        mapped += *rest == L'\\' ? L'/' : *rest;
    }
    if (mapped.empty()) {
        mapped += L'/';  // "X:" alone on a root of "/"
    }
    return true;
}

std::wstring MapToHost(const wchar_t* path) {
    std::wstring mapped;
    MapToHost(path, mapped, false);
    return mapped;
}

}  // namespace

namespace KxPlatform {

CString SetDriveRoot(wchar_t drive, const wchar_t* dir) {
    int index = DriveIndex(drive);
    if (index < 0) {
        return CString();
    }
    DriveTable& drives = Drives();
    std::lock_guard<std::mutex> guard(drives.lock);
    std::wstring previous = drives.roots[index];
    drives.roots[index] = dir != nullptr ? dir : L"";
    return CString(previous.c_str(), static_cast<int>(previous.size()));
}

CString MapPath(const wchar_t* path) {
    std::wstring mapped = MapToHost(path);
    return CString(mapped.c_str(), static_cast<int>(mapped.size()));
}

}  // namespace KxPlatform

KxDefaultRootUntouched::KxDefaultRootUntouched() {
    ++t_untouchedScopes;
}

KxDefaultRootUntouched::~KxDefaultRootUntouched() {
    --t_untouchedScopes;
}

std::string KxNativePath(const wchar_t* path) {
    std::wstring mapped = MapToHost(path);
    return KxWideToUtf8(mapped.data(), mapped.size());
}

bool KxNativePathInto(const wchar_t* path, char* buffer, size_t size) {
    // "X:" alone names the root itself, which the full mapping checks before any open.
    if (path != nullptr && DriveOf(path) >= 0 && path[2] == 0) {
        return false;
    }
    FixedWide<1024> mapped;
    if (!MapToHost(path, mapped, true) || mapped.overflowed()) {
        return false;
    }
    return KxWideToUtf8Into(mapped.data(), mapped.size(), buffer, size) != kKxDoesNotFit;
}

void KxReportMissingRoot(const wchar_t* path) {
    // The full mapping checks the folders and names what is missing; the quick one found the
    // root made already, so nothing is to be made now.
    const KxDefaultRootUntouched untouched;
    MapToHost(path);
}
