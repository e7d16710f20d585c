/// \file
/// CTimingSet: the settings of the timing report, kept in the profile file "c:\TimingSet.ini".
///
/// One setting, the superaddition mode (section "TimingSet", key "SuperadditionMode"): when it is
/// not 0 each report is appended to the report file, when it is 0 or missing each report replaces
/// the file. The file is read anew at every question, so a change by hand takes effect at the
/// next report. The singleton registers itself with the memory tracker until Release.
#pragma once

#include "../platform/KxExport.h"
#include "../platform/KxString.h"

class KXBASE_API CTimingSet {
public:
    /// The settings object, made (and registered with the memory tracker) by the first call.
    static CTimingSet* Instance();
    /// Unregisters and destroys the settings object if there is one.
    static void Release();

    /// 1 when the file sets a superaddition mode other than 0, else 0.
    int IsSuperadditionMode();
    /// Writes nMode as the superaddition mode; not 0 when written, 0 when the file could not be.
    int SetSuperadditionMode(int nMode);

    CTimingSet(const CTimingSet& other) = default;
    CTimingSet& operator=(const CTimingSet& other) = default;

protected:
    CTimingSet();
    ~CTimingSet();

    /// Reads the key of section APP_NAME as a number into nValue (0 when the text does not begin
    /// with one); a missing file, section or key reads as strBoolDefault. Returns 1 when a
    /// non-empty value was read, else 0 (and nValue is 0).
    int GetKeyAndValue(const CString& strKey, int& nValue);
    /// Writes nValue as decimal text under the key of section APP_NAME, keeping the rest of the
    /// file; not 0 when written, else 0.
    int SetKeyAndValue(const CString& strKey, int nValue);

    static const CString APP_NAME;           ///< "TimingSet"
    static const CString SuperadditionMode;  ///< "SuperadditionMode"
    static const CString strBoolDefault;     ///< "0"
    static const int BUF_SIZE = 100;         ///< characters of m_szBuf, terminator included

    wchar_t m_szBuf[BUF_SIZE];  ///< the value last read
    CString m_strIniFile;       ///< "c:\TimingSet.ini"

private:
    static CTimingSet* s_pTimingSet;
};
