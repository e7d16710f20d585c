#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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

// $XDG_STATE_HOME/kxbase/drive_<x>, with $HOME/.local/state when XDG_STATE_HOME is unset (or
// not absolute, which the XDG rules say to ignore); made on disk the first time it is needed,
// outside KxDefaultRootUntouched scopes. Nothing is made under a home folder that does not
// exist: the root then stays absent, and every write to the drive fails.
std::wstring DefaultRoot(int index) {
    std::string base;
    bool mayMake = t_untouchedScopes == 0;
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        std::string home = HomeDirectory();
        if (!IsDirectory(home)) {
            ReportMissingFolder("the home folder", home, index);
            mayMake = false;
        }
        base = (home.empty() ? std::string("/dev/null") : home) + "/.local/state";
    }
    std::string root = base + "/kxbase/drive_" + static_cast<char>('a' + index);
    if (mayMake) {
        DriveTable& drives = Drives();
        std::lock_guard<std::mutex> guard(drives.lock);
        if (drives.createdDefault != root && MakePrivateDirectories(root)) {
            drives.createdDefault = root;
        }
    }
    return KxUtf8ToWide(root.data(), root.size());
}

std::wstring RootOf(int index) {
    DriveTable& drives = Drives();
    {
        std::lock_guard<std::mutex> guard(drives.lock);
        if (!drives.roots[index].empty()) {
            return drives.roots[index];
        }
    }
    char name[] = "KXBASE_DRIVE_X";
    name[sizeof(name) - 2] = static_cast<char>('A' + index);
    const char* fromEnvironment = getenv(name);
    if (fromEnvironment != nullptr && fromEnvironment[0] != 0) {
        if (!IsDirectory(fromEnvironment)) {
            ReportMissingFolder(name, fromEnvironment, index);
        }
        return KxUtf8ToWide(fromEnvironment, strlen(fromEnvironment));
    }
    return DefaultRoot(index);
}

// The mapped path: "X:" + rest becomes <root of X> + "/" + rest with each '\' turned into '/'.
std::wstring MapToHost(const wchar_t* path) {
    if (path == nullptr) {
        return std::wstring();
    }
    int index = path[0] != 0 && path[1] == L':' ? DriveIndex(path[0]) : -1;
    if (index < 0) {
        return path;
    }
    std::wstring mapped = RootOf(index);
    while (mapped.size() > 1 && mapped.back() == L'/') {
        mapped.pop_back();
    }
    if (mapped == L"/") {
        mapped.clear();
    }
    const wchar_t* rest = path + 2;
    if (*rest != 0 && *rest != L'\\' && *rest != L'/') {
        mapped += L'/';
    }
    for (; *rest != 0; ++rest) {
        mapped += *rest == L'\\' ? L'/' : *rest;
    }
    return mapped.empty() ? std::wstring(L"/") : mapped;  // "X:" alone on a root of "/"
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
