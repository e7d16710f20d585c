/// \file
/// The framework's extension-module registration: the chain of loaded extension modules that the
/// host's class lookups search, and the per-module record that joins a module to it.
///
/// A module's load runs, in order: AfxExtensionRawHook(DLL_PROCESS_ATTACH) before its static
/// constructors, so that the classes those constructors register can be taken over by the
/// module's own record; then, in its DllMain, AfxInitExtensionModule and one CDynLinkLibrary.
/// Its unload runs AfxTermExtensionModule in DllMain, which unlinks and deletes the module's own
/// chain entries only. Loads and unloads are serialised by the loader; the chain is changed only
/// by them.
#pragma once

#include "KxExport.h"
#include "KxTypes.h"

namespace kxbase {
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;
}  // namespace kxbase

/// A class registered with the framework by name (a runtime class or a class factory); the
/// registering code owns the node, which must outlive its registration.
struct AFX_CLASS_REGISTRATION {
    const char* m_lpszClassName;
    AFX_CLASS_REGISTRATION* m_pNextClass;
};

/// The framework record of one extension module; zero-initialise it.
struct AFX_EXTENSION_MODULE {
    kxbase::BOOL bInitialized;
    kxbase::HINSTANCE hModule;
    kxbase::HINSTANCE hResource;
    AFX_CLASS_REGISTRATION* pFirstSharedClass;    ///< runtime classes of the module
    AFX_CLASS_REGISTRATION* pFirstSharedFactory;  ///< class factories of the module
};

/// One entry of the chain of extension modules. The framework owns it once constructed and
/// deletes it in AfxTermExtensionModule; allocate it with new.
class KXBASE_API CDynLinkLibrary {
public:
    /// Links the module of state into the chain, taking over its registered classes.
    CDynLinkLibrary(AFX_EXTENSION_MODULE& state, kxbase::BOOL bSystem = 0);
    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;
    virtual ~CDynLinkLibrary();  ///< unlinks the entry

    kxbase::HINSTANCE m_hModule;
    kxbase::HINSTANCE m_hResource;
    AFX_CLASS_REGISTRATION* m_pFirstSharedClass;
    AFX_CLASS_REGISTRATION* m_pFirstSharedFactory;
    kxbase::BOOL m_bSystem;
    CDynLinkLibrary* m_pNextDLL;  ///< next entry of the chain, null at its end
};

/// The framework's start-up hook of an extension module, run before the module's static
/// constructors at attach: saves and empties the framework's lists of registered classes and
/// factories. At detach it does nothing. Always returns 1.
KXBASE_API kxbase::BOOL AfxExtensionRawHook(kxbase::DWORD dwReason);

/// Adds a class (or class factory) to the framework's current list; a module's static
/// constructors call it between the raw hook and AfxInitExtensionModule.
KXBASE_API void AfxRegisterClass(AFX_CLASS_REGISTRATION* pClass);
KXBASE_API void AfxRegisterClassFactory(AFX_CLASS_REGISTRATION* pFactory);

/// Fills state from hModule and the registrations made since the raw hook ran, and gives the
/// framework its saved lists back. Returns 0 when hModule is null; 1 on success or when state is
/// already initialised.
KXBASE_API kxbase::BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state,
                                               kxbase::HINSTANCE hModule);

/// Unlinks and deletes the chain entries of state's module (every entry when bAll is non-zero)
/// and empties state.
KXBASE_API void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, kxbase::BOOL bAll = 0);

/// The first entry of the chain (most recently linked first), null when it is empty.
KXBASE_API CDynLinkLibrary* AfxGetFirstDynLinkLibrary();

/// The class registered under name, searched in the framework's current list and then in the
/// chain's modules; null when there is none.
KXBASE_API AFX_CLASS_REGISTRATION* AfxFindRegisteredClass(const char* name);
