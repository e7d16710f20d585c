/*
 * Turns a pasted leak line into the registration it names, and tests whether a given registration
 * is that one. The reader finds the parentheses outwards from the last "):(", has both numbers
 * checked digit by digit, and hands over a target once each part was accepted. The matcher then
 * compares a registration's line and file with that target. No state is kept between calls.
 */
#include "memory/KXAllocationBreakInternal.h"

#include <cstring>

namespace {

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// The decimal number text[begin, end), optionally negative when allowSign; false when it is not
// one or does not fit an int.
bool ReadInt(const std::string& text, size_t begin, size_t end, bool allowSign, int& value) {
    bool negative = allowSign && begin < end && text[begin] == '-';
    begin += negative ? 1 : 0;
    // Ten digits are as many as an int can need, and the cap keeps the sum far inside a long long;
    // 9999999999 passes here and is refused by the range test below. A lone "-" ends up empty and
    // is refused too.
    if (begin == end || end - begin > 10) {
        return false;
    }
    long long number = 0;
    for (size_t at = begin; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
        number = number * 10 + (text[at] - '0');
    }
    number = negative ? -number : number;
    if (number > 2147483647LL || number < -2147483648LL) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool KxReadAllocationBreak(const char* text, KxAllocationBreakTarget& target) {
    if (text == nullptr) {
        return false;
    }
    std::string name(text);
    size_t begin = 0;
    while (begin < name.size() && IsBlank(name[begin])) {
        ++begin;
    }
    // The file name may hold anything, parentheses too: the name is read from its last "):(",
    // which the text after it (an address and the leak message) cannot hold.
    size_t separator = name.rfind("):(");
    if (separator == std::string::npos || separator < begin) {
        return false;
    }
    size_t serialEnd = name.find(')', separator + 3);
    // In "a(1).cpp(25):(3) x" the separator is at 11, so this finds the '(' at 8 and the file name
    // is "a(1).cpp".
    size_t lineStart = name.rfind('(', separator);
    if (serialEnd == std::string::npos || lineStart == std::string::npos || lineStart <= begin) {
        return false;
    }
    // Only the character right after the parenthesis can refuse the text: "(3)x" fails, "(3) x"
    // passes.
    for (size_t at = serialEnd + 1; at < name.size(); ++at) {
        if (!IsBlank(name[at])) {
            if (at == serialEnd + 1) {
                return false;
            }
            break;
        }
    }
    // Filled apart from target, which stays unchanged on failure.
    KxAllocationBreakTarget read;
    if (!ReadInt(name, lineStart + 1, separator, true, read.line) ||
        !ReadInt(name, separator + 3, serialEnd, false, read.serial) || read.serial < 1) {
        return false;
    }
    read.file = name.substr(begin, lineStart - begin);
    target = read;
    return true;
}

bool KxAllocationBreakNames(const std::string& targetFile, int targetLine, const char* file,
                            int line) {
    if (line != targetLine || file == nullptr) {
        return false;
    }
    size_t length = std::strlen(file);
    if (length < targetFile.size() ||
        targetFile.compare(0, std::string::npos, file + length - targetFile.size()) != 0) {
        return false;
    }
    if (length == targetFile.size()) {
        return true;
    }
    // A tail match must start at a path separator: "memory/a.cpp" names "/src/memory/a.cpp" but
    // not "/src/mymemory/a.cpp".
    char before = file[length - targetFile.size() - 1];
    return !targetFile.empty() && (before == '/' || before == '\\');
}
