#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/KxPlatform.h"
#include "platform/KxSystemInternal.h"
#include "support/KxTestEnv.h"

namespace {

// kFile and HostPath("settings.ini") must name one file, the first as the tested calls see it and
// the second as the host does.
class PlatformProfile : public KxTestEnv {
protected:
    // The value read for section/key of C:\settings.ini with a buffer of size characters.
    std::wstring Read(const wchar_t* section, const wchar_t* key, DWORD size = 100,
                      DWORD* count = nullptr) {
        // size is passed on unchecked, so it must lie between 1 and 256. With 0 the call writes
        // nothing, and the return would read an unset buffer.
        wchar_t buffer[256];
        DWORD copied = GetPrivateProfileStringW(section, key, L"dflt", buffer, size, kFile);
        if (count != nullptr) {
            *count = copied;
        }
        return buffer;
    }
    bool Write(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
        return WritePrivateProfileStringW(section, key, value, kFile) != FALSE;
    }
    std::string Content() { return ReadFile(HostPath("settings.ini")); }
    void SetContent(const std::string& bytes) {
        KxTestEnv::WriteFile(HostPath("settings.ini"), bytes);
    }

    static constexpr const wchar_t* kFile = L"C:\\settings.ini";
};

// A file with every kind of odd line a hand-edited profile may hold.
const std::string kMessyFile =
    "loose=before any section\r\n"
    "; a comment\r\n"
    "\r\n"
    "  [ TimingSet ]  \r\n"
    "no equals sign here\r\n"
    "  SuperadditionMode =  7  \r\n"
    "# another comment\r\n"
    "=no name\r\n"
    "Other=x=y\r\n"
    "Empty=\r\n"
    "[Second]\r\n"
    "SuperadditionMode=9\r\n"
    "last line without end";

TEST_F(PlatformProfile, MissingFileSectionOrKeyGivesTheDefaultAndCreatesNothing) {
    DWORD count = 0;
    EXPECT_EQ(Read(L"TimingSet", L"SuperadditionMode", 100, &count), L"dflt");
    // The count leaves out the terminator: the default "dflt" gives 4.
    EXPECT_EQ(count, 4u);
    EXPECT_FALSE(FileExists(HostPath("settings.ini")));
    SetContent(kMessyFile);
    EXPECT_EQ(Read(L"Absent", L"SuperadditionMode"), L"dflt");
    EXPECT_EQ(Read(L"TimingSet", L"Absent"), L"dflt");
    EXPECT_EQ(Read(L"TimingSet", L"no equals sign here"), L"dflt");
}

TEST_F(PlatformProfile, ReadsOddFilesAsAUserExpects) {
    SetContent(kMessyFile);
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* expected;
    } cases[] = {
        {L"TimingSet", L"SuperadditionMode", L"7"},  // trimmed names and value
        {L"timingset", L"SUPERADDITIONMODE", L"7"},  // names ignore case
        {L"TimingSet", L"Other", L"x=y"},            // the first '=' splits
        {L"TimingSet", L"Empty", L""},
        {L"Second", L"SuperadditionMode", L"9"},
        {L"Second", L"last line without end", L"dflt"},
        {L"", L"loose", L"dflt"},  // text before the first section belongs to none
    };
    for (const Case& item : cases) {
        EXPECT_EQ(Read(item.section, item.key), item.expected) << item.section << L"/" << item.key;
    }
    DWORD count = 5;
    Read(L"TimingSet", L"Empty", 100, &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(PlatformProfile, ValueIsCutToTheBuffer) {
    SetContent("[S]\nK=" + std::string(150, '1') + "\n");
    DWORD count = 0;
    EXPECT_EQ(Read(L"S", L"K", 100, &count), std::wstring(99, L'1'));
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(Read(L"S", L"K", 1, &count), L"");
    EXPECT_EQ(count, 0u);
    // A size of 0 leaves no room even for a terminator, so the character must stay as it was. A
    // size of 1, above, still gives an empty string.
    wchar_t untouched = L'z';
    EXPECT_EQ(GetPrivateProfileStringW(L"S", L"K", L"d", &untouched, 0, kFile), 0u);
    EXPECT_EQ(untouched, L'z');
}

TEST_F(PlatformProfile, WritingChangesOnlyTheOneValue) {
    SetContent(kMessyFile);
    ASSERT_TRUE(Write(L"timingset", L"superadditionmode", L"1"));
    std::string expected = kMessyFile;
    // The first "7  \r\n" ends the SuperadditionMode line of TimingSet. Swapping just that digit
    // demands that the spaces around the value, the spelling of both names in the file and the
    // other lines survive.
    expected.replace(expected.find("7  \r\n"), 1, "1");
    EXPECT_EQ(Content(), expected);
    EXPECT_EQ(Read(L"TimingSet", L"SuperadditionMode"), L"1");
    EXPECT_EQ(Read(L"Second", L"SuperadditionMode"), L"9");
}

TEST_F(PlatformProfile, WritingAddsKeyAndSectionWhereMissing) {
    ASSERT_TRUE(Write(L"TimingSet", L"SuperadditionMode", L"1"));
    EXPECT_EQ(Content(), "[TimingSet]\r\nSuperadditionMode=1\r\n");

    SetContent("[A]\na=1\n\n; about B\n[B]\nb=2");
    ASSERT_TRUE(Write(L"A", L"new", L"x"));
    ASSERT_TRUE(Write(L"B", L"more", L"y"));
    ASSERT_TRUE(Write(L"C", L"c", L"z"));
    // The added lines take the LF ends of this file. new follows the last key of [A], ahead of the
    // blank line and the comment above [B]. The line b=2 had no line end and must get one before
    // more=y is added.
    EXPECT_EQ(Content(), "[A]\na=1\nnew=x\n\n; about B\n[B]\nb=2\nmore=y\n[C]\nc=z\n");
}

TEST_F(PlatformProfile, KeepsByteOrderMarkAndReadsItsUtf8) {
    SetContent("\xEF\xBB\xBF[\xE8\xAE\xBE\xE7\xBD\xAE]\r\n\xE5\x90\x8D=\xE5\x80\xBC\r\n");
    EXPECT_EQ(Read(L"设置", L"名"), L"值");
    ASSERT_TRUE(Write(L"设置", L"名", L"新值"));
    EXPECT_EQ(
        Content(),
        "\xEF\xBB\xBF[\xE8\xAE\xBE\xE7\xBD\xAE]\r\n\xE5\x90\x8D=\xE6\x96\xB0\xE5\x80\xBC\r\n");
    // A file of nothing but the mark: the first section must follow it directly, with no line
    // break between.
    SetContent("\xEF\xBB\xBF");
    ASSERT_TRUE(Write(L"S", L"k", L"v"));
    EXPECT_EQ(Content(), "\xEF\xBB\xBF[S]\r\nk=v\r\n");
}

TEST_F(PlatformProfile, FileTextIsInTheNarrowCodePage) {
    // Without a byte order mark the code page set here decides how the file's bytes turn into wide
    // text and back, so it is set before the first read.
    ASSERT_EQ(KxPlatform::SetNarrowCodePage("GBK"), "UTF-8");
    SetContent("[\xC9\xE8\xD6\xC3]\n\xC3\xFB=\xD6\xB5\n");
    EXPECT_EQ(Read(L"设置", L"名"), L"值");
    ASSERT_TRUE(Write(L"设置", L"名", L"新值"));
    EXPECT_EQ(Content(), "[\xC9\xE8\xD6\xC3]\n\xC3\xFB=\xD0\xC2\xD6\xB5\n");
}

TEST_F(PlatformProfile, NullValueRemovesTheKeyAndNullKeyTheSection) {
    SetContent("[A]\r\nx=1\r\ny=2\r\n[B]\r\nx=3\r\n");
    ASSERT_TRUE(Write(L"A", L"x", nullptr));
    EXPECT_EQ(Content(), "[A]\r\ny=2\r\n[B]\r\nx=3\r\n");
    ASSERT_TRUE(Write(L"a", nullptr, nullptr));
    EXPECT_EQ(Content(), "[B]\r\nx=3\r\n");
    // Removing a section that is not there counts as success and changes nothing.
    ASSERT_TRUE(Write(L"Absent", nullptr, nullptr));
    EXPECT_EQ(Content(), "[B]\r\nx=3\r\n");
}

TEST_F(PlatformProfile, RefusesTextThatWouldBreakTheFile) {
    EXPECT_FALSE(Write(L"S", L"k", L"two\r\nlines"));
    // Written out, this would be k=v=1, which reads back as key k with value v=1, because the
    // first '=' splits.
    EXPECT_FALSE(Write(L"S", L"k=v", L"1"));
    EXPECT_FALSE(Write(L"S]", L"k", L"1"));
    // Keys whose line would read back as a comment or a section header.
    for (const wchar_t* key : {L";k", L"#k", L" [k"}) {
        EXPECT_FALSE(Write(L"S", key, L"1")) << key;
    }
    EXPECT_FALSE(Write(nullptr, L"k", L"1"));
    EXPECT_FALSE(FileExists(HostPath("settings.ini")));
}

TEST_F(PlatformProfile, ReplacementIsAtomicAndLeavesNoTemporaryFile) {
    SetContent("[S]\nk=0\n");
    ASSERT_TRUE(Write(L"S", L"k", L"1"));
    int entries = 0;
    DIR* directory = opendir(DriveRoot().c_str());
    ASSERT_NE(directory, nullptr);
    while (dirent* entry = readdir(directory)) {
        // Adds 1 for a name other than . and .., so a temporary or lock file left beside
        // settings.ini would push the count above 1.
        entries += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
    }
    closedir(directory);
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"k", L"1", L"C:\\no\\dir\\x.ini"));
}

// Several processes of several threads each update one file at once: every key of every writer
// arrives, and the key they all write is there once, holding one of the values written.
constexpr int kWriterProcesses = 4;
constexpr int kWriterThreads = 4;
constexpr int kKeysPerThread = 10;
constexpr const char* kChildFileVariable = "KX_PROFILE_WRITER_FILE";
constexpr const char* kChildIndexVariable = "KX_PROFILE_WRITER_INDEX";

// Process 1, thread 2, key 3 gives p1t2k3. The letters keep the numbers apart, so no two writers
// share a name, and the name is also stored as the value, which shows up a mixed-up entry.
std::wstring WriterKey(int process, int thread, int key) {
    return L"p" + std::to_wstring(process) + L"t" + std::to_wstring(thread) + L"k" +
           std::to_wstring(key);
}

// The writing done in each child process; skipped when the test runs by itself.
TEST(PlatformProfileWriter, WritesItsKeysFromEveryThread) {
    const char* file = getenv(kChildFileVariable);
    const char* index = getenv(kChildIndexVariable);
    if (file == nullptr || index == nullptr) {
        GTEST_SKIP() << "runs as a child of the concurrent-update test";
    }
    // Widens byte by byte, which is right for ASCII paths only.
    const std::wstring path(file, file + strlen(file));
    const int process = atoi(index);
    std::vector<std::thread> threads;
    // One slot per thread, allocated before the threads start: a thread touches its own slot
    // alone, so no lock is needed, and the slots are read after the joins.
    std::vector<int> failures(kWriterThreads, 0);
    for (int thread = 0; thread < kWriterThreads; ++thread) {
        // thread is copied because the loop changes it while the lambda runs; the other captures
        // are references, valid because the threads are joined before the function returns.
        threads.emplace_back([&, thread] {
            for (int key = 0; key < kKeysPerThread; ++key) {
                const std::wstring name = WriterKey(process, thread, key);
                failures[thread] +=
                    !WritePrivateProfileStringW(L"Keys", name.c_str(), name.c_str(), path.c_str());
                failures[thread] +=
                    !WritePrivateProfileStringW(L"Shared", L"Common", name.c_str(), path.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int thread = 0; thread < kWriterThreads; ++thread) {
        EXPECT_EQ(failures[thread], 0) << "thread " << thread;
    }
}

TEST_F(PlatformProfile, UpdatesFromManyProcessesAndThreadsAreNeverLost) {
    const std::string file = HostPath("shared.ini");
    std::vector<pid_t> children;
    for (int process = 0; process < kWriterProcesses; ++process) {
        const std::string index = std::to_string(process);
        pid_t child = fork();
        if (child == 0) {
            setenv(kChildFileVariable, file.c_str(), 1);
            setenv(kChildIndexVariable, index.c_str(), 1);
            // /proc/self/exe is the running test binary. The filter picks the writer test, so the
            // child does not start this test again.
            execl("/proc/self/exe", "writer", "--gtest_filter=PlatformProfileWriter.*",
                  static_cast<char*>(nullptr));
            // Reached when execl fails. _exit skips the exit handlers and buffered output copied
            // from the parent, and 127 fails the parent's status check.
            _exit(127);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    // Bounded: a writer that hangs fails the test instead of holding the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (pid_t child : children) {
        int status = -1;
        // WNOHANG gives 0 while the child runs. On an error status stays -1, which WIFEXITED
        // rejects, so that too fails the check below.
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "writer " << child << " did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const std::wstring path(file.begin(), file.end());
    std::vector<std::wstring> written;
    for (int process = 0; process < kWriterProcesses; ++process) {
        for (int thread = 0; thread < kWriterThreads; ++thread) {
            for (int key = 0; key < kKeysPerThread; ++key) {
                const std::wstring name = WriterKey(process, thread, key);
                wchar_t value[64];
                GetPrivateProfileStringW(L"Keys", name.c_str(), L"lost", value, 64, path.c_str());
                EXPECT_EQ(std::wstring(value), name);
                written.push_back(name);
            }
        }
    }
    wchar_t common[64];
    GetPrivateProfileStringW(L"Shared", L"Common", L"lost", common, 64, path.c_str());
    // Which writer comes last is not fixed, so any name written will do, but not the default
    // "lost".
    EXPECT_NE(std::find(written.begin(), written.end(), std::wstring(common)), written.end());
    const std::string content = ReadFile(file);
    size_t commonLines = 0;
    // Keys and values of the form p1t2k3 cannot contain this text, so the matches are lines of the
    // shared key.
    for (size_t at = content.find("Common="); at != std::string::npos;
         at = content.find("Common=", at + 1)) {
        ++commonLines;
    }
    EXPECT_EQ(commonLines, 1u);
    EXPECT_FALSE(FileExists(file + ".lock"));
}

}  // namespace
