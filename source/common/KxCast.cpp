#include "KxCast.h"

#include <climits>

namespace {

constexpr std::int32_t kOutOfRange = INT32_MIN;

// The low 32 bits as a two's-complement value, without relying on a narrowing conversion.
std::int32_t LowBits(std::uint64_t value) {
    const std::uint32_t low = static_cast<std::uint32_t>(value);
    return low <= INT32_MAX ? static_cast<std::int32_t>(low)
                            : static_cast<std::int32_t>(low - 0x80000000u) + INT32_MIN;
}

}  // namespace

namespace KxCast {

std::int32_t ToInt(std::uint32_t value) {
    return LowBits(value);
}

std::int32_t ToInt(std::int64_t value) {
    return LowBits(static_cast<std::uint64_t>(value));
}

std::int32_t ToInt(std::uint64_t value) {
    return LowBits(value);
}

std::int32_t Int64ToInt(std::uint64_t value) {
    return LowBits(value);
}

// Converting a double whose truncation does not fit is undefined, so the range is checked on
// the double itself; both bounds are exact doubles and NaN fails every comparison.
std::int32_t ToInt(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return kOutOfRange;
    }
    return static_cast<std::int32_t>(value);
}

long ToLong(double value) {
    return ToInt(value);
}

}  // namespace KxCast
