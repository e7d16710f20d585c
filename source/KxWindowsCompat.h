/// \file
/// Windows names for code ported onto kxbase: the types of the library's API under their usual
/// names (BOOL, DWORD, HINSTANCE, ...), TRUE and FALSE, the module-entry reasons and the profile
/// (INI) file calls. Opt-in: kxbase.h does not include it, so that a host can include kxbase.h
/// beside headers that define some of these names their own way (the X Window System's BOOL).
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

/// Reads one key of a profile file.
/// \param section the section's name.
/// \param key the key's name.
/// \param defaultValue what is copied when the file, the section or the key is missing.
/// \param buffer receives the value (or defaultValue), cut to size - 1 characters and
///        terminated.
/// \param size the size of buffer in characters.
/// \param fileName the file's path, mapped as KxPlatform::MapPath maps it.
/// \return the count of characters copied, without the terminator.
KXBASE_API DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                          const wchar_t* defaultValue, wchar_t* buffer, DWORD size,
                                          const wchar_t* fileName);
/// Sets, adds or removes one key (or removes a whole section) of a profile file, keeping every
/// other line. The file and the section are made when missing; the file is replaced
/// atomically.
/// \param section the section's name.
/// \param key the key's name; null removes the whole section.
/// \param value the new value; null removes the key.
/// \param fileName the file's path, mapped as KxPlatform::MapPath maps it.
/// \return non-zero on success; 0 when the file cannot be written, or for names or a value
///         that would break the file's lines (a line break, '=' in a key or a key starting with
///         ';', '#' or '[', ']' in a section), which are refused.
KXBASE_API BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                           const wchar_t* value, const wchar_t* fileName);
