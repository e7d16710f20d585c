// Windows names for code ported onto kxbase: the types of the library's API under their usual
// names (BOOL, DWORD, HINSTANCE, ...), TRUE and FALSE, the module-entry reasons and the profile
// (INI) file calls. Opt-in: kxbase.h does not include it, so that a host can include kxbase.h
// beside headers that define some of these names their own way (the X Window System's BOOL).
#pragma once

#include "platform/KxCriticalSection.h"
#include "platform/KxExport.h"
#include "platform/KxExtensionModule.h"
#include "platform/KxTypes.h"

using kxbase::BOOL;
using kxbase::CRITICAL_SECTION;
using kxbase::DWORD;
using kxbase::HINSTANCE;
using kxbase::POSITION;

using kxbase::DLL_PROCESS_ATTACH;
using kxbase::DLL_PROCESS_DETACH;
using kxbase::DLL_THREAD_ATTACH;
using kxbase::DLL_THREAD_DETACH;

typedef unsigned int UINT;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- profile (INI) files. Paths go through KxPlatform::MapPath ("C:\\app.ini" lies in the root
// of drive C); files with CR LF or LF line ends, with or without a UTF-8 byte-order mark, are
// read; section and key names compare case-insensitively.

// Copies the value of key in section (or defaultValue when the file, section or key is missing)
// into buffer, cut to size - 1 characters; returns the count copied.
KXBASE_API DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                          const wchar_t* defaultValue, wchar_t* buffer, DWORD size,
                                          const wchar_t* fileName);
// Sets key in section to value, making the file and section when missing and keeping every
// other line; a null value removes the key, a null key the whole section. Replaces the file
// atomically. Names or a value that would break the file's lines (a line break, '=' in a key or
// a key starting with ';', '#' or '[', ']' in a section) are refused. Non-zero on success.
KXBASE_API BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                           const wchar_t* value, const wchar_t* fileName);
