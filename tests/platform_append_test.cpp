// KxAppendToFile, the append of the library's logs and the timing report: one open, one write at
// the end and one close per text, under the writer lock that CFile takes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/KXBaseCommonFun.h"
#include "common/KxAppendFileInternal.h"
#include "platform/KxFileInternal.h"
#include "platform/KxPlatform.h"
#include "platform/KxSystemInternal.h"
#include "support/KxSavedVariable.h"
#include "support/KxTestEnv.h"

namespace {

CString WideOf(const std::string& text) {
    const std::wstring wide = KxUtf8ToWide(text.data(), text.size());
    return CString(wide.c_str(), static_cast<int>(wide.size()));
}

std::wstring Wide(const std::string& text) {
    return KxUtf8ToWide(text.data(), text.size());
}

// Line line of writer writer, long (past the texts converted on the stack) for every third.
std::string LineOf(int writer, int line) {
    const size_t padding = line % 3 == 0 ? 5000 : 40;
    return "writer " + std::to_string(writer) + " line " + std::to_string(line) + " " +
           std::string(padding, 'x') + "\n";
}

void AppendLines(int writer, int lines) {
    for (int line = 0; line < lines; ++line) {
        if (KxAppendToFile(L"C:\\shared.log", WideOf(LineOf(writer, line))) != 1) {
            ADD_FAILURE() << "writer " << writer << " line " << line;
        }
    }
}

class PlatformAppend : public KxTestEnv {
protected:
    // Two appends under a missing folder lose their text, and the debug output names the
    // folder (what it is, then its path) once.
    void ExpectLostAndNamedOnce(const std::wstring& what, const std::string& folder) {
        EXPECT_EQ(KxAppendToFile(L"C:\\Temp\\Sql.log", L"lost"), 0);
        EXPECT_EQ(KxAppendToFile(L"C:\\Temp\\Sql.log", L"lost again"), 0);
        EXPECT_FALSE(FileExists(folder));
        EXPECT_EQ(
            DebugLines(),
            (std::vector<std::wstring>{L"kxbase: " + what + L" \"" + Wide(folder) +
                                       L"\" does not exist: files on drive C: are not written\n"}));
    }
};

// Writers 0 and 1 are other processes, 2 and 3 threads of this one: every line arrives whole,
// once, in its writer's order.
TEST_F(PlatformAppend, AppendersInOtherProcessesAndThreadsNeverInterleave) {
    constexpr int kLines = 600;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int line = 0; line < kLines; ++line) {
                if (KxAppendToFile(L"C:\\shared.log", WideOf(LineOf(writer, line))) != 1) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(child);
    }
    std::thread third(AppendLines, 2, kLines);
    std::thread fourth(AppendLines, 3, kLines);
    third.join();
    fourth.join();
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream content(ReadFile(HostPath("shared.log")));
    std::map<int, int> nextLine;
    int total = 0;
    for (std::string line; std::getline(content, line); ++total) {
        int writer = -1;
        int number = -1;
        ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d", &writer, &number), 2) << line;
        EXPECT_EQ(line + "\n", LineOf(writer, number));
        EXPECT_EQ(number, nextLine[writer]++) << "writer " << writer;
    }
    EXPECT_EQ(total, 4 * kLines);
}

TEST_F(PlatformAppend, WaitsForAWriterOfAnotherThreadAndRefusesOneOfItsOwn) {
    CFile held;
    ASSERT_TRUE(held.Open(L"C:\\held.log", CFile::modeCreate | CFile::modeWrite));
    // The holding thread would wait for itself: its append fails at once.
    EXPECT_EQ(KxAppendToFile(L"C:\\held.log", L"own"), 0);
    std::atomic<int> appended{-1};
    std::thread other([&] { appended = KxAppendToFile(L"C:\\held.log", L"2"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(appended.load(), -1);
    held.Write("1", 1);
    held.Close();
    other.join();
    EXPECT_EQ(appended.load(), 1);
    EXPECT_EQ(ReadFile(HostPath("held.log")), "12");
}

// The root is looked up at every append, from a set root or the environment.
TEST_F(PlatformAppend, FollowsTheDriveRootChangedBetweenAppends) {
    const std::string first = HostPath("first");
    const std::string second = HostPath("second");
    ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    setenv("KXBASE_DRIVE_C", first.c_str(), 1);
    EXPECT_EQ(KxAppendToFile(L"C:\\a.log", L"1"), 1);
    setenv("KXBASE_DRIVE_C", second.c_str(), 1);
    EXPECT_EQ(KxAppendToFile(L"c:/a.log", L"2"), 1);
    KxPlatform::SetDriveRoot(L'C', Wide(first).c_str());
    EXPECT_EQ(KxAppendToFile(L"C:\\a.log", L"3"), 1);
    KxPlatform::SetDriveRoot(L'C', nullptr);
    EXPECT_EQ(KxAppendToFile(L"C:\\a.log", L"4"), 1);
    EXPECT_EQ(ReadFile(first + "/a.log"), "13");
    EXPECT_EQ(ReadFile(second + "/a.log"), "24");
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(PlatformAppend, MissingRootFromTheEnvironmentIsNamedOnceAndLosesTheText) {
    const std::string root = HostPath("no-such-root");
    setenv("KXBASE_DRIVE_C", root.c_str(), 1);
    ExpectLostAndNamedOnce(L"KXBASE_DRIVE_C", root);
}

TEST_F(PlatformAppend, DefaultRootIsMadeOnceAndAMissingHomeNamedOnce) {
    SavedVariable savedHome("HOME");
    SavedVariable savedState("XDG_STATE_HOME");
    unsetenv("KXBASE_DRIVE_C");
    unsetenv("XDG_STATE_HOME");
    const std::string home = HostPath("home");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    setenv("HOME", home.c_str(), 1);
    const std::string folder = home + "/.local/state/kxbase/drive_c/Temp";
    EXPECT_TRUE(CreateDirectoryW(L"C:\\Temp", nullptr));
    EXPECT_EQ(KxAppendToFile(L"C:\\Temp\\Sql.log", L"1"), 1);
    EXPECT_EQ(KxAppendToFile(L"C:\\Temp\\Sql.log", L"2"), 1);
    EXPECT_EQ(ReadFile(folder + "/Sql.log"), "12");
    // The home folder goes away.
    ASSERT_EQ(rename(home.c_str(), HostPath("gone").c_str()), 0);
    ExpectLostAndNamedOnce(L"the home folder", home);
}

TEST_F(PlatformAppend, FailedWriteOrAFileWithoutAnEndLosesTheText) {
    ASSERT_EQ(symlink("/dev/full", HostPath("full.log").c_str()), 0);
    EXPECT_EQ(KxAppendToFile(L"C:\\full.log", L"lost"), 0);
    // A FIFO at the path stays one, and gets nothing: it has no end to append at.
    const std::string fifo = HostPath("fifo.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(KxAppendToFile(L"C:\\fifo.log", L"lost"), 0);
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0);
    close(reader);
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // No file is made where its folder is missing.
    EXPECT_EQ(KxAppendToFile(L"C:\\no\\such\\dir\\x.log", L"lost"), 0);
    EXPECT_FALSE(FileExists(HostPath("no")));
}

// The bytes are those of KX_T2A in the narrow code page, up to the first zero, for short and
// long texts and paths, under UTF-8 and another code page.
TEST_F(PlatformAppend, WritesTheNarrowFormOfTheText) {
    // A path longer than those mapped on the stack: six folders of 200 characters.
    std::wstring longPath = L"C:";
    std::string folder = DriveRoot();
    for (int depth = 0; depth < 6; ++depth) {
        folder += "/" + std::string(199, static_cast<char>('a' + depth)) + "\xC3\xA9";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        longPath += L"\\" + std::wstring(199, static_cast<wchar_t>(L'a' + depth)) + L"\u00E9";
    }
    longPath += L"\\w.log";
    const CString texts[] = {L"",
                             L"ascii\r\n",
                             L"统计:累计次数",
                             CString(L"a\0b", 3),
                             WideOf(std::string(3000, 'y') + "é"),
                             CString(std::wstring(700, L'统').c_str())};
    for (const char* page : {"UTF-8", "GBK"}) {
        const std::string previous = KxPlatform::SetNarrowCodePage(page);
        ASSERT_FALSE(previous.empty());
        for (const wchar_t* path : {L"C:\\w.log", longPath.c_str()}) {
            const std::string host = KxNativePath(path);
            unlink(host.c_str());
            std::string expected;
            for (const CString& text : texts) {
                ASSERT_EQ(KxAppendToFile(path, text), 1);
                std::unique_ptr<char[]> narrow(KXBaseCommonFun::KX_T2A(text));
                expected += narrow.get();
            }
            EXPECT_EQ(ReadFile(host), expected) << page;
        }
        KxPlatform::SetNarrowCodePage(previous.c_str());
    }
}

}  // namespace
