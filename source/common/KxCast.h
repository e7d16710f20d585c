/// \file
/// Narrowing numeric conversions to 32-bit integers. None asserts or throws.
#pragma once

#include <cstdint>

#include "../platform/KxExport.h"

namespace KxCast {

/// Keeps the bit pattern: values from 2^31 up come out negative.
KXBASE_API std::int32_t ToInt(std::uint32_t value);
/// Keep the low 32 bits as a two's-complement value.
KXBASE_API std::int32_t ToInt(std::int64_t value);
KXBASE_API std::int32_t ToInt(std::uint64_t value);
KXBASE_API std::int32_t Int64ToInt(std::uint64_t value);
#if defined(__LP64__)
/// std::int64_t is long here, and ported code holds 64-bit values as long long (__int64).
inline std::int32_t ToInt(long long value) {
    return ToInt(static_cast<std::int64_t>(value));
}
inline std::int32_t ToInt(unsigned long long value) {
    return ToInt(static_cast<std::uint64_t>(value));
}
#endif
/// Truncate toward zero; out of the 32-bit range, infinities and NaN give -2147483648.
KXBASE_API std::int32_t ToInt(double value);
KXBASE_API long ToLong(double value);

}  // namespace KxCast
