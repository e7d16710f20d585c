#include "OXSpareBlockInternal.h"

#include <atomic>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define OX_SPARE_BLOCKS_KEPT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OX_SPARE_BLOCKS_KEPT 0
#endif
#endif
#if !defined(OX_SPARE_BLOCKS_KEPT)
#define OX_SPARE_BLOCKS_KEPT 1
#endif

namespace {

// Constant-initialised and shared by all threads: a thread-local slot would take room in the
// static TLS block, of which a library loaded at run time has little.
std::atomic<void*> g_kept[OXSpareBlock::kKinds] = {};
// Set when the kept blocks were freed at unload: later blocks are freed at once.
std::atomic<bool> g_closed{false};

struct KeptReleaser {
    ~KeptReleaser() {
        g_closed.store(true, std::memory_order_relaxed);
        for (std::atomic<void*>& kept : g_kept) {
            ::operator delete(kept.exchange(nullptr, std::memory_order_acquire));
        }
    }
};

KeptReleaser g_keptReleaser;

}  // namespace

namespace OXSpareBlock {

void* Take(Kind kind, std::size_t bytes) noexcept {
    // A plain load first: the exchange, a locked instruction, only when a block is kept.
    if (g_kept[kind].load(std::memory_order_relaxed) != nullptr) {
        if (void* block = g_kept[kind].exchange(nullptr, std::memory_order_acquire)) {
            return block;
        }
    }
    return ::operator new(bytes, std::nothrow);
}

void Give(Kind kind, void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    void* none = nullptr;
    if (!OX_SPARE_BLOCKS_KEPT || g_closed.load(std::memory_order_relaxed) ||
        !g_kept[kind].compare_exchange_strong(none, block, std::memory_order_release,
                                              std::memory_order_relaxed)) {
        ::operator delete(block);
    }
}

}  // namespace OXSpareBlock
