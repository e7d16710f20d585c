// The blocks every parser allocates once (its state, its entity table's index, the record of its
// tree's memory): the process
// keeps the last one given back of each kind for the next parser, so that a program that makes,
// uses and destroys parsers one after the other takes nothing from the global allocator for
// them. What is kept is freed when the library is unloaded or the program ends; under
// AddressSanitizer nothing is kept, so that a use after destruction is caught. Thread-safe.
#pragma once

#include <cstddef>

namespace OXSpareBlock {

enum Kind { kParserState, kTableIndex, kArenaGeneration, kKinds };

// A block of bytes bytes (always the same number for a kind) aligned for any object: the kept
// block of that kind, or a new one; null when the memory is exhausted.
void* Take(Kind kind, std::size_t bytes) noexcept;
// Keeps block, which Take returned for kind, for the next Take of that kind, or frees it when
// one is kept already.
void Give(Kind kind, void* block) noexcept;

}  // namespace OXSpareBlock
