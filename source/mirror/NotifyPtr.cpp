#include "mirror/NotifyPtr.h"

// The state of a clear while it calls the mirror pointers. The entries [0, nEnd) of the list
// are the ones registered when the clear began and still registered; those before nNext have
// been called. Entries from nEnd on were added during the calls.
struct CNotifyPtr::ClearPass_T {
    int nNext;
    int nEnd;
    bool bNotifierGone;  // a ClearMirrorPtr destroyed the notifier
};

namespace {

int FindMirror(const CArray<CKXMirrorPtr*, CKXMirrorPtr*&>& mirrors, const CKXMirrorPtr* mirror) {
    for (int index = 0; index < mirrors.GetSize(); ++index) {
        if (mirrors[index] == mirror) {
            return index;
        }
    }
    return -1;
}

}  // namespace

CNotifyPtr::CNotifyPtr() : m_pClearPass(nullptr) {}

CNotifyPtr::~CNotifyPtr() {
    if (m_pClearPass != nullptr) {
        // Destroyed by a ClearMirrorPtr of an explicit clear: finish that clear, and tell it not
        // to touch this object again.
        DoClearMirrorPtr();
        m_pClearPass->bNotifierGone = true;
        m_pClearPass = nullptr;
    }
    // A mirror pointer left registered here would keep a pointer to the dead owner.
    while (!m_arrMirrorPtr.IsEmpty()) {
        DoClearMirrorPtr();
    }
}

bool CNotifyPtr::AddNotifyPtr(CKXMirrorPtr* mirror) {
    if (mirror == nullptr || FindMirror(m_arrMirrorPtr, mirror) >= 0) {
        return false;
    }
    m_arrMirrorPtr.SetAtGrow(m_arrMirrorPtr.GetSize(), mirror);
    return true;
}

bool CNotifyPtr::RemoveNotifyPtr(const CKXMirrorPtr* mirror) {
    const int index = FindMirror(m_arrMirrorPtr, mirror);
    if (index < 0) {
        return false;
    }
    m_arrMirrorPtr.RemoveAt(index);
    if (m_pClearPass != nullptr) {
        if (index < m_pClearPass->nNext) {
            --m_pClearPass->nNext;
        }
        if (index < m_pClearPass->nEnd) {
            --m_pClearPass->nEnd;
        }
    }
    return true;
}

void CNotifyPtr::DoClearMirrorPtr() {
    if (m_pClearPass != nullptr) {
        // Called from a ClearMirrorPtr: finish the clear in progress instead of starting one.
        ClearPass_T& pass = *m_pClearPass;
        CallPendingMirrors(pass);
        if (!pass.bNotifierGone) {
            DropCalledMirrors(pass);
        }
        return;
    }
    ClearPass_T pass{0, m_arrMirrorPtr.GetSize(), false};
    // endPass clears the pointer again before pass goes away, unless this object went first.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    m_pClearPass = &pass;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    // Touches this object only while it lives.
    auto endPass = [this, &pass] {
        if (!pass.bNotifierGone) {
            DropCalledMirrors(pass);
            m_pClearPass = nullptr;
        }
    };
    try {
        CallPendingMirrors(pass);
    } catch (...) {
        endPass();  // the mirror pointers not called yet stay registered for another clear
        throw;
    }
    endPass();
}

void CNotifyPtr::CallPendingMirrors(ClearPass_T& pass) {
    while (pass.nNext < pass.nEnd) {
        CKXMirrorPtr* mirror = m_arrMirrorPtr[pass.nNext++];
        mirror->ClearMirrorPtr();
        if (pass.bNotifierGone) {
            return;
        }
    }
}

void CNotifyPtr::DropCalledMirrors(ClearPass_T& pass) {
    if (pass.nNext == m_arrMirrorPtr.GetSize()) {
        m_arrMirrorPtr.SetSize(0, -1);
    } else {
        m_arrMirrorPtr.RemoveAt(0, pass.nNext);
    }
    pass.nEnd -= pass.nNext;
    pass.nNext = 0;
}
