/// \file
/// The library's module entry. The library runs it itself: with DLL_PROCESS_ATTACH when it is
/// loaded (after its static constructors) and with DLL_PROCESS_DETACH when it is unloaded, by
/// dlclose or at process exit (before its static destructors).
#pragma once

#include "../platform/KxExport.h"
#include "../platform/KxExtensionModule.h"
#include "../platform/KxTypes.h"

/// Process attach registers the library with the framework's chain of extension modules and
/// returns 0 when that fails. Process detach writes the memory tracker's leak report (creating
/// the tracker if nothing used it), then takes the library's entries out of the chain. Thread
/// attach and detach do nothing. Returns 1 otherwise.
extern "C" KXBASE_API kxbase::BOOL DllMain(kxbase::HINSTANCE hInstance, kxbase::DWORD dwReason,
                                           void* lpReserved);
