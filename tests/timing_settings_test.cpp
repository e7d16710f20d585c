// The settings file "c:\TimingSet.ini" and the settings singleton.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "support/KxTimingTestEnv.h"

namespace {

// Tests that the superaddition mode makes the trip between CTimingSet and its ini file. Each test
// puts the file in a chosen state (absent, hand-written, or a folder in its place), goes through
// Mode() or SetMode(), then reads the file's raw text to see what was stored or left alone. The
// last tests turn to the singleton's lifetime: Instance() creates it on demand, Release() ends it,
// and the memory tracker's log shows whether it is still registered.
class TimingSettingsTest : public KxTimingTestEnv {
protected:
    // Asks Instance() at every call, because a pointer kept from before a Release() would dangle.
    static int Mode() { return CTimingSet::Instance()->IsSuperadditionMode(); }
    // Passes on the setter's result: nonzero when the file was written, 0 when it could not be.
    static int SetMode(int mode) { return CTimingSet::Instance()->SetSuperadditionMode(mode); }
};

TEST_F(TimingSettingsTest, MissingFileReadsAsOffAndStaysMissing) {
    EXPECT_EQ(Mode(), 0);
    EXPECT_FALSE(FileExists(SettingsPath()));
}

TEST_F(TimingSettingsTest, SetModeWritesTheKey) {
    EXPECT_NE(SetMode(1), 0);
    std::string file = ReadFile(SettingsPath());
    EXPECT_NE(file.find("[TimingSet]"), std::string::npos) << file;
    EXPECT_NE(file.find("SuperadditionMode=1"), std::string::npos) << file;
    EXPECT_EQ(Mode(), 1);
}

TEST_F(TimingSettingsTest, WrittenModesReadBack) {
    // Every nonzero mode reads back as 1, so 2 and -1 both give 1. The closing 0 shows that the
    // mode can be turned off again and leaves the file at 0 for the check below.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {-1, 1}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_NE(SetMode(c.first), 0);
        EXPECT_EQ(Mode(), c.second) << c.first;
    }
    EXPECT_NE(ReadFile(SettingsPath()).find("SuperadditionMode=0"), std::string::npos);
    SetMode(-1);
    // The file keeps the number as it was given: -1 is stored as -1, although Mode() reports it as
    // 1.
    EXPECT_NE(ReadFile(SettingsPath()).find("SuperadditionMode=-1"), std::string::npos);
}

struct FileCase {
    const char* name;
    std::string content;
    // What Mode() must return for the content: 0 or 1, not the number in the file.
    int mode;
};

class TimingSettingsFileTest : public TimingSettingsTest,
                               public ::testing::WithParamInterface<FileCase> {};

TEST_P(TimingSettingsFileTest, ReadsTheModeFromTheFile) {
    // Written before the first Mode() call of the test, so the content is in place whenever the
    // settings are read.
    WriteFile(SettingsPath(), GetParam().content);
    EXPECT_EQ(Mode(), GetParam().mode);
    EXPECT_EQ(ReadFile(SettingsPath()), GetParam().content);  // reading changes nothing
}

// A value counts up to its first character that is no digit: 12ab gives 12, so on, while 0x5 stops
// at the x and gives 0. In the last case the converted part is a 1 and 98 zeros, far beyond the
// range of an int, and must still read as on.
INSTANTIATE_TEST_SUITE_P(
    Files, TimingSettingsFileTest,
    ::testing::Values(
        FileCase{"On", "[TimingSet]\nSuperadditionMode=1\n", 1},
        FileCase{"Off", "[TimingSet]\nSuperadditionMode=0\n", 0},
        FileCase{"Letters", "[TimingSet]\nSuperadditionMode=yes\n", 0},
        FileCase{"DigitsThenLetters", "[TimingSet]\nSuperadditionMode=12ab\n", 1},
        FileCase{"ZeroThenLetters", "[TimingSet]\nSuperadditionMode=0x5\n", 0},
        FileCase{"Signed", "[TimingSet]\nSuperadditionMode=-3\n", 1},
        FileCase{"EmptyValue", "[TimingSet]\nSuperadditionMode=\n", 0},
        FileCase{"MissingKey", "[TimingSet]\nOther=1\n", 0},
        FileCase{"MissingSection", "[Other]\nSuperadditionMode=1\n", 0},
        FileCase{"EmptyFile", "", 0},
        FileCase{"CrLfAndByteOrderMark", "\xEF\xBB\xBF[TimingSet]\r\nSuperadditionMode=1\r\n", 1},
        FileCase{"OddLines",
                 "garbage line\n;comment\n\n[TimingSet]\nno equals sign\nSuperadditionMode=1\n", 1},
        // Only the first 99 characters are converted: 99 zeros, then the 1.
        FileCase{"LongValueIsCut", "[TimingSet]\nSuperadditionMode=" + std::string(99, '0') + "1\n",
                 0},
        FileCase{"LongValueKeepsItsStart",
                 "[TimingSet]\nSuperadditionMode=1" + std::string(150, '0') + "\n", 1}),
    KxCaseName());

TEST_F(TimingSettingsTest, OtherSectionsAndKeysSurvive) {
    std::string before =
        "; settings\r\n[First]\r\nA=1\r\n[TimingSet]\r\nOther=x\r\n"
        "SuperadditionMode=0\r\n[Last]\r\nB=2\r\n";
    WriteFile(SettingsPath(), before);
    EXPECT_NE(SetMode(1), 0);
    std::string after = ReadFile(SettingsPath());
    for (const char* kept : {"; settings", "[First]", "A=1", "Other=x", "[Last]", "B=2"}) {
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    }
    // The old line must be replaced: a second SuperadditionMode line added beside it would fail
    // here.
    EXPECT_EQ(after.find("SuperadditionMode=0"), std::string::npos);
    EXPECT_EQ(Mode(), 1);
}

TEST_F(TimingSettingsTest, UnwritableFileGivesZeroAndChangesNothing) {
    // A folder in the settings file's place cannot be replaced by a file.
    ASSERT_EQ(mkdir(SettingsPath().c_str(), 0700), 0);
    EXPECT_EQ(SetMode(1), 0);
    struct stat info;
    ASSERT_EQ(stat(SettingsPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // A refused write must not leave the new mode behind in memory either.
    EXPECT_EQ(Mode(), 0);
}

TEST_F(TimingSettingsTest, InstanceAndRelease) {
    CTimingSet* first = CTimingSet::Instance();
    EXPECT_EQ(CTimingSet::Instance(), first);
    CTimingSet::Release();
    CTimingSet::Release();  // without a singleton: nothing
    // Only checked for null: the new object may get the address of the released one, so comparing
    // it with first would prove nothing.
    EXPECT_NE(CTimingSet::Instance(), nullptr);
}

// The singleton stays registered with the memory tracker until Release, so a host that never
// releases it sees it in the leak report.
TEST_F(TimingSettingsTest, SingletonIsListedInTheLeakReportUntilReleased) {
    CTimingSet* settings = CTimingSet::Instance();
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    std::string log = ReadFile(HostPath("Temp/KXtestMemory.log"));
    // The log prints the address as an int, so the expected text is narrowed the same way; with
    // 64-bit pointers only the low half remains, and it may be negative.
    std::string address =
        std::to_string(static_cast<int>(reinterpret_cast<std::uintptr_t>(settings)));
    std::string entryTail = "):(1) " + address + " Debug内存管理器异常：内存没有释放!\n";
    // The search stops at the parenthesis, before the source line number, so that edits to that
    // source do not break the test.
    size_t at = log.find("source/timing/TimingSet.cpp(");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(entryTail, at), std::string::npos) << log;
    EXPECT_NE(log.find("总发现1处内存泄露!\n"), std::string::npos) << log;

    CTimingSet::Release();
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    // The log is appended to, so the second report is whatever follows the length of the first.
    std::string second = ReadFile(HostPath("Temp/KXtestMemory.log")).substr(log.size());
    EXPECT_EQ(second.find("source/timing/TimingSet.cpp("), std::string::npos) << second;
    EXPECT_NE(second.find("总发现0处内存泄露!\n"), std::string::npos) << second;
}

TEST_F(TimingSettingsTest, SingletonIsNotRegisteredOutsideRecordMode) {
    // Comes before Instance(), since the mode must already be off when the singleton is allocated.
    // It is still alive at the report, yet 0 leaks are counted.
    StartTracker(false);
    CTimingSet::Instance();
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    EXPECT_NE(ReadFile(HostPath("Temp/KXtestMemory.log")).find("总发现0处内存泄露!\n"),
              std::string::npos);
}

}  // namespace
