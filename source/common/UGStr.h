/// \file
/// Bounds-checked string functions (the ISO/IEC TR 24731-1 interfaces), used by the markup
/// classes for their copies and formatting. Sizes of wide buffers count characters, of narrow
/// buffers bytes. A function writes only when the result with its terminator fits; otherwise,
/// and for a null pointer or a zero size, it reports a constraint violation: one line naming the
/// function goes to the debug output, the destination is left empty where it can be, and nothing
/// is written outside it. A count of KX_TRUNCATE (all bits set) copies or appends as much as fits
/// and truncates instead of failing. A source that overlaps the destination is copied as if
/// through a temporary buffer.
#pragma once

#include <cstdint>

#include "../platform/KxExport.h"

class KXBASE_API UGStr {
public:
    static constexpr std::uint64_t KX_TRUNCATE = ~static_cast<std::uint64_t>(0);

    static void tcscpy(wchar_t* dest, std::uint64_t destSize, const wchar_t* src);
    static void tcsncpy(wchar_t* dest, std::uint64_t destSize, const wchar_t* src,
                        std::uint64_t count);
    static void strncpy(char* dest, std::uint64_t destSize, const char* src, std::uint64_t count);
    static void tcscat(wchar_t* dest, std::uint64_t destSize, const wchar_t* src);
    static void tcsncat(wchar_t* dest, std::uint64_t destSize, const wchar_t* src,
                        std::uint64_t count);
    /// Splits str at characters of delimiters; later calls pass null and the same context.
    /// Returns the next token, or null when none is left.
    static wchar_t* tcstok(wchar_t* str, const wchar_t* delimiters, wchar_t** context);
    /// printf-style formatting; wide formats use the framework's conversions (%s a wide string).
    static void sprintf(char* dest, std::uint64_t destSize, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void stprintf(wchar_t* dest, std::uint64_t destSize, const wchar_t* format, ...);
    /// Converts src from the narrow code page, storing at most count wide characters and a
    /// terminator; invalid input becomes U+FFFD. Returns the characters stored including the
    /// terminator, or 0 after a violation. A null dest with size 0 returns the size needed.
    static std::uint64_t mbstowcs(wchar_t* dest, std::uint64_t destSize, const char* src,
                                  std::uint64_t count);
    /// Converts src to the narrow code page, storing at most count bytes (whole characters only)
    /// and a terminator; a character the code page cannot hold becomes '?'. *converted (when not
    /// null) receives the bytes stored including the terminator, 0 after a violation; with a
    /// null dest and size 0, the size needed.
    static void wcstombs(std::uint64_t* converted, char* dest, std::uint64_t destSize,
                         const wchar_t* src, std::uint64_t count);
    /// New digit string of value rounded to decimals places (0 to 1100; others are clamped),
    /// without point or sign and without leading zeros; *decimalPos receives the position of the
    /// point relative to the first digit (negative when zeros follow the point), *sign non-zero
    /// for a negative value. A value that rounds to zero gives decimals zeros and position 0;
    /// infinity and NaN give "inf" and "nan". The buffer holds at least 2 * decimals + 10 bytes
    /// and always every digit, so large values are never cut. Free with delete[]. Independent
    /// of the process locale.
    static char* fcvt(double value, int decimals, int* decimalPos, int* sign);
};
