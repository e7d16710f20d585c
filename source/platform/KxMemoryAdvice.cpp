// Advice to the system about how fresh memory is to be backed.
#include <sys/mman.h>

#include <cstdint>

#include "KxSystemInternal.h"

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(1) << 21;

}  // namespace

void KxAdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    if (last > first) {
        // A system without transparent huge pages refuses the advice; the buffer works as is.
        static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
    }
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}
