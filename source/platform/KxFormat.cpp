// printf-style formatting with the framework's conversions, for wide and narrow formats.
//
// The formats are interpreted here rather than handed to the C library: glibc gives %s and %c
// of a wide format the narrow meaning, converts narrow strings in the process locale instead
// of the library's narrow code page, and prints the locale's decimal point. Only the digits of
// floating-point numbers come from snprintf, run in the "C" locale.
#include <locale.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "KxSystemInternal.h"

namespace {

// Chosen by ParseSize from the length prefix; ReadSigned and ReadUnsigned pick the va_arg type
// from it. A size that does not match what the caller passed would misread this argument and those
// after it.
enum class Size { kInt, kChar, kShort, kLong, kLongLong, kLongDouble };
// Whether a %s / %c argument is narrow or wide; kDefault depends on the conversion's case.
enum class TextKind { kDefault, kNarrow, kWide };

// One '%' conversion as parsed. FormatText starts a fresh one per '%', so no flag carries over
// from the conversion before.
struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    // Not negative after parsing: a negative '*' width becomes the left flag plus a positive
    // width. The casts to size_t in the padding code rely on this.
    int width = 0;
    int precision = -1;  // -1: none given
    Size size = Size::kInt;
    TextKind text = TextKind::kDefault;
    char conversion = 0;
};

// Writes into a bounded buffer, always counting the full length of the result.
template <class Char>
class Output {
public:
    // A null buffer is treated as size 0, so nothing is stored and the calls just count, which
    // lets a caller measure the length first.
    Output(Char* buffer, size_t size) : m_buffer(buffer), m_size(buffer != nullptr ? size : 0) {}

    void Put(Char ch) {
        // The last element is kept for the terminator: with size 4, indexes 0 to 2 take text. The
        // count goes up even when nothing is stored.
        if (m_count + 1 < m_size) {
            m_buffer[m_count] = ch;
        }
        ++m_count;
    }
    void Put(const Char* text, size_t length) {
        size_t room = Room(length);
        if (room > 0) {
            std::copy_n(text, room, m_buffer + m_count);
        }
        // Adds the full length, not the part copied. Once a text has been cut, Room returns 0 for
        // later calls, so nothing can land after a gap.
        m_count += length;
    }
    void Repeat(Char ch, size_t count) {
        size_t room = Room(count);
        if (room > 0) {
            std::fill_n(m_buffer + m_count, room, ch);
        }
        m_count += count;
    }
    // ASCII text, such as the digits of a number.
    void PutAscii(const char* text, size_t length) {
        size_t room = Room(length);
        for (size_t index = 0; index < room; ++index) {
            m_buffer[m_count + index] = static_cast<Char>(text[index]);
        }
        m_count += length;
    }
    // Terminates the text; the full length, or -1 when it exceeds what an int holds.
    int Finish(bool failed) {
        if (m_size > 0) {
            // A failed format leaves an empty string, not a partial one. Otherwise the terminator
            // follows the text or takes the last element: "hello" with size 4 stores "hel" and
            // Finish returns 5, so a result of at least the buffer size means the text was cut.
            m_buffer[failed ? 0 : std::min(m_count, m_size - 1)] = 0;
        }
        return failed || m_count > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(m_count);
    }

private:
    size_t Room(size_t wanted) const {
        // Elements still free before the terminator's place, at most wanted: size 8 with 5 counted
        // leaves 2. The comparison comes first because the unsigned subtraction would wrap once
        // the count has passed the size.
        return m_count + 1 < m_size ? std::min(wanted, m_size - 1 - m_count) : 0;
    }

    Char* m_buffer;
    size_t m_size;
    size_t m_count = 0;
};

// Runs the numeric formatting of snprintf with '.' as the decimal point.
class CNumericLocale {
public:
    // uselocale switches the calling thread alone, so other threads keep their locale. If the "C"
    // locale could not be created, m_previous is null, the thread's locale stays as it is and the
    // destructor restores nothing.
    CNumericLocale() : m_previous(CLocale() != nullptr ? uselocale(CLocale()) : nullptr) {}
    ~CNumericLocale() {
        if (m_previous != nullptr) {
            uselocale(m_previous);
        }
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    static locale_t CLocale() {
        // Created on first use and then shared by later objects; it is not freed, so it stays
        // valid for threads still formatting.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        return cLocale;
    }

    locale_t m_previous;
};

// A stack buffer for short conversions, with a heap fallback for long ones.
template <class Char>
class Scratch {
public:
    // size counts characters, not bytes. The returned memory belongs to this object: it must
    // outlive the use of the pointer, and another Get may move or reuse it.
    Char* Get(size_t size) {
        if (size <= kLocalSize) {
            return m_local;
        }
        m_heap.resize(size);
        return &m_heap[0];
    }

private:
    static constexpr size_t kLocalSize = 256;
    Char m_local[kLocalSize];
    std::basic_string<Char> m_heap;
};

// PadBefore and PadAfter are called around a field with the same length, and the left flag decides
// which of them writes. Width 6 and length 4 give two spaces on one side; a field as long as the
// width or longer gets none and is not cut.
template <class Char>
void PadBefore(Output<Char>& out, const Conversion& conversion, size_t length) {
    if (!conversion.left && static_cast<size_t>(conversion.width) > length) {
        out.Repeat(Char(' '), conversion.width - length);
    }
}

template <class Char>
void PadAfter(Output<Char>& out, const Conversion& conversion, size_t length) {
    if (conversion.left && static_cast<size_t>(conversion.width) > length) {
        out.Repeat(Char(' '), conversion.width - length);
    }
}

template <class Char>
void PutField(Output<Char>& out, const Conversion& conversion, const Char* text, size_t length) {
    PadBefore(out, conversion, length);
    out.Put(text, length);
    PadAfter(out, conversion, length);
}

// ---- parsing one conversion

template <class Char>
bool ParseNumber(const Char*& at, int& value) {
    // With no digits the value is 0 and the parse succeeds, so a missing width means 0 and a lone
    // '.' means precision 0. The limit is tested after each digit, before the long long itself
    // could overflow.
    long long number = 0;
    while (*at >= '0' && *at <= '9') {
        number = number * 10 + (*at - '0');
        if (number > INT_MAX) {
            return false;
        }
        ++at;
    }
    value = static_cast<int>(number);
    return true;
}

// Takes flags in any order, repeats included, and stops on the first other character without
// consuming it. A leading '0' is taken here, so "%08d" gives the zero flag and then width 8.
template <class Char>
void ParseFlags(const Char*& at, Conversion& conversion) {
    for (;; ++at) {
        switch (*at) {
            case '-':
                conversion.left = true;
                break;
            case '+':
                conversion.plus = true;
                break;
            case ' ':
                conversion.space = true;
                break;
            case '#':
                conversion.alternate = true;
                break;
            case '0':
                conversion.zero = true;
                break;
            default:
                return;
        }
    }
}

template <class Char>
bool ParseWidthAndPrecision(const Char*& at, Conversion& conversion, va_list* args) {
    if (*at == '*') {
        ++at;
        // Star arguments are consumed in the order width, precision, and both before the value
        // itself, as printf callers pass them.
        int width = va_arg(*args, int);
        // INT_MIN has no positive counterpart in an int, so negating it below would overflow; the
        // format is refused instead.
        if (width == INT_MIN) {
            return false;
        }
        // A '-' flag already seen is kept. A width argument of -6 acts like "%-6".
        conversion.left = conversion.left || width < 0;
        conversion.width = width < 0 ? -width : width;
    } else if (!ParseNumber(at, conversion.width)) {
        return false;
    }
    if (*at != '.') {
        return true;
    }
    ++at;
    if (*at == '*') {
        ++at;
        int precision = va_arg(*args, int);
        // A negative precision argument counts as none given, which is what -1 stands for
        // throughout.
        conversion.precision = precision < 0 ? -1 : precision;
        return true;
    }
    return ParseNumber(at, conversion.precision);
}

// Stops at the first difference, so the format's terminator ends the comparison and nothing past
// it is read: for a format ending in "I6", the 0 differs from '4'.
template <class Char>
bool Follows(const Char* at, const char* text) {
    for (; *text != 0; ++at, ++text) {
        if (*at != *text) {
            return false;
        }
    }
    return true;
}

// Sets the integer size and, for h, l and w, the text width too, since the conversion letter is
// not known yet. PutInteger's callers use the one, PutString and PutCharacter the other. Without a
// prefix, both defaults stay.
template <class Char>
void ParseSize(const Char*& at, Conversion& conversion) {
    switch (*at) {
        case 'h':
            ++at;
            conversion.text = TextKind::kNarrow;
            // The comma expression steps over the second 'h', so "hh" is consumed whole; "ll"
            // below works the same way.
            conversion.size = *at == 'h' ? (++at, Size::kChar) : Size::kShort;
            return;
        case 'l':
            ++at;
            conversion.text = TextKind::kWide;
            conversion.size = *at == 'l' ? (++at, Size::kLongLong) : Size::kLong;
            return;
        case 'L':
            ++at;
            conversion.size = Size::kLongDouble;
            return;
        case 'q':
            ++at;
            conversion.size = Size::kLongLong;
            return;
        case 'w':
            ++at;
            conversion.text = TextKind::kWide;
            return;
        case 'z':
        case 't':
        case 'j':
            ++at;
            conversion.size = Size::kLong;
            return;
        case 'I':
            ++at;
            // The digits belong to the prefix and must be consumed here. Left in place, the '6' of
            // "%I64d" would be taken as the conversion letter and the format refused.
            if (Follows(at, "64")) {
                at += 2;
                conversion.size = Size::kLongLong;
            } else if (Follows(at, "32")) {
                at += 2;
                conversion.size = Size::kInt;
            } else {
                conversion.size = Size::kLong;  // size_t / ptrdiff_t
            }
            return;
        default:
            return;
    }
}

// Reads the conversion after a '%'; the position after it, or null for a bad one.
template <class Char>
const Char* ParseSpec(const Char* at, Conversion& conversion, va_list* args) {
    ParseFlags(at, conversion);
    if (!ParseWidthAndPrecision(at, conversion, args)) {
        return nullptr;
    }
    ParseSize(at, conversion);
    // Catches a format that ends inside a conversion, such as "%5", as well as characters beyond
    // ASCII. Without the upper limit the cast to char could turn a wide character into a valid
    // letter: 0x164 would become 0x64, which is 'd'.
    if (*at <= 0 || *at > 127) {
        return nullptr;
    }
    conversion.conversion = static_cast<char>(*at);
    return at + 1;
}

// ---- numbers

long long ReadSigned(const Conversion& conversion, va_list* args) {
    // Arguments narrower than int arrive promoted to int, so char and short are read as int and
    // then cut to their size: 300 under "%hhd" prints 44. An 'L' prefix on an integer reads a long
    // long.
    switch (conversion.size) {
        case Size::kChar:
            return static_cast<signed char>(va_arg(*args, int));
        case Size::kShort:
            return static_cast<short>(va_arg(*args, int));
        case Size::kLong:
            return va_arg(*args, long);
        case Size::kLongLong:
        case Size::kLongDouble:
            return va_arg(*args, long long);
        default:
            return va_arg(*args, int);
    }
}

// Unsigned twin of ReadSigned, with the same promotion rule: -1 passed under "%hu" prints 65535.
unsigned long long ReadUnsigned(const Conversion& conversion, va_list* args) {
    switch (conversion.size) {
        case Size::kChar:
            return static_cast<unsigned char>(va_arg(*args, unsigned int));
        case Size::kShort:
            return static_cast<unsigned short>(va_arg(*args, unsigned int));
        case Size::kLong:
            return va_arg(*args, unsigned long);
        case Size::kLongLong:
        case Size::kLongDouble:
            return va_arg(*args, unsigned long long);
        default:
            return va_arg(*args, unsigned int);
    }
}

// The digits of magnitude in base, ending at end; returns the first. None for a zero of
// precision 0.
char* WriteDigits(char* end, unsigned long long magnitude, unsigned base, bool upperCase,
                  int precision) {
    // Digits come out lowest first, so they are written backwards from end and need no reversing.
    // The do loop runs once for zero, giving "0", unless precision 0 skips it.
    const char* digitSet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char* first = end;
    if (magnitude != 0 || precision != 0) {
        do {
            *--first = digitSet[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    return first;
}

// Lays a field out as spaces, prefix, zeros, digits, spaces. The magnitude comes without its sign,
// which negative carries, and the length is settled before anything is written because PadBefore
// needs it.
template <class Char>
void PutInteger(Output<Char>& out, const Conversion& conversion, unsigned long long magnitude,
                bool negative, bool isSigned) {
    const unsigned base = conversion.conversion == 'o'                                     ? 8
                          : (conversion.conversion == 'x' || conversion.conversion == 'X') ? 16
                                                                                           : 10;
    // The longest case is a 64-bit value in octal, 22 digits. Zeros asked for by precision or
    // width are not stored here but written by Repeat.
    char digits[24];
    char* const end = digits + sizeof(digits);
    const char* first =
        WriteDigits(end, magnitude, base, conversion.conversion == 'X', conversion.precision);
    size_t digitCount = static_cast<size_t>(end - first);

    // Two places are enough: a sign needs a signed conversion, which is decimal, while "0x" needs
    // base 16, so they do not meet.
    char prefix[2];
    size_t prefixLength = 0;
    if (isSigned && (negative || conversion.plus || conversion.space)) {
        prefix[prefixLength++] = negative ? '-' : conversion.plus ? '+' : ' ';
    }
    // A zero gets no "0x", so "%#x" prints 0 as "0". The letter of the prefix follows the case of
    // the conversion.
    if (conversion.alternate && base == 16 && digitCount > 0 &&
        !(digitCount == 1 && *first == '0')) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = conversion.conversion;
    }
    // Precision is the least number of digits: 42 under "%.5d" gets 3 zeros and prints 00042.
    size_t zeros =
        conversion.precision > 0 && static_cast<size_t>(conversion.precision) > digitCount
            ? conversion.precision - digitCount
            : 0;
    // Octal '#' asks for a leading 0, added when neither the precision nor the digits supply one:
    // 8 prints 010 and 0 stays 0. With precision 0 a zero has no digits, and this adds its single
    // 0.
    if (conversion.alternate && base == 8 && zeros == 0 && (digitCount == 0 || *first != '0')) {
        zeros = 1;
    }
    size_t length = prefixLength + zeros + digitCount;
    // Zero filling goes between the prefix and the digits: -42 under "%08d" has length 3, gets 5
    // zeros and prints -0000042. Left alignment or a given precision turns it off. Raising length
    // to the width keeps the padding calls from adding spaces as well.
    if (conversion.zero && !conversion.left && conversion.precision < 0 &&
        static_cast<size_t>(conversion.width) > length) {
        zeros += conversion.width - length;
        length = conversion.width;
    }
    PadBefore(out, conversion, length);
    out.PutAscii(prefix, prefixLength);
    out.Repeat(Char('0'), zeros);
    out.PutAscii(first, digitCount);
    PadAfter(out, conversion, length);
}

// The pointer as upper-case hexadecimal digits, as many as the pointer has.
template <class Char>
void PutPointer(Output<Char>& out, const Conversion& conversion, const void* pointer) {
    // Starts from a new Conversion so that just alignment and width carry over; other flags and a
    // precision in the format are ignored. With 8-byte pointers, 0x1F prints as 16 digits,
    // 000000000000001F, and null as 16 zeros.
    Conversion hex;
    hex.left = conversion.left;
    hex.width = conversion.width;
    hex.precision = static_cast<int>(sizeof(void*) * 2);
    hex.conversion = 'X';
    PutInteger(out, hex, reinterpret_cast<std::uintptr_t>(pointer), false, false);
}

template <class Value>
int PrintNumber(char* buffer, size_t size, const char* pattern, Value value) {
    // Held for the one snprintf call; the thread's previous locale is back before the caller goes
    // on.
    CNumericLocale numericLocale;
    return snprintf(buffer, size, pattern, value);
}

template <class Char, class Value>
bool PutFloatValue(Output<Char>& out, const Conversion& conversion, Value value) {
    // Rebuild the conversion for snprintf: flags, width, precision, size and type.
    char pattern[48];
    // The longest pattern fits easily: '%', 5 flags, 10 width digits, '.', 10 precision digits,
    // 'L', the type and the terminator make 30.
    char* write = pattern;
    *write++ = '%';
    // The order must match flagChars, since the loop pairs the two by index.
    const bool flagSet[] = {conversion.left, conversion.plus, conversion.space,
                            conversion.alternate, conversion.zero};
    const char flagChars[] = "-+ #0";
    for (size_t flag = 0; flag < sizeof(flagSet) / sizeof(flagSet[0]); ++flag) {
        if (flagSet[flag]) {
            *write++ = flagChars[flag];
        }
    }
    // A missing width is written as 0, which snprintf reads as a zero flag without a width, so it
    // changes nothing: "%.2f" becomes "%0.2f".
    write += snprintf(write, pattern + sizeof(pattern) - write, "%d", conversion.width);
    if (conversion.precision >= 0) {
        write += snprintf(write, pattern + sizeof(pattern) - write, ".%d", conversion.precision);
    }
    // The prefix has to agree with the type passed to snprintf, or it would read the argument
    // wrongly.
    if (sizeof(Value) > sizeof(double)) {
        *write++ = 'L';
    }
    *write++ = conversion.conversion;
    *write = 0;

    char local[128];
    int length = PrintNumber(local, sizeof(local), pattern, value);
    if (length < 0) {
        return false;
    }
    // length leaves out the terminator, so 127 characters still fit in local and 128 do not. 1e300
    // under "%f" needs 308 and is printed a second time into a string of the exact size.
    if (static_cast<size_t>(length) < sizeof(local)) {
        out.PutAscii(local, static_cast<size_t>(length));
        return true;
    }
    std::string large(static_cast<size_t>(length) + 1, '\0');
    PrintNumber(&large[0], large.size(), pattern, value);
    out.PutAscii(large.data(), static_cast<size_t>(length));
    return true;
}

template <class Char>
bool PutFloat(Output<Char>& out, const Conversion& conversion, va_list* args) {
    // Just 'L' selects long double. A float arrives promoted to double, so the other prefixes read
    // a double as well.
    if (conversion.size == Size::kLongDouble) {
        return PutFloatValue(out, conversion, va_arg(*args, long double));
    }
    return PutFloatValue(out, conversion, va_arg(*args, double));
}

// ---- text

size_t TextLength(const char* text, int precision) {
    // With a precision the scan stops there, so the text need not be terminated if it has at least
    // that many characters.
    return precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : strlen(text);
}

size_t TextLength(const wchar_t* text, int precision) {
    return precision >= 0 ? wcsnlen(text, static_cast<size_t>(precision)) : wcslen(text);
}

// The code page conversions take int lengths; a longer text is cut to INT_MAX instead of wrapping
// to a negative count.
int ClampToInt(size_t value) {
    return value > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Narrow text of the library's code page into a wide output.
void PutOtherText(Output<wchar_t>& out, const Conversion& conversion, const char* text) {
    // A wide character takes at most four bytes in the narrow code pages in use.
    size_t bytes = conversion.precision >= 0
                       ? strnlen(text, static_cast<size_t>(conversion.precision) * 4)
                       : strlen(text);
    int byteCount = ClampToInt(bytes);
    // The first call measures and the second converts. Empty text skips both and leaves length 0,
    // so just the padding is written.
    int needed = byteCount > 0 ? MultiByteToWideChar(CP_ACP, 0, text, byteCount, nullptr, 0) : 0;
    Scratch<wchar_t> scratch;
    wchar_t* wide = scratch.Get(static_cast<size_t>(needed) + 1);
    int length = needed > 0 ? MultiByteToWideChar(CP_ACP, 0, text, byteCount, wide, needed) : 0;
    // The precision counts wide characters, so it can be applied only after converting. Precision
    // 3 looks at up to 12 bytes; a character split at that limit lies beyond the 3 that are kept.
    if (conversion.precision >= 0) {
        length = std::min(length, conversion.precision);
    }
    PutField(out, conversion, wide, static_cast<size_t>(length));
}

// Wide text into a narrow output in the library's code page; a precision counts bytes and
// never cuts a character.
void PutOtherText(Output<char>& out, const Conversion& conversion, const wchar_t* text) {
    // A precision of N bytes has no room for more than N characters, so reading more of the text
    // than that is pointless.
    int chars = ClampToInt(TextLength(text, conversion.precision));
    int needed =
        chars > 0 ? WideCharToMultiByte(CP_ACP, 0, text, chars, nullptr, 0, nullptr, nullptr) : 0;
    Scratch<char> scratch;
    char* narrow = scratch.Get(static_cast<size_t>(needed) + 1);
    int length = 0;
    if (conversion.precision < 0) {
        length = needed > 0
                     ? WideCharToMultiByte(CP_ACP, 0, text, chars, narrow, needed, nullptr, nullptr)
                     : 0;
    } else {
        // The limit is the smaller of precision and needed, so the result stays within the buffer
        // sized above. If two characters take 2 bytes each, precision 3 yields one character and 2
        // bytes.
        length = static_cast<int>(
            KxNarrowWholeChars(text, static_cast<size_t>(chars), narrow,
                               static_cast<size_t>(std::min(conversion.precision, needed))));
    }
    PutField(out, conversion, narrow, static_cast<size_t>(length));
}

template <class Char>
constexpr bool IsWideOutput() {
    return sizeof(Char) == sizeof(wchar_t);
}

// Whether the %s / %c argument has the other width than the output: %S and %C in the framework
// swap the default, h and l prefixes name narrow and wide explicitly.
template <class Char>
bool TakesOtherText(const Conversion& conversion) {
    bool upper = conversion.conversion == 'S' || conversion.conversion == 'C';
    // For a wide output "%s" takes wide text and "%S" narrow; for a narrow output it is the
    // reverse. An explicit prefix wins over the letter's case, so "%hs" and "%hS" both take narrow
    // text.
    bool wideArgument = conversion.text == TextKind::kWide ||
                        (conversion.text == TextKind::kDefault && IsWideOutput<Char>() != upper);
    return wideArgument != IsWideOutput<Char>();
}

// Printed in place of a null string pointer. It is treated as ordinary text, so width and
// precision apply: "%.3s" prints "(nu".
template <class Char>
const Char* NullText();
template <>
const char* NullText<char>() {
    return "(null)";
}
template <>
const wchar_t* NullText<wchar_t>() {
    return L"(null)";
}

template <class Char>
void PutString(Output<Char>& out, const Conversion& conversion, va_list* args) {
    using Other = std::conditional_t<IsWideOutput<Char>(), char, wchar_t>;
    if (TakesOtherText<Char>(conversion)) {
        // The pointer type must be that of the argument, not of the output, and the null text is
        // chosen in the same width because it goes through the same conversion.
        const Other* text = va_arg(*args, const Other*);
        PutOtherText(out, conversion, text != nullptr ? text : NullText<Other>());
        return;
    }
    const Char* text = va_arg(*args, const Char*);
    if (text == nullptr) {
        text = NullText<Char>();
    }
    PutField(out, conversion, text, TextLength(text, conversion.precision));
}

template <class Char>
void PutCharacter(Output<Char>& out, const Conversion& conversion, va_list* args) {
    using Other = std::conditional_t<IsWideOutput<Char>(), char, wchar_t>;
    // Precision has no meaning for a character; if it were kept, "%.0c" of the other width would
    // print nothing.
    Conversion noPrecision = conversion;
    noPrecision.precision = -1;
    if (TakesOtherText<Char>(conversion)) {
        // Both widths are read as int, and the character becomes a one-character string so that
        // the text conversion can be reused.
        const Other text[2] = {static_cast<Other>(va_arg(*args, int)), 0};
        // As a string a zero character would be empty. It is written directly instead, so it takes
        // one place in the output and in the returned length.
        if (text[0] == 0) {
            const Char zero = 0;
            PutField(out, noPrecision, &zero, 1);
        } else {
            PutOtherText(out, noPrecision, text);
        }
        return;
    }
    const Char ch = static_cast<Char>(va_arg(*args, int));
    PutField(out, noPrecision, &ch, 1);
}

template <class Char>
bool PutConversion(Output<Char>& out, const Conversion& conversion, va_list* args) {
    switch (conversion.conversion) {
        case 'd':
        case 'i': {
            long long value = ReadSigned(conversion, args);
            // Negating in unsigned arithmetic also works for the lowest long long, whose
            // magnitude, 9223372036854775808, does not fit the signed type.
            unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                     : static_cast<unsigned long long>(value);
            PutInteger(out, conversion, magnitude, value < 0, true);
            return true;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            PutInteger(out, conversion, ReadUnsigned(conversion, args), false, false);
            return true;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return PutFloat(out, conversion, args);
        case 's':
        case 'S':
            PutString(out, conversion, args);
            return true;
        case 'c':
        case 'C':
            PutCharacter(out, conversion, args);
            return true;
        case 'p':
            PutPointer(out, conversion, va_arg(*args, const void*));
            return true;
        case '%':
            // Flags and width are parsed but have no effect, so "%5%" prints a single '%'. No
            // value is read for it.
            out.Put(Char('%'));
            return true;
        default:
            return false;  // %n among them: writing through an argument is refused
    }
}

// Alternates between copying literal text and handling one conversion until the terminator. The
// helpers get a pointer to one shared va_list, so each value read moves the list on for the next,
// and arguments are used strictly in format order.
template <class Char>
int FormatText(Char* buffer, size_t size, const Char* format, va_list* args) {
    Output<Char> out(buffer, size);
    if (format == nullptr) {
        return out.Finish(true);
    }
    const Char* at = format;
    while (*at != 0) {
        const Char* run = at;
        while (*at != 0 && *at != '%') {
            ++at;
        }
        out.Put(run, static_cast<size_t>(at - run));
        // The literal run may have ended at the terminator rather than at a '%'; stepping past it
        // would read beyond the format.
        if (*at == 0) {
            break;
        }
        Conversion conversion;
        at = ParseSpec(at + 1, conversion, args);
        // The first bad conversion ends the work: the text written so far is discarded and the
        // result is -1. The null test must come first, as the conversion is then incomplete.
        if (at == nullptr || !PutConversion(out, conversion, args)) {
            return out.Finish(true);
        }
    }
    return out.Finish(false);
}

}  // namespace

// size counts wide characters, terminator included. A null buffer gives the length alone.
int KxFormatWide(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) {
    va_list arguments;
    // Work on a copy: the caller's list is not advanced, so it can serve a measuring call and then
    // a writing call. The copy also gives a true va_list to point at, since on platforms where
    // va_list is an array the parameter is just a pointer.
    va_copy(arguments, args);
    int length = FormatText(buffer, size, format, &arguments);
    va_end(arguments);
    return length;
}

// Same contract as KxFormatWide with size in bytes, and the copy of the list is needed for the
// same reasons. The length returned is in bytes too, after wide arguments have been converted.
int KxFormatNarrow(char* buffer, size_t size, const char* format, va_list args) {
    va_list arguments;
    va_copy(arguments, args);
    int length = FormatText(buffer, size, format, &arguments);
    va_end(arguments);
    return length;
}
