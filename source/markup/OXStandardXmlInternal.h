// What the standard XML mode of COXParser shares between its reader and its writer: the XML 1.0
// character classes and the entities one document declares.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

// XML 1.0 (fifth edition) NameStartChar and NameChar, by code point.
inline bool OXIsXmlNameStart(wchar_t ch) {
    const unsigned int c = static_cast<unsigned int>(ch);
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_';
    }
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool OXIsXmlNameChar(wchar_t ch) {
    const unsigned int c = static_cast<unsigned int>(ch);
    if (c < 0x80) {
        return OXIsXmlNameStart(ch) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    return OXIsXmlNameStart(ch) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

// XML 1.0 Char: what a document may hold, directly or as a character reference.
inline bool OXIsXmlChar(wchar_t ch) {
    const unsigned int c = static_cast<unsigned int>(ch);
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// 1 when the length characters at name form an XML name.
inline bool OXIsXmlName(const wchar_t* name, size_t length) {
    if (length == 0 || !OXIsXmlNameStart(name[0])) {
        return false;
    }
    for (size_t i = 1; i < length; ++i) {
        if (!OXIsXmlNameChar(name[i])) {
            return false;
        }
    }
    return true;
}

// 1 when name has the form of an XML encoding name: a letter, then letters, digits, '.', '_'
// and '-'. Reader and writer take no other name, so that both settle on the same encoding
// (iconv would take, and read differently, names of other forms).
inline bool OXIsXmlEncodingName(const std::string& name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !letter(name[0])) {
        return false;
    }
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

// The code point of a character reference's digits (after "&#" or "&#x"), or -1 when they are
// not all digits of the base, are missing, or name no Unicode scalar value.
long OXCharacterReference(const wchar_t* digits, bool hexadecimal);

// The general entities of the document being read in standard mode, and what has been reported
// about entities once. Made again for every parse.
struct COXStandardEntities {
    struct Entity {
        std::wstring value;      // the replacement text (character references expanded)
        bool external = false;   // declared with SYSTEM or PUBLIC: its text is not read
        bool expanding = false;  // being expanded: a reference to it now is a loop
    };
    std::unordered_map<std::wstring, Entity> general;
    std::unordered_set<std::wstring> reported;  // "<code>:<name>" once each
    bool outsideDeclarations = false;  // an external subset or a parameter entity may declare more
    size_t expanded = 0;               // characters that references inserted so far
};
