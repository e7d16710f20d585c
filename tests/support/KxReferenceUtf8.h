// A reference conversion to UTF-8, one character at a time ('?' for a value without a form),
// that the tests compare the converters' block paths and the writer's output with.
#pragma once

#include <cstdint>
#include <string>

inline std::string ReferenceUtf8(const std::wstring& text) {
    std::string out;
    for (const wchar_t ch : text) {
        const std::uint32_t cp = static_cast<std::uint32_t>(ch);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            out += '?';
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}
