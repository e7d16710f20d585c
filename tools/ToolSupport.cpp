/*
 * Reads a tool's command line and input, and reports problems on standard error and through the
 * exit status. ReadCommandLine fills a CommandLine and sets the quiet and warnings switches, which
 * PrintDiagnostic and ReportedStatus consult later, so it has to run before the first diagnostic.
 * The switches, the program name and the record of what was reported are plain globals without
 * locking, shared by the whole process. Failures to read, to write or to understand an option all
 * pass through PrintError, which puts the program name in front.
 */
#include "ToolSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "kxbase/KxVersion.h"
#include "platform/KxPlatform.h"
#include "platform/KxSystemInternal.h"

namespace KxTool {

namespace {

const char* g_programName = "kxbase";

// The reporting options and what was reported.
bool g_quiet = false;
bool g_warningsOk = false;
// Set by PrintDiagnostic and never cleared, so one report early in a run still decides the status
// at its end. PrintError does not touch them.
bool g_errorReported = false;
bool g_warningReported = false;

void DropDebugOutput(const wchar_t*) {}

}  // namespace

void DetachFromDriveRoot() {
    // Below a device file no folder or file can ever be made: every write of the library to
    // drive C fails quietly, as its log writers do when a folder is missing.
    KxPlatform::SetDriveRoot(L'C', L"/dev/null/kxbase-tools");
    KxPlatform::SetDebugOutput(DropDebugOutput);
}

void SetProgramName(const char* name) {
    // Only the pointer is kept, so the string must outlive every later message; argv entries and
    // literals do.
    g_programName = name;
}

const char* ProgramName() {
    return g_programName;
}

void PrintError(const std::string& message) {
    // Pushes out buffered output first, so that the message follows it when both streams go to the
    // same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", g_programName, message.c_str());
}

bool LibraryPath(const std::string& hostPath, std::wstring& libraryPath) {
    libraryPath = KxUtf8ToWide(hostPath.data(), hostPath.size());
    // The round trip is the validity test: bytes that do not come back unchanged are refused.
    // libraryPath has already been overwritten by then.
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

// Appends to bytes without clearing it, and after a read error midway leaves there what had
// already arrived. The variable error carries the outcome through each step: 0 means go on.
bool ReadInput(const std::string& operand, std::string& bytes, std::string& reason) {
    const bool standardInput = operand == "-";
    const int fd =
        standardInput ? STDIN_FILENO : open(operand.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info;
    int error = fd < 0 ? errno : 0;
    // Opening a directory read-only succeeds, so it is caught here, before the read loop.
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
            // An interrupted read leaves error at 0, and the loop simply tries again.
            error = errno;
        }
    }
    if (fd >= 0 && !standardInput) {
        close(fd);
    }
    if (error != 0) {
        reason = std::strerror(error);
    }
    return error == 0;
}

std::string ShownName(const std::string& operand) {
    return operand == "-" ? "<stdin>" : operand;
}

void PrintCannotRead(const std::string& operand, const std::string& reason) {
    PrintError("cannot read '" + ShownName(operand) + "': " + reason);
}

void PrintCannotWrite(const std::string& operand, const std::string& reason) {
    PrintError("cannot write '" + (operand == "-" ? "<stdout>" : operand) + "': " + reason);
}

bool WriteStandardOutput(const std::string& bytes) {
    // fwrite may only fill the buffer; the flush makes a failure such as a full disk show here.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
        std::fflush(stdout) == 0) {
        return true;
    }
    PrintCannotWrite("-", std::strerror(errno));
    return false;
}

void PrintDiagnostic(const std::string& file, int line, int column, Severity severity,
                     const std::string& message, int code) {
    const bool error = severity == Severity::kError;
    (error ? g_errorReported : g_warningReported) = true;
    // Tested after the flag is set, so a silenced problem still counts for the exit status.
    if (g_quiet) {
        return;
    }
    std::fflush(stdout);
    std::string text = file + ":" + std::to_string(line) + ":" + std::to_string(column) +
                       (error ? ": error: " : ": warning: ") + message;
    if (code != 0) {
        text += " [" + std::to_string(code) + "]";
    }
    text += '\n';
    std::fputs(text.c_str(), stderr);
}

int ReportedStatus() {
    return g_errorReported || (g_warningReported && !g_warningsOk) ? kExitFound : kExitOk;
}

bool IsOption(const std::string& arg, const std::string& name) {
    // Comparing one character more than the name keeps longer options apart: for "--code-page" the
    // first 12 characters must be "--code-page=", so "--code-pages" does not match.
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
    // Advances the caller's index so that its loop does not read the value again as an argument.
    // The value is taken even when it starts with a dash.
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
        // A lone "-" is shorter than 2 characters and so becomes an operand, which ReadInput takes
        // as standard input.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("%s (kxbase) %s\n", g_programName, KXBASE_VERSION_STRING);
            return kExitOk;
        } else if (arg == "-q" || arg == "--quiet") {
            g_quiet = true;
        } else if (arg == "--warnings-ok") {
            g_warningsOk = true;
        } else if (IsOption(arg, "--code-page")) {
            if (!TakeOptionValue(arg, "--code-page", index, argc, argv, line.codePage)) {
                return UsageError("option '--code-page' needs an encoding name");
            }
        } else {
            // An empty std::function throws when called, hence the test first.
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
