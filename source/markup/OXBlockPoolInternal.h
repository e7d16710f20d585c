// The small-block pool behind the markup nodes and their texts. A document tree is made of
// millions of blocks of a few dozen bytes each; taking them from large chunks and keeping the
// freed ones on free lists by size makes building and destroying a tree cost a few
// instructions per block instead of a general allocation. Blocks larger than the pool's
// largest size go to the global allocator. All functions are thread-safe.
//
// The chunks are given back to the global allocator as soon as no block of the pool is in use,
// so the pool holds at most the peak of the blocks that were alive together, and nothing once
// every tree and text is gone.
#pragma once

#include <cstddef>

namespace OXBlockPool {

// A block of at least bytes bytes, aligned for any node; throws std::bad_alloc.
void* Allocate(std::size_t bytes);
// As Allocate, null when the memory is exhausted.
void* TryAllocate(std::size_t bytes) noexcept;
// Gives back a block that Allocate or TryAllocate returned for the same number of bytes.
void Release(void* block, std::size_t bytes) noexcept;
// Gives back a block of unknown size that Allocate or TryAllocate returned. Slow: for the rare
// paths that do not know the size (a constructor that threw after a nothrow new).
void ReleaseUnsized(void* block) noexcept;

}  // namespace OXBlockPool
