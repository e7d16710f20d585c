#include "ToolSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/KxPlatform.h"
#include "platform/KxSystemInternal.h"

namespace KxTool {

namespace {

const char* g_programName = "kxbase";

void DropDebugOutput(const wchar_t*) {}

}  // namespace

void DetachFromDriveRoot() {
    // Below a device file no folder or file can ever be made: every write of the library to
    // drive C fails quietly, as its log writers do when a folder is missing.
    KxPlatform::SetDriveRoot(L'C', L"/dev/null/kxbase-tools");
    KxPlatform::SetDebugOutput(DropDebugOutput);
}

void SetProgramName(const char* name) {
    g_programName = name;
}

const char* ProgramName() {
    return g_programName;
}

void PrintError(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", g_programName, message.c_str());
}

bool LibraryPath(const std::string& hostPath, std::wstring& libraryPath) {
    libraryPath = KxUtf8ToWide(hostPath.data(), hostPath.size());
    if (KxWideToUtf8(libraryPath.data(), libraryPath.size()) != hostPath) {
        return false;
    }
    if (libraryPath.size() >= 2 && libraryPath[1] == L':' && KxIsAsciiLetter(libraryPath[0])) {
        libraryPath.insert(0, L"./");
    }
    return true;
}

std::string Utf8(const std::wstring& text) {
    return KxWideToUtf8(text.data(), text.size());
}

std::string Utf8(const wchar_t* text) {
    return text != nullptr ? KxWideToUtf8(text, std::wcslen(text)) : std::string();
}

bool WriteBytes(std::FILE* stream, const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
           std::fflush(stream) == 0;
}

bool ReadHostFile(const std::string& hostPath, std::string& bytes, std::string& reason) {
    const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info;
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        error = EISDIR;
    }
    char chunk[65536];
    while (error == 0) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    if (error != 0) {
        reason = std::strerror(error);
    }
    return error == 0;
}

bool IsOption(const std::string& arg, const std::string& name) {
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

bool TakeOptionValue(const std::string& arg, const std::string& name, int& index, int argc,
                     char** argv, std::string& value) {
    if (arg.size() > name.size() && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    if (index + 1 >= argc) {
        return false;
    }
    value = argv[++index];
    return true;
}

int UsageError(const std::string& message) {
    PrintError(message + " (see '" + g_programName + " --help')");
    return kExitUsage;
}

int SelectCodePage(const std::string& name) {
    if (!name.empty() && KxPlatform::SetNarrowCodePage(name.c_str()).empty()) {
        return UsageError("unknown code page '" + name + "'");
    }
    return kGoOn;
}

int ReadCommandLine(int argc, char** argv, const char* usage, CommandLine& line,
                    const OwnOptionReader& readOwnOption) {
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        const std::string arg = argv[index];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("%s (kxbase) %s\n", g_programName, KXBASE_VERSION);
            return kExitOk;
        } else if (IsOption(arg, "--code-page")) {
            if (!TakeOptionValue(arg, "--code-page", index, argc, argv, line.codePage)) {
                return UsageError("option '--code-page' needs an encoding name");
            }
        } else {
            const int status = readOwnOption ? readOwnOption(arg, index) : kNotOwnOption;
            if (status == kNotOwnOption) {
                return UsageError("unknown option '" + arg + "'");
            }
            if (status != kGoOn) {
                return status;
            }
        }
    }
    return kGoOn;
}

}  // namespace KxTool
