/// \file
/// The library's module entry. The library runs it itself: with DLL_PROCESS_ATTACH when it is
/// loaded (after its static constructors) and with DLL_PROCESS_DETACH when it is unloaded, by
/// dlclose or at process exit (before its static destructors).
#pragma once

#include "../platform/KxExport.h"
#include "../platform/KxExtensionModule.h"
#include "../platform/KxTypes.h"

/// The library's entry routine. Process attach registers the library with the framework's chain
/// of extension modules. Process detach writes the memory tracker's leak report (creating the
/// tracker if nothing used it), then takes the library's entries out of the chain. Thread attach
/// and detach do nothing.
/// \param hInstance the library's module handle.
/// \param dwReason kxbase::DLL_PROCESS_ATTACH, kxbase::DLL_PROCESS_DETACH, or a thread reason.
/// \param lpReserved not used.
/// \return 0 when the registration of a process attach fails, else 1.
extern "C" KXBASE_API kxbase::BOOL DllMain(kxbase::HINSTANCE hInstance, kxbase::DWORD dwReason,
                                           void* lpReserved);
