/// \file
/// Text splitting and narrow/wide conversion for the application's modules.
#pragma once

#include "../platform/KxExport.h"
#include "../platform/KxString.h"

namespace KXBaseCommonFun {

/// Splits text at every occurrence of separator (left to right, not overlapping) into parts,
/// discarding what parts held. A leading separator gives a leading empty part, two adjacent ones
/// an empty part between them; a trailing separator gives no trailing empty part. A text without
/// the separator, an empty text, or an empty separator gives the whole text as the only part.
KXBASE_API void SplitCString(const CString& text, CStringArray& parts, const CString& separator);

/// New zero-terminated narrow copy of text in the narrow code page (see KxPlatform.h); the caller
/// frees it with delete[]. Null gives an empty string. The buffer holds at least
/// (wcslen(text) + 1) * 2 bytes and always the whole converted text.
KXBASE_API char* KX_W2A(const wchar_t* text);
KXBASE_API char* KX_T2A(const wchar_t* text);  ///< same as KX_W2A

/// New zero-terminated wide copy of narrow text; the caller frees it with delete[]. Null gives an
/// empty string; invalid input becomes U+FFFD.
KXBASE_API wchar_t* KX_A2W(const char* text);
KXBASE_API wchar_t* KX_A2T(const char* text);  ///< same as KX_A2W

}  // namespace KXBaseCommonFun
