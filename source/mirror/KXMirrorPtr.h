/// \file
/// CKXMirrorPtr: base class of an object that keeps a pointer to an object embedding a
/// CNotifyPtr, and that the notifier tells when that object goes away.
#pragma once

#include "../platform/KxExport.h"

/// Derive from it, keep the pointer in the derived object, and register the object with the
/// notifier of the pointed-to object (CNotifyPtr::AddNotifyPtr). The notifier calls
/// ClearMirrorPtr when that object dies or when its owner calls DoClearMirrorPtr.
///
/// Registration is known only to the notifiers: neither copying nor destroying a mirror pointer
/// touches them. Remove a mirror pointer from its notifier (CNotifyPtr::RemoveNotifyPtr) before
/// destroying it; destroying one that is still registered is the caller's fault, and the
/// notifier would later call a destroyed object.
class KXBASE_API CKXMirrorPtr {
public:
    CKXMirrorPtr();
    /// The copy is not registered anywhere, whatever the source is.
    CKXMirrorPtr(const CKXMirrorPtr& source);
    /// Does nothing: the registrations of both objects stay as they are.
    CKXMirrorPtr& operator=(const CKXMirrorPtr& source);
    /// Does not remove the object from any notifier.
    virtual ~CKXMirrorPtr();

    /// Forget (set to null) the pointer kept to the object that owns the notifier. Called only
    /// by CNotifyPtr::DoClearMirrorPtr, while this mirror pointer is still registered; once that
    /// clear has finished the notifier no longer lists it.
    virtual void ClearMirrorPtr() = 0;
};
