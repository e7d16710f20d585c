// Special-memory marks, the SQL log, and log files that cannot be written.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/KxPlatform.h"
#include "support/KxMemoryTestEnv.h"

namespace {

// Drives special-memory marks, the SQL log and logging to unwritable paths, comparing exact return
// values and text. A mark is set on a registered block with AddSpecMemory; RemoveMemoryInfo then
// records the release in it, and CheckSpecMemoryLine answers 1 while the block lives or 0 with a
// report. Reports go to the debug output and the memory log, and checks can also open a message
// box. The SQL log tests pin the clock and time zone so that time stamps are predictable. The last
// group makes log paths fail and checks that the debug output still works.
const char* const FILE_A = "source/a.cpp";
const char* const FILE_B = "source/b.cpp";

class SpecialMemoryTest : public KxMemoryTestEnv {
protected:
    void SetUp() override {
        KxMemoryTestEnv::SetUp();
        tracker = StartTracker(true);
        // This is serial 1 of source/a.cpp(10), the number the freed message shows. The block is
        // registered but not yet marked.
        tracker->AddMemoryInfo(BLOCK, FILE_A, 10);
    }

    // Builds both halves of the report as one string. A message box carries them together, while
    // the debug output gets two lines, so callers join those lines before comparing.
    std::wstring FreedMessage(int allocLine, int serial, int freeLine) const {
        return L"source/a.cpp(" + std::to_wstring(allocLine) + L"):(" + std::to_wstring(serial) +
               L")Debug内存管理器异常：检测特殊内存0xabc0地址已经释放!\r\n" + L"source/b.cpp(" +
               std::to_wstring(freeLine) + L")Debug内存管理器异常续上：释放位置\r\n";
    }

    // A block above 4 GiB: messages show its low 32 bits in hexadecimal.
    void* const BLOCK = Address(0x10000abc0ull);
    CKXMemoryManager* tracker = nullptr;
};

TEST_F(SpecialMemoryTest, MarkedLiveBlockChecksSilently) {
    EXPECT_EQ(tracker->AddSpecMemory(BLOCK), 1);
    EXPECT_EQ(tracker->CheckSpecMemoryLine(BLOCK, 1), 1);
    EXPECT_TRUE(DebugLines().empty());
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_EQ(MemoryLog(), "");
}

TEST_F(SpecialMemoryTest, ReleasesOfAMarkedBlockAreReportedAndTheFirstIsKept) {
    ASSERT_EQ(tracker->AddSpecMemory(BLOCK), 1);
    tracker->RemoveMemoryInfo(BLOCK, FILE_B, 20);
    // The block is no longer registered, but its mark remains, so a second release is still
    // recognised and reported with the original allocation site.
    tracker->RemoveMemoryInfo(BLOCK, FILE_B, 30);
    const std::wstring released20 =
        L"source/b.cpp(20):Debug内存管理器异常：释放特殊管理的内存!\tabc0\n";
    const std::wstring released30 =
        L"source/b.cpp(30):Debug内存管理器异常：释放特殊管理的内存!\tabc0\n";
    const std::wstring where = L"source/a.cpp(10):Debug内存管理器异常续上：原申请内存位置\n";
    EXPECT_EQ(DebugLines(), (std::vector<std::wstring>{released20, where, released30, where}));

    DebugLines().clear();
    EXPECT_EQ(tracker->CheckSpecMemoryLine(BLOCK, 1), 0);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0], FreedMessage(10, 1, 20));
    ASSERT_EQ(DebugLines().size(), 2u);
    EXPECT_EQ(DebugLines()[0] + DebugLines()[1], FreedMessage(10, 1, 20));
    EXPECT_EQ(MemoryLog(),
              "source/b.cpp(20):Debug内存管理器异常：释放特殊管理的内存!\tabc0\n"
              "source/a.cpp(10):Debug内存管理器异常续上：原申请内存位置\n"
              "source/b.cpp(30):Debug内存管理器异常：释放特殊管理的内存!\tabc0\n"
              "source/a.cpp(10):Debug内存管理器异常续上：原申请内存位置\n"
              "source/a.cpp(10):(1)Debug内存管理器异常：检测特殊内存0xabc0地址已经释放!\r\n"
              "source/b.cpp(20)Debug内存管理器异常续上：释放位置\r\n");

    // The first release site was counted; the second, with a mark already released, was not.
    tracker->AddMemoryInfo(Address(0x10), FILE_B, 20);
    tracker->AddMemoryInfo(Address(0x20), FILE_B, 30);
    // Empties the log so that only the leak report is compared.
    WriteFile(MemoryLogPath(), "");
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(),
              LeakReport(LeakLine(FILE_B, 20, 2, 0x10) + LeakLine(FILE_B, 30, 1, 0x20), 2));
}

TEST_F(SpecialMemoryTest, CheckWithoutShowFlagShowsNoBox) {
    ASSERT_EQ(tracker->AddSpecMemory(BLOCK), 1);
    tracker->RemoveMemoryInfo(BLOCK, FILE_B, 20);
    EXPECT_EQ(tracker->CheckSpecMemoryLine(BLOCK, 0), 0);
    EXPECT_TRUE(MessageBoxes().empty());
    // Two lines come from the release and two from the check, so the check's message is at indexes
    // 2 and 3. A zero flag suppresses only the box.
    ASSERT_EQ(DebugLines().size(), 4u);
    EXPECT_EQ(DebugLines()[2] + DebugLines()[3], FreedMessage(10, 1, 20));
}

TEST_F(SpecialMemoryTest, UnmarkedAddressIsReported) {
    EXPECT_EQ(tracker->AddSpecMemory(Address(0x99)), 0);  // not registered: no mark
    EXPECT_EQ(tracker->CheckSpecMemoryLine(Address(0x99), 1), 0);
    EXPECT_EQ(tracker->CheckSpecMemoryLine(BLOCK, 0), 0);  // registered, never marked
    const std::wstring unmarked99 = L"注意：检测内存99地址没有设置特殊内存标记!";
    // Only the check of 0x99 passed a nonzero flag; the BLOCK check reports without a box.
    EXPECT_EQ(MessageBoxes(), std::vector<std::wstring>{unmarked99});
    EXPECT_EQ(DebugLines(), (std::vector<std::wstring>{
                                unmarked99, L"注意：检测内存abc0地址没有设置特殊内存标记!"}));
    // These messages carry no line ending, so they run together in the log.
    EXPECT_EQ(
        MemoryLog(),
        "注意：检测内存99地址没有设置特殊内存标记!注意：检测内存abc0地址没有设置特殊内存标记!");
}

TEST_F(SpecialMemoryTest, NewMarkReplacesTheOld) {
    ASSERT_EQ(tracker->AddSpecMemory(BLOCK), 1);
    EXPECT_EQ(tracker->AddSpecMemory(BLOCK), 1);
    EXPECT_EQ(tracker->CheckSpecMemoryLine(BLOCK, 1), 1);

    // Released, registered again at a new site and marked anew: alive, with the new site.
    tracker->RemoveMemoryInfo(BLOCK, FILE_B, 20);
    EXPECT_EQ(tracker->AddSpecMemory(BLOCK), 0);  // nothing registered there now
    tracker->AddMemoryInfo(BLOCK, FILE_A, 40);
    // Neither the failed AddSpecMemory nor the new registration touches the old mark. Only a
    // successful AddSpecMemory replaces it.
    EXPECT_EQ(tracker->CheckSpecMemoryLine(BLOCK, 0), 0);  // the old mark says released
    ASSERT_EQ(tracker->AddSpecMemory(BLOCK), 1);
    EXPECT_EQ(tracker->CheckSpecMemoryLine(BLOCK, 0), 1);
    DebugLines().clear();
    tracker->RemoveMemoryInfo(BLOCK, FILE_B, 50);
    ASSERT_EQ(DebugLines().size(), 2u);
    EXPECT_EQ(DebugLines()[1], L"source/a.cpp(40):Debug内存管理器异常续上：原申请内存位置\n");
}

TEST_F(SpecialMemoryTest, ModeOffMarksNothing) {
    // The marker file turns record-memory mode on, so it must be gone before the tracker starts
    // again.
    std::remove(MarkerPath().c_str());
    tracker = StartTracker(false);
    ASSERT_EQ(tracker->IsRecordMem(), 0);
    tracker->AddMemoryInfo(BLOCK, FILE_A, 10);
    EXPECT_EQ(tracker->AddSpecMemory(BLOCK), 0);
    // Checking still works with the mode off: it reports the address as unmarked instead of
    // staying silent.
    EXPECT_EQ(tracker->CheckSpecMemoryLine(BLOCK, 0), 0);
    EXPECT_EQ(DebugLines(),
              std::vector<std::wstring>{L"注意：检测内存abc0地址没有设置特殊内存标记!"});
    EXPECT_EQ(tracker->AppendSqlLog2File(L"abc"), 0);
    EXPECT_EQ(SqlLog(), "");
}

class SqlLogTest : public KxMemoryTestEnv {
protected:
    void SetUp() override {
        KxMemoryTestEnv::SetUp();
        const char* zone = getenv("TZ");
        // Copied because the setenv below may invalidate the pointer from getenv.
        m_savedZone = zone ? zone : "";
        // Tells an unset TZ from an empty one, so TearDown can restore either exactly.
        m_hadZone = zone != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ; TearDown repeats this after restoring it.
        tzset();
        KxPlatform::SetClock(ThirdOfJanuary);
    }
    void TearDown() override {
        if (m_hadZone) {
            setenv("TZ", m_savedZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        KxMemoryTestEnv::TearDown();
    }

    static long long ThirdOfJanuary() { return 1609664707; }  // 2021-01-03 09:05:07 UTC

private:
    std::string m_savedZone;
    bool m_hadZone = false;
};

TEST_F(SqlLogTest, LinesCarryTheLocalTime) {
    CKXMemoryManager* tracker = StartTracker(true);
    EXPECT_EQ(tracker->AppendSqlLog2File(L"abc"), 1);
    EXPECT_EQ(tracker->AppendSqlLog2File(L""), 1);
    EXPECT_EQ(tracker->AppendSqlLog2File(L"选择 * from t"), 1);
    // Date and time parts have no leading zeros. Empty text leaves two spaces: one after the colon
    // and one before the line ending.
    EXPECT_EQ(SqlLog(),
              "2021.1.3 9:5:7: abc \r\n"
              "2021.1.3 9:5:7:  \r\n"
              "2021.1.3 9:5:7: 选择 * from t \r\n");
}

TEST_F(SqlLogTest, TimeThatCannotBeConvertedShowsZerosAndMinusOnes) {
    // The year for this many seconds does not fit in an int, so the conversion to local time
    // fails. The line is still written and counted as a success.
    KxPlatform::SetClock([]() -> long long { return 0x7fffffffffffffffll; });
    CKXMemoryManager* tracker = StartTracker(true);
    EXPECT_EQ(tracker->AppendSqlLog2File(L"x"), 1);
    EXPECT_EQ(SqlLog(), "0.0.0 -1:-1:-1: x \r\n");
}

TEST_F(SqlLogTest, LogsUseTheNarrowCodePage) {
    // The call returns the previous code page, which also confirms that UTF-8 was in force.
    ASSERT_EQ(KxPlatform::SetNarrowCodePage("GBK"), "UTF-8");
    CKXMemoryManager* tracker = StartTracker(true);
    EXPECT_EQ(tracker->AppendSqlLog2File(L"中文"), 1);
    EXPECT_EQ(SqlLog(), "2021.1.3 9:5:7: \xd6\xd0\xce\xc4 \r\n");
    tracker->ShowMemoryLeak();
    // Skips the first 63 bytes of the report, then takes sixteen encoded bytes and the newline,
    // two bytes for each Chinese character.
    EXPECT_EQ(MemoryLog().substr(63, 17),
              "\xbf\xaa\xca\xbc\xb4\xf2\xd3\xa1\xd0\xb9\xc2\xb6\xb5\xd8\xd6\xb7\n");
}

TEST_F(SqlLogTest, ConcurrentAppendsKeepEveryLine) {
    constexpr int THREADS = 4;
    constexpr int LINES = 100;
    CKXMemoryManager* tracker = StartTracker(true);
    std::vector<std::thread> threads;
    // Each thread adds only to its own element, so the counts need no lock; they are read after
    // the joins.
    std::vector<int> written(THREADS);
    for (int thread = 0; thread < THREADS; ++thread) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, thread] {
            for (int line = 0; line < LINES; ++line) {
                written[thread] +=
                    tracker->AppendSqlLog2File(L"t" + CString(static_cast<wchar_t>(L'0' + thread)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string log = SqlLog();
    for (int thread = 0; thread < THREADS; ++thread) {
        EXPECT_EQ(written[thread], LINES);
        std::string line = "2021.1.3 9:5:7: t" + std::to_string(thread) + " \r\n";
        EXPECT_EQ(Occurrences(log, line), LINES);
    }
    // With every expected line already counted, the exact size rules out stray or torn text: 400
    // lines of 21 bytes make 8400.
    EXPECT_EQ(log.size(), THREADS * LINES * std::string("2021.1.3 9:5:7: t0 \r\n").size());
}

class UnwritableLogTest : public KxMemoryTestEnv {};

TEST_F(UnwritableLogTest, FullDiskLosesTheTextButNotTheLock) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    WriteFile(MarkerPath(), "");
    // /dev/full can be opened but refuses every write for lack of space, so this reaches the write
    // failure rather than the open failure.
    ASSERT_EQ(symlink("/dev/full", MemoryLogPath().c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", SqlLogPath().c_str()), 0);
    CKXMemoryManager* tracker = StartTracker(true);
    ASSERT_EQ(tracker->IsRecordMem(), 1);
    EXPECT_EQ(tracker->AppendCString2File(L"C:\\Temp\\KXtestMemory.log", L"x"), 0);
    EXPECT_EQ(tracker->AppendSqlLog2File(L"x"), 0);

    tracker->AddMemoryInfo(Address(0x10), FILE_A, 1);
    tracker->AddMemoryInfo(Address(0x10), FILE_A, 2);  // reported; the log write fails
    ASSERT_EQ(DebugLines().size(), 1u);
    EXPECT_EQ(DebugLines()[0],
              L"source/a.cpp(1):(1)Debug内存管理器异常：尝试在这一地址开辟空间!\n");
    // Another thread can still take the tracker's lock.
    std::thread other([tracker] { tracker->AddMemoryInfo(Address(0x20), FILE_A, 3); });
    // If the failed write had left the lock held, this join would never return.
    other.join();
    tracker->ShowMemoryLeak();
    // One earlier refusal, five lines of the report itself and one for each of the two blocks.
    EXPECT_EQ(DebugLines().size(), 1u + 5u + 2u);  // the report with both blocks
}

TEST_F(UnwritableLogTest, MissingTempFolderLeavesOnlyTheDebugOutput) {
    // With a plain file named Temp, no path below it can be opened, so neither the marker nor a
    // log can exist there.
    WriteFile(HostPath("Temp"), "a file where the folder should be");
    CKXMemoryManager* tracker = StartTracker(false);
    EXPECT_EQ(tracker->IsRecordMem(), 0);
    EXPECT_EQ(tracker->CheckSpecMemoryLine(Address(0x10), 1), 0);
    EXPECT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(DebugLines().size(), 1u);
    EXPECT_EQ(tracker->AppendCString2File(L"C:\\Temp\\KXtestMemory.log", L"x"), 0);
    EXPECT_EQ(ReadFile(HostPath("Temp")), "a file where the folder should be");
}

TEST_F(UnwritableLogTest, LogThatCannotBeOpenedKeepsTheSqlLogUntouched) {
    WriteFile(MarkerPath(), "");
    WriteFile(SqlLogPath(), "kept");
    // A directory cannot be opened for writing, so here the open itself fails, unlike with
    // /dev/full.
    ASSERT_EQ(mkdir(MemoryLogPath().c_str(), 0700), 0);  // a folder in the log's place
    CKXMemoryManager* tracker = StartTracker(true);
    EXPECT_EQ(SqlLog(), "kept");
    tracker->AddMemoryInfo(Address(0x10), FILE_A, 1);
    tracker->AddMemoryInfo(Address(0x10), FILE_A, 1);
    // The refused second registration still reaches the debug output although its log cannot be
    // opened.
    EXPECT_EQ(DebugLines().size(), 1u);
}

}  // namespace
