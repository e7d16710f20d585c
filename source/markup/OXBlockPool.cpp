#include "OXBlockPoolInternal.h"

#include <sys/mman.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "../platform/KxSystemInternal.h"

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

// Block sizes are multiples of kGrain, at least kSmallestBlock (a released block holds a list
// link and its size class). The rest of a chunk is carved in steps of 16 bytes, so a block whose
// size is a multiple of 16 is aligned to 16, any other to 8.
constexpr std::size_t kGrain = 8;
constexpr std::size_t kCarveAlignment = 16;
constexpr std::size_t kSmallestBlock = 16;
constexpr std::size_t kLargestBlock = 512;
constexpr std::size_t kClassCount = kLargestBlock / kGrain;
constexpr std::uint32_t kUnsizedClass = kClassCount;  // a released block of unknown size

constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kFirstChunk = kPageBytes;
constexpr std::size_t kHugeChunk = std::size_t(2) << 20;
constexpr std::size_t kCacheLimit = std::size_t(64) << 20;

struct Heap;

struct FreeBlock {
    FreeBlock* next;
    std::uint32_t sizeClass;  // read when a remote release is taken over
};
static_assert(sizeof(FreeBlock) <= kSmallestBlock, "a released block holds its link");

// Each chunk starts with this header; its blocks follow.
struct alignas(kCarveAlignment) Chunk {
    Heap* owner;  // the heap the chunk serves; null while cached or lent to an arena
    Chunk* next;
    std::size_t bytes;
    void* arena;  // the arena the chunk is lent to, or null
};

static_assert(sizeof(Chunk) == OXBlockPool::kLentChunkHeader, "a lent chunk's span follows it");

// ---- chunk directory: the chunk of any pool block, by its 4 KiB page, for any thread.

constexpr unsigned kPageShift = 12;
constexpr unsigned kLeafBits = 18;
constexpr unsigned kRootBits = 48 - kPageShift - kLeafBits;

struct DirectoryLeaf {
    std::atomic<Chunk*> chunks[std::size_t(1) << kLeafBits];
};

// Leaves are mapped on demand (zero pages: only the entries written take memory) and kept for
// the life of the process, so a reader never meets a released leaf.
std::atomic<DirectoryLeaf*> g_directory[std::size_t(1) << kRootBits];

std::uintptr_t PageOf(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) >> kPageShift;
}

Chunk* ChunkOf(const void* block) {
    const std::uintptr_t page = PageOf(block);
    if ((page >> (kRootBits + kLeafBits)) != 0) {
        return nullptr;
    }
    DirectoryLeaf* leaf = g_directory[page >> kLeafBits].load(std::memory_order_acquire);
    if (leaf == nullptr) {
        return nullptr;
    }
    const std::uintptr_t slot = page & ((std::uintptr_t(1) << kLeafBits) - 1);
    return leaf->chunks[slot].load(std::memory_order_relaxed);
}

// Called with the pool's lock held. entry is the chunk, or null to forget it.
bool SetDirectory(Chunk* chunk, Chunk* entry) {
    const std::uintptr_t first = PageOf(chunk);
    const std::uintptr_t end = first + chunk->bytes / kPageBytes;
    if ((end - 1) >> (kRootBits + kLeafBits) != 0) {
        return false;
    }
    for (std::uintptr_t page = first; page < end; ++page) {
        std::atomic<DirectoryLeaf*>& root = g_directory[page >> kLeafBits];
        DirectoryLeaf* leaf = root.load(std::memory_order_relaxed);
        if (leaf == nullptr) {
            void* mapped = ::mmap(nullptr, sizeof(DirectoryLeaf), PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) {
                return false;
            }
            leaf = new (mapped) DirectoryLeaf;
            root.store(leaf, std::memory_order_release);
        }
        leaf->chunks[page & ((std::uintptr_t(1) << kLeafBits) - 1)].store(
            entry, std::memory_order_relaxed);
    }
    return true;
}

// ---- the shared part: chunk cache and spare heaps, behind one lock taken only per chunk.

// Constant-initialised and trivially destructible: usable by static constructors and
// destructors of any translation unit, whatever their order.
// Cached chunks are kept by size: list k holds those of 2^k to 2^(k+1) - 1 pages, so that a chunk
// of a given size is found by looking at a few list heads, however many chunks are cached.
constexpr unsigned kCacheLists = 48 - kPageShift;

unsigned CacheListOf(std::size_t bytes) {
    return static_cast<unsigned>(63 - __builtin_clzll(bytes / kPageBytes));
}

struct Shared {
    std::atomic<bool> locked{false};
    Chunk* cache[kCacheLists] = {};
    std::size_t cacheBytes = 0;
    std::size_t cacheLimit = kCacheLimit;
    Heap* spareHeaps = nullptr;
};

Shared g_shared;

class PoolLock {
public:
    PoolLock() {
        while (g_shared.locked.exchange(true, std::memory_order_acquire)) {
            while (g_shared.locked.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    ~PoolLock() { g_shared.locked.store(false, std::memory_order_release); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

std::align_val_t AlignmentOf(std::size_t chunkBytes) {
    return std::align_val_t(chunkBytes >= kHugeChunk ? kHugeChunk : kPageBytes);
}

// With the lock held: a chunk of bytes bytes from the global allocator, known to the directory.
Chunk* NewChunk(std::size_t bytes) {
    void* memory = ::operator new(bytes, AlignmentOf(bytes), std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    if (bytes >= kHugeChunk) {
        KxAdviseHugePages(memory, bytes);
    }
    Chunk* chunk = new (memory) Chunk{nullptr, nullptr, bytes, nullptr};
    if (!SetDirectory(chunk, chunk)) {
        SetDirectory(chunk, nullptr);
        ::operator delete(memory, AlignmentOf(bytes));
        return nullptr;
    }
    return chunk;
}

// With the lock held.
void DeleteChunk(Chunk* chunk) {
    SetDirectory(chunk, nullptr);
    const std::size_t bytes = chunk->bytes;
    chunk->~Chunk();
    ::operator delete(static_cast<void*>(chunk), AlignmentOf(bytes));
}

// With the lock held: keeps chunk for the next trees, or frees it when the cache is full.
void CacheChunk(Chunk* chunk) {
    if (g_shared.cacheBytes + chunk->bytes > g_shared.cacheLimit) {
        DeleteChunk(chunk);
        return;
    }
    chunk->owner = nullptr;
    Chunk*& list = g_shared.cache[CacheListOf(chunk->bytes)];
    chunk->next = list;
    list = chunk;
    g_shared.cacheBytes += chunk->bytes;
}

// With the lock held: takes the chunk at the head of cache list index.
Chunk* TakeCached(unsigned index) {
    Chunk* chunk = g_shared.cache[index];
    g_shared.cache[index] = chunk->next;
    g_shared.cacheBytes -= chunk->bytes;
    return chunk;
}

// With the lock held: a cached chunk of at least bytes bytes (a multiple of the page), the
// smallest list first; null when none is at hand. Only the head of the list of bytes' own size
// is looked at, so a fitting chunk behind it may be missed.
Chunk* TakeCachedOfAtLeast(std::size_t bytes) {
    const unsigned own = CacheListOf(bytes);
    if (g_shared.cache[own] != nullptr && g_shared.cache[own]->bytes >= bytes) {
        return TakeCached(own);
    }
    for (unsigned index = own + 1; index < kCacheLists; ++index) {
        if (g_shared.cache[index] != nullptr) {
            return TakeCached(index);
        }
    }
    return nullptr;
}

// With the lock held: a cached chunk, of at least bytes bytes when there is one, or a new one of
// bytes bytes.
Chunk* TakeChunk(std::size_t bytes) {
    if (Chunk* chunk = TakeCachedOfAtLeast(bytes)) {
        return chunk;
    }
    for (unsigned index = CacheListOf(bytes) + 1; index-- > 0;) {
        if (g_shared.cache[index] != nullptr) {
            return TakeCached(index);
        }
    }
    return NewChunk(bytes);
}

// ---- heaps

struct Heap {
    FreeBlock* freeLists[kClassCount];
    char* bump;  // the unused rest of the newest chunk
    char* bumpEnd;
    Chunk* chunks;
    std::size_t chunkBytes;  // all chunks together
    std::size_t liveBlocks;  // handed out and not yet taken back
    std::atomic<FreeBlock*> remoteReleases;
    std::atomic<bool> orphaned;  // its thread has exited; guarded by the pool's lock
    Heap* nextSpare;
};

void ResetHeap(Heap* heap) {
    std::memset(heap->freeLists, 0, sizeof(heap->freeLists));
    heap->bump = heap->bumpEnd = nullptr;
    heap->chunks = nullptr;
    heap->chunkBytes = 0;
    heap->liveBlocks = 0;
    heap->nextSpare = nullptr;
}

// The calling thread's heap; constant-initialised so that reading it costs no guard.
thread_local Heap* t_heap __attribute__((tls_model("initial-exec"))) = nullptr;
// Set once the thread's heap was given up at its exit: later blocks of the thread (released
// by other thread-local destructors) come from the global allocator.
thread_local bool t_heapGivenUp __attribute__((tls_model("initial-exec"))) = false;

std::size_t ClassOf(std::size_t bytes) {
    return bytes < kSmallestBlock ? (kSmallestBlock - 1) / kGrain : (bytes - 1) / kGrain;
}

std::size_t ClassBytes(std::size_t sizeClass) {
    return (sizeClass + 1) * kGrain;
}

// With the lock held, or by the owner: the chunks go to the cache and the heap starts afresh.
void GiveBackChunks(Heap* heap) {
    Chunk* chunk = heap->chunks;
    while (chunk != nullptr) {
        Chunk* next = chunk->next;
        CacheChunk(chunk);
        chunk = next;
    }
    ResetHeap(heap);
}

// Takes over the blocks released into heap by other threads (by the owner, or under the lock
// for a heap whose thread has exited).
void TakeRemoteReleases(Heap* heap) {
    // A plain load first: the exchange, a locked instruction, only when there is something.
    if (heap->remoteReleases.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    FreeBlock* block = heap->remoteReleases.exchange(nullptr, std::memory_order_acquire);
    while (block != nullptr) {
        FreeBlock* next = block->next;
        if (block->sizeClass != kUnsizedClass) {
            block->next = heap->freeLists[block->sizeClass];
            heap->freeLists[block->sizeClass] = block;
        }
        --heap->liveBlocks;
        block = next;
    }
}

// With the lock held, for a heap whose thread has exited: once its last block is back, its
// chunks go to the cache and the heap waits for a new thread.
void CollectOrphan(Heap* heap) {
    TakeRemoteReleases(heap);
    if (heap->liveBlocks != 0) {
        return;
    }
    GiveBackChunks(heap);
    heap->orphaned.store(false, std::memory_order_relaxed);
    heap->nextSpare = g_shared.spareHeaps;
    g_shared.spareHeaps = heap;
}

// Gives up the thread's heap when the thread exits.
struct HeapOwner {
    Heap* heap = nullptr;

    ~HeapOwner() {
        t_heap = nullptr;
        t_heapGivenUp = true;
        if (heap == nullptr) {
            return;
        }
        PoolLock lock;
        // A release that pushed before seeing the flag is taken over here; one that pushes
        // after it takes the lock and collects the heap itself.
        heap->orphaned.store(true, std::memory_order_seq_cst);
        CollectOrphan(heap);
    }
};

thread_local HeapOwner t_heapOwner;

// The calling thread's heap, made on its first allocation; null after the thread gave it up or
// when no heap can be had.
__attribute__((noinline)) Heap* ThreadHeap() {
    if (t_heap != nullptr || t_heapGivenUp) {
        return t_heap;
    }
    Heap* heap;
    {
        PoolLock lock;
        heap = g_shared.spareHeaps;
        if (heap != nullptr) {
            g_shared.spareHeaps = heap->nextSpare;
        }
    }
    if (heap == nullptr) {
        void* memory = ::operator new(sizeof(Heap), std::nothrow);
        if (memory == nullptr) {
            return nullptr;
        }
        heap = new (memory) Heap{};
    }
    ResetHeap(heap);
    t_heapOwner.heap = heap;  // the first use registers the thread-exit destructor
    t_heap = heap;
    return heap;
}

// Gives heap a new chunk to carve, an eighth of what it holds; false when none can be had.
bool AddChunk(Heap* heap) {
    std::size_t bytes = (heap->chunkBytes / 8 + kPageBytes - 1) / kPageBytes * kPageBytes;
    bytes = bytes < kFirstChunk ? kFirstChunk : bytes > kHugeChunk ? kHugeChunk : bytes;
    static_assert(sizeof(Chunk) + 2 * kLargestBlock <= kFirstChunk, "a chunk holds any carve");
    Chunk* chunk;
    {
        PoolLock lock;
        chunk = TakeChunk(bytes);
    }
    if (chunk == nullptr) {
        return false;
    }
    chunk->owner = heap;
    chunk->next = heap->chunks;
    heap->chunks = chunk;
    heap->chunkBytes += chunk->bytes;
    heap->bump = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    heap->bumpEnd = reinterpret_cast<char*>(chunk) + chunk->bytes;
    return true;
}

// A block of the class carved from the rest of the newest chunk. A size that is not a multiple
// of 16 is carved in pairs, the second going to the free list, so carving stays 16-aligned.
// Null when the rest is too short and no new chunk can be had, or, with grow false, when the
// rest is too short.
inline FreeBlock* CarveBlock(Heap* heap, std::size_t sizeClass, bool grow) {
    const std::size_t blockBytes = ClassBytes(sizeClass);
    const bool pair = blockBytes % kCarveAlignment != 0;
    const std::size_t carveBytes = pair ? 2 * blockBytes : blockBytes;
    if (static_cast<std::size_t>(heap->bumpEnd - heap->bump) < carveBytes &&
        (!grow || !AddChunk(heap))) {
        return nullptr;
    }
    FreeBlock* block = reinterpret_cast<FreeBlock*>(heap->bump);
    heap->bump += carveBytes;
    if (pair) {
        FreeBlock* second =
            reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(block) + blockBytes);
        second->next = heap->freeLists[sizeClass];
        heap->freeLists[sizeClass] = second;
    }
    return block;
}

// The free list of the class ran dry. Kept out of line, as are the other rare paths, so that
// the common allocation and release stay a few instructions without a stack frame.
__attribute__((noinline)) void* TakeBlockSlow(Heap* heap, std::size_t sizeClass) {
    TakeRemoteReleases(heap);
    FreeBlock* block = heap->freeLists[sizeClass];
    if (block != nullptr) {
        heap->freeLists[sizeClass] = block->next;
    } else {
        block = CarveBlock(heap, sizeClass, true);
        if (block == nullptr) {
            return nullptr;
        }
    }
    ++heap->liveBlocks;
    return block;
}

// A block of bytes bytes for a thread without a heap.
__attribute__((noinline)) void* TakeBlockWithoutHeap(std::size_t bytes) {
    Heap* heap = ThreadHeap();
    if (heap == nullptr) {
        return ::operator new(bytes, std::nothrow);
    }
    return TakeBlockSlow(heap, ClassOf(bytes));
}

inline void* TakeBlock(std::size_t bytes) {
    Heap* heap = t_heap;
    if (heap == nullptr) {
        return TakeBlockWithoutHeap(bytes);
    }
    const std::size_t sizeClass = ClassOf(bytes);
    FreeBlock* block = heap->freeLists[sizeClass];
    if (block != nullptr) {
        heap->freeLists[sizeClass] = block->next;
    } else if (heap->remoteReleases.load(std::memory_order_relaxed) != nullptr ||
               (block = CarveBlock(heap, sizeClass, false)) == nullptr) {
        // Blocks released by other threads are used before the chunk is carved further.
        return TakeBlockSlow(heap, sizeClass);
    }
    ++heap->liveBlocks;
    return block;
}

// The owner's heap lost its last block.
__attribute__((noinline)) void HeapEmptied(Heap* heap) {
    PoolLock lock;
    GiveBackChunks(heap);
}

// A block of another thread's heap goes onto that heap's list of remote releases.
__attribute__((noinline)) void ReleaseRemote(Heap* heap, void* block, std::uint32_t sizeClass) {
    FreeBlock* released = new (block) FreeBlock{nullptr, sizeClass};
    FreeBlock* head = heap->remoteReleases.load(std::memory_order_relaxed);
    do {
        released->next = head;
    } while (!heap->remoteReleases.compare_exchange_weak(head, released, std::memory_order_seq_cst,
                                                         std::memory_order_relaxed));
    if (heap->orphaned.load(std::memory_order_seq_cst)) {
        PoolLock lock;
        // The heap may have been collected and recycled meanwhile; then the block was taken.
        if (heap->orphaned.load(std::memory_order_relaxed)) {
            CollectOrphan(heap);
        }
    }
}

// A block taken from the global allocator after its thread's heap was given up.
__attribute__((noinline)) void ReleaseForeign(void* block) {
    ::operator delete(block);
}

// Gives back a pool block; a block of sizeClass kUnsizedClass joins no free list.
inline void ReleaseBlock(void* block, std::uint32_t sizeClass) {
    Chunk* chunk = ChunkOf(block);
    if (chunk == nullptr) {
        ReleaseForeign(block);
        return;
    }
    assert(chunk->arena == nullptr && "an arena's block goes back to its arena");
    Heap* heap = chunk->owner;
    if (heap != t_heap) {
        ReleaseRemote(heap, block, sizeClass);
        return;
    }
    if (sizeClass != kUnsizedClass) {
        FreeBlock* released = static_cast<FreeBlock*>(block);
        released->next = heap->freeLists[sizeClass];
        heap->freeLists[sizeClass] = released;
    }
    if (--heap->liveBlocks == 0) {
        HeapEmptied(heap);
    }
}

// Frees the cached chunks when the library is unloaded or the program ends; chunks emptied
// after that go straight back to the global allocator.
struct CacheReleaser {
    ~CacheReleaser() {
        PoolLock lock;
        g_shared.cacheLimit = 0;
        for (Chunk*& list : g_shared.cache) {
            while (list != nullptr) {
                Chunk* chunk = list;
                list = chunk->next;
                DeleteChunk(chunk);
            }
        }
        g_shared.cacheBytes = 0;
    }
};

CacheReleaser g_cacheReleaser;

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
    ReleaseBlock(block, static_cast<std::uint32_t>(ClassOf(bytes)));
}

void ReleaseUnsized(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    if (kPoolBypassed) {
        ::operator delete(block);
        return;
    }
    ReleaseBlock(block, kUnsizedClass);
}

// The part of a lent chunk after its header.
ChunkSpan SpanOf(const Chunk* chunk) noexcept {
    char* const start = reinterpret_cast<char*>(const_cast<Chunk*>(chunk));
    return {start + sizeof(Chunk), start + chunk->bytes};
}

bool LendChunk(std::size_t bytes, void* arena, ChunkSpan& span) noexcept {
    bytes = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    Chunk* chunk = nullptr;
    {
        PoolLock lock;
        // Under AddressSanitizer no chunk is cached, so that a use of a node after its arena was
        // given back is caught.
        chunk = TakeCachedOfAtLeast(bytes);
        if (chunk == nullptr) {
            chunk = NewChunk(bytes);
        }
    }
    if (chunk == nullptr) {
        return false;
    }
    chunk->owner = nullptr;
    chunk->next = nullptr;
    chunk->arena = arena;
    span = SpanOf(chunk);
    return true;
}

void TakeBackChunk(char* begin) noexcept {
    Chunk* chunk = reinterpret_cast<Chunk*>(begin - sizeof(Chunk));
    chunk->arena = nullptr;
    PoolLock lock;
    if (kPoolBypassed) {
        DeleteChunk(chunk);
    } else {
        CacheChunk(chunk);
    }
}

void* ArenaOf(const void* block, ChunkSpan& span) noexcept {
    const Chunk* chunk = ChunkOf(block);
    if (chunk == nullptr || chunk->arena == nullptr) {
        return nullptr;
    }
    span = SpanOf(chunk);
    return chunk->arena;
}

}  // namespace OXBlockPool
