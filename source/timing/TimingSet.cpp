/*
 * Stores a report setting as decimal text in a profile file and converts it to and from int. The
 * public mode calls go through two key helpers, which share the section name and file path; reads
 * also pass through the member buffer. Failures, exceptions included, come back from these calls
 * as 0.
 */
#include "timing/TimingSet.h"

#include "common/KxInitOrder.h"
#include "memory/KXMemoryManager.h"
#include "platform/KxSystemInternal.h"

const CString CTimingSet::APP_NAME KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING)(L"TimingSet");
const CString CTimingSet::SuperadditionMode KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING)(
    L"SuperadditionMode");
const CString CTimingSet::strBoolDefault KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING)(L"0");
// The in-class initializer only declares the constant; this definition gives it storage if its
// address is needed.
const int CTimingSet::BUF_SIZE;

CTimingSet* CTimingSet::s_pTimingSet = nullptr;

CTimingSet* CTimingSet::Instance() {
    if (s_pTimingSet == nullptr) {
        CTimingSet* created = new CTimingSet;
        try {
            // The pointer is set only once registration returns, so a throw leaves it null and the
            // next call tries again.
            s_pTimingSet = static_cast<CTimingSet*>(
                CKXMemoryManager::Instance()->AddMemoryInfo(created, __FILE__, __LINE__));
        } catch (...) {
            delete created;
            throw;
        }
    }
    return s_pTimingSet;
}

void CTimingSet::Release() {
    if (s_pTimingSet != nullptr) {
        // Unregistered before the delete, while the address is still valid.
        CKXMemoryManager::Instance()->RemoveMemoryInfo(s_pTimingSet, __FILE__, __LINE__);
        delete s_pTimingSet;
        s_pTimingSet = nullptr;
    }
}

CTimingSet::CTimingSet() : m_szBuf{}, m_strIniFile(L"c:\\TimingSet.ini") {}

CTimingSet::~CTimingSet() {}

int CTimingSet::IsSuperadditionMode() {
    try {
        int nMode = 0;
        // Any non-zero number counts as on: -1 or 2 gives 1.
        return GetKeyAndValue(SuperadditionMode, nMode) == 1 && nMode != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int CTimingSet::SetSuperadditionMode(int nMode) {
    try {
        return SetKeyAndValue(SuperadditionMode, nMode);
    } catch (...) {
        return 0;
    }
}

int CTimingSet::GetKeyAndValue(const CString& strKey, int& nValue) {
    nValue = 0;
    try {
        DWORD copied = GetPrivateProfileStringW(APP_NAME, strKey, strBoolDefault, m_szBuf, BUF_SIZE,
                                                m_strIniFile);
        // A missing key copies the default "0" and succeeds; only an empty value ends here.
        if (copied == 0) {
            return 0;
        }
        nValue = _wtoi(m_szBuf);
        return 1;
    } catch (...) {
        return 0;
    }
}

int CTimingSet::SetKeyAndValue(const CString& strKey, int nValue) {
    try {
        CString strValue;
        strValue.Format(L"%d", nValue);
        return WritePrivateProfileStringW(APP_NAME, strKey, strValue, m_strIniFile) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
