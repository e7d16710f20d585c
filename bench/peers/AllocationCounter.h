// Counts the heap bytes a library holds. The program replaces the global operator new and
// delete, and hands counting malloc-style functions to the peers that allocate through C hooks,
// so that every library's allocations pass through one counter. Counting is off by default;
// while a CountingScope is alive, every allocation adds its usable size and every release
// subtracts it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxbench {

// malloc, realloc, free and strdup that count while a CountingScope is alive.
void* CountedMalloc(size_t size);
// As CountedMalloc, aligned to alignment (a power of two, at least sizeof(void*)).
void* CountedAlignedAlloc(size_t size, size_t alignment);
void* CountedRealloc(void* block, size_t size);
void CountedFree(void* block);
char* CountedStrdup(const char* text);

// Measures the bytes allocated and not yet released during its lifetime. Scopes do not nest.
class CountingScope {
public:
    CountingScope();
    ~CountingScope();
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;

    // Bytes allocated since the scope began minus bytes released since then.
    int64_t LiveBytes() const;
};

}  // namespace kxbench
