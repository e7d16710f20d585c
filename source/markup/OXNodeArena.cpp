#include "OXNodeArenaInternal.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <iterator>
#include <new>
#include <utility>

#include "OXBlockPoolInternal.h"

namespace {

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
// A text that did not fit the rest of a chunk follows this header in memory of its own.
struct LargeText {
    LargeText* older;
    std::size_t bytes;
};
constexpr std::size_t kLargeTextHeader = 16;
static_assert(sizeof(LargeText) <= kLargeTextHeader, "the text after the header is aligned");
// A text of at least this many bytes that fits no rest gets memory of its own, at its size: in a
// chunk of its own, the rounding to whole pages would waste up to a page, and a new chunk for it
// would end the rest of the current one.
constexpr std::size_t kLargeTextBytes = kPageBytes;
// Stands for the owner's claim on a generation: the count of held blocks reaches 0 only once
// the owner has given it up.
constexpr std::int64_t kOwnerClaim = std::int64_t(1) << 62;

std::size_t RoundUp(std::size_t bytes, std::size_t step) {
    return (bytes + step - 1) / step * step;
}

}  // namespace

__thread COXNodeArena* COXNodeArena::t_current = nullptr;

struct COXNodeArena::Generation {
    // kOwnerClaim, plus the blocks handed out by the owner when the owner gives it up, minus the
    // blocks released: a block may be released on any thread.
    std::atomic<std::int64_t> held{kOwnerClaim};
    // Set by a change that may leave the tree with nodes or lists that are not the parse's.
    std::atomic<bool> changed{false};
    char* chunks = nullptr;  // the span of the newest chunk, which links to the older ones
    std::size_t heldBytes = 0;
    LargeText* largeTexts = nullptr;  // the texts too large for a chunk's rest, newest first
};

namespace {

using Generation = COXNodeArena::Generation;

// Gives every chunk back to the pool, frees the large texts and forgets them.
void GiveBackChunks(Generation& generation) {
    LargeText* text = generation.largeTexts;
    while (text != nullptr) {
        LargeText* older = text->older;
        OX_ARENA_UNPOISON(text, kLargeTextHeader + text->bytes);
        ::operator delete(static_cast<void*>(text));
        text = older;
    }
    generation.largeTexts = nullptr;
    char* span = generation.chunks;
    while (span != nullptr) {
        const ChunkLink link = *reinterpret_cast<const ChunkLink*>(span);
        OX_ARENA_UNPOISON(span, static_cast<std::size_t>(link.end - span));
        OXBlockPool::TakeBackChunk(span);
        span = link.older;
    }
    generation.chunks = nullptr;
    generation.heldBytes = 0;
}

// Counts count blocks of generation back; the last one gives its memory back.
void CountBack(Generation* generation, std::int64_t count) {
    if (generation->held.fetch_sub(count, std::memory_order_acq_rel) == count) {
        GiveBackChunks(*generation);
        delete generation;
    }
}

// Lends generation a new chunk with room for bytes; false when none can be had.
bool Grow(Generation& generation, std::size_t bytes, OXBlockPool::ChunkSpan& span) {
    std::size_t chunkBytes = RoundUp(generation.heldBytes / 16, kPageBytes);
    chunkBytes = std::min(std::max(chunkBytes, kFirstChunk), kLargestChunk);
    const std::size_t needed = OXBlockPool::kLentChunkHeader + kLinkBytes + bytes;
    if (!OXBlockPool::LendChunk(std::max(needed, chunkBytes), &generation, span)) {
        return false;
    }
    new (span.begin) ChunkLink{generation.chunks, span.end};
    generation.chunks = span.begin;
    generation.heldBytes += static_cast<std::size_t>(span.end - span.begin);
    span.begin += kLinkBytes;
    return true;
}

}  // namespace

COXNodeArena::~COXNodeArena() {
    if (m_Generation != nullptr && GiveUpClaim()) {
        GiveBackChunks(*m_Generation);
        delete m_Generation;
    }
    delete m_Known;
}

bool COXNodeArena::ShareTexts(bool share) noexcept {
    if (!share) {
        delete m_Known;
        m_Known = nullptr;
        return true;
    }
    if (m_Known == nullptr) {
        m_Known = new (std::nothrow) KnownTexts();  // no text known yet
    }
    return m_Known != nullptr;
}

bool COXNodeArena::GiveUpClaim() noexcept {
    const std::int64_t claim = kOwnerClaim - m_HandedOut;
    return m_Generation->held.fetch_sub(claim, std::memory_order_acq_rel) == claim;
}

bool COXNodeArena::GiveUpGeneration() noexcept {
    const bool unheld = GiveUpClaim();
    ForgetBlocks();
    return unheld;
}

void COXNodeArena::ForgetBlocks() noexcept {
    m_ChunkBegin = m_Bump = m_End = m_SpareBump = m_SpareEnd = nullptr;
    m_Parent = nullptr;
    m_HandedOut = m_ListsOut = m_Links = 0;
    m_Foreign = false;
    for (FreeList*& list : m_FreeLists) {
        list = nullptr;
    }
    m_FreeSizes = 0;
    if (m_Known != nullptr) {
        std::fill(std::begin(m_Known->lengths), std::end(m_Known->lengths), 0);
    }
}

// No block is held: nothing can reach the generation but its owner.
void COXNodeArena::Reuse() noexcept {
    GiveBackChunks(*m_Generation);
    m_Generation->held.store(kOwnerClaim, std::memory_order_relaxed);
    m_Generation->changed.store(false, std::memory_order_relaxed);
}

void COXNodeArena::Recycle() noexcept {
    if (m_Generation == nullptr ||
        (m_Generation->chunks == nullptr && m_Generation->largeTexts == nullptr)) {
        return;
    }
    if (!GiveUpGeneration()) {
        m_Generation = nullptr;  // the blocks still held keep it
        return;
    }
    Reuse();
}

bool COXNodeArena::IsIntact(const void* objects, std::size_t attributeCapacity) const noexcept {
    if (m_Generation == nullptr || m_Foreign ||
        m_Generation->changed.load(std::memory_order_relaxed) || attributeCapacity != 0 ||
        m_HandedOut - m_ListsOut != m_Links) {
        return false;
    }
    OXBlockPool::ChunkSpan span;
    return objects == nullptr || OXBlockPool::ArenaOf(objects, span) == m_Generation;
}

void COXNodeArena::DropIntact() noexcept {
    ForgetBlocks();
    Reuse();
}

namespace {

Generation* GenerationOf(const void* block) {
    OXBlockPool::ChunkSpan span;
    return block != nullptr ? static_cast<Generation*>(OXBlockPool::ArenaOf(block, span)) : nullptr;
}

void MarkChanged(const void* block) {
    if (Generation* generation = GenerationOf(block)) {
        generation->changed.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

COXNodeArena* COXNodeArena::Link::Note(const void* element, const void* list,
                                       const void* object) noexcept {
    COXNodeArena* arena = t_current;
    Generation* own = arena != nullptr ? arena->m_Generation : nullptr;
    Generation* elementGeneration =
        arena != nullptr && element == arena->m_Root ? own : GenerationOf(element);
    if (own != nullptr && elementGeneration == own && GenerationOf(object) == own) {
        // A node of the parse made before its newest chunk, or an element met again.
        ++arena->m_Links;
        arena->m_Parent = element;
        arena->m_ListOwner = element;
        return arena;
    }
    NoteChange(element, list, nullptr, object);
    if (arena == nullptr) {
        return nullptr;
    }
    arena->m_Foreign = true;
    if (own == nullptr || elementGeneration != own) {
        return nullptr;
    }
    arena->m_ListOwner = element;
    return arena;
}

void COXNodeArena::NoteChange(const void* element, const void* objects, const void* attributes,
                              const void* object) noexcept {
    for (const void* block : {element, objects, attributes, object}) {
        MarkChanged(block);
    }
}

void COXNodeArena::NoteOwnedText(const void* text) noexcept {
    MarkChanged(text);
}

COXNodeArena::Scope::Scope(COXNodeArena& arena, const void* root, bool rootIsEmpty) noexcept
    : m_Previous(t_current) {
    arena.m_Root = root;
    arena.m_Foreign = arena.m_Foreign || !rootIsEmpty;
    t_current = &arena;
}

COXNodeArena::Scope::~Scope() {
    t_current = m_Previous;
}

bool COXNodeArena::HaveGeneration() noexcept {
    if (m_Generation == nullptr) {
        m_Generation = new (std::nothrow) Generation;
    }
    return m_Generation != nullptr;
}

bool COXNodeArena::MakeRoom(std::size_t bytes) noexcept {
    if (!HaveGeneration()) {
        return false;
    }
    // A block too large for the rest of the newest chunk leaves that rest for later blocks: of
    // two rests, the larger one is kept.
    if (static_cast<std::size_t>(m_SpareEnd - m_SpareBump) >= bytes) {
        std::swap(m_Bump, m_SpareBump);
        std::swap(m_End, m_SpareEnd);
    } else {
        OXBlockPool::ChunkSpan span;
        if (!Grow(*m_Generation, bytes, span)) {
            return false;
        }
        if (m_End - m_Bump > m_SpareEnd - m_SpareBump) {
            m_SpareBump = m_Bump;
            m_SpareEnd = m_End;
        }
        m_Bump = span.begin;
        m_End = span.end;
    }
    m_ChunkBegin = m_Bump;
    return true;
}

wchar_t* COXNodeArena::AllocateLargeText(std::size_t chars) noexcept {
    if (chars > (static_cast<std::size_t>(-1) - kLargeTextHeader) / sizeof(wchar_t)) {
        return nullptr;  // no memory holds them
    }
    const std::size_t bytes = chars * sizeof(wchar_t);
    if (bytes < kLargeTextBytes || static_cast<std::size_t>(m_SpareEnd - m_SpareBump) >= bytes) {
        if (!MakeRoom(bytes)) {
            return nullptr;
        }
        m_End -= bytes;
        return reinterpret_cast<wchar_t*>(m_End);
    }
    if (!HaveGeneration()) {
        return nullptr;
    }
    void* memory = ::operator new(kLargeTextHeader + bytes, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    m_Generation->largeTexts = new (memory) LargeText{m_Generation->largeTexts, bytes};
    m_Generation->heldBytes += bytes;
    return reinterpret_cast<wchar_t*>(static_cast<char*>(memory) + kLargeTextHeader);
}

bool COXNodeArena::Release(void* block, std::size_t bytes) noexcept {
    Generation* generation = GenerationOf(block);
    if (generation == nullptr) {
        return false;
    }
    OX_ARENA_POISON(block, bytes);
    // A node deleted on its own: the tree it was in is no longer the parse's.
    generation->changed.store(true, std::memory_order_relaxed);
    CountBack(generation, 1);
    return true;
}

bool COXNodeArena::ReleaseList(void* block, std::size_t bytes) noexcept {
    Generation* generation = GenerationOf(block);
    if (generation == nullptr) {
        return false;
    }
    const unsigned sizeClass = ListClass(bytes);
    // Only the parse that owns the generation takes from its lists, on its own thread.
    COXNodeArena* owner = t_current;
    if (owner != nullptr && owner->m_Generation == generation && sizeClass < kListClasses) {
        FreeList*& list = owner->m_FreeLists[sizeClass];
        list = new (block) FreeList{list};
        owner->m_FreeSizes |= bytes;  // the class of a power of two
        OX_ARENA_POISON(block, bytes);
        --owner->m_HandedOut;
        --owner->m_ListsOut;
        return true;
    }
    OX_ARENA_POISON(block, bytes);
    CountBack(generation, 1);
    return true;
}

bool COXNodeArena::Batch::Release(void* block, std::size_t bytes) noexcept {
    if (!ReleaseNearby(block)) {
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
        ++m_Count;
    }
    OX_ARENA_POISON(block, bytes);
    return true;
}

void COXNodeArena::Batch::Flush() noexcept {
    if (m_Count != 0) {
        CountBack(m_Generation, m_Count);
    }
    m_Count = 0;
}
