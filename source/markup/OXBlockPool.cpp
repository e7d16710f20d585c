#include "OXBlockPoolInternal.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

// Under AddressSanitizer every block comes from the global allocator: LeakSanitizer then sees a
// leaked node, a use after free is caught, and allocation-failure tests reach every node.
#if defined(__SANITIZE_ADDRESS__)
#define OX_POOL_BYPASSED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OX_POOL_BYPASSED 1
#endif
#endif

#if defined(OX_POOL_BYPASSED)
constexpr bool kPoolBypassed = true;
#else
constexpr bool kPoolBypassed = false;
#endif

namespace {

constexpr std::size_t kGrain = 16;  // block sizes are multiples of this, and so is alignment
constexpr std::size_t kLargestBlock = 512;
constexpr std::size_t kClassCount = kLargestBlock / kGrain;
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = std::size_t(1) << 20;

struct FreeBlock {
    FreeBlock* next;
};

// Each chunk starts with this header; its blocks follow.
struct alignas(kGrain) Chunk {
    Chunk* next;
    std::size_t bytes;
};

// Constant-initialised and trivially destructible: usable by static constructors and
// destructors of any translation unit, whatever their order.
struct Pool {
    std::atomic<bool> locked{false};
    FreeBlock* freeLists[kClassCount] = {};
    Chunk* chunks = nullptr;
    char* bump = nullptr;  // the unused rest of the newest chunk
    char* bumpEnd = nullptr;
    std::size_t chunkBytes = 0;  // all chunks together
    std::size_t liveBlocks = 0;
};

Pool g_pool;

class PoolLock {
public:
    PoolLock() {
        while (g_pool.locked.exchange(true, std::memory_order_acquire)) {
            while (g_pool.locked.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    ~PoolLock() { g_pool.locked.store(false, std::memory_order_release); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

std::size_t ClassOf(std::size_t bytes) {
    return bytes == 0 ? 0 : (bytes - 1) / kGrain;
}

// Adds a chunk; false when it cannot be had. Chunks grow with the pool (half of what it holds), so
// a small tree takes little memory and a large one few chunks.
bool AddChunk() {
    std::size_t bytes = g_pool.chunkBytes / 2;
    bytes = bytes < kFirstChunk ? kFirstChunk : bytes > kLargestChunk ? kLargestChunk : bytes;
    void* memory = ::operator new(bytes, std::nothrow);
    if (memory == nullptr) {
        return false;
    }
    static_assert(sizeof(Chunk) + kLargestBlock <= kFirstChunk, "a chunk holds any block");
    Chunk* chunk = new (memory) Chunk{g_pool.chunks, bytes};
    g_pool.chunks = chunk;
    g_pool.chunkBytes += bytes;
    g_pool.bump = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    g_pool.bumpEnd = reinterpret_cast<char*>(chunk) + bytes;
    return true;
}

// Called with the lock held when the last block came back.
void ReleaseChunks() {
    Chunk* chunk = g_pool.chunks;
    while (chunk != nullptr) {
        Chunk* next = chunk->next;
        ::operator delete(chunk);
        chunk = next;
    }
    for (FreeBlock*& list : g_pool.freeLists) {
        list = nullptr;
    }
    g_pool.chunks = nullptr;
    g_pool.bump = g_pool.bumpEnd = nullptr;
    g_pool.chunkBytes = 0;
}

void* TakeBlock(std::size_t bytes) {
    const std::size_t sizeClass = ClassOf(bytes);
    const std::size_t blockBytes = (sizeClass + 1) * kGrain;
    PoolLock lock;
    FreeBlock* block = g_pool.freeLists[sizeClass];
    if (block != nullptr) {
        g_pool.freeLists[sizeClass] = block->next;
    } else {
        if (static_cast<std::size_t>(g_pool.bumpEnd - g_pool.bump) < blockBytes && !AddChunk()) {
            return nullptr;
        }
        block = reinterpret_cast<FreeBlock*>(g_pool.bump);
        g_pool.bump += blockBytes;
    }
    ++g_pool.liveBlocks;
    return block;
}

}  // namespace

namespace OXBlockPool {

void* TryAllocate(std::size_t bytes) noexcept {
    if (kPoolBypassed || bytes > kLargestBlock) {
        return ::operator new(bytes, std::nothrow);
    }
    return TakeBlock(bytes);
}

void* Allocate(std::size_t bytes) {
    void* block = TryAllocate(bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void Release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (kPoolBypassed || bytes > kLargestBlock) {
        ::operator delete(block);
        return;
    }
    const std::size_t sizeClass = ClassOf(bytes);
    PoolLock lock;
    FreeBlock* freed = static_cast<FreeBlock*>(block);
    freed->next = g_pool.freeLists[sizeClass];
    g_pool.freeLists[sizeClass] = freed;
    if (--g_pool.liveBlocks == 0) {
        ReleaseChunks();
    }
}

void ReleaseUnsized(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    {
        PoolLock lock;
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
        for (Chunk* chunk = g_pool.chunks; chunk != nullptr; chunk = chunk->next) {
            const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(chunk);
            if (address >= begin && address - begin < chunk->bytes) {
                // Its size is unknown, so it joins no free list; its memory comes back with the
                // chunks once the pool is empty.
                if (--g_pool.liveBlocks == 0) {
                    ReleaseChunks();
                }
                return;
            }
        }
    }
    ::operator delete(block);
}

}  // namespace OXBlockPool
