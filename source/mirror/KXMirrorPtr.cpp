#include "mirror/KXMirrorPtr.h"

// Defined here so that the vtable and type information live once, in the library.
CKXMirrorPtr::CKXMirrorPtr() = default;

CKXMirrorPtr::CKXMirrorPtr(const CKXMirrorPtr&) {}

CKXMirrorPtr& CKXMirrorPtr::operator=(const CKXMirrorPtr&) {
    return *this;
}

CKXMirrorPtr::~CKXMirrorPtr() = default;
