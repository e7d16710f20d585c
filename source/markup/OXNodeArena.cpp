#include "OXNodeArenaInternal.h"

#include <atomic>
#include <cassert>
#include <new>

#include "OXBlockPoolInternal.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, bytes) static_cast<void>(0)
#define ASAN_UNPOISON_MEMORY_REGION(address, bytes) static_cast<void>(0)
#endif

namespace {

constexpr std::size_t kAlignment = 8;
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kFirstChunk = kPageBytes;
constexpr std::size_t kLargestChunk = std::size_t(2) << 20;
// The start of each chunk's span links to the span of the chunk lent before it.
struct ChunkLink {
    char* older;
    char* end;
};
constexpr std::size_t kLinkBytes = 16;
static_assert(sizeof(ChunkLink) <= kLinkBytes, "the link keeps the carving aligned");
// Lists grow by doubling from two entries: blocks of 16 bytes to 32 KiB are kept for reuse.
constexpr unsigned kListClasses = 12;
constexpr std::size_t kSmallestList = 16;
// Stands for the owner's claim on a generation: the count of held blocks reaches 0 only once
// the owner has given it up.
constexpr std::int64_t kOwnerClaim = std::int64_t(1) << 62;

thread_local COXNodeArena* t_current = nullptr;

std::size_t RoundUp(std::size_t bytes, std::size_t step) {
    return (bytes + step - 1) / step * step;
}

// The free-list class of a list block, or kListClasses when it is of no class.
unsigned ListClass(std::size_t bytes) {
    unsigned sizeClass = 0;
    for (std::size_t size = kSmallestList; sizeClass < kListClasses; size *= 2, ++sizeClass) {
        if (size == bytes) {
            break;
        }
    }
    return sizeClass;
}

struct FreeList {
    FreeList* next;
};

}  // namespace

struct COXNodeArena::Generation {
    // kOwnerClaim, plus the blocks handed out by the owner when the owner gives it up, minus the
    // blocks released: a block may be released on any thread.
    std::atomic<std::int64_t> held{kOwnerClaim};
    // Blocks handed out and not taken back for reuse; only the owner counts them.
    std::int64_t handedOut = 0;
    char* bump = nullptr;  // the unused rest of the newest chunk
    char* end = nullptr;
    char* chunks = nullptr;  // the span of the newest chunk, which links to the older ones
    std::size_t heldBytes = 0;
    FreeList* lists[kListClasses] = {};
};

namespace {

using Generation = COXNodeArena::Generation;

// Gives every chunk back to the pool and forgets them.
void GiveBackChunks(Generation& generation) {
    char* span = generation.chunks;
    while (span != nullptr) {
        const ChunkLink link = *reinterpret_cast<const ChunkLink*>(span);
        ASAN_UNPOISON_MEMORY_REGION(span, static_cast<std::size_t>(link.end - span));
        OXBlockPool::TakeBackChunk(span);
        span = link.older;
    }
    generation.chunks = nullptr;
    generation.bump = generation.end = nullptr;
    generation.heldBytes = 0;
    for (FreeList*& list : generation.lists) {
        list = nullptr;
    }
}

// Counts count blocks of generation back; the last one gives its memory back.
void CountBack(Generation* generation, std::int64_t count) {
    if (generation->held.fetch_sub(count, std::memory_order_acq_rel) == count) {
        GiveBackChunks(*generation);
        delete generation;
    }
}

// Gives generation a new chunk with room for bytes more; false when none can be had.
bool Grow(Generation& generation, std::size_t bytes) {
    std::size_t chunkBytes = RoundUp(generation.heldBytes / 8, kPageBytes);
    chunkBytes = chunkBytes < kFirstChunk     ? kFirstChunk
                 : chunkBytes > kLargestChunk ? kLargestChunk
                                              : chunkBytes;
    const std::size_t needed = OXBlockPool::kLentChunkHeader + kLinkBytes + bytes;
    OXBlockPool::ChunkSpan span;
    if (!OXBlockPool::LendChunk(needed > chunkBytes ? needed : chunkBytes, &generation, span)) {
        return false;
    }
    new (span.begin) ChunkLink{generation.chunks, span.end};
    generation.chunks = span.begin;
    generation.heldBytes += static_cast<std::size_t>(span.end - span.begin);
    generation.bump = span.begin + kLinkBytes;
    generation.end = span.end;
    return true;
}

}  // namespace

COXNodeArena::~COXNodeArena() {
    if (m_Generation != nullptr) {
        CountBack(m_Generation, kOwnerClaim - m_Generation->handedOut);
    }
}

void COXNodeArena::Recycle() noexcept {
    Generation* generation = m_Generation;
    if (generation == nullptr || generation->chunks == nullptr) {
        return;
    }
    const std::int64_t claim = kOwnerClaim - generation->handedOut;
    if (generation->held.fetch_sub(claim, std::memory_order_acq_rel) != claim) {
        m_Generation = nullptr;  // the blocks still held keep it
        return;
    }
    // No block is held: nothing can reach the generation but its owner.
    GiveBackChunks(*generation);
    generation->handedOut = 0;
    generation->held.store(kOwnerClaim, std::memory_order_relaxed);
}

COXNodeArena::Scope::Scope(COXNodeArena& arena) noexcept : m_Previous(t_current) {
    t_current = &arena;
}

COXNodeArena::Scope::~Scope() {
    t_current = m_Previous;
}

COXNodeArena* COXNodeArena::Current() noexcept {
    return t_current;
}

void* COXNodeArena::Allocate(std::size_t bytes) noexcept {
    if (m_Generation == nullptr) {
        m_Generation = new (std::nothrow) Generation;
        if (m_Generation == nullptr) {
            return nullptr;
        }
    }
    Generation& generation = *m_Generation;
    bytes = RoundUp(bytes, kAlignment);
    if (static_cast<std::size_t>(generation.end - generation.bump) < bytes &&
        !Grow(generation, bytes)) {
        return nullptr;
    }
    void* block = generation.bump;
    generation.bump += bytes;
    ++generation.handedOut;
    return block;
}

void* COXNodeArena::AllocateList(std::size_t bytes) noexcept {
    const unsigned sizeClass = ListClass(bytes);
    if (m_Generation != nullptr && sizeClass < kListClasses) {
        FreeList*& list = m_Generation->lists[sizeClass];
        if (list != nullptr) {
            FreeList* block = list;
            ASAN_UNPOISON_MEMORY_REGION(block, bytes);
            list = block->next;
            ++m_Generation->handedOut;
            return block;
        }
    }
    return Allocate(bytes);
}

bool COXNodeArena::Release(void* block, std::size_t bytes) noexcept {
    OXBlockPool::ChunkSpan span;
    auto* generation = static_cast<Generation*>(OXBlockPool::ArenaOf(block, span));
    if (generation == nullptr) {
        return false;
    }
    ASAN_POISON_MEMORY_REGION(block, bytes);
    CountBack(generation, 1);
    return true;
}

bool COXNodeArena::ReleaseList(void* block, std::size_t bytes) noexcept {
    OXBlockPool::ChunkSpan span;
    auto* generation = static_cast<Generation*>(OXBlockPool::ArenaOf(block, span));
    if (generation == nullptr) {
        return false;
    }
    const unsigned sizeClass = ListClass(bytes);
    // Only the parse that owns the generation takes from its lists, on its own thread.
    if (t_current != nullptr && t_current->m_Generation == generation && sizeClass < kListClasses) {
        FreeList*& list = generation->lists[sizeClass];
        list = new (block) FreeList{list};
        ASAN_POISON_MEMORY_REGION(block, bytes);
        --generation->handedOut;
        return true;
    }
    ASAN_POISON_MEMORY_REGION(block, bytes);
    CountBack(generation, 1);
    return true;
}

bool COXNodeArena::Batch::Release(void* block, std::size_t bytes) noexcept {
    const char* address = static_cast<const char*>(block);
    if (address < m_Begin || address >= m_End) {
        OXBlockPool::ChunkSpan span;
        auto* generation = static_cast<Generation*>(OXBlockPool::ArenaOf(block, span));
        if (generation == nullptr) {
            return false;
        }
        if (generation != m_Generation) {
            Flush();
            m_Generation = generation;
        }
        m_Begin = span.begin;
        m_End = span.end;
    }
    ASAN_POISON_MEMORY_REGION(block, bytes);
    ++m_Count;
    return true;
}

void COXNodeArena::Batch::Flush() noexcept {
    if (m_Count != 0) {
        CountBack(m_Generation, m_Count);
    }
    m_Count = 0;
}
