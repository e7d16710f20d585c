// The small-block pool behind the markup nodes and their texts. A document tree is made of
// millions of blocks of a few dozen bytes each; taking them from large chunks and keeping the
// freed ones on free lists by size makes building and destroying a tree cost a few
// instructions per block instead of a general allocation. Blocks larger than the pool's
// largest size go to the global allocator. All functions are thread-safe.
//
// Threads: each thread allocates from a heap of its own (its chunks, free lists and the unused
// rest of its newest chunk), without any lock. A block released on the thread that allocated it
// goes back to that heap's free list; one released on another thread is pushed onto the owning
// heap's list of remote releases (one atomic exchange), which the owner takes over the next time
// one of its free lists runs dry. A thread that exits with blocks still alive leaves its heap
// behind; releases into such a heap are then taken over at once, under the pool's lock, and the
// heap is recycled for a new thread once its last block is back. Memory released from another
// thread into the heap of a live thread stays with that heap until that thread allocates again
// or exits.
//
// Chunks: a heap's first chunk is 4 KiB and each new one an eighth of what the heap holds, so a
// small tree takes little memory and the unused rest of the newest chunk stays small; from 2 MiB
// on, chunks are 2 MiB, 2 MiB-aligned and marked for transparent huge pages, so a large tree costs
// few page faults. When the last block of a heap comes back, its chunks go to a cache shared by all
// threads, which the next tree takes them from without faulting its memory in again. The cache
// holds at most 64 MiB of chunks (never more than what the trees held at their peak, since it only
// keeps chunks they used); chunks beyond it go back to the global allocator at once, so an
// application does not hold much memory once its documents are gone. The cache is emptied when the
// library is unloaded.
//
// Arenas: a chunk may also be lent whole to an arena (the node arena of a parser), which carves it
// itself and gives it back whole; lent chunks come from the same cache, so a parse that follows
// another reuses its memory without faulting it in again.
#pragma once

#include <cstddef>

namespace OXBlockPool {

// A block of at least bytes bytes, aligned to 16 when bytes is a multiple of 16 and to 8
// otherwise (as any object of that size needs); throws std::bad_alloc.
void* Allocate(std::size_t bytes);
// As Allocate, null when the memory is exhausted.
void* TryAllocate(std::size_t bytes) noexcept;
// Gives back a block that Allocate or TryAllocate returned for the same number of bytes.
void Release(void* block, std::size_t bytes) noexcept;
// Gives back a block of unknown size that Allocate or TryAllocate returned. Its memory is reused
// only once its heap is empty: for the rare paths that do not know the size (a constructor that
// threw after a nothrow new).
void ReleaseUnsized(void* block) noexcept;

// The usable part of a chunk lent to an arena.
struct ChunkSpan {
    char* begin;
    char* end;
};
// Bytes at the start of a lent chunk that its span does not include.
constexpr std::size_t kLentChunkHeader = 32;
// Lends a chunk of at least bytes bytes, its header included, to arena, which is recorded with
// it; its span is aligned to 16. false when the memory is exhausted.
bool LendChunk(std::size_t bytes, void* arena, ChunkSpan& span) noexcept;
// Takes back the chunk whose span starts at begin; its memory goes to the cache.
void TakeBackChunk(char* begin) noexcept;
// The arena whose lent chunk holds block, with that chunk's span; null when block lies in no
// lent chunk (a pool block, or one of the global allocator). Any thread may ask.
void* ArenaOf(const void* block, ChunkSpan& span) noexcept;

}  // namespace OXBlockPool
