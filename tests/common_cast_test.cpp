/*
 * Pins down how KxCast turns 64-bit integers and doubles into 32-bit ones. Integers wrap by
 * keeping their low half, while doubles lose their fraction and give the minimum when the result
 * does not fit. Most checks run through tables of values around the 32-bit limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/KxCast.h"

namespace {

// Both a genuine result and the answer for doubles out of range, infinite or NaN.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(KxCast, IntegersKeepTheLow32Bits) {
    struct Case {
        std::uint64_t value;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0, 0},
        {2147483647u, 2147483647},
        {2147483648u, kMin},
        {4294967295u, -1},
        {4294967296u, 0},
        {4294967297u, 1},
        {0xFFFFFFFF80000000u, kMin},
        {~std::uint64_t(0), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(KxCast::ToInt(c.value), c.expected);
        EXPECT_EQ(KxCast::Int64ToInt(c.value), c.expected);
        EXPECT_EQ(KxCast::ToInt(static_cast<std::int64_t>(c.value)), c.expected);
        // Larger values would be cut by the cast itself, before ToInt saw them.
        if (c.value <= 0xFFFFFFFFu) {
            EXPECT_EQ(KxCast::ToInt(static_cast<std::uint32_t>(c.value)), c.expected);
        }
    }
    EXPECT_EQ(KxCast::ToInt(std::int64_t{-1}), -1);
    EXPECT_EQ(KxCast::ToInt(std::int64_t{-4294967296}), 0);
}

// Ported code holds 64-bit values as long long (__int64): the calls must resolve for them too.
TEST(KxCast, LongLongArgumentsPickThe64BitConversions) {
    // This is -2^32 + 1, whose low 32 bits are 1.
    EXPECT_EQ(KxCast::ToInt(-4294967295LL), 1);
    EXPECT_EQ(KxCast::ToInt(4294967298ULL), 2);
    EXPECT_EQ(KxCast::Int64ToInt(4294967299ULL), 3);
}

TEST(KxCast, DoublesTruncateTowardZeroOrGiveTheMinimum) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {2147483647.0, 2147483647},
        {2147483647.9, 2147483647},
        {2147483648.0, kMin},
        {-2147483648.0, kMin},
        {-2147483648.9, kMin},
        {-2147483649.0, kMin},
        {1e300, kMin},
        {-1e300, kMin},
        {inf, kMin},
        {-inf, kMin},
        {std::nan(""), kMin},
        {5e-324, 0},
    };
    // 2147483647.9 still fits once truncated, but 2147483648.0 does not and gives kMin. ToLong
    // must agree with ToInt throughout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(KxCast::ToInt(c.value), c.expected);
        EXPECT_EQ(KxCast::ToLong(c.value), c.expected);
    }
}

}  // namespace
