#include "UGStr.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>

#include "../platform/KxSystemInternal.h"

namespace {

// The member and the run-time function it stands for, as the violation report names them.
struct Api {
    const wchar_t* member;
    const wchar_t* runtime;
};

constexpr Api kTcscpy{L"tcscpy", L"wcscpy_s"};
constexpr Api kTcsncpy{L"tcsncpy", L"wcsncpy_s"};
constexpr Api kStrncpy{L"strncpy", L"strncpy_s"};
constexpr Api kTcscat{L"tcscat", L"wcscat_s"};
constexpr Api kTcsncat{L"tcsncat", L"wcsncat_s"};
constexpr Api kTcstok{L"tcstok", L"wcstok_s"};
constexpr Api kSprintf{L"sprintf", L"vsprintf_s"};
constexpr Api kStprintf{L"stprintf", L"vswprintf_s"};
constexpr Api kMbstowcs{L"mbstowcs", L"mbstowcs_s"};
constexpr Api kWcstombs{L"wcstombs", L"wcstombs_s"};

constexpr const wchar_t* kNullDestination = L"null destination";
constexpr const wchar_t* kBadSize = L"destination size is zero or too large";
constexpr const wchar_t* kNullSource = L"null source";
constexpr const wchar_t* kBadCount = L"count too large";
constexpr const wchar_t* kDoesNotFit = L"the result does not fit the destination";

// The largest size or count taken as meant (RSIZE_MAX, in units of Char): anything larger is a
// negative number gone unsigned.
template <class Char>
constexpr std::uint64_t MaxUnits() {
    return (SIZE_MAX >> 1) / sizeof(Char);
}

// The constraint handler: one line to the debug output; never aborts.
void Report(const Api& api, const wchar_t* reason) {
    std::wstring line = L"UGStr::";
    line += api.member;
    line += L": ";
    line += api.runtime;
    line += L" constraint violated: ";
    line += reason;
    line += L"\n";
    OutputDebugStringW(line.c_str());
}

// Reports, and leaves the destination empty when it is a writable buffer.
template <class Char>
void Violation(const Api& api, const wchar_t* reason, Char* dest, std::uint64_t destSize) {
    if (dest != nullptr && destSize > 0 && destSize <= MaxUnits<Char>()) {
        dest[0] = Char();
    }
    Report(api, reason);
}

template <class Char>
bool CheckDestination(const Api& api, Char* dest, std::uint64_t destSize) {
    if (dest == nullptr) {
        Report(api, kNullDestination);
        return false;
    }
    if (destSize == 0 || destSize > MaxUnits<Char>()) {
        Report(api, kBadSize);
        return false;
    }
    return true;
}

// Checks a count; sets *truncate for the all-bits-set count.
template <class Char>
bool CheckCount(const Api& api, Char* dest, std::uint64_t destSize, std::uint64_t count,
                bool* truncate) {
    *truncate = count == UGStr::KX_TRUNCATE;
    if (!*truncate && count > MaxUnits<Char>()) {
        Violation(api, kBadCount, dest, destSize);
        return false;
    }
    return true;
}

size_t BoundedLength(const char* text, size_t limit) {
    return strnlen(text, limit);
}
size_t BoundedLength(const wchar_t* text, size_t limit) {
    return wcsnlen(text, limit);
}

// Writes the first length units of src and a terminator at dest. memmove, so a source inside
// the destination (a text shifted within its buffer) is copied correctly.
template <class Char>
void Place(Char* dest, const Char* src, size_t length) {
    std::memmove(dest, src, length * sizeof(Char));
    dest[length] = Char();
}

enum class Placement { kCopy, kAppend };

// Copies at most count units of src (KX_TRUNCATE: as many as fit) and a terminator to dest, or
// appends them to the text in dest.
template <class Char>
void PlaceBounded(const Api& api, Char* dest, std::uint64_t destSize, const Char* src,
                  std::uint64_t count, Placement placement) {
    bool truncate = false;
    if (!CheckDestination(api, dest, destSize)) {
        return;
    }
    if (src == nullptr) {
        return Violation(api, kNullSource, dest, destSize);
    }
    if (!CheckCount(api, dest, destSize, count, &truncate)) {
        return;
    }
    const size_t used = placement == Placement::kAppend ? BoundedLength(dest, destSize) : 0;
    if (used == destSize) {
        return Violation(api, L"destination not terminated", dest, destSize);
    }
    const size_t room = destSize - used;  // with the terminator's place
    const size_t limit = truncate ? room - 1 : std::min(count, room);
    const size_t length = BoundedLength(src, limit);
    if (length == room) {
        return Violation(api, kDoesNotFit, dest, destSize);
    }
    Place(dest + used, src, length);
}

template <class Char>
using FormatFn = int (*)(Char* buffer, size_t size, const Char* format, va_list args);

template <class Char>
void FormatBounded(const Api& api, Char* dest, std::uint64_t destSize, const Char* format,
                   va_list args, FormatFn<Char> formatter) {
    if (!CheckDestination(api, dest, destSize)) {
        return;
    }
    if (format == nullptr) {
        return Violation(api, L"null format", dest, destSize);
    }
    const int length = formatter(dest, static_cast<size_t>(destSize), format, args);
    if (length < 0) {
        return Violation(api, L"bad format or argument", dest, destSize);
    }
    if (static_cast<std::uint64_t>(length) >= destSize) {
        return Violation(api, kDoesNotFit, dest, destSize);
    }
}

// The length of a conversion's source, which must be there and shorter than INT_MAX; false
// after reporting.
template <class SrcChar, class DestChar>
bool MeasureSource(const Api& api, const SrcChar* src, DestChar* dest, std::uint64_t destSize,
                   int* length) {
    const size_t units = src != nullptr ? std::char_traits<SrcChar>::length(src) : 0;
    if (src == nullptr || units >= INT_MAX) {
        Violation(api, src != nullptr ? L"source too long" : kNullSource, dest, destSize);
        return false;
    }
    *length = static_cast<int>(units);
    return true;
}

int ClampToInt(std::uint64_t value) {
    return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX));
}

// The whole conversion of src (length bytes) in the narrow code page: in dest when it fits its
// room units, else in spill. Returns the characters converted.
size_t ConvertToWide(const char* src, int length, wchar_t* dest, size_t room, std::wstring* spill,
                     const wchar_t** converted) {
    *converted = dest;
    if (length == 0) {
        return 0;
    }
    const int direct =
        room > 0 ? MultiByteToWideChar(CP_ACP, 0, src, length, dest, ClampToInt(room)) : 0;
    if (direct > 0) {
        return static_cast<size_t>(direct);
    }
    spill->resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, src, length, nullptr, 0)));
    const int written =
        MultiByteToWideChar(CP_ACP, 0, src, length, spill->data(), static_cast<int>(spill->size()));
    *converted = spill->data();
    return static_cast<size_t>(written);
}

// Digits of fcvt: fixed-point text of magnitude with decimals places, exact and
// independent of the process locale (to_chars never uses it).
constexpr int kMaxDecimals = 1100;  // every double's exact fraction has at most 1074 places
constexpr size_t kMaxFixedText = 309 + 1 + kMaxDecimals + 1;

// The digits of value rounded to decimals places, without sign, point or leading zeros, in
// text; *pointPos is where the point stood among them. NaN and infinity give "nan" and "inf".
size_t FixedDigits(double value, int decimals, char (&text)[kMaxFixedText], int* pointPos) {
    *pointPos = 0;
    if (std::isnan(value) || std::isinf(value)) {
        std::memcpy(text, std::isnan(value) ? "nan" : "inf", 3);
        return 3;
    }
    auto done = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::fixed,
                              decimals);
    if (done.ec != std::errc()) {  // cannot happen: text holds the longest fixed form
        done.ptr = text;
    }
    char* point = std::find(text, done.ptr, '.');
    *pointPos = static_cast<int>(point - text);
    char* end = point < done.ptr ? std::copy(point + 1, done.ptr, point) : done.ptr;
    const char* first = std::find_if(text, end, [](char digit) { return digit != '0'; });
    if (first == end) {  // rounds to zero: decimals zeros, the point before them
        first = end - decimals;
        *pointPos = static_cast<int>(first - text);
    }
    *pointPos -= static_cast<int>(first - text);
    const size_t length = static_cast<size_t>(end - first);
    std::memmove(text, first, length);
    return length;
}

}  // namespace

void UGStr::tcscpy(wchar_t* dest, std::uint64_t destSize, const wchar_t* src) {
    PlaceBounded(kTcscpy, dest, destSize, src, destSize, Placement::kCopy);
}

void UGStr::tcsncpy(wchar_t* dest, std::uint64_t destSize, const wchar_t* src,
                    std::uint64_t count) {
    PlaceBounded(kTcsncpy, dest, destSize, src, count, Placement::kCopy);
}

void UGStr::strncpy(char* dest, std::uint64_t destSize, const char* src, std::uint64_t count) {
    PlaceBounded(kStrncpy, dest, destSize, src, count, Placement::kCopy);
}

void UGStr::tcscat(wchar_t* dest, std::uint64_t destSize, const wchar_t* src) {
    PlaceBounded(kTcscat, dest, destSize, src, destSize, Placement::kAppend);
}

void UGStr::tcsncat(wchar_t* dest, std::uint64_t destSize, const wchar_t* src,
                    std::uint64_t count) {
    PlaceBounded(kTcsncat, dest, destSize, src, count, Placement::kAppend);
}

wchar_t* UGStr::tcstok(wchar_t* str, const wchar_t* delimiters, wchar_t** context) {
    if (delimiters == nullptr || context == nullptr || (str == nullptr && *context == nullptr)) {
        Report(kTcstok, L"null delimiters, context or string");
        return nullptr;
    }
    wchar_t* token = (str != nullptr ? str : *context);
    token += std::wcsspn(token, delimiters);
    if (*token == L'\0') {
        *context = token;
        return nullptr;
    }
    wchar_t* end = token + std::wcscspn(token, delimiters);
    if (*end != L'\0') {
        *end++ = L'\0';
    }
    *context = end;
    return token;
}

void UGStr::sprintf(char* dest, std::uint64_t destSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBounded(kSprintf, dest, destSize, format, args, KxFormatNarrow);
    va_end(args);
}

void UGStr::stprintf(wchar_t* dest, std::uint64_t destSize, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBounded(kStprintf, dest, destSize, format, args, KxFormatWide);
    va_end(args);
}

std::uint64_t UGStr::mbstowcs(wchar_t* dest, std::uint64_t destSize, const char* src,
                              std::uint64_t count) {
    int srcLength = 0;
    if (!MeasureSource(kMbstowcs, src, dest, destSize, &srcLength)) {
        return 0;
    }
    const size_t length = static_cast<size_t>(srcLength);
    if (dest == nullptr && destSize == 0) {  // asks for the size needed
        return length == 0 ? 1 : MultiByteToWideChar(CP_ACP, 0, src, srcLength, nullptr, 0) + 1u;
    }
    bool truncate = false;
    if (!CheckDestination(kMbstowcs, dest, destSize) ||
        !CheckCount(kMbstowcs, dest, destSize, count, &truncate)) {
        return 0;
    }
    std::wstring spill;
    const wchar_t* converted = nullptr;
    const size_t room = destSize - 1;
    const size_t total = ConvertToWide(src, srcLength, dest, room, &spill, &converted);
    if (!truncate && count >= destSize && total >= destSize) {
        Violation(kMbstowcs, kDoesNotFit, dest, destSize);
        return 0;
    }
    const size_t stored = std::min<std::uint64_t>(total, truncate ? room : count);
    Place(dest, converted, stored);
    return stored + 1;
}

void UGStr::wcstombs(std::uint64_t* converted, char* dest, std::uint64_t destSize,
                     const wchar_t* src, std::uint64_t count) {
    if (converted != nullptr) {
        *converted = 0;
    }
    int srcLength = 0;
    if (!MeasureSource(kWcstombs, src, dest, destSize, &srcLength)) {
        return;
    }
    const size_t length = static_cast<size_t>(srcLength);
    if (dest == nullptr && destSize == 0) {  // asks for the size needed
        if (converted != nullptr) {
            *converted = 1u + (length == 0 ? 0
                                           : WideCharToMultiByte(CP_ACP, 0, src, srcLength, nullptr,
                                                                 0, nullptr, nullptr));
        }
        return;
    }
    bool truncate = false;
    if (!CheckDestination(kWcstombs, dest, destSize) ||
        !CheckCount(kWcstombs, dest, destSize, count, &truncate)) {
        return;
    }
    const size_t room = destSize - 1;
    const size_t wanted = truncate ? room : std::min<std::uint64_t>(count, room);
    const int direct = length > 0 && room > 0
                           ? WideCharToMultiByte(CP_ACP, 0, src, srcLength, dest, ClampToInt(room),
                                                 nullptr, nullptr)
                           : 0;
    size_t stored = static_cast<size_t>(direct);
    if (length > 0 && (direct == 0 || stored > wanted)) {
        if (!truncate && count >= destSize) {  // the whole text was asked for
            return Violation(kWcstombs, kDoesNotFit, dest, destSize);
        }
        stored = KxNarrowWholeChars(src, length, dest, wanted);
    }
    dest[stored] = '\0';
    if (converted != nullptr) {
        *converted = stored + 1;
    }
}

char* UGStr::fcvt(double value, int decimals, int* decimalPos, int* sign) {
    decimals = std::clamp(decimals, 0, kMaxDecimals);
    char text[kMaxFixedText];
    int pointPos = 0;
    const size_t textLength = FixedDigits(value, decimals, text, &pointPos);
    const size_t size = std::max(static_cast<size_t>(2 * decimals + 10), textLength + 1);
    char* digits = new char[size]();
    std::memcpy(digits, text, textLength);
    if (decimalPos != nullptr) {
        *decimalPos = pointPos;
    }
    if (sign != nullptr) {
        *sign = value < 0 ? 1 : 0;
    }
    return digits;
}
