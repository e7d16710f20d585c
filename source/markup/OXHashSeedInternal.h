// COXHashSeed: the entries every table of a kind starts with (the standard entities of each
// parser's entity table), laid out once per process, so that a new table receives them with one
// copy instead of an insertion, a name copy and a lookup each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OXHashTable.h"

namespace OXHashLayout {

// A table of up to this many buckets keeps them in its index's own block, and the entries of
// its first short names in a room of kEntryRoomBytes there.
constexpr unsigned int kInlineBuckets = 67;
constexpr std::size_t kEntryRoomBytes = 256;
constexpr unsigned int kUsedWords = (kInlineBuckets + 63) / 64;

}  // namespace OXHashLayout

class COXHashSeed {
public:
    // The entries fill gives a new default table (67 buckets, names compared without regard to
    // case) through SetEntry; fill returns whether every one was added. The seed holds no memory
    // of its own beyond itself and needs no destruction, so a table may be planted at any time
    // of the process.
    explicit COXHashSeed(bool (*fill)(COXHashTable& table));

    // Gives table, new and empty, the seed's entries exactly as fill would, and returns true;
    // false, changing nothing, when the table or the seed does not have the layout the copy needs
    // (the caller then fills the table itself).
    bool Plant(COXHashTable& table) const;

private:
    friend class COXHashIndex;

    bool m_bLaidOut = false;
    int m_CaseSensitive = 0;
    std::size_t m_RoomUsed = 0;
    std::size_t m_Entries = 0;
    std::uint64_t m_NextOrder = 0;
    // The offset + 1 in m_Room of each bucket's first entry, 0 for none.
    std::uint32_t m_Heads[OXHashLayout::kInlineBuckets] = {};
    std::uint64_t m_UsedBuckets[OXHashLayout::kUsedWords] = {};
    // The entries as the index's room holds them, their next and name fields offsets + 1 in it
    // (0 for none) instead of addresses.
    alignas(HashEntry) unsigned char m_Room[OXHashLayout::kEntryRoomBytes] = {};
};
