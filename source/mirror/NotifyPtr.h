/// \file
//// \file
//// CNotifyPtr: embedded in an object that may go away; clears the registered mirror pointers
//// (CKXMirrorPtr) that point to that object when it dies.
#pragma once

#include "../platform/KxArray.h"
#include "../platform/KxExport.h"
#include "KXMirrorPtr.h"

/// Protocol: whoever keeps a pointer to the owning object in a CKXMirrorPtr-derived object
/// registers that object with AddNotifyPtr, and removes it with RemoveNotifyPtr before
/// destroying it. When the owning object dies, the destructor calls ClearMirrorPtr of every
/// mirror pointer still registered. Used by one thread at a time; nothing locks.
///
/// ClearMirrorPtr may use the notifier that is calling it. Each mirror pointer registered when a
/// clear began, and still registered when its turn comes, is called exactly once, in
/// registration order:
/// - RemoveNotifyPtr of itself or of any other mirror pointer is allowed; a removed one that
///   has not had its turn yet is not called.
/// - Mirror pointers added during the calls are not called by this clear and stay registered
///   for the next one (a removed mirror pointer added again counts as added).
/// - Mirror pointers already called stay listed until the clear ends, so AddNotifyPtr of one of
///   them returns false meanwhile.
/// - DoClearMirrorPtr called from a ClearMirrorPtr finishes the clear in progress: it calls the
///   mirror pointers whose turn has not come yet, removes all of that clear's mirror pointers,
///   and returns; no mirror pointer is called twice.
/// - A ClearMirrorPtr may destroy the notifier whose explicit DoClearMirrorPtr is calling it:
///   the remaining mirror pointers are called by the destructor and the clear stops there.
class KXBASE_API CNotifyPtr {
public:
    CNotifyPtr();
    CNotifyPtr(const CNotifyPtr&) = delete;
    CNotifyPtr& operator=(const CNotifyPtr&) = delete;
    /// Calls DoClearMirrorPtr, then frees the list. Mirror pointers added during that clear are
    /// cleared too, by further clears until none is left, since no later clear will come (so a
    /// ClearMirrorPtr must not register a mirror pointer again every time it is called).
    virtual ~CNotifyPtr();

    /// Appends mirror to the list.
    /// \param mirror the mirror pointer to call when the owning object dies; not owned.
    /// \return true when it was added; false, changing nothing, when it is null or already
    ///         registered.
    bool AddNotifyPtr(CKXMirrorPtr* mirror);
    /// Removes mirror from the list without calling it.
    /// \param mirror a registered mirror pointer.
    /// \return true when it was removed; false when it is not registered.
    bool RemoveNotifyPtr(const CKXMirrorPtr* mirror);
    /// Calls ClearMirrorPtr of every registered mirror pointer, first registered first, then
    /// empties the list and frees its storage. Nothing happens when the list is empty.
    void DoClearMirrorPtr();

    /// The registered mirror pointers, in registration order, no pointer twice; not owned.
    CArray<CKXMirrorPtr*, CKXMirrorPtr*&> m_arrMirrorPtr;

private:
    struct ClearPass_T;

    void CallPendingMirrors(ClearPass_T& pass);
    void DropCalledMirrors(ClearPass_T& pass);

    /// The clear in progress (it lives on the stack of the outermost DoClearMirrorPtr), or null.
    ClearPass_T* m_pClearPass;
};
