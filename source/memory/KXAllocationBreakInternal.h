// The registration to stop at, as a leak line names it: "file(line):(serial)".
#pragma once

#include <string>

struct KxAllocationBreakTarget {
    std::string file;
    int line = 0;
    int serial = 0;  // from 1; 0 names nothing
};

// Reads "file(line):(serial)", with blanks around it, and anything after the closing parenthesis
// that follows a blank (so that a whole leak line may be pasted); false when text holds no such
// name.
bool KxReadAllocationBreak(const char* text, KxAllocationBreakTarget& target);

// True when the registration (file, line) is the one target names: the lines are equal and file
// equals target.file or ends in it after a '/' or '\'.
bool KxAllocationBreakNames(const std::string& targetFile, int targetLine, const char* file,
                            int line);
