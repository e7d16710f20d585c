// LeakSanitizer and valgrind still see a registered block that leaks, and do not report the
// tracker's own records: a helper program leaks one registered block among released ones.
#include <string>
#include <vector>

#include "support/KxChildProcess.h"
#include "support/KxMemoryTestEnv.h"

namespace {

class LeakCheckerTest : public KxMemoryTestEnv, public ::testing::WithParamInterface<const char*> {
protected:
    // Runs arguments (the helper, or a checker and the helper) on this case's drive root, with
    // record-memory mode on and the mode of the parameter ("plain" or "stacks").
    ChildResult RunHelper(std::vector<std::string> arguments) {
        WriteFile(MarkerPath(), "");
        arguments.push_back(GetParam());
        return KxRunCapturingOutput(
            arguments, KxEnvironmentWithout({"KXBASE_", "ASAN_OPTIONS=", "LSAN_OPTIONS="},
                                            {"KXBASE_DRIVE_C=" + DriveRoot(),
                                             "ASAN_OPTIONS=detect_leaks=1:exitcode=23"}));
    }
};

TEST_P(LeakCheckerTest, LeakSanitizerReportsTheLeakedBlockAndNothingElse) {
    if (std::string(KXBASE_LEAK_HELPER_ASAN).empty()) {
        GTEST_SKIP() << "no AddressSanitizer in this build";
    }
    // A conservative scan misses a leak when a stale copy of its address is still in memory it
    // scans (a register spilled by a live frame, say); which words are left there varies from
    // run to run with the address layout, so a run that reports nothing at all is repeated.
    ChildResult child = RunHelper({KXBASE_LEAK_HELPER_ASAN});
    for (int rerun = 0; rerun < 4 && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0 &&
                        child.output.empty();
         ++rerun) {
        child = RunHelper({KXBASE_LEAK_HELPER_ASAN});
    }
    if (child.output.find("LeakSanitizer has encountered a fatal error") != std::string::npos ||
        child.output.find("does not work under ptrace") != std::string::npos) {
        GTEST_SKIP() << "LeakSanitizer cannot run here: " << child.output;
    }
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 23)
        << "status " << child.status << ": " << child.output;
    EXPECT_NE(child.output.find("Direct leak of 40 byte(s) in 1 object(s) allocated from"),
              std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("LeakOneTrackedBlock"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("SUMMARY: AddressSanitizer: 40 byte(s) leaked in 1 allocation(s)."),
              std::string::npos)
        << child.output;
}

TEST_P(LeakCheckerTest, ValgrindCountsTheLeakedBlockDefinitelyLostAndNothingElseLost) {
    if (std::string(KXBASE_LEAK_HELPER).empty() || std::string(KXBASE_VALGRIND).empty()) {
        GTEST_SKIP() << "valgrind is not installed, or this is a sanitizer build";
    }
    ChildResult child = RunHelper({KXBASE_VALGRIND, "--leak-check=full", KXBASE_LEAK_HELPER});
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    for (const char* expected :
         {"definitely lost: 40 bytes in 1 blocks", "indirectly lost: 0 bytes in 0 blocks",
          "possibly lost: 0 bytes in 0 blocks", "LeakOneTrackedBlock"}) {
        EXPECT_NE(child.output.find(expected), std::string::npos) << expected << child.output;
    }
    EXPECT_EQ(Occurrences(MemoryLog(), "总发现1处内存泄露!"), 1) << MemoryLog();
}

INSTANTIATE_TEST_SUITE_P(Modes, LeakCheckerTest, ::testing::Values("plain", "stacks"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

using AddressEncodingTest = KxMemoryTestEnv;

TEST_F(AddressEncodingTest, MarksKeepTheBlockAddressEncoded) {
    CKXMemoryManager* tracker = StartTracker(true);
    void* block = Address(0x7f0000001230);
    tracker->AddMemoryInfo(block, "a.cpp", 1);
    ASSERT_EQ(tracker->AddSpecMemory(block), 1);
    tracker->RemoveMemoryInfo(block, "a.cpp", 2);
    const CKXMemoryManager::CKXSpecMemoryLogInfo* mark = KxTrackerProbe::MarkOf(block);
    ASSERT_NE(mark, nullptr);
    void* encoded = reinterpret_cast<void*>(KxTrackerProbe::EncodeAddress(block));
    EXPECT_NE(encoded, block);
    EXPECT_EQ(mark->m_pNewInfo->m_pAddress, encoded);
    ASSERT_NE(mark->m_pFreeInfo, nullptr);
    EXPECT_EQ(mark->m_pFreeInfo->m_pAddress, encoded);
}

}  // namespace
