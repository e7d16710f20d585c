// Stopping at one registration, named as a leak line names it.
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/KxMemoryTestEnv.h"

namespace {

// Checks that the tracker calls a break callback when it reaches one chosen registration,
// identified by file, line and serial. Tests choose it through KXBASE_BREAK_ALLOC or
// SetBreakOnAllocation, start a tracker, then register fixed blocks. RecordBreak appends each stop
// to the global g_breaks, which tests compare whole, so a missing, extra or misplaced stop fails.
// Since that list outlives a test, SetUp empties it before installing the callback.
struct Break {
    std::string file;
    int line;
    int serial;
    bool operator==(const Break& other) const {
        return file == other.file && line == other.line && serial == other.serial;
    }
};
std::vector<Break> g_breaks;

void RecordBreak(const char* file, int line, int serial) {
    g_breaks.push_back(Break{file, line, serial});
}

class AllocationBreakTest : public KxMemoryTestEnv {
protected:
    void SetUp() override {
        KxMemoryTestEnv::SetUp();
        g_breaks.clear();
        KxPlatform::SetAllocationBreak(RecordBreak);
    }

    // Registers three blocks at source/a.cpp(7) and one at source/b.cpp(7).
    static void RegisterBlocks(CKXMemoryManager* tracker) {
        // Serials count per file and line: the source/a.cpp(7) blocks 0x10, 0x20 and 0x40 get 1, 2
        // and 3, while 0x30 gets 1 of source/b.cpp(7).
        tracker->AddMemoryInfo(Address(0x10), "source/a.cpp", 7);
        tracker->AddMemoryInfo(Address(0x20), "source/a.cpp", 7);
        tracker->AddMemoryInfo(Address(0x30), "source/b.cpp", 7);
        tracker->AddMemoryInfo(Address(0x40), "source/a.cpp", 7);
    }
};

struct NameCase {
    const char* name;
    const char* text;  // KXBASE_BREAK_ALLOC
    bool stops;        // at the second registration of source/a.cpp(7)
};

// A bare file name matches, but a partial path must not: "ce/a.cpp" ends "source/a.cpp" yet starts
// inside a folder name. Serial 5, and serial 2 of b.cpp, are readable but never reached by
// RegisterBlocks.
const NameCase kNameCases[] = {
    {"whole path", "source/a.cpp(7):(2)", true},
    {"file name only", "a.cpp(7):(2)", true},
    {"whole leak line", "source/a.cpp(7):(2) 32 Debug内存管理器异常：内存没有释放!", true},
    {"blanks around", "  a.cpp(7):(2)\n", true},
    {"part of a name", "ce/a.cpp(7):(2)", false},
    {"longer path", "x/source/a.cpp(7):(2)", false},
    {"other line", "a.cpp(8):(2)", false},
    {"other serial", "a.cpp(7):(5)", false},
    {"other file", "b.cpp(7):(2)", false},
};

class AllocationBreakNameTest : public AllocationBreakTest,
                                public ::testing::WithParamInterface<NameCase> {};

TEST_P(AllocationBreakNameTest, EnvironmentNamesTheRegistrationByText) {
    setenv("KXBASE_BREAK_ALLOC", GetParam().text, 1);
    RegisterBlocks(StartTracker(true));
    std::vector<Break> expected;
    if (GetParam().stops) {
        expected.push_back(Break{"source/a.cpp", 7, 2});
    }
    EXPECT_EQ(g_breaks, expected);
    // Text that is readable but matches nothing is not reported, and an installed callback
    // replaces the line the default would write.
    EXPECT_TRUE(DebugLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, AllocationBreakNameTest, ::testing::ValuesIn(kNameCases),
                         KxCaseName());

TEST_F(AllocationBreakTest, SerialCountsRefusedRegistrationsAsTheReportDoes) {
    CKXMemoryManager* tracker = StartTracker(true);
    KxPlatform::SetBreakOnAllocation("a.cpp", 7, 3);
    tracker->AddMemoryInfo(Address(0x10), "source/a.cpp", 7);
    tracker->AddMemoryInfo(Address(0x10), "source/a.cpp", 7);  // refused, yet counted
    tracker->AddMemoryInfo(Address(0x20), "source/a.cpp", 7);
    // The refused second call used serial 2, so block 0x20 gets 3. The leak line below must show
    // the same 3, or a serial copied from a report would stop at the wrong block.
    ASSERT_EQ(g_breaks, (std::vector<Break>{{"source/a.cpp", 7, 3}}));
    tracker->ShowMemoryLeak();
    EXPECT_NE(MemoryLog().find(LeakLine("source/a.cpp", 7, 3, 0x20)), std::string::npos)
        << MemoryLog();
}

TEST_F(AllocationBreakTest, HookSettingWinsOverTheEnvironmentUntilCleared) {
    setenv("KXBASE_BREAK_ALLOC", "a.cpp(7):(1)", 1);
    CKXMemoryManager* tracker = StartTracker(true);
    KxPlatform::SetBreakOnAllocation("source/b.cpp", 7, 1);
    RegisterBlocks(tracker);
    EXPECT_EQ(g_breaks, (std::vector<Break>{{"source/b.cpp", 7, 1}}));
    g_breaks.clear();
    // A null file drops the setting, so the environment's a.cpp(7):(1) applies again. Without the
    // ClearMemoryInfo below, serial 1 of that site would already be past.
    KxPlatform::SetBreakOnAllocation(nullptr, 7, 1);
    tracker->ClearMemoryInfo();  // serials restart
    RegisterBlocks(tracker);
    EXPECT_EQ(g_breaks, (std::vector<Break>{{"source/a.cpp", 7, 1}}));
}

TEST_F(AllocationBreakTest, NothingStopsWithRecordMemoryModeOff) {
    KxPlatform::SetBreakOnAllocation("a.cpp", 7, 1);
    RegisterBlocks(StartTracker(false));
    EXPECT_TRUE(g_breaks.empty());
}

TEST_F(AllocationBreakTest, UnreadableEnvironmentIsReportedOnceAndIgnored) {
    // In turn: no serial, serial zero, a line that is not a number, no file, text touching the
    // closing bracket, and a serial too large for an int.
    for (const char* text : {"a.cpp(7)", "a.cpp(7):(0)", "a.cpp(x):(1)", "(7):(1)", "a.cpp(7):(1)x",
                             "a.cpp(7):(99999999999)"}) {
        DebugLines().clear();
        setenv("KXBASE_BREAK_ALLOC", text, 1);
        RegisterBlocks(StartTracker(true));
        EXPECT_TRUE(g_breaks.empty()) << text;
        // Four registrations follow, yet the complaint appears once per tracker start.
        ASSERT_EQ(DebugLines().size(), 1u) << text;
        EXPECT_EQ(DebugLines()[0], L"kxbase: KXBASE_BREAK_ALLOC=\"" +
                                       std::wstring(text, text + std::string(text).size()) +
                                       L"\" is not file(line):(serial); ignored\n");
    }
}

// Without a debugger the default writes one line and the program goes on.
TEST_F(AllocationBreakTest, DefaultWithoutDebuggerWritesOneLine) {
    KxPlatform::SetAllocationBreak(nullptr);
    KxPlatform::SetBreakOnAllocation("a.cpp", 7, 2);
    RegisterBlocks(StartTracker(true));
    // The line shows the path as registered, although the break was set with the bare name.
    EXPECT_EQ(DebugLines(),
              std::vector<std::wstring>{L"kxbase: reached the registration source/a.cpp(7):(2) (no "
                                        L"debugger attached)\n"});
    EXPECT_EQ(MemoryLog(), "");
}

}  // namespace
