/// \file
/// Runs a module's entry routine (DllMain) where the Windows loader would: a static object of the
/// module calls it with DLL_PROCESS_ATTACH when the module is loaded and with DLL_PROCESS_DETACH
/// when it is unloaded (dlclose or process exit). Give the object an init priority (see
/// ../common/KxInitOrder.h) after the statics that DllMain(detach) still uses.
#pragma once

#include "KxExport.h"
#include "KxExtensionModule.h"
#include "KxTypes.h"

typedef kxbase::BOOL (*KxDllEntryFn)(kxbase::HINSTANCE hInstance, kxbase::DWORD dwReason,
                                     void* lpReserved);

class KXBASE_API KxModuleEntryCaller {
public:
    /// Runs entry(module, DLL_PROCESS_ATTACH). When it fails (returns 0 or throws), runs the
    /// detach at once, as the loader does before it refuses a load.
    KxModuleEntryCaller(KxDllEntryFn entry, kxbase::HINSTANCE module) noexcept;
    KxModuleEntryCaller(const KxModuleEntryCaller&) = delete;
    KxModuleEntryCaller& operator=(const KxModuleEntryCaller&) = delete;
    /// Runs entry(module, DLL_PROCESS_DETACH) if the attach succeeded; never throws.
    ~KxModuleEntryCaller();

    bool IsAttached() const noexcept { return m_bAttached; }

private:
    void Detach() noexcept;

    KxDllEntryFn m_entry;
    kxbase::HINSTANCE m_hModule;
    bool m_bAttached;
};

/// The handle (load address) of the module that contains address; null when it lies in none.
KXBASE_API kxbase::HINSTANCE KxModuleHandleOf(const void* address);
