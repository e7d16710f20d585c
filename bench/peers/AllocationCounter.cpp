// Allocation counting through malloc_usable_size, so that a release needs no size and the figure
// is what the allocator really handed out.
#include "AllocationCounter.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace kxbench {
namespace {

// The program is single-threaded, so plain variables suffice.
bool g_counting = false;
// Signed, because the figure can fall below zero: a block allocated before counting began and
// released during it is subtracted without ever having been added.
int64_t g_liveBytes = 0;

// Null is ignored, so a failed allocation can be passed in unchecked.
void CountAllocated(void* block) {
    if (g_counting && block != nullptr) {
        g_liveBytes += static_cast<int64_t>(malloc_usable_size(block));
    }
}

// Must run while the block is still allocated, since malloc_usable_size reads the allocator's
// record of it.
void CountReleased(void* block) {
    if (g_counting && block != nullptr) {
        g_liveBytes -= static_cast<int64_t>(malloc_usable_size(block));
    }
}

void* AllocateOrThrow(size_t size) {
    // A request for zero bytes becomes one byte, because malloc(0) may return null. Null here
    // therefore means failure, and operator new may not return it.
    void* block = CountedMalloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void* CountedMalloc(size_t size) {
    void* block = std::malloc(size);
    CountAllocated(block);
    return block;
}

void* CountedAlignedAlloc(size_t size, size_t alignment) {
    void* block = nullptr;
    // posix_memalign reports failure through its return value, and the block goes out through the
    // pointer argument.
    if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) {
        return nullptr;
    }
    CountAllocated(block);
    return block;
}

void* CountedRealloc(void* block, size_t size) {
    // The old size has to be subtracted before realloc, which may free the block. Growing a block
    // from 24 usable bytes to 40 counts -24 and then +40, a net +16; if the call fails, the 24 are
    // added back.
    CountReleased(block);
    void* moved = std::realloc(block, size);
    // A failed realloc keeps the old block.
    CountAllocated(moved != nullptr || size == 0 ? moved : block);
    return moved;
}

void CountedFree(void* block) {
    // Counting comes first, as the size cannot be asked for once the block is freed.
    CountReleased(block);
    std::free(block);
}

char* CountedStrdup(const char* text) {
    // The terminator is included, so "abc" takes 4 bytes.
    size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(CountedMalloc(length));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
    }
    return copy;
}

// The object holds no state of its own: the total and the switch are shared by the whole program.
// A second scope inside the first would reset the total to zero and, on ending, switch counting
// off for both.
CountingScope::CountingScope() {
    g_liveBytes = 0;
    g_counting = true;
}

CountingScope::~CountingScope() {
    g_counting = false;
}

int64_t CountingScope::LiveBytes() const {
    return g_liveBytes;
}

}  // namespace kxbench

// Global replacements: every C++ allocation of the program and of the shared libraries it
// loads (kxbase, tinyxml2, RapidXML's pool) comes here.
void* operator new(size_t size) {
    return kxbench::AllocateOrThrow(size);
}
void* operator new[](size_t size) {
    return kxbench::AllocateOrThrow(size);
}
// The nothrow forms hand null back to the caller instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return kxbench::CountedMalloc(size == 0 ? 1 : size);
}
// The compiler selects this form for types aligned more strictly than plain new guarantees.
void* operator new(size_t size, std::align_val_t alignment) {
    void* block = kxbench::CountedAlignedAlloc(size, static_cast<size_t>(alignment));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return kxbench::CountedAlignedAlloc(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return kxbench::CountedMalloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
    kxbench::CountedFree(block);
}
void operator delete[](void* block) noexcept {
    kxbench::CountedFree(block);
}
// The size passed by the compiler is not needed, since the allocator is asked for the usable size.
void operator delete(void* block, size_t) noexcept {
    kxbench::CountedFree(block);
}
void operator delete[](void* block, size_t) noexcept {
    kxbench::CountedFree(block);
}
// Memory from posix_memalign is released with free, so aligned blocks take the same path as the
// others.
void operator delete(void* block, std::align_val_t) noexcept {
    kxbench::CountedFree(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    kxbench::CountedFree(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    kxbench::CountedFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    kxbench::CountedFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    kxbench::CountedFree(block);
}
