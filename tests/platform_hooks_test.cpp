/*
 * Checks that the Windows-style system calls go through replaceable hooks for tick count, clock,
 * message box, debug output and shell opening. A setter installs a function for the whole process
 * and returns the one before it, so a test can put back what it replaced or pass null for the
 * default. The fixture's own hooks record texts and paths, which the tests read afterwards. The
 * defaults for output, message box and shell run in a forked child, where replacing the fixture's
 * hooks leaves the parent unchanged.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/KxPlatform.h"
#include "platform/KxSystemInternal.h"
#include "support/KxTestEnv.h"

namespace {

class PlatformHooks : public KxTestEnv {};

unsigned int FixedTick() {
    return 0xFFFFFFF0u;
}
// 86400 seconds times 365 days is 31536000; 1970 had no leap day.
long long FixedClock() {
    return 86400LL * 365;
}  // 1971-01-01 00:00:00 UTC
int AnswerSeven(const wchar_t*, unsigned int) {
    return 7;
}

TEST_F(PlatformHooks, SettersReturnThePreviousHookAndNullRestoresTheDefault) {
    // Null as the previous hook means that the default was in use.
    EXPECT_EQ(KxPlatform::SetTickCount(FixedTick), nullptr);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(KxPlatform::SetTickCount(nullptr), &FixedTick);
    DWORD first = GetTickCount();
    DWORD second = GetTickCount();
    // The unsigned difference stays right even if the counter wraps to 0 between the two calls.
    EXPECT_LT(second - first, 1000u);  // the monotonic default, not the fixed value

    KxPlatform::MessageBoxFn capture = KxPlatform::SetMessageBox(AnswerSeven);
    EXPECT_NE(capture, nullptr);  // the fixture's capture
    EXPECT_EQ(AfxMessageBox(L"question", MB_OK, 0), 7);
    // Puts the fixture's hook back; the returned pointer shows that the test's own hook was the
    // one installed.
    EXPECT_EQ(KxPlatform::SetMessageBox(capture), &AnswerSeven);
}

TEST_F(PlatformHooks, DebugOutputMessageBoxAndShellOpenReachTheirHooks) {
    OutputDebugStringW(L"内存泄漏\r\n");
    // A null text still reaches the hook, as an empty line, which is why two lines are expected
    // below.
    OutputDebugStringW(nullptr);
    AfxMessageBox(L"special memory freed");
    // A verb other than "open" gets an error value and does not reach the hook; for ShellExecute,
    // values above 32 mean success.
    EXPECT_EQ(ShellExecuteW(nullptr, L"print", L"C:\\Temp\\timing.log", nullptr, nullptr, 1),
              reinterpret_cast<HINSTANCE>(31));
    auto result =
        ShellExecuteW(nullptr, L"open", L"C:\\Temp\\timing.log", nullptr, nullptr, SW_RESTORE);
    EXPECT_GT(reinterpret_cast<intptr_t>(result), 32);
    ASSERT_EQ(DebugLines().size(), 2u);
    EXPECT_EQ(DebugLines()[0], L"内存泄漏\r\n");
    EXPECT_EQ(DebugLines()[1], L"");
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0], L"special memory freed");
    ASSERT_EQ(ShellOpens().size(), 1u);  // the host path, ready to open
    EXPECT_EQ(ShellOpens()[0], std::wstring(KxPlatform::MapPath(L"C:\\Temp\\timing.log")));
}

// Runs body in a child process without a controlling terminal or desktop session, its standard
// error going to errorFile.
template <typename Body>
void RunInDetachedChild(const std::string& errorFile, Body body) {
    pid_t child = fork();
    if (child == 0) {
        // A new session has no controlling terminal, so a default that looks for one finds none.
        setsid();
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        body();
        // _exit ends the child without running exit handlers or destructors that belong to the
        // parent's test run.
        _exit(0);
    }
    // If waitpid fails, the status stays -1, which does not count as a normal exit, so the check
    // below fails.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PlatformHooks, DefaultsWithoutDesktopOrTerminalWriteUtf8ToStandardError) {
    RunInDetachedChild(HostPath("stderr.txt"), [] {
        // The child inherits the fixture's hooks through fork and has to drop them to reach the
        // defaults.
        KxPlatform::SetDebugOutput(nullptr);
        KxPlatform::SetMessageBox(nullptr);
        KxPlatform::SetShellOpen(nullptr);
        unsetenv("KXBASE_DEBUG_OUTPUT");
        OutputDebugStringW(L"dropped\n");
        setenv("KXBASE_DEBUG_OUTPUT", "stderr", 1);
        OutputDebugStringW(L"shown 日志\n");
        if (AfxMessageBox(L"box text") != 1) {
            // A failed EXPECT in the child would not reach the parent's results, so the exit
            // status reports the failure.
            _exit(1);
        }
        ShellExecuteW(nullptr, L"open", L"C:\\x.log", nullptr, nullptr, 1);  // does nothing
    });
    EXPECT_EQ(ReadFile(HostPath("stderr.txt")), "shown \xE6\x97\xA5\xE5\xBF\x97\nbox text\n");
}

TEST_F(PlatformHooks, ClockAndLocalTime) {
    KxPlatform::SetClock(FixedClock);
    __time64_t stored = 0;
    EXPECT_EQ(_time64(&stored), FixedClock());
    EXPECT_EQ(stored, FixedClock());
    EXPECT_EQ(_time64(nullptr), FixedClock());

    struct tm local;
    __time64_t now = _time64(nullptr);
    ASSERT_EQ(_localtime64_s(&local, &now), 0);
    time_t expectedTime = static_cast<time_t>(now);
    struct tm expected;
    // The expected fields come from the C library in the same time zone, so the test holds
    // wherever it runs.
    localtime_r(&expectedTime, &expected);
    EXPECT_EQ(local.tm_year, expected.tm_year);
    EXPECT_EQ(local.tm_yday, expected.tm_yday);
    EXPECT_EQ(local.tm_hour, expected.tm_hour);

    EXPECT_EQ(_localtime64_s(nullptr, &now), EINVAL);
    EXPECT_EQ(_localtime64_s(&local, nullptr), EINVAL);
    __time64_t negative = -1;
    EXPECT_EQ(_localtime64_s(&local, &negative), EINVAL);
    // The structure must be reset on a refused time and not keep the 71, or 70 west of Greenwich,
    // of the successful call.
    EXPECT_EQ(local.tm_year, 0);

    KxPlatform::SetClock(nullptr);
    // The two clocks are read one after the other, so a second may pass in between.
    EXPECT_LE(std::llabs(_time64(nullptr) - static_cast<long long>(time(nullptr))), 1);
}

}  // namespace
