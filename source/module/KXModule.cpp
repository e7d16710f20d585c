#include "module/KXModule.h"

#include "KxWindowsCompat.h"
#include "common/KxInitOrder.h"
#include "memory/KXMemoryManager.h"
#include "platform/KxModuleEntry.h"
#include "platform/KxSystemInternal.h"

namespace {

// This library's framework record; zero in the image.
AFX_EXTENSION_MODULE g_kxbaseModule = {};

// Called by the load and unload objects below rather than through the exported DllMain, so that
// a host defining its own DllMain cannot stand in for this one.
BOOL ModuleEntry(HINSTANCE hInstance, DWORD dwReason, void*) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        if (!AfxInitExtensionModule(g_kxbaseModule, hInstance)) {
            return 0;
        }
        new CDynLinkLibrary(g_kxbaseModule, 0);  // owned by the chain from here on
    } else if (dwReason == DLL_PROCESS_DETACH) {
        try {
            // The report of a run whose default drive root was never made is not written.
            KxDefaultRootUntouched untouched;
            CKXMemoryManager::Instance()->ShowMemoryLeak();
        } catch (...) {
            // Out of memory while reporting: the library must still leave the chain.
        }
        AfxTermExtensionModule(g_kxbaseModule, 0);
    }
    return 1;
}

// The framework's raw hook runs first at load and last at unload.
struct RawHookCaller {
    RawHookCaller() { AfxExtensionRawHook(DLL_PROCESS_ATTACH); }
    ~RawHookCaller() { AfxExtensionRawHook(DLL_PROCESS_DETACH); }
};

RawHookCaller g_rawHook KX_INIT_ORDER(KX_INIT_PRIORITY_RAW_HOOK);

// Built after the timing statics and so destroyed before them: the leak report of the detach is
// written while every static of the library is still alive.
KxModuleEntryCaller g_moduleEntry KX_INIT_ORDER(KX_INIT_PRIORITY_MODULE)(
    ModuleEntry, KxModuleHandleOf(reinterpret_cast<const void*>(&ModuleEntry)));

}  // namespace

BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, void* lpReserved) {
    return ModuleEntry(hInstance, dwReason, lpReserved);
}
