// COXNodeArena: the memory of the nodes, texts and element lists a parser makes, carved from large
// chunks and given back in bulk.
//
// A parse takes its nodes one after the other from the chunks of its parser's arena, each a few
// instructions. When the parser clears a tree that nothing changed since the parse, it drops the
// tree whole without reading a node; any other tree is taken apart node by node, but its nodes
// are only counted back, not freed one by one. Once no block is held any more, the chunks return
// whole to the pool's cache, where the next parse finds them already in memory.
//
// Ownership: a block of the arena stays valid as long as it is held, whatever happens to the tree
// or the parser. A node leaves a parsed tree through the element operations (which the next
// clear sees) or before it is in the tree (a derived parser's AddObjectToElement keeping it); it
// may then be kept past Clear, the next Parse or the parser's destruction, added to another tree
// and deleted there, on any thread. The lists of an element the parser made are changed only
// through its operations. The arena's memory is divided into generations: Recycle, after the
// parser cleared its tree, reuses the memory when every block is back, and otherwise leaves the
// blocks still held with their generation, which gives its chunks back when the last of them is
// released, and starts a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define OX_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OX_ARENA_POISONS 1
#endif
#endif
#if defined(OX_ARENA_POISONS)
#include <sanitizer/asan_interface.h>
#define OX_ARENA_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define OX_ARENA_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define OX_ARENA_POISON(address, bytes) (static_cast<void>(address), static_cast<void>(bytes))
#define OX_ARENA_UNPOISON(address, bytes) (static_cast<void>(address), static_cast<void>(bytes))
#endif

class COXNodeArena {
public:
#if defined(OX_ARENA_POISONS)
    static constexpr bool kPoisonsReleased = true;
#else
    static constexpr bool kPoisonsReleased = false;
#endif

    COXNodeArena() = default;
    // Gives up the current generation: its memory goes back once no block of it is held.
    ~COXNodeArena();
    COXNodeArena(const COXNodeArena&) = delete;
    COXNodeArena& operator=(const COXNodeArena&) = delete;

    // For the time the tree is empty: the memory goes back to the pool's cache when no block is
    // held, or stays with the blocks still held while the arena starts a new generation.
    void Recycle() noexcept;

    // While a Scope lives, the nodes and lists the parser makes on this thread come from the
    // arena; scopes nest (a parse run from a callback of another parse). root is the element the
    // parse builds its tree under, rootIsEmpty whether it holds nothing yet.
    class Scope {
    public:
        Scope(COXNodeArena& arena, const void* root, bool rootIsEmpty) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        COXNodeArena* m_Previous;
    };
    // The arena of the parse running on this thread, or null.
    static COXNodeArena* Current() noexcept {
        return t_current;
    }

    // A block of bytes bytes aligned to 8, carved upwards from the bottom of the free rest of a
    // chunk; null when the memory is exhausted.
    void* Allocate(std::size_t bytes) noexcept {
        bytes = Rounded(bytes);
        if (static_cast<std::size_t>(m_End - m_Bump) < bytes && !MakeRoom(bytes)) {
            return nullptr;
        }
        return Carve(bytes);
    }
    // Room for chars wide characters that live as long as the generation does: the texts of
    // the nodes a parse makes, which each node points to. They are carved downwards from the top
    // of the free rest, so that neither they nor the blocks below them need padding, and are
    // not counted as blocks: the node that holds a text keeps its generation alive. A text of a
    // page or more that no free rest holds gets memory of its own, of its exact size; a smaller
    // one a new chunk. Null when the memory is exhausted.
    wchar_t* AllocateText(std::size_t chars) noexcept {
        if (static_cast<std::size_t>(m_End - m_Bump) / sizeof(wchar_t) < chars) {
            return AllocateLargeText(chars);
        }
        m_End -= chars * sizeof(wchar_t);
        return reinterpret_cast<wchar_t*>(m_End);
    }

    // Room for a text that the parse writes before it knows its length: the free rest of the
    // newest chunk, chars characters at the place returned. It stays free until TakeText takes
    // the text from it; any allocation before that may use it.
    wchar_t* TextRoom(std::size_t& chars) const noexcept {
        chars = static_cast<std::size_t>(m_End - m_Bump) / sizeof(wchar_t);
        return reinterpret_cast<wchar_t*>(m_Bump);
    }
    // Takes the first chars characters of the room TextRoom gave (fewer than it holds), which
    // then live as long as the generation, as AllocateText's do.
    void TakeText(std::size_t chars) noexcept {
        m_Bump += (chars * sizeof(wchar_t) + kAlignment - 1) & ~(kAlignment - 1);
    }

    // ---- texts met before
    //
    // Names and short values repeat: while the parser shares texts (SetShareTexts), a short
    // text the parse made a copy of shortly before takes that copy again. Such a text is marked
    // shared and never written to (see COXQuickString::kSharedBlock); like every text it lives
    // as long as its generation, which each node holding it keeps alive. Texts are remembered
    // in a small table by their length and first and last characters, the newest in each slot.
    // ShareTexts is false when the table cannot be allocated.
    bool ShareTexts(bool share) noexcept;
    bool SharesTexts() const noexcept {
        return m_Known != nullptr;
    }
    static constexpr std::size_t kLongestSharedText = 32;
    // The slot of the length characters at text (0 < length <= kLongestSharedText).
    static std::size_t TextSlot(const wchar_t* text, std::size_t length) noexcept {
        const std::size_t mixed = length * 13 + static_cast<std::size_t>(text[0]) * 3 +
                                  static_cast<std::size_t>(text[length - 1]) * 15;
        return mixed & (kKnownSlots - 1);
    }
    // The copy remembered in slot when it holds exactly the length characters at text, or null;
    // only while texts are shared.
    const wchar_t* KnownText(std::size_t slot, const wchar_t* text,
                             std::size_t length) const noexcept {
        if (m_Known->lengths[slot] != length) {
            return nullptr;
        }
        const wchar_t* known = m_Known->texts[slot];
        std::size_t i = 0;
        for (; i + 2 <= length; i += 2) {  // two characters at a time
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, known + i, sizeof a);
            std::memcpy(&b, text + i, sizeof b);
            if (a != b) {
                return nullptr;
            }
        }
        return i == length || known[i] == text[i] ? known : nullptr;
    }
    void RememberText(std::size_t slot, const wchar_t* copy, std::size_t length) noexcept {
        m_Known->texts[slot] = copy;
        m_Known->lengths[slot] = static_cast<unsigned char>(length);
    }

    // A block for an element list; lists that grew during the parse leave their old blocks for
    // the next lists of that size.
    void* AllocateList(std::size_t bytes) noexcept {
        void* block = TakeList(bytes);
        if (block == nullptr) {
            block = Allocate(bytes);
            m_ListsOut += block != nullptr;
        }
        return block;
    }
    // AllocateList when it needs no new chunk: a block given back by a list of that size, or one
    // from the free rest. Null, with nothing taken, when neither is at hand.
    void* TakeList(std::size_t bytes) noexcept {
        // Only a size that shares a bit with m_FreeSizes may have a block given back.
        const unsigned sizeClass = (m_FreeSizes & bytes) != 0 ? ListClass(bytes) : kListClasses;
        void* block;
        if (sizeClass < kListClasses && m_FreeLists[sizeClass] != nullptr) {
            FreeList* taken = m_FreeLists[sizeClass];
            OX_ARENA_UNPOISON(taken, bytes);
            m_FreeLists[sizeClass] = taken->next;
            if (taken->next == nullptr) {
                m_FreeSizes &= ~bytes;
            }
            ++m_HandedOut;
            block = taken;
        } else {
            const std::size_t rounded = Rounded(bytes);
            if (static_cast<std::size_t>(m_End - m_Bump) < rounded) {
                return nullptr;
            }
            block = Carve(rounded);
        }
        ++m_ListsOut;
        return block;
    }
    // The attributes the parse expects an element to have: as many as the last element that
    // had any, at most kMostExpected.
    std::size_t AttributesExpected() const noexcept {
        return m_AttributesExpected;
    }
    // An element read count attributes, at least one.
    void NoteAttributes(std::size_t count) noexcept {
        constexpr std::size_t kMostExpected = 32;
        m_AttributesExpected = count < kMostExpected ? count : kMostExpected;
    }
    // The arena whose parse is adding to a list of one of its own elements on this thread, or
    // null: the lists of other elements never come from an arena.
    static COXNodeArena* ListArena() noexcept {
        return t_current != nullptr && t_current->m_ListOwner != nullptr ? t_current : nullptr;
    }

    // ---- knowing that a tree is intact
    //
    // A parsed tree whose nodes are all the parser's, in the lists the parse put them in, and
    // hold nothing of their own, can be dropped whole: no node needs to be read to release it.
    // Every change that could break this through the model marks the generation of the nodes
    // and lists it touches as changed, and such a tree is taken apart node by node.

    // While a Link lives, element is receiving object in its list whose entries are at list.
    class Link {
    public:
        [[gnu::always_inline]] Link(const void* element, const void* list,
                                    const void* object) noexcept
            : m_Arena(t_current) {
            // The common case: a node the parse just made goes to an element of the parse.
            if (m_Arena != nullptr && m_Arena->IsNewest(object) &&
                (m_Arena->IsNewest(element) || element == m_Arena->m_Parent ||
                 element == m_Arena->m_Root)) {
                ++m_Arena->m_Links;
                m_Arena->m_ListOwner = element;
                return;
            }
            m_Arena = Note(element, list, object);
        }
        [[gnu::always_inline]] ~Link() {
            if (m_Arena != nullptr) {
                m_Arena->m_ListOwner = nullptr;
            }
        }
        // The arena the element's list grows in while the link lives (as ListArena), or null.
        COXNodeArena* ListArena() const noexcept { return m_Arena; }
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;

    private:
        // The other cases; returns the arena whose lists may serve element, or null.
        static COXNodeArena* Note(const void* element, const void* list,
                                  const void* object) noexcept;

        COXNodeArena* m_Arena;
    };
    // Any other change of element's lists involving object (null: none): marks the generations
    // of the element, of its child and attribute lists (whose entries are at objects and
    // attributes) and of the object as changed.
    static void NoteChange(const void* element, const void* objects, const void* attributes,
                           const void* object) noexcept;
    // A string at text took a buffer of its own: the node it is part of holds something now.
    static void NoteOwnedText(const void* text) noexcept;

    // Whether the tree under root (whose children list is at objects, and which has no
    // attributes when attributeCapacity is 0) is intact: every block the arena handed out is in
    // it, and nothing else is.
    bool IsIntact(const void* objects, std::size_t attributeCapacity) const noexcept;
    // Takes back every block of an intact tree at once, once the root let go of its lists.
    void DropIntact() noexcept;

    // Releases a block of bytes bytes of any arena, from any thread; false, doing nothing, when
    // block lies in no arena.
    static bool Release(void* block, std::size_t bytes) noexcept;
    // As Release for a list block, which the parse running on this thread may use again.
    static bool ReleaseList(void* block, std::size_t bytes) noexcept;

    struct Generation;

    // Releases many blocks at once: consecutive blocks of one chunk cost a comparison each, and
    // each generation is counted down once. Release when the batch ends.
    class Batch {
    public:
        Batch() = default;
        ~Batch() { Flush(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // Releases block when it lies in the chunk of the block released last: a block known
        // to be an arena's. false when it lies elsewhere, or always when blocks are poisoned as
        // they are released (under AddressSanitizer), which takes their sizes.
        bool ReleaseNearby(const void* block) noexcept {
            const char* address = static_cast<const char*>(block);
            if (kPoisonsReleased || address < m_Begin || address >= m_End) {
                return false;
            }
            ++m_Count;
            return true;
        }
        // As COXNodeArena::Release.
        bool Release(void* block, std::size_t bytes) noexcept;

    private:
        void Flush() noexcept;

        Generation* m_Generation = nullptr;
        std::int64_t m_Count = 0;
        const char* m_Begin = nullptr;  // the span of the chunk of the last block
        const char* m_End = nullptr;
    };

private:
    static constexpr std::size_t kAlignment = 8;
    static constexpr std::size_t kKnownSlots = 64;
    // Lists grow by doubling from one or two entries: blocks of 8 bytes to 32 KiB are kept for
    // reuse.
    static constexpr unsigned kSmallestListShift = 3;
    static constexpr unsigned kListClasses = 13;
    struct FreeList {
        FreeList* next;
    };
    // The free-list class of a list block, or kListClasses when it is of no class.
    static unsigned ListClass(std::size_t bytes) noexcept {
        if (bytes == 0 || (bytes & (bytes - 1)) != 0) {
            return kListClasses;
        }
        const unsigned shift = static_cast<unsigned>(__builtin_ctzll(bytes)) - kSmallestListShift;
        return shift < kListClasses ? shift : kListClasses;  // a smaller one wraps around
    }
    // Constant-initialised, so that reading it costs no guard.
    static __thread COXNodeArena* t_current __attribute__((tls_model("initial-exec")));

    static std::size_t Rounded(std::size_t bytes) noexcept {
        return (bytes + kAlignment - 1) & ~(kAlignment - 1);
    }
    // A block of bytes bytes (rounded) from the bottom of the free rest, which holds them.
    void* Carve(std::size_t bytes) noexcept {
        void* block = m_Bump;
        m_Bump += bytes;
        ++m_HandedOut;
        return block;
    }
    // Makes the free rest hold at least bytes bytes: the spare rest, or a new chunk. false when
    // no chunk can be had.
    bool MakeRoom(std::size_t bytes) noexcept;
    // Makes the generation when there is none yet; false when it cannot be had.
    bool HaveGeneration() noexcept;
    wchar_t* AllocateLargeText(std::size_t chars) noexcept;
    // Whether block was carved from the current rest of a chunk.
    bool IsNewest(const void* block) const noexcept {
        const char* address = static_cast<const char*>(block);
        return address >= m_ChunkBegin && address < m_Bump;
    }
    // Gives up the claim of the arena on its generation; true when no block of it was held.
    bool GiveUpGeneration() noexcept;
    // As GiveUpGeneration, without forgetting the blocks: for the arena's end.
    bool GiveUpClaim() noexcept;
    // Forgets the blocks handed out, and the chunk they came from.
    void ForgetBlocks() noexcept;
    // Gives the chunks of a generation that no block is held of back, for a new start.
    void Reuse() noexcept;

    Generation* m_Generation = nullptr;  // made with the first block
    char* m_ChunkBegin = nullptr;        // where the blocks carved from the current rest begin
    char* m_Bump = nullptr;              // the free rest of the newest chunk: blocks are carved
    char* m_End = nullptr;               // from its bottom, texts from its top
    char* m_SpareBump = nullptr;         // the unused rest of an older chunk
    char* m_SpareEnd = nullptr;
    const void* m_Root = nullptr;       // the element the running parse builds its tree under
    const void* m_Parent = nullptr;     // the element last found to be of the generation
    const void* m_ListOwner = nullptr;  // the element of the generation a list grows for
    std::int64_t m_ListsOut = 0;        // list blocks handed out, not taken back for reuse
    std::int64_t m_Links = 0;           // nodes of the generation linked to its elements
    // The parse linked a node that is not its own, or did not start from an empty root.
    bool m_Foreign = false;
    FreeList* m_FreeLists[kListClasses] = {};  // list blocks given back during the parse
    std::size_t m_FreeSizes = 0;               // the sizes in bytes whose free list holds any
    // Blocks of the generation handed out and not taken back for reuse.
    std::int64_t m_HandedOut = 0;
    std::size_t m_AttributesExpected = 1;
    // The texts met, while they are shared: copies in the generation's memory and their
    // lengths (0 for a slot not used).
    struct KnownTexts {
        const wchar_t* texts[kKnownSlots];
        unsigned char lengths[kKnownSlots];
    };
    KnownTexts* m_Known = nullptr;
};

class COXParserObject;
class COXAttribute;
class COXParserElement;
class COXQuickString;

// Frees the nodes of a tree being cleared. A node the parser made in an arena, of the class the
// parser made it of, that holds no text or list of its own (none was changed to a longer one)
// is only counted back to its arena, without its destructor; any other node is deleted.
class COXNodeRelease {
public:
    static void Object(COXParserObject* object, COXNodeArena::Batch& batch);
    static void Attribute(COXAttribute* attribute, COXNodeArena::Batch& batch);
    // An element of the plain class whose children are gone, with its attributes.
    static void Element(COXParserElement* element, COXNodeArena::Batch& batch);
    // Empties root, whose tree arena built, at once when the tree is intact; false, changing
    // nothing, when it is not.
    static bool DropTree(COXParserElement& root, COXNodeArena& arena);

private:
    static bool HoldsNothing(const COXQuickString& text);
    // Releases the block of node, of class size size, to batch when it is an arena's: true.
    static bool ReleaseBlock(COXParserObject* node, std::size_t size, COXNodeArena::Batch& batch);
    template <class Entries>
    static void ListBlock(Entries& list, COXNodeArena::Batch& batch);
};
