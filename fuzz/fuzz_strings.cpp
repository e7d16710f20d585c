// Text helpers with arbitrary texts, sizes and counts: SplitCString, COXQuickString::GetField
// and the bounded string functions of UGStr. Destinations are exactly as large as the size
// passed, so AddressSanitizer sees any write outside them.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "common/KXBaseCommonFun.h"
#include "common/UGStr.h"
#include "markup/OXQuickString.h"
#include "platform/KxString.h"

namespace {

using kxfuzz::Check;

// Reads the input front to back; past the end it gives zeros and empty texts.
class Input {
public:
    // Only the pointer is kept, so the bytes must outlive the reader.
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    unsigned Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint64_t Count() {  // small, or all bits set for the truncating form
        // A combined value of 0xFF00 or more selects the truncating form; anything else is reduced
        // to 0..299, for example 0x0130 = 304 gives 4.
        const unsigned value = Byte() | (Byte() << 8);
        return value >= 0xFF00 ? UGStr::KX_TRUNCATE : value % 300;
    }
    std::string Narrow() {  // up to the next NUL byte
        std::string text;
        while (m_at < m_size && m_data[m_at] != 0) {
            text.push_back(static_cast<char>(m_data[m_at++]));
        }
        // Steps over the NUL so that the next read starts behind it. At the end of the input this
        // moves m_at past m_size, which is harmless because each read first tests m_at < m_size.
        ++m_at;
        return text;
    }
    std::wstring Wide() { return kxfuzz::Widen(Narrow()); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Joins the parts with the separator and compares the result with the text. The element added
// beforehand must be gone after the split, or it would show up at the front of the joined text.
void CheckSplit(Input& in) {
    const std::wstring text = in.Wide(), separator = in.Wide();
    CStringArray parts;
    parts.Add(L"stale");
    KXBaseCommonFun::SplitCString(CString(text.c_str()), parts, CString(separator.c_str()));
    Check(parts.GetSize() >= 1, "split gave no element");
    // An empty separator yields the whole text as one part, so there is nothing to join and only
    // the count is checked.
    if (separator.empty()) {
        return;
    }
    std::wstring joined;
    for (int i = 0; i < parts.GetSize(); ++i) {
        joined += (i > 0 ? separator : L"") + std::wstring(static_cast<const wchar_t*>(parts[i]));
    }
    // A separator at the very end gives no empty last element.
    Check(joined == text || joined + separator == text, "split parts do not make the text");
}

void CheckGetField(Input& in) {
    const std::wstring text = in.Wide();
    // Taking the separator from the text itself makes sure that it occurs at least once; an empty
    // text falls back to a comma.
    const wchar_t separator = text.empty() ? L',' : text[in.Byte() % text.size()];
    // Gives -8 to 247, so negative indexes and ones far past the last field are tried too.
    const int index = static_cast<int>(in.Byte()) - 8;
    const COXQuickString string(text.c_str());
    const COXQuickString field = string.GetField(index, separator);
    // Starts with one field because n separators make n + 1 fields: "a,b," split at the comma
    // gives "a", "b" and an empty third one.
    std::vector<std::wstring> fields(1);
    for (wchar_t ch : text) {
        if (ch == separator) {
            fields.emplace_back();
        } else {
            fields.back().push_back(ch);
        }
    }
    // An index outside the fields must give an empty text, the same result as a field that is
    // empty.
    const bool inRange = !text.empty() && index >= 0 && index < static_cast<int>(fields.size());
    const std::wstring expected = inRange ? fields[index] : L"";
    Check(expected == field.GetString(), "GetField gave another field");
}

// The destination holds a terminator within its size.
void CheckTerminated(const wchar_t* dest, std::uint64_t size) {
    // wcsnlen returns size itself when it finds no terminator, and never looks beyond it. A size
    // of 0 leaves no room for one, so nothing is asked then.
    Check(size == 0 || wcsnlen(dest, size) < size, "destination left unterminated");
}

// Expected text of a bounded copy or append of count units of source behind prefix.
std::wstring Bounded(const std::wstring& prefix, const std::wstring& source, std::uint64_t count,
                     std::uint64_t size) {
    const bool truncate = count == UGStr::KX_TRUNCATE;
    std::wstring whole = prefix + source.substr(0, truncate ? source.size() : count);
    // Strictly less, because the terminator needs a unit too. With prefix "ab", source "cdef" and
    // size 5, a count of 2 gives "abcd", a count of 4 gives an empty text and KX_TRUNCATE gives
    // "abcd".
    if (whole.size() < size) {
        return whole;
    }
    // The prefix test also rules out a size of 0, so size - 1 cannot wrap around.
    return truncate && prefix.size() < size ? whole.substr(0, size - 1) : L"";
}

void CheckWideCopies(Input& in, unsigned which) {
    const std::uint64_t size = in.Byte() % 64;
    const std::uint64_t count = in.Count();
    const std::wstring prefix = in.Wide(), source = in.Wide();
    // The filler is not zero, so a call that forgets its terminator is noticed. For size 0 one
    // unit is still allocated to have a valid pointer, while the call is told 0.
    std::vector<wchar_t> dest(size == 0 ? 1 : size, L'#');
    const bool prefixFits = prefix.size() < size;
    // A prefix that does not fit leaves the buffer full of filler without a terminator; both
    // append calls must then turn it into an empty text.
    if (prefixFits) {
        std::wmemcpy(dest.data(), prefix.c_str(), prefix.size() + 1);
    }
    const std::wstring start = prefixFits ? prefix : L"";
    std::wstring expected;
    switch (which) {
        case 0:
            UGStr::tcscpy(dest.data(), size, source.c_str());
            // The plain copy does not truncate: with size 4, "abc" is copied but "abcd" must leave
            // an empty text.
            expected = source.size() < size ? source : L"";
            break;
        case 1:
            UGStr::tcsncpy(dest.data(), size, source.c_str(), count);
            expected = Bounded(L"", source, count, size);
            break;
        case 2:
            UGStr::tcscat(dest.data(), size, source.c_str());
            expected = prefixFits ? Bounded(start, source, source.size(), size) : L"";
            break;
        default:
            UGStr::tcsncat(dest.data(), size, source.c_str(), count);
            expected = prefixFits ? Bounded(start, source, count, size) : L"";
            break;
    }
    if (size == 0) {
        return;
    }
    // Comes before the comparison, which reads dest up to its terminator.
    CheckTerminated(dest.data(), size);
    Check(expected == dest.data(), "bounded copy or append gave another text");
}

void CheckNarrowCopy(Input& in) {
    const std::uint64_t size = in.Byte() % 64;
    const std::uint64_t count = in.Count();
    const std::string source = in.Narrow();
    std::vector<char> dest(size == 0 ? 1 : size, '#');
    UGStr::strncpy(dest.data(), size, source.c_str(), count);
    if (size > 0) {
        Check(strnlen(dest.data(), size) < size, "narrow destination left unterminated");
    }
}

void CheckFormats(Input& in) {
    const std::uint64_t size = in.Byte() % 64;
    const std::wstring wide = in.Wide();
    const std::string narrow = in.Narrow();
    std::vector<wchar_t> wideDest(size == 0 ? 1 : size);
    std::vector<char> narrowDest(size == 0 ? 1 : size);
    UGStr::stprintf(wideDest.data(), size, L"%s=%d", wide.c_str(), static_cast<int>(size));
    UGStr::sprintf(narrowDest.data(), size, "%s%c", narrow.c_str(), 'x');
    if (size == 0) {
        return;
    }
    CheckTerminated(wideDest.data(), size);
    const std::wstring wideExpected = wide + L"=" + std::to_wstring(size);
    // The text is compared only when it fits with its terminator: at size 4, "a=4" is compared but
    // "ab=4" is not.
    Check(wideExpected.size() >= size || wideExpected == wideDest.data(), "stprintf text");
    Check(strnlen(narrowDest.data(), size) < size, "sprintf left the buffer unterminated");
}

void CheckConversions(Input& in) {
    const std::uint64_t size = in.Byte() % 64;
    const std::uint64_t count = in.Count();
    const std::string narrow = in.Narrow();
    const std::wstring wide = in.Wide();
    std::vector<wchar_t> wideDest(size == 0 ? 1 : size);
    const std::uint64_t stored = UGStr::mbstowcs(wideDest.data(), size, narrow.c_str(), count);
    Check(stored <= size, "mbstowcs claims more than the buffer");
    if (stored > 0) {
        CheckTerminated(wideDest.data(), size);
    }
    std::vector<char> narrowDest(size == 0 ? 1 : size);
    // Starts with all bits set, so a call that never stores its count fails the check below.
    std::uint64_t converted = ~0ull;
    UGStr::wcstombs(&converted, narrowDest.data(), size, wide.c_str(), count);
    Check(converted <= size, "wcstombs claims more than the buffer");
    if (converted > 0) {
        Check(strnlen(narrowDest.data(), size) < size, "wcstombs left the buffer unterminated");
    }
}

void CheckTokens(Input& in) {
    std::wstring text = in.Wide();
    const std::wstring delimiters = in.Wide();
    wchar_t* context = nullptr;
    std::size_t tokens = 0;
    // The first call passes the text and later ones null, continuing from context. The text is a
    // local, writable copy, since tokenising may cut it in place.
    for (wchar_t* token = UGStr::tcstok(&text[0], delimiters.c_str(), &context); token != nullptr;
         token = UGStr::tcstok(nullptr, delimiters.c_str(), &context)) {
        Check(*token != 0, "empty token");
        Check(wcspbrk(token, delimiters.c_str()) == nullptr, "token holds a delimiter");
        // Each token takes at least one character, so a higher count means that the tokeniser is
        // not advancing.
        Check(++tokens <= text.size(), "more tokens than characters");
    }
}

void CheckFcvt(Input& in) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        // Eight raw bytes form the double, so infinities, NaNs and denormals occur as well as
        // ordinary values.
        bits = (bits << 8) | in.Byte();
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    const int decimals = static_cast<int>(in.Byte() | (in.Byte() << 8)) - 100;
    int position = 0, sign = 0;
    // The returned buffer belongs to the caller and is released with delete[].
    std::unique_ptr<char[]> digits(UGStr::fcvt(value, decimals, &position, &sign));
    Check(digits != nullptr, "fcvt gave null");
    // Infinities and NaNs need only give a non-null result. For finite values the sign and the
    // decimal position come back separately, so a '-' or '.' among the digits fails.
    if (std::isfinite(value)) {
        for (const char* at = digits.get(); *at != 0; ++at) {
            Check(*at >= '0' && *at <= '9', "fcvt gave a character that is not a digit");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::DriveRoot();
    if (size == 0) {
        return 0;
    }
    Input in(data + 1, size - 1);
    // The first byte picks the check and the rest feeds it: 13 % 11 is 2, which runs the wide
    // copies with which = 0, the plain copy.
    switch (data[0] % 11) {
        case 0:
            CheckSplit(in);
            break;
        case 1:
            CheckGetField(in);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            CheckWideCopies(in, data[0] % 11 - 2);
            break;
        case 6:
            CheckNarrowCopy(in);
            break;
        case 7:
            CheckFormats(in);
            break;
        case 8:
            CheckConversions(in);
            break;
        case 9:
            CheckTokens(in);
            break;
        default:
            CheckFcvt(in);
            break;
    }
    return 0;
}
