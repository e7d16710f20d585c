/*
 * Tracks registered classes and loaded extension modules in g_state, whose lock guards both lists
 * and the chain. The raw hook sets the current lists aside, so that a loading module's
 * registrations gather in empty ones; AfxInitExtensionModule moves those into the module's record
 * and restores the old heads. A CDynLinkLibrary then copies the record and links itself, which
 * makes the classes visible to AfxFindRegisteredClass.
 */
#include "platform/KxExtensionModule.h"

#include <cstring>
#include <mutex>

#include "KxWindowsCompat.h"

namespace {

// The framework's module state. Plain pointers and a constant-initialised mutex, so it is valid
// before any static constructor runs and after every static destructor.
struct ModuleState {
    std::mutex lock;
    AFX_CLASS_REGISTRATION* firstClass = nullptr;
    AFX_CLASS_REGISTRATION* firstFactory = nullptr;
    // The lists as they were when the raw hook of the module now loading ran.
    AFX_CLASS_REGISTRATION* savedFirstClass = nullptr;
    AFX_CLASS_REGISTRATION* savedFirstFactory = nullptr;
    CDynLinkLibrary* firstLibrary = nullptr;
};

ModuleState g_state;

AFX_CLASS_REGISTRATION* FindInList(AFX_CLASS_REGISTRATION* first, const char* name) {
    for (AFX_CLASS_REGISTRATION* entry = first; entry; entry = entry->m_pNextClass) {
        if (entry->m_lpszClassName && std::strcmp(entry->m_lpszClassName, name) == 0) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

BOOL AfxExtensionRawHook(DWORD dwReason) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        std::lock_guard<std::mutex> guard(g_state.lock);
        // There is one saved slot, so AfxInitExtensionModule must run before the next attach, or
        // the heads kept here are overwritten.
        g_state.savedFirstClass = g_state.firstClass;
        g_state.savedFirstFactory = g_state.firstFactory;
        g_state.firstClass = nullptr;
        g_state.firstFactory = nullptr;
    }
    return 1;
}

void AfxRegisterClass(AFX_CLASS_REGISTRATION* pClass) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    // Pushed at the front, so of two equal names the later one is found. A node already at the
    // head must not be added again: it would point to itself and a search could loop forever.
    pClass->m_pNextClass = g_state.firstClass;
    g_state.firstClass = pClass;
}

void AfxRegisterClassFactory(AFX_CLASS_REGISTRATION* pFactory) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    pFactory->m_pNextClass = g_state.firstFactory;
    g_state.firstFactory = pFactory;
}

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE hModule) {
    // A second pass would put the already cleared saved heads, both null, in place of the
    // framework's lists.
    if (state.bInitialized) {
        return 1;
    }
    std::lock_guard<std::mutex> guard(g_state.lock);
    if (hModule) {
        state.hModule = hModule;
        state.hResource = hModule;
        state.pFirstSharedClass = g_state.firstClass;
        state.pFirstSharedFactory = g_state.firstFactory;
    }
    // Failed or not, the framework gets its lists back; a refused module's classes go with it.
    g_state.firstClass = g_state.savedFirstClass;
    g_state.firstFactory = g_state.savedFirstFactory;
    g_state.savedFirstClass = nullptr;
    g_state.savedFirstFactory = nullptr;
    state.bInitialized = hModule ? 1 : 0;
    return state.bInitialized;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem)
    : m_hModule(state.hModule),
      m_hResource(state.hResource),
      m_pFirstSharedClass(state.pFirstSharedClass),
      m_pFirstSharedFactory(state.pFirstSharedFactory),
      m_bSystem(bSystem),
      m_pNextDLL(nullptr) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    m_pNextDLL = g_state.firstLibrary;
    g_state.firstLibrary = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    std::lock_guard<std::mutex> guard(g_state.lock);
    // link addresses the pointer that leads to an entry, so the head needs no special case: in A,
    // B, C, removing B writes C into A's m_pNextDLL.
    for (CDynLinkLibrary** link = &g_state.firstLibrary; *link; link = &(*link)->m_pNextDLL) {
        if (*link == this) {
            *link = m_pNextDLL;
            break;
        }
    }
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll) {
    // A record that was never filled owns no entry.
    while (bAll || state.hModule) {
        CDynLinkLibrary* doomed = nullptr;
        {
            // Held for the search only: the destructor takes this same non-recursive mutex, so
            // deleting under it would deadlock. Each pass starts again from the head, as the chain
            // has changed.
            std::lock_guard<std::mutex> guard(g_state.lock);
            for (CDynLinkLibrary* entry = g_state.firstLibrary; entry; entry = entry->m_pNextDLL) {
                if (bAll || entry->m_hModule == state.hModule) {
                    doomed = entry;
                    break;
                }
            }
        }
        if (!doomed) {
            break;
        }
        delete doomed;  // unlinks itself
    }
    state = AFX_EXTENSION_MODULE{};
}

CDynLinkLibrary* AfxGetFirstDynLinkLibrary() {
    std::lock_guard<std::mutex> guard(g_state.lock);
    return g_state.firstLibrary;
}

AFX_CLASS_REGISTRATION* AfxFindRegisteredClass(const char* name) {
    if (!name) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_state.lock);
    // The current list comes first, so its class hides a module's class of the same name; among
    // modules the last linked wins. Factories are not searched.
    if (AFX_CLASS_REGISTRATION* found = FindInList(g_state.firstClass, name)) {
        return found;
    }
    for (CDynLinkLibrary* entry = g_state.firstLibrary; entry; entry = entry->m_pNextDLL) {
        if (AFX_CLASS_REGISTRATION* found = FindInList(entry->m_pFirstSharedClass, name)) {
            return found;
        }
    }
    return nullptr;
}
