// The timing statistics when allocations fail: every allocation of a timer, of the report
// heading, of a report and of the settings calls is made to fail in turn. Each run must end
// without a crash or a leak, give 0 or its normal result without an exception, and leave the
// tables as they were or with the whole run recorded.
#define KX_FAILING_ALLOCATOR_DEFINE
#include "support/KxFailingAllocator.h"

#include <functional>
#include <new>
#include <ostream>

#include "support/KxTimingTestEnv.h"

namespace {

struct TimingCase {
    const char* name;
    std::function<int(COutPutMessage& report)> operation;
    int result;  // when no allocation failed
};

void PrintTo(const TimingCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

// Made before any case runs, so that only the library's own allocations are failed.
const CString& Name(int which) {
    static const CString names[] = {L"Timed", L"T", L"New"};
    return names[which];
}

const TimingCase kCases[] = {
    {"timer with a new record",
     [](COutPutMessage&) {
         CTiming timer(Name(0), true, Name(1));
         KxTimingTestEnv::s_tick += 5;
         return 1;
     },
     1},
    {"timer in a new table",
     [](COutPutMessage&) {
         CTiming timer(Name(0), true, Name(2));
         KxTimingTestEnv::s_tick += 5;
         return 1;
     },
     1},
    {"report heading",
     [](COutPutMessage&) {
         CString heading;
         return CRecord::GetZbt(heading);
     },
     1},
    {"report to the file", [](COutPutMessage& report) { return report.PrintRecord(); }, 1},
    {"settings write",
     [](COutPutMessage&) { return CTimingSet::Instance()->SetSuperadditionMode(1); }, 1},
    {"settings read", [](COutPutMessage&) { return CTimingSet::Instance()->IsSuperadditionMode(); },
     0},
};

class TimingAllocationFailure : public KxTimingTestEnv,
                                public ::testing::WithParamInterface<TimingCase> {
protected:
    void SetUp() override {
        KxTimingTestEnv::SetUp();
        KxPlatform::SetShellOpen([](const wchar_t*) {});
        CTimingSet::Instance();
    }

    // Tables with two functions in one table and one in another.
    static void Fill() {
        CRecord::ClearAll();
        Run(L"Timed", 10);
        Run(L"Other", 20);
        Run(L"Elsewhere", 30, true, L"U");
    }
};

TEST_P(TimingAllocationFailure, EndsCleanlyAtEveryAllocation) {
    const TimingCase& testCase = GetParam();
    COutPutMessage report;
    Fill();
    const std::vector<std::wstring> before = Entries();
    testCase.operation(report);
    const std::vector<std::wstring> after = Entries();
    std::size_t failAt = 1;
    for (bool failed = true; failed; ++failAt) {
        SCOPED_TRACE(failAt);
        Fill();
        int result = -1;
        KxFailingAllocator::Arm(failAt);
        try {
            result = testCase.operation(report);
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "an allocation failure escaped";
        }
        KxFailingAllocator::Disarm();
        failed = KxFailingAllocator::Failed();
        EXPECT_TRUE(result == testCase.result || (failed && result == 0)) << result;
        // The tables are whole: as before the run or with the run recorded.
        const std::vector<std::wstring> now = Entries();
        if (!failed || now != before) {
            EXPECT_EQ(after, now);
        }
        ASSERT_LT(failAt, 10000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, TimingAllocationFailure, ::testing::ValuesIn(kCases),
                         KxCaseName());

}  // namespace
