// What the programs that count instructions under callgrind share: switching the count on and
// off around the measured steps, and reading the input file.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KXBENCH_TOGGLE_COUNTING() CALLGRIND_TOGGLE_COLLECT
#endif
#endif
#ifndef KXBENCH_TOGGLE_COUNTING
#define KXBENCH_TOGGLE_COUNTING() static_cast<void>(0)
#endif

namespace kxbench {

// The bytes of the file at path into bytes; false, said on stderr in program's name, when it
// cannot be read.
inline bool ReadInput(const char* program, const char* path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.good() || file.eof()) {
        return true;
    }
    std::fprintf(stderr, "%s: cannot read %s\n", program, path);
    return false;
}

}  // namespace kxbench
