/*
 * Ties a module's entry routine to an object's lifetime with one detach per object: in the
 * constructor after a failed attach, otherwise in the destructor.
 */
#include "platform/KxModuleEntry.h"

#include <dlfcn.h>

#include "KxWindowsCompat.h"

KxModuleEntryCaller::KxModuleEntryCaller(KxDllEntryFn entry, HINSTANCE module) noexcept
    : m_entry(entry), m_hModule(module), m_bAttached(false) {
    try {
        m_bAttached = m_entry(m_hModule, DLL_PROCESS_ATTACH, nullptr) != 0;
    } catch (...) {
        m_bAttached = false;
    }
    if (!m_bAttached) {
        Detach();
    }
}

KxModuleEntryCaller::~KxModuleEntryCaller() {
    if (m_bAttached) {
        // Cleared first, so IsAttached already answers false while the entry routine detaches.
        m_bAttached = false;
        Detach();
    }
}

void KxModuleEntryCaller::Detach() noexcept {
    try {
        m_entry(m_hModule, DLL_PROCESS_DETACH, nullptr);
    } catch (...) {
        // Unloading goes on whatever the entry routine reports.
    }
}

HINSTANCE KxModuleHandleOf(const void* address) {
    Dl_info info;
    // dladdr returns 0 on failure, and info must not be read then.
    if (!dladdr(address, &info)) {
        return nullptr;
    }
    return info.dli_fbase;
}
