// COXParser::ParseFile: reads a markup file, decodes it to wide text and parses it.
#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "../platform/KxFileInternal.h"
#include "../platform/KxSystemInternal.h"
#include "OXParser.h"
#include "OXParserInternal.h"
#include "OXStandardXmlInternal.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Reads the whole file into bytes; 0 on success, else the errno of the failure.
int ReadWholeFile(const wchar_t* fileName, std::string& bytes) {
    CFile file;
    if (!file.Open(fileName, CFile::modeRead)) {
        return errno != 0 ? errno : EIO;
    }
    try {
        const std::uint64_t length = file.GetLength();
        // The narrow decoder and the parser count in int.
        if (length >= static_cast<std::uint64_t>(INT_MAX)) {
            return EFBIG;
        }
        bytes.reserve(static_cast<size_t>(length));
        char chunk[65536];
        while (unsigned int got = file.Read(chunk, sizeof(chunk))) {
            if (bytes.size() + got >= static_cast<size_t>(INT_MAX)) {
                return EFBIG;
            }
            bytes.append(chunk, got);
        }
    } catch (const CFileException& error) {
        return error.m_lOsError != 0 ? error.m_lOsError : EIO;
    }
    return 0;
}

// UTF-16 in the given byte order; a lone surrogate or a trailing odd byte becomes U+FFFD.
std::wstring DecodeUtf16(const unsigned char* bytes, size_t count, bool bigEndian) {
    std::wstring text;
    text.reserve(count / 2 + 1);
    auto unitAt = [&](size_t i) -> unsigned int {
        return bigEndian ? (bytes[i] << 8) | bytes[i + 1] : bytes[i] | (bytes[i + 1] << 8);
    };
    size_t i = 0;
    while (i + 1 < count) {
        const unsigned int unit = unitAt(i);
        i += 2;
        if (unit < 0xD800 || unit > 0xDFFF) {
            text += static_cast<wchar_t>(unit);
            continue;
        }
        const unsigned int low = unit <= 0xDBFF && i + 1 < count ? unitAt(i) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else {
            text += kReplacement;
        }
    }
    if (i < count) {
        text += kReplacement;
    }
    return text;
}

std::wstring DecodeNarrow(const char* bytes, size_t count) {
    const int length = static_cast<int>(count);
    const int needed = MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0);
    std::wstring text(needed > 0 ? static_cast<size_t>(needed) : 0, L'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_ACP, 0, bytes, length, &text[0], needed);
    }
    return text;
}

// The encoding that an XML declaration at the start of the bytes names, or empty.
std::string DeclaredEncoding(const std::string& file) {
    // "<?xml" and white space: a processing instruction "<?xml-stylesheet ...?>" is no
    // declaration.
    if (file.compare(0, 5, "<?xml") != 0 || file.size() < 6 ||
        std::strchr(" \t\r\n", file[5]) == nullptr || file[5] == 0) {
        return {};
    }
    const size_t end = file.find("?>");
    const size_t at = file.find("encoding", 5);
    if (end == std::string::npos || at == std::string::npos || at > end) {
        return {};
    }
    size_t i = at + 8;
    const auto skipSpace = [&] {
        while (i < end && std::strchr(" \t\r\n", file[i]) != nullptr) {
            ++i;
        }
    };
    skipSpace();
    if (i >= end || file[i] != '=') {
        return {};
    }
    ++i;
    skipSpace();
    const char quote = i < end ? file[i] : 0;
    const size_t close =
        quote == '"' || quote == '\'' ? file.find(quote, i + 1) : std::string::npos;
    const std::string name = close != std::string::npos && close < end
                                 ? file.substr(i + 1, close - i - 1)
                                 : std::string();
    return OXIsXmlEncodingName(name) ? name : std::string();
}

// Decodes file into text from the encoding named (iconv names); bytes that do not decode become
// U+FFFD. False, with nothing decoded, when the text is UTF-8: the name is empty or unknown to
// iconv.
bool DecodeNamed(const std::string& file, const std::string& encoding, std::wstring& text) {
    iconv_t converter = encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0
                            ? reinterpret_cast<iconv_t>(-1)
                            : iconv_open("WCHAR_T", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    wchar_t chunk[4096];
    char* in = const_cast<char*>(file.data());
    size_t inLeft = file.size();
    while (inLeft != 0) {
        char* out = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        const size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        text.append(chunk,
                    static_cast<size_t>(out - reinterpret_cast<char*>(chunk)) / sizeof(wchar_t));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            // An invalid or cut-off sequence: one replacement for its first byte.
            text += kReplacement;
            ++in;
            --inLeft;
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(converter);
    return true;
}

// Replaces every NUL character by U+FFFD: the parser stops at the first NUL, and the rest of
// the file stays visible instead.
void ReplaceNul(std::wstring& text) {
    for (wchar_t& ch : text) {
        if (ch == 0) {
            ch = kReplacement;
        }
    }
}

// The same for UTF-8 bytes: each NUL byte becomes the three bytes of U+FFFD, which decode to
// the same characters as the NUL's U+FFFD would (neither is part of another sequence).
void ReplaceNul(std::string& bytes) {
    if (std::memchr(bytes.data(), 0, bytes.size()) == nullptr) {
        return;
    }
    std::string replaced;
    replaced.reserve(bytes.size() + 16);
    for (const char byte : bytes) {
        if (byte == 0) {
            replaced += "\xEF\xBF\xBD";
        } else {
            replaced += byte;
        }
    }
    bytes.swap(replaced);
}

// The file's text: by its byte-order mark (which is dropped), else in the narrow code page, or
// for standard XML by its XML declaration (UTF-8 without one). True when it was decoded into
// text; false when it is UTF-8, which then starts at utf8Start in file.
bool DecodeFile(const std::string& file, bool standardXml, std::wstring& text, size_t& utf8Start) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const size_t count = file.size();
    utf8Start = 0;
    if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        utf8Start = 3;
        return false;
    }
    if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        text = DecodeUtf16(bytes + 2, count - 2, false);
    } else if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        text = DecodeUtf16(bytes + 2, count - 2, true);
    } else if (count == 0) {
        return false;
    } else if (standardXml) {
        if (!DecodeNamed(file, DeclaredEncoding(file), text)) {
            return false;
        }
    } else if (KxNarrowCodePageIsUtf8()) {
        return false;
    } else {
        text = DecodeNarrow(file.data(), count);
    }
    ReplaceNul(text);
    return true;
}

// The host path fileName was mapped to, as wide text; empty when it is fileName itself.
std::wstring MappedPath(const wchar_t* fileName) {
    try {
        const std::string native = KxNativePath(fileName);
        std::wstring mapped = KxUtf8ToWide(native.data(), native.size());
        return mapped != fileName ? mapped : std::wstring();
    } catch (const std::bad_alloc&) {
        return std::wstring();
    }
}

}  // namespace

int COXParser::ParseFile(const wchar_t* fileName) {
    int error = EINVAL;
    std::wstring text;
    std::string bytes;
    bool decoded = false;
    size_t utf8Start = 0;
    try {
        error = fileName != nullptr && *fileName != 0 ? ReadWholeFile(fileName, bytes) : ENOENT;
        if (error == 0) {
            decoded = DecodeFile(bytes, IsStandardXml() != 0, text, utf8Start);
            if (!decoded) {
                ReplaceNul(bytes);
            }
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (error != 0) {
        // There is no text position to name: the error is the file's.
        const COXParserReader::NoPosition fileError(*this);
        const char* reason = strerrordesc_np(error);
        const wchar_t* name = fileName != nullptr ? fileName : L"";
        const char* why = reason != nullptr ? reason : "unknown error";
        const std::wstring mapped = MappedPath(name);
        if (mapped.empty()) {
            ReportError(101, L"Unable to read file '%s': %hs.", name, why);
        } else {  // a drive path: the host file it stands for is named too
            ReportError(101, L"Unable to read file '%s' (%s): %hs.", name, mapped.c_str(), why);
        }
        return 0;
    }
    if (!decoded) {
        return ParseUtf8(bytes.data() + utf8Start, bytes.size() - utf8Start);
    }
    return COXParserReader::ParseTransient(*this, &text[0], text.size());
}
