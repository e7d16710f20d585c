// Registration, release, serials and the leak report of the memory tracker.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory/KXTrackMemory.h"
#include "support/KxMemoryTestEnv.h"

namespace {

using RegistryTest = KxMemoryTestEnv;

// Feeds made-up addresses to the tracker and compares the resulting memory log with text built by
// the fixture's helpers. StartTracker chooses whether recording is on, AddMemoryInfo gives each
// registration a serial within its file and line, and ShowMemoryLeak appends a report of what is
// still registered. Because reports and duplicate messages accumulate in one file, cases that want
// only the latest report empty the log first. Later cases pass real blocks through the host
// macros, and the last two call the tracker from eight threads at once.
const char* const FILE_A = "source/a.cpp";
const char* const FILE_B = "source/b.cpp";

TEST_F(RegistryTest, CreationEmptiesBothLogsAndReadsTheMarker) {
    WriteFile(MemoryLogPath(), "old memory log");
    WriteFile(SqlLogPath(), "old sql log");
    CKXMemoryManager* tracker = StartTracker(false);
    EXPECT_EQ(tracker->IsRecordMem(), 0);
    EXPECT_EQ(MemoryLog(), "");
    EXPECT_EQ(SqlLog(), "");
    // The marker is read when a tracker is created, so this second start has to produce a new
    // tracker rather than return the one that is off.
    EXPECT_EQ(StartTracker(true)->IsRecordMem(), 1);
}

TEST_F(RegistryTest, ModeOffRecordsNothingAndReportsZeroLeaks) {
    CKXMemoryManager* tracker = StartTracker(false);
    // The address comes back even with recording off, so code that wraps an allocation in this
    // call works in both modes.
    EXPECT_EQ(tracker->AddMemoryInfo(Address(0x1000), FILE_A, 1), Address(0x1000));
    tracker->AddMemoryInfo(Address(0x1000), FILE_A, 1);  // no duplicate message either
    tracker->RemoveMemoryInfo(Address(0x2000), FILE_A, 2);
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
    // All five lines belong to the report: dots, start, end, total, dots. A message about the
    // repeated registration or the unknown release would raise the count; index 3 is the total.
    ASSERT_EQ(DebugLines().size(), 5u);
    EXPECT_EQ(DebugLines()[3], L"总发现0处内存泄露!\n");
}

TEST_F(RegistryTest, SerialsCountEachSiteByItsText) {
    CKXMemoryManager* tracker = StartTracker(true);
    char sameText[] = "source/a.cpp";  // another pointer to equal text: the same site
    tracker->AddMemoryInfo(Address(0x10), FILE_A, 7);
    tracker->AddMemoryInfo(Address(0x20), sameText, 7);
    tracker->AddMemoryInfo(Address(0x30), FILE_A, 7);
    tracker->AddMemoryInfo(Address(0x40), FILE_A, 8);  // another line: another site
    tracker->AddMemoryInfo(Address(0x50), FILE_B, 7);
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(),
              LeakReport(LeakLine(FILE_A, 7, 1, 0x10) + LeakLine(FILE_A, 7, 2, 0x20) +
                             LeakLine(FILE_A, 7, 3, 0x30) + LeakLine(FILE_A, 8, 1, 0x40) +
                             LeakLine(FILE_B, 7, 1, 0x50),
                         5));
}

TEST_F(RegistryTest, ChangedTextBehindTheSamePointerIsAnotherSite) {
    CKXMemoryManager* tracker = StartTracker(true);
    char name[] = "one.cpp";
    tracker->AddMemoryInfo(Address(0x10), name, 1);
    // Turns "one.cpp" into "two.cpp" in place. The first block must still be reported as one.cpp,
    // so the tracker may neither keep just the pointer nor identify a site by it.
    name[0] = 't', name[1] = 'w', name[2] = 'o';
    tracker->AddMemoryInfo(Address(0x20), name, 1);
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(),
              LeakReport(LeakLine("one.cpp", 1, 1, 0x10) + LeakLine("two.cpp", 1, 1, 0x20), 2));
}

TEST_F(RegistryTest, SecondRegistrationIsRefusedButCounted) {
    CKXMemoryManager* tracker = StartTracker(true);
    tracker->AddMemoryInfo(Address(0x10), FILE_A, 5);
    EXPECT_EQ(tracker->AddMemoryInfo(Address(0x10), FILE_B, 9), Address(0x10));
    tracker->AddMemoryInfo(Address(0x20), FILE_B, 9);  // serial after the refused one
    ASSERT_EQ(DebugLines().size(), 1u);
    EXPECT_EQ(DebugLines()[0],
              L"source/a.cpp(5):(1)Debug内存管理器异常：尝试在这一地址开辟空间!\n");
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(),
              DuplicateLine(FILE_A, 5, 1) +
                  LeakReport(LeakLine(FILE_A, 5, 1, 0x10) + LeakLine(FILE_B, 9, 2, 0x20), 2));
}

// Only the address decides what is released; the file and line passed to RemoveMemoryInfo differ
// from the registered ones and do not matter.
TEST_F(RegistryTest, ReleaseUnregistersAndIgnoresUnknownAddresses) {
    CKXMemoryManager* tracker = StartTracker(true);
    tracker->AddMemoryInfo(Address(0x10), FILE_A, 1);
    tracker->RemoveMemoryInfo(Address(0x10), FILE_A, 2);
    tracker->RemoveMemoryInfo(Address(0x10), FILE_A, 3);  // second release: silent
    tracker->RemoveMemoryInfo(Address(0x99), FILE_A, 4);  // never registered: silent
    tracker->AddMemoryInfo(Address(0x10), FILE_B, 6);     // the address again: no message
    EXPECT_TRUE(DebugLines().empty());
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport(LeakLine(FILE_B, 6, 1, 0x10), 1));
}

TEST_F(RegistryTest, NullAddressStaysRegistered) {
    CKXMemoryManager* tracker = StartTracker(true);
    EXPECT_EQ(tracker->AddMemoryInfo(nullptr, FILE_A, 1), nullptr);
    // A null release is ignored, so the entry for null stays and is reported with address 0. As
    // the smallest address it is listed first.
    tracker->RemoveMemoryInfo(nullptr, FILE_A, 2);
    tracker->AddMemoryInfo(Address(0x10), nullptr, 3);  // no file name: an empty one
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport(LeakLine(FILE_A, 1, 1, 0) + LeakLine("", 3, 1, 0x10), 2));
}

// Sorting uses the full address, but only the low 32 bits are printed, as a signed number.
// 0x80000000 appears as -2147483648, 0xfffffff0 as -16, and 0x200000010 sorts last yet prints 16,
// the same as 0x10.
TEST_F(RegistryTest, ReportIsInAscendingAddressOrderWithSignedLowWords) {
    CKXMemoryManager* tracker = StartTracker(true);
    tracker->AddMemoryInfo(Address(0x200000010ull), FILE_A, 1);
    tracker->AddMemoryInfo(Address(0x80000000ull), FILE_A, 2);
    tracker->AddMemoryInfo(Address(0xfffffff0ull), FILE_A, 3);
    tracker->AddMemoryInfo(Address(0x10ull), FILE_A, 4);
    tracker->ShowMemoryLeak();
    tracker->ShowMemoryLeak();  // the registry stays as it was
    std::string report =
        LeakReport(LeakLine(FILE_A, 4, 1, 16) + LeakLine(FILE_A, 2, 1, -2147483648ll) +
                       LeakLine(FILE_A, 3, 1, -16) + LeakLine(FILE_A, 1, 1, 16),
                   4);
    EXPECT_EQ(MemoryLog(), report + report);
}

TEST_F(RegistryTest, ManyBlocksSurviveGrowthAndScatteredReleases) {
    CKXMemoryManager* tracker = StartTracker(true);
    // Model of what the tracker should hold. It is updated in step with the calls, and being
    // ordered by address it also gives the order of the report.
    std::map<unsigned long long, int> live;  // address -> serial
    int siteCount = 0;
    // A fixed seed makes the sequence the same on each run, so a failure can be repeated.
    unsigned long long state = 12345;
    for (int round = 0; round < 60000; ++round) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat quickly, so they are shifted out. Clearing the
        // last four bits gives multiples of 16, like real block addresses.
        unsigned long long address = (state >> 20) & ~0xfull;
        // Two registrations to one release: 40000 against 20000 over the run, so the registry
        // keeps growing while entries vanish from random places.
        if (round % 3 == 2 && !live.empty()) {
            // Picks the first live address at or above the random one, wrapping to the lowest, so
            // the release always hits a registered block.
            auto victim = live.lower_bound(address);
            if (victim == live.end()) {
                victim = live.begin();
            }
            tracker->RemoveMemoryInfo(Address(victim->first), FILE_B, 1);
            live.erase(victim);
        } else {
            tracker->AddMemoryInfo(Address(address), FILE_A, 1);
            // emplace leaves an existing address untouched, as the tracker does, while the serial
            // is advanced either way.
            live.emplace(address, ++siteCount);  // a refused one is counted, not stored
        }
    }
    // Drops any duplicate messages logged during the rounds, leaving the report alone in the file.
    WriteFile(MemoryLogPath(), "");
    tracker->ShowMemoryLeak();
    std::string entries;
    for (const auto& block : live) {
        entries +=
            LeakLine(FILE_A, 1, block.second, static_cast<int>(static_cast<unsigned>(block.first)));
    }
    EXPECT_EQ(MemoryLog(), LeakReport(entries, static_cast<int>(live.size())));
}

TEST_F(RegistryTest, ClearMemoryInfoForgetsBlocksMarksAndSerials) {
    CKXMemoryManager* tracker = StartTracker(true);
    tracker->AddMemoryInfo(Address(0x10), FILE_A, 1);
    tracker->AddMemoryInfo(Address(0x20), FILE_A, 1);
    // Marks the block so that the later check can show that clearing removes marks as well as
    // registrations.
    ASSERT_EQ(tracker->AddSpecMemory(Address(0x10)), 1);
    tracker->ClearMemoryInfo();
    tracker->ShowMemoryLeak();
    // This site has already handed out serials 1 and 2; the expected 1 shows that clearing resets
    // the counters too.
    tracker->AddMemoryInfo(Address(0x30), FILE_A, 1);
    EXPECT_EQ(tracker->CheckSpecMemoryLine(Address(0x10), 0), 0);
    WriteFile(MemoryLogPath(), "");
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport(LeakLine(FILE_A, 1, 1, 0x30), 1));
}

TEST_F(RegistryTest, AppendCString2FileAppendsNarrowText) {
    CKXMemoryManager* tracker = StartTracker(false);
    // The wide text is stored in the narrow encoding and the second call adds to the first. "\n"
    // and "\r\n" both reach the file unchanged, with no line end conversion.
    EXPECT_EQ(tracker->AppendCString2File(L"C:\\Temp\\other.txt", L"第一\n"), 1);
    EXPECT_EQ(tracker->AppendCString2File(L"C:\\Temp\\other.txt", L"two\r\n"), 1);
    EXPECT_EQ(ReadFile(HostPath("Temp/other.txt")), "第一\ntwo\r\n");
    // A missing folder is not created; the call reports failure with 0.
    EXPECT_EQ(tracker->AppendCString2File(L"C:\\Missing\\other.txt", L"x"), 0);
}

TEST_F(RegistryTest, ReleaseStartsANewTracker) {
    CKXMemoryManager* tracker = StartTracker(true);
    tracker->AddMemoryInfo(Address(0x10), FILE_A, 1);
    CKXMemoryManager::Release();
    EXPECT_EQ(KxTrackerProbe::Current(), nullptr);
    // With the marker gone, a leftover tracker would still say that it records. The new one reads
    // the marker afresh and finds recording off.
    std::remove(MarkerPath().c_str());
    tracker = CKXMemoryManager::Instance();
    EXPECT_EQ(tracker->IsRecordMem(), 0);
    tracker->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
}

TEST_F(RegistryTest, HostMacrosRecordTheCallersPosition) {
    StartTracker(true);
    int* number = KX_TRACK_NEW(new int(5));
    // Has to stay directly below the macro line, because the expected position is computed as one
    // line up. The same holds for rawLine.
    const int numberLine = __LINE__ - 1;
    char* text = KX_TRACK_NEW(new char[8]);
    void* raw = KX_TRACK_NEW(std::malloc(4));
    const int rawLine = __LINE__ - 1;
    // Takes one of the three blocks out before the report, which leaves the total of 2 checked
    // below.
    KX_TRACK_DELETE_ARRAY(text);
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    // The log is copied now because it is emptied further down, after the remaining blocks are
    // released.
    std::string log = MemoryLog();
    KX_TRACK_DELETE(number);
    // The block came from malloc, so it must not go through delete: KX_UNTRACK drops only the
    // record and free returns the memory.
    KX_UNTRACK(raw);
    std::free(raw);
    // The test sources are built with their paths relative to the source tree, as the library's.
    EXPECT_STREQ(__FILE__, "tests/memory_registry_test.cpp");
    // The comparison stops after the serial, since the address of a real block changes from run to
    // run.
    EXPECT_NE(log.find(std::string(__FILE__) + "(" + std::to_string(numberLine) + "):(1) "),
              std::string::npos);
    EXPECT_NE(log.find(std::string(__FILE__) + "(" + std::to_string(rawLine) + "):(1) "),
              std::string::npos);
    EXPECT_NE(log.find("总发现2处内存泄露!\n"), std::string::npos);
    WriteFile(MemoryLogPath(), "");
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
}

// Expressions with commas outside parentheses: template arguments, braced initialisers.
TEST_F(RegistryTest, HostMacrosTakeExpressionsWithCommas) {
    StartTracker(true);
    // The preprocessor splits arguments at commas outside parentheses and would see three here:
    // "new std::pair<int", "int>{1" and "2}". The macro has to put them together again.
    auto* pair = KX_TRACK_NEW(new std::pair<int, int>{1, 2});
    int* numbers = KX_TRACK_NEW(new int[3]{1, 2, 3});
    // 2 + 3 = 5 shows that the initialisers arrived whole.
    EXPECT_EQ(pair->second + numbers[2], 5);
    KX_TRACK_DELETE(pair);
    KX_TRACK_DELETE_ARRAY(numbers);
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
}

// The virtual destructor allows deletion through either base and makes the type polymorphic, which
// dynamic_cast to void* needs to find the start of the whole object.
struct TrackedLeft {
    virtual ~TrackedLeft() = default;
    int left = 1;
};
struct TrackedRight {
    virtual ~TrackedRight() = default;
    int right = 2;
};
// With two bases that both hold data, the TrackedRight part starts at an offset, so a pointer to
// it differs from the block's address.
struct TrackedBoth : TrackedLeft, TrackedRight {};

// A block is known by its own address, whichever base pointer registers or releases it.
TEST_F(RegistryTest, HostMacrosReleaseThroughASecondBase) {
    StartTracker(true);
    // Here the macro is given a TrackedBoth pointer and the conversion follows, while the next
    // line converts first. Both must register the start of the block.
    TrackedRight* viaNew = KX_TRACK_NEW(new TrackedBoth);
    TrackedRight* viaBase = KX_TRACK_NEW(static_cast<TrackedRight*>(new TrackedBoth));
    // Precondition: if the second base had offset 0, the pointers would agree by chance and the
    // test would prove nothing.
    ASSERT_NE(static_cast<void*>(viaNew), dynamic_cast<void*>(viaNew));
    KX_TRACK_DELETE(viaNew);
    // Registered through the second base and released through the full type, so both calls have to
    // arrive at the same address.
    KX_UNTRACK(dynamic_cast<TrackedBoth*>(viaBase));
    delete viaBase;
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
}

// A handle to a type this file never sees whole, as C libraries give them.
struct OpaqueHandle;

TEST_F(RegistryTest, HostMacrosTakeOpaqueHandles) {
    StartTracker(true);
    void* block = std::malloc(8);
    // dynamic_cast needs a complete type, so for an opaque handle the macro has to compile without
    // it and use the pointer as it stands.
    OpaqueHandle* handle = KX_TRACK_NEW(static_cast<OpaqueHandle*>(block));
    KX_UNTRACK(handle);
    std::free(block);
    CKXMemoryManager::Instance()->ShowMemoryLeak();
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
}

TEST_F(RegistryTest, FirstInstanceFromManyThreadsMakesOneTracker) {
    constexpr int THREADS = 8;
    std::atomic<int> ready{0};
    std::vector<CKXMemoryManager*> seen(THREADS);
    std::vector<std::thread> threads;
    for (int index = 0; index < THREADS; ++index) {
        // index is captured by copy because the loop goes on changing it; the other variables are
        // shared by reference.
        threads.emplace_back([&, index] {
            ++ready;
            // Spins until all eight threads are running, so that their first Instance() calls fall
            // as close together as possible.
            while (ready < THREADS) {
            }
            // Each thread writes its own element of a vector that is already at full size, so no
            // lock is needed.
            seen[index] = CKXMemoryManager::Instance();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (CKXMemoryManager* tracker : seen) {
        EXPECT_EQ(tracker, KxTrackerProbe::Current());
    }
}

TEST_F(RegistryTest, EightThreadsRegisterAndReleaseConsistently) {
    constexpr int THREADS = 8;
    constexpr int BLOCKS = 2000;
    CKXMemoryManager* tracker = StartTracker(true);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([tracker, thread] {
            for (int block = 0; block < BLOCKS; ++block) {
                // Thread 0 starts at 0x100000 and each further thread 1 MiB higher. The 2000
                // blocks span 32000 bytes, so the ranges never meet and address order is thread
                // first, then block.
                void* p = Address(((thread + 1ull) << 20) + block * 16ull);
                // Ten lines, 100 to 109, are shared by all threads, so they compete for the same
                // serial counters.
                tracker->AddMemoryInfo(p, FILE_A, 100 + block % 10);
                // Even blocks are released at once, which leaves 1000 per thread and 8000 in
                // total.
                if (block % 2 == 0) {
                    tracker->RemoveMemoryInfo(p, FILE_A, 200);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    tracker->ShowMemoryLeak();

    std::string log = MemoryLog();
    std::string header = std::string(Dots()) + "开始打印泄露地址\n";
    std::string footer = "结束打印泄露地址\n总发现" + std::to_string(THREADS * BLOCKS / 2) +
                         "处内存泄露!\n" + Dots();
    // Guards the substr calls below: on a shorter log the subtraction would wrap around.
    ASSERT_GE(log.size(), header.size() + footer.size());
    EXPECT_EQ(log.substr(0, header.size()), header);
    EXPECT_EQ(log.substr(log.size() - footer.size()), footer);
    // The serials depend on the interleaving; each site must still have counted every
    // registration once, so the listed serials of a site are distinct and within its count.
    std::string expected;
    // Each site is registered 8 * 2000 / 10 = 1600 times; one more slot is needed because serials
    // start at 1.
    std::vector<std::vector<bool>> serialSeen(10, std::vector<bool>(THREADS * BLOCKS / 10 + 1));
    std::string listed;
    std::size_t start = header.size();
    for (int thread = 0; thread < THREADS; ++thread) {
        // Only odd blocks are still registered. Walking them by thread and block follows the
        // report's ascending address order, so one log line is consumed per step.
        for (int block = 1; block < BLOCKS; block += 2) {
            std::size_t end = log.find('\n', start) + 1;
            std::string line = log.substr(start, end - start);
            start = end;
            // Skips the three characters "):(" that separate line number and serial; stoi then
            // stops at the closing parenthesis.
            int serial = std::stoi(line.substr(line.find("):(") + 3));
            int site = block % 10;
            ASSERT_GE(serial, 1);
            ASSERT_LT(serial, static_cast<int>(serialSeen[site].size()));
            EXPECT_FALSE(serialSeen[site][serial]);
            serialSeen[site][serial] = true;
            // Rebuilds the line from the expected address and the serial just read, so everything
            // except the serial is checked exactly.
            listed += LeakLine(FILE_A, 100 + site, serial, ((thread + 1ll) << 20) + block * 16);
            expected += line;
        }
    }
    EXPECT_EQ(listed, expected);
    // The walk must end where the footer begins, which rules out extra entries.
    EXPECT_EQ(start, log.size() - footer.size());
}

}  // namespace
