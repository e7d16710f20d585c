#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "KxNanoClockInternal.h"
#include "KxPlatform.h"
#include "KxSystemInternal.h"

extern char** environ;

namespace {

std::atomic<KxPlatform::DebugOutputFn> g_debugOutput{nullptr};
std::atomic<KxPlatform::MessageBoxFn> g_messageBox{nullptr};
std::atomic<KxPlatform::ShellOpenFn> g_shellOpen{nullptr};
std::atomic<KxPlatform::TickCountFn> g_tickCount{nullptr};
std::atomic<KxPlatform::ClockFn> g_clock{nullptr};

constexpr int IDOK = 1;
constexpr intptr_t kShellDone = 42;     // above 32: the open was handed on
constexpr intptr_t kShellNoAssoc = 31;  // no application to open the file with
constexpr intptr_t kShellNotFound = 2;  // no file named

std::string Utf8(const wchar_t* text) {
    return text != nullptr ? KxWideToUtf8(text, wcslen(text)) : std::string();
}

void WriteText(int fd, const std::string& text) {
    KxWriteAll(fd, text.data(), text.size());
}

bool HasDesktopSession() {
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != 0) || (wayland != nullptr && wayland[0] != 0);
}

// A debugger is attached when the kernel names a tracer of this process. Reading the process
// status costs a file open, too much per message of a long report: the answer is kept for a
// quarter of a second, so a debugger that attaches is noticed that soon.
std::atomic<long long> g_tracerCheckedAt{-1};
std::atomic<bool> g_tracerAttached{false};

bool DebuggerAttached() {
    constexpr long long kRecheckMs = 250;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    long long checkedAt = g_tracerCheckedAt.load(std::memory_order_acquire);
    if (checkedAt < 0 || nowMs - checkedAt >= kRecheckMs) {
        g_tracerAttached.store(KxProcessStatusNumber("TracerPid", 10, 0) != 0,
                               std::memory_order_relaxed);
        g_tracerCheckedAt.store(nowMs, std::memory_order_release);
    }
    return g_tracerAttached.load(std::memory_order_relaxed);
}

void DefaultDebugOutput(const wchar_t* text) {
    const char* choice = getenv("KXBASE_DEBUG_OUTPUT");
    bool toStandardError = choice != nullptr && strcmp(choice, "stderr") == 0;
    if (toStandardError || DebuggerAttached()) {
        WriteText(STDERR_FILENO, Utf8(text));  // one text, whole, in one write where it fits
    }
}

// Runs argv (looked up in PATH, no shell) and waits for it; false when it could not be run.
bool RunAndWait(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return true;  // reaped elsewhere (SIGCHLD ignored): it ran
        }
    }
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);  // 127: could not be executed
}

// Text given as a program argument must not be read as one of the program's options.
std::string AsMessageArgument(const std::string& text) {
    return !text.empty() && text[0] == '-' ? " " + text : text;
}

bool ShowDesktopDialog(const std::string& text) {
    std::string title = program_invocation_short_name;
    std::string message = AsMessageArgument(text);
    const std::vector<std::string> dialogs[] = {
        {"zenity", "--info", "--no-markup", "--title=" + title, "--text=" + text},
        {"kdialog", "--title", title, "--msgbox", message},
        {"xmessage", "-center", "-title", title, "-buttons", "OK", message},
    };
    for (const std::vector<std::string>& dialog : dialogs) {
        if (RunAndWait(dialog)) {
            return true;
        }
    }
    return false;
}

bool ShowOnTerminal(const std::string& text) {
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return false;
    }
    WriteText(terminal, text + "\n[Press Enter to continue] ");
    char answer = 0;
    for (;;) {
        ssize_t got = read(terminal, &answer, 1);
        if ((got < 0 && errno != EINTR) || got == 0 || (got == 1 && answer == '\n')) {
            break;
        }
    }
    close(terminal);
    return true;
}

int DefaultMessageBox(const wchar_t* text, unsigned int) {
    std::string narrow = Utf8(text);
    if (HasDesktopSession() && ShowDesktopDialog(narrow)) {
        return IDOK;
    }
    if (!ShowOnTerminal(narrow)) {
        WriteText(STDERR_FILENO, narrow + "\n");
    }
    return IDOK;
}

// The full path of an executable found in PATH, or "".
std::string FindInPath(const char* program) {
    const char* path = getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        size_t stop = directories.find(':', start);
        if (stop == std::string::npos) {
            stop = directories.size();
        }
        std::string directory = directories.substr(start, stop - start);
        std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = stop + 1;
    }
    return std::string();
}

// Starts xdg-open in its own session through an intermediate child that exits at once, so the
// opener outlives nothing of ours and leaves no zombie. Only async-signal-safe calls run after
// fork: everything is prepared before.
void DefaultShellOpen(const wchar_t* path) {
    if (!HasDesktopSession()) {
        return;
    }
    std::string opener = FindInPath("xdg-open");
    std::string file = Utf8(path);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (opener.empty() || devNull < 0) {
        if (devNull >= 0) {
            close(devNull);
        }
        return;
    }
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(file.c_str()), nullptr};
    pid_t middle = fork();
    if (middle == 0) {
        setsid();
        if (fork() == 0) {
            dup2(devNull, STDIN_FILENO);
            execve(opener.c_str(), argv, environ);
        }
        _exit(0);
    }
    close(devNull);
    if (middle > 0) {
        while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// The coarse monotonic clock: the time of the last kernel tick, so its resolution is 1 to 10 ms
// (4 ms on a 250 Hz kernel; clock_getres tells), close to the Windows tick count's 10 to 16 ms.
// It is read without asking the hardware clock: several times cheaper, and timers read it twice.
unsigned int MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    auto milliseconds = static_cast<unsigned long long>(now.tv_sec) * 1000u +
                        static_cast<unsigned long long>(now.tv_nsec) / 1000000u;
    return static_cast<unsigned int>(milliseconds);  // wraps as a 32-bit tick count does
}

}  // namespace

long KxProcessStatusNumber(const char* field, int base, long fallback) {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fallback;
    }
    char status[4096];
    ssize_t length = read(fd, status, sizeof(status) - 1);
    close(fd);
    if (length <= 0) {
        return fallback;
    }
    status[length] = 0;
    std::string label = std::string("\n") + field + ":";
    const char* line = strstr(status, label.c_str());
    return line != nullptr ? strtol(line + label.size(), nullptr, base) : fallback;
}

namespace KxPlatform {

DebugOutputFn SetDebugOutput(DebugOutputFn hook) {
    return g_debugOutput.exchange(hook);
}
MessageBoxFn SetMessageBox(MessageBoxFn hook) {
    return g_messageBox.exchange(hook);
}
ShellOpenFn SetShellOpen(ShellOpenFn hook) {
    return g_shellOpen.exchange(hook);
}
TickCountFn SetTickCount(TickCountFn hook) {
    return g_tickCount.exchange(hook);
}
ClockFn SetClock(ClockFn hook) {
    return g_clock.exchange(hook);
}

}  // namespace KxPlatform

void OutputDebugStringW(const wchar_t* text) {
    KxPlatform::DebugOutputFn hook = g_debugOutput.load();
    (hook != nullptr ? hook : DefaultDebugOutput)(text != nullptr ? text : L"");
}

int AfxMessageBox(const wchar_t* text, UINT type, UINT) {
    KxPlatform::MessageBoxFn hook = g_messageBox.load();
    return (hook != nullptr ? hook : DefaultMessageBox)(text != nullptr ? text : L"", type);
}

HINSTANCE ShellExecuteW(HWND, const wchar_t* operation, const wchar_t* file, const wchar_t*,
                        const wchar_t*, int) {
    if (file == nullptr || file[0] == 0) {
        return reinterpret_cast<HINSTANCE>(kShellNotFound);
    }
    if (operation != nullptr && _wcsicmp(operation, L"open") != 0) {
        return reinterpret_cast<HINSTANCE>(kShellNoAssoc);
    }
    CString hostPath = KxPlatform::MapPath(file);
    KxPlatform::ShellOpenFn hook = g_shellOpen.load();
    (hook != nullptr ? hook : DefaultShellOpen)(hostPath);
    return reinterpret_cast<HINSTANCE>(kShellDone);
}

DWORD GetTickCount() {
    KxPlatform::TickCountFn hook = g_tickCount.load();
    return hook != nullptr ? hook() : MonotonicMilliseconds();
}

__time64_t _time64(__time64_t* result) {
    KxPlatform::ClockFn hook = g_clock.load();
    __time64_t now = hook != nullptr ? hook() : static_cast<__time64_t>(time(nullptr));
    if (result != nullptr) {
        *result = now;
    }
    return now;
}

int _localtime64_s(struct tm* result, const __time64_t* time) {
    if (result == nullptr) {
        return EINVAL;
    }
    memset(result, 0, sizeof(*result));
    if (time == nullptr || *time < 0) {
        return EINVAL;
    }
    auto seconds = static_cast<time_t>(*time);
    if (static_cast<__time64_t>(seconds) != *time || localtime_r(&seconds, result) == nullptr) {
        memset(result, 0, sizeof(*result));
        return EINVAL;
    }
    return 0;
}

// ---- the nanosecond clock of timers

namespace {

std::atomic<KxPlatform::NanoClockFn> g_nanoClock{nullptr};

}  // namespace

namespace KxPlatform {

NanoClockFn SetNanoClock(NanoClockFn hook) {
    return g_nanoClock.exchange(hook);
}

}  // namespace KxPlatform

long long KxNanoseconds() {
    KxPlatform::NanoClockFn hook = g_nanoClock.load(std::memory_order_relaxed);
    return hook != nullptr ? hook() : KxDefaultNanoseconds();
}

void KxTimerClock(DWORD& dwTick, long long& nNanoseconds) {
    nNanoseconds = KxNanoseconds();
    KxPlatform::TickCountFn tick = g_tickCount.load(std::memory_order_relaxed);
    dwTick = tick != nullptr ? tick() : static_cast<DWORD>(nNanoseconds / 1000000);
}
