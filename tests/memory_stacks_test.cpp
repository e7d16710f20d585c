// Call stacks of registrations and the stack file beside the memory log.
#include <stdlib.h>

#include <string>
#include <vector>

#include "memory/KXTrackMemory.h"
#include "support/KxMemoryTestEnv.h"

namespace {

class StackFileTest : public KxMemoryTestEnv {
protected:
    std::string StackFilePath() const { return HostPath("Temp/KXtestMemoryStacks.log"); }
    std::string StackFile() const { return ReadFile(StackFilePath()); }

    // The frame lines ("\t#..." lines) of the stack file that follow its line for a leak.
    std::string FramesAfter(const std::string& leakLine) const {
        std::string file = StackFile();
        size_t start = file.find(leakLine);
        if (start == std::string::npos) {
            return "<no such leak: " + file + ">";
        }
        start += leakLine.size();
        size_t end = start;
        while (end < file.size() && file[end] == '\t') {
            end = file.find('\n', end);
            end = end == std::string::npos ? file.size() : end + 1;
        }
        return file.substr(start, end - start);
    }
};

int g_namedFunctionLine = 0;  // the line of the registration in AllocateInNamedFunction

__attribute__((noinline)) char* AllocateInNamedFunction() {
    g_namedFunctionLine = __LINE__ + 1;
    return KX_TRACK_NEW(new char[16]);
}

int g_deepLine = 0;  // the line of the registration in AllocateDeep

__attribute__((noinline)) char* AllocateDeep(int depth) {
    g_deepLine = __LINE__ + 1;
    char* block = depth == 0 ? KX_TRACK_NEW(new char[8]) : AllocateDeep(depth - 1);
    asm volatile("" ::: "memory");  // keeps the recursion a real call chain
    return block;
}

TEST_F(StackFileTest, LeakedBlockListsItsReportLineAndItsFrames) {
    KxPlatform::SetTrackStacks(1);
    CKXMemoryManager* tracker = StartTracker(true);
    char* released = AllocateInNamedFunction();
    char* leaked = AllocateInNamedFunction();
    KX_TRACK_DELETE_ARRAY(released);
    tracker->ShowMemoryLeak();
    const std::string leakLine =
        LeakLine("tests/memory_stacks_test.cpp", g_namedFunctionLine, 2,
                 static_cast<int>(reinterpret_cast<std::uintptr_t>(leaked)));
    // The report keeps its bytes; the stack file holds exactly the leaked block.
    EXPECT_EQ(MemoryLog(), LeakReport(leakLine, 1));
    std::string frames = FramesAfter(leakLine);
    EXPECT_EQ(StackFile().find(leakLine), 0u) << StackFile();
    EXPECT_EQ(StackFile(), leakLine + frames);
    EXPECT_EQ(frames.compare(0, 4, "\t#0\t"), 0) << frames;
    EXPECT_NE(frames.find("AllocateInNamedFunction()+0x"), std::string::npos) << frames;
    EXPECT_NE(frames.find("StackFileTest_LeakedBlockListsItsReportLineAndItsFrames_Test::TestBody"),
              std::string::npos)
        << frames;
    EXPECT_NE(frames.find("kxbase_memory_tests+0x"), std::string::npos) << frames;
    delete[] leaked;
}

TEST_F(StackFileTest, AStackKeepsItsSixteenInnermostFrames) {
    KxPlatform::SetTrackStacks(1);
    CKXMemoryManager* tracker = StartTracker(true);
    char* block = AllocateDeep(40);
    tracker->ShowMemoryLeak();
    std::string file = StackFile();
    EXPECT_EQ(Occurrences(file, "\n\t#"), 16) << file;
    // The innermost frames may be the tracker's inline helpers where they were not inlined.
    EXPECT_GE(Occurrences(file, "AllocateDeep(int)"), 14) << file;
    EXPECT_NE(file.find("\t#15\t"), std::string::npos) << file;
    EXPECT_NE(file.find("AllocateDeep(int)", file.find("\t#15\t")), std::string::npos) << file;
    delete[] block;
}

// The first stack of a call chain comes from the unwinder, later ones from the frame sizes it
// found: both give the same frames.
TEST_F(StackFileTest, RepeatedCallChainGivesTheSameFramesEachTime) {
    KxPlatform::SetTrackStacks(1);
    CKXMemoryManager* tracker = StartTracker(true);
    std::vector<char*> blocks;
    // A count the optimiser cannot see keeps the loop a loop: unrolled, each call would have a
    // return address of its own in this function's frame.
    volatile int count = 3;
    for (int index = 0; index < count; ++index) {
        blocks.push_back(AllocateDeep(5));
    }
    tracker->ShowMemoryLeak();
    std::vector<std::string> stacks;
    for (char* block : blocks) {
        stacks.push_back(FramesAfter(LeakLine(
            "tests/memory_stacks_test.cpp", g_deepLine, static_cast<int>(stacks.size()) + 1,
            static_cast<int>(reinterpret_cast<std::uintptr_t>(block)))));
        delete[] block;
    }
    EXPECT_NE(stacks[0].find("AllocateDeep(int)"), std::string::npos) << stacks[0];
    EXPECT_EQ(stacks[1], stacks[0]);
    EXPECT_EQ(stacks[2], stacks[0]);
}

TEST_F(StackFileTest, EnvironmentTurnsStacksOnWhenTheTrackerIsCreated) {
    setenv("KXBASE_TRACK_STACKS", "1", 1);
    CKXMemoryManager* tracker = StartTracker(true);
    char* block = AllocateInNamedFunction();
    tracker->ShowMemoryLeak();
    EXPECT_NE(StackFile().find("AllocateInNamedFunction()"), std::string::npos) << StackFile();
    KxPlatform::SetTrackStacks(0);  // the hook's setting wins
    StartTracker(true)->AddMemoryInfo(block, "a.cpp", 1);
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    EXPECT_FALSE(FileExists(StackFilePath()));
    delete[] block;
}

TEST_F(StackFileTest, BlocksRegisteredWithoutStacksShowOnlyTheirLine) {
    CKXMemoryManager* tracker = StartTracker(true);
    tracker->AddMemoryInfo(Address(0x10), "a.cpp", 1);
    KxPlatform::SetTrackStacks(1);
    tracker->AddMemoryInfo(Address(0x20), "a.cpp", 2);
    KxPlatform::SetTrackStacks(0);
    tracker->ShowMemoryLeak();
    std::string file = StackFile();
    EXPECT_EQ(file.find(LeakLine("a.cpp", 1, 1, 0x10) + LeakLine("a.cpp", 2, 1, 0x20) + "\t#0\t"),
              0u)
        << file;
}

TEST_F(StackFileTest, WithoutStacksNoStackFileAndAStaleOneIsRemoved) {
    WriteFile(StackFilePath(), "stale");
    CKXMemoryManager* tracker = StartTracker(true);
    EXPECT_FALSE(FileExists(StackFilePath()));
    tracker->AddMemoryInfo(Address(0x10), "a.cpp", 1);
    tracker->ShowMemoryLeak();
    EXPECT_FALSE(FileExists(StackFilePath()));
}

}  // namespace
