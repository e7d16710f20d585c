/*
 * Exercises file access on C: paths through CFile and through the handle calls, then checks the
 * result on the host side with HostPath, ReadFile and FileExists. Most CFile tests share an open
 * mode that creates a missing file but keeps the content of an existing one. The tests with two or
 * more writers rely on an open writer keeping others out until it closes, so the order of open,
 * seek, write and close matters. The handle tests look at the content after CloseHandle, because a
 * write may still be buffered before that.
 */
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/KxFileInternal.h"
#include "platform/KxSystemInternal.h"
#include "support/KxTestEnv.h"

namespace {

// Without modeNoTruncate, modeCreate would empty an existing file, and an append would lose the
// earlier lines.
constexpr unsigned int kAppendMode = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite;

// The library's way of adding text to a log: open, seek to the end, write, close.
bool Append(const wchar_t* path, const std::string& text) {
    CFile file;
    if (!file.Open(path, kAppendMode)) {
        return false;
    }
    // The seek has to follow Open: by then other writers are shut out, so the end found here
    // cannot move before the write.
    file.Seek(0, CFile::end);
    file.Write(text.data(), static_cast<unsigned int>(text.size()));
    file.Close();
    return true;
}

// Writer and checker both build the line here, so a torn or mixed line shows up when the whole
// text is compared, not just the two numbers.
std::string LineText(int thread, int line) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
           std::string(40, 'x') + "\r\n";
}

class PlatformFile : public KxTestEnv {};

TEST_F(PlatformFile, OpenModes) {
    CFile file;
    EXPECT_FALSE(file.Open(L"C:\\absent.log", 0));  // reading needs an existing file
    EXPECT_FALSE(FileExists(HostPath("absent.log")));

    WriteFile(HostPath("a.log"), "old content");
    ASSERT_TRUE(Append(L"C:\\a.log", "+more"));
    EXPECT_EQ(ReadFile(HostPath("a.log")), "old content+more");

    ASSERT_TRUE(file.Open(L"C:\\a.log", 0));
    char buffer[64];
    // The 11 characters of "old content" and the 5 of "+more" make 16.
    EXPECT_EQ(file.GetLength(), 16u);
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 16u);
    EXPECT_EQ(std::string(buffer, 16), "old content+more");
    // At the end of the file Read returns 0 and does not throw.
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0u);
    file.Close();

    ASSERT_TRUE(file.Open(L"C:\\a.log", CFile::modeCreate));  // truncates
    EXPECT_EQ(file.GetLength(), 0u);
    file.Close();
    EXPECT_EQ(ReadFile(HostPath("a.log")), "");

    ASSERT_TRUE(file.Open(L"C:\\new.log", CFile::modeCreate));  // creates
    file.Close();
    EXPECT_TRUE(FileExists(HostPath("new.log")));
}

TEST_F(PlatformFile, OpenFailsForRealReasonsOnly) {
    CFile file;
    EXPECT_FALSE(file.Open(L"C:\\no\\such\\dir\\x.log", kAppendMode));
    EXPECT_FALSE(file.Open(L"C:\\", 0));  // a directory is not a file
    // A failed Open leaves the object closed, so the Write below has no file to go to and must
    // throw.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_THROW(file.Write("x", 1), CFileException);
}

TEST_F(PlatformFile, ConcurrentAppendersLoseNoLine) {
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    // Opening a file does not make its folder, so the folder has to exist before the threads
    // start.
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Temp", nullptr));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([thread, &failures] {
            for (int line = 0; line < kLines; ++line) {
                if (!Append(L"C:\\Temp\\shared.log", LineText(thread, line))) {
                    // Several threads may count at once, so the counter is atomic.
                    ++failures;
                }
            }
        });
    }
    // The file is complete and the failure count final once the last writer has been joined.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::istringstream content(ReadFile(HostPath("Temp/shared.log")));
    std::map<int, int> nextLine;
    std::string line;
    int total = 0;
    while (std::getline(content, line)) {
        int thread = -1;
        int number = -1;
        ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d", &thread, &number), 2) << line;
        // getline removes the "\n" but leaves the "\r", so adding "\n" gives back the full line as
        // it was written.
        EXPECT_EQ(line + "\n", LineText(thread, number));
        // A thread's entry starts at 0, so its lines must appear as 0, 1, 2 and so on, while lines
        // of different threads may interleave. Together with the total of 8 * 2000 = 16000 this
        // rules out lost and repeated lines.
        EXPECT_EQ(number, nextLine[thread]++) << "thread " << thread;
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}

TEST_F(PlatformFile, SecondWriterWaitsForTheFirstToClose) {
    CFile first;
    ASSERT_TRUE(first.Open(L"C:\\wait.log", kAppendMode));
    std::atomic<bool> secondOpened{false};
    std::thread second([&] {
        CFile file;
        EXPECT_TRUE(file.Open(L"C:\\wait.log", kAppendMode));
        // Set after Open has returned, so the flag tells whether the second writer got past it.
        secondOpened = true;
        file.Seek(0, CFile::end);
        file.Write("2", 1);
    });
    // The pause gives the second thread time to reach its Open; a flag that is still false then
    // means the call has not returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondOpened.load());
    first.Write("1", 1);
    first.Close();
    // The join also ends the life of the second CFile, which has no Close of its own, before the
    // content is read.
    second.join();
    EXPECT_EQ(ReadFile(HostPath("wait.log")), "12");
}

TEST_F(PlatformFile, SameThreadSecondWriterFailsInsteadOfWaitingForItself) {
    CFile first;
    ASSERT_TRUE(first.Open(L"C:\\self.log", kAppendMode));
    CFile second;
    // Only this thread could close the first file, so waiting here would never end; Open has to
    // return false.
    EXPECT_FALSE(second.Open(L"C:\\self.log", kAppendMode));
    first.Close();
    EXPECT_TRUE(second.Open(L"C:\\self.log", kAppendMode));
}

TEST_F(PlatformFile, FullDiskRaisesFileExceptionAndFailsTheHandle) {
    // On Linux a write to /dev/full fails with ENOSPC, which stands in for a full disk.
    ASSERT_EQ(symlink("/dev/full", HostPath("full.log").c_str()), 0);
    CFile file;
    ASSERT_TRUE(file.Open(L"C:\\full.log", kAppendMode));
    file.Seek(0, CFile::end);
    try {
        file.Write("text", 4);
        ADD_FAILURE() << "no exception";
    } catch (const CFileException& error) {
        EXPECT_EQ(error.m_lOsError, ENOSPC);
        // The exception carries the path as the caller gave it, not the mapped host path.
        EXPECT_EQ(std::wstring(error.m_strFileName), L"C:\\full.log");
    }
    file.Close();

    HANDLE handle = CreateFileW(L"C:\\full.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    BOOL wrote = ::WriteFile(handle, "small", 5, &written, nullptr);  // may stay buffered
    BOOL closed = CloseHandle(handle);
    // Five bytes may be accepted into a buffer, so the error can surface in the write or only in
    // the close; what must not happen is that both report success.
    EXPECT_FALSE(wrote && closed);
}

TEST_F(PlatformFile, HandleWritesTruncateAndKeepEveryPiece) {
    WriteFile(HostPath("out.xml"), std::string(100000, 'o'));
    HANDLE handle = CreateFileW(L"C:\\out.xml", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::string expected;
    for (size_t size : {1, 10, 70000, 3, 65536, 65535, 2, 1500000, 5, 70000}) {
        // The letter comes from the number of bytes written so far: 0 gives 'a', 1 gives 'b', 11
        // gives 'l'. No size in the list is a multiple of 26, so neighbouring pieces differ and a
        // lost or swapped piece shows.
        std::string piece(size, static_cast<char>('a' + expected.size() % 26));
        DWORD written = 0;
        // The qualified name selects the handle call; the plain WriteFile used above is a helper
        // that takes a host path and a text.
        ASSERT_TRUE(::WriteFile(handle, piece.data(), static_cast<DWORD>(size), &written, nullptr));
        EXPECT_EQ(written, size);
        expected += piece;
    }
    ASSERT_TRUE(CloseHandle(handle));
    EXPECT_EQ(ReadFile(HostPath("out.xml")), expected);

    EXPECT_EQ(CreateFileW(L"C:\\no\\dir.xml", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// A file replaced through a link to it, or through a linked folder, is replaced where it is:
// the link stays and no temporary is left beside either name.
TEST_F(PlatformFile, HandleReplacesTheFileALinkLeadsTo) {
    ASSERT_EQ(mkdir(HostPath("real").c_str(), 0777), 0);
    WriteFile(HostPath("real/file.xml"), "old content");
    // The target is relative to the folder of the link, and the same text must come back from
    // readlink after the writes.
    ASSERT_EQ(symlink("real/file.xml", HostPath("link.xml").c_str()), 0);
    ASSERT_EQ(symlink("real", HostPath("folder").c_str()), 0);
    const std::pair<const wchar_t*, const char*> writes[] = {
        {L"C:\\link.xml", "through the file link"},
        {L"C:\\folder\\file.xml", "through the folder link"},
    };
    // Both paths lead to real/file.xml, so the second round must replace the text the first one
    // left there.
    for (const auto& [path, text] : writes) {
        HANDLE handle = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(handle, text, static_cast<DWORD>(strlen(text)), &written, nullptr));
        ASSERT_TRUE(CloseHandle(handle));
        EXPECT_EQ(ReadFile(HostPath("real/file.xml")), text);
        char target[64] = {};
        // readlink adds no terminating null; the zeroed array and the length of one less than its
        // size supply it.
        EXPECT_GT(readlink(HostPath("link.xml").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "real/file.xml");
    }
    for (const char* folder : {"", "real"}) {
        const std::string path = HostPath(folder);
        DIR* dir = opendir(path.c_str());
        ASSERT_NE(dir, nullptr);
        while (const dirent* entry = readdir(dir)) {
            // With a start of 0, rfind can match only at the beginning, so a result of 0 means the
            // name has this prefix.
            EXPECT_NE(std::string(entry->d_name).rfind(".file.xml.", 0), 0u) << entry->d_name;
            EXPECT_NE(std::string(entry->d_name).rfind(".link.xml.", 0), 0u) << entry->d_name;
        }
        closedir(dir);
    }
}

TEST_F(PlatformFile, DirectoriesAndDeletion) {
    EXPECT_TRUE(CreateDirectoryW(L"C:\\Temp\\", nullptr));
    // The same folder as above without its trailing backslash, so both spellings must name one
    // directory.
    EXPECT_FALSE(CreateDirectoryW(L"C:\\Temp", nullptr));  // already there
    WriteFile(HostPath("Temp/timing.log"), "x");
    EXPECT_TRUE(DeleteFileW(L"C:\\Temp\\timing.log"));
    EXPECT_FALSE(FileExists(HostPath("Temp/timing.log")));
    EXPECT_FALSE(DeleteFileW(L"C:\\Temp\\timing.log"));
    EXPECT_FALSE(DeleteFileW(nullptr));
}

}  // namespace
